// Change notifications for a directory tree: inotify, one watch per directory, read on a worker
// thread of its own.
#pragma once

#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Lets tests stop watch workers before they read, so that changes pile up in the kernel.
class DirectoryReadGate
{
public:
    void hold(bool held);
    // Waits until a worker stands at the held gate, at most that long; false when none came.
    bool waitForWorker(int milliseconds);

private:
    friend class DirectoryWatch;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

class DirectoryWatch
{
public:
    enum Action
    {
        FileAdded = 1,
        FileRemoved = 2,
        FileModified = 3,
        FileRenamedOldName = 4,
        FileRenamedNewName = 5
    };

    enum Loss
    {
        QueueOverflow,   // the kernel dropped events
        WatchLimit       // a directory could not be watched (max_user_watches)
    };

    struct Change
    {
        int action;
        std::string path;   // relative to the directory, '/' separators, no leading slash
    };

    // Called on the worker thread, and for losses also from the constructor. Must not throw.
    class Listener
    {
    public:
        virtual ~Listener() {}
        // The changes of one read from the kernel, in the order reported.
        virtual void filesChanged(const std::vector<Change>& changes) = 0;
        virtual void changesLost(Loss loss) = 0;
    };

    // Watches the tree below directory (a link given as the directory is followed, links below
    // it are not). When the directory cannot be watched nothing is reported and no thread runs.
    // With a gate, the worker waits while the gate is held, after each wake-up and before it
    // reads; the gate must outlive the watch.
    DirectoryWatch(const std::string& directory, Listener& listener, DirectoryReadGate* gate = nullptr);
    // Wakes the worker and joins it.
    ~DirectoryWatch();

    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    bool isWatching() const;


private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
