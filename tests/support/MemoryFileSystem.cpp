/*
 * Serves files from a map of byte strings. Opening a path copies its contents into a MemoryFile,
 * so reads and writes act on that copy and never reach the map or another open file. Calls to
 * open, create and exists are logged in asked before they are answered, misses included.
 */
#include "support/MemoryFileSystem.h"

#include "core/src/Exception"

#include <cstring>

namespace testing_support {

namespace {

class MemoryFile : public core::File
{
public:
    MemoryFile(std::string name, std::string contents) : m_name(std::move(name)), m_bytes(std::move(contents)) {}

    void read(void* dst, int n) override
    {
        if (n <= 0)
            return;
        // The position never exceeds the size, so the subtraction cannot wrap. A short read throws
        // before copying or moving: with 10 bytes and position 8, asking for 3 fails.
        if (static_cast<size_t>(n) > m_bytes.size() - m_position)
            throw core::FileReadFailedException("Read failed on file %s", m_name.c_str());
        memcpy(dst, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += static_cast<size_t>(n);
    }

    void write(const void* src, int n) override
    {
        if (n <= 0)
            return;
        // replace clamps the count to the bytes left, so writing past the end grows the file: 5
        // bytes at position 2 of 4 overwrite two and leave 7.
        m_bytes.replace(m_position, static_cast<size_t>(n), static_cast<const char*>(src), static_cast<size_t>(n));
        m_position += static_cast<size_t>(n);
    }

    void seek(int position) override
    {
        // The end itself is a valid position, where a write appends; anything beyond is refused.
        if (position < 0 || static_cast<size_t>(position) > m_bytes.size())
            throw core::FileSeekFailedException("Seek failed on file %s", m_name.c_str());
        m_position = static_cast<size_t>(position);
    }

    void skip(int offset) override { seek(static_cast<int>(m_position) + offset); }
    const char* getName() const override { return m_name.c_str(); }
    int getPosition() override { return static_cast<int>(m_position); }
    int getSize() override { return static_cast<int>(m_bytes.size()); }

private:
    std::string m_name;
    std::string m_bytes;
    size_t m_position = 0;
};

} // namespace

void MemoryFileSystem::add(const std::string& path, const std::string& contents, uint64_t date)
{
    // Adding a path again replaces its contents and date.
    m_files[path] = Entry{contents, date};
}

core::File* MemoryFileSystem::open(const char* path)
{
    asked.push_back(m_label + ":" + path);
    auto it = m_files.find(path);
    return it == m_files.end() ? nullptr : new MemoryFile(path, it->second.contents);
}

core::File* MemoryFileSystem::create(const char* path)
{
    asked.push_back(m_label + ":" + path);
    // The new file is not entered in m_files, so a later open of the path does not find it.
    return canCreate ? new MemoryFile(path, std::string()) : nullptr;
}

bool MemoryFileSystem::exists(const char* path)
{
    asked.push_back(m_label + ":" + path);
    return m_files.count(path) != 0;
}

int MemoryFileSystem::getFileLength(const char* path)
{
    auto it = m_files.find(path);
    // A missing file and an empty one both give 0; exists tells them apart.
    return it == m_files.end() ? 0 : static_cast<int>(it->second.contents.size());
}

uint64_t MemoryFileSystem::getFileDate(const char* path)
{
    auto it = m_files.find(path);
    return it == m_files.end() ? 0 : it->second.date;
}

} // namespace testing_support
