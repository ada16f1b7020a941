/*
 * Turns inotify events for a directory tree into batches of file changes for a listener. The
 * constructor watches the directories it can and then starts a worker, which polls the inotify
 * descriptor together with an eventfd, passes the optional gate and drains the queue. An event's
 * watch number is mapped back to a relative path, and directories that come or go add or drop
 * watches on the way. The map is filled before the thread starts and afterwards used only by the
 * worker, so it has no lock.
 */
#include "platform/DirectoryWatch.h"

#include "platform/Files.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// A plain prefix is not enough: for dir "a" the paths "a" and "a/b" match, but "ab" does not. An
// empty dir is the root and matches every path.
bool startsWithDirectory(const std::string& path, const std::string& dir)
{
    if (dir.empty())
        return true;
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0)
        return false;
    return path.size() == dir.size() || path[dir.size()] == '/';
}

int actionOf(uint32_t mask)
{
    if (mask & IN_CREATE)
        return DirectoryWatch::FileAdded;
    if (mask & IN_DELETE)
        return DirectoryWatch::FileRemoved;
    if (mask & IN_MOVED_FROM)
        return DirectoryWatch::FileRenamedOldName;
    if (mask & IN_MOVED_TO)
        return DirectoryWatch::FileRenamedNewName;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
        return DirectoryWatch::FileModified;
    return 0;
}

} // namespace

struct DirectoryWatch::State
{
    State(const std::string& root_, Listener& listener_) : root(root_), listener(listener_) {}

    ~State()
    {
        if (inotifyFd >= 0)
            close(inotifyFd);
        if (wakeFd >= 0)
            close(wakeFd);
    }

    // The watch of one directory of the tree ("" is the root); false when it has none.
    bool addWatch(const std::string& relative)
    {
        uint32_t mask = kEvents | IN_ONLYDIR;
        if (!relative.empty())
            mask |= IN_DONT_FOLLOW;
        int wd = inotify_add_watch(inotifyFd, joinPath(root, relative).c_str(), mask);
        if (wd < 0) {
            // Running out of watches is reported as a loss; other failures, such as a directory
            // already deleted, only give false.
            if (errno == ENOSPC)
                listener.changesLost(WatchLimit);
            return false;
        }
        // Adding a directory that is already watched returns its old number, so the entry just
        // takes the new path.
        directories[wd] = relative;
        return true;
    }

