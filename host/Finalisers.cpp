#include "host/Finalisers.h"

#include "core/src/Debug"

#include <cstring>

namespace {

// Registry key of the weak set of the metatables newproxy made.
const char* const kProxyMetatables = "delvhold.proxy_metatables";

// The script's finaliser (upvalue 1) in a protected call; its error is reported and dropped.
int protectedFinaliser(lua_State* L)
{
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        try {
            if (message)
                debugPrint("error in __gc: %s\n", message);
            else
                debugPrint("error in __gc: (error object is a %s value)\n", luaL_typename(L, -1));
        } catch (...) {
        }
    }
    return 0;
}

bool isProtected(lua_State* L, int index)
{
    return lua_tocfunction(L, index) == protectedFinaliser;
}

// Replaces the value at the top by its guarded form when it is a finaliser of the script's.
void guardTop(lua_State* L)
{
    if (lua_isnil(L, -1) || isProtected(L, -1))
        return;
    lua_pushcclosure(L, protectedFinaliser, 1);
}

// The view's "__index": the real metatable's field, read raw.
int viewIndex(lua_State* L)
{
    lua_settop(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    return 1;
}

// The view's "__newindex": into the real metatable, a "__gc" guarded first.
int viewNewIndex(lua_State* L)
{
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TSTRING && strcmp(lua_tostring(L, 2), "__gc") == 0)
        guardTop(L);
    lua_rawset(L, lua_upvalueindex(1));
    return 0;
}

// Gives scripts an always-empty view of the metatable at index instead of the table itself: every
// field they set reaches it through the view, so a finaliser cannot go in unguarded. A finaliser
// already there is guarded now.
void protectMetatable(lua_State* L, int metatable)
{
    metatable = metatable > 0 ? metatable : lua_gettop(L) + metatable + 1;
    lua_getfield(L, metatable, "__gc");
    if (lua_isfunction(L, -1) && !lua_iscfunction(L, -1)) {
        guardTop(L);
        lua_setfield(L, metatable, "__gc");
    } else {
        lua_pop(L, 1);
    }
    lua_newtable(L);   // the view
    lua_newtable(L);   // its metatable
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, viewIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, viewNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_setfield(L, metatable, "__metatable");
}

// newproxy(false or nil): a bare userdata; newproxy(true): one with a new metatable, seen by the
// script through its view; newproxy(p): one sharing the metatable of p, made by newproxy.
int newProxy(lua_State* L)
{
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (!lua_toboolean(L, 1))
        return 1;
    lua_getfield(L, LUA_REGISTRYINDEX, kProxyMetatables);
    const int known = 3;
    if (lua_isboolean(L, 1)) {
        lua_newtable(L);
        protectMetatable(L, -1);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, known);
    } else {
        bool valid = lua_getmetatable(L, 1) != 0;
        if (valid) {
            lua_pushvalue(L, -1);
            lua_rawget(L, known);
            valid = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        if (!valid)
            luaL_argerror(L, 1, "boolean or proxy expected");
    }
    lua_setmetatable(L, 2);
    lua_settop(L, 2);
    return 1;
}

} // namespace

void protectScriptFinalisers(lua_State* L)
{
    int top = lua_gettop(L);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kProxyMetatables);
    lua_pushcfunction(L, newProxy);
    lua_setglobal(L, "newproxy");

    luaL_getmetatable(L, LUA_FILEHANDLE);
    if (lua_istable(L, -1))
        protectMetatable(L, -1);
    lua_settop(L, top);
}
