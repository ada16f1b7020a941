// Small tools every binding shares: stack indices, number narrowing and the conversion of C++
// exceptions into Lua errors.
#pragma once

#include "core/src/Exception"
#include "core/src/String"

#include <lua.hpp>

#include <cstdint>
#include <exception>

// LuaJIT 2.1 has no lua_absindex. Pseudo-indices are left alone.
inline int absIndex(lua_State* L, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The one narrowing of a double to an integer: NaN and the infinities give 0, everything else
// is truncated toward zero and clamped to the int64 range.
int64_t toInt64(double value);
// The 32-bit integers of the scripts' interface wrap modulo 2^32.
int32_t toInt32(double value);

// luaL_checknumber, narrowed as above.
int64_t checkInt64(lua_State* L, int index);
int32_t checkInt32(lua_State* L, int index);

// The whole text, zero bytes included.
void pushText(lua_State* L, const core::String& text);

// Fields of the table on top of the stack.
void setNumberField(lua_State* L, const char* name, double value);
void setBooleanField(lua_State* L, const char* name, bool value);
void setStringField(lua_State* L, const char* name, const core::String& value);

// Room for any message a binding raises from a caught exception.
struct CaughtMessage
{
    char text[core::Exception::kMaxMessage + 1];
    void copy(const char* message);
};

// Raises the copied message as a Lua error; never returns.
[[noreturn]] void raiseCaught(lua_State* L, const CaughtMessage& message);

// Wraps a binding so that a C++ exception leaving it becomes a Lua error with the exception's
// message. The message is copied in the handler and raised after it: the Lua error unwinds the
// C++ frames, so it must not start inside a catch block. Lua errors pass through untouched.
template <lua_CFunction F>
int guarded(lua_State* L)
{
    CaughtMessage message;
    try {
        return F(L);
    } catch (const core::Exception& e) {
        message.copy(e.getMessage());
    } catch (const std::exception& e) {
        message.copy(e.what());
    }
    raiseCaught(L, message);
}
