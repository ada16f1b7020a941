// The renderer's resources, the video player and the post filters from Lua, and who owns what
// when renderers, resources and the Lua state go in any order.
#include "RendererTest.h"

#include "engine/scene/AudioEngineNull.h"
#include "engine/scene/FogFilter.h"

namespace {

using testing_support::RecordingRenderer;
using testing_support::RecordingShader;
using testing_support::RecordingTexture;

// A sound sample registered under a file name.
class NamedSample : public engine::SampleNull
{
public:
    // Sets the file name directly, so the sample can take a texture's name without any sound file
    // being read.
    explicit NamedSample(const char* name) { m_fileName = name; }
};

// For tests that need a running engine from the start. Tests that make or destroy the renderer
// themselves use the other fixture, which leaves that to them.
class RenderResourcesTest : public testing_support::RendererTest
{
protected:
    // Leaves two globals for the chunks: engine, which keeps the engine reachable, and r, the
    // active renderer's proxy.
    void SetUp() override
    {
        // The base set-up has to come first, since the chunk below needs its Lua state and back
        // end.
        RendererTest::SetUp();
        ASSERT_EQ(run("engine = EngineSystems.create() r = Renderer.active()"), "");
        // The tests dereference recording() without a check of their own.
        ASSERT_NE(recording(), nullptr);
    }
};

// The chunks leave a, b and t as globals, and the checks after them look at the same objects
// natively.
TEST_F(RenderResourcesTest, TheResourceEdgeCases)
{
    // An argument given as nil is not the same as one left out: load with a nil skip count or a
    // nil flag raises an error. Lookups by file name are case sensitive, so A.TGA finds nothing.
    // In the material case the first segment has no material and leaves nil at index 1, while
    // index 2 is still filled, so the list keeps segment positions. Box sizes 2, 4, 6 give half
    // sizes 1, 2, 3.
    expectCases({
        {"two loads, one texture", "a = RenderableTexture.load('a.tga') b = RenderableTexture.load('a.tga')"
                                   " return a == b, RenderableTexture.getTextureByFilename('a.tga') == b,"
                                   " RenderableTexture.getTextureByFilename('A.TGA')",
         "false, true, nil"},
        {"skip and flag", "t = RenderableTexture.load('b.tga', 2, true) return t:getWidth()", "0"},
        {"skip nil", "RenderableTexture.load('c.tga', nil)", "error: number expected, got nil"},
        {"flag nil", "RenderableTexture.load('c.tga', 1, nil)", "error: boolean expected, got nil"},
        {"render buffer", "local b = RenderBuffer.create(64, 32, 'rgba_16f')"
                          " return getmetatable(b) == RenderableTexture, b:getWidth(), b:getHeight()",
         "true, 64, 32"},
        {"buffer width", "RenderBuffer.create(0, 32, 'rgba_8')", "error: bad argument #1 to 'create' (invalid size)"},
        {"buffer height", "RenderBuffer.create(4, -1, 'rgba_8')", "error: bad argument #2 to 'create' (invalid size)"},
        {"buffer format", "RenderBuffer.create(4, 4, 'rgb_565')", "error: invalid enum"},
        {"no source", "return RenderableMesh.create(Mesh.createBox()):getSourceData()", "nil"},
        {"kept source", "local m = RenderableMesh.create(Mesh.createBox(), true):getSourceData()"
                        " return getmetatable(m) == Mesh",
         "true"},
        {"keep nil", "RenderableMesh.create(Mesh.createBox(), nil)", "error: boolean expected, got nil"},
        {"not a mesh", "RenderableMesh.create(testTexture())", "error: Mesh expected, got userdata"},
        {"material hole", "local t = RenderableMesh.create(testMesh()):getMaterials()"
                          " return t[1], getmetatable(t[2]) == Material",
         "nil, true"},
        {"bounds", "local b = RenderableMesh.create(Mesh.createBox(2, 4, 6)):getBoundingBox()"
                   " return b.pos[1], b.pos[2], b.hsize[1], b.hsize[2], b.hsize[3]",
         "0, 0, 1, 2, 3"},
        {"file name", "return RenderableMesh.create(Mesh.createBox()):getFilename()", ""},
        {"reinit", "local m = RenderableMesh.create(Mesh.createBox()) m:init(Mesh.createBox(), true)"
                   " return m:getSourceData() ~= nil",
         "true"},
        {"image", "local t = RenderableTexture.create(Image.create(3, 2)) return t:getWidth(), t:getHeight()", "3, 2"},
        {"save", "testTexture():save('out.dds')", ""},
        {"not a frame", "RenderWindow.create(testTexture())", "error: Frame expected, got userdata"},
    });
    engine::RenderableTexture* a = globalObject<engine::RenderableTexture>("a");
    ASSERT_NE(a, nullptr);
    // The two proxies compare unequal in Lua, yet they stand for one native texture.
    EXPECT_EQ(a, globalObject<engine::RenderableTexture>("b"));
    EXPECT_EQ(countOf(a), 2) << "one count per load";
    // The cast holds because the recording renderer makes the textures in this fixture.
    const std::vector<RecordingTexture::Load>& loads =
        static_cast<RecordingTexture*>(globalObject<engine::RenderableTexture>("t"))->loads;
    // Stops the test before loads[0] is read from an empty list.
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].fileName, "b.tga");
    EXPECT_EQ(loads[0].skipLevels, 2);
    // The third argument of load ends up as the sRGB flag.
    EXPECT_TRUE(loads[0].sRGB);
}

