/*
 * Computes 64-bit XXH3 digests of memory, of a file's contents, and of an archive entry in the
 * form it is stored in. Data is fed into one running state, so the order of calls matters. File
 * data passes through in blocks, so memory use does not grow with file size. The two file
 * functions report failure by returning false.
 */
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

// A file is read in blocks of this size.
constexpr int kBlock = 1 << 16;

} // namespace

ContentDigest::ContentDigest()
{
    XXH3_64bits_reset(&m_state);
}

void ContentDigest::bytes(const void* data, size_t n)
{
    XXH3_64bits_update(&m_state, data, n);
}

void ContentDigest::number(uint64_t n)
{
    // Written out lowest byte first, so the digest does not depend on the machine's byte order:
    // 0x0102 goes in as 02 01 and six zeros.
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(n >> (8 * i));
    bytes(b, sizeof(b));
}

void ContentDigest::text(const char* s, size_t n)
{
    // The length goes in first to keep neighbouring texts apart. Without it, "ab" then "c" would
    // digest the same as "a" then "bc".
    number(n);
    bytes(s, n);
}

void ContentDigest::text(const char* s)
{
    text(s, strlen(s));
}

uint64_t ContentDigest::value() const
{
    return XXH3_64bits_digest(&m_state);
}

uint64_t digestContent(const void* data, size_t n)
{
    return XXH3_64bits(data, n);
}

bool digestFile(const char* path, uint64_t& digest, uint64_t* length)
{
    try {
        ScopedPtr<File> file(FileSystem::openFile(path));
        int remaining = file->getSize();
        if (remaining < 0)
            return false;
        ContentDigest content;
        // Set before the contents are read, so it may hold a value even when the function then
        // returns false.
        if (length)
            *length = uint64_t(remaining);
        std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        while (remaining > 0) {
            const int n = remaining < kBlock ? remaining : kBlock;
            file->read(block.get(), n);
            // Nothing but the contents goes in, so the result equals digestContent over the same
            // bytes.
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
    // The archive that the look-up found the path in, asked for the name it found it by.
    const FoundFile found = FileSystem::find(path);
    ArchiveFileSystem* archive = dynamic_cast<ArchiveFileSystem*>(found.fs);
    // A path that was not found in an archive leaves this null, and the function returns false.
    const ArchiveEntry* entry = archive ? archive->findEntry(found.name.c_str()) : nullptr;
    if (!entry)
        return false;
    int64_t archiveLength = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        platform::openFile(std::string(toSystemPath(archive->getPath()).c_str()), "rb", archiveLength), fclose);
    // A compressed entry takes up storedSize bytes in the archive, others their plain size.
    const uint32_t stored = (entry->flags & ArchiveEntry::Compressed) ? entry->storedSize : entry->size;
    if (!file || !entryFitsArchive(*entry, stored, archiveLength) ||
        fseeko(file.get(), off_t(entry->offset), SEEK_SET) != 0)
        return false;
    ContentDigest form;
    // The label, sizes and flags come before the data, so entries with the same stored bytes but
    // different flags are fed in differently.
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
    // A digest of 0 is changed to 1, so a successful call never yields 0.
    digest = form.value() ? form.value() : 1;
    return true;
}

} // namespace core
