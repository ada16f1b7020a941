// EngineSystems and Renderer from Lua, through the recording renderer behind the factories.
#include "RendererTest.h"

#include "bindings/RendererBindings.h"
#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/TextureAssetProcessorPVR.h"

#include <functional>

namespace {

using testing_support::LuaCase;
using testing_support::RecordingRenderer;

// Fixture for tests that create the engine themselves: SetUp leaves it uncreated, since a second
// create in the same process state fails with "already created".
class EngineSystemsBindingTest : public testing_support::RendererTest
{
protected:
    // What the last create handed to init; then the engine goes again.
    std::string initOf(const std::string& options)
    {
        // Evaluates to "userdata" when create succeeds; a failure would show up here as other
        // text, so the comparison in the caller also catches an engine that was not made.
        std::string result = evaluate("return type(EngineSystems.create(" + options + "))");
        // init is the first call a new renderer records, hence front(). It has to be read before
        // the engine is destroyed, because recording() goes through the current renderer. With
        // 'gles2' there is none, which gives "no renderer".
        std::string init = recording() && !recording()->calls.empty() ? recording()->calls.front() : "no renderer";
        // Without these two steps the next row's create would raise "already created". The engine
        // goes first, then the hold on the frame it may present into.
        engine::destroyEngineSystems();
        releaseEngineFrame();
        return result + " " + init;
    }
};

// A factory in the form registerRendererFactory takes. The renderer itself is made without
// trouble; only its later init fails, with the message "init failed".
engine::Renderer* createFailingRenderer()
{
    testing_support::LoggingRenderer* renderer = new testing_support::LoggingRenderer;
    renderer->failing.insert("init");
    return renderer;
}

// Runs each options table through a full create and destroy and compares the arguments that
// reached init. Every row spells out the whole call, so an option that changed a neighbouring
// setting would fail too.
TEST_F(EngineSystemsBindingTest, OptionsReachTheSettings)
{
    struct Row
    {
        const char* options;
        const char* init;   // render engine, window, width, height, multisamples, windowed, vsync, path, notebook
    };
    // The first argument is the render engine: 0 for the default and 'd3d9', 2 for 'opengl'.
    // verticalSync maps false to 0, true to 1 and 'triple_buffer' to 2. A single 0 drops both
    // sizes: {width = 0, height = 600} gives 1280 x 720, not 1280 x 600.
    const Row rows[] = {
        {"", "init(0, null, 1280, 720, 0, true, 1, , false)"},
        {"nil", "init(0, null, 1280, 720, 0, true, 1, , false)"},
        {"{width = 800, height = 600}", "init(0, null, 800, 600, 0, true, 1, , false)"},
        // Without a main Frame a 0 keeps the defaults.
        {"{width = 0, height = 600}", "init(0, null, 1280, 720, 0, true, 1, , false)"},
        {"{width = 640, height = 480, dontAdjustFrame = true}", "init(0, null, 640, 480, 0, true, 1, , false)"},
        {"{windowed = false}", "init(0, null, 1280, 720, 0, false, 1, , false)"},
        {"{verticalSync = false}", "init(0, null, 1280, 720, 0, true, 0, , false)"},
        {"{verticalSync = true}", "init(0, null, 1280, 720, 0, true, 1, , false)"},
        {"{verticalSync = 'triple_buffer'}", "init(0, null, 1280, 720, 0, true, 2, , false)"},
        {"{multisamples = 4}", "init(0, null, 1280, 720, 4, true, 1, , false)"},
        {"{altShaderPath = 'alt'}", "init(0, null, 1280, 720, 0, true, 1, alt, false)"},
        {"{notebookMode = true}", "init(0, null, 1280, 720, 0, true, 1, , true)"},
        {"{renderEngine = 'opengl'}", "init(2, null, 1280, 720, 0, true, 1, , false)"},
        {"{renderEngine = 'd3d9', physicsEngine = 'null', audioEngine = 'null'}",
         "init(0, null, 1280, 720, 0, true, 1, , false)"},
    };
    // initOf puts the Lua type before the recorded call, so the "userdata " prefix demands a
    // successful create as well as the right arguments.
    for (const Row& row : rows) {
        EXPECT_EQ(initOf(row.options), std::string("userdata ") + row.init) << row.options;
    }
    // The altShaderPath row used the folder 'alt'. Search paths are not owned by the engine
    // object, so it is taken off here to keep later tests from seeing it.
    core::FileSystem::removeSearchPath("alt");
    // An engine can exist without a renderer: create returns a userdata although nothing was
    // recorded.
    EXPECT_EQ(initOf("{renderEngine = 'gles2'}"), "userdata no renderer");
}

// The order of the cases matters. The failing creates come first and must leave no engine behind,
// or "success" would fail; everything after "success" relies on the engine it made.
TEST_F(EngineSystemsBindingTest, FailuresThenASuccessfulCreate)
{
    // Some expected errors hold only part of the message, such as the "read in order" one. That
    // row has two bad options, and the number error shows that height is read before windowed. Bad
    // names raise an error, while known engines that cannot be had return nil and a message. After
    // engine:dispose() a create still says "already created", so the Lua object does not own the
    // engine.
    expectCases({
                // Option values are checked at the stack top, which LuaJIT names by its slot (#3).
        {"not a table", "return EngineSystems.create(5)", "error: bad argument #1 to '?' (table expected, got number)"},
        {"width", "return EngineSystems.create({width = 'x'})", "error: bad argument #3 to '?' (number expected, got string)"},
        {"windowed", "return EngineSystems.create({windowed = 1})", "error: #3 to '?' (boolean expected, got number)"},
        {"path", "return EngineSystems.create({altShaderPath = {}})", "error: #3 to '?' (string expected, got table)"},
        {"read in order", "return EngineSystems.create({height = {}, windowed = 1})", "error: (number expected, got table)"},
        {"vsync case", "return EngineSystems.create({verticalSync = 'Triple_Buffer'})",
         "error: invalid vertical sync mode"},
        {"vsync number", "return EngineSystems.create({verticalSync = 2})", "error: invalid vertical sync mode"},
        {"engine name", "return EngineSystems.create({renderEngine = 'vulkan'})", "error: invalid enum"},
        {"physics name", "return EngineSystems.create({physicsEngine = 'havok'})", "error: invalid enum"},
        {"physx", "return EngineSystems.create({physicsEngine = 'physx'})", "nil, Invalid physics engine"},
        {"openal", "return EngineSystems.create({audioEngine = 'openal'})", "nil, Invalid audio engine"},
        {"success", "engine = EngineSystems.create() return type(engine), Renderer.active() ~= nil", "userdata, true"},
        {"twice", "return EngineSystems.create()", "error: already created"},
        {"borrowed", "engine:dispose() return errorOf(EngineSystems.create)", "already created"},
        {"no renderer beside it", "return Renderer.create('opengl')", "error: renderer already created"},
        {"on the class", "return EngineSystems.configureAssetPipeline(EngineSystems, 'gles2')",
         "error: EngineSystems expected, got table"},
    });
    // The dispose in the "borrowed" case has not destroyed the engine.
    EXPECT_NE(engine::g_engineSystems, nullptr);
}

// A renderer that fails in init must leave neither global set, so that a later create in the same
// state can succeed.
TEST_F(EngineSystemsBindingTest, AFailingInitLeavesNoEngine)
{
    // Slot 0 is the engine that create() picks without options, so the plain create below gets the
    // failing renderer.
    engine::registerRendererFactory(0, createFailingRenderer);
    expectCases({{"init", "return EngineSystems.create()", "nil, init failed"}});
    EXPECT_EQ(engine::g_engineSystems, nullptr);
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
    // The factory table outlives the failed create, so the working factory has to be put back
    // before the second attempt.
    engine::registerRendererFactory(0, testing_support::createLoggingRenderer);
    expectCases({{"again", "return type(EngineSystems.create())", "userdata"}});
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_NE(engine::g_engineSystems, nullptr);
    EXPECT_NE(engine::g_engineSystems->getRenderer(), nullptr);
}

// Reading options can run Lua code, which can itself create an engine. The check for an existing
// engine therefore has to hold after the options are read, not only on entry.
TEST_F(EngineSystemsBindingTest, AnEngineMadeWhileTheOptionsAreRead)
{
    // The table is empty, so each lookup goes to __index. The lookup of 'width' creates the inner
    // engine in the middle of the outer create; the outer one then fails and the inner one stays
    // usable.
    expectCases({{"nested", "local options = setmetatable({}, {__index = function(t, key)"
                            " if key == 'width' then inner = EngineSystems.create() end end})"
                            " return errorOf(EngineSystems.create, options), type(inner)",
                  "already created, userdata"}});
    // The failing outer create must not take the inner engine down with it.
    EXPECT_NE(engine::g_engineSystems, nullptr);
}

// Uses 'gles2' so that the pipeline is configured with no renderer present, and checks the outcome
// on the C++ side, since the Lua call returns nothing.
TEST_F(EngineSystemsBindingTest, ConfigureAssetPipeline)
{
    expectCases({
        {"create", "engine = EngineSystems.create({renderEngine = 'gles2'}) return Renderer.active()", "nil"},
        {"bad platform", "return engine:configureAssetPipeline('ios')", "error: invalid enum"},
        {"gles2", "return engine:configureAssetPipeline('gles2')", ""},
    });
    // Asks for the processor by asset type and file name, as an import of a.tga would. The
    // dynamic_cast gives null both when no processor is found and when it is of another class, so
    // one check covers both.
    engine::AssetProcessor* processor = engine::findAssetProcessor(engine::AssetProcessor::AssetType::Texture, "a.tga");
    EXPECT_NE(dynamic_cast<engine::TextureAssetProcessorPVR*>(processor), nullptr);
}

// Fixture for tests that need a running renderer. It leaves the Lua globals engine and r for the
// chunks, and recording() gives the C++ view of the same renderer as r.
class RendererSwitchTest : public testing_support::RendererTest
{
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        // Any error text fails the set-up at once, as the chunks of each test use r without
        // checking it.
        ASSERT_EQ(run("engine = EngineSystems.create() r = Renderer.active()"), "");
        ASSERT_NE(recording(), nullptr);
        // The debug-draw flush makes the font's texture amid the recorded frame.
        recording()->flushDebugDraw = false;
    }
};