    // Watches the directory and everything below it, each directory before it is listed, so that
    // nothing created meanwhile is missed. The files found are appended to files when given.
    bool watchTree(const std::string& relative, std::vector<std::string>* files)
    {
        std::vector<std::string> pending{relative};
        bool watchedTop = false;
        while (!pending.empty()) {
            std::string dir = pending.back();
            pending.pop_back();
            if (!addWatch(dir))
                continue;
            // Only the top directory decides the result; a subdirectory that fails is skipped with
            // everything below it.
            if (dir == relative)
                watchedTop = true;
            // Subdirectories (links to them count as files) are visited in name order.
            std::vector<DirectoryEntry> entries;
            listDirectory(joinPath(root, dir), "*.*", entries);
            // Pushed in reverse because pending is a stack: for a and b, b goes in first and a
            // comes out first, followed by everything below a before b.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                if (it->directory)
                    pending.push_back(joinPath(dir, it->name));
            }
            // A file created between the watch and the listing can show up here and again through
            // its own event.
            if (files) {
                for (const DirectoryEntry& entry : entries) {
                    if (!entry.directory)
                        files->push_back(joinPath(dir, entry.name));
                }
            }
        }
        return watchedTop;
    }

    // Drops the watches of a directory and of everything below it: their paths are stale.
    void forgetTree(const std::string& relative)
    {
        for (auto it = directories.begin(); it != directories.end();) {
            if (startsWithDirectory(it->second, relative)) {
                // For a deleted directory the kernel has already dropped the watch, and the
                // failure is ignored. Otherwise the IN_IGNORED this causes finds no entry in
                // handle and is dropped there.
                inotify_rm_watch(inotifyFd, it->first);
                it = directories.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const inotify_event& event, const std::string& name, std::vector<DirectoryWatch::Change>& changes)
    {
        // Tested before the lookup, since an overflow event carries watch number -1 and would be
        // dropped as unknown.
        if (event.mask & IN_Q_OVERFLOW) {
            listener.changesLost(QueueOverflow);
            return;
        }
        auto found = directories.find(event.wd);
        if (found == directories.end())
            return;
        if (event.mask & IN_IGNORED) {
            directories.erase(found);
            return;
        }
        // A copy, because forgetTree erases the entry this string lives in.
        const std::string dir = found->second;
        if (event.mask & IN_DELETE_SELF) {
            forgetTree(dir);
            return;
        }
        if (name.empty())
            return;
        std::string path = joinPath(dir, name);
        if (event.mask & IN_ISDIR) {
            // Directories are not reported, but their files are: those of a new or moved-in
            // directory may have been written before its watch existed.
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                std::vector<std::string> files;
                watchTree(path, &files);
                for (const std::string& file : files)
                    changes.push_back(Change{FileAdded, file});
            } else if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
                forgetTree(path);
            }
            return;
        }
        int action = actionOf(event.mask);
        if (action)
            changes.push_back(Change{action, path});
    }

    // False when the descriptor failed.
    bool readEvents()
    {
        for (;;) {
            // Reads until the non-blocking descriptor has nothing left; that gives EAGAIN, which
            // counts as success. Each read makes its own batch, so the two halves of a rename can
            // reach the listener in separate calls.
            ssize_t n = read(inotifyFd, buffer->bytes, sizeof(buffer->bytes));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            if (n == 0)
                return true;
            std::vector<Change> changes;
            const char* at = buffer->bytes;
            const char* end = at + n;
            while (end - at >= static_cast<ptrdiff_t>(sizeof(inotify_event))) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
                // For "a.txt" the kernel sends a 16-byte header and a name field padded to 16
                // bytes: the step is 32, while strnlen cuts the name to 5.
                size_t length = sizeof(inotify_event) + event->len;
                if (static_cast<size_t>(end - at) < length)
                    break;
                // The name is padded with zeros to an aligned length.
                std::string name(event->name, strnlen(event->name, event->len));
                handle(*event, name, changes);
                at += length;
            }
            if (!changes.empty())
                listener.filesChanged(changes);
        }
    }

    // False when the watch is being destroyed.
    bool waitWhileHeld()
    {
        if (!gate)
            return true;
        std::unique_lock<std::mutex> lock(gate->m_mutex);
        // Counting and notifying under the lock lets waitForWorker see the worker. The wait then
        // releases the mutex while the gate is held, and returns at once if it is open.
        ++gate->m_waiting;
        gate->m_changed.notify_all();
        gate->m_changed.wait(lock, [this] { return !gate->m_held || stopping; });
        --gate->m_waiting;
        return !stopping;
    }

    void run()
    {
        try {
            for (;;) {
                pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                // The wake descriptor is checked first, so a stop wins over events still queued.
                if (fds[1].revents)
                    return;
                if (fds[0].revents & (POLLERR | POLLNVAL))
                    return;
                if (!(fds[0].revents & POLLIN))
                    continue;
                if (!waitWhileHeld() || !readEvents())
                    return;
            }
        } catch (...) {
            // Nothing may leave the thread; the watch just ends.
        }
    }

    struct Buffer
    {
        alignas(inotify_event) char bytes[64 * 1024];
    };

    const std::string root;
    Listener& listener;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::map<int, std::string> directories;
    std::unique_ptr<Buffer> buffer{new Buffer};
    DirectoryReadGate* gate = nullptr;
    bool stopping = false;   // guarded by the gate's mutex
    std::thread worker;
};

DirectoryWatch::DirectoryWatch(const std::string& directory, Listener& listener, DirectoryReadGate* gate)
    : m_state(new State(directory, listener))
{
    State& state = *m_state;
    state.gate = gate;
    state.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.inotifyFd < 0 || directory.empty())
        return;
    if (!state.watchTree("", nullptr))
        return;
    state.wakeFd = eventfd(0, EFD_CLOEXEC);
    // Without a wake descriptor a polling worker could not be stopped, so none is started.
    if (state.wakeFd < 0)
        return;
    try {
        state.worker = std::thread(&State::run, &state);
    } catch (const std::system_error&) {
        // No thread: nothing is reported.
    }
}

// Must not run on the worker thread, so not from a listener call: a thread cannot join itself. The
// join comes before m_state goes, because State closes the descriptors the worker uses.
DirectoryWatch::~DirectoryWatch()
{
    State& state = *m_state;
    if (!state.worker.joinable())
        return;
    if (state.gate) {
        {
            std::lock_guard<std::mutex> lock(state.gate->m_mutex);
            // Set under the mutex so that a worker between testing the condition and going to
            // sleep cannot miss the notification.
            state.stopping = true;
        }
        state.gate->m_changed.notify_all();
    }
    uint64_t one = 1;
    while (write(state.wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    state.worker.join();
}

bool DirectoryWatch::isWatching() const
{
    return m_state->worker.joinable();
}

void DirectoryReadGate::hold(bool held)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

bool DirectoryReadGate::waitForWorker(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_held is tested too, so a worker that has been released but has not yet left the wait does
    // not count.
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_held && m_waiting > 0; });
}

} // namespace platform
