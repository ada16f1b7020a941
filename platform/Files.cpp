/*
 * Wraps POSIX calls and std::filesystem behind string paths and plain false, null or 0 results.
 * Case-insensitive lookup splits a path with pathParts() and lets findComponents() walk the folder
 * listings, backing out of branches that lead nowhere. documentsFolder() falls through the
 * environment, the user-dirs.dirs file and the home folder in that order. FileReplacement works in
 * two steps: begin() settles the real target, clears leftovers of dead processes and hands out a
 * temporary; the caller writes and closes it; commit() gives it the old file's attributes and
 * renames it over the target. One process-wide counter keeps the temporaries' names apart between
 * objects and threads.
 */
#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;
// File times count in steps of 100 ns, so ten million make a second.
constexpr int64_t kUnitsPerSecond = 10000000;

// Owns a directory stream for one scope, so that early returns close it too. The handle is null
// when the folder could not be opened, which users must test before reading.
struct Directory
{
    DIR* handle;
    explicit Directory(const std::string& path) : handle(opendir(path.empty() ? "." : path.c_str())) {}
    ~Directory()
    {
        if (handle)
            closedir(handle);
    }
    // A copy would close the same stream twice.
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
};

bool copyModificationTime(const std::string& from, const std::string& to)
{
    struct stat info{};
    if (stat(from.c_str(), &info) != 0)
        return false;
    timespec times[2];
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = info.st_mtim;
    return utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
}

// False can come after the target has been overwritten, when only its time could not be set.
bool copyWithTime(const std::string& from, const std::string& to)
{
    // The error_code overload can still throw when memory runs out, for instance while the paths
    // are built; that becomes false as well.
    try {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            return false;
    } catch (...) {
        return false;
    }
    return copyModificationTime(from, to);
}

bool syncFile(const std::string& path)
{
    // fsync needs no write access and flushes the file's data whichever descriptor wrote it, so
    // reopening by path is enough.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

char asciiLower(char c)
{
    // Independent of the locale; bytes outside A to Z, UTF-8 sequences among them, stay as they
    // are.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

// Depth first over the case-insensitive matches of each component, in byte order; with folder
// set the last one must be a directory.
bool findComponents(const std::string& base, const std::vector<std::string>& parts, size_t index, bool folder,
                    std::string& actual)
{
    // All components are matched. The base is still empty only when there were none or for a
    // relative start, and actual is written on success alone, so failed branches leave no trace in
    // it.
    if (index == parts.size()) {
        const std::string found = base.empty() ? "." : base;
        if (folder ? !isDirectory(found) : !pathExists(found))
            return false;
        actual = base;
        return true;
    }
    const std::string& part = parts[index];
    // These are taken literally instead of being looked up in a listing; joinPath keeps them in
    // the result.
    if (part == "." || part == "..")
        return findComponents(joinPath(base, part), parts, index + 1, folder, actual);

    // Names are gathered first and the stream is closed before recursing, so a deep path does not
    // hold one descriptor per level.
    std::vector<std::string> candidates;
    {
        Directory dir(base);
        if (!dir.handle)
            return false;
        while (dirent* entry = readdir(dir.handle)) {
            if (equalIgnoringAsciiCase(entry->d_name, part))
                candidates.push_back(entry->d_name);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& name : candidates) {
        std::string next = joinPath(base, name);
        // Anything but the last component has to be a folder to be searched further.
        if (index + 1 < parts.size() && !isDirectory(next))
            continue;
        // A dead end moves on to the next spelling. With folders "DOCS" and "Docs", where only
        // "Docs" holds "a.txt", the path "docs/A.TXT" tries "DOCS" first, fails there, and ends as
        // "Docs/a.txt".
        if (findComponents(next, parts, index + 1, folder, actual))
            return true;
    }
    return false;
}

// A variable set to nothing counts as unset, so callers fall through to their next choice.
const char* envValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The value of a user-dirs.dirs line: quotes removed, backslash escapes taken literally,
// a leading $HOME expanded. Empty when it names no absolute path.
std::string userDirValue(const std::string& raw, const char* home)
{
    std::string value;
    // In quotes the value runs to the closing quote and may hold blanks; without them the first
    // blank or carriage return ends it.
    bool quoted = !raw.empty() && raw[0] == '"';
    for (size_t i = quoted ? 1 : 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (quoted && c == '"')
            break;
        if (!quoted && (c == ' ' || c == '\t' || c == '\r'))
            break;
        if (c == '\\' && i + 1 < raw.size())
            c = raw[++i];
        value += c;
    }
    // The character after the name must be a slash or the end, so "$HOMEWORK/x" is not expanded.
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (!home)
            return std::string();
        value = home + value.substr(5);
    }
    if (value.empty() || value[0] != '/')
        return std::string();
    return value;
}

bool documentsFromUserDirs(const char* home, std::string& out)
{
    std::string config;
    if (const char* configHome = envValue("XDG_CONFIG_HOME"))
        config = configHome;
    else if (home)
        config = std::string(home) + "/.config";
    else
        return false;

    FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (!file)
        return false;
    static const char kKey[] = "XDG_DOCUMENTS_DIR=";
    std::string found;
    std::string line;
    int c;
    // The end of the file closes a line just as '\n' does, so a last line without a newline is
    // still examined.
    do {
        c = std::fgetc(file);
        if (c != EOF && c != '\n') {
            line += char(c);
            continue;
        }
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, sizeof(kKey) - 1, kKey) == 0) {
            // The file is shell syntax: a later assignment wins.
            std::string value = userDirValue(line.substr(start + sizeof(kKey) - 1), home);
            // An assignment with no usable path does not wipe out an earlier good one.
            if (!value.empty())
                found = value;
        }
        line.clear();
    } while (c != EOF);
    std::fclose(file);
    if (found.empty())
        return false;
    out = found;
    return true;
}