// A file name can belong to resources of different types, so the texture lookup has to check the
// type as well as the name. The sample is held by a shared pointer and stays registered until the
// test ends.
TEST_F(RenderResourcesTest, TypedLookupAndFailedLoads)
{
    // A sound sample of the name is no texture.
    core::SharedPtr<engine::Sample> sample(new NamedSample("a.tga"));
    // From here on loads fail inside the recording texture, which lets the error path run without
    // a broken file.
    recording()->textureOptions.failLoadFromFile = true;
    expectCases({
        {"sample", "return RenderableTexture.getTextureByFilename('a.tga')", "nil"},
        {"failed load", "return RenderableTexture.load('x.tga')", "error: loadFromFile failed"},
    });
    // A failed load must leave nothing registered, or a later load of the same name would find a
    // texture without content.
    EXPECT_EQ(core::FileResource::find("x.tga"), nullptr);
    // Loading has to work again for the next case, where the sample still holds the name a.tga.
    recording()->textureOptions.failLoadFromFile = false;
    // The name is taken by a sample, yet load must make a real texture and not hand back or trip
    // over the other resource.
    expectCases({{"a texture beside the sample", "return getmetatable(RenderableTexture.load('a.tga')) == RenderableTexture",
                  "true"}});
}

// The results seen in Lua and the calls the recording shader logged are checked separately, since
// neither shows the whole path of the names.
TEST_F(RenderResourcesTest, ShaderSets)
{
    // With no names given the call returns the shader itself; with names it returns the last one
    // passed, as u and 5 show.
    expectCases({
        {"notebook defaults", "s = RenderableShader.create() return s:initNotebookRendererShader() == s", "true"},
        {"names in order", "return s:initLightPrePassRendererShader('m', nil, 'g', 'u')", "u"},
        {"all five", "return s:initLightPrePassRendererShader('1', '2', '3', '4', '5')", "5"},
        {"not a name", "s:initNotebookRendererShader({})", "error: string expected, got table"},
        {"post process", "p = RenderableShader.createPostProcessShader('blur.fsh') return getmetatable(p) == RenderableShader",
         "true"},
        {"on the class", "RenderableShader.initNotebookRendererShader(RenderableShader)",
         "error: RenderableShader expected, got table"},
    });
    const auto* s = static_cast<RecordingShader*>(globalObject<engine::RenderableShader>("s"));
    // A name passed as nil and a name left out both arrive as null, and the other names keep their
    // positions. The call with a table as its name is missing from the log because it failed
    // before reaching the shader.
    EXPECT_EQ(s->calls, (std::vector<std::string>{"initNotebookRendererShader(null, null, null)",
                                                  "initLightPrePassRendererShader(m, null, g, u, null)",
                                                  "initLightPrePassRendererShader(1, 2, 3, 4, 5)"}));
    // The post process shader is a separate object with its own log, which holds just its
    // creation.
    const auto* p = static_cast<RecordingShader*>(globalObject<engine::RenderableShader>("p"));
    EXPECT_EQ(p->calls, (std::vector<std::string>{"createPostProcessShader(blur.fsh)"}));
}

