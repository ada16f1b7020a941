// The Direct3D 9 renderer's frame on the layer's strict headless device: init and its refusals,
// the uninitialised renderer, the viewport clear, presentation, device loss and the states a
// frame starts from.
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "d3d/Device.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "support/DdsBuilder.h"
#include "support/DebugCapture.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/d3d9renderer/RendererD3D9Test.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing_support::messageOf;

using testing_support::D3DRef;
using testing_support::RendererD3D9Test;

// Compares red, green and blue and ignores alpha, so an expected Color(0, 0, 0, 0) also matches
// opaque black. The default tolerance of 1 absorbs rounding: 254 passes for 255, 253 does not.
bool isColour(const core::Image& image, int x, int y, const core::Color& c, int tolerance = 1)
{
    const core::Color p = image.getPixel(x, y);
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
}

// Every pixel of the rectangle [x0, x1) x [y0, y1) has the colour; reports the first that has not.
::testing::AssertionResult regionIs(const core::Image& image, int x0, int y0, int x1, int y1, const core::Color& c)
{
    // The bounds are half-open and the scan goes row by row, so the pixel reported is the leftmost
    // bad one of the topmost bad row. An empty rectangle passes without looking at a pixel, so a
    // caller must get its corners the right way round.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!isColour(image, x, y, c)) {
                const core::Color p = image.getPixel(x, y);
                return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << int(p.r) << " " << int(p.g)
                                                     << " " << int(p.b);
            }
    return ::testing::AssertionSuccess();
}

// The layer's last presented image, as GetFrontBufferData gives it.
core::Image frontImage(d3d9::Device9* device, int width, int height)
{
    // The front buffer can't be locked directly; its content is copied into a system-memory
    // A8R8G8B8 surface, the format Direct3D 9 uses for this copy. The checks are EXPECT because
    // gtest's ASSERT macros need a function returning void.
    D3DRef<d3d9::Surface9> surface;
    EXPECT_EQ(d3d9::D3D_OK, device->createOffscreenPlainSurface(uint32_t(width), uint32_t(height),
                                                                d3d9::Format::A8R8G8B8, d3d9::Pool::SystemMem,
                                                                surface.out(), nullptr));
    EXPECT_EQ(d3d9::D3D_OK, device->getFrontBufferData(0, surface.get()));
    core::Image image(width, height);
    d3d9::LockedRect9 locked;
    EXPECT_EQ(d3d9::D3D_OK, surface->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly));
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by the locked pitch, not by width * 4: the driver may pad a row, and
        // then the image would come out sheared.
        const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch);
        // A8R8G8B8 lies in memory as blue, green, red, alpha on a little-endian machine, so red is
        // byte 2 and blue byte 0 of each pixel.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, core::Color(row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]));
    }
    surface->unlockRect();
    return image;
}

const core::Color kRed(255, 0, 0, 255);
const core::Color kGreen(0, 255, 0, 255);
const core::Color kBlack(0, 0, 0, 255);

// ---- init

