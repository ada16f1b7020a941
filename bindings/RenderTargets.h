// What immediate drawing and the 2D graphics need of a renderer: its immediate-mode back end
// bound to the front end and its graphics object current.
#pragma once

#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"

#include <lua.hpp>

// The current graphics object, or the error "renderer not initialized" when either is missing.
inline engine::Graphics* requireRenderTargets(lua_State* L)
{
    if (!engine::immediate::getBackEnd() || !engine::g_graphics)
        luaL_error(L, "renderer not initialized");
    return engine::g_graphics;
}
