#include "core/src/ContentDigest"

#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ScopedPtr"
#include "platform/Files.h"

#include <cstring>
#include <cstdio>
#include <memory>
#include <string>

namespace core {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
// A multiple of 32: a file read in blocks digests as its bytes in one piece.
constexpr int kBlock = 1 << 16;

uint64_t rotate(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

uint64_t word(const unsigned char* p)
{
    uint64_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

uint64_t fold(uint64_t a, uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

} // namespace

void ContentDigest::bytes(const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_length += n;
    for (; n >= 32; n -= 32, p += 32) {
        const uint64_t w0 = word(p), w1 = word(p + 8), w2 = word(p + 16), w3 = word(p + 24);
        m_lanes[0] = rotate(m_lanes[0], 17) + fold(w0 ^ kPrime1, w1 ^ kPrime2) + w1;
        m_lanes[1] = rotate(m_lanes[1], 29) + fold(w2 ^ kPrime3, w3 ^ kPrime1) + w3;
    }
    for (; n > 0; --n, ++p)
        m_tail = (m_tail ^ *p) * kPrime1;
}

void ContentDigest::number(uint64_t n)
{
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(n >> (8 * i));
    bytes(b, sizeof(b));
}

void ContentDigest::text(const char* s, size_t n)
{
    number(n);
    bytes(s, n);
}

void ContentDigest::text(const char* s)
{
    text(s, strlen(s));
}

uint64_t ContentDigest::value() const
{
    const uint64_t h = fold(m_lanes[0] ^ m_length, m_lanes[1] ^ kPrime2);
    return fold(h ^ m_tail, kPrime3);
}

uint64_t digestContent(const void* data, size_t n)
{
    ContentDigest digest;
    digest.number(n);
    digest.bytes(data, n);
    return digest.value();
}

bool digestFile(const char* path, uint64_t& digest, uint64_t* length)
{
    try {
        ScopedPtr<File> file(FileSystem::openFile(path));
        int remaining = file->getSize();
        if (remaining < 0)
            return false;
        ContentDigest content;
        content.number(uint64_t(remaining));
        if (length)
            *length = uint64_t(remaining);
        std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        while (remaining > 0) {
            const int n = remaining < kBlock ? remaining : kBlock;
            file->read(block.get(), n);
            content.bytes(block.get(), size_t(n));
            remaining -= n;
        }
        digest = content.value();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool digestStoredForm(const char* path, uint64_t& digest)
{
    const String found = FileSystem::resolvePath(path);
    if (found.isEmpty())
        return false;
    ArchiveFileSystem* archive = nullptr;
    for (FileSystem* fs : g_fileSystems) {
        if (fs->exists(found.c_str())) {
            archive = dynamic_cast<ArchiveFileSystem*>(fs);
            break;
        }
    }
    const ArchiveEntry* entry = archive ? archive->findEntry(found.c_str()) : nullptr;
    if (!entry)
        return false;
    int64_t archiveLength = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        platform::openFile(std::string(toSystemPath(archive->getPath()).c_str()), "rb", archiveLength), fclose);
    const uint32_t stored = (entry->flags & ArchiveEntry::Compressed) ? entry->storedSize : entry->size;
    if (!file || !entryFitsArchive(*entry, stored, archiveLength) ||
        fseeko(file.get(), off_t(entry->offset), SEEK_SET) != 0)
        return false;
    ContentDigest form;
    form.text("stored");
    form.number(entry->size);
    form.number(entry->flags);
    form.number(stored);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    for (size_t remaining = stored; remaining > 0;) {
        const size_t n = remaining < size_t(kBlock) ? remaining : size_t(kBlock);
        if (fread(block.get(), 1, n, file.get()) != n)
            return false;
        form.bytes(block.get(), n);
        remaining -= n;
    }
    digest = form.value() ? form.value() : 1;
    return true;
}

} // namespace core
