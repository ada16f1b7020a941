// Every engine class together: the every-class script run to the end and closed, twice with a
// restart between through the real run loop; object graphs disposed in every order of their
// proxies; and hostile scripts that strip metatables or edit class tables.
#include "app/Composition.h"
#include "core/src/Platform"
#include "core/src/Profiler"
#include "engine/scene/AudioEngine.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Node.h"
#include "engine/scene/PhysicsEngine.h"
#include "host/Application.h"
#include "support/AnimWriter.h"
#include "support/Mdl1Builder.h"
#include "support/engine/BindingTest.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

using testing_support::BindingTest;
using testing_support::g_backEndLog;
using testing_support::g_liveResources;

// Has no trailing slash, so each use adds "/every_class.lua" itself.
const std::string kScripts = BINDING_SCRIPTS_DIR;

// A path that cannot be opened gives an empty string rather than an error. A wrong directory
// therefore shows up later, as an empty script in the restart test's folder.
std::string readFile(const std::string& path)
{
    // Binary mode keeps line endings as they are, so the copy written from this text has the same
    // bytes as the source.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lamp at the root, a hull with one bone on the lamp, and a deck below the hull.
std::string shipModel()
{
    // Nodes are numbered in the order they are added, and the second argument is the parent: lamp
    // is 0 with parent -1, hull is 1 under 0, deck is 2 under 1. Lua counts from one, so the rows
    // below reach the hull with getNode(2).
    testing_support::Mdl1Builder b;
    b.addLight("lamp", -1, testing_support::Mdl1Light());
    testing_support::Mdl1Node& hull = b.addMesh("hull", 0, testing_support::MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0));
    // The bone points at node 0, the lamp. It gives the hull the skeleton that the particle row
    // fetches with getSkeleton(). It is pushed before the deck is added, so the reference to the
    // hull is not used after another add.
    hull.mesh.bones.push_back(testing_support::Mdl1Bone{0, testing_support::Matrix12()});
    b.add("deck", 1);
    return b.bytes();
}

std::string walkAnimation()
{
    testing_support::AnimWriter walk;
    walk.name = "walk";
    testing_support::AnimTrackRecord hull;
    // The same name that the controller row gives its scene node with setName('hull'). Change one
    // without the other and the track and the node no longer go together.
    hull.node = "hull";
    hull.positions = {core::Vec3(1, 2, 3)};
    hull.rotations = {core::Quat()};
    hull.scales = {core::Vec3(1, 1, 1)};
    walk.tracks.push_back(hull);
    return walk.bytes();
}

// What every case here reads from the working directory.
void writeAssets(const testing_support::TempDir& dir)
{
    // The scripts ask for 'ship.fbx' and 'walk.fbx', but only these .model and .animation files
    // are written. The rows therefore also depend on the loaders going from the source name to
    // these.
    dir.write("ship.model", shipModel());
    dir.write("walk.animation", walkAnimation());
}

// EngineSystems.create reports failure by returning nil and a message, so the assert is what turns
// a failed start into a script error that run() hands back. The chunk ends without a separator;
// code appended to it starts with a space.
const char* kEngine = "assert(EngineSystems.create{renderEngine = 'opengl', width = 64, height = 64, "
                      "dontAdjustFrame = true, physicsEngine = 'null', audioEngine = 'null'})";

class EveryClassTest : public BindingTest
{
protected:
    // The base comes first, because the assets go into m_files, which is inherited from it.
    void SetUp() override
    {
        BindingTest::SetUp();
        writeAssets(m_files);
    }
};

