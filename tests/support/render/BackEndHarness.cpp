/*
 * Runs the GL and Direct3D 9 gtest fixtures behind two interfaces, so that one shared case can
 * drive either renderer. The make functions pick a concrete harness by BackEnd and hand back null
 * when its renderer did not come up. A harness holds its fixture by value; the fixture sets itself
 * up in its constructor and tears itself down in its destructor, so a harness's lifetime is that
 * of the whole back end. Calls are forwarded to the fixture, and engine objects passed in are cast
 * to the back end's own type without a check, so they must come from the same harness.
 */
#include "support/render/BackEndHarness.h"

#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/FogFilterD3D9.h"
#include "engine/d3d9/NotebookRendererD3D9.h"
#include "engine/d3d9/VPXPlayerD3D9.h"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "support/DebugCapture.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/gl/RenderableTextureGL.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShadowSceneD3D9.h"
#include "support/d3d9renderer/TextureUpload.h"
#include "support/gl/GLTest.h"
#include "support/gl/RendererTest.h"
#include "support/gl/ShadowTest.h"
#include "support/render/FogScenes.h"

namespace testing_support {

// Any value other than GL reads as D3D9. The names double as gtest parameter names, which have to
// be unique and made of letters, digits and underscores.
const char* backEndName(BackEnd backEnd)
{
    return backEnd == BackEnd::GL ? "GL" : "D3D9";
}

// gtest finds this by argument-dependent lookup, so it has to stay in BackEnd's namespace. Failure
// messages then show the name in place of a raw value.
void PrintTo(BackEnd backEnd, std::ostream* out)
{
    *out << backEndName(backEnd);
}

// A further back end needs more than an entry here: backEndName and both make functions treat
// whatever is not GL as Direct3D 9.
std::vector<BackEnd> allBackEnds()
{
    return {BackEnd::GL, BackEnd::D3D9};
}

std::string backEndParamName(const ::testing::TestParamInfo<BackEnd>& info)
{
    return backEndName(info.param);
}

namespace {

// A back end's harness, or null when its fixture could not be made there.
template <class Base, class Harness>
std::unique_ptr<Base> madeOrNull()
{
    // The fixture's SetUp runs inside this new. A fatal gtest assertion in SetUp returns from
    // SetUp alone, so the constructor still completes and yields an object; made() has to tell
    // whether a renderer came out of it.
    std::unique_ptr<Harness> harness(new Harness);
    // Returning here deletes the harness, which still runs the fixture's TearDown on the half-made
    // state.
    if (!harness->made())
        return nullptr;
    // The pointer converts to one of Base, and deleting through it reaches the fixture because
    // Base has a virtual destructor.
    return harness;
}


// The fixtures run by hand: set up when made, torn down when deleted.
class GLFixture final : public RendererGLTest
{
public:
    // A virtual call in a constructor goes no further down than this class. As the class is final,
    // that is still the right SetUp.
    GLFixture() { SetUp(); }
    // Called here and not left to the base, so that the base's members are still alive while
    // TearDown runs.
    ~GLFixture() override { TearDown(); }
    // gtest declares the body pure virtual. The empty one lets the fixture be created as a plain
    // object that is not registered as a test.
    void TestBody() override {}
    using RendererGLTest::camera;
    using RendererGLTest::frame;
    using RendererGLTest::readBack;
    using RendererGLTest::renderer;
    using RendererGLTest::scene;
};

// Works as GLFixture does. The using lines open protected members of the fixture to the harness,
// which holds it from outside.
class D3D9Fixture final : public RendererD3D9Test
{
public:
    D3D9Fixture() { SetUp(); }
    ~D3D9Fixture() override { TearDown(); }
    void TestBody() override {}
    using RendererD3D9Test::camera;
    using RendererD3D9Test::context;
    using RendererD3D9Test::frame;
    using RendererD3D9Test::scene;
    using RendererD3D9Test::device;
    using RendererD3D9Test::readBackBuffer;
    using RendererD3D9Test::releaseRenderer;
    using RendererD3D9Test::renderer;
    using RendererD3D9Test::checkReports;
};

const int kFogSize = kFogFrameSize;

class GLHarness final : public RendererHarness
{
public:
    BackEnd backEnd() const override { return BackEnd::GL; }
    engine::Renderer& renderer() override { return *m_fixture.renderer; }
    // A renderer without a context counts as not made, since the GL probes below go through that
    // context.
    bool made() const { return m_fixture.renderer.get() && m_fixture.renderer->getContext(); }