// The cases run in order and share the globals s, f and t, so each one sees the settings left by
// those before it. The native checks then read the final state.
TEST_F(RenderResourcesTest, PostFilters)
{
    // The filter getters work on the class as well as on a renderer and ignore an extra argument
    // such as 42. Numbers are stored as given, even negative ones. A colour set from three numbers
    // keeps 0 as its fourth component. The fog range can be a table or two numbers, and it comes
    // back as a plain table without a metatable.
    expectCases({
        {"fresh", "s, f, t = Renderer.getSSAOFilter(), r:getFogFilter(), Renderer.getTonemapper(42)"
                  " local c = f:getParticleColor()"
                  " return s:getQuality(), s:getIntensity(), t:getSaturation(), f:getFogDensity(),"
                  " f:getParticleSize(), c[1], c[2], c[3], c[4], f:getFogMode()",
         "1, 1, 1, 1, 1, 1, 1, 1, 0, linear"},
        {"same proxies", "return Renderer.getFogFilter() == f, r:getSSAOFilter() == s", "true, true"},
        {"unclamped", "s:setQuality(-5) s:setIntensity(7.5) t:setSaturation(-2) f:setFogDensity(-1)"
                      " return s:getQuality(), s:getIntensity(), t:getSaturation(), f:getFogDensity()",
         "-5, 7.5, -2, -1"},
        {"modes", "local out = {} for _, m in ipairs({'exp', 'linear_lit', 'dense', 'linear'}) do"
                  " f:setFogMode(m) out[#out + 1] = f:getFogMode() end return table.concat(out, ' ')",
         "exp linear_lit dense linear"},
        {"bad mode", "f:setFogMode('Dense')", "error: invalid enum"},
        {"range table", "f:setFogRange({10, 50}) local r = f:getFogRange() return r[1], r[2], getmetatable(r)",
         "10, 50, nil"},
        {"range numbers", "f:setFogRange(20, 60) local r = f:getFogRange() return r[1], r[2]", "20, 60"},
        {"colour", "f:setFogColor(0.25, 0.5, 1) local c = f:getFogColor() return c[1], c[2], c[3], c[4]",
         "0.25, 0.5, 1, 0"},
        {"direction", "f:setFogLightDirection(vec(0, -1, 0)) local d = f:getFogLightDirection() return d[2]", "-1"},
        {"particle colour", "f:setParticleColor(1, 0, 0) return f:getParticleColor()[2]", "0"},
        {"particle size", "f:setParticleSize(3) return f:getParticleSize()", "3"},
        {"texture", "tex = testTexture() f:setParticleTexture(tex) return f:getParticleTexture() == tex", "true"},
        {"texture number", "f:setParticleTexture(5)", "error: RenderableTexture expected, got number"},
        {"particles", "f:setParticles({1, 2, 3, 4, 5, 6, 7, 'x', 9, 10, 11, 12})", ""},
    });
    // A reference to the filter the renderer holds, so the checks see the object that rendering
    // would use and not the proxy.
    engine::FogFilter& fog = *recording()->fogFilter;
    EXPECT_EQ(recording()->ssaoFilter->m_quality, -5);
    // The pair 20, 60 from the call with two numbers replaced the 10, 50 set by table before it.
    EXPECT_EQ(fog.m_fogRange.x, 20.0f);
    EXPECT_EQ(fog.m_fogRange.y, 60.0f);
    // Five numbers make one particle, so the twelve entries give two and the last two entries are
    // dropped. The size is asserted before the second one is read.
    ASSERT_EQ(fog.m_particles.size(), 2);
    const engine::FogParticle& second = fog.m_particles[1];
    // The second particle takes entries 6 to 10. Entry 8 is the string x, which is not a number
    // and becomes 0 rather than an error.
    EXPECT_EQ((std::vector<float>{second.x, second.y, second.z, second.a, second.b}),
              (std::vector<float>{6, 7, 0, 9, 10}));
    EXPECT_EQ(fog.m_particleTexture.get(), globalObject<engine::RenderableTexture>("tex"));
    fog.m_fogMode = 9;
    // Passing nil is how a script clears the texture and the particles, whereas a value of the
    // wrong type raises an error.
    expectCases({
        {"stored 9", "return f:getFogMode()", "???"},
        {"no texture", "f:setParticleTexture(nil) return f:getParticleTexture()", "nil"},
        {"no particles", "f:setParticles(nil)", ""},
        {"not a table", "f:setParticles(5)", "error: table expected, got number"},
    });
    // The list emptied by nil is still empty after the failed call with a number.
    EXPECT_EQ(fog.m_particles.size(), 0);
    EXPECT_EQ(fog.m_particleTexture.get(), nullptr);
}

