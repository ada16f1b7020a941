// Change notifications for a directory tree: inotify, one watch per directory, read on a worker
// thread of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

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
    DirectoryWatch(const std::string& directory, Listener& listener);
    // Wakes the worker and joins it.
    ~DirectoryWatch();

    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    bool isWatching() const;

    // For tests: while held, every worker waits after its wake-up and before it reads events.
    static void holdReads(bool hold);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
