// One frame of 10,000 drawLine and 10,000 fillRect calls between beginDraw and endDraw, into a
// back end that discards its batches: (a) the Lua loop through the bindings without a colour,
// (b) the same with a colour table, (c) the Lua loop calling bare functions that make the same
// front-end calls, (d) a C++ loop. And DebugDraw.drawLine3 with vec arguments, per call.
#include "bindings/EngineClasses.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/ImmediateMode.h"
#include "host/BindingFramework.h"

#include "LuaLoop.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>

namespace {

namespace im = engine::immediate;

// Runs one fixed drawing workload from Lua and from C++, so that the cost of the bindings can be
// separated from that of the loop and the front end. Each benchmark builds a BenchState, whose
// member objects install themselves as the engine's back end and graphics before its Lua state is
// set up. The Lua frames go through runFrame, which compiles a chunk once and calls it once per
// iteration with this count; the C++ loop makes the same front-end calls directly. The debug line
// benchmark uses the same state but has to empty a queue as it goes.
const int kCalls = 10000;

// Stands in for a real back end. Construction hands the object to the front end, so it has to stay
// alive for as long as drawing calls are made.
class DiscardingImmediateMode : public engine::ImmediateMode
{
public:
    DiscardingImmediateMode() { im::init(this); }
    ~DiscardingImmediateMode() = default;

    void beginDraw() override {}
    void endDraw() override {}
    void setClipRect(int, int, int, int) override {}
    void setBlendMode(int) override {}
    void setTextureFilterMode(int) override {}
    void setTextureAddressMode(int) override {}
    void getScreenSize(int& width, int& height) override
    {
        // The same size is given to resetState and used as the modulus of the loops' coordinates.
        width = 1280;
        height = 720;
    }
    void drawPoints(const im::Vertex*, int, const im::State&, bool) override {}
    void drawLines(const im::Vertex* vertices, int count, const im::State&, bool) override
    {
        // Touching the last vertex keeps the batch from being optimized away. The index needs a
        // count of at least 1.
        benchmark::DoNotOptimize(vertices[count - 1]);
    }
    void drawTriangles(const im::Vertex*, int, const im::State&, engine::RenderableTexture*, bool) override {}
    void drawQuads(const im::Vertex* vertices, int count, const im::State&, engine::RenderableTexture*, bool) override
    {
        benchmark::DoNotOptimize(vertices[count - 1]);
    }
    void drawLinesAntialiased(const im::Vertex*, int, const im::State&, float) override {}
    void fillRoundedRects(const core::Vec2&, const core::Vec2&, float, const core::Color&) override {}
    bool supportsRoundedRects() override { return false; }
};

// Fills the engine's global graphics pointer with an object whose calls do nothing; like the back
// end, it must outlive the code that may use it.
class DiscardingGraphics : public engine::Graphics
{
public:
    DiscardingGraphics() { engine::g_graphics = this; }
    ~DiscardingGraphics() = default;

    void setRenderTarget(engine::RenderableTexture*) override {}
    void setViewport(int, int, int, int) override {}
    void clear(const core::Color&) override {}
    void drawRect(engine::RenderableTexture*, const core::Vec2&, const core::Vec2&, engine::Material*) override {}
    void drawRect(engine::RenderableTexture*, const core::Vec2&, engine::Material*) override {}
    void drawRect(engine::Material*) override {}
    void blit(engine::RenderableTexture*, engine::RenderableTexture*, engine::Material*) override {}
};

// Passed by the bare functions and the C++ loop, so neither spends time reading a colour from Lua.
const core::Color kWhite(255, 255, 255, 255);

// The baseline functions: the arguments read without checks, the same front-end calls.
int bareDrawLine(lua_State* L)
{
    // lua_tointeger gives 0 for an argument that is not a number instead of raising an error, so a
    // mistake in a chunk would show as odd coordinates, not as a failed run.
    im::drawLine(static_cast<int>(lua_tointeger(L, 1)), static_cast<int>(lua_tointeger(L, 2)),
                 static_cast<int>(lua_tointeger(L, 3)), static_cast<int>(lua_tointeger(L, 4)), kWhite);
    return 0;
}

int bareFillRect(lua_State* L)
{
    im::fillRect(static_cast<int>(lua_tointeger(L, 1)), static_cast<int>(lua_tointeger(L, 2)),
                 static_cast<int>(lua_tointeger(L, 3)), static_cast<int>(lua_tointeger(L, 4)), kWhite);
    return 0;
}

int bareBeginDraw(lua_State*)
{
    im::beginDraw();
    return 0;
}

int bareEndDraw(lua_State*)
{
    im::endDraw();
    return 0;
}

int drainDebugDraw(lua_State*)
{
    // Exposed to Lua so that the debug line loop can empty the queues from inside its own chunk.
    engine::DebugDraw::clearQueues();
    return 0;
}

class BenchState
{
public:
    BenchState()
    {
        L = luaL_newstate();
        // Has to come before the vec chunk below, which calls setmetatable from the base library.
        luaL_openlibs(L);
        initScriptBindings(L);
        registerEngineClasses(L);
        const luaL_Reg bare[] = {
            {"drawLine", bareDrawLine},
            {"fillRect", bareFillRect},
            {"beginDraw", bareBeginDraw},
            {"endDraw", bareEndDraw},
            {"drainDebugDraw", drainDebugDraw},
            {nullptr, nullptr},
        };
        // Creates the global table Bare and leaves it on the stack, hence the pop.
        luaL_register(L, "Bare", bare);
        lua_pop(L, 1);
        // vec as the scripts' library makes it.
        if (luaL_dostring(L, "vec = setmetatable({}, {__call = function(_, x, y, z, w)"
                             " return setmetatable({x, y, z, w}, vec) end})") != 0)
            throw std::runtime_error(lua_tostring(L, -1));
        // The back end is already installed here, since members are constructed before this body
        // runs.
        im::resetState(1280, 720);
    }

