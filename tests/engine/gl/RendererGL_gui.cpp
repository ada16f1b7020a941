// RendererGL made by the factory on a real window under Xvfb, in notebook mode and through the
// light pre-pass: the golden scene read back before the swap, then on the X window after it.
#include "core/src/Exception"
#include "core/src/Window"
#include "engine/gl/RenderContextEGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/scene/ParticleRandom.h"
#include "support/DebugCapture.h"
#include "support/gl/GLTest.h"
#include "support/gl/RendererTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/XWindowGrab.h"

using namespace testing_support;

namespace {

// Overrides nothing: the window needs a handler, but the test has no interest in its events.
class QuietHandler : public core::EventHandler
{
};

// Draws the golden scene in a real window and checks it twice: the pixels read back before the
// swap against the golden image, then the X window against those same pixels.
void sceneOnTheWindow(bool notebookMode, const char* golden)
{
    // Done before the window and the renderer are made. The test needs an on-screen context, which
    // the isOffscreen check below confirms.
    unsetenv("DELVHOLD_HEADLESS");
    FolderFileSystem shaders("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl");
    core::FileSystem::mount(&shaders, 0);
    QuietHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 40, 40, 160, 90, 0, "RendererGL");
    ASSERT_NE(window.nativeWindow(), 0ul);
    ASSERT_TRUE(waitUntilViewable(window));
    {
        // The renderer lives in an inner scope so that it is gone before the window it draws to
        // and before the shader folder is unmounted.
        std::unique_ptr<engine::Renderer> renderer(new engine::RendererGL(testing_support::debugContextOptions()));
        engine::RendererSettings settings;
        settings.window = &window;
        settings.width = 160;
        settings.height = 90;
        settings.notebookMode = notebookMode;
        try {
            DebugCapture quiet;
            // Output during init is captured by quiet, and an exception becomes a test failure
            // that carries its message.
            renderer->init(settings);
        } catch (const core::Exception& e) {
            FAIL() << e.getMessage();
        }
        installGLDebugOutput();
        EXPECT_FALSE(static_cast<engine::RenderContextEGL*>(
                         static_cast<engine::RendererGL*>(renderer.get())->getContext())
                         ->isOffscreen());
        renderer->m_clearColor = core::Color(20, 20, 30, 255);
        renderer->m_occlusionCulling = false;
        // The same particle spawns whichever case runs first.
        engine::resetParticleRandom();
        NotebookScene scene;
        scene.build(160, 90);
        core::Image last;
        for (int frame = 0; frame < 3; ++frame) {
            renderer->beginRender();
            renderer->renderScene(scene.scene.get(), scene.camera.get(), nullptr, -1);
            // Read before endRender, since a swap may leave the back buffer undefined. Each frame
            // overwrites the last, so the third is the one compared.
            last = readPixels(0, 0, 160, 90);
            renderer->endRender();
        }
        EXPECT_TRUE(matchesGolden(last, golden));
        // The swap reaches the X server in its own time.
        core::Image shown;
        // Allows a difference of 2 in each colour channel and ignores alpha.
        auto near = [](const core::Color& a, const core::Color& b) {
            return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
        };
        // Grabs the window again until all five probes match or the wait gives up; shown keeps the
        // latest grab in either case.
        pumpUntil(window, [&] {
            shown = grabWindow(window, 0, 0, 160, 90);
            for (int probe = 0; probe < 5; ++probe) {
                // The probes run down a diagonal: (15, 10), (45, 26), (75, 42), (105, 58) and
                // (135, 74), all inside 160 by 90.
                const int x = 15 + 30 * probe, y = 10 + 16 * probe;
                if (!near(shown.getPixel(x, y), last.getPixel(x, y)))
                    return false;
            }
            return true;
        });
        // Repeats the comparison with expectations, so that a wait that gave up reports which
        // pixel and channel differ.
        for (int probe = 0; probe < 5; ++probe) {
            int x = 15 + 30 * probe, y = 10 + 16 * probe;
            EXPECT_NEAR(shown.getPixel(x, y).r, last.getPixel(x, y).r, 2) << x << "," << y;
            EXPECT_NEAR(shown.getPixel(x, y).g, last.getPixel(x, y).g, 2) << x << "," << y;
            EXPECT_NEAR(shown.getPixel(x, y).b, last.getPixel(x, y).b, 2) << x << "," << y;
        }
        // The callback is removed while the context still exists. The renderer is then destroyed
        // ahead of the scene, which was declared after it and would otherwise go first.
        glDebugMessageCallback(nullptr, nullptr);
        renderer.reset();
    }
    core::FileSystem::unmount(&shaders);
}

TEST(RendererGLGui, NotebookSceneOnTheWindow)
{
    sceneOnTheWindow(true, "notebook_scene");
}

TEST(RendererGLGui, LightPrePassSceneOnTheWindow)
{
    sceneOnTheWindow(false, "notebook_scene_lightprepass");
}

} // namespace
