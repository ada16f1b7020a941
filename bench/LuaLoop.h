// A Lua loop that a benchmark times per call: the statement runs n times inside one compiled
// function, with i the loop counter and sum a number the loop may add to; the counter
// per_call is the time of one pass through the statement.
#pragma once

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>

namespace bench {

class LuaLoop
{
public:
    static const int kCallsPerIteration = 1000;

    // Compiles the loop in L, which the caller owns and has prepared.
    LuaLoop(lua_State* L, const std::string& statement) : L(L)
    {
        std::string chunk =
            "return function(n) local sum = 0 for i = 1, n do " + statement + " end return sum end";
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            throw std::runtime_error(lua_tostring(L, -1));
        m_loop = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    ~LuaLoop() { luaL_unref(L, LUA_REGISTRYINDEX, m_loop); }

    LuaLoop(const LuaLoop&) = delete;
    LuaLoop& operator=(const LuaLoop&) = delete;

    void run(benchmark::State& state)
    {
        for (auto _ : state) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_loop);
            lua_pushinteger(L, kCallsPerIteration);
            if (lua_pcall(L, 1, 1, 0) != 0) {
                state.SkipWithError(lua_tostring(L, -1));
                break;
            }
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        // Seconds per pass (shown as e.g. "12.3n").
        state.counters["per_call"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * kCallsPerIteration,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

private:
    lua_State* L;
    int m_loop;
};

} // namespace bench