// The player's answers are set up in advance, and its log then shows which calls reached it and in
// what order.
TEST_F(RenderResourcesTest, VideoPlayer)
{
    // The options are set before VPXPlayer.create, so that the player made by the chunk reports
    // them.
    recording()->playerOptions.width = 320;
    recording()->playerOptions.height = 240;
    recording()->playerOptions.done = true;
    expectCases({
        {"play", "p = VPXPlayer.create() p:open('intro.ivf') p:update() p:update()"
                 " return p:isDone(), p:getWidth(), p:getHeight()",
         "true, 320, 240"},
        {"close", "p:close()", ""},
        {"no name", "p:open()", "error: string expected, got no value"},
    });
    const auto* player = static_cast<testing_support::RecordingVPXPlayer*>(globalObject<engine::VPXPlayer>("p"));
    // Getters are logged as well, in the order the return statement evaluates them. The open call
    // without a name leaves no entry, because its argument check fails before the player is
    // called.
    EXPECT_EQ(player->calls, (std::vector<std::string>{"open(intro.ivf)", "update()", "update()", "isDone()",
                                                       "getWidth()", "getHeight()", "close()"}));
}

// Notebook mode changes which filters exist: the getters for the missing ones return nil, while
// the fog filter is still there.
TEST_F(RenderResourcesTest, NotebookModeHasNoSSAOOrTonemapper)
{
    // The set-up has already made an engine, which has to go before one with other options can be
    // created.
    engine::destroyEngineSystems();
    expectCases({{"notebook", "EngineSystems.create({notebookMode = true})"
                              " return Renderer.getSSAOFilter(), Renderer.getTonemapper(), Renderer.getFogFilter() ~= nil",
                  "nil, nil, true"}});
}

// A renderer made by Renderer.create, owned by its proxy alone.
class RendererOwnershipTest : public testing_support::RendererTest
{
};

// Follows a renderer without an engine from creation to collection. The proxy in r is the sole
// owner, so dropping it must destroy the renderer.
TEST_F(RendererOwnershipTest, RendererCreate)
{
    // Entries from before this point would break the exact comparison of the log below.
    testing_support::g_backEndLog.clear();
    // A known name without a usable renderer gives nil, while a name outside the enum raises an
    // error.
    expectCases({
        {"gles2", "return Renderer.create('gles2')", "nil"},
        {"bad name", "return Renderer.create('vulkan')", "error: invalid enum"},
        {"opengl", "r = Renderer.create('opengl') return getmetatable(r) == Renderer, r:getFXAA()", "true, false"},
    });
    // Creating the renderer also makes it the current one.
    EXPECT_NE(engine::g_currentRenderer, nullptr);
    EXPECT_EQ(countOf(engine::g_currentRenderer), 0) << "the owning proxy holds no count";
    // Clearing r removes the last reference, and the collection then runs the proxy's finalizer.
    expectCases({{"collected", "r = nil collectgarbage() collectgarbage()", ""}});
    // One construction and one destruction: the gles2 call before it built no renderer.
    EXPECT_EQ(testing_support::g_backEndLog, (std::vector<std::string>{"renderer", "~renderer"}));
    // The destroyed renderer must not stay behind as the current one, since later lookups go
    // through this pointer.
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
    // Clears the factory in the slot that the name opengl uses, so the next create finds no back
    // end and returns nil together with a message.
    engine::registerRendererFactory(2, nullptr);
    expectCases({{"no back end", "return Renderer.create('opengl')", "nil, Invalid render engine"}});
}