    core::Image frame(int x, int y, int width, int height, const std::function<void()>& draw) override
    {
        engine::RendererGL& r = *m_fixture.renderer;
        r.beginRender();
        r.setViewport(x, y, width, height);
        draw();
        // Read before endRender, so the image holds what draw left, whatever endRender does to the
        // frame.
        core::Image image = m_fixture.readBack();
        r.endRender();
        return image;
    }

    core::Image targetImage(engine::RenderableTexture& target) override
    {
        // Render buffers hold their rows bottom up.
        const core::Image image = readTexture(*static_cast<engine::RenderableTextureGL&>(target).getTexture());
        // Row y moves to height - 1 - y: with 90 rows, row 0 lands on row 89, which puts the top
        // row first as the interface promises.
        core::Image flipped(image.getWidth(), image.getHeight());
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                flipped.setPixel(x, image.getHeight() - 1 - y, image.getPixel(x, y));
        return flipped;
    }

    void releaseRenderer() override
    {
        // The callback comes off first, so messages raised while the renderer is being destroyed
        // reach nobody. Afterwards the fixture's renderer is null, and renderer(), frame() and the
        // other probes that go through it must not be called.
        glDebugMessageCallback(nullptr, nullptr);
        m_fixture.renderer.reset();
    }

    engine::Scene& scene() override { return *m_fixture.scene; }
    // The new scene is created before the old one is let go. References taken from scene() earlier
    // must not be used afterwards; the camera is a separate object of the fixture and stays.
    void newScene() override { m_fixture.scene.reset(engine::Scene::createSimpleScene()); }
    engine::Camera& camera() override { return *m_fixture.camera; }
    core::Image sceneFrame() override { return m_fixture.frame(); }
    const engine::NotebookLights& notebookLights() override
    {
        return m_fixture.renderer->getNotebookRenderer()->m_lights;
    }

    std::unique_ptr<engine::VPXPlayer> newVideoPlayer(engine::VideoClock* clock) override
    {
        // Lives until the return expression has been evaluated, so it spans the player's
        // construction and nothing later.
        DebugCapture quiet;
        return std::unique_ptr<engine::VPXPlayer>(new engine::VPXPlayerGL(m_fixture.renderer->getContext(), clock));
    }
    float framesPerSecond(engine::VPXPlayer& player) override { return gl(player).getFramesPerSecond(); }
    int64_t framesDecoded(engine::VPXPlayer& player) override { return gl(player).getFramesDecoded(); }
    std::vector<uint8_t> lumaPlane(engine::VPXPlayer& player) override
    {
        const engine::VPXPlaneTextures& planes = gl(player).getPlaneTextures();
        return planes.y ? readPlane(*planes.y) : std::vector<uint8_t>();
    }
    std::vector<int> drawnPlaneSizes(engine::VPXPlayer& player) override
    {
        const engine::VPXPlaneTextures& planes = gl(player).getPlaneTextures();
        // y stands for the whole set: u and v are used without a check of their own, so they have
        // to exist whenever y does.
        if (!planes.y)
            return {};
        // One size is taken from each chroma plane, so both u and v have a part in the four
        // numbers.
        return {planes.y->m_width, planes.y->m_height, planes.u->m_width, planes.v->m_height};
    }
    const char* videoGolden() const override { return "video_viewport"; }

