// The engine's Lua classes, registered on every new Lua state after the host's.
#pragma once

#include <lua.hpp>

// Every engine class, in the one order of the table in EngineClasses.cpp: a base before the
// classes derived from it.
// From then on the state's node proxies follow node destruction.
void registerEngineClasses(lua_State* L);

// The shutdown step before the engine systems go: node destruction no longer reaches the closed
// state, and the callback installed before it is back.
void detachNodeProxies();

// The terrain builder, on the root class; registered before the engine classes.
void registerHeightmapBuilder(lua_State* L);
