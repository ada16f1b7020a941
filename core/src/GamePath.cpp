#include "core/src/GamePath"

#include "core/src/FileSystem"
#include "core/src/Platform"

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

bool GamePath::liesIn(const GamePath& folder) const
{
    if (m_place == Place::Climbs || folder.m_place != m_place)
        return false;
    std::string path = m_normal.c_str();
    std::string within = folder.m_normal.c_str();
    if (!path.empty() && path.back() == '/' && path != "/")
        path.pop_back();
    if (within == "." || within.empty())
        return path != "." && !path.empty();
    if (within.back() != '/')
        within += '/';
    return path.size() > within.size() && path.compare(0, within.size(), within) == 0;
}

String joinGamePath(const String& folder, const char* name)
{
    return folder.isEmpty() ? String(name) : folder + "/" + name;
}

} // namespace core