TEST_F(RendererD3D9Test, EachMissingCapabilityRefusesInitWithItsText)
{
    // One refusal: the exact exception text, the change to the capabilities that provokes it, and
    // whether the float target format is reported as unavailable instead.
    struct Case
    {
        const char* message;
        std::function<void(d3d9::Caps9&)> weaken;
        bool formatFails;
    };
    const std::vector<Case> cases = {
        {"Vertex shader version 2.0 or higher required", [](d3d9::Caps9& c) { c.vertexShaderVersion = d3d9::vsVersion(1, 1); }, false},
        // Vertex shaders 3.0 do not make up for pixel shaders 2.0.
        {"Pixel shader version 3.0 or higher required", [](d3d9::Caps9& c) { c.pixelShaderVersion = d3d9::psVersion(2, 0); }, false},
        {"Support for texture size 1024x1024 pixels or higher required", [](d3d9::Caps9& c) { c.maxTextureHeight = 512; }, false},
        {"Device doesn't support multiple render targets", [](d3d9::Caps9& c) { c.numSimultaneousRTs = 1; }, false},
        {"Device can't render to D3DFMT_A16B16G16R16F", [](d3d9::Caps9&) {}, true},
    };
    // Copied while the fixture's renderer still has its device, since the loop releases it first
    // thing. Each case starts from this copy, so just one capability is short at a time.
    d3d9::Caps9 real = context()->getDevice()->getCaps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        releaseRenderer();
        renderer.reset(new engine::RendererD3D9(testing_support::builtD3D9Module()));
        control()->setStrict(true);
        d3d9::Caps9 caps = real;
        // Raised to 3.0 before weaken runs, so the pixel shader row meets a device with vertex
        // shaders 3.0 and pixel shaders 2.0. The first row then overwrites this value with 1.1.
        caps.vertexShaderVersion = d3d9::vsVersion(3, 0);
        c.weaken(caps);
        // The overrides have to be in place before init, which is where the capabilities are
        // judged; constructing the renderer does not refuse anything here.
        control()->overrideCaps(caps);
        if (c.formatFails)
            control()->overrideFormat(d3d9::Format::A16B16G16R16F, d3d9::D3DERR_NOTAVAILABLE);
        engine::RendererSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        // Notebook mode is on, so the multiple render target and float format rows show that these
        // are demanded even when no light pre-pass is built.
        settings.notebookMode = true;
        EXPECT_EQ(c.message, messageOf([&] { renderer->init(settings); }));
        // Nothing of the refused init stays: the device went with it, leaving no live object.
        EXPECT_EQ(nullptr, renderer->getContext());
        EXPECT_EQ(nullptr, d3d::g_device);
        // Both overrides are dropped before the next renderer is made. The format row comes last,
        // so a leftover there would make the closing makeRenderer fail.
        control()->clearCapsOverride();
        control()->clearFormatOverrides();
        testing_support::checkD3D9Reports(control());
        renderer.reset();
    }
    // The loop ends with a null renderer; this gives the fixture an initialised one again.
    makeRenderer(kWidth, kHeight);
}

TEST_F(RendererD3D9Test, InitWithoutNotebookModeBuildsTheLightPrePass)
{
    releaseRenderer();
    renderer.reset(new engine::RendererD3D9(testing_support::builtD3D9Module()));
    // notebookMode is not set here, so the test also pins the default of RendererSettings: a
    // caller who says nothing gets the light pre-pass with its tonemapper and geometry buffer.
    engine::RendererSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    {
        testing_support::DebugCapture quiet;
        renderer->init(settings);
    }
    EXPECT_NE(nullptr, renderer->getLightPrePassRenderer());
    EXPECT_NE(nullptr, renderer->getTonemapper());
    EXPECT_NE(nullptr, renderer->getGeometryBuffer());
    makeRenderer(kWidth, kHeight);
}

TEST_F(RendererD3D9Test, NotebookAnswersOfTheSlots)
{
    // The fixture's renderer runs in notebook mode unless a derived class turns it off, so the
    // objects of the light pre-pass are null while the fog filter exists. Asking for the filter
    // twice must give the same object, not a new one per call.
    EXPECT_EQ(nullptr, renderer->getSSAOFilter());
    EXPECT_EQ(nullptr, renderer->getTonemapper());
    EXPECT_EQ(nullptr, renderer->getGeometryBuffer());
    EXPECT_NE(nullptr, renderer->getFogFilter());
    EXPECT_EQ(renderer->getFogFilter(), renderer->getFogFilter());
    // In notebook mode a valid size gives no map, yet the size is still checked: 256 returns null
    // and 300 throws. The null light does not matter in either call.
    EXPECT_EQ(nullptr, renderer->renderStaticShadowMap(nullptr, 256, 0, 0, nullptr));
    EXPECT_EQ("invalid shadow map size", messageOf([&] { renderer->renderStaticShadowMap(nullptr, 300, 0, 0, nullptr); }));
    engine::RendererInfo info;
    // Filled beforehand so that the empty string afterwards shows that the call overwrote the
    // field and did not just leave it alone.
    info.vendor = "x";
    renderer->getRendererInfo(info);
    EXPECT_EQ("", std::string(info.vendor.c_str()));
    EXPECT_EQ("", std::string(info.renderer.c_str()));
    EXPECT_EQ(engine::g_currentRenderer, renderer.get());
    EXPECT_TRUE(renderer->isReadyToRender());
}