// The folder a path lies in, as open() takes it.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that path leads to through any links, which need not exist. False for a loop.
bool resolveLinks(const std::string& path, std::string& out)
{
    std::string current = path;
    // The limit on hops is what ends a loop of links.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info{};
        // Anything that is not a link ends the walk, a missing name included: a dangling link
        // therefore yields the file that would be created.
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            out = current;
            return true;
        }
        // Some links, such as those under /proc, report a size of 0, hence the fallback. The extra
        // byte lets a target that grew since lstat be noticed: readlink cuts silently, so a full
        // buffer means the text may be incomplete.
        std::vector<char> buffer(size_t(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || size_t(n) >= buffer.size())
            return false;
        const std::string link(buffer.data(), size_t(n));
        const size_t slash = current.rfind('/');
        // A relative link counts from the folder it lies in: "a/b" pointing to "../c" continues as
        // "a/../c".
        if (link[0] == '/' || slash == std::string::npos)
            current = link;
        else
            current = current.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// What a temporary's name starts with, before "<pid>-<n>.tmp": the target's name and a dot, or,
// where that would pass the folder's limit, a dot, a 64-bit FNV-1a hash of the name and a dot.
std::string temporaryStem(const std::string& name, const std::string& folder)
{
    // "." + pid + "-" + counter + ".tmp", each number up to ten digits.
    constexpr size_t kLongestSuffix = 26;
    // The limit depends on the file system holding the folder; 255 stands in when it cannot be
    // told.
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = 255;
    // With a limit of 255 a name of 229 bytes still fits, as 229 + 26 = 255, while one of 230
    // takes the hashed form of 18 bytes.
    if (name.size() + kLongestSuffix <= size_t(limit))
        return name + ".";
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : name)
        hash = (hash ^ c) * 0x100000001b3ull;
    char text[20];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(".") + text + ".";
}

// Reads one to ten digits and moves p past them. An eleventh digit makes it fail, so the value
// stays below 10^10 and cannot overflow.
bool parseDigits(const char*& p, uint64_t& value)
{
    const char* start = p;
    value = 0;
    while (*p >= '0' && *p <= '9' && p - start < 10)
        value = value * 10 + uint64_t(*p++ - '0');
    return p > start && !(*p >= '0' && *p <= '9');
}

