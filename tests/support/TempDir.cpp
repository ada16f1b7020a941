/*
 * Makes a uniquely named directory on construction and resolves the relative paths of the other
 * methods below it. The destructor asks GoogleTest whether the current test has failed before it
 * deletes the tree.
 */
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so pattern holds
    // the real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/delvhold-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    if (::testing::Test::HasFailure()) {
        fprintf(stderr, "kept temporary directory %s\n", m_path.c_str());
        return;
    }
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& relative) const
{
    return m_path + "/" + relative;
}

void TempDir::write(const std::string& relative, const std::string& contents) const
{
    std::filesystem::path target(file(relative));
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void TempDir::makeDir(const std::string& relative) const
{
    std::filesystem::create_directories(file(relative));
}

std::string TempDir::read(const std::string& relative) const
{
    // A missing file reads as "".
    std::ifstream in(file(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testing_support
