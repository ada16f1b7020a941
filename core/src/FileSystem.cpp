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

// One candidate on every mount in list order, until visit returns true. Inside the game each file
// system is asked for the normal form, and an archive that has nothing under it for the spelling
// as given, which its packer may have hashed. A candidate that climbs out of its start (or of the
// root) names a file of the operating system's: only the folder is asked, with the path as given.
template <typename Visit>
bool visitMounts(const String& given, Visit& visit)
{
    String normal;
    const bool inside = lookupForm(given.c_str(), normal);
    const bool sameSpelling = inside && normal == given;
    for (int i = 0; i < g_fileSystems.size(); ++i) {
        FileSystem* fs = g_fileSystems[i];
        if (inside && visit(fs, normal))
            return true;
        if (sameSpelling)
            continue;
        // The spelling as given: an archive's second try inside the game, the folder's only one
        // outside it.
        const bool loose = dynamic_cast<StdFileSystem*>(fs) != nullptr;
        if (inside != loose && visit(fs, given))
            return true;
    }
    return false;
}

// Walks the candidates in resolution order: the path on every mount, then each search path
// + "/" + path on every mount. Stops at the first for which visit returns true.
template <typename Visit>
bool forEachCandidate(const char* path, Visit visit)
{
    if (visitMounts(String(path), visit))
        return true;
    for (int s = 0; s < g_searchPaths.size(); ++s) {
        if (visitMounts(g_searchPaths[s] + "/" + path, visit))
            return true;
    }
    return false;
}

// The file system and candidate under which the path exists, or null.
FileSystem* locate(const char* path, String& found)
{
    FileSystem* owner = nullptr;
    forEachCandidate(path, [&](FileSystem* fs, const String& candidate) {
        if (!fs->exists(candidate.c_str()))
            return false;
        owner = fs;
        found = candidate;
        return true;
    });
    return owner;
}

int lastSeparator(const String& text)
{
    int slash = text.findLast("/");
    int backslash = text.findLast("\\");
    return slash > backslash ? slash : backslash;
}

String systemString(const char* path)
{
    return toSystemPath(path);
}

} // namespace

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
    if (parts.empty() && !absolute)
        normal = *path ? "." : "";
    else if (folder && !parts.empty())
        normal += '/';
    out = String(normal.c_str());
    return true;
}

bool lookupForm(const char* path, String& out)
{
    return normalisePath(toSystemPath(path).c_str(), out);
}

FileSystem::~FileSystem()
{
    unmount(this);
}

void FileSystem::mount(FileSystem* fs, int index)
{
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

File* FileSystem::openFile(const char* path)
{
    File* file = nullptr;
    forEachCandidate(path, [&](FileSystem* fs, const String& candidate) {
        file = fs->open(candidate.c_str());
        return file != nullptr;
    });
    if (!file)
        throw FileNotFoundException("File not found: %s", path);
    return file;
}

bool FileSystem::fileExists(const char* path)
{
    String found;
    return locate(path, found) != nullptr;
}

int FileSystem::fileLength(const char* path)
{
    String found;
    FileSystem* fs = locate(path, found);
    return fs ? fs->getFileLength(found.c_str()) : 0;
}

uint64_t FileSystem::fileDate(const char* path)
{
    String found;
    FileSystem* fs = locate(path, found);
    return fs ? fs->getFileDate(found.c_str()) : 0;
}

String FileSystem::resolvePath(const char* path)
{
    String found;
    locate(path, found);
    return found;
}

bool FileSystem::findLooseFile(const char* path, String& candidate, String& real)
{
    StdFileSystem* loose = dynamic_cast<StdFileSystem*>(locate(path, candidate));
    return loose && loose->realPath(candidate.c_str(), real);
}

char* FileSystem::readFile(const char* path, int* size, int maxSize)
{
    ScopedPtr<File> file(openFile(path));
    int n = file->getSize();
    if (n < 0 || n > maxSize)
        throw FileReadFailedException("Read failed on file %s", path);
    int64_t bytes = static_cast<int64_t>(n) + 1;
    char* buffer = new char[static_cast<size_t>(bytes)];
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

File* FileSystem::createFile(const char* path)
{
    for (int i = 0; i < g_fileSystems.size(); ++i) {
        File* file = g_fileSystems[i]->create(path);
        if (file)
            return file;
    }
    throw FileOpenFailedException("Failed to open file %s", path);
}

String FileSystem::getTempFilename(const char* pattern)
{
    String text(pattern);
    int hashes = text.count("#");
    if (hashes == 0)
        return text;
    int first = text.find("#");
    String prefix = first > 0 ? text.substring(0, first - 1) : String();
    String suffix = text.substring(text.findLast("#") + 1);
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
        return base.isEmpty() ? String(name.c_str()) : base + "/" + name.c_str();
    };

    // One listing serves both the matching files and the folders to descend into.
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(systemString(dir).c_str(), "*.*", entries))
        return;
    const std::string filter = pattern ? pattern : "";
    for (const platform::DirectoryEntry& entry : entries) {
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