// The writer's process id of a temporary of the stem, else 0.
pid_t temporaryWriter(const std::string& entry, const std::string& stem)
{
    if (entry.compare(0, stem.size(), stem) != 0)
        return 0;
    const char* p = entry.c_str() + stem.size();
    uint64_t pid = 0;
    uint64_t n = 0;
    // The whole rest must fit the form. For the stem "save.dat.", "save.dat.1234-7.tmp" gives
    // 1234, while "save.dat.1234-7.tmp2" and "save.dat.bak" give 0 and are left alone.
    if (!parseDigits(p, pid) || *p++ != '-' || !parseDigits(p, n) || strcmp(p, ".tmp") != 0)
        return 0;
    // kill() treats 0 as the caller's whole process group, and a larger number would not fit
    // pid_t, so neither may reach it.
    return pid > 0 && pid <= uint64_t(INT32_MAX) ? pid_t(pid) : 0;
}

bool processAlive(pid_t pid)
{
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but may
    // not be signalled, so it counts as alive.
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Temporaries of the stem whose writer has ended: it was killed between making and renaming
// them. A process that still runs may be writing its own.
void removeLeftovers(const std::string& folder, const std::string& stem)
{
    Directory dir(folder);
    if (!dir.handle)
        return;
    while (dirent* entry = readdir(dir.handle)) {
        const pid_t writer = temporaryWriter(entry->d_name, stem);
        // This process's own temporaries are kept as well: another thread or object may be writing
        // one.
        if (writer == 0 || writer == getpid() || processAlive(writer))
            continue;
        struct stat info{};
        // Names are taken relative to the open folder, and a link or directory that happens to
        // have a fitting name stays.
        if (fstatat(dirfd(dir.handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(dirfd(dir.handle), entry->d_name, 0);
    }
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t creationMask()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    mode_t mask = 022;
    if (!status)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        // The value is octal text: "0022" reads as 022. If no line matches, the usual 022 set
        // above stands.
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = mode_t(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// The permission bits of the regular file at target, and its owner where the process may give
// it; a file that is new gets the mode a new file would have. Set-user-ID, set-group-ID and
// sticky never pass to the new bytes: a save over a program must not run as its owner.
bool takeOverAttributes(int fd, const std::string& target)
{
    struct stat old{};
    // Because lstat does not follow links, a link that is itself being replaced counts as a new
    // file. With a mask of 022 it gets 0644.
    if (lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return fchmod(fd, 0666 & ~creationMask()) == 0;
    // Ownership is settled before the mode: the temporary starts as 0600, and widening it first
    // would briefly open it to the wrong group.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Another user's file: its group at least, where it is one of ours; else it becomes ours.
        (void)!fchown(fd, uid_t(-1), old.st_gid);
    }
    return fchmod(fd, old.st_mode & 0777) == 0;
}

// Flushing a file does not cover its name; a rename lasts through a power cut only once the folder
// is flushed too.
bool syncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot flush a folder; theirs is then as durable as they make it.
    bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return synced;
}

// The open flags of an fopen mode: "r", "w" or "a", then "+" and "b" in any order.
bool openFlags(const char* mode, int& flags)
{
    if (!mode || !*mode)
        return false;
    bool update = false;
    // Other letters, such as the 'x' or 'e' some C libraries accept, make the mode invalid.
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+')
            update = true;
        else if (*c != 'b')
            return false;
    }
    int access = update ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        return true;
    case 'w':
        flags = access | O_CREAT | O_TRUNC;
        return true;
    case 'a':
        flags = access | O_CREAT | O_APPEND;
        return true;
    default:
        return false;
    }
}

} // namespace

std::string joinPath(const std::string& base, const std::string& name)
{
    if (base.empty())
        return name;
    if (base.back() == '/')
        return base + name;
    return base + "/" + name;
}

bool pathExists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The size limit of 2^31 is what makes the cast to int fit. An empty file also gives 0, so the
// result alone does not tell it from a failure.
int fileSize(const std::string& path)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    if (info.st_size < 0 || int64_t(info.st_size) >= kMaxFileSize)
        return 0;
    return int(info.st_size);
}

bool fileTime(const std::string& path, uint64_t& fileTime)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0)
        return false;
    int64_t seconds = int64_t(info.st_mtim.tv_sec) + kEpochDifference;
    if (seconds < 0)
        return false;   // before 1601: not representable
    // The part below 100 ns is dropped. One second after the start of 1970 gives 11644473601 *
    // 10000000 = 116444736010000000.
    fileTime = uint64_t(seconds) * kUnitsPerSecond + uint64_t(info.st_mtim.tv_nsec) / 100;
    return true;
}

