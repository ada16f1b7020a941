/*
 * Resolves file names against an ordered list of mounted file systems and a list of search paths,
 * and wraps the platform's file operations. Look-ups go through forEachCandidate, and find and
 * openFile differ in what they ask of a candidate: that it exists, or that it opens. Both lists
 * are global, so their order decides which file wins for every caller. Copying, moving, deleting
 * and listing bypass the mounts and act on system paths.
 */
#include "core/src/FileSystem"

#include "core/src/Exception"
#include "core/src/Platform"
#include "core/src/ScopedPtr"
#include "platform/Files.h"

#include <cstring>
#include <string>
#include <vector>

namespace core {

namespace {

// Any mount that is not a StdFileSystem counts as an archive in visitMounts.
bool isLoose(FileSystem* fs)
{
    return dynamic_cast<StdFileSystem*>(fs) != nullptr;
}

// One candidate on the mounts, until visit returns true: inside the game the normal form on every
// mount in list order, then, where the spelling differs, the spelling as given on every archive
// (its packer may have keyed it so). A name of the operating system's (absolute, or climbing out)
// is asked of the folder alone. So two spellings of one name find one file wherever any mount
// has it under the normal form.
template <typename Visit>
bool visitMounts(const GamePath& path, Visit& visit)
{
    const String& normal = path.normal();
    const bool inside = path.isInside();
    for (int i = 0; i < g_fileSystems.size(); ++i) {
        FileSystem* fs = g_fileSystems[i];
        if ((inside || isLoose(fs)) && visit(fs, normal))
            return true;
    }
    // The second pass is for archives, which are not asked for names outside the game; an
    // unchanged spelling would only repeat the first pass.
    if (!inside || path.given() == normal)
        return false;
    for (int i = 0; i < g_fileSystems.size(); ++i) {
        FileSystem* fs = g_fileSystems[i];
        if (!isLoose(fs) && visit(fs, path.given()))
            return true;
    }
    return false;
}

// Walks the candidates in resolution order: the path on the mounts, then each search path + "/"
// + path on the mounts. Stops at the first for which visit returns true.
template <typename Visit>
bool forEachCandidate(const GamePath& path, Visit visit)
{
    if (visitMounts(path, visit))
        return true;
    for (int s = 0; s < g_searchPaths.size(); ++s) {
        // The joined name is normalised afresh, so ".." can consume parts of the search path:
        // "data/ui" with "../a.png" is looked up as "data/a.png".
        if (visitMounts(GamePath(g_searchPaths[s] + "/" + path.given()), visit))
            return true;
    }
    return false;
}

} // namespace

File* FoundFile::open() const
{
    return fs ? fs->open(name.c_str()) : nullptr;
}

bool FoundFile::isLoose() const
{
    return fs && core::isLoose(fs);
}

bool FoundFile::realPath(String& real) const
{
    // The cast of a null fs gives null, so an empty result and a file in an archive both return
    // false.
    StdFileSystem* loose = dynamic_cast<StdFileSystem*>(fs);
    return loose && loose->realPath(name.c_str(), real);
}

namespace {

int lastSeparator(const String& text)
{
    int slash = text.findLast("/");
    int backslash = text.findLast("\\");
    // The later separator wins when both kinds occur: "a/b\c" gives 3.
    return slash > backslash ? slash : backslash;
}

String systemString(const char* path)
{
    return toSystemPath(path);
}

} // namespace

// Works on the text alone, keeping a stack of parts that ".." pops: "a/./b//../c" becomes "a/c".
// Returns false and leaves out untouched when ".." has nothing left to pop, for absolute names
// too.
bool normalisePath(const char* path, String& out)
{
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    bool folder = false;
    for (const char* p = path; *p;) {
        const char* end = strchr(p, '/');
        if (!end)
            end = p + strlen(p);
        const std::string part(p, size_t(end - p));
        // Overwritten for each part, so after the loop it describes the last one. A final "." or
        // ".." names a folder even without a trailing slash: "a/b/.." becomes "a/".
        folder = part == "." || part == "..";
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        p = *end ? end + 1 : end;
    }
    if (*path && path[strlen(path) - 1] == '/')
        folder = true;
    std::string normal = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            normal += '/';
        normal += parts[i];
    }
    // A relative name whose parts cancel out, such as "a/..", becomes "." while an empty name
    // stays empty. The root stays a single "/", since the slash below is added only after a part.
    if (parts.empty() && !absolute)
        normal = *path ? "." : "";
    else if (folder && !parts.empty())
        normal += '/';
    out = String(normal.c_str());
    return true;
}

bool lookupForm(const char* path, String& out)
{
    // The system spelling comes first because normalisePath splits on '/' alone.
    return normalisePath(toSystemPath(path).c_str(), out);
}

