#include "core/src/DirectoryWatcher"

#include "core/src/Debug"
#include "core/src/Platform"
#include "platform/DirectoryWatch.h"

#include <string>
#include <vector>

namespace core {

// The worker's side. It touches nothing but the queue under its lock and the two flags.
class DirectoryWatcher::Server : public platform::DirectoryWatch::Listener
{
public:
    Server(DirectoryWatcher& owner, const char* systemPath, platform::DirectoryReadGate* gate)
        : m_owner(owner), m_watch(systemPath, *this, gate)
    {
    }

    void filesChanged(const std::vector<platform::DirectoryWatch::Change>& changes) override
    {
        try {
            queue(changes);
        } catch (...) {
            // Out of memory: the changes are lost, the watch goes on.
        }
    }

    void changesLost(platform::DirectoryWatch::Loss loss) override
    {
        if (loss == platform::DirectoryWatch::QueueOverflow)
            m_owner.m_overflowed = true;
        else
            m_owner.m_watchLimitReached = true;
    }

private:
    void queue(const std::vector<platform::DirectoryWatch::Change>& changes)
    {
        std::vector<String> names;
        names.reserve(changes.size());
        for (const platform::DirectoryWatch::Change& change : changes)
            names.push_back(m_owner.m_directory + "/" + String(change.path.data(), int(change.path.size())));

        // One lock for the whole batch: a poll sees all of it or none.
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        std::deque<DirectoryChange>& queued = m_owner.m_changes;
        for (size_t i = 0; i < changes.size(); ++i) {
            // Saving a file reports it several times; repeats collapse while they are the newest.
            if (!queued.empty() && queued.back().name == names[i])
                continue;
            queued.push_back(DirectoryChange{changes[i].action, names[i]});
        }
    }

    DirectoryWatcher& m_owner;
    platform::DirectoryWatch m_watch;
};

DirectoryWatcher::DirectoryWatcher(const char* directory) : DirectoryWatcher(directory, Options())
{
}

DirectoryWatcher::DirectoryWatcher(const char* directory, const Options& options)
    : m_directory(directory), m_overflowed(false), m_watchLimitReached(false)
{
    m_server.reset(new Server(*this, toSystemPath(directory).c_str(), options.readGate));
}

DirectoryWatcher::~DirectoryWatcher()
{
    m_server.reset();
}

bool DirectoryWatcher::getChangedFile(String& name)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_changes.empty()) {
            name = m_changes.front().name;
            m_changes.pop_front();
            found = true;
        }
    }
    // Read after the queue: a loss noted before the change just taken is reported with it.
    if (m_overflowed.exchange(false))
        debugPrint("WARNING! Directory watcher on %s lost changes (event queue overflow)\n", m_directory.c_str());
    if (m_watchLimitReached.exchange(false))
        debugPrint("WARNING! Directory watcher on %s cannot watch every folder (inotify watch limit reached)\n",
                   m_directory.c_str());
    return found;
}

} // namespace core
