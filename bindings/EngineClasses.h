// The engine's Lua classes, registered on every new Lua state after the host's.
#pragma once

#include <lua.hpp>

// Every engine class, in the one order of the table in EngineClasses.cpp: a base before the
// classes derived from it.
void registerEngineClasses(lua_State* L);

// The terrain builder, on the root class; registered before the engine classes.
void registerHeightmapBuilder(lua_State* L);