// Writes each switch from Lua, reads it back from Lua and then compares the C++ member, so a
// getter and setter that agree with each other but use the wrong member are caught.
TEST_F(RendererSwitchTest, SwitchesAndProperties)
{
    using engine::Renderer;
    // One switch: its name as used after get and set, the Lua literal to write, and a reader for
    // the member behind it.
    struct Row
    {
        const char* name;
        bool property;          // else only the accessors
        const char* value;
        const char* expected;   // the default, then the value read back
        std::function<std::string(const Renderer&)> field;
    };
    // Turns a pointer to a bool member into a reader that returns "true" or "false", the same text
    // Lua's value gives, so both sides compare as strings.
    auto flag = [](bool Renderer::*member) {
        return [member](const Renderer& r) { return std::string(r.*member ? "true" : "false"); };
    };
    // The same for int members: -7 becomes "-7".
    auto number = [](int Renderer::*member) {
        return [member](const Renderer& r) { return std::to_string(r.*member); };
    };
    // Each written value differs from the default, so a setter that does nothing fails. The -7 for
    // ShadowQuality and the 9 for the divider are expected back unchanged: the binding does not
    // limit the range.
    const Row rows[] = {
        {"Wireframe", true, "true", "false, true", flag(&Renderer::m_wireframe)},
        {"AmbientOcclusion", true, "true", "false, true", flag(&Renderer::m_ambientOcclusion)},
        {"Fog", true, "true", "false, true", flag(&Renderer::m_fog)},
        {"DiffuseMapping", true, "false", "true, false", flag(&Renderer::m_diffuseMapping)},
        {"NormalMapping", true, "false", "true, false", flag(&Renderer::m_normalMapping)},
        {"TextureFilter", true, "0", "2, 0", number(&Renderer::m_textureFilter)},
        {"FXAA", true, "true", "false, true", flag(&Renderer::m_fxaa)},
        {"OcclusionCulling", false, "false", "true, false", flag(&Renderer::m_occlusionCulling)},
        {"RenderMeshes", true, "false", "true, false", flag(&Renderer::m_renderMeshes)},
        {"RenderShadows", true, "false", "true, false", flag(&Renderer::m_renderShadows)},
        {"ShadowQuality", true, "-7", "1, -7", number(&Renderer::m_shadowQuality)},
        {"OcclusionCullingResolutionDivider", false, "9", "3, 9",
         number(&Renderer::m_occlusionCullingResolutionDivider)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string name = row.name;
        // For Fog this builds "local before = r.Fog r.Fog = true", for OcclusionCulling "local
        // before = r:getOcclusionCulling() r:setOcclusionCulling(false)". The old value has to be
        // read before the write to check the default.
        std::string chunk = row.property
                                ? "local before = r." + name + " r." + name + " = " + row.value
                                : "local before = r:get" + name + "() r:set" + name + "(" + row.value + ")";
        // The getter is used for the second read in both forms, so a property row also shows that
        // property and accessor share one value.
        chunk += " return before, r:get" + name + "()";
        EXPECT_EQ(evaluate(chunk), row.expected);
        std::string expected = row.expected;
        // Takes what follows the separator: "false, true" becomes "true". The 2 skips the comma
        // and the space.
        EXPECT_EQ(row.field(*recording()), expected.substr(expected.find(", ") + 2));
    }
    // These cases share one renderer, and the checks below depend on what they leave set. In
    // "colour", c is read before the write and still holds 50, 50, 50, 255 after it, so the
    // property gives a copy. 'FF008040' splits into FF, 00, 80, 40, that is 255, 0, 128, 64 with
    // alpha last. DrawNormalBuffer and DrawLightBuffer are known names without accessors and raise
    // an error, whereas reading the unknown Foo gives nil.
    expectCases({
        {"colour", "local c = r.ClearColor r.ClearColor = 'FF008040' local d = r:getClearColor()"
                   " return c[1], c[2], c[3], c[4], d[1], d[2], d[3], d[4]",
         "50, 50, 50, 255, 255, 0, 128, 64"},
        {"number for a boolean", "r:setWireframe(1)", "error: boolean expected, got number"},
        {"nil for a boolean", "r.Fog = nil", "error: boolean expected, got nil"},
        {"text for a number", "r:setShadowQuality('many')", "error: number expected, got string"},
        {"no accessor read", "return r.DrawNormalBuffer", "error: internal error: property accessor not found"},
        {"no accessor write", "r.DrawLightBuffer = true", "error: internal error: property accessor not found"},
        {"unknown field", "r.Foo = 1", "error: attempt to set invalid property 'Foo'"},
        {"unknown read", "return r.Foo", "nil"},
        {"flag", "r:setFlag('draw_light_buffer', true)"
                 " return r:getFlag('draw_light_buffer'), r:getFlag('draw_normal_buffer')", "true, false"},
        {"flag name", "r:setFlag('draw_everything', true)", "error: invalid enum"},
        {"flag value", "r:setFlag('force_notebook_mode', 1)", "error: boolean expected, got number"},
        {"second flag", "r:setFlag('force_notebook_mode', true)", ""},
        {"method on the class", "return Renderer.getWireframe(Renderer)", "error: Renderer expected, got table"},
        {"viewport", "r:setViewport(1, 2, 3, 4)", ""},
    });
    // Exactly the two flags set by "flag" and "second flag" remain; the rejected name and the
    // rejected value have added no bit.
    EXPECT_EQ(recording()->m_debugFlags, engine::Renderer::DrawLightBuffer | engine::Renderer::ForceNotebookMode);
    const core::Color& c = recording()->m_clearColor;
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{255, 0, 128, 64}));
    const engine::Renderer::Viewport& v = recording()->m_viewport;
    EXPECT_EQ((std::vector<int>{v.x, v.y, v.width, v.height}), (std::vector<int>{1, 2, 3, 4}));
    // Clearing one flag must leave the other bit alone, which the comparison below checks.
    expectCases({{"clear", "r:setFlag('draw_light_buffer', false) return r:getFlag('draw_light_buffer')", "false"}});
    EXPECT_EQ(recording()->m_debugFlags, engine::Renderer::ForceNotebookMode);
}