    // Fills the whole texture with one depth, which stays until the next call. The texels are half
    // floats, so the value is rounded to 11 significant bits: whole numbers up to 2048 are exact,
    // while 0.1 is not.
    void setFogDepth(float viewDepth) override
    {
        makeFogTargets();
        std::vector<float> texels(size_t(kFogSize) * kFogSize, viewDepth);
        glBindTexture(GL_TEXTURE_2D, m_fogDepth->m_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFogSize, kFogSize, GL_RED, GL_FLOAT, texels.data());
    }

    // The depths are those of the last setFogDepth, which has to come first: the makeFogTargets
    // call here creates the textures but writes no depth into them.
    core::Image fogPass(const core::Color& clear) override
    {
        makeFogTargets();
        m_fixture.renderer->getContext()->setRenderTargets(m_fogFrame.get(), nullptr, 0, 0);
        // The filter's draw needs a viewport over the whole target, as an earlier frame may have
        // left another one. The clear does not depend on it.
        glViewport(0, 0, kFogSize, kFogSize);
        // Colour bytes become the 0..1 floats GL expects: 51 turns into 0.2, which the 8-bit
        // target stores as 51 again.
        glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        static_cast<engine::FogFilterGL*>(m_fixture.renderer->getFogFilter())
            ->apply(m_fogCamera.get(), m_fogDepth.get(), m_fogFrame.get());
        return readTexture(*m_fogFrame);
    }

private:
    // The cast is unchecked: the player has to come from this harness's newVideoPlayer.
    static engine::VPXPlayerGL& gl(engine::VPXPlayer& player) { return static_cast<engine::VPXPlayerGL&>(player); }

    // Makes the fog objects on first use, so cases without fog do not pay for them. The depth
    // texture alone is tested, since the three are made together and then kept for the harness's
    // life.
    void makeFogTargets()
    {
        if (m_fogDepth)
            return;
        m_fogCamera.reset(newFogSquareCamera());
        m_fogDepth.reset(
            new engine::Texture2DGL(kFogSize, kFogSize, 1, GL_R16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RED));
        m_fogFrame.reset(new engine::Texture2DGL(kFogSize, kFogSize, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST,
                                                 GL_CLAMP_TO_EDGE, GL_RGBA));
    }

    // Declared first and so destroyed last: the fog textures below are freed before the fixture's
    // TearDown runs. Moving it down would delete GL textures after their fixture is gone.
    GLFixture m_fixture;
    std::unique_ptr<engine::Camera> m_fogCamera;
    std::unique_ptr<engine::Texture2DGL> m_fogDepth;
    std::unique_ptr<engine::Texture2DGL> m_fogFrame;
};

class D3D9Harness final : public RendererHarness
{
public:
    BackEnd backEnd() const override { return BackEnd::D3D9; }
    engine::Renderer& renderer() override { return *m_fixture.renderer; }
    bool made() const { return m_fixture.renderer.get() != nullptr; }

    core::Image frame(int x, int y, int width, int height, const std::function<void()>& draw) override
    {
        engine::RendererD3D9& r = *m_fixture.renderer;
        r.beginRender();
        r.setViewport(x, y, width, height);
        // A draw that throws still gets its endRender, so beginRender is matched before the
        // exception travels on to the case.
        try {
            draw();
        } catch (...) {
            r.endRender();
            throw;
        }
        core::Image image = m_fixture.readBackBuffer();
        r.endRender();
        return image;
    }

    core::Image targetImage(engine::RenderableTexture& target) override
    {
        d3d::ComPtr<d3d9::Surface9> surface(
            static_cast<engine::RenderableTextureD3D9&>(target).getTexture2D()->getSurfaceLevel(0));
        // No flip as on the GL side: Direct3D surfaces keep row 0 on top.
        return readRenderTarget(m_fixture.device(), surface.get());
    }

    void releaseRenderer() override
    {
        // The reports gathered so far are checked while the renderer still exists, and only then
        // is it released. Afterwards renderer() has nothing to refer to.
        m_fixture.checkReports();
        m_fixture.releaseRenderer();
    }

