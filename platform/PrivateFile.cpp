/*
 * Returns a fixed number of secret bytes kept in a file of the user's, making that file from the
 * caller's bytes when there is none. readOrMakePrivateFile reads first, goes on to make the file
 * when the name does not exist, and reads once more if another process linked the name in between.
 * Reading fills a local buffer and making writes under a temporary name, so the caller's out
 * changes only after the whole content has been read or linked into place.
 */
#include "platform/PrivateFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string reason(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Closes the descriptor however the function ends.
class Descriptor
{
public:
    // Takes ownership of fd. A negative number from a failed open is accepted and is not closed
    // later.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // The close's own error counts for a file just written.
    bool close()
    {
        const int fd = m_fd;
        // Forgetting the number first keeps the destructor from closing it again, when it might
        // already stand for another open file.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool readWhole(int fd, unsigned char* out, size_t n)
{
    size_t have = 0;
    // One read may return less than asked, so the loop goes on from what it has. End of file
    // before n bytes gives 0 and counts as failure.
    while (have < n) {
        const ssize_t got = ::read(fd, out + have, n - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += size_t(got);
    }
    return true;
}

bool writeWhole(int fd, const unsigned char* data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t wrote = ::write(fd, data + done, n - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

// 1 read, 0 no file, -1 refused or unreadable (why says which).
int readPrivate(const std::string& path, size_t n, unsigned char* out, std::string& why)
{
    // O_NOFOLLOW makes open fail with ELOOP on a link, and O_NONBLOCK keeps it from waiting on a
    // FIFO. The checks below use this descriptor, so the file examined is the file read.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return 0;
        why = errno == ELOOP ? path + ": a link, not a file of its own" : reason(path, errno);
        return -1;
    }
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) {
        why = reason(path, errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        why = path + ": not a regular file";
    else if (st.st_uid != geteuid())
        why = path + ": owned by another user";
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        why = path + ": others may use it (its mode must be 0600)";
    else if (st.st_size != off_t(n))
        why = path + ": not " + std::to_string(n) + " bytes long";
    if (!why.empty())
        return -1;
    std::vector<unsigned char> bytes(n);
    if (!readWhole(fd.get(), bytes.data(), n)) {
        why = path + ": cannot be read whole";
        return -1;
    }
    memcpy(out, bytes.data(), n);
    return 1;
}

bool makeFolders(const std::string& folder, std::string& why)
{
    // Makes each parent before its child. For "/a/b" the parts are "/a" at 2 and "/a/b" at 4;
    // starting at 1 skips the root's slash.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = reason(part, errno);
            return false;
        }
    }
    return true;
}

// The file made under a name of its own, then linked under path: link never replaces a file
// another process made meanwhile. 1 made, 0 another process's came first, -1 failed.
int makePrivate(const std::string& path, size_t n, const unsigned char* bytes, unsigned char* out, std::string& why)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash), why))
        return -1;
    // The process id keeps two processes from writing to the same temporary name. Whatever an
    // earlier run left there is removed, because O_EXCL would refuse it.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".new";
    ::unlink(temporary.c_str());
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        why = reason(path, errno);
        return -1;
    }
    // The data is flushed before the link below, so the final name is not given to content still
    // waiting to be written.
    const bool written = writeWhole(fd.get(), bytes, n) && fsync(fd.get()) == 0;
    // Kept now because the close that follows may change errno.
    const int writeError = errno;
    if (!fd.close() || !written) {
        ::unlink(temporary.c_str());
        why = reason(path, written ? errno : writeError);
        return -1;
    }
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        // Another process linked its file first. Its bytes count, not ours, so out stays as it was
        // and the caller reads again.
        if (linkError == EEXIST)
            return 0;
        why = reason(path, linkError);
        return -1;
    }
    memcpy(out, bytes, n);
    return 1;
}

} // namespace

bool userDataFolder(std::string& out)
{
    const char* data = getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated as if it were not set, and HOME is tried next.
    if (data && data[0] == '/') {
        out = data;
        return true;
    }
    const char* home = getenv("HOME");
    if (!home || home[0] != '/')
        return false;
    out = std::string(home) + "/.local/share";
    return true;
}

bool readOrMakePrivateFile(const std::string& path, size_t n, const unsigned char* fresh, unsigned char* out,
                           std::string& why)
{
    // A file that another process links under the name between the two looks is read on the
    // second round.
    for (int round = 0; round < 2; ++round) {
        // Drops any reason from the round before, since readPrivate takes a non-empty why as a
        // refusal.
        why.clear();
        const int read = readPrivate(path, n, out, why);
        if (read != 0)
            return read > 0;
        const int made = makePrivate(path, n, fresh, out, why);
        if (made != 0)
            return made > 0;
    }
    why = path + ": made and removed again by another process";
    return false;
}

} // namespace platform
