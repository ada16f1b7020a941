// Builds DLA2 archives for tests, in memory or on disk, through the archive writer. Every record
// field, the raw stored bytes, the magic and the count can be overridden, and the result cut
// short, to make broken archives.
#pragma once

#include "tools/mkdla2/Dla2Writer.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace testing_support {

class Dla2Builder
{
public:
    struct Entry
    {
        std::string path;
        std::string content;
        // Replaces the stored bytes that the writer made from the content.
        std::optional<std::string> stored;
        std::optional<uint32_t> nameHash;
        std::optional<uint32_t> offset;
        std::optional<uint32_t> storedSize;
        std::optional<uint32_t> size;
        std::optional<uint32_t> flags;
    };

    // Stored as the writer decides: compressed when that is smaller.
    Entry& add(const std::string& path, const std::string& content);
    // Stored plain, or compressed whatever that gains.
    Entry& addPlain(const std::string& path, const std::string& content);
    Entry& addCompressed(const std::string& path, const std::string& content);
    // Compressed: head, then zeros zero bytes, deflated a block at a time, so that an entry of
    // gigabytes costs the test no more than its stored bytes.
    Entry& addZeros(const std::string& path, const std::string& head, uint64_t zeros);

    // Archive-level overrides.
    std::optional<std::string> magic;   // four bytes
    std::optional<int32_t> count;
    std::optional<size_t> truncateAt;

    std::string build() const;
    // Writes build() to the file and returns its path.
    std::string writeTo(const std::string& file) const;

private:
    std::deque<Entry> m_entries;   // references handed out stay valid
};

// A zlib stream of the bytes, as core::compress makes it at the level.
std::string zlibStream(const std::string& content, int level = 9);

} // namespace testing_support
