#include "core/src/GamePath"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "platform/Files.h"

#include <cstring>
#include <string>

namespace core {

namespace {

// True for a relative name already in its normal form: parts joined by single '/', none of them
// "." or "..", no backslash. Most names a game gives are; they need no parts taken apart.
bool alreadyNormal(const char* name)
{
    if (!*name || *name == '/')
        return false;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '\\')
            return false;
        if (*p == '/' || !*p) {
            const size_t n = size_t(p - part);
            if (n == 0 || (part[0] == '.' && (n == 1 || (n == 2 && part[1] == '.'))))
                return false;
            if (!*p)
                return true;
            part = p + 1;
        }
    }
}

} // namespace

GamePath::GamePath(const char* name) : m_given(name), m_place(Place::Inside)
{
    if (alreadyNormal(name)) {
        m_normal = m_given;
        return;
    }
    const String system = toSystemPath(name);
    if (!normalisePath(system.c_str(), m_normal)) {
        m_normal = system;
        m_place = Place::Climbs;
    } else if (m_normal.c_str()[0] == '/') {
        m_place = Place::Absolute;
    }
}

bool GamePath::namesFolder() const
{
    const int n = m_normal.length();
    return m_place != Place::Climbs && (m_normal == "." || (n > 0 && m_normal.c_str()[n - 1] == '/'));
}

namespace {

// The name from the root, by its parts: a relative one joined to the current folder first.
std::string fromRoot(const GamePath& path)
{
    if (path.place() == GamePath::Place::Absolute)
        return path.normal().c_str();
    String whole;
    const String joined = FileSystem::getCurrentDirectory() + "/" + path.normal();
    return normalisePath(joined.c_str(), whole) ? whole.c_str() : "";
}

} // namespace

bool GamePath::liesIn(const GamePath& folder) const
{
    std::string path = m_normal.c_str();
    std::string within = folder.m_normal.c_str();
    if (m_place != Place::Inside || folder.m_place != Place::Inside) {
        path = fromRoot(*this);
        within = fromRoot(folder);
        if (path.empty() || within.empty())
            return false;
    } else if (within == ".") {
        return path != ".";
    }
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (within.back() != '/')
        within += '/';
    return path.size() > within.size() && path.compare(0, within.size(), within) == 0;
}

bool foundInFolders(const char* name, const FoundFile& found, const char* const* folders, int count)
{
    const String& candidate = found.name;
    String real;
    if (!found.realPath(real))
        return true;
    // The search path the look-up put in front of the name, if any.
    const size_t length = strlen(name);
    const std::string prefix =
        size_t(candidate.length()) > length ? std::string(candidate.c_str(), candidate.length() - length - 1) : "";
    const GamePath location(real);
    for (int i = 0; i < count; ++i) {
        const std::string folder = prefix.empty() ? folders[i] : *folders[i] ? prefix + "/" + folders[i] : prefix;
        // By its name, and where the folder's own links lead.
        const GamePath spelled(folder.empty() ? "." : folder.c_str());
        std::string real;
        if (location.liesIn(spelled) ||
            (platform::realPath(spelled.normal().c_str(), real) && location.liesIn(GamePath(real.c_str()))))
            return true;
    }
    return false;
}

bool foundInGame(const char* name)
{
    return foundInGame(name, FileSystem::find(name));
}

bool foundInGame(const char* name, const FoundFile& found)
{
    const char* const root[] = {""};
    return GamePath(found ? found.name : String(name)).isInside() && foundInFolders(name, found, root, 1);
}

namespace {

// False for a name no file system holds: longer than a path, or with a part longer than a name.
bool fitsAPath(const char* name)
{
    constexpr size_t kMostPathBytes = 4096;
    constexpr size_t kMostPartBytes = 255;
    size_t part = 0;
    for (size_t i = 0; name[i]; ++i) {
        if (i >= kMostPathBytes)
            return false;
        part = name[i] == '/' || name[i] == '\\' ? 0 : part + 1;
        if (part > kMostPartBytes)
            return false;
    }
    return true;
}

} // namespace

String findShaderInclude(const char* near, const char* name, const char* own, const char* shared)
{
    // No file has a longer name: one is refused before any work on it, however many parts it has.
    if (!fitsAPath(name))
        throw FileNotFoundException("File not found: %s", name);
    // An absolute name means a file outside the game, whatever it is joined to.
    if (GamePath(name).place() == GamePath::Place::Absolute)
        throw Exception("Include outside the shader folders: %s", name);
    const GamePath ownFolder(*own ? own : ".");
    const GamePath sharedFolder(shared);
    const GamePath local(near ? joinGamePath(near, name) : String(shared));
    const GamePath common(joinGamePath(shared, name));
    const bool localAllowed = near && (local.liesIn(ownFolder) || local.liesIn(sharedFolder));
    const bool sharedAllowed = common.liesIn(sharedFolder);
    if (!localAllowed && !sharedAllowed)
        throw Exception("Include outside the shader folders: %s", name);
    FoundFile found;
    if (localAllowed)
        found = FileSystem::find(local.normal().c_str());
    const bool useLocal = localAllowed && (!sharedAllowed || found);
    const GamePath& path = useLocal ? local : common;
    if (!useLocal)
        found = FileSystem::find(path.normal().c_str());
    // The same folders hold for where a link leads.
    const char* const folders[] = {own, shared};
    if (!foundInFolders(path.normal().c_str(), found, folders, 2))
        throw Exception("Include outside the shader folders: %s", name);
    return path.normal();
}

String joinGamePath(const String& folder, const char* name)
{
    return folder.isEmpty() ? String(name) : folder + "/" + name;
}

} // namespace core
