/*
 * Opens, creates and looks up files on the system's own file system and wraps C FILE streams in
 * objects that throw on failure. StdFileSystem's lookups go through findExisting, which falls back
 * to a search ignoring letter case, while create uses the path just as converted. StdFile reads
 * and writes through the stream and keeps a cached size that write discards.
 */
#include "core/src/FileSystem"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/HashMap"
#include "core/src/Platform"
#include "platform/Files.h"

#include <string>
#include <vector>

namespace core {

namespace {

// The system path of an existing file: exactly as given, else ignoring letter case (with one
// warning per path where the spelling differs). Empty when there is none.
std::string findExisting(const char* path)
{
    std::string exact = toSystemPath(path).c_str();
    if (platform::pathExists(exact))
        return exact;
    std::string actual;
    if (!platform::findPathIgnoringCase(exact, actual))
        return std::string();
    // Under its own spelling it was made since the exact look, by another process: no
    // misspelling.
    if (platform::pathParts(actual) == platform::pathParts(exact))
        return actual;
    // Lives as long as the process and is keyed by the path as given, so two wrong spellings of
    // one file warn separately.
    static HashMap<String, bool> warned;
    String key(path);
    if (!warned.find(key)) {
        warned.insert(key, true);
        debugPrint("WARNING! '%s' found as '%s' (letter case differs)\n", path, actual.c_str());
    }
    return actual;
}

} // namespace

File* StdFileSystem::open(const char* path)
{
    std::string actual = findExisting(path);
    if (actual.empty())
        return nullptr;
    // The file opens under its actual spelling but keeps the caller's path as its name, which the
    // error messages show.
    return new StdFile(actual.c_str(), path, "rb");
}

File* StdFileSystem::create(const char* path)
{
    return new StdFile(toSystemPath(path).c_str(), path, "wb");
}

bool StdFileSystem::exists(const char* path)
{
    return !findExisting(path).empty();
}

int StdFileSystem::getFileLength(const char* path)
{
    std::string actual = findExisting(path);
    // A missing file and an empty one both report 0; exists tells them apart.
    return actual.empty() ? 0 : platform::fileSize(actual);
}

uint64_t StdFileSystem::getFileDate(const char* path)
{
    std::string actual = findExisting(path);
    uint64_t time = 0;
    if (actual.empty() || !platform::fileTime(actual, time))
        return 0;
    return time;
}

bool StdFileSystem::realPath(const char* path, String& out)
{
    std::string actual = findExisting(path);
    std::string real;
    if (actual.empty() || !platform::realPath(actual, real))
        return false;
    out = real.c_str();
    return true;
}

} // namespace core

StdFile::StdFile(const char* systemPath, const char* name, const char* mode)
    : m_file(platform::openFile(systemPath, mode)), m_name(name), m_cachedSize(-1)
{
    if (!m_file)
        throw core::FileOpenFailedException("Failed to open file %s", name);
}

StdFile::StdFile(FILE* file, const char* name) : m_file(file), m_name(name), m_cachedSize(-1) {}

StdFile::~StdFile()
{
    if (m_file)
        fclose(m_file);
}

void StdFile::close()
{
    if (!m_file)
        return;
    FILE* file = m_file;
    // Cleared before fclose, because the stream is gone even when fclose fails; the destructor or
    // a second close then finds nothing to do.
    m_file = nullptr;
    // fclose writes what is still buffered: a full disk shows here, not in write.
    if (fclose(file) != 0)
        throw core::FileWriteFailedException("Write failed on file %s", m_name.c_str());
}

void StdFile::read(void* dst, int n)
{
    if (n <= 0)
        return;
    // Asks for one item of n bytes, so a short read counts as a failure rather than a partial
    // success.
    if (fread(dst, static_cast<size_t>(n), 1, m_file) != 1)
        throw core::FileReadFailedException("Read failed on file %s", m_name.c_str());
}

void StdFile::write(const void* src, int n)
{
    if (n <= 0)
        return;
    // The size changes with the write.
    m_cachedSize = -1;
    if (fwrite(src, static_cast<size_t>(n), 1, m_file) != 1)
        throw core::FileWriteFailedException("Write failed on file %s", m_name.c_str());
}

void StdFile::seek(int position)
{
    if (position < 0 || fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0)
        throw core::FileSeekFailedException("Seek failed on file %s", m_name.c_str());
}

void StdFile::skip(int offset)
{
    off_t target = ftello(m_file) + static_cast<off_t>(offset);
    // The target is checked before the move, so a refused skip leaves the position as it was.
    if (target < 0 || target >= platform::kMaxFileSize || fseeko(m_file, offset, SEEK_CUR) != 0)
        throw core::FileSeekFailedException("Seek failed on file %s", m_name.c_str());
}

const char* StdFile::getName() const
{
    return m_name.c_str();
}

int StdFile::getPosition()
{
    return static_cast<int>(ftello(m_file));
}

int StdFile::getSize()
{
    if (m_cachedSize >= 0)
        return m_cachedSize;
    // Measures by going to the end and back, so the caller's position is kept.
    off_t position = ftello(m_file);
    fseeko(m_file, 0, SEEK_END);
    off_t size = ftello(m_file);
    fseeko(m_file, position, SEEK_SET);
    // A size that cannot be had or that reaches the limit is cached as 0, and stays so until the
    // next write.
    m_cachedSize = size < 0 || size >= platform::kMaxFileSize ? 0 : static_cast<int>(size);
    return m_cachedSize;
}