TEST(RendererD3D9Uninitialised, SlotsThatNeedTheDeviceThrowAndDestructionWorks)
{
    // The module loads normally and init is never called, so it is the missing device that each
    // slot trips over. The destructor at the end of the test is checked too: it must cope with a
    // renderer that was never initialised.
    engine::RendererD3D9 renderer(testing_support::builtD3D9Module());
    const char* const expected = "Direct3D 9 renderer not initialized";
    // The null arguments are fine because the device check has to come before any use of them. The
    // create calls are wrapped in delete so that an object returned by mistake is not leaked.
    const std::vector<std::function<void()>> slots = {
        [&] { renderer.beginRender(); },
        [&] { renderer.renderScene(nullptr, nullptr, nullptr, -1); },
        [&] { renderer.endRender(); },
        [&] { renderer.isReadyToRender(); },
        [&] { renderer.resizeRenderBuffers(64, 64); },
        [&] { renderer.saveScreenShot("shot.png"); },
        [&] { delete renderer.createRenderableMesh(); },
        [&] { delete renderer.createRenderableTexture(); },
        [&] { delete renderer.createRenderableShader(); },
        [&] { delete renderer.createRenderBuffer(8, 8, 0); },
        [&] { renderer.getAvailableTextureMemory(); },
        [&] { renderer.renderStaticShadowMap(nullptr, 256, 0, 0, nullptr); },
    };
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(expected, messageOf(slots[i])) << "slot " << i;
}

TEST(RendererD3D9Uninitialised, AFailingLoaderLeavesNoCurrentRenderer)
{
    // Just the library path differs from the working options, so the constructor fails at loading
    // and nowhere else.
    d3d::Direct3D::Options options = testing_support::builtD3D9Module();
    options.library = "/nonexistent/libdelvhold_d3d9.so";
    // Cleared first because the pointer is global; otherwise a renderer set earlier could hide
    // whether the failing constructor registered itself.
    engine::g_currentRenderer = nullptr;
    EXPECT_THROW(engine::RendererD3D9 renderer(options), core::Exception);
    EXPECT_EQ(nullptr, engine::g_currentRenderer);
    EXPECT_EQ(nullptr, d3d::Direct3D::getInstance());
}

// ---- the frame

TEST_F(RendererD3D9Test, BeginRenderClearsOnlyTheViewportsExtentAndTheNotebookItsRectangle)
{
    // A green back buffer first, so that what the second frame leaves alone shows.
    renderer->m_clearColor = kGreen;
    renderer->beginRender();
    renderer->endRender();
    // The viewport starts at (40, 20) and measures 80 x 45. beginRender uses the size alone, from
    // the window's origin, and so clears x 0 to 80 and y 0 to 45; the notebook pass honours the
    // offset and clears x 40 to 120 and y 20 to 65.
    renderer->setViewport(40, 20, 80, 45);
    renderer->m_clearColor = kRed;
    renderer->beginRender();
    // Read between beginRender and renderScene, since the notebook pass would clear over part of
    // the red.
    core::Image cleared = readBackBuffer();
    EXPECT_TRUE(regionIs(cleared, 0, 0, 80, 45, kRed));
    EXPECT_TRUE(regionIs(cleared, 80, 0, kWidth, kHeight, kGreen));
    EXPECT_TRUE(regionIs(cleared, 0, 45, 80, kHeight, kGreen));
    // The notebook pass clears the viewport itself, to the fog colour (black here) with alpha 0.
    renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
    core::Image drawn = readBackBuffer();
    renderer->endRender();
    EXPECT_TRUE(regionIs(drawn, 40, 20, 120, 65, core::Color(0, 0, 0, 0)));
    // This corner lies inside the first clear and outside the second, so the red of beginRender
    // must survive here.
    EXPECT_TRUE(regionIs(drawn, 0, 0, 40, 20, kRed));
    EXPECT_TRUE(regionIs(drawn, 120, 0, kWidth, kHeight, kGreen));
}

