#include "core/src/FileResource"

namespace core {

namespace {

// A fileChanged walk in progress. Walks nest when a reload reports a change itself; each one's
// cursor is moved when an element before it leaves the registry.
struct Walk
{
    int next;
    Walk* outer;
};

Walk* g_walks = nullptr;

class WalkScope
{
public:
    WalkScope() : m_walk{0, g_walks} { g_walks = &m_walk; }
    ~WalkScope() { g_walks = m_walk.outer; }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

    Walk& walk() { return m_walk; }

private:
    Walk m_walk;
};

} // namespace

FileResource::FileResource()
{
    g_fileResources.push_back(this);
}

FileResource::~FileResource()
{
    int index = g_fileResources.indexOf(this);
    if (index < 0)
        return;
    g_fileResources.removeAt(index);
    for (Walk* walk = g_walks; walk; walk = walk->outer) {
        if (index < walk->next)
            --walk->next;
    }
}

FileResource* FileResource::find(const char* name)
{
    return find<FileResource>(name);
}

void FileResource::fileChanged(const char* path)
{
    if (!path)
        return;
    WalkScope scope;
    Walk& walk = scope.walk();
    while (walk.next < g_fileResources.size()) {
        FileResource* resource = g_fileResources[walk.next++];
        // The resource may destroy itself: it is not touched after its reload.
        if (hasName(resource, path))
            resource->reload();
    }
}

} // namespace core
