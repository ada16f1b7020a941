// A fresh temporary directory per test, removed afterwards unless the test failed (then its
// path is printed and it is kept for a look).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

namespace testing_support {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

    // Writes a file below the directory, creating its folders.
    void write(const std::string& relative, const std::string& contents) const;
    void makeDir(const std::string& relative) const;
    std::string read(const std::string& relative) const;

private:
    std::string m_path;
};

// A Dir (a TempDir or a class holding one) made below base, "" for the default: TMPDIR points
// there while it is made, then is as it was.
template <typename Dir>
std::unique_ptr<Dir> makeTempBelow(const std::string& base)
{
    const char* previous = getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    if (!base.empty())
        setenv("TMPDIR", base.c_str(), 1);
    auto dir = std::make_unique<Dir>();
    if (!base.empty())
        previous ? setenv("TMPDIR", kept.c_str(), 1) : unsetenv("TMPDIR");
    return dir;
}

} // namespace testing_support
