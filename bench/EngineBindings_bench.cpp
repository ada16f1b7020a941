// What the engine's accessor rows and array transfers cost. (a) The baseline: a global that
// reads its userdata with lua_touserdata alone, as BM_Bindings_a_RawUserdata of the host's
// benchmarks does. (b) AnimationState's method rows getTime and setWeight, (c) its property
// forms state.Time and state.Weight = w: a class with properties, called by scripts every frame.
// (d) Mesh.setVertexArray and getVertexArray of 10,000 vertices against a loop written here:
// lua_rawgeti and lua_tonumber into a float buffer, lua_createtable and lua_rawseti out.
#include "bindings/EngineClasses.h"
#include "bindings/EngineClassTraits.h"
#include "engine/assets/AnimationState.h"
#include "engine/assets/Mesh.h"
#include "host/BindingFramework.h"
#include "host/ObjectGlue.h"

#include "LuaLoop.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int kVertices = 10000;
const int kFloats = kVertices * 3;

struct Probe
{
    double x = 1.5;
};

int rawX(lua_State* L)
{
    Probe* probe = *static_cast<Probe**>(lua_touserdata(L, 1));
    lua_pushnumber(L, probe->x);
    return 1;
}

// The reference transfer: the table at 2 into a float buffer, raw.
std::vector<float> g_buffer(kFloats);

int rawSetFloats(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TTABLE);
    int n = static_cast<int>(lua_objlen(L, 2));
    if (n != kFloats)
        luaL_argerror(L, 2, "invalid data");
    float* out = g_buffer.data();
    for (int i = 0; i < n; ++i) {
        lua_rawgeti(L, 2, i + 1);
        out[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    return 0;
}

int rawGetFloats(lua_State* L)
{
    const float* values = g_buffer.data();
    lua_createtable(L, kFloats, 0);
    for (int i = 0; i < kFloats; ++i) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// A state with the engine classes, an animation state as the global "state", a mesh of 10,000
// vertices as "mesh", their positions as "positions", and the raw readers of this file.
class EngineState
{
public:
    EngineState()
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        initScriptBindings(L);
        registerEngineClasses(L);
        Probe* probe = &m_probe;
        *static_cast<Probe**>(lua_newuserdata(L, sizeof(Probe*))) = probe;
        lua_setglobal(L, "probe");
        lua_register(L, "rawX", rawX);
        lua_register(L, "rawSetFloats", rawSetFloats);
        lua_register(L, "rawGetFloats", rawGetFloats);
        pushNewObject<engine::AnimationState>(L, new engine::AnimationState);
        lua_setglobal(L, "state");
        pushNewObject<engine::Mesh>(L, new engine::Mesh(kVertices));
        lua_setglobal(L, "mesh");
        const char* setup = "positions = {} for i = 1, 30000 do positions[i] = i * 0.5 end "
                            "mesh:setVertexArray(positions) rawSetFloats(nil, positions)";
        if (luaL_dostring(L, setup) != 0)
            throw std::runtime_error(lua_tostring(L, -1));
    }

    ~EngineState() { lua_close(L); }

    lua_State* L;

private:
    Probe m_probe;
};

void runLoop(benchmark::State& state, const std::string& statement)
{
    EngineState engine;
    bench::LuaLoop(engine.L, statement).run(state);
}

void BM_EngineBindings_a_RawUserdata(benchmark::State& state)
{
    runLoop(state, "sum = sum + rawX(probe)");
}

void BM_EngineBindings_b_GetTime(benchmark::State& state)
{
    runLoop(state, "sum = sum + state:getTime()");
}

void BM_EngineBindings_b_SetWeight(benchmark::State& state)
{
    runLoop(state, "state:setWeight(i)");
}

void BM_EngineBindings_c_TimeProperty(benchmark::State& state)
{
    runLoop(state, "sum = sum + state.Time");
}

void BM_EngineBindings_c_WeightProperty(benchmark::State& state)
{
    runLoop(state, "state.Weight = i");
}

// One call of the chunk per iteration; time is per call.
void runTransfer(benchmark::State& state, const char* call)
{
    EngineState engine;
    lua_State* L = engine.L;
    std::string chunk = std::string("return function() ") + call + " end";
    if (luaL_dostring(L, chunk.c_str()) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    int function = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        if (lua_pcall(L, 0, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, function);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFloats);
}

void BM_EngineBindings_d_SetVertexArray(benchmark::State& state)
{
    runTransfer(state, "mesh:setVertexArray(positions)");
}

void BM_EngineBindings_d_RawSetFloats(benchmark::State& state)
{
    runTransfer(state, "rawSetFloats(nil, positions)");
}

void BM_EngineBindings_d_GetVertexArray(benchmark::State& state)
{
    runTransfer(state, "local t = mesh:getVertexArray()");
}

void BM_EngineBindings_d_RawGetFloats(benchmark::State& state)
{
    runTransfer(state, "local t = rawGetFloats()");
}

BENCHMARK(BM_EngineBindings_a_RawUserdata);
BENCHMARK(BM_EngineBindings_b_GetTime);
BENCHMARK(BM_EngineBindings_b_SetWeight);
BENCHMARK(BM_EngineBindings_c_TimeProperty);
BENCHMARK(BM_EngineBindings_c_WeightProperty);
BENCHMARK(BM_EngineBindings_d_SetVertexArray);
BENCHMARK(BM_EngineBindings_d_RawSetFloats);
BENCHMARK(BM_EngineBindings_d_GetVertexArray);
BENCHMARK(BM_EngineBindings_d_RawGetFloats);
BENCH_FIGURE("BM_EngineBindings_a_RawUserdata", "per_call");
BENCH_TARGET("BM_EngineBindings_b_GetTime", "per_call", "BM_EngineBindings_a_RawUserdata", bench::atMost(2.0));
BENCH_TARGET("BM_EngineBindings_b_SetWeight", "per_call", "BM_EngineBindings_a_RawUserdata", bench::atMost(2.0));
BENCH_TARGET("BM_EngineBindings_c_TimeProperty", "per_call", "BM_EngineBindings_a_RawUserdata", bench::atMost(3.0));
BENCH_TARGET("BM_EngineBindings_c_WeightProperty", "per_call", "BM_EngineBindings_a_RawUserdata", bench::atMost(3.0));
BENCH_TARGET("BM_EngineBindings_d_SetVertexArray", "time", "BM_EngineBindings_d_RawSetFloats", bench::atMost(1.2));
BENCH_TARGET("BM_EngineBindings_d_GetVertexArray", "time", "BM_EngineBindings_d_RawGetFloats", bench::atMost(1.2));

} // namespace
