// Small tools every binding shares: stack indices, number narrowing and the conversion of C++
// exceptions into Lua errors.
#pragma once

#include "core/src/Exception"
#include "core/src/String"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

// LuaJIT 2.1 has no lua_absindex. Pseudo-indices are left alone.
inline int absIndex(lua_State* L, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The one narrowing of a double to an integer: NaN and the infinities give 0, everything else
// is truncated toward zero and clamped to the int64 range. Inline: drawing code narrows every
// coordinate it is given.
inline int64_t toInt64(double value)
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

// The 32-bit integers of the scripts' interface wrap modulo 2^32.
inline int32_t toInt32(double value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(toInt64(value))));
}

// luaL_checknumber, narrowed as above.
inline int64_t checkInt64(lua_State* L, int index)
{
    return toInt64(luaL_checknumber(L, index));
}

inline int32_t checkInt32(lua_State* L, int index)
{
    return toInt32(luaL_checknumber(L, index));
}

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

// The one buffer of the thread for a caught message on its way to a Lua error. Nothing runs
// between the copy in a handler and the push that follows it, so one buffer serves every call
// and no native frame carries its own.
CaughtMessage& caughtMessage();

// Raises the text of caughtMessage() as a Lua error; never returns.
[[noreturn]] void raiseCaught(lua_State* L);

// Native entries that call back into Lua nest on the native stack, which ends long before Lua's
// own limit. Every such entry holds a CallDepth for the length of its call (guarded does, for
// every binding); the level past kMaxCallDepth raises "stack overflow", the error Lua gives for
// its own stack. The count is the thread's, like the native stack it stands for, and Lua errors
// unwind it with the frames.
class CallDepth
{
public:
    static constexpr int kMaxCallDepth = 200;

    explicit CallDepth(lua_State* L)
    {
        if (++s_depth > kMaxCallDepth) {
            --s_depth;
            raiseStackOverflow(L);
        }
    }
    ~CallDepth() { --s_depth; }

    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

private:
    [[noreturn]] static void raiseStackOverflow(lua_State* L);

    static inline thread_local int s_depth = 0;
};

// Calls F with its result count in results; an exception it throws leaves its message in
// caughtMessage() and gives false.
template <lua_CFunction F>
bool callCatching(lua_State* L, int& results)
{
    try {
        results = F(L);
        return true;
    } catch (const core::Exception& e) {
        caughtMessage().copy(e.getMessage());
    } catch (const std::exception& e) {
        caughtMessage().copy(e.what());
    }
    return false;
}

// Wraps a binding so that a C++ exception leaving it becomes a Lua error with the exception's
// message. The message is copied in the handler and raised after it: the Lua error unwinds the
// C++ frames, so it must not start inside a catch block. Lua errors pass through untouched. The
// binding counts as one level of native depth: whatever it calls back into (metamethods of its
// arguments, globals, the vec and mat constructors) may come back to it.
template <lua_CFunction F>
int guarded(lua_State* L)
{
    CallDepth depth(L);
    int results = 0;
    if (!callCatching<F>(L, results))
        raiseCaught(L);
    return results;
}
