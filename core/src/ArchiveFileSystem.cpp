#include "core/src/ArchiveFileSystem"

#include "core/src/Compression"
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/HashMap"
#include "core/src/Platform"
#include "platform/Files.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace core {

namespace {

struct FileCloser
{
    void operator()(FILE* file) const { fclose(file); }
};

using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The archive's path is a system path: backslashes become slashes, as for loose files. The
// length is the open file's, measured now.
FILE* openArchive(const char* path, int64_t& length)
{
    return platform::openFile(std::string(toSystemPath(path).c_str()), "rb", length);
}

// Where a relative path names a file now, so that a change of the current folder does not move it.
String absolutePath(const char* path)
{
    String system = toSystemPath(path);
    if (system.c_str()[0] == '/')
        return system;
    return getCurrentDirectory() + "/" + system;
}

bool readWord(FILE* file, uint32_t& word)
{
    unsigned char bytes[4];
    if (fread(bytes, 1, 4, file) != 4)
        return false;
    word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

bool readEntry(FILE* file, ArchiveEntry& entry)
{
    return readWord(file, entry.nameHash) && readWord(file, entry.offset) && readWord(file, entry.storedSize) &&
           readWord(file, entry.size) && readWord(file, entry.flags);
}

} // namespace

// Deflate cannot expand a stream by more than 1032 to 1, plus its header: an index entry that
// claims more is lying.
bool entryFitsArchive(const ArchiveEntry& entry, uint32_t storedLength, int64_t archiveLength)
{
    if (entry.size > uint32_t(INT32_MAX) || storedLength > uint32_t(INT32_MAX))
        return false;
    if (int64_t(entry.offset) + storedLength > archiveLength)
        return false;
    return !(entry.flags & ArchiveEntry::Compressed) || int64_t(entry.size) <= 1032 * int64_t(storedLength) + 64;
}

uint32_t hashArchivePath(const char* path, unsigned n)
{
    return fnv1a(path, n);
}

namespace {

// A normal form (normalisePath) that names a folder.
bool namesFolder(const std::string& normal)
{
    return normal == "." || (!normal.empty() && normal.back() == '/');
}

} // namespace

bool normaliseArchivePath(const char* path, String& out)
{
    String normal;
    if (path[0] == '/' || !normalisePath(path, normal))
        return false;
    std::string form = normal.c_str();
    if (form == ".")
        form.clear();
    else if (namesFolder(form))
        form.pop_back();
    out = String(form.c_str());
    return true;
}

void freadOrThrow(FILE* file, void* dst, int n, const char* name)
{
    if (n <= 0)
        return;
    if (fread(dst, static_cast<size_t>(n), 1, file) != 1)
        throw FileReadFailedException("Read failed on file %s", name);
}

ArchiveFileSystem::ArchiveFileSystem(const char* path)
    : m_path(absolutePath(path)), m_allocationGranularity(platform::FileMapping::allocationGranularity())
{
    int64_t length = 0;
    FileHandle file(openArchive(m_path.c_str(), length));
    if (!file)
        throw FileOpenFailedException("Failed to open file %s", path);

    char magic[4];
    if (fread(magic, 1, 4, file.get()) != 4)
        throw FileReadFailedException("Read failed on file %s", path);
    if (memcmp(magic, kArchiveMagic, 4) != 0)
        throw BrokenArchiveException("Archive file %s is corrupted", path);

    uint32_t word = 0;
    if (!readWord(file.get(), word))
        throw FileReadFailedException("Read failed on file %s", path);
    int32_t count = static_cast<int32_t>(word);
    if (count <= 0)
        return;
    // The whole index must be there before room is made for it.
    if (archiveDataStart(count) > length)
        throw FileReadFailedException("Read failed on file %s", path);

    m_entries.reserve(count);
    m_firstOfHash.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        ArchiveEntry entry;
        if (!readEntry(file.get(), entry))
            throw FileReadFailedException("Read failed on file %s", path);
        m_entries.push_back(entry);
        m_firstOfHash.emplace(entry.nameHash, i);
    }
}

void ArchiveFileSystem::setKey(const void* key, int length)
{
    m_key = length > 0 ? String(static_cast<const char*>(key), length) : String();
}

void ArchiveFileSystem::setFolder(const char* folder)
{
    String normal;
    m_folderOutside = !normaliseArchivePath(folder, normal);
    m_folder = m_folderOutside || normal.isEmpty() ? String() : normal + "/";
}

std::shared_ptr<platform::FileMapping> ArchiveFileSystem::getMapping()
{
    std::shared_ptr<platform::FileMapping> mapping = m_mapping.lock();
    if (!mapping) {
        mapping.reset(platform::FileMapping::open(std::string(toSystemPath(m_path.c_str()).c_str())));
        m_mapping = mapping;
    }
    return mapping;
}