    engine::Scene& scene() override { return *m_fixture.scene; }
    void newScene() override { m_fixture.scene.reset(engine::Scene::createSimpleScene()); }
    engine::Camera& camera() override { return *m_fixture.camera; }
    core::Image sceneFrame() override { return m_fixture.frame(); }
    const engine::NotebookLights& notebookLights() override
    {
        return m_fixture.renderer->getNotebookRenderer()->m_lights;
    }

    std::unique_ptr<engine::VPXPlayer> newVideoPlayer(engine::VideoClock* clock) override
    {
        // As in the GL harness, this spans the construction of the player alone.
        DebugCapture quiet;
        return std::unique_ptr<engine::VPXPlayer>(new engine::VPXPlayerD3D9(m_fixture.context(), clock));
    }
    float framesPerSecond(engine::VPXPlayer& player) override { return d3d9(player).getFramesPerSecond(); }
    int64_t framesDecoded(engine::VPXPlayer& player) override { return d3d9(player).getFramesDecoded(); }
    std::vector<uint8_t> lumaPlane(engine::VPXPlayer& player) override
    {
        const engine::VPXPlayerD3D9::Planes& staging = d3d9(player).getStagingPlanes();
        return staging.y ? readStaging(*staging.y.get()) : std::vector<uint8_t>();
    }
    std::vector<int> drawnPlaneSizes(engine::VPXPlayer& player) override
    {
        const engine::VPXPlayerD3D9::Planes& display = d3d9(player).getDisplayPlanes();
        // As with GL, y answers for u and v too.
        if (!display.y)
            return {};
        return {display.y->getWidth(), display.y->getHeight(), display.u->getWidth(), display.v->getHeight()};
    }
    const char* videoGolden() const override { return "d3d9_video_viewport"; }

    void setFogDepth(float viewDepth) override
    {
        makeFogTargets();
        uploadHalves(m_fixture.device(), m_fogDepth.get(), std::vector<float>(size_t(kFogSize) * kFogSize, viewDepth),
                     1);
    }

    // The frame buffer as render target 0, the screen depth surface cleared to the far plane
    // behind it.
    core::Image fogPass(const core::Color& clear) override
    {
        makeFogTargets();
        engine::RenderContextD3D9& c = *m_fixture.context();
        // Direct3D 9 takes draw calls only between beginScene and endScene. This pass runs outside
        // frame(), so it opens and closes the scene itself.
        c.beginScene();
        // Setting target 0 makes Direct3D 9 reset the viewport to the full size of the target, so
        // there is no viewport call to match the GL version's.
        c.getDevice()->setRenderTarget(0, m_fogFrame.get(), 0);
        // Direct3D 9 wants a depth surface at least as large as the render target, so kFogSize
        // must not exceed the screen's width or height.
        c.getDevice()->setDepthBuffer(m_fixture.renderer->getScreenDepthBuffer());
        // Packed as A8R8G8B8, alpha in the top byte: red 16, green 32, blue 48 and alpha 255 give
        // 0xFF102030. The casts come before the shifts so that an alpha of 128 or more does not
        // run into the sign bit of an int.
        const uint32_t colour = uint32_t(clear.a) << 24 | uint32_t(clear.r) << 16 | uint32_t(clear.g) << 8 | clear.b;
        m_fixture.device()->clear(0, nullptr, d3d9::Clear::Target | d3d9::Clear::ZBuffer, colour, 1.0f, 0);
        static_cast<engine::FogFilterD3D9*>(m_fixture.renderer->getFogFilter())
            ->apply(m_fogCamera.get(), m_fogDepth.get());
        c.endScene();
        d3d::ComPtr<d3d9::Surface9> surface(m_fogFrame->getSurfaceLevel(0));
        return readRenderTarget(m_fixture.device(), surface.get());
    }

private:
    void makeFogTargets()
    {
        if (m_fogDepth)
            return;
        m_fogCamera.reset(newFogSquareCamera());
        // Direct3D 9 allows render-target textures in the default pool only.
        m_fogDepth.reset(new d3d::Texture2D(kFogSize, kFogSize, 1, d3d9::Format::R16F, d3d9::Usage::RenderTarget,
                                            d3d9::Pool::Default));
        m_fogFrame.reset(new d3d::Texture2D(kFogSize, kFogSize, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget,
                                            d3d9::Pool::Default));
    }