// Sets answers on the recording renderer and reads them from Lua, or makes a call from Lua and
// reads the recorded text. lastCall() sees only the newest call, so each check directly follows
// the case it belongs to.
TEST_F(RendererSwitchTest, QueriesAndPlainCalls)
{
    RecordingRenderer* renderer = recording();
    renderer->info.vendor = "Acme";
    renderer->info.renderer = "Rasta 3";
    // Only two numbers are given per entry; the third field that Lua reads as t[1][3] is then 0.
    renderer->resolutions = {{640, 480}, {1920, 1080}};
    // 4294967295 is the largest unsigned 32-bit value. Lua must get it as a positive number, not
    // as -1.
    expectCases({
        {"info", "return dump(r:getRendererInfo())", "renderer=Rasta 3 vendor=Acme"},
        {"resolutions", "local t = r:enumerateResolutions() return #t, t[1][1], t[1][2], t[1][3], t[2][1], t[2][2]",
         "2, 640, 480, 0, 1920, 1080"},
        {"memory", "return r:getAvailableTextureMemory()", "4294967295"},
        {"ready", "return r:isReadyToRender()", "true"},
        {"geometry buffer", "return r:getGeometryBuffer()", "nil"},
        {"resize", "r:resizeRenderBuffers(320, 240)", ""},
    });
    EXPECT_EQ(lastCall(), "resizeRenderBuffers(320, 240)");
    // Other answers than before, so that a binding returning constants would fail.
    renderer->readyToRender = false;
    renderer->textureMemory = 5;
    expectCases({
        {"not ready", "return r:isReadyToRender()", "false"},
        {"less memory", "return r:getAvailableTextureMemory()", "5"},
        {"screenshot", "r:saveScreenShot('shot.png')", ""},
    });
    EXPECT_EQ(lastCall(), "saveScreenShot(shot.png)");
    // The plane may come as four numbers or as a table with a normal n and a distance d. Both end
    // as one plane of four values: n = (1, 0, 0) with d = -2 is recorded as {1 0 0 -2}.
    expectCases({{"plane from numbers", "r:setRefractionClipPlane(0, 1, 0, 5)", ""}});
    EXPECT_EQ(lastCall(), "setRefractionClipPlane({0 1 0 5})");
    expectCases({{"plane table", "r:setRefractionClipPlane({n = vec(1, 0, 0), d = -2})", ""}});
    EXPECT_EQ(lastCall(), "setRefractionClipPlane({1 0 0 -2})");
    expectCases({{"no window", "r:setRenderWindow(nil)", ""}});
    EXPECT_EQ(lastCall(), "setRenderWindow(null)");
}

