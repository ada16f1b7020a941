// FileSystem, ArchiveFileSystem, FileDate, DirectoryWatcher and FileResource.
#include "core/src/FileResource"
#include "host/LuaHelpers.h"
#include "host/PlatformClasses.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr int64_t kEpochDifference = 11644473600;   // seconds from 1601 to 1970
// File times count ticks of 100 nanoseconds, so ten million make one second. Every conversion
// below goes through this factor and the epoch difference.
constexpr int64_t kUnitsPerSecond = 10000000;

// Shared by fsFileDate and dateCreateFromUnixTime, so a date read from a file and one computed
// from a Unix time are the same kind of object and can be compared with each other.
void pushNewDate(lua_State* L, int64_t value)
{
    pushNewObject<FileDate>(L, new FileDate{value});
}

// FileSystem

int fsMount(lua_State* L)
{
    core::FileSystem::mount(checkObject<core::FileSystem>(L, 1), -1);
    return 0;
}

int fsUnmount(lua_State* L)
{
    core::FileSystem::unmount(checkObject<core::FileSystem>(L, 1));
    return 0;
}

int fsAddSearchPath(lua_State* L)
{
    core::FileSystem::addSearchPath(luaL_checkstring(L, 1));
    return 0;
}

int fsRemoveSearchPath(lua_State* L)
{
    core::FileSystem::removeSearchPath(luaL_checkstring(L, 1));
    return 0;
}

int fsFileExists(lua_State* L)
{
    lua_pushboolean(L, core::FileSystem::fileExists(luaL_checkstring(L, 1)));
    return 1;
}

int fsFileLength(lua_State* L)
{
    lua_pushnumber(L, core::FileSystem::fileLength(luaL_checkstring(L, 1)));
    return 1;
}

int fsFileDate(lua_State* L)
{
    // Held as a signed value, which the division in unixTimeFromFileTime relies on; fsSetFileDate
    // converts back to unsigned when a date is written to a file.
    pushNewDate(L, static_cast<int64_t>(core::FileSystem::fileDate(luaL_checkstring(L, 1))));
    return 1;
}

int fsReadFile(lua_State* L)
{
    int size = 0;
    std::unique_ptr<char[]> bytes(core::FileSystem::readFile(luaL_checkstring(L, 1), &size));
    // The length is passed explicitly, so zero bytes inside the file survive. Lua makes its own
    // copy, and the array is freed when the function returns.
    lua_pushlstring(L, bytes.get(), static_cast<size_t>(size));
    return 1;
}

int fsSetCurrentDirectory(lua_State* L)
{
    core::FileSystem::setCurrentDirectory(luaL_checkstring(L, 1));
    return 0;
}

int fsGetCurrentDirectory(lua_State* L)
{
    pushText(L, core::FileSystem::getCurrentDirectory());
    return 1;
}