    // Unchecked like its GL counterpart: the player has to be one made by this harness.
    static engine::VPXPlayerD3D9& d3d9(engine::VPXPlayer& player)
    {
        return static_cast<engine::VPXPlayerD3D9&>(player);
    }

    // First here for the same reason as in GLHarness: the fog textures have to let go of the
    // device before the fixture tears it down.
    D3D9Fixture m_fixture;
    std::unique_ptr<engine::Camera> m_fogCamera;
    std::unique_ptr<d3d::Texture2D> m_fogDepth;
    std::unique_ptr<d3d::Texture2D> m_fogFrame;
};

} // namespace

std::unique_ptr<RendererHarness> RendererHarness::make(BackEnd backEnd)
{
    return backEnd == BackEnd::GL ? madeOrNull<RendererHarness, GLHarness>()
                                  : madeOrNull<RendererHarness, D3D9Harness>();
}

namespace {

class GLShadowFixture final : public ShadowTest
{
public:
    // gtest runs the suite-level hooks for registered suites only, so this fixture calls them
    // itself: suite first, then the case's SetUp, which turns shadows on at quality 0. The
    // destructor undoes them in reverse order.
    GLShadowFixture()
    {
        LightPrePassTest::SetUpTestSuite();
        SetUp();
    }
    ~GLShadowFixture() override
    {
        TearDown();
        LightPrePassTest::TearDownTestSuite();
    }
    void TestBody() override {}
    using ShadowTest::addLight;
    using ShadowTest::addQuad;
    using ShadowTest::buildRoom;
    using ShadowTest::lpp;
    using ShadowTest::scene;
    using ShadowTest::camera;
    using ShadowTest::readFace;
    using ShadowTest::red;
    using ShadowTest::render;
    using ShadowTest::renderer;
    using ShadowTest::roomLight;
    using ShadowTest::roomPillar;
    using ShadowTest::roomWalls;
    using ShadowTest::s_renderer;
};

// Has no suite-level hooks to call, unlike the GL one: SetUp and TearDown do the whole work.
class D3D9ShadowFixture final : public ShadowSceneD3D9Test
{
public:
    D3D9ShadowFixture() { SetUp(); }
    ~D3D9ShadowFixture() override { TearDown(); }
    void TestBody() override {}
    using ShadowSceneD3D9Test::addLight;
    using ShadowSceneD3D9Test::addQuad;
    using ShadowSceneD3D9Test::buildRoom;
    using ShadowSceneD3D9Test::device;
    using ShadowSceneD3D9Test::lpp;
    using ShadowSceneD3D9Test::scene;
    using ShadowSceneD3D9Test::camera;
    using ShadowSceneD3D9Test::firstChannel;
    using ShadowSceneD3D9Test::frame;
    using ShadowSceneD3D9Test::lightRed;
    using ShadowSceneD3D9Test::renderer;
    using ShadowSceneD3D9Test::roomLight;
    using ShadowSceneD3D9Test::roomPillar;
    using ShadowSceneD3D9Test::roomWalls;
};

class GLShadowHarness final : public ShadowHarness
{
public:
    // Asks the pointer itself, because renderer() returns a reference and could not express a
    // missing renderer.
    bool made() const { return m_fixture.s_renderer.get() && m_fixture.s_renderer->getContext(); }
    BackEnd backEnd() const override { return BackEnd::GL; }
    engine::Renderer& renderer() override { return m_fixture.renderer(); }
    engine::Camera& camera() override { return *m_fixture.camera; }
    void buildRoom() override { m_fixture.buildRoom(); }
    engine::LightEntity* roomLight() override { return m_fixture.roomLight; }
    // The index is not checked here: face runs from 0 to 5 over the six walls, and buildRoom has
    // to have run.
    engine::MeshEntity* roomWall(int face) override { return m_fixture.roomWalls[face]; }
    engine::MeshEntity* roomPillar() override { return m_fixture.roomPillar; }
    void frame() override { m_fixture.render(); }
    void frameInto(engine::RenderableTexture* target) override { m_fixture.render(target); }
    // The GL light buffer counts its rows from the bottom.
    float lightRed(int x, int y) override { return m_fixture.red(x, kHeight - 1 - y); }
    std::vector<float> bakedFace(engine::RenderableTexture* baked, int face) override
    {
        // readFace reads 16-bit pairs and keeps the first of each divided by 65535, so 32768 comes
        // out as about 0.5. On a cube map the face counts from positive X; on a 2D map it is
        // ignored. Rows start at the bottom.
        return m_fixture.readFace(*static_cast<engine::RenderableTextureGL*>(baked)->getTexture(), face);
    }
    engine::MeshEntity* addQuad(const core::Vec3& position, float h) override { return m_fixture.addQuad(position, h); }
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour) override
    {
        return m_fixture.addLight(type, position, colour);
    }
    // The fixture's room pointers are not touched. Do not use roomLight, roomWall or roomPillar
    // after this until buildRoom has run again.
    void newScene() override { m_fixture.scene.reset(engine::Scene::createSimpleScene()); }
    // Unlike lightRed, this does not turn the rows over: the texels stay in the order
    // readFloatTexture gives.
    std::vector<float> lightBuffer() override { return readFloatTexture(*m_fixture.lpp().getLightBuffer()); }

private:
    GLShadowFixture m_fixture;
};

class D3D9ShadowHarness final : public ShadowHarness
{
public:
    bool made() const { return m_fixture.renderer.get() != nullptr; }
    BackEnd backEnd() const override { return BackEnd::D3D9; }
    engine::Renderer& renderer() override { return *m_fixture.renderer; }
    engine::Camera& camera() override { return *m_fixture.camera; }
    void buildRoom() override { m_fixture.buildRoom(); }
    engine::LightEntity* roomLight() override { return m_fixture.roomLight; }
    engine::MeshEntity* roomWall(int face) override { return m_fixture.roomWalls[face]; }
    engine::MeshEntity* roomPillar() override { return m_fixture.roomPillar; }
    void frame() override { m_fixture.frame(); }
    void frameInto(engine::RenderableTexture* target) override { m_fixture.frame(target); }
    // Passed on without turning y over, as Direct3D counts rows from the top already.
    float lightRed(int x, int y) override { return m_fixture.lightRed(x, y); }
    std::vector<float> bakedFace(engine::RenderableTexture* baked, int face) override
    {
        return m_fixture.firstChannel(static_cast<engine::RenderableTextureD3D9*>(baked)->getTexture(), face);
    }
    engine::MeshEntity* addQuad(const core::Vec3& position, float h) override { return m_fixture.addQuad(position, h); }
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour) override
    {
        return m_fixture.addLight(type, position, colour);
    }
    void newScene() override { m_fixture.scene.reset(engine::Scene::createSimpleScene()); }
    std::vector<float> lightBuffer() override
    {
        d3d::ComPtr<d3d9::Surface9> surface(m_fixture.lpp().getLightBuffer()->getSurfaceLevel(0));
        int channels = 0;
        std::vector<float> texels = read16BitTarget(m_fixture.device(), surface.get(), channels);
        // Checks the promise of four values a texel. It is the non-fatal form because gtest's
        // ASSERT macros need a function returning void, so the texels are returned even when the
        // count is off.
        EXPECT_EQ(4, channels);
        return texels;
    }

private:
    D3D9ShadowFixture m_fixture;
};

} // namespace

// As with RendererHarness::make, the caller owns the result, and letting it go tears the back end
// down.
std::unique_ptr<ShadowHarness> ShadowHarness::make(BackEnd backEnd)
{
    return backEnd == BackEnd::GL ? madeOrNull<ShadowHarness, GLShadowHarness>()
                                  : madeOrNull<ShadowHarness, D3D9ShadowHarness>();
}

} // namespace testing_support