// A destroyed file system takes itself off the list, so no look-up follows a dangling pointer. One
// that was never mounted is ignored by unmount.
FileSystem::~FileSystem()
{
    unmount(this);
}

void FileSystem::mount(FileSystem* fs, int index)
{
    // Mounting a file system again keeps its old place, whatever index is given. A negative index
    // appends, which gives the lowest priority.
    if (!fs || g_fileSystems.indexOf(fs) >= 0)
        return;
    if (index < 0)
        g_fileSystems.push_back(fs);
    else
        g_fileSystems.insert(index, fs);
}

void FileSystem::unmount(FileSystem* fs)
{
    int index = g_fileSystems.indexOf(fs);
    if (index >= 0)
        g_fileSystems.removeAt(index);
}

void FileSystem::addSearchPath(const char* dir)
{
    String path(dir);
    if (g_searchPaths.indexOf(path) < 0)
        g_searchPaths.push_back(path);
}

void FileSystem::removeSearchPath(const char* dir)
{
    int index = g_searchPaths.indexOf(String(dir));
    if (index >= 0)
        g_searchPaths.removeAt(index);
}

FoundFile FileSystem::find(const GamePath& path)
{
    FoundFile found;
    forEachCandidate(path, [&](FileSystem* fs, const String& candidate) {
        if (!fs->exists(candidate.c_str()))
            return false;
        found.fs = fs;
        found.name = candidate;
        return true;
    });
    return found;
}

File* FileSystem::openFile(const char* path)
{
    File* file = nullptr;
    // Opening is itself the test, so a mount that cannot open the name is passed over and the
    // search goes on.
    forEachCandidate(GamePath(path), [&](FileSystem* fs, const String& candidate) {
        file = fs->open(candidate.c_str());
        return file != nullptr;
    });
    if (!file)
        throw FileNotFoundException("File not found: %s", path);
    return file;
}

bool FileSystem::fileExists(const char* path)
{
    return bool(find(path));
}

int FileSystem::fileLength(const char* path)
{
    const FoundFile found = find(path);
    // A missing file also gives 0, so a zero length does not tell whether the file exists.
    return found ? found.fs->getFileLength(found.name.c_str()) : 0;
}

uint64_t FileSystem::fileDate(const char* path)
{
    const FoundFile found = find(path);
    return found ? found.fs->getFileDate(found.name.c_str()) : 0;
}

String FileSystem::resolvePath(const char* path)
{
    return find(path).name;
}

bool FileSystem::findLooseFile(const char* path, String& candidate, String& real)
{
    const FoundFile found = find(path);
    candidate = found.name;
    return found.realPath(real);
}

// The caller owns the returned buffer and must release it with delete[]. A zero byte follows the
// data so that text can be used as a C string; size receives the count without it.
char* FileSystem::readFile(const char* path, int* size, int maxSize)
{
    ScopedPtr<File> file(openFile(path));
    int n = file->getSize();
    if (n < 0 || n > maxSize)
        throw FileReadFailedException("Read failed on file %s", path);
    // Widened before the addition, since a size of 2147483647 plus one would overflow an int.
    int64_t bytes = static_cast<int64_t>(n) + 1;
    char* buffer = new char[static_cast<size_t>(bytes)];
    // The buffer is a raw pointer, so a throwing read has to free it here; the file is released by
    // its ScopedPtr.
    try {
        file->read(buffer, n);
    } catch (...) {
        delete[] buffer;
        throw;
    }
    buffer[n] = 0;
    if (size)
        *size = n;
    return buffer;
}

// The first mount in list order that returns a file wins. Search paths are not consulted, and only
// the normal form is tried.
File* FileSystem::createFile(const char* path)
{
    const GamePath name(path);
    for (int i = 0; i < g_fileSystems.size(); ++i) {
        File* file = g_fileSystems[i]->create(name.normal().c_str());
        if (file)
            return file;
    }
    throw FileOpenFailedException("Failed to open file %s", path);
}

// Replaces everything from the first '#' to the last with a counter, zero-padded to the number of
// '#': "tmp##.dat" gives "tmp01.dat", or "tmp02.dat" if a look-up finds the first. The width is a
// minimum, so 100 gives "tmp100.dat". The file itself is not created.
String FileSystem::getTempFilename(const char* pattern)
{
    String text(pattern);
    int hashes = text.count("#");
    if (hashes == 0)
        return text;
    int first = text.find("#");
    // The second argument of substring is the last index kept, hence the - 1. A pattern that
    // starts with '#' has no prefix.
    String prefix = first > 0 ? text.substring(0, first - 1) : String();
    String suffix = text.substring(text.findLast("#") + 1);
    // Stopping one short of the largest int lets the final ++i happen without overflow.
    for (int i = 1; i <= 2147483646; ++i) {
        String name = prefix + String::format("%0*d", hashes, i) + suffix;
        if (!fileExists(name.c_str()))
            return name;
    }
    return String();
}

