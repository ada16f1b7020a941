/* A native Lua module linked against nothing: every lua_ and luaL_ call is resolved in the
   running executable. */
#include <lauxlib.h>
#include <lua.h>

static int add(lua_State* L)
{
    lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
    return 1;
}

static int greet(lua_State* L)
{
    lua_pushfstring(L, "hello %s", luaL_checkstring(L, 1));
    return 1;
}

static const luaL_Reg functions[] = {{"add", add}, {"greet", greet}, {NULL, NULL}};

int luaopen_nativemod(lua_State* L)
{
    luaL_register(L, "nativemod", functions);
    return 1;
}
