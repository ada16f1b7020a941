// A fresh temporary directory per test, removed afterwards unless the test failed (then its
// path is printed and it is kept for a look).
#pragma once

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

} // namespace testing_support