TEST_F(RendererD3D9Test, AViewportDifferingInOneDimensionIsPresentedScaled)
{
    // endRender presents the frame, so after this call the front buffer holds the colour at the
    // given viewport size.
    const auto clearFrame = [&](int width, int height, const core::Color& colour) {
        renderer->setViewport(0, 0, width, height);
        renderer->m_clearColor = colour;
        renderer->beginRender();
        renderer->endRender();
    };
    clearFrame(kWidth, kHeight, kGreen);
    EXPECT_TRUE(regionIs(frontImage(device(), kWidth, kHeight), 0, 0, kWidth, kHeight, kGreen));
    struct Case
    {
        int width, height;
    };
    // The sizes are 160 x 45, 80 x 90 and 80 x 45. The first two differ from the window in one
    // dimension each, which catches a test for scaling that looks at width or height alone.
    for (const Case& c : {Case{kWidth, kHeight / 2}, Case{kWidth / 2, kHeight}, Case{kWidth / 2, kHeight / 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // A full green frame comes first, so that a red frame shown unscaled would leave green
        // around it.
        clearFrame(kWidth, kHeight, kGreen);
        clearFrame(c.width, c.height, kRed);
        // The cleared region fills the whole window: no stale green is shown. The filtered
        // scale may blend the last row and column with what lies beyond the region.
        const core::Image front = frontImage(device(), kWidth, kHeight);
        for (int y = 0; y < kHeight - 1; ++y)
            for (int x = 0; x < kWidth - 1; ++x)
                ASSERT_TRUE(isColour(front, x, y, kRed)) << x << ", " << y;
        // The corner is blended in both directions and so is the worst pixel; red must still
        // outweigh the green there.
        EXPECT_LT(front.getPixel(kWidth - 1, kHeight - 1).g, 128);
    }
}

TEST_F(RendererD3D9Test, FramesAfterResizeGoToTheSwapChainAndPresentIt)
{
    renderer->resizeRenderBuffers(320, 180);
    renderer->setViewport(0, 0, 320, 180);
    ASSERT_NE(nullptr, renderer->getResizeSwapChain());
    EXPECT_EQ(320, context()->getBackBufferWidth());
    EXPECT_EQ(180, context()->getBackBufferHeight());
    renderer->m_clearColor = kRed;
    // The clear colour is red but the frame is expected black: the notebook pass clears the
    // viewport again, to the black fog colour. An image 320 wide shows that the read came from the
    // resized buffer and not from the device's 160 x 90 one.
    core::Image image = frame();
    ASSERT_EQ(320, image.getWidth());
    EXPECT_TRUE(regionIs(image, 0, 0, 320, 180, core::Color(0, 0, 0, 0)));
    // Without a window the chain's present has nowhere to go; the frame still ends cleanly.
    EXPECT_EQ(320, renderer->getSettings().width);
}

TEST_F(RendererD3D9Test, TheCommonEndRunsWhenAPassThrows)
{
    addQuad(core::Vec3(0, 0, 5), 1, newMaterial(engine::Material::DoubleSided));
    // A plain texture is no render target: binding it throws inside renderScene.
    engine::RenderableTexture* plain = solidTexture(kRed);
    // Driven by hand instead of through frame(), because the checks have to sit between the throw
    // and endRender. The unbound shaders show that the clean-up of renderScene ran, and endRender
    // must still be able to close the frame.
    renderer->beginRender();
    EXPECT_THROW(renderer->renderScene(scene.get(), camera.get(), plain, -1), core::Exception);
    EXPECT_EQ(nullptr, context()->getVertexShader());
    EXPECT_EQ(nullptr, context()->getPixelShader());
    renderer->endRender();
}

TEST_F(RendererD3D9Test, StatesLeftBehindDoNotReachTheNextFrame)
{
    addQuad(core::Vec3(0, 0, 5), 1, newMaterial(engine::Material::DoubleSided));
    const core::Image reference = frame();
    // What a frame that threw midway may leave: every state of the baseline changed.
    renderer->beginRender();
    // The states go straight to the device inside an open frame, and nothing here puts them back.
    // The next beginRender or pass has to set each of them itself, or the second image differs
    // from the reference.
    d3d9::Device9* d = device();
    d->setRenderState(d3d9::RenderState::ColorWriteEnable, 0);
    d->setRenderState(d3d9::RenderState::ScissorTestEnable, 1);
    const d3d9::Rect9 tiny = {0, 0, 1, 1};
    d->setScissorRect(&tiny);
    d->setRenderState(d3d9::RenderState::StencilEnable, 1);
    d->setRenderState(d3d9::RenderState::FillMode, d3d9::Fill::Wireframe);
    d->setRenderState(d3d9::RenderState::ZFunc, d3d9::Cmp::Never);
    // For a clip-space point the plane gives 0x + 0y + 0z - w, which is negative for everything in
    // front of the camera, so the whole quad would vanish if the plane stayed enabled.
    const float away[4] = {0, 0, 0, -1};
    d->setClipPlane(0, away);
    d->setRenderState(d3d9::RenderState::ClipPlaneEnable, 1);
    renderer->endRender();
    const core::Image after = frame();
    ASSERT_EQ(reference.getWidth(), after.getWidth());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_TRUE(isColour(after, x, y, reference.getPixel(x, y))) << x << ", " << y;
}

TEST_F(RendererD3D9Test, ATargetLargerThanTheScreenGetsADepthBufferThatCoversIt)
{
    addQuad(core::Vec3(0, 0, 5), 1, newMaterial(engine::Material::DoubleSided));
    // Direct3D 9 needs a depth surface at least as large as the colour target. At 320 x 180 the
    // target outgrows the screen's 160 x 90 depth buffer, so a larger one must be bound.
    core::SharedPtr<engine::RenderableTexture> target(renderer->createRenderBuffer(2 * kWidth, 2 * kHeight, 0));
    renderer->setViewport(0, 0, 2 * kWidth, 2 * kHeight);
    core::Image image;
    try {
        image = frame(target.get());
    } catch (const core::Exception& e) {
        FAIL() << e.getMessage();
    }
    // The white unlit quad at the centre is drawn over the black clear.
    ASSERT_EQ(2 * kWidth, image.getWidth());
    // (160, 90) is the middle of the 320 x 180 target, where the quad lies; (2, 2) is a corner it
    // does not reach.
    EXPECT_GT(image.getPixel(kWidth, kHeight).r, 200);
    EXPECT_EQ(0, image.getPixel(2, 2).r);
}

TEST_F(RendererD3D9Test, DegenerateFramesDrawWithoutThrowsOrReports)
{
    struct Case
    {
        const char* name;
        int x, y, width, height;
        bool badQuads;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"empty scene", 0, 0, kWidth, kHeight, false},
        {"zero viewport", 0, 0, 0, 0, false},
        {"non-numbers and huge positions", 0, 0, kWidth, kHeight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeRenderer(kWidth, kHeight);
        // A position that is not a number, one so large that its square overflows a float to
        // infinity (1e30 squared is 1e60, the limit about 3.4e38), and a size that is not a
        // number. Culling and sorting have to survive all three.
        if (c.badQuads) {
            addQuad(core::Vec3(nan, 0, 5), 1);
            addQuad(core::Vec3(1e30f, -1e30f, 1e30f), 1e20f);
            addQuad(core::Vec3(0, 0, 5), nan);
        }
        renderer->setViewport(c.x, c.y, c.width, c.height);
        EXPECT_NO_THROW(frame());
        checkReports();
    }
}

// What cannot be drawn into is refused where it is handed over, not taken as "no target" (the
// screen) or kept to fail every later frame.
TEST_F(RendererD3D9Test, TargetSettersRefuseTexturesThatAreNoRenderTargets)
{
    testing_support::MemoryFileSystem memory;
    testing_support::DdsBuilder volumeFile(4, 2, 1);
    // 4 x 2 texels in 2 slices at 4 bytes each: 64 bytes of data.
    volumeFile.volume(2).withData(4 * 2 * 2 * 4);
    memory.add("fog.dds", volumeFile.bytes(), 1);
    core::FileSystem::mount(&memory, 0);
    engine::RenderableTexture* managed = solidTexture(core::Color(10, 20, 30, 255));
    // Created with render-target usage, so it is refused for its shape and not for lacking the
    // usage.
    engine::RenderableTextureD3D9 cube(
        new d3d::TextureCube(8, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default));
    engine::RenderableTextureD3D9 volume(new d3d::Texture3D("fog.dds"));
    core::SharedPtr<engine::RenderableTexture> buffer(renderer->createRenderBuffer(kWidth, kHeight, 0));
    // Turns a call into a string, the exception's text or "taken", so that accepted and refused
    // rows share one comparison.
    auto outcome = [](const std::function<void()>& set) -> std::string {
        try {
            set();
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return "taken";
    };
    // renderScene reports a bad target in the same words as Graphics.setRenderTarget; the
    // refraction buffer has its own prefix. A null texture is accepted by all three.
    const std::string refraction = "The refraction buffer must be a 2D render target, not ";
    const std::string target = "The render target must be a 2D render target, not ";
    const struct
    {
        const char* setter;
        engine::RenderableTexture* texture;
        std::string expected;
    } cases[] = {
        {"setRefractionBuffer", managed, refraction + "a texture without render-target usage"},
        {"setRefractionBuffer", &cube, refraction + "a cube texture"},
        {"setRefractionBuffer", &volume, refraction + "a volume texture"},
        {"setRefractionBuffer", buffer.get(), "taken"},
        {"setRefractionBuffer", nullptr, "taken"},
        {"Graphics.setRenderTarget", managed, target + "a texture without render-target usage"},
        {"Graphics.setRenderTarget", &cube, target + "a cube texture"},
        {"Graphics.setRenderTarget", &volume, target + "a volume texture"},
        {"Graphics.setRenderTarget", buffer.get(), "taken"},
        {"Graphics.setRenderTarget", nullptr, "taken"},
        {"renderScene", managed, target + "a texture without render-target usage"},
        {"renderScene", &cube, target + "a cube texture"},
        {"renderScene", &volume, target + "a volume texture"},
        {"renderScene", buffer.get(), "taken"},
        {"renderScene", nullptr, "taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + c.expected);
        renderer->beginRender();
        const std::string got = outcome([&] {
            if (std::string(c.setter) == "setRefractionBuffer")
                renderer->setRefractionBuffer(c.texture);
            else if (std::string(c.setter) == "Graphics.setRenderTarget")
                engine::g_graphics->setRenderTarget(c.texture);
            else
                renderer->renderScene(scene.get(), camera.get(), c.texture, -1);
        });
        // Goes back to the screen before the frame ends, so that a target accepted by this row is
        // not still bound in endRender or in the next row.
        engine::g_graphics->setRenderTarget(nullptr);
        renderer->endRender();
        EXPECT_EQ(got, c.expected);
    }
    renderer->setRefractionBuffer(nullptr);
    // The file system is a local object mounted by address, so it has to be unmounted before the
    // test returns.
    core::FileSystem::unmount(&memory);
    checkReports();
}

// ---- device loss

class RendererD3D9LossTest : public RendererD3D9Test
{
protected:
    // A managed texture on a quad, and immediate-mode quads through the dynamic stream.
    core::Image scriptFrame()
    {
        // The order a script uses: scene first, immediate-mode drawing over it, then the end of
        // the frame. It deliberately never asks isReadyToRender, so the loss tests can run it on a
        // lost device.
        renderer->beginRender();
        renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
        engine::immediate::beginDraw();
        engine::immediate::fillRect(core::Vec2(4, 4), core::Vec2(30, 20), core::Color(200, 40, 40, 255));
        // Queued quads must be flushed before the back buffer is read, or the red rectangle could
        // be missing from the image.
        engine::immediate::flush();
        engine::immediate::endDraw();
        // A lost device has no back buffer to read, so the image stays empty then; endRender is
        // called either way.
        const bool working = device()->testCooperativeLevel() == d3d9::D3D_OK;
        core::Image image = working ? readBackBuffer() : core::Image();
        renderer->endRender();
        return image;
    }
    void buildScene()
    {
        // Squares of 2 x 2 pixels: (1, 1) gives 0 + 0 and is blue, (2, 0) gives 1 + 0 and is
        // yellow, (2, 2) gives 1 + 1 and is blue again.
        core::Image checker(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                checker.setPixel(x, y, ((x / 2 + y / 2) & 1) ? core::Color(240, 200, 40, 255) : core::Color(40, 90, 220, 255));
        engine::Material* material = newMaterial(engine::Material::DoubleSided);
        material->m_diffuseMap = newTexture(checker);
        addQuad(core::Vec3(0, 0, 5), 1.5f, material);
    }
};

TEST_F(RendererD3D9LossTest, AScriptThatSkipsTheReadinessTestDrawsNothingWhileLost)
{
    buildScene();
    scriptFrame();
    control()->loseDevice();
    // Reset after the loss, so that the draws of the good frame before it are not counted.
    control()->resetCounters();
    // Twice: the first frame finds the loss, the second runs with the wrapper's objects gone.
    scriptFrame();
    scriptFrame();
    EXPECT_EQ(0u, control()->counter(d3d9::Counter::Draws));
    EXPECT_TRUE(context()->getDevice()->isLost());
    EXPECT_FALSE(renderer->isReadyToRender());
}

TEST_F(RendererD3D9LossTest, AfterTheResetTheNextFrameEqualsTheFrameBefore)
{
    buildScene();
    scriptFrame();
    const core::Image before = scriptFrame();
    control()->loseDevice();
    // While the reset is not yet allowed, asking for readiness must answer false and not throw.
    EXPECT_FALSE(renderer->isReadyToRender());
    scriptFrame();
    control()->allowReset();
    // allowReset just permits recovery; this call is the one that resets the device, so it has to
    // come before the next frame is drawn.
    ASSERT_TRUE(renderer->isReadyToRender());
    const core::Image after = scriptFrame();
    // Also catches a device that is still lost, for which scriptFrame returns an empty image.
    ASSERT_EQ(before.getWidth(), after.getWidth());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_TRUE(isColour(after, x, y, before.getPixel(x, y))) << x << ", " << y;
    // The frame drew something beyond the clear: the checker and the red rectangle.
    EXPECT_TRUE(isColour(after, 10, 10, core::Color(200, 40, 40, 255), 2));
}

// A frame begun while lost starts as any frame does: no statistics of the last drawn frame, the
// immediate-mode state reset; and what a script queues for DebugDraw meanwhile goes with the
// frame instead of piling up until the reset.
TEST_F(RendererD3D9LossTest, AFrameBegunWhileLostStartsAfreshAndKeepsNoQueues)
{
    buildScene();
    scriptFrame();
    // The last good frame must have counted something, or finding zero later would prove nothing.
    ASSERT_GT(engine::g_renderStats.visibleMeshes, 0);
    control()->loseDevice();
    EXPECT_FALSE(renderer->isReadyToRender());
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Dirtied again in each round, together with the clip rectangle below, so that every
        // beginRender has something to reset and not just the first after the loss.
        engine::g_renderStats.drawSegments = 7;
        engine::immediate::clipTo(2, 3, 10, 12);
        renderer->beginRender();
        EXPECT_EQ(engine::g_renderStats.visibleMeshes, 0);
        EXPECT_EQ(engine::g_renderStats.drawSegments, 0);
        int x0, y0, x1, y1;
        engine::immediate::getClipRect(x0, y0, x1, y1);
        // The outer parentheses keep the preprocessor from splitting the braced lists at their
        // commas.
        EXPECT_EQ((std::vector<int>{x0, y0, x1, y1}), (std::vector<int>{0, 0, kWidth, kHeight}));
        renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
        // Without the clearing in endRender the queue would hold 100 lines after the first frame
        // and 300 after the third.
        for (int i = 0; i < 100; ++i)
            engine::DebugDraw::drawLine3(core::Vec3(0, 0, 0), core::Vec3(1, 1, 1), core::Color(255, 255, 255, 255));
        engine::DebugDraw::drawText("lost", core::Vec2(1, 1), core::Color(255, 255, 255, 255));
        renderer->endRender();
        EXPECT_EQ(engine::DebugDraw::lines().size(), 0);
        EXPECT_EQ(engine::DebugDraw::texts().size(), 0);
    }
    control()->allowReset();
    EXPECT_TRUE(renderer->isReadyToRender());
}

} // namespace