int fsCopyFile(lua_State* L)
{
    core::FileSystem::copyFile(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
    return 0;
}

int fsMoveFile(lua_State* L)
{
    core::FileSystem::moveFile(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
    return 0;
}

int fsDeleteFile(lua_State* L)
{
    core::FileSystem::deleteFile(luaL_checkstring(L, 1));
    return 0;
}

int fsCreatePath(lua_State* L)
{
    core::FileSystem::createPath(luaL_checkstring(L, 1));
    return 0;
}

int fsSetFileDate(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    FileDate* date = checkObject<FileDate>(L, 2);
    core::FileSystem::setFileDate(path, static_cast<uint64_t>(date->value));
    return 0;
}

int fsFindFiles(lua_State* L)
{
    const char* dir = luaL_checkstring(L, 1);
    const char* pattern = luaL_checkstring(L, 2);
    bool recursive = false;
    // Only a missing third argument means a flat search. An explicit nil still counts in
    // lua_gettop and is refused, because it is not a boolean.
    if (lua_gettop(L) >= 3) {
        luaL_checktype(L, 3, LUA_TBOOLEAN);
        recursive = lua_toboolean(L, 3) != 0;
    }
    core::Array<core::String> names;
    names.reserve(256);
    core::FileSystem::findFiles(dir, pattern, names, recursive);
    // When nothing matches, the loop below does not run and the script gets an empty table rather
    // than nil.
    lua_createtable(L, names.size(), 0);
    for (int i = 0; i < names.size(); ++i) {
        pushText(L, names[i]);
        // Lua sequences start at 1, so names[0] lands at index 1. The call also pops the string,
        // leaving the table on top for the next round and for the return.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int fsGetFileExtension(lua_State* L)
{
    pushText(L, core::FileSystem::getFileExtension(luaL_checkstring(L, 1)));
    return 1;
}

int fsGetPath(lua_State* L)
{
    pushText(L, core::FileSystem::getPath(luaL_checkstring(L, 1)));
    return 1;
}

int fsStripPath(lua_State* L)
{
    pushText(L, core::FileSystem::stripPath(luaL_checkstring(L, 1)));
    return 1;
}

int fsStripExtension(lua_State* L)
{
    pushText(L, core::FileSystem::stripExtension(luaL_checkstring(L, 1)));
    return 1;
}

int fsGetTempFilename(lua_State* L)
{
    pushText(L, core::FileSystem::getTempFilename(luaL_checkstring(L, 1)));
    return 1;
}

int fsSplitPath(lua_State* L)
{
    core::String dir, base, extension;
    splitPath(luaL_checkstring(L, 1), dir, base, extension);
    pushText(L, dir);
    pushText(L, base);
    pushText(L, extension);
    return 3;
}

int archiveCreate(lua_State* L)
{
    pushNewObject<core::ArchiveFileSystem>(L, new core::ArchiveFileSystem(luaL_checkstring(L, 1)));
    return 1;
}

// FileDate

int dateCreateFromUnixTime(lua_State* L)
{
    int64_t value = 0;
    // NaN, infinities and times beyond the int64 range end here. luaL_error does not return, so
    // the zero that value starts with is never pushed as a date.
    if (!fileTimeFromUnixTime(luaL_checknumber(L, 1), value))
        luaL_error(L, "invalid time");
    pushNewDate(L, value);
    return 1;
}

int dateCompare(lua_State* L)
{
    int64_t a = checkObject<FileDate>(L, 1)->value;
    int64_t b = checkObject<FileDate>(L, 2)->value;
    // Compared rather than subtracted, since the difference of two int64 values can overflow.
    // Dates one tick apart are unequal here even if toUnixTime gives the same second for both.
    lua_pushnumber(L, a < b ? -1 : a > b ? 1 : 0);
    return 1;
}

int dateToUnixTime(lua_State* L)
{
    // A double holds this exactly: after the division by ten million the result is far below 2^53.
    lua_pushnumber(L, static_cast<double>(unixTimeFromFileTime(checkObject<FileDate>(L, 1)->value)));
    return 1;
}

// DirectoryWatcher and FileResource

int watcherCreate(lua_State* L)
{
    pushNewObject<core::DirectoryWatcher>(L, new core::DirectoryWatcher(luaL_checkstring(L, 1)));
    return 1;
}

// No value at all when nothing changed.
int watcherGetChangedFile(lua_State* L)
{
    // Hands out at most one name per call, so a script calls it again until it gets no value.
    core::DirectoryWatcher* watcher = checkObject<core::DirectoryWatcher>(L, 1);
    core::String name;
    if (!watcher->getChangedFile(name))
        return 0;
    pushText(L, name);
    return 1;
}

int resourceFileChanged(lua_State* L)
{
    core::FileResource::fileChanged(luaL_checkstring(L, 1));
    return 0;
}

} // namespace

// Fractions are cut toward zero, and fileTime is written only on success. For example, 0 gives
// 11644473600 * 10000000 = 116444736000000000, which unixTimeFromFileTime turns back into 0.
bool fileTimeFromUnixTime(double seconds, int64_t& fileTime)
{
    // NaN compares false with both limits, so without this test it would pass the range check and
    // reach an undefined cast to int64.
    if (!std::isfinite(seconds))
        return false;
    // The whole seconds whose file time fits in int64.
    const double lowest = static_cast<double>(INT64_MIN / kUnitsPerSecond - kEpochDifference);
    // This comes to 922337203685 - 11644473600 = 910692730085, and the lower limit to
    // -933981677285. Both are well within 2^53, so the conversion to double is exact.
    const double highest = static_cast<double>(INT64_MAX / kUnitsPerSecond - kEpochDifference);
    // Truncated before the range check, so the highest whole second plus a fraction is still
    // accepted.
    double whole = std::trunc(seconds);
    if (whole < lowest || whole > highest)
        return false;
    // The range check bounds the sum to 922337203685 either way, so neither the addition nor the
    // multiplication can overflow.
    fileTime = (static_cast<int64_t>(whole) + kEpochDifference) * kUnitsPerSecond;
    return true;
}

// Signed division: dates before 1601 are negative file times.
int64_t unixTimeFromFileTime(int64_t fileTime)
{
    return fileTime / kUnitsPerSecond - kEpochDifference;
}

// The separator before the name and the dot before the extension belong to no part.
// "a/b.c/d.tar.gz" gives "a/b.c", "d.tar" and "gz".
void splitPath(const char* path, core::String& dir, core::String& base, core::String& extension)
{
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    // The later of the two separators wins, so mixed paths split at the right place. With no '/'
    // the backslash is taken even if it is null, which then means there is no directory.
    if (!slash || (backslash && backslash > slash))
        slash = backslash;
    const char* name = slash ? slash + 1 : path;
    // Searched in the name, not the whole path: a dot in a directory, as in "dir.d/file", must not
    // start an extension.
    const char* dot = strrchr(name, '.');
    dir = slash ? core::String(path, static_cast<int>(slash - path)) : core::String();
    if (!dot) {
        base = core::String(name);
        extension = core::String();
        return;
    }
    base = core::String(name, static_cast<int>(dot - name));
    extension = core::String(dot + 1);
}

// Ended by a null row, as luaL_Reg tables are. Each function is wrapped in guarded, and a new row
// should be too. Only mount and unmount expect an object as argument 1; getCurrentDirectory needs
// none and the others start with a string.
const luaL_Reg kFileSystemFunctions[] = {
    {"mount", guarded<fsMount>},
    {"unmount", guarded<fsUnmount>},
    {"addSearchPath", guarded<fsAddSearchPath>},
    {"removeSearchPath", guarded<fsRemoveSearchPath>},
    {"fileExists", guarded<fsFileExists>},
    {"fileLength", guarded<fsFileLength>},
    {"fileDate", guarded<fsFileDate>},
    {"readFile", guarded<fsReadFile>},
    {"setCurrentDirectory", guarded<fsSetCurrentDirectory>},
    {"getCurrentDirectory", guarded<fsGetCurrentDirectory>},
    {"copyFile", guarded<fsCopyFile>},
    {"moveFile", guarded<fsMoveFile>},
    {"deleteFile", guarded<fsDeleteFile>},
    {"createPath", guarded<fsCreatePath>},
    {"setFileDate", guarded<fsSetFileDate>},
    {"findFiles", guarded<fsFindFiles>},
    {"getFileExtension", guarded<fsGetFileExtension>},
    {"getPath", guarded<fsGetPath>},
    {"stripPath", guarded<fsStripPath>},
    {"stripExtension", guarded<fsStripExtension>},
    {"getTempFilename", guarded<fsGetTempFilename>},
    {"splitPath", guarded<fsSplitPath>},
    {nullptr, nullptr},
};

const luaL_Reg kArchiveFileSystemFunctions[] = {
    {"create", guarded<archiveCreate>},
    {nullptr, nullptr},
};

const luaL_Reg kFileDateFunctions[] = {
    {"createFromUnixTime", guarded<dateCreateFromUnixTime>},
    {"compare", guarded<dateCompare>},
    {"toUnixTime", guarded<dateToUnixTime>},
    {nullptr, nullptr},
};

const luaL_Reg kDirectoryWatcherFunctions[] = {
    {"create", guarded<watcherCreate>},
    {"getChangedFile", guarded<watcherGetChangedFile>},
    {nullptr, nullptr},
};

const luaL_Reg kFileResourceFunctions[] = {
    {"fileChanged", guarded<resourceFileChanged>},
    {nullptr, nullptr},
};
