/*
 * Builds Lua strings and table fields for the bindings, and carries a caught C++ message through a
 * per-thread buffer to the Lua error raised from it.
 */
#include "host/LuaHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>

void pushText(lua_State* L, const core::String& text)
{
    lua_pushlstring(L, text.c_str(), static_cast<size_t>(text.length()));
}

void setNumberField(lua_State* L, const char* name, double value)
{
    lua_pushnumber(L, value);
    // The pushed value moved the table to -2; lua_setfield pops the value, leaving the table on
    // top for the next field.
    lua_setfield(L, -2, name);
}

void setBooleanField(lua_State* L, const char* name, bool value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, name);
}

void setStringField(lua_State* L, const char* name, const core::String& value)
{
    pushText(L, value);
    lua_setfield(L, -2, name);
}

void CaughtMessage::copy(const char* message)
{
    if (!message)
        message = "";
    // Longer messages are cut to leave room for the closing zero.
    size_t n = strnlen(message, sizeof(text) - 1);
    memcpy(text, message, n);
    text[n] = 0;
}

CaughtMessage& caughtMessage()
{
    static thread_local CaughtMessage message;
    return message;
}

void raiseCaught(lua_State* L)
{
    lua_pushstring(L, caughtMessage().text);
    lua_error(L);
    __builtin_unreachable();
}

void CallDepth::raiseStackOverflow(lua_State* L)
{
    luaL_error(L, "stack overflow");
    __builtin_unreachable();
}