File* ArchiveFileSystem::open(const char* path)
{
    const ArchiveEntry* entry = findEntry(path);
    return entry ? new ArchiveFile(path, this, *entry) : nullptr;
}

File* ArchiveFileSystem::create(const char*)
{
    return nullptr;
}

bool ArchiveFileSystem::exists(const char* path)
{
    return findEntry(path) != nullptr;
}

int ArchiveFileSystem::getFileLength(const char* path)
{
    const ArchiveEntry* entry = findEntry(path);
    // A size beyond what an int holds is a broken index; opening the entry says so.
    if (!entry || entry->size > uint32_t(INT32_MAX))
        return 0;
    return static_cast<int>(entry->size);
}

uint64_t ArchiveFileSystem::getFileDate(const char*)
{
    return 0;
}

const ArchiveEntry* ArchiveFileSystem::findEntry(const char* path) const
{
    if (path[0] == '/' || m_folderOutside)
        return nullptr;
    String under;
    if (!m_folder.isEmpty()) {
        under = m_folder + path;
        path = under.c_str();
    }
    const GamePath name(path);
    // An archive holds the game's files only: a name outside the game or of a folder finds
    // nothing.
    if (!name.isInside() || name.namesFolder())
        return nullptr;
    auto find = [this](const char* key) -> const ArchiveEntry* {
        auto it = m_firstOfHash.find(hashArchivePath(key, static_cast<unsigned>(strlen(key))));
        return it == m_firstOfHash.end() ? nullptr : &m_entries[it->second];
    };
    const ArchiveEntry* entry = find(name.normal().c_str());
    if (!entry && name.normal() != name.given())
        entry = find(path);
    return entry;
}

// The stream of one large compressed entry, inflated from its start up to where it is read. A
// read behind what was inflated starts again from the entry's first byte; one ahead inflates the
// bytes between and drops them. A stream that ends before the entry does reads as zeros, as a
// whole entry's does.
struct ArchiveFile::Inflater
{
    static const int kChunk = 64 << 10;

    Inflater(FILE* file_, const ArchiveEntry& entry)
        : file(file_), offset(entry.offset), storedSize(entry.storedSize), input(new unsigned char[kChunk])
    {
        memset(&z, 0, sizeof(z));
        if (inflateInit(&z) != Z_OK) {
            fclose(file);
            throw Exception("inflateInit failed");
        }
        restart();
    }
    ~Inflater()
    {
        inflateEnd(&z);
        fclose(file);
    }

    void restart()
    {
        inflateReset(&z);
        z.next_in = nullptr;
        z.avail_in = 0;
        storedLeft = storedSize;
        produced = 0;
        ended = false;
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
            storedLeft = 0;
    }

    // n bytes from position on into dst.
    void read(int64_t position, unsigned char* dst, int n, const char* name)
    {
        if (position < produced)
            restart();
        while (produced < position) {
            if (!scratch)
                scratch.reset(new unsigned char[kChunk]);
            pump(scratch.get(), int(std::min<int64_t>(position - produced, kChunk)), name);
        }
        pump(dst, n, name);
    }

    void pump(unsigned char* out, int n, const char* name)
    {
        z.next_out = out;
        z.avail_out = static_cast<uInt>(n);
        while (z.avail_out > 0 && !ended) {
            if (z.avail_in == 0 && storedLeft > 0) {
                const size_t want = std::min<size_t>(storedLeft, kChunk);
                const size_t got = fread(input.get(), 1, want, file);
                if (got == 0)
                    throw FileReadFailedException("Read failed on file %s", name);
                storedLeft -= uint32_t(got);
                z.next_in = input.get();
                z.avail_in = static_cast<uInt>(got);
            }
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended = true;
            } else if (result != Z_OK || (z.avail_in == 0 && storedLeft == 0 && z.avail_out > 0)) {
                // A corrupt stream, or one cut before its end.
                throw FileReadFailedException("Read failed on file %s", name);
            }
        }
        if (z.avail_out > 0) {
            if (!warned)
                debugPrint("WARNING! %s inflates to %lld of its bytes\n", name,
                           static_cast<long long>(produced + (n - int(z.avail_out))));
            warned = true;
            memset(z.next_out, 0, z.avail_out);
        }
        produced += n;
    }

    FILE* file;
    uint32_t offset;
    uint32_t storedSize;
    uint32_t storedLeft = 0;
    std::unique_ptr<unsigned char[]> input;
    std::unique_ptr<unsigned char[]> scratch;
    z_stream z;
    int64_t produced = 0;
    bool ended = false;
    bool warned = false;
};

