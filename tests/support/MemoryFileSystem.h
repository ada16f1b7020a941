// An in-memory file system for tests: files are byte strings, and every path it is asked about
// is recorded in order.
#pragma once

#include "core/src/FileSystem"

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class MemoryFileSystem : public core::FileSystem
{
public:
    explicit MemoryFileSystem(std::string label = "memory") : m_label(std::move(label)) {}

    void add(const std::string& path, const std::string& contents, uint64_t date = 0);

    core::File* open(const char* path) override;
    core::File* create(const char* path) override;
    bool exists(const char* path) override;
    int getFileLength(const char* path) override;
    uint64_t getFileDate(const char* path) override;

    // "label:path" for every question asked, in order.
    std::vector<std::string> asked;
    bool canCreate = false;

private:
    struct Entry
    {
        std::string contents;
        uint64_t date = 0;
    };
    std::string m_label;
    std::map<std::string, Entry> m_files;
};

} // namespace testing_support
