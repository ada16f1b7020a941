/*
 * Builds an archive in one pass over the data: each entry is packed, written after the room kept
 * for the index, and its record held in memory until the end. The count given to the constructor
 * fixes where the data starts, so add has to be called exactly that many times before finish.
 * Until finish goes back to position 0, the file has no header. A failure is thrown as Error and
 * can leave the file partly written.
 */
#include "tools/mkdla2/Dla2Writer.h"

#include "core/src/Compression"

#include <cerrno>
#include <cstring>
#include <memory>

namespace mkdla2 {

namespace {

void appendWord(std::string& out, uint32_t word)
{
    // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((word >> shift) & 0xff));
}

} // namespace

uint32_t hashPath(const std::string& path)
{
    core::String normal;
    if (!core::normaliseArchivePath(path.c_str(), normal))
        throw Error("'" + path + "' leaves the archive's root");
    return core::hashArchivePath(normal.c_str(), static_cast<unsigned>(normal.length()));
}

PackedEntry packEntry(const std::string& path, const std::string& content)
{
    if (static_cast<int64_t>(content.size()) >= kMaxArchiveSize)
        throw Error(path + " is 2 GiB or more");
    PackedEntry entry;
    entry.record.nameHash = hashPath(path);
    entry.record.size = static_cast<uint32_t>(content.size());

    int length = 0;
    std::unique_ptr<char[]> stream(core::compress(content.data(), static_cast<int>(content.size()), &length, 9));
    // At equal length the content itself is stored, and flags keeps the 0 it was initialised with.
    if (static_cast<size_t>(length) < content.size()) {
        entry.stored.assign(stream.get(), static_cast<size_t>(length));
        entry.record.flags = kCompressed;
    } else {
        entry.stored = content;
    }
    entry.record.storedSize = static_cast<uint32_t>(entry.stored.size());
    return entry;
}

void appendHeader(std::string& out, const char magic[4], int32_t count)
{
    out.append(magic, 4);
    appendWord(out, static_cast<uint32_t>(count));
}

void appendIndexEntry(std::string& out, const IndexEntry& entry)
{
    appendWord(out, entry.nameHash);
    appendWord(out, entry.offset);
    appendWord(out, entry.storedSize);
    appendWord(out, entry.size);
    appendWord(out, entry.flags);
}

StreamWriter::StreamWriter(FILE* out, int count) : m_out(out), m_count(count), m_end(dataStart(count))
{
    if (count < 0 || m_end >= kMaxArchiveSize)
        throw Error("the archive would reach 2 GiB");
    m_index.reserve(static_cast<size_t>(count));
}

void StreamWriter::add(const std::string& path, const std::string& content)
{
    if (static_cast<int>(m_index.size()) >= m_count)
        throw Error("more entries than the index has room for");
    PackedEntry entry = packEntry(path, content);
    // Checked before the write, so an entry that does not fit changes neither the file nor the
    // index. It also keeps m_end below 2^31, so the cast to a 32-bit offset loses nothing.
    if (m_end + static_cast<int64_t>(entry.stored.size()) >= kMaxArchiveSize)
        throw Error("the archive would reach 2 GiB at " + path);
    entry.record.offset = static_cast<uint32_t>(m_end);
    writeAt(m_end, entry.stored);
    m_end += static_cast<int64_t>(entry.stored.size());
    m_index.push_back(entry.record);
}

void StreamWriter::finish()
{
    if (static_cast<int>(m_index.size()) != m_count)
        throw Error("fewer entries than the index has room for");
    std::string head;
    head.reserve(static_cast<size_t>(dataStart(m_count)));
    appendHeader(head, core::kArchiveMagic, m_count);
    for (const IndexEntry& entry : m_index)
        appendIndexEntry(head, entry);
    // The head fills the gap exactly: for 3 entries it is 8 + 3 * 20 = 68 bytes, the position
    // where the first entry's data began.
    writeAt(0, head);
    // Bytes may still sit in the stream's buffer; flushing makes a late write error show up here.
    if (fflush(m_out) != 0)
        throw Error(std::string("write failed: ") + strerror(errno));
}

void StreamWriter::writeAt(int64_t position, const std::string& bytes)
{
    if (fseeko(m_out, static_cast<off_t>(position), SEEK_SET) != 0 ||
        fwrite(bytes.data(), 1, bytes.size(), m_out) != bytes.size())
        throw Error(std::string("write failed: ") + strerror(errno));
}

} // namespace mkdla2
