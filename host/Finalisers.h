// Script finalisers that cannot raise into the collector. LuaJIT passes an error raised in a
// "__gc" function on into whatever code triggered the collection, which crashes it when that is
// a compiled loop; every finaliser a script installs on a userdata through newproxy or the file
// handles' metatable runs instead inside a protected call of the host, and an error in it becomes
// the debug line "error in __gc: " .. message.
#pragma once

#include <lua.hpp>

// Replaces newproxy and puts a guarded view over the file handles' metatable.
void protectScriptFinalisers(lua_State* L);
