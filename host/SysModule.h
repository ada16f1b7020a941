// The module sys and the globals print, dofile, loadfile and raw_bytes_to_float.
#pragma once

#include <lua.hpp>

// Takes the start stamp of sys.time, registers the globals and the module sys.
void registerSysModule(lua_State* L);
