// The references that the owning proxies of one Lua state hold, counted by object and release
// callback. A proxy's finaliser is the scripts' to take away (debug.setmetatable), so the state
// keeps its own count, and closing the state releases whatever no finaliser did. Part of the
// binding framework: the bindings never call these.
#pragma once

#include "host/BindingFramework.h"

#include <lua.hpp>

// Files the state's record of held references in the registry. Once per state, before any
// proxy is made.
void initHeldReferences(lua_State* L);

// The count of a reference about to be held, made at 0 when the state has none of that object
// and callback. The caller takes its reference, then increments the count. Raises a memory error,
// or "internal error: state closed" once the state has released its references.
int* reserveHeldReference(lua_State* L, void* object, ReleaseFunction release);

// True when the state held such a reference and now holds one less: the caller then releases it.
// Allocates nothing and never raises (finalisers call it).
bool dropHeldReference(lua_State* L, void* object, ReleaseFunction release);

// lua_close, and then the release of every reference the state still counts: those of a
// record whose finaliser ran where closing could not be told apart from a script's call, and
// those that finalisers took meanwhile. The run loop closes its states through this.
void closeScriptState(lua_State* L);