String FileSystem::getFileExtension(const char* path)
{
    String text(path);
    int dot = text.findLast(".");
    return dot < 0 ? String() : text.substring(dot + 1);
}

String FileSystem::getPath(const char* path)
{
    String text(path);
    int separator = lastSeparator(text);
    // The separator is dropped: "a/b.txt" gives "a". A name directly under the root, "/b.txt",
    // gives an empty string, just like a name without a folder.
    return separator <= 0 ? String() : text.substring(0, separator - 1);
}

String FileSystem::stripPath(const char* path)
{
    String text(path);
    int separator = lastSeparator(text);
    return separator < 0 ? text : text.substring(separator + 1);
}

String FileSystem::stripExtension(const char* path)
{
    String text(path);
    int dot = text.findLast(".");
    if (dot < 0)
        return text;
    return dot == 0 ? String() : text.substring(0, dot - 1);
}

void FileSystem::deleteFile(const char* path)
{
    // The core:: prefix selects the free function; without it the name would resolve to this
    // member and recurse. The same holds for the other wrappers that use it.
    if (!core::deleteFile(path))
        throw Exception("Could not delete file %s", path);
}

void FileSystem::createPath(const char* path)
{
    if (!createDirectory(path, true))
        throw Exception("Could not create path: %s", path);
}

void FileSystem::copyFile(const char* from, const char* to)
{
    String dir = getPath(to);
    // The target's folder is made before the copy; a bare file name has none to make.
    if (!dir.isEmpty())
        createPath(dir.c_str());
    if (!core::copyFile(from, to))
        throw Exception("Could not copy file from \"%s\" to \"%s\"", from, to);
}

void FileSystem::moveFile(const char* from, const char* to)
{
    String dir = getPath(to);
    if (!dir.isEmpty())
        createPath(dir.c_str());
    if (!core::moveFile(from, to))
        throw Exception("Could not move file from \"%s\" to \"%s\"", from, to);
}

bool FileSystem::setFileDate(const char* path, uint64_t date)
{
    return setFileTime(path, date);
}

void FileSystem::findFiles(const char* dir, const char* pattern, Array<String>& out, bool recursive)
{
    core::findFiles(dir, pattern, out, recursive);
}

String FileSystem::getCurrentDirectory()
{
    return core::getCurrentDirectory();
}

void FileSystem::setCurrentDirectory(const char* path)
{
    core::setCurrentDirectory(path);
}

int getFileSize(const char* path)
{
    return platform::fileSize(systemString(path).c_str());
}

uint64_t getFileTime(const char* path)
{
    uint64_t time = 0;
    return platform::fileTime(systemString(path).c_str(), time) ? time : 0;
}

bool setFileTime(const char* path, uint64_t time)
{
    return platform::setFileTime(systemString(path).c_str(), time);
}

bool deleteFile(const char* path)
{
    return platform::deleteFile(systemString(path).c_str());
}

bool copyFile(const char* from, const char* to)
{
    return platform::copyFile(systemString(from).c_str(), systemString(to).c_str());
}

bool moveFile(const char* from, const char* to)
{
    return platform::moveFile(systemString(from).c_str(), systemString(to).c_str());
}

bool syncFile(const char* path)
{
    return platform::flushToDisk(systemString(path).c_str());
}

void findFiles(const char* dir, const char* pattern, Array<String>& out, bool recursive)
{
    String base(dir);
    auto join = [&](const std::string& name) {
        // An empty dir gives bare names; joining with "/" would turn them into absolute ones.
        return base.isEmpty() ? String(name.c_str()) : base + "/" + name.c_str();
    };

    // One listing serves both the matching files and the folders to descend into.
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(systemString(dir).c_str(), "*.*", entries))
        return;
    const std::string filter = pattern ? pattern : "";
    for (const platform::DirectoryEntry& entry : entries) {
        // The pattern filters files only, so "*.png" still descends into a folder called "ui".
        // Matches are appended, and what out already held stays.
        if (!entry.hidden && !entry.directory && platform::matchesPattern(filter, entry.name))
            out.push_back(join(entry.name));
    }
    if (!recursive)
        return;
    for (const platform::DirectoryEntry& entry : entries) {
        if (entry.directory && !entry.hidden)
            findFiles(join(entry.name).c_str(), pattern, out, true);
    }
}

} // namespace core
