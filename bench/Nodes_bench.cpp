// Moving nodes from Lua: 10,000 leaf nodes of one scene, each moved once per frame; one
// iteration is one frame. (a) n:setPosition(x, y, z); (b) the property form n.Position = v;
// (c) (a) followed by n:fetchVector("world_position", t); (d) the loop of (a) calling a bare
// lua_CFunction that makes the same engine call on a light userdata; (e) a C++ loop making the
// same calls. Beside them, n:getWorldPosition(), which builds a vec for every node.
#include "bindings/EngineClasses.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "host/BindingFramework.h"
#include "host/LuaHelpers.h"

#include "Table.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int kNodes = 10000;

// setPosition on the node of a light userdata, without any check: the floor the bindings are
// measured against.
int rawSetPosition(lua_State* L)
{
    engine::Node* node = static_cast<engine::Node*>(lua_touserdata(L, 1));
    node->setPosition(core::Vec3(static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)),
                                 static_cast<float>(lua_tonumber(L, 4))));
    return 0;
}

const char* const kSetup = R"(
vec = setmetatable({}, {__call = function(_, x, y, z, w) return {x or 0, y or 0, z or 0, w or 0} end})
scene = Scene.createSimpleScene()
local root = scene:addNode()
nodes = {}
for i = 1, 10000 do
    local n = scene:addNode()
    n:addTo(root)
    nodes[i] = n
end
)";

// A state with the engine classes, the scene and its nodes (global nodes), their light
// userdata (global raw) and the frame function of the statement, which runs for every node n
// (index i) with the frame's x.
class NodeState
{
public:
    explicit NodeState(const std::string& statement)
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        initScriptBindings(L);
        registerEngineClasses(L);
        lua_register(L, "rawSetPosition", rawSetPosition);
        if (luaL_dostring(L, kSetup) != 0)
            throw std::runtime_error(lua_tostring(L, -1));

        lua_getglobal(L, "scene");
        m_scene = *static_cast<engine::Scene**>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        lua_createtable(L, kNodes, 0);
        for (int i = 1; i <= kNodes; ++i) {
            lua_pushlightuserdata(L, m_scene->getNode(i));
            lua_rawseti(L, -2, i);
        }
        lua_setglobal(L, "raw");

        std::string chunk = "local nodes, raw = nodes, raw return function(x) local t, v = {}, vec(x, 1, 2) "
                            "for i = 1, #nodes do local n, r = nodes[i], raw[i] " +
                            statement + " end end";
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            throw std::runtime_error(lua_tostring(L, -1));
        m_frame = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    ~NodeState()
    {
        lua_close(L);
        detachNodeProxies();
    }

    void run(benchmark::State& state)
    {
        double x = 0;
        for (auto _ : state) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_frame);
            lua_pushnumber(L, x += 1);
            if (lua_pcall(L, 1, 0, 0) != 0) {
                state.SkipWithError(lua_tostring(L, -1));
                break;
            }
        }
        perNode(state);
    }

    // Seconds per node (shown as e.g. "12.3n").
    static void perNode(benchmark::State& state)
    {
        state.counters["per_node"] = benchmark::Counter(static_cast<double>(state.iterations()) * kNodes,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    lua_State* L;
    engine::Scene* m_scene = nullptr;

private:
    int m_frame = LUA_NOREF;
};

void runFrames(benchmark::State& state, const std::string& statement)
{
    NodeState nodes(statement);
    nodes.run(state);
}

void BM_Nodes_a_SetPosition(benchmark::State& state)
{
    runFrames(state, "n:setPosition(x, i, 0)");
}

void BM_Nodes_b_PositionProperty(benchmark::State& state)
{
    runFrames(state, "v[2] = i n.Position = v");
}

void BM_Nodes_c_SetPositionFetchWorld(benchmark::State& state)
{
    runFrames(state, "n:setPosition(x, i, 0) n:fetchVector('world_position', t)");
}

void BM_Nodes_d_RawSetPosition(benchmark::State& state)
{
    runFrames(state, "rawSetPosition(r, x, i, 0)");
}

void BM_Nodes_GetWorldPosition(benchmark::State& state)
{
    runFrames(state, "n:setPosition(x, i, 0) local p = n:getWorldPosition()");
}

// (e): the same engine calls from C++.
template <bool world>
void cppFrames(benchmark::State& state)
{
    NodeState nodes("");
    std::vector<engine::Node*> list;
    for (int i = 1; i <= kNodes; ++i)
        list.push_back(nodes.m_scene->getNode(i));
    float x = 0;
    for (auto _ : state) {
        x += 1;
        for (int i = 0; i < kNodes; ++i) {
            list[i]->setPosition(core::Vec3(x, static_cast<float>(i + 1), 0));
            if (world)
                benchmark::DoNotOptimize(list[i]->getLocalToWorldMatrix().translation());
        }
    }
    NodeState::perNode(state);
}

void BM_Nodes_e_SetPosition(benchmark::State& state)
{
    cppFrames<false>(state);
}

void BM_Nodes_e_SetPositionWorld(benchmark::State& state)
{
    cppFrames<true>(state);
}

BENCHMARK(BM_Nodes_a_SetPosition);
BENCHMARK(BM_Nodes_b_PositionProperty);
BENCHMARK(BM_Nodes_c_SetPositionFetchWorld);
BENCHMARK(BM_Nodes_d_RawSetPosition);
BENCHMARK(BM_Nodes_e_SetPosition);
BENCHMARK(BM_Nodes_e_SetPositionWorld);
BENCHMARK(BM_Nodes_GetWorldPosition);
BENCH_TARGET("BM_Nodes_a_SetPosition", "time", "BM_Nodes_d_RawSetPosition", bench::atMost(1.5));
BENCH_TARGET("BM_Nodes_b_PositionProperty", "time", "BM_Nodes_d_RawSetPosition", bench::atMost(3.0));
BENCH_COMPARE("BM_Nodes_c_SetPositionFetchWorld", "time", "BM_Nodes_e_SetPositionWorld");
// One row per benchmark: (a) against (e) is read from the two times.
BENCH_FIGURE("BM_Nodes_e_SetPosition", "time");
BENCH_FIGURE("BM_Nodes_GetWorldPosition", "per_node");

} // namespace
