// The GL context on a real window under Xvfb: the first pixels match the headless golden before
// the swap, reach the X window after it, and the surface follows a resize.
#include "core/src/Window"
#include "engine/assets/AssetProcessor.h"
#include "engine/gl/RenderContextEGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/gl/GLTest.h"
#include "support/gl/Scenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/XWindowGrab.h"

using namespace testing_support;

namespace {

// Drives one window and one GL context through draw, read back, swap and resize, then checks
// display enumeration separately. Two viewports split the 160 x 90 surface: a 64 x 64 scene at the
// bottom left and a two-colour quad on the right half. Both are read from GL first and from the X
// window after the swap, so a failure shows which stage lost the pixels. The environment variable
// is cleared during static initialisation, before any test body runs.
const bool kPrepared = [] {
    unsetenv("DELVHOLD_HEADLESS");
    return true;
}();

class NullHandler : public core::EventHandler
{
};

TEST(GLWindowGui, FirstPixelsOnTheWindowAndAfterTheSwap)
{
    RegistryGuard registries;
    RecordingRenderer renderer;
    // Both file systems are locals mounted by address, so they have to be unmounted before they go
    // out of scope.
    FolderFileSystem testShaders("shaders/gl/test", glTestDataPath("shaders"));
    FolderFileSystem productShaders("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl");
    core::FileSystem::mount(&testShaders, 0);
    core::FileSystem::mount(&productShaders, 1);

    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 40, 40, 160, 90, core::Window::Resizable, "GL");
    ASSERT_NE(window.nativeWindow(), 0ul);
    ASSERT_TRUE(waitUntilViewable(window));
    {
        // This inner scope ends before the window's does, so the context is destroyed while its
        // native window still exists. The capture is declared first and therefore outlives the
        // context.
        DebugCapture quiet;
        std::unique_ptr<engine::RenderContextEGL> context(
            new engine::RenderContextEGL(&window, 160, 90, false, 1, true));
        installGLDebugOutput();
        EXPECT_FALSE(context->isOffscreen());

        // The headless golden in the bottom-left 64 x 64 of the window.
        glViewport(0, 0, 64, 64);
        core::Image frame = texturedBoxFrame(*context, 64, 64);
        EXPECT_TRUE(matchesGolden(frame, "textured_box"));

        // The DXT1 quad on the rest, read back before the swap.
        engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "dds", "dds");
        TempDir dir;
        // RGB565 endpoints: 0xF800 sets only the five red bits, 0x001F only the five blue bits.
        // Two 4 x 4 blocks side by side give a red left half and a blue right half.
        const uint16_t colours[2] = {0xF800, 0x001F};
        dir.write("blocks.dds", dxt1Blocks(colours, 2).bytes());
        engine::RenderableTextureGL blocks;
        blocks.loadFromFile(dir.file("blocks.dds").c_str(), 0, false);
        std::unique_ptr<engine::Mesh> mesh = quadMesh(1.0f);
        engine::RenderableMeshGL quad;
        quad.init(mesh.get(), false);
        TexturedDraw draw;
        glViewport(80, 0, 80, 90);
        draw.draw(*context, quad, *blocks.getTexture(), 0, core::Mat4());
        // Read before the swap, because EGL may leave the back buffer undefined afterwards. The
        // viewport is 80 wide, so each block covers 40 columns: x = 10 is red and x = 70 is blue.
        core::Image quadPixels = readPixels(80, 0, 80, 90);
        EXPECT_EQ(quadPixels.getPixel(10, 45).r, 255);
        EXPECT_EQ(quadPixels.getPixel(70, 45).b, 255);

        context->swapBuffers();
        // The swap reaches the X server in its own time.
        pumpUntil(window, [&] { return windowPixel(window, 150, 45).b == 255; });
        // Bottom-left in GL is the window's lower rows.
        for (int probe : {0, 1, 2}) {
            int x = 20 + 12 * probe, y = 20 + 12 * probe;
            core::Color expected = frame.getPixel(x, y);
            // The scene fills the lowest 64 of 90 window rows, so its top row is window row 26.
            // The first probe, y = 20, lands on row 46.
            core::Color shown = windowPixel(window, x, 90 - 64 + y);
            EXPECT_NEAR(shown.r, expected.r, 1) << x << "," << y;
            EXPECT_NEAR(shown.g, expected.g, 1) << x << "," << y;
            EXPECT_NEAR(shown.b, expected.b, 1) << x << "," << y;
        }
        // The quad starts at x = 80, so its columns 10 and 70 are window columns 90 and 150.
        EXPECT_EQ(windowPixel(window, 90, 45).r, 255);
        EXPECT_EQ(windowPixel(window, 150, 45).b, 255);

        // The surface follows the window.
        window.setSize(200, 120);
        ASSERT_TRUE(pumpUntil(window, [&] {
            int w = 0, h = 0;
            window.getClientSize(w, h);
            return w == 200 && h == 120;
        }));
        // Resized only once the window reports the new client size, since the X server applies the
        // request asynchronously.
        context->resize(200, 120);
        context->swapBuffers();
        int width = 0, height = 0;
        context->getSurfaceSize(width, height);
        EXPECT_EQ(width, 200);
        EXPECT_EQ(height, 120);
        glViewport(0, 0, 200, 120);
        glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The far corner (199, 119) lies outside the old 160 x 90 area, so it proves the surface
        // grew. Green 0.5 * 255 = 127.5 is expected as 128.
        EXPECT_EQ(readPixels(199, 119, 1, 1).getPixel(0, 0).g, 128);
        glDebugMessageCallback(nullptr, nullptr);
    }
    core::FileSystem::unmount(&productShaders);
    core::FileSystem::unmount(&testShaders);
}

TEST(GLWindowGui, XvfbHasOneDisplayResolution)
{
    core::Array<engine::DisplayResolution> list;
    engine::enumerateDisplayResolutions(list);
    // The second call on the same list shows that repeated enumeration adds no duplicates: the
    // size must still be 1.
    engine::enumerateDisplayResolutions(list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].width, 1280);
    EXPECT_EQ(list[0].height, 1024);
}

} // namespace