ArchiveFile::ArchiveFile(const char* name, ArchiveFileSystem* archive, const ArchiveEntry& entry)
    : m_name(name), m_file(nullptr), m_offset(0), m_position(0), m_entrySize(0)
{
    const char* archivePath = archive->getPath();
    // The length is taken at every open: the archive may have been replaced since its index was
    // read.
    int64_t length = 0;
    FileHandle file(openArchive(archivePath, length));
    if (!file)
        throw Exception("Could not open archive %s for reading", archivePath);
    // A compressed entry is read in one block, where stdio's buffer would only add a copy; a plain
    // one gets a buffer of its own, which spares stdio asking the system for a block size.
    if (entry.flags & ArchiveEntry::Compressed) {
        setvbuf(file.get(), nullptr, _IONBF, 0);
    } else {
        m_buffer.reset(new char[kBufferSize]);
        setvbuf(file.get(), m_buffer.get(), _IOFBF, kBufferSize);
    }
    uint32_t storedLength = entry.flags & ArchiveEntry::Compressed ? entry.storedSize : entry.size;
    if (!entryFitsArchive(entry, storedLength, length))
        throw BrokenArchiveException("Archive file %s is corrupted", archivePath);
    if (fseeko(file.get(), static_cast<off_t>(entry.offset), SEEK_SET) != 0)
        throw Exception("fseek failed on archived file %s", name);

    m_offset = static_cast<int>(entry.offset);
    m_entrySize = static_cast<int>(entry.size);

    if (entry.flags & ArchiveEntry::Enciphered)
        throw Exception("encrypted archive files not supported");

    if (!(entry.flags & ArchiveEntry::Compressed)) {
        m_file = file.release();
        return;
    }

    if (m_entrySize > kWholeEntryBytes) {
        m_inflater.reset(new Inflater(file.release(), entry));
        return;
    }

    std::unique_ptr<unsigned char[]> stored(new unsigned char[entry.storedSize]);
    if (fread(stored.get(), 1, entry.storedSize, file.get()) != entry.storedSize)
        throw Exception("fread failed on file %s", name);
    file.reset();
    m_data.reset(new unsigned char[entry.size]);
    int produced = 0;
    uncompress(stored.get(), static_cast<int>(entry.storedSize), m_data.get(), m_entrySize, &produced);
    if (produced < m_entrySize)
        debugPrint("WARNING! %s inflates to %d of %d bytes\n", name, produced, m_entrySize);
}

ArchiveFile::~ArchiveFile()
{
    if (m_file)
        fclose(m_file);
}

void ArchiveFile::read(void* dst, int n)
{
    // Bounded by the entry, so a reader never walks into its neighbours.
    if (n < 0 || m_position < 0 || int64_t(m_position) + n > m_entrySize)
        throw FileReadFailedException("Read failed on file %s", m_name.c_str());
    if (n == 0)
        return;
    // A reader that jumps far ahead (a picture loader looking at a footer) comes back: an entry
    // of a size a picture may have is then inflated whole once, rather than twice in passes.
    if (m_inflater && m_entrySize <= kWholeOnSkipBytes && int64_t(m_position) > m_inflater->produced + kSkipAhead) {
        std::unique_ptr<unsigned char[]> whole(new unsigned char[size_t(m_entrySize)]);
        m_inflater->restart();
        m_inflater->pump(whole.get(), m_entrySize, m_name.c_str());
        m_inflater.reset();
        m_data = std::move(whole);
    }
    if (m_inflater) {
        m_inflater->read(m_position, static_cast<unsigned char*>(dst), n, m_name.c_str());
    } else if (!m_file) {
        memcpy(dst, m_data.get() + m_position, static_cast<size_t>(n));
    } else if (fread(dst, static_cast<size_t>(n), 1, m_file) != 1) {
        // Back to where the entry's position says, so the next read starts at the right byte.
        clearerr(m_file);
        fseeko(m_file, static_cast<off_t>(m_offset) + m_position, SEEK_SET);
        throw Exception("fread failed on file %s", m_name.c_str());
    }
    m_position += n;
}

void ArchiveFile::write(const void*, int)
{
    throw FileWriteFailedException("Write failed on file %s", m_name.c_str());
}

void ArchiveFile::seek(int position)
{
    if (m_file && fseeko(m_file, static_cast<off_t>(m_offset) + position, SEEK_SET) != 0)
        throw Exception("fseek failed on file %s", m_name.c_str());
    m_position = position;
}

void ArchiveFile::skip(int offset)
{
    int64_t target = int64_t(m_position) + offset;
    if (target < INT_MIN || target > INT_MAX)
        throw Exception("fseek failed on file %s", m_name.c_str());
    if (m_file && fseeko(m_file, static_cast<off_t>(offset), SEEK_CUR) != 0)
        throw Exception("fseek failed on file %s", m_name.c_str());
    m_position = static_cast<int>(target);
}

const char* ArchiveFile::getName() const
{
    return m_name.c_str();
}

int ArchiveFile::getPosition()
{
    return m_position;
}

int ArchiveFile::getSize()
{
    return m_entrySize;
}

} // namespace core
