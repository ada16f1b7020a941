// A frame of the sample's scene grown to 1,000 moving nodes: a quadtree scene of a ground plane
// and 1,000 boxes (mesh entities of one renderable mesh) under a point and a directional light,
// drawn by the recording renderer of the test support. One iteration is one frame: every box
// moves (setPosition), then the scene is rendered through the sample's camera. (a) from Lua, as
// the sample's frame does it; (b) the same engine calls from C++.
#include "bindings/EngineClasses.h"
#include "engine/scene/Camera.h"
#include "engine/scene/EngineSystems.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "host/BindingFramework.h"
#include "support/engine/EngineFactories.h"
#include "support/engine/RecordingRenderer.h"

#include "Table.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <stdexcept>
#include <vector>

namespace {

// The C++ side picks up the globals this script leaves behind: nodes, scene, camera and frame.
// Boxes stand in rows of 40 by their 1-based index: box 1 is at x = -19, z = -12, box 40 at x =
// -20, z = -11, and box 1000 at x = -20, z = 13.
const char* const kSetup = R"(
vec = setmetatable({}, {__call = function(_, x, y, z, w) return {x or 0, y or 0, z or 0, w or 0} end})
assert(EngineSystems.create{renderEngine = "opengl", width = 640, height = 360, dontAdjustFrame = true,
                            physicsEngine = "null", audioEngine = "null"})
renderer = Renderer.active()
scene = Scene.createQuadTreeScene(256, 5)
local stone = Material.create("sample/stone")
local ground = Mesh.createPlane(40, 40)
ground:setMaterial(stone)
scene:createMesh(ground)
local box = Mesh.createBox(0.5, 0.5, 0.5)
box:setMaterial(stone)
local boxes = RenderableMesh.create(box)
nodes = {}
for i = 1, 1000 do
    local n = scene:createMesh(boxes)
    n:setPosition((i % 40) - 20, 1, math.floor(i / 40) - 12)
    nodes[i] = n
end
scene:createLight("point", vec(1, 0.9, 0.7), vec(2, 3, -2), 8)
scene:createLight("directional", vec(0.8, 0.8, 0.9), vec(-1, -2, 1))
camera = Camera.create(math.rad(60), 16 / 9, 0.1, 200)
camera:setPosition(0, 1.5, -12)
camera:lookAt(0, 1.5, 0)
frame = function(t)
    for i = 1, #nodes do
        nodes[i]:setPosition((i % 40) - 20, 1 + math.sin(t + i) * 0.5, math.floor(i / 40) - 12)
    end
    renderer:renderScene(scene, camera)
end
)";

// Runs the setup script once and takes raw pointers out of its globals, so both benchmarks work on
// the same scene. The pointers are borrowed and must not be used after the destructor has begun.
class SampleScene
{
public:
    SampleScene()
    {
        // This has to come before the script runs, because EngineSystems.create asks for "opengl"
        // there. The cast of g_currentRenderer below also relies on this factory.
        m_previous = engine::registerRendererFactory(engine::Renderer::EngineOpenGL, testing_support::createLoggingRenderer);
        L = luaL_newstate();
        luaL_openlibs(L);
        initScriptBindings(L);
        registerEngineClasses(L);
        if (luaL_dostring(L, kSetup) != 0)
            throw std::runtime_error(lua_tostring(L, -1));
        lua_getglobal(L, "nodes");
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            // The userdata block holds a pointer to the node, not the node itself, hence the
            // double pointer.
            nodes.push_back(*static_cast<engine::Node**>(lua_touserdata(L, -1)));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        scene = object<engine::Scene>("scene");
        camera = object<engine::Camera>("camera");
        renderer = static_cast<testing_support::RecordingRenderer*>(engine::g_currentRenderer);
    }

    ~SampleScene()
    {
        // Closing the state runs the finalizers of all remaining userdata, so it comes while the
        // engine systems still exist. The earlier factory goes back last, once they are gone.
        lua_close(L);
        detachNodeProxies();
        engine::destroyEngineSystems();
        engine::registerRendererFactory(engine::Renderer::EngineOpenGL, m_previous);
    }

    // What the recording renderer keeps of each frame goes, so that frames do not pile up.
    void forget()
    {
        renderer->calls.clear();
        renderer->gathered.clear();
    }

    // The global must be a userdata whose block holds a T*. Neither the name nor the type is
    // checked.
    template <typename T>
    T* object(const char* global)
    {
        lua_getglobal(L, global);
        T* p = *static_cast<T**>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return p;
    }

    lua_State* L;
    std::vector<engine::Node*> nodes;
    engine::Scene* scene = nullptr;
    engine::Camera* camera = nullptr;
    testing_support::RecordingRenderer* renderer = nullptr;

private:
    engine::Renderer::Factory m_previous = nullptr;
};

void perNode(benchmark::State& state, size_t nodes)
{
    // The rate is nodes per second and kInvert turns it into seconds per node: 2,000 frames of
    // 1,000 nodes in one second give 500 ns.
    state.counters["per_node"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(nodes),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SampleFrame_a_Lua(benchmark::State& state)
{
    SampleScene sample;
    double t = 0;
    for (auto _ : state) {
        lua_getglobal(sample.L, "frame");
        lua_pushnumber(sample.L, t += 0.016);
        // A successful call pops the function and its argument, leaving the stack level for the
        // next frame. A failed one leaves the message on top for SkipWithError, after which the
        // loop must be left by hand.
        if (lua_pcall(sample.L, 1, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(sample.L, -1));
            break;
        }
        // Clearing is timed, here and in the C++ loop alike, so it weighs on both sides of the
        // comparison.
        sample.forget();
    }
    perNode(state, sample.nodes.size());
}

void BM_SampleFrame_b_Cpp(benchmark::State& state)
{
    SampleScene sample;
    double t = 0;
    for (auto _ : state) {
        t += 0.016;
        for (size_t i = 0; i < sample.nodes.size(); ++i) {
            // Lua counts from 1, so the index is shifted to give each box the same position as in
            // the script. For positive n, integer division matches math.floor: n = 79 gives x = 19
            // and z = 1 - 12 = -11. The height swings between 0.5 and 1.5.
            const int n = static_cast<int>(i) + 1;
            sample.nodes[i]->setPosition(core::Vec3(static_cast<float>((n % 40) - 20),
                                                    static_cast<float>(1 + std::sin(t + n) * 0.5),
                                                    static_cast<float>(n / 40 - 12)));
        }
        sample.renderer->renderScene(sample.scene, sample.camera, nullptr, -1);
        sample.forget();
    }
    perNode(state, sample.nodes.size());
}

BENCHMARK(BM_SampleFrame_a_Lua);
BENCHMARK(BM_SampleFrame_b_Cpp);
BENCH_COMPARE("BM_SampleFrame_a_Lua", "time", "BM_SampleFrame_b_Cpp");

} // namespace
