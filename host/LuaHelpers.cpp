#include "host/LuaHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>

int64_t toInt64(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return 0;
    // 2^63 is the first double above the int64 range; -2^63 is its lowest value.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int32_t toInt32(double value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(toInt64(value))));
}

int64_t checkInt64(lua_State* L, int index)
{
    return toInt64(luaL_checknumber(L, index));
}

int32_t checkInt32(lua_State* L, int index)
{
    return toInt32(luaL_checknumber(L, index));
}

void pushText(lua_State* L, const core::String& text)
{
    lua_pushlstring(L, text.c_str(), static_cast<size_t>(text.length()));
}

void setNumberField(lua_State* L, const char* name, double value)
{
    lua_pushnumber(L, value);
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

thread_local int CallDepth::s_depth = 0;

void CallDepth::raiseStackOverflow(lua_State* L)
{
    luaL_error(L, "stack overflow");
    __builtin_unreachable();
}