// Covers the two optional arguments after scene and camera, a target texture and a number, by
// comparing the recorded call with the addresses of the real objects.
TEST_F(RendererSwitchTest, RenderSceneArguments)
{
    // Kept in globals so that the objects are not collected while their descriptions are compared
    // in the rows.
    ASSERT_EQ(run("scene, camera, target = testScene(), testCamera(), testTexture(4, 4)"), "");
    const std::string scene = RecordingRenderer::describe(globalObject<engine::Scene>("scene"));
    const std::string camera = RecordingRenderer::describe(globalObject<engine::Camera>("camera"));
    const std::string target = RecordingRenderer::describe(globalObject<engine::RenderableTexture>("target"));
    struct Row
    {
        const char* arguments;
        std::string call;
    };
    const std::string prefix = "renderScene(" + scene + ", " + camera + ", ";
    // A third argument that is no texture counts as no target and raises no error. It is not taken
    // for the number either: "scene, camera, 4" gives null and -1, while "scene, camera, nil, 4"
    // gives null and 4.
    const Row rows[] = {
        {"scene, camera, nil, 4", prefix + "null, 4)"},
        {"scene, camera", prefix + "null, -1)"},
        {"scene, camera, 4", prefix + "null, -1)"},
        {"scene, camera, camera, 2", prefix + "null, 2)"},
        {"scene, camera, target", prefix + target + ", -1)"},
        {"scene, camera, target, 6", prefix + target + ", 6)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(evaluate(std::string("r:renderScene(") + row.arguments + ")"), "") << row.arguments;
        EXPECT_EQ(lastCall(), row.call) << row.arguments;
    }
    // Scene and camera are checked strictly, unlike the target, and so is a fourth argument when
    // it is given.
    expectCases({
        {"swapped", "r:renderScene(camera, scene)", "error: 'renderScene' (Scene expected, got userdata)"},
        {"no camera", "r:renderScene(scene)", "error: Camera expected, got no value"},
        {"mask", "r:renderScene(scene, camera, nil, 'x')", "error: number expected, got string"},
    });
}

// The statistics live in a global, not in the renderer, so getRenderStats is called without an
// object and ignores what it is passed.
TEST_F(RendererSwitchTest, RenderStatsOfAFrame)
{
    const char* allZero = "bind_material=0 bind_shader=0 draw_segments=0 render_triangles=0 shadow_segments=0 "
                          "visible_lights=0 visible_meshes=0 visible_occluders=0 visible_particle_systems=0";
    // The second case continues the frame begun in the first. The box of testScene() lies in view
    // of testCamera(), hence visible_meshes=1; the drawing counters stay 0.
    expectCases({
        {"any argument", "r:beginRender() return dump(Renderer.getRenderStats(42))", allZero},
        {"after a frame", "r:renderScene(testScene(), testCamera()) return dump(Renderer.getRenderStats())",
         "bind_material=0 bind_shader=0 draw_segments=0 render_triangles=0 shadow_segments=0 "
         "visible_lights=0 visible_meshes=1 visible_occluders=0 visible_particle_systems=0"},
    });
    // Sets two counters to different values directly, so that swapped fields would show.
    engine::g_renderStats.renderTriangles = 12;
    engine::g_renderStats.bindMaterial = 3;
    expectCases({{"counters", "local s = r.getRenderStats() return s.render_triangles, s.bind_material", "12, 3"}});
    // The counters are global and would otherwise carry 12 and 3 into later tests.
    engine::g_renderStats = engine::RenderStats();
}

// The physics step has to be opened before the scene is drawn and closed after it, also when
// drawing fails.
TEST_F(RendererSwitchTest, RenderSceneAndSimulatePhysicsBracketsTheFrame)
{
    ASSERT_EQ(run("scene, camera, world = testScene(), testCamera(), testWorld()"), "");
    const std::string frame = "renderScene(" + RecordingRenderer::describe(globalObject<engine::Scene>("scene")) +
                              ", " + RecordingRenderer::describe(globalObject<engine::Camera>("camera")) +
                              ", null, -1)";
    // The test world logs into the renderer's own call list, which is what makes the order between
    // world and renderer calls visible.
    const std::vector<std::string> steps = {"beginSimulation()", frame, "endSimulation()"};
    // Copies the newest three calls. The min keeps the start iterator inside the list: with two
    // calls recorded it goes back two, not three.
    auto lastThree = [] {
        const std::vector<std::string>& calls = recording()->calls;
        return std::vector<std::string>(calls.end() - std::min<size_t>(3, calls.size()), calls.end());
    };
    expectCases({{"frame", "r:renderSceneAndSimulatePhysics(scene, camera, world)", ""}});
    EXPECT_EQ(lastThree(), steps);
    // From here renderScene throws. The same three steps are expected, so endSimulation() must run
    // before the error reaches Lua.
    recording()->failing.insert("renderScene");
    expectCases({{"failing frame", "r:renderSceneAndSimulatePhysics(scene, camera, world)", "error: renderScene failed"}});
    EXPECT_EQ(lastThree(), steps);
    expectCases({{"no world", "r:renderSceneAndSimulatePhysics(scene, camera, scene)",
                  "error: DynamicsWorld expected, got userdata"}});
}

// Every engine failure of a binding arrives as a Lua error with the exception's message.
TEST_F(RendererSwitchTest, EveryConversion)
{
    // Made before any slot is set to fail, because the rows below make the creation of shaders,
    // players and textures fail in turn.
    ASSERT_EQ(run("scene, camera, image = testScene(), testCamera(), Image.create(2, 2)"
                  " shader, player = RenderableShader.create(), VPXPlayer.create()"),
              "");
    // slot names the call that is made to fail; the same word starts the expected message, so
    // "endRender" gives "error: endRender failed".
    struct Row
    {
        const char* slot;
        const char* chunk;
    };
    // createRenderableTexture and createRenderableShader appear twice because two Lua functions
    // lead to each, and both have to convert the exception.
    const Row rows[] = {
        {"beginRender", "r:beginRender()"},
        {"renderScene", "r:renderScene(scene, camera)"},
        {"endRender", "r:endRender()"},
        {"isReadyToRender", "r:isReadyToRender()"},
        {"enumerateResolutions", "r:enumerateResolutions()"},
        {"saveScreenShot", "r:saveScreenShot('a.png')"},
        {"createRenderableMesh", "RenderableMesh.create(Mesh.createBox())"},
        {"createRenderableTexture", "RenderableTexture.create(image)"},
        {"createRenderableTexture", "RenderableTexture.load('a.tga')"},
        {"createRenderableShader", "RenderableShader.create()"},
        {"createRenderableShader", "RenderableShader.createPostProcessShader('p.fsh')"},
        {"createRenderBuffer", "RenderBuffer.create(4, 4, 'rgba_8')"},
        {"createVPXPlayer", "VPXPlayer.create()"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chunk);
        // Assigning replaces the set, so only this row's slot fails and the previous one works
        // again.
        recording()->failing = {row.slot};
        EXPECT_EQ(evaluate(row.chunk), std::string("error: ") + row.slot + " failed");
    }
    recording()->failing.clear();

    // The shader and the player were made before; their slots fail on their own lists.
    const Row objectRows[] = {
        {"initLightPrePassRendererShader", "shader:initLightPrePassRendererShader()"},
        {"initNotebookRendererShader", "shader:initNotebookRendererShader()"},
        {"open", "player:open('v.ivf')"},
        {"close", "player:close()"},
        {"update", "player:update()"},
        {"isDone", "player:isDone()"},
    };
    // The downcasts hold because the recording renderer made both objects.
    auto* shader = static_cast<testing_support::RecordingShader*>(globalObject<engine::RenderableShader>("shader"));
    auto* player = static_cast<testing_support::RecordingVPXPlayer*>(globalObject<engine::VPXPlayer>("player"));
    for (const Row& row : objectRows) {
        SCOPED_TRACE(row.chunk);
        // The slot goes on both lists, as a row does not say whether it is for the shader or the
        // player; the chunk calls just one of them.
        shader->failing = {row.slot};
        player->options.failing = {row.slot};
        EXPECT_EQ(evaluate(row.chunk), std::string("error: ") + row.slot + " failed");
    }
    shader->failing.clear();
    player->options.failing.clear();
    // A shader whose post-process init throws is deleted again (the sanitizer build sees it).
    recording()->failing = {"createPostProcessShader"};
    // Here createRenderableShader is no longer set to fail, so the shader exists by the time the
    // error comes, unlike in the row for the same chunk above.
    expectCases({{"post-process init", "RenderableShader.createPostProcessShader('p.fsh')",
                  "error: createPostProcessShader failed"}});
}

} // namespace