// Run to the end, then closed: every count the script held goes with the state, while the
// renderer still lives; the shutdown steps then leave no engine and no callback.
TEST_F(EveryClassTest, TheEveryClassScriptClosesWithNothingLeft)
{
    // The log is shared by the whole process. Without this, entries of an earlier test could
    // satisfy the checks on it at the end.
    g_backEndLog.clear();
    // The renderer's own resources, those it makes at its first scene (a debug font) included.
    ASSERT_EQ(run(std::string(kEngine) + " Renderer.active():renderScene(Scene.createSimpleScene(), "
                                         "Camera.create(1, 1, 1, 10)) collectgarbage() collectgarbage()"),
              "");
    // Taken only after one scene was drawn and its garbage collected. Read any earlier, what the
    // renderer makes on its first draw would later look like a leak of the script.
    const int rendererOwn = g_liveResources;
    ASSERT_EQ(runFile(kScripts + "/every_class.lua"), "");
    // everyClass is a global the script leaves behind, so its objects are still referenced here
    // and the count below has something to see.
    EXPECT_EQ(evaluate("return type(everyClass.scene), everyClass.box:getNumVertices()"), "userdata, 24");
    // Keeps the later comparison from passing for nothing: the script must really have raised the
    // count before the close can bring it down.
    EXPECT_GT(g_liveResources, rendererOwn);

    // Closes only the Lua state, not the engine, so that script-held references can be told apart
    // from the renderer's. L is nulled so that closeState() below is not left with a dangling
    // pointer.
    lua_close(L);
    L = nullptr;
    // What is left belongs to the renderer: the fog filter's particle texture and the frame's
    // keep-alive lists, which it lets go when it goes.
    std::set<const void*> held;
    // A set, because the same texture may be the fog filter's and in a list as well, yet is one
    // live resource. The filter may be absent, and its texture may be null, hence the erase of
    // nullptr below.
    if (engine::FogFilter* fog = engine::g_currentRenderer->getFogFilter())
        held.insert(fog->m_particleTexture.get());
    for (auto* list : {&engine::g_pendingResources, &engine::g_retainedResources})
        for (const auto& texture : *list)
            held.insert(texture.get());
    held.erase(nullptr);
    // For example, with 10 resources of the renderer's own, a fog texture that is also pending and
    // one other retained texture, held has two entries and 12 must be live. A thirteenth would be
    // one the script's objects failed to let go.
    EXPECT_EQ(g_liveResources, rendererOwn + static_cast<int>(held.size())) << "script-made resources outlive the state";
    EXPECT_NE(engine::g_currentRenderer, nullptr);
    // The globals below are expected to be null only after this call; until here the renderer had
    // to stay alive.
    closeState();
    EXPECT_EQ(engine::g_engineSystems, nullptr);
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
    EXPECT_EQ(engine::g_currentPhysicsEngine, nullptr);
    EXPECT_EQ(engine::g_currentAudioEngine, nullptr);
    // Setting a callback returns the one set before, so passing nullptr reads it, and null means
    // shutdown had already taken it out.
    EXPECT_EQ(engine::Node::setDestroyedCallback(nullptr), nullptr);
    EXPECT_EQ(g_liveResources, 0);
    // Must stop the test, since back() on an empty log is undefined.
    ASSERT_FALSE(g_backEndLog.empty());
    // The renderer's destruction has to be the last entry: anything logged after it would be
    // back-end work done once the renderer was gone.
    EXPECT_EQ(g_backEndLog.back(), "~renderer");
}

