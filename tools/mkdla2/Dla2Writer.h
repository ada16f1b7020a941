// Writes DLA2 archives: the 8-byte header ("DLA2" and the entry count), the index of 20-byte
// records, then each entry's stored bytes in index order. All integers are little-endian.
#pragma once

#include "core/src/ArchiveFileSystem"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkdla2 {

// Archives, and so every file in them, stay below 2 GiB: the reader's sizes are 32-bit signed.
constexpr int64_t kMaxArchiveSize = int64_t(1) << 31;
constexpr uint32_t kCompressed = core::ArchiveEntry::Compressed;

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using IndexEntry = core::ArchiveEntry;

// An entry ready to be placed: its record (offset still 0) and the bytes that go into the archive.
struct PackedEntry
{
    IndexEntry record{};
    std::string stored;
};

// The key under which the reader finds the entry: the hash of the path's normal form (as the
// reader normalises what it looks up). Throws Error for a path that leaves the root.
uint32_t hashPath(const std::string& path);

// The content as stored: its level-9 zlib stream (flags kCompressed) when that is smaller than
// the content, the content itself (flags 0) otherwise. Content of 2 GiB or more throws Error.
PackedEntry packEntry(const std::string& path, const std::string& content);

// Where the data starts for count index records.
inline int64_t dataStart(int64_t count)
{
    return core::archiveDataStart(count);
}

void appendHeader(std::string& out, const char magic[4], int32_t count);
void appendIndexEntry(std::string& out, const IndexEntry& entry);

// Streams an archive of a known number of entries into a file opened for writing (not owned):
// the data goes in after the room kept for the index, and finish writes the header and index.
class StreamWriter
{
public:
    StreamWriter(FILE* out, int count);

    // Throws Error when the archive would reach 2 GiB or a write fails.
    void add(const std::string& path, const std::string& content);
    void finish();

private:
    void writeAt(int64_t position, const std::string& bytes);

    FILE* m_out;
    int m_count;
    int64_t m_end;
    std::vector<IndexEntry> m_index;
};

} // namespace mkdla2