    // The body runs before the members are destroyed, so the back end and graphics still exist
    // while lua_close runs finalizers. The debug queues are not part of the Lua state and are
    // emptied separately, so nothing queued here reaches the next benchmark.
    ~BenchState()
    {
        lua_close(L);
        engine::DebugDraw::clearQueues();
    }

    lua_State* L;

private:
    DiscardingImmediateMode m_backEnd;
    DiscardingGraphics m_graphics;
};

// One frame per iteration: the chunk is the body of a function of the loop count n.
void runFrame(benchmark::State& state, const std::string& body)
{
    BenchState bench;
    lua_State* L = bench.L;
    // Running the chunk only returns the function, so parsing and compiling stay outside the timed
    // loop.
    std::string chunk = "return function(n) " + body + " end";
    if (luaL_dostring(L, chunk.c_str()) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    // Pops the function and anchors it in the registry, which keeps it from being collected and
    // lets each iteration push it again.
    int frame = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, frame);
        lua_pushinteger(L, kCalls);
        // Takes the function and its one argument off the stack and leaves no results, so the
        // stack does not grow from frame to frame. On an error the message is on top instead, and
        // the run stops.
        if (lua_pcall(L, 1, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, frame);
}

void BM_ImmediateBindings_a_Lua(benchmark::State& state)
{
    // Coordinates wrap at the screen size: call 10,000 has x = 10000 % 1280 = 1040 and, for the
    // rectangle, y = 10000 % 720 = 640. The table and function are looked up on each call.
    runFrame(state, "ImmediateMode.beginDraw()"
                    " for i = 1, n do ImmediateMode.drawLine(i % 1280, 0, i % 1280, 720) end"
                    " for i = 1, n do ImmediateMode.fillRect(i % 1280, i % 720, 8, 8) end"
                    " ImmediateMode.endDraw()");
}

void BM_ImmediateBindings_b_LuaColor(benchmark::State& state)
{
    // The colour table is built once per frame, outside the loops, so the difference from the run
    // without it comes mainly from handling the extra argument on each call.
    runFrame(state, "local c = {255, 128, 0, 255} ImmediateMode.beginDraw()"
                    " for i = 1, n do ImmediateMode.drawLine(i % 1280, 0, i % 1280, 720, c) end"
                    " for i = 1, n do ImmediateMode.fillRect(i % 1280, i % 720, 8, 8, c) end"
                    " ImmediateMode.endDraw()");
}

void BM_ImmediateBindings_c_Bare(benchmark::State& state)
{
    // Keeps the loops, the arithmetic and the per-call lookups of the first chunk, so the ratio
    // between them reflects the called functions.
    runFrame(state, "Bare.beginDraw()"
                    " for i = 1, n do Bare.drawLine(i % 1280, 0, i % 1280, 720) end"
                    " for i = 1, n do Bare.fillRect(i % 1280, i % 720, 8, 8) end"
                    " Bare.endDraw()");
}

void BM_ImmediateBindings_d_Cpp(benchmark::State& state)
{
    BenchState bench;
    for (auto _ : state) {
        im::beginDraw();
        // Counts from 1 to kCalls inclusive, as Lua's for does, to produce the same coordinates.
        for (int i = 1; i <= kCalls; ++i)
            im::drawLine(i % 1280, 0, i % 1280, 720, kWhite);
        for (int i = 1; i <= kCalls; ++i)
            im::fillRect(i % 1280, i % 720, 8, 8, kWhite);
        im::endDraw();
    }
}

void BM_DebugDrawBindings_DrawLine3(benchmark::State& state)
{
    // This local does not hide the namespace bench used below, because a name before :: is looked
    // up only among namespaces and types.
    BenchState bench;
    // The points are globals because locals would end with this chunk and the loop's chunk could
    // not see them. Making them once keeps vec construction out of the measured call.
    if (luaL_dostring(bench.L, "p0, p1 = vec(1, 2, 3), vec(4, 5, 6)") != 0) {
        state.SkipWithError(lua_tostring(bench.L, -1));
        return;
    }
    // Drained every 1000 calls, as a frame would, so the queue stays small.
    bench::LuaLoop(bench.L, "DebugDraw.drawLine3(p0, p1) if i == n then Bare.drainDebugDraw() end").run(state);
}

BENCHMARK(BM_ImmediateBindings_a_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImmediateBindings_b_LuaColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImmediateBindings_c_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImmediateBindings_d_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugDrawBindings_DrawLine3);

// One row per benchmark: the C++ loop's row gives its share of the bindings' frame.
BENCH_TARGET("BM_ImmediateBindings_a_Lua", "time", "BM_ImmediateBindings_c_Bare", bench::atMost(1.5));
// Allows more than the run without a colour: against a bare frame of 2 ms, 4 ms here and 3 ms
// there.
BENCH_TARGET("BM_ImmediateBindings_b_LuaColor", "time", "BM_ImmediateBindings_c_Bare", bench::atMost(2.0));
BENCH_COMPARE("BM_ImmediateBindings_d_Cpp", "time", "BM_ImmediateBindings_a_Lua");
BENCH_FIGURE("BM_DebugDrawBindings_DrawLine3", "per_call");

} // namespace
