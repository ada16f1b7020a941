// Operating-system file and directory operations. Paths are used as given: callers turn
// backslashes into slashes first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Files of this size or more are refused everywhere.
constexpr int64_t kMaxFileSize = int64_t(1) << 31;

bool pathExists(const std::string& path);

// base + "/" + name, with no second '/' when base ends with one; name alone when base is "".
std::string joinPath(const std::string& base, const std::string& name);
bool isDirectory(const std::string& path);

// Size of a regular file below kMaxFileSize; 0 for directories, failures and big files.
int fileSize(const std::string& path);

// Last-write time as 100-ns units since 1601-01-01 UTC; false when the path cannot be read.
bool fileTime(const std::string& path, uint64_t& fileTime);
// Sets the last-write time, leaving the access time alone.
bool setFileTime(const std::string& path, uint64_t fileTime);

bool deleteFile(const std::string& path);
// Copies with overwrite, then copies the modification time.
bool copyFile(const std::string& from, const std::string& to);
// Renames, replacing the target; across file systems copies (with the time), syncs and unlinks.
bool moveFile(const std::string& from, const std::string& to);
// Flushes a closed file's data to the disk (fsync).
bool flushToDisk(const std::string& path);

// The absolute path with every link resolved (realpath). False when the path does not exist.
bool realPath(const std::string& path, std::string& out);

// Creates one directory; false when it exists or cannot be made.
bool makeDirectory(const std::string& path);
// Creates the directory and every missing parent; true when it exists afterwards.
bool makeDirectories(const std::string& path);
// The same; when false, reason holds the system's text for why ("Not a directory").
bool makeDirectories(const std::string& path, std::string& reason);

// A new folder of this process's own (mode 0700) in the system's temporary files ($TMPDIR, else
// /tmp); false when none can be made.
bool makeTemporaryFolder(std::string& out);
// Removes the folder with everything in it, links removed and never followed.
bool removeFolder(const std::string& path);

bool getCurrentDirectory(std::string& out);
bool setCurrentDirectory(const std::string& path);

// The user's documents folder: $XDG_DOCUMENTS_DIR, the XDG_DOCUMENTS_DIR line of user-dirs.dirs,
// then $HOME/Documents. False when none applies.
bool documentsFolder(std::string& out);

struct DirectoryEntry
{
    std::string name;
    bool directory = false;
    bool hidden = false;   // the name starts with '.'
};

// Whether the name matches the shell pattern, ignoring case; "*.*" matches every name.
bool matchesPattern(const std::string& pattern, const std::string& name);

// Entries of dir ("" = current directory) whose names match the pattern as above. "." and ".." are left out, links to directories count as files.
// Sorted by byte order. False when the directory cannot be read.
bool listDirectory(const std::string& dir, const std::string& pattern, std::vector<DirectoryEntry>& out);

// The names of a path's parts split at '/', the empty ones left out.
std::vector<std::string> pathParts(const std::string& path);

// Finds an existing path whose components match the given one ignoring ASCII case; the first
// match in byte order wins at each level. A path that ends in '/' names a directory, and so does
// what is found for it (with the '/'). False when none exists.
bool findPathIgnoringCase(const std::string& path, std::string& actual);

// fopen of a regular file below kMaxFileSize, with the modes "r", "w" and "a" followed by "+"
// and "b" in any order. length receives the size of the file as opened. Null on failure or for
// anything but a regular file; never waits on a FIFO or device.
FILE* openFile(const std::string& path, const char* mode, int64_t& length);
FILE* openFile(const std::string& path, const char* mode);

// A file written under a temporary name beside its target and renamed over it once whole.
// The temporary is named target + ".<pid>-<n>.tmp", or "." + a hash of the target's name +
// ".<pid>-<n>.tmp" where that would pass the folder's limit on a name's length.
class FileReplacement
{
public:
    FileReplacement() = default;
    // Removes a temporary that was not renamed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the temporary, created exclusively (never through an existing file or link) and
    // readable by its owner alone until the rename. With followLinks a link under the name is
    // written through: the file it leads to is replaced and the link stays; otherwise the link
    // itself is replaced. The temporaries of the same name whose writing process is gone are
    // removed first. Returns the temporary open for writing, owned by the caller; null on failure.
    FILE* begin(const std::string& target, bool followLinks);
    const std::string& temporary() const { return m_temporary; }

    // The temporary, written and closed, takes the permission bits (0777 only) and owner of the
    // file it replaces (the owner where the process may; the usual mode for a new file), is
    // flushed to the disk when sync is set, and is renamed over the target; with sync the folder
    // is flushed after the rename, so that a power cut keeps the old file or the new one whole.
    // False on failure, the temporary then removed; a failed flush of the folder comes after the
    // rename.
    bool commit(bool sync);

private:
    std::string m_target;
    std::string m_temporary;
};

} // namespace platform