// Asking twice must return the same proxy, and the second request must not add a count.
TEST_F(RendererOwnershipTest, ActiveGivesOneProxyAndOneCount)
{
    // The first case depends on running before the engine exists.
    expectCases({
        {"without engine", "return Renderer.active()", "error: engine not initialized"},
        {"twice", "EngineSystems.create() a = Renderer.active() return a == Renderer.active()", "true"},
    });
    EXPECT_EQ(countOf(engine::g_currentRenderer), 2) << "the engine's and one proxy's";
}

// Scripts may dispose of the renderer while they still hold things it made, so those objects have
// to stay usable and be releasable afterwards.
TEST_F(RendererOwnershipTest, ARendererDisposedBeforeItsResources)
{
    // The buffer variable is cleared so that the renderer's own reference is what keeps the
    // refraction buffer. After the dispose step the existing objects still accept calls, but
    // making a new player fails. The release step assigns a single nil, and Lua sets the remaining
    // names in the list to nil as well.
    expectCases({
        {"make", "r = Renderer.create('opengl')"
                 " tex, mesh = RenderableTexture.create(Image.create(2, 2)), RenderableMesh.create(Mesh.createBox())"
                 " shader, player = RenderableShader.create(), VPXPlayer.create()"
                 " fog, ssao, tone = Renderer.getFogFilter(), Renderer.getSSAOFilter(), Renderer.getTonemapper()"
                 " buffer = RenderBuffer.create(8, 8, 'rgba_8')"
                 " r:setRefractionBuffer(buffer) buffer = nil",
         ""},
        {"dispose", "r:dispose() collectgarbage() return r:isDisposed(), Renderer.getFogFilter()", "true, nil"},
        {"use", "shader:initNotebookRendererShader() player:update() fog:setFogDensity(3) ssao:setQuality(2)"
                " tone:setSaturation(0.5) mesh:init(Mesh.createBox())"
                " return tex:getWidth(), fog:getFogDensity(), ssao:getQuality(), tone:getSaturation(),"
                " mesh:getBoundingBox().hsize[1]",
         "2, 3, 2, 0.5, 1"},
        {"creators", "return errorOf(VPXPlayer.create)", "renderer not initialized"},
        {"release", "tex, mesh, shader, player, fog, ssao, tone = nil collectgarbage() collectgarbage()", ""},
    });
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
}

// Closes the state while everything is still reachable. The one texture is held three ways, by its
// proxy, as the refraction buffer and as the fog filter's particle texture, so each holder must
// give back its own count.
TEST_F(RendererOwnershipTest, EverythingAliveAtClose)
{
    // The driver checks that closing the state and the shutdown steps leave every count as it was.
    expectCases({{"make", "engine = EngineSystems.create() r = Renderer.active()"
                          " tex, mesh = RenderableTexture.load('a.tga'), RenderableMesh.create(Mesh.createBox(), true)"
                          " shader, player = RenderableShader.create(), VPXPlayer.create()"
                          " fog, ssao, tone = r:getFogFilter(), r:getSSAOFilter(), r:getTonemapper()"
                          " r:setRefractionBuffer(tex) fog:setParticleTexture(tex)",
                  ""}});
    // The state is closed explicitly here so that the two globals can be checked before the
    // tear-down.
    closeState();
    EXPECT_EQ(engine::g_engineSystems, nullptr);
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
}