bool setFileTime(const std::string& path, uint64_t fileTime)
{
    // Unsigned division floors, so times before 1970 get a negative second and a positive
    // nanosecond part, as timespec wants.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Half a second before 1970 is 116444735995000000: the quotient 11644473599 gives second -1,
    // and the remainder 5000000 gives 500000000 ns.
    times[1].tv_sec = time_t(int64_t(fileTime / kUnitsPerSecond) - kEpochDifference);
    times[1].tv_nsec = long(fileTime % kUnitsPerSecond) * 100;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool deleteFile(const std::string& path)
{
    // A link is removed itself, not what it points to.
    return unlink(path.c_str()) == 0;
}

bool copyFile(const std::string& from, const std::string& to)
{
    return copyWithTime(from, to);
}

bool moveFile(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Only a move between file systems is worth copying; any other error would not be cured by it.
    if (errno != EXDEV)
        return false;
    // The source goes only after the copy, its time and the flush have all succeeded, so a failure
    // up to here leaves it in place.
    if (!copyWithTime(from, to) || !syncFile(to))
        return false;
    return unlink(from.c_str()) == 0;
}

bool realPath(const std::string& path, std::string& out)
{
    // Given a null buffer, realpath allocates the result, which has to be freed here.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return false;
    out = resolved;
    free(resolved);
    return true;
}

bool makeDirectory(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

bool makeTemporaryFolder(std::string& out)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/delvhold-XXXXXX";
    // mkdtemp writes the chosen name over the X's in the string, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(&pattern[0]))
        return false;
    out = pattern;
    return true;
}

// A folder that does not exist counts as removed.
bool removeFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

bool makeDirectories(const std::string& path)
{
    std::string reason;
    return makeDirectories(path, reason);
}

bool makeDirectories(const std::string& path, std::string& reason)
{
    // The starting value is the reason reported for an empty path, which skips the block below.
    std::error_code error = std::make_error_code(std::errc::no_such_file_or_directory);
    try {
        if (!path.empty()) {
            std::filesystem::create_directories(path, error);
            std::error_code found;
            // What counts is whether the folder exists now, not what create_directories reported;
            // another process may have made it meanwhile.
            if (std::filesystem::is_directory(path, found))
                return true;
            // Something other than a folder already has the name.
            if (!error)
                error = std::make_error_code(std::errc::file_exists);
        }
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    reason = error.message();
    return false;
}

bool getCurrentDirectory(std::string& out)
{
    std::vector<char> buffer(256);
    // ERANGE means that the buffer is too small, so it doubles, 256 to 512 and on, until the path
    // fits.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
    out = buffer.data();
    return true;
}

// The current directory belongs to the whole process, so this changes what relative paths mean in
// every thread.
bool setCurrentDirectory(const std::string& path)
{
    return chdir(path.c_str()) == 0;
}

// The folder is not checked for existence, whichever source names it.
bool documentsFolder(std::string& out)
{
    if (const char* documents = envValue("XDG_DOCUMENTS_DIR")) {
        out = documents;
        return true;
    }
    const char* home = envValue("HOME");
    if (documentsFromUserDirs(home, out))
        return true;
    if (!home)
        return false;
    out = std::string(home) + "/Documents";
    return true;
}

bool matchesPattern(const std::string& pattern, const std::string& name)
{
    // fnmatch would demand a dot for "*.*", so that pattern is handled apart. No flag singles out
    // leading dots, so "*" matches hidden names too.
    return pattern == "*.*" || fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

bool listDirectory(const std::string& dir, const std::string& pattern, std::vector<DirectoryEntry>& out)
{
    Directory handle(dir);
    if (!handle.handle)
        return false;
    std::vector<DirectoryEntry> entries;
    while (dirent* entry = readdir(handle.handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!matchesPattern(pattern, name))
            continue;
        DirectoryEntry item;
        item.name = name;
        item.hidden = name[0] == '.';
        // Some file systems do not report the type in the listing. lstat then answers the same way
        // d_type would, with a link to a folder not counted as a directory.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info{};
            item.directory = lstat(joinPath(dir, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        } else {
            item.directory = entry->d_type == DT_DIR;
        }
        entries.push_back(item);
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    // The caller's list is replaced only once the listing is complete; it stays as it was if the
    // folder cannot be opened.
    out = std::move(entries);
    return true;
}

std::vector<std::string> pathParts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Each round takes the text up to the next slash: "/a//b/" gives "a" and "b", and "" or "/"
    // gives nothing. A leading slash is lost, so callers that care must look at the path itself.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool findPathIgnoringCase(const std::string& path, std::string& actual)
{
    if (path.empty())
        return false;
    std::vector<std::string> parts = pathParts(path);
    // Restores the root that pathParts drops; an empty base searches from the current directory.
    std::string base = path[0] == '/' ? "/" : "";
    const bool folder = path.back() == '/';
    if (!findComponents(base, parts, 0, folder, actual))
        return false;
    // The root already ends in a slash and gets no second one.
    if (folder && !actual.empty() && actual.back() != '/')
        actual += '/';
    return true;
}

FILE* openFile(const std::string& path, const char* mode, int64_t& length)
{
    int flags = 0;
    if (!openFlags(mode, flags))
        return nullptr;
    // Non-blocking, so that opening a FIFO does not wait for the other end; regular files
    // ignore it.
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat info{};
    // Checked on the descriptor and not the path, so it concerns the file actually opened.
    // Truncation by "w" has already happened, and length is then 0.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || int64_t(info.st_size) >= kMaxFileSize) {
        close(fd);
        return nullptr;
    }
    // Non-blocking mode was wanted for the open alone, so the stream is handed out without it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, mode);
    if (!file) {
        // The stream takes over the descriptor only when fdopen succeeds; until then it has to be
        // closed here.
        close(fd);
        return nullptr;
    }
    length = static_cast<int64_t>(info.st_size);
    return file;
}

FILE* openFile(const std::string& path, const char* mode)
{
    int64_t length = 0;
    return openFile(path, mode, length);
}

FileReplacement::~FileReplacement()
{
    if (!m_temporary.empty())
        unlink(m_temporary.c_str());
}

FILE* FileReplacement::begin(const std::string& target, bool followLinks)
{
    static std::atomic<unsigned> counter{0};
    // One replacement at a time: a pending temporary must be committed before the object can begin
    // another.
    if (!m_temporary.empty())
        return nullptr;
    m_target = target;
    if (followLinks && !resolveLinks(target, m_target))
        return nullptr;
    const size_t slash = m_target.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    // The temporary lies in the target's own folder, hence on the same file system, where rename
    // can replace the target in one step.
    const std::string stem = prefix + temporaryStem(m_target.substr(prefix.size()), folderOf(m_target));
    // Directory entries carry no folder, so the stem is passed without its prefix.
    removeLeftovers(folderOf(m_target), stem.substr(prefix.size()));
    // A name left by a process that died is skipped, not reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
        // O_EXCL makes an existing name fail with EEXIST, which leads to the next counter value;
        // other errors would recur, so they end the attempt.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            unlink(name.c_str());
            return nullptr;
        }
        // From here on the object owes the file's removal, and the destructor sees to it unless
        // commit() runs.
        m_temporary = name;
        return file;
    }
    return nullptr;
}

// The caller must have closed the stream before this, or bytes still in its buffer would miss the
// flush and the rename.
bool FileReplacement::commit(bool sync)
{
    if (m_temporary.empty())
        return false;
    const std::string temporary = m_temporary;
    // Forgotten first, so the destructor will not touch the name again; whatever the outcome, a
    // second commit returns false.
    m_temporary.clear();
    // A writer that opened the temporary by name may have put another file under it: the one
    // there now is the one renamed.
    int fd = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info{};
    // The order matters: the attributes are set before the flush so that it covers them, and both
    // come before the rename, so the target's name never shows a file that is only half prepared.
    bool ready = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && takeOverAttributes(fd, m_target) &&
                 (!sync || fsync(fd) == 0);
    if (fd >= 0)
        close(fd);
    if (!ready || rename(temporary.c_str(), m_target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // A false from here means that the new file is already in place but may not yet be durable.
    return !sync || syncFolder(folderOf(m_target));
}

// Covers the file alone and not the folder entry that names it, which commit(true) flushes as
// well.
bool flushToDisk(const std::string& path)
{
    return syncFile(path);
}

} // namespace platform
