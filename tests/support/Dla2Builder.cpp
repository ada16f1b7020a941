/*
 * Collects archive entries and assembles them into header, index and data. The add functions
 * differ in how much they settle beforehand: just path and content, or also the stored bytes and
 * flags. Building first works out a consistent record for each entry, then lays the overrides on
 * top, so a broken field stays confined to its own record.
 */
#include "support/Dla2Builder.h"

#include "core/src/Compression"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testing_support {

std::string zlibStream(const std::string& content, int level)
{
    int length = 0;
    std::unique_ptr<char[]> stream(core::compress(content.data(), static_cast<int>(content.size()), &length, level));
    return std::string(stream.get(), static_cast<size_t>(length));
}

Dla2Builder::Entry& Dla2Builder::add(const std::string& path, const std::string& content)
{
    m_entries.push_back(Entry());
    Entry& entry = m_entries.back();
    entry.path = path;
    entry.content = content;
    return entry;
}

Dla2Builder::Entry& Dla2Builder::addPlain(const std::string& path, const std::string& content)
{
    Entry& entry = add(path, content);
    entry.stored = content;
    entry.flags = 0;
    return entry;
}

Dla2Builder::Entry& Dla2Builder::addCompressed(const std::string& path, const std::string& content)
{
    Entry& entry = add(path, content);
    entry.stored = zlibStream(content);
    entry.flags = mkdla2::kCompressed;
    return entry;
}

Dla2Builder::Entry& Dla2Builder::addZeros(const std::string& path, const std::string& head, uint64_t zeros)
{
    Entry& entry = add(path, head);
    z_stream z = {};
    if (deflateInit(&z, 1) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    std::string stored;
    const std::string block(1 << 20, '\0');
    unsigned char out[1 << 16];
    // A full output buffer may mean that deflate holds more, so the call repeats until some space
    // is left over.
    auto feed = [&](const char* bytes, size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out;
            z.avail_out = sizeof(out);
            deflate(&z, flush);
            stored.append(reinterpret_cast<char*>(out), sizeof(out) - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    for (uint64_t left = zeros; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        left -= n;
        // The last block also ends the stream: 2.5 MiB of zeros goes in as 1, 1 and 0.5 MiB, the
        // third with Z_FINISH. With no zeros the loop never runs, hence the separate finish below.
        feed(block.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    if (zeros == 0)
        feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    entry.stored = stored;
    entry.flags = mkdla2::kCompressed;
    // The content holds just the head, so the unpacked size has to be an override for build to
    // record head plus zeros.
    entry.size = static_cast<uint32_t>(head.size() + zeros);
    return entry;
}

std::string Dla2Builder::build() const
{
    std::string index;
    std::string data;
    // Data begins behind an index sized for the real number of entries, even when the header is
    // given another count.
    int64_t position = mkdla2::dataStart(static_cast<int64_t>(m_entries.size()));
    for (const Entry& entry : m_entries) {
        mkdla2::PackedEntry packed;
        // This tests presence, not value: flags of 0 from addPlain count as given. Stored bytes
        // without flags still go through the packer, which supplies the flags, and then replace
        // its output.
        if (entry.stored && entry.flags) {
            // Stored bytes and flags given: nothing is left for the writer to decide.
            packed.record.nameHash = mkdla2::hashPath(entry.path);
            packed.record.size = static_cast<uint32_t>(entry.content.size());
            packed.record.flags = *entry.flags;
            packed.stored = *entry.stored;
        } else {
            packed = mkdla2::packEntry(entry.path, entry.content);
            if (entry.stored)
                packed.stored = *entry.stored;
        }
        packed.record.storedSize = static_cast<uint32_t>(packed.stored.size());
        packed.record.offset = static_cast<uint32_t>(position);
        // The position moves by the bytes really stored: after entries of 10 and 20 bytes the
        // third starts 30 into the data, whatever offset or stored size the earlier records claim.
        position += static_cast<int64_t>(packed.stored.size());
        data += packed.stored;

        mkdla2::IndexEntry& record = packed.record;
        record.nameHash = entry.nameHash.value_or(record.nameHash);
        record.offset = entry.offset.value_or(record.offset);
        record.storedSize = entry.storedSize.value_or(record.storedSize);
        record.size = entry.size.value_or(record.size);
        record.flags = entry.flags.value_or(record.flags);
        mkdla2::appendIndexEntry(index, record);
    }

    std::string archive;
    std::string magicBytes = magic.value_or("DLA2");
    if (magicBytes.size() != 4)
        throw std::invalid_argument("a magic is four bytes");
    mkdla2::appendHeader(archive, magicBytes.data(), count.value_or(static_cast<int32_t>(m_entries.size())));
    archive += index;
    archive += data;
    // A cut at or beyond the end leaves the archive whole, as resize would otherwise pad it with
    // zero bytes.
    if (truncateAt && *truncateAt < archive.size())
        archive.resize(*truncateAt);
    return archive;
}

std::string Dla2Builder::writeTo(const std::string& file) const
{
    std::string bytes = build();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file);
    return file;
}

} // namespace testing_support
