/*
 * Serves one entry of an archive as a read-only file. The constructor does the heavy work: it
 * checks the entry against the archive's current length, maps its bytes and, if they are
 * enciphered or compressed, decodes them into a buffer and drops the view. Afterwards m_data
 * points at whichever of the two holds the content, and read, seek and skip only move m_position
 * within 0 to m_length.
 */
#include "core/src/MemoryMappedArchiveFile"

#include "core/src/Cipher"
#include "core/src/Compression"
#include "core/src/Debug"
#include "core/src/Exception"

#include <cstring>

namespace core {

MemoryMappedArchiveFile::MemoryMappedArchiveFile(const char* name, ArchiveFileSystem* archive,
                                                 const ArchiveEntry& entry)
    : m_name(name), m_view(nullptr), m_viewLength(0), m_data(nullptr), m_position(0), m_length(0)
{
    const char* archivePath = archive->getPath();
    std::shared_ptr<platform::FileMapping> mapping = archive->getMapping();
    if (!mapping)
        throw Exception("Could not open archive %s for reading", archivePath);

    // A storedSize of 0 means the entry takes up its full size in the archive.
    uint32_t storedLength = entry.storedSize != 0 ? entry.storedSize : entry.size;
    // Measured now: a page mapped past the end of the file would fault when read.
    if (!entryFitsArchive(entry, storedLength, mapping->currentLength()))
        throw BrokenArchiveException("Archive file %s is corrupted", archivePath);
    bool enciphered = (entry.flags & ArchiveEntry::Enciphered) != 0;
    bool compressed = (entry.flags & ArchiveEntry::Compressed) != 0;
    const String& key = archive->getKey();
    if (enciphered && key.length() == 0)
        throw Exception("Error reading archive entry %s: the archive has no key", name);

    m_length = static_cast<int>(storedLength);
    // An empty entry has nothing to map; m_data stays null and only reads of 0 bytes succeed.
    if (storedLength == 0 && !compressed)
        return;

    int64_t granularity = archive->getAllocationGranularity();
    // A view must start on a multiple of the granularity, so the offset is rounded down and the
    // surplus skipped in m_data: offset 70000 with granularity 65536 starts at 65536 and skips
    // 4464 bytes.
    int64_t start = int64_t(entry.offset) / granularity * granularity;
    m_viewLength = static_cast<size_t>(int64_t(entry.offset) - start + storedLength);
    if (m_viewLength > 0)
        m_view = mapping->mapView(start, m_viewLength);
    if (!m_view && m_viewLength > 0)
        throw Exception("MapViewOfFile failed");
    m_mapping = mapping;
    m_data = m_view + (int64_t(entry.offset) - start);
    if (!enciphered && !compressed)
        return;

    try {
        std::unique_ptr<unsigned char[]> deciphered;
        const unsigned char* stored = m_data;
        if (enciphered) {
            deciphered.reset(new unsigned char[storedLength]);
            decrypt(stored, deciphered.get(), m_length, key.c_str(), static_cast<int>(key.length()));
            stored = deciphered.get();
        }
        if (compressed) {
            m_buffer.reset(new unsigned char[entry.size]);
            int produced = 0;
            uncompress(stored, m_length, m_buffer.get(), static_cast<int>(entry.size), &produced);
            if (produced < static_cast<int>(entry.size))
                debugPrint("WARNING! %s inflates to %d of %u bytes\n", name, produced, entry.size);
            m_length = static_cast<int>(entry.size);
        } else {
            m_buffer = std::move(deciphered);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call for its object, so the view has to be
        // released by hand here.
        releaseView();
        throw;
    }
    // The content now lives in m_buffer. m_data still points into the view and has to be
    // redirected before any read.
    releaseView();
    m_data = m_buffer.get();
}

MemoryMappedArchiveFile::~MemoryMappedArchiveFile()
{
    releaseView();
}

// Unmapping a view this file mapped cannot fail short of a broken process: a destructor has
// nobody to throw to, so it only says so.
void MemoryMappedArchiveFile::releaseView()
{
    if (m_view && !platform::unmapView(m_view, m_viewLength))
        debugPrint("UnmapViewToFile failed\n");
    m_view = nullptr;
    m_viewLength = 0;
    m_mapping.reset();
}

void MemoryMappedArchiveFile::read(void* dst, int n)
{
    // The 64-bit sum keeps a large n from overflowing and slipping past the check. A refused read
    // leaves m_position unchanged.
    if (n < 0 || int64_t(m_position) + n > m_length)
        throw FileReadFailedException("Read failed on file %s", m_name.c_str());
    if (n > 0)
        memcpy(dst, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
}

void MemoryMappedArchiveFile::write(const void*, int)
{
    throw FileWriteFailedException("Write failed on file %s", m_name.c_str());
}

void MemoryMappedArchiveFile::seek(int position)
{
    // A position equal to m_length is allowed: it is the end of the file, where only empty reads
    // succeed.
    if (position < 0 || position > m_length)
        throw FileSeekFailedException("Seek failed on file %s", m_name.c_str());
    m_position = position;
}

void MemoryMappedArchiveFile::skip(int offset)
{
    int64_t target = int64_t(m_position) + offset;
    if (target < 0 || target > m_length)
        throw FileSeekFailedException("Seek failed on file %s", m_name.c_str());
    m_position = static_cast<int>(target);
}

const char* MemoryMappedArchiveFile::getName() const
{
    return m_name.c_str();
}

int MemoryMappedArchiveFile::getPosition()
{
    return m_position;
}

int MemoryMappedArchiveFile::getSize()
{
    return m_length;
}

} // namespace core
