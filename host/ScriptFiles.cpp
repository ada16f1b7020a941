/*
 * Loads Lua scripts for the host in three layers: a read that throws, a read that turns the
 * exception into a copied message, and a loader that compiles the bytes and leaves either the
 * compiled chunk or an error message on the Lua stack.
 */
#include "host/ScriptFiles.h"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "host/LuaHelpers.h"

#include <exception>

std::unique_ptr<char[]> readScriptFile(const char* path, int& size)
{
    return std::unique_ptr<char[]>(core::FileSystem::readFile(path, &size, kMaxScriptSize));
}

std::unique_ptr<char[]> tryReadScriptFile(const char* path, int& size, CaughtMessage& message)
{
    try {
        return readScriptFile(path, size);
    } catch (const core::Exception& e) {
        message.copy(e.getMessage());
    } catch (const std::exception& e) {
        message.copy(e.what());
    }
    return nullptr;
}

int loadScriptFile(const char* path, lua_State* L)
{
    int size = 0;
    CaughtMessage& message = caughtMessage();
    std::unique_ptr<char[]> source = tryReadScriptFile(path, size, message);
    if (!source) {
        lua_pushstring(L, message.text);
        return LUA_ERRFILE;
    }

    lua_pushfstring(L, "@%s", path);
    int status = luaL_loadbuffer(L, source.get(), static_cast<size_t>(size), lua_tostring(L, -1));
    // The chunk name lies just below the load result, so removing index -2 leaves a single value.
    lua_remove(L, -2);
    return status;
}