// Object graphs, each disposed in every order of its top-level proxies (a fixed sample of the
// orders of the larger ones), then collected; the counts are back after every order.
TEST_F(EveryClassTest, ObjectGraphsGoInAnyOrder)
{
    ASSERT_EQ(run(kEngine), "");
    // These functions are globals on purpose, as each later run() is a separate chunk in the same
    // state. permute copies prefix and rest at each step, so branches do not disturb one another.
    // Three objects give 6 orders, four give 24, five give 120. A sample is drawn by removing from
    // the full list, so no order comes twice, and the fixed seed makes a failure repeatable.
    ASSERT_EQ(run(R"(
        -- Every order of 1..n, or count of them drawn with a fixed seed.
        function orders(n, count)
            local all = {}
            local function permute(prefix, rest)
                if #rest == 0 then all[#all + 1] = prefix return end
                for i = 1, #rest do
                    local p, r = {unpack(prefix)}, {unpack(rest)}
                    p[#p + 1] = table.remove(r, i)
                    permute(p, r)
                end
            end
            local rest = {}
            for i = 1, n do rest[i] = i end
            permute({}, rest)
            if not count or count >= #all then return all end
            math.randomseed(36)
            local picked = {}
            for i = 1, count do picked[i] = table.remove(all, math.random(#all)) end
            return picked
        end

        -- Disposes the objects in the order, using what is left after each step.
        function disposeInOrder(objects, order, use)
            for _, i in ipairs(order) do
                objects[i]:dispose()
                if use then use(objects) end
            end
        end

        function alive(o) return not o:isDisposed() end
    )"),
              "");

    struct Row
    {
        const char* name;
        // The body of a Lua function. It must return a table without holes, because its length
        // decides how many objects are permuted, and each entry needs dispose() and isDisposed().
        const char* build;   // returns the top-level objects
        // Called after each single dispose with the whole table, disposed proxies included, so it
        // has to ask alive() before it touches an entry.
        const char* use;     // a function of them, or nil
        // Passed to orders() as count. A row of five objects with 30 runs 30 of its 120 orders,
        // the row of seven 30 of 5040, and a row of four with 0 runs all 24.
        int sample;          // 0: every order
    };
    const Row rows[] = {
        {"scene, entities, meshes, materials, textures",
         "local s = Scene.createSimpleScene() local t = RenderableTexture.create(Image.create(2, 2)) "
         "local m = Material.create('order') m:setDiffuseMap(t) local b = Mesh.createBox() b:setMaterial(m) "
         "local r = RenderableMesh.create(b) local e = MeshEntity.create(r) s:addNode():setRenderEntity(e) "
         "s:createMesh(b) return {s, e, r, m, t}",
         "function(o) if alive(o[1]) and alive(o[2]) then o[2]:getNode() end "
         "if alive(o[2]) then o[2]:getMaterials() end if alive(o[4]) then o[4]:getDiffuseMap() end end", 30},
        {"a model loaded twice, instantiated",
         "local s = Scene.createSimpleScene() local a = Model.load('ship.fbx') local b = Model.load('ship.fbx') "
         "local root = a:instantiate(s) return {a, b, s, root, b:getNode(2)}",
         "function(o) if alive(o[4]) then o[4]:getChildren() end if alive(o[2]) then o[2]:findNode('hull') end end", 30},
        {"particles with a system, emitters, a distribution and a skeleton",
         "local model = Model.load('ship.fbx') local k = model:getNode(2):getMeshEntity():getSkeleton() "
         "local sys = ParticleSystem.create() local e1, e2 = ParticleEmitter.create(), ParticleEmitter.create() "
         "sys:addParticleEmitter(e1) sys:addParticleEmitter(e2) local p = ParticleEntity.create(sys) "
         "local c = MeshCDF.create(Mesh.createSphere(1)) p:setMesh(c) p:setSkeleton(k) "
         "return {p, sys, e1, e2, c, k, model}",
         "function(o) if alive(o[1]) then o[1]:getMesh() o[1]:getSkeleton() end end", 30},
        {"a controller bound to scene nodes, one removed before update",
         "local s = Scene.createSimpleScene() local root = s:addNode() local hull = s:addNode() hull:setName('hull') "
         "hull:addTo(root) local a = Animation.load('walk.fbx') local c = AnimationController.create() c:bind(root) "
         "c:addClip(a, 'walk') c:play('walk') s:removeNode(hull) c:update(0.1) "
         "return {c, s, a, c:getAnimationState(1)}",
         "function(o) if alive(o[1]) then o[1]:update(0.1) end end", 0},
        {"a rigid body and a sound source on nodes",
         "local s = Scene.createSimpleScene() local w = DynamicsWorld.create() local n = s:addNode() "
         "local b = RigidBody.create(w, CollisionShape.createSphere(1), 'dynamic', 1, 1) n:setRigidBody(b) "
         "local aw = AudioWorld.create() local src = SoundSource.create(aw) s:addNode():setSoundSource(src) "
         "return {b, src, s, w, aw}",
         "function(o) if alive(o[2]) then o[2]:getNode() end end", 30},
        {"a mesh shape and its collision mesh",
         "local w = DynamicsWorld.create() local cm = CollisionMesh.create(Mesh.createBox(1, 1, 1)) "
         "local shape = CollisionShape.createMesh(cm) return {cm, shape, RigidBody.create(w, shape, 'static', 0, 1), w}",
         nullptr, 0},
    };
    // Counts the entries in the table, not the sum of their references.
    auto counts = [] { return core::g_referenceCounts.size(); };
    // Read after the engine has started, so that the engine's own objects are part of the
    // baseline.
    const int before = counts();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first build() only tells how many objects there are. Its graph is never disposed by
        // hand, so it also tries release by the collector alone. After that every order gets a
        // freshly built graph, since a disposed one cannot be used again. The collector runs
        // twice, as userdata finalized in one cycle is freed only in a later one.
        std::string script = std::string("local build = function() ") + row.build + " end\n" +
                             "local use = " + (row.use ? row.use : "nil") + "\n" +
                             "local n = #build()\n collectgarbage() collectgarbage()\n" +
                             "local all = orders(n, " + (row.sample ? std::to_string(row.sample) : "nil") + ")\n" +
                             "for _, order in ipairs(all) do disposeInOrder(build(), order, use) collectgarbage() "
                             "collectgarbage() end\n";
        EXPECT_EQ(run(script), "");
        // Checked per row, so that a leak is reported under the row's name and not at the end of
        // the test.
        EXPECT_EQ(counts(), before);
    }
    // The camera outlives the scene it was set into.
    expectCases({
        {"camera after its scene",
         "local s = Scene.createSimpleScene() local c = Camera.create(1, 1, 1, 10) c:setScene(s) s:dispose() "
         "collectgarbage() c:setPosition(1, 2, 3) return c:getWorldPosition()[2], c:getPlane(1) ~= nil",
         "2, true"},
    });
    // The camera case leaves its camera to the collector, so it must be collected before the last
    // count.
    ASSERT_EQ(run("collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(counts(), before);
}

// Hostile scripts: stripped metatables and edited class tables change no type check, and the
// state still closes with everything released.
TEST_F(EveryClassTest, HostileScriptsEndInErrorsOrACleanClose)
{
    ASSERT_EQ(run(kEngine), "");
    // The cases share one state and run in order: the second needs the bareMesh global of the
    // first, and edits such as Mesh.baseclass = Node stay in force for those after. The stripped
    // proxies are globals too, so they are still referenced when the state closes.
    expectCases({
        {"metatables stripped",
         "bareMesh, bareScene = Mesh.createBox(), Scene.createSimpleScene() "
         "bareEntity = MeshEntity.create(RenderableMesh.create(Mesh.createBox())) "
         "for _, p in ipairs({bareMesh, bareScene, bareEntity}) do debug.setmetatable(p, nil) end "
         "return getmetatable(bareMesh)",
         "nil"},
        // The type check follows the native class, not the metatable.
        {"a stripped proxy is still a mesh", "return Mesh.getNumVertices(bareMesh), pcall(Node.getName, bareMesh)",
         "24, false, bad argument #1 to '?' (Node expected, got userdata)"},
        {"base edited", "Mesh.baseclass = Node return pcall(Node.getName, Mesh.createBox())",
         "false, bad argument #1 to '?' (Node expected, got userdata)"},
        {"a method removed", "local f = RenderEntity.getNode RenderEntity.getNode = nil "
                             "local e = MeshEntity.create() return f(e), MeshEntity.getNode ~= nil", "nil, true"},
        {"dispose removed", "Scene.dispose = nil local s = Scene.createSimpleScene() s:addNode() return s.dispose", "nil"},
        {"a method on the class table", "return Mesh.getNumVertices()", "error: Mesh expected, got no value"},
    });
}

} // namespace

// The every-class script twice in one process with a restart between, through the real run
// loop: the first pass restarts inside ImmediateMode's brackets; the second pass finds every
// class again, no engine until it makes one, no material of the first pass and no open drawing.
TEST(EveryClassRestart, TheSecondPassStartsClean)
{
    // The guards are declared before the folder and the application, so they are destroyed after
    // both.
    testing_support::StateGuard state;
    testing_support::RegistryGuard guard;
    testing_support::FactoryGuard factories;
    testing_support::TempDir dir;
    writeAssets(dir);
    // init.lua runs this by its bare name, so a copy has to lie in the folder that becomes the
    // current directory.
    dir.write("every_class.lua", readFile(kScripts + "/every_class.lua"));
    // Matches the "lib/?.lua" that init.lua puts at the front of package.path.
    dir.write("lib/vecmath.lua", readFile(std::string(SAMPLE_LIB_DIR) + "/vecmath.lua"));
    // Runs once per pass. No Lua value survives the restart, so the file first.done tells the
    // passes apart, and passes.txt is appended to and flushed after each note. The second pass
    // takes its notes before dofile, because every_class.lua itself starts an engine and makes
    // materials. The first pass restarts from the display function, right after beginDraw with no
    // endDraw, and the second ends the loop with sys.exit().
    dir.write("init.lua", R"(
        package.path = "lib/?.lua;" .. package.path
        require("vecmath")
        local passes = io.open("passes.txt", "a")
        local function note(...) passes:write(table.concat({...}, " "), "\n") passes:flush() end
        local second = io.open("first.done") ~= nil
        if second then
            local missing = {}
            for _, name in ipairs({
                    "EngineSystems", "Renderer", "Scene", "Node", "Camera", "CameraControls", "Mesh",
                    "RenderableMesh", "RenderableTexture", "RenderableShader", "RenderBuffer", "RenderWindow",
                    "VPXPlayer", "SSAOFilter", "FogFilter", "Tonemapper", "RenderEntity", "MeshEntity",
                    "Skeleton", "LightEntity", "OccluderEntity", "ParticleEntity", "ParticleSystem",
                    "ParticleEmitter", "MeshCDF", "Model", "Material", "Font", "Animation",
                    "AnimationController", "AnimationState", "AssetProcessor", "DebugDraw", "ImmediateMode",
                    "Graphics", "PhysicsEngine", "DynamicsWorld", "CollisionMesh", "CollisionShape",
                    "PlaneShape", "BoxShape", "SphereShape", "MeshShape", "RigidBody", "PhysicsMaterial",
                    "CharacterController", "AudioEngine", "AudioWorld", "AudioListener", "Sample",
                    "SoundSource", "HeightmapBuilder"
            }) do
                if type(_G[name]) ~= "table" or rawget(_G[name], "type") ~= name then missing[#missing + 1] = name end
            end
            note("classes", #missing == 0 and "all" or table.concat(missing, ","))
            note("active", select(2, pcall(Renderer.active)))
            note("material", tostring(Material.findMaterialByName("every/stone")))
            note("drawing", select(2, pcall(ImmediateMode.drawLine, 0, 0, 1, 1)))
        end
        dofile("every_class.lua")
        note("pass", second and "2" or "1", tostring(Renderer.active() ~= nil))
        if second then
            sys.exit()
        else
            io.open("first.done", "w"):close()
            sys.displayFunc(function()
                ImmediateMode.beginDraw()
                sys.restart()
            end)
        end
    )");
    // The script's relative paths, passes.txt and first.done among them, depend on this, so it
    // comes before the application runs.
    core::setCurrentDirectory(dir.path().c_str());
    core::Profiler::DrawTextFunction previousDraw = core::Profiler::setDrawTextFunction(nullptr);
    {
        // The inner scope destroys the application before the checks below, which expect no engine
        // and no live resource.
        Application application;
        composeApplication(application);
        // Comes after composeApplication, so that this logging renderer takes the place of any
        // OpenGL factory registered there.
        engine::registerRendererFactory(engine::Renderer::EngineOpenGL, testing_support::createLoggingRenderer);
        // A single call covers both passes; the restart happens inside it.
        application.run();
    }
    core::Profiler::setDrawTextFunction(previousDraw);
    // Pass 1 writes one line only, as the other notes are taken when first.done exists. The
    // "active" and "drawing" lines are the error messages that pcall caught, so a change to either
    // wording has to be made here too.
    EXPECT_EQ(dir.read("passes.txt"),
              "pass 1 true\n"
              "classes all\n"
              "active engine not initialized\n"
              "material nil\n"
              "drawing ImmediateMode.beginDraw() not called\n"
              "pass 2 true\n");
    EXPECT_EQ(engine::g_engineSystems, nullptr);
    EXPECT_EQ(g_liveResources, 0);
}