// A filter is shared between its renderer and its proxy, so disposing of the renderer must take
// away one count and leave the object alive.
TEST_F(RendererOwnershipTest, AFogFilterOutlivesItsRenderer)
{
    // The density is set after the renderer is gone, which shows that the filter does not reach
    // back to it.
    expectCases({
        {"make", "r = Renderer.create('opengl') fog = r:getFogFilter() fog:setParticleTexture(testTexture())", ""},
        {"renderer gone", "r:dispose() collectgarbage() fog:setFogDensity(4) return fog:getFogDensity()", "4"},
    });
    // Looked up while the proxy still exists, since the global is cleared in the next chunk.
    engine::FogFilter* fog = globalObject<engine::FogFilter>("fog");
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(countOf(fog), 1) << "only the proxy's count is left";
    expectCases({{"released", "fog = nil collectgarbage() collectgarbage()", ""}});
    EXPECT_EQ(countOf(fog), 0);
}

// A script may drop its texture right after handing it over, so the renderer needs a count of its
// own. Both ways of giving it up are covered: replacing it with nil and destroying the renderer.
TEST_F(RendererOwnershipTest, TheRefractionBufferIsCounted)
{
    expectCases({{"set", "engine = EngineSystems.create() r = Renderer.active()"
                         " r:setRefractionBuffer(testTexture(4, 4)) collectgarbage() collectgarbage()",
                  ""}});
    // The proxy has already been collected, so the texture can be reached through the renderer's
    // field and no longer through a Lua global.
    engine::RenderableTexture* texture = recording()->m_refractionBuffer.get();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(countOf(texture), 1) << "the renderer's count outlives the proxy";
    EXPECT_EQ(texture->getWidth(), 4);
    // The recording renderer was told about the same texture that the field holds.
    EXPECT_EQ(lastCall(), "setRefractionBuffer(" + RecordingRenderer::describe(texture) + ")");
    expectCases({{"clear", "r:setRefractionBuffer(nil)", ""}});
    EXPECT_EQ(recording()->m_refractionBuffer.get(), nullptr);
    EXPECT_EQ(countOf(texture), 0);
    // Clearing the buffer reaches the back end too, as a call with null.
    EXPECT_EQ(lastCall(), "setRefractionBuffer(null)");

    // Released with the renderer that holds it, after the back end.
    engine::destroyEngineSystems();
    // This renderer belongs to the proxy o alone, since the engine and its renderer have just been
    // destroyed.
    expectCases({{"again", "o = Renderer.create('opengl') o:setRefractionBuffer(testTexture(2, 2))", ""}});
    // Read again through recording(), which now returns the new renderer with its own buffer.
    texture = recording()->m_refractionBuffer.get();
    ASSERT_NE(texture, nullptr);
    expectCases({{"renderer gone", "o:dispose() collectgarbage() collectgarbage()", ""}});
    EXPECT_EQ(countOf(texture), 0);
}

// With gles2 the engine starts but there is no renderer, a state in which lookups answer nil and
// creators raise an error.
TEST_F(RendererOwnershipTest, WithoutARenderer)
{
    // The engine made here stays in place for the loop below, so the errors there come from the
    // missing renderer and not from a missing engine.
    expectCases({
        {"gles2", "EngineSystems.create({renderEngine = 'gles2'}) return Renderer.active()", "nil"},
        {"filters", "return Renderer.getSSAOFilter(), Renderer.getFogFilter(), Renderer.getTonemapper()",
         "nil, nil, nil"},
    });
    // Each chunk is complete by itself, with valid arguments, so that no argument error can hide
    // the one under test. The file names need not exist, because the missing renderer is reported
    // first.
    const char* creators[] = {
        "RenderableMesh.create(Mesh.createBox())",
        "RenderableMesh.load('x.obj')",
        "RenderableTexture.create(Image.create(1, 1))",
        "RenderableTexture.load('x.tga')",
        "RenderableTexture.getTextureByFilename('x.tga')",
        "RenderableShader.create()",
        "RenderableShader.createPostProcessShader('x.fsh')",
        "RenderBuffer.create(4, 4, 'rgba_8')",
        "RenderWindow.create()",
        "VPXPlayer.create()",
    };
    // Printing the chunk on failure tells which creator gave a different answer.
    for (const char* chunk : creators)
        EXPECT_EQ(evaluate(chunk), "error: renderer not initialized") << chunk;
}

} // namespace
