// The engine and a real main Frame: sizing the window, the window the renderer gets, and the
// Frame's count while the engine lives.
#include "RendererTest.h"

#include "bindings/RendererBindings.h"
#include "host/Application.h"
#include "host/Frame.h"
#include "platform/Toolkit.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using testing_support::RecordingRenderer;

const bool kPrepared = [] {
    unsetenv("DELVHOLD_HEADLESS");
    return true;
}();

// The bound is for a hang: on a busy machine the X server and the toolkit may take seconds.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        Frame::pump();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

std::string clientSize()
{
    if (!g_mainFrame)
        return "no frame";
    int width = 0, height = 0;
    g_mainFrame->window().getClientSize(width, height);
    return std::to_string(width) + "x" + std::to_string(height);
}

bool clientSizeIs(const std::string& size)
{
    return pumpUntil([&] { return clientSize() == size; });
}

class EngineFrameGui : public testing_support::RendererTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kPrepared && platform::uiAvailable()) << "no display; run under xvfb-run";
        RendererTest::SetUp();
        ASSERT_EQ(run("frame = Frame.create({width = 300, height = 200})"), "");
        ASSERT_NE(g_mainFrame, nullptr);
        ASSERT_TRUE(clientSizeIs("300x200")) << clientSize();
    }

    void TearDown() override
    {
        RendererTest::TearDown();
        EXPECT_EQ(g_mainFrame, nullptr);
        Frame::pump();
    }

    // The engine goes again, as the run loop's close steps do.
    static void destroyEngine()
    {
        engine::destroyEngineSystems();
        releaseEngineFrame();
    }
};

TEST_F(EngineFrameGui, SizingTheMainWindow)
{
    expectCases({{"800 x 600", "return type(EngineSystems.create({renderEngine = 'gles2', width = 800, height = 600}))",
                  "userdata"}});
    EXPECT_TRUE(clientSizeIs("800x600")) << clientSize();
    destroyEngine();
    expectCases({{"left alone", "return type(EngineSystems.create({renderEngine = 'gles2', width = 640, height = 480,"
                                " dontAdjustFrame = true}))",
                  "userdata"}});
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(clientSize(), "800x600");
    destroyEngine();
    // Resized before construction, so also when construction fails.
    engine::registerRendererFactory(2, nullptr);
    expectCases({{"opengl", "return EngineSystems.create({renderEngine = 'opengl'})", "nil, Invalid render engine"}});
    EXPECT_TRUE(clientSizeIs("1280x720")) << clientSize();
}

TEST_F(EngineFrameGui, TheRendererGetsTheFrame)
{
    expectCases({{"size 0", "return type(EngineSystems.create({width = 0, height = 0}))", "userdata"}});
    ASSERT_NE(recording(), nullptr);
    EXPECT_EQ(recording()->calls.front(),
              "init(0, " + RecordingRenderer::describe(&g_mainFrame->window()) + ", 300, 200, 0, true, 1, , false)");
    expectCases({{"render window", "w = RenderWindow.create(frame) return getmetatable(w) == RenderWindow", "true"}});
    EXPECT_EQ(lastCall(), "createRenderWindow(" + RecordingRenderer::describe(&g_mainFrame->window()) + ")");
    EXPECT_EQ(static_cast<testing_support::RecordingRenderWindow*>(globalObject<engine::RenderWindow>("w"))->window,
              &g_mainFrame->window());
}

TEST_F(EngineFrameGui, ADisposedMainFrameLivesUntilTheShutdownSteps)
{
    expectCases({{"dispose", "EngineSystems.create() frame:dispose() frame = nil collectgarbage() collectgarbage()", ""}});
    EXPECT_NE(g_mainFrame, nullptr) << "the engine still presents into it";
    lua_close(L);
    L = nullptr;
    EXPECT_NE(g_mainFrame, nullptr);
    closeState();
    EXPECT_EQ(g_mainFrame, nullptr);
}

} // namespace

namespace {

// The main Frame disposed while the engine, a camera controller and a render window on it live:
// the controller still updates, a frame still runs, and the close leaves nothing behind.
TEST_F(EngineFrameGui, AFrameDisposedUnderTheEngineAControllerAndARenderWindow)
{
    expectCases({
        {"on the frame", "EngineSystems.create() camera = Camera.create(1, 1, 1, 100) "
                         "controls = CameraControls.create(camera, 2) window = RenderWindow.create(frame) "
                         "frame:dispose() frame = nil collectgarbage() collectgarbage() return frame",
         "nil"},
        {"update", "controls:update(0.016) return controls:getCamera() == camera", "true"},
        {"a frame", "local r = Renderer.active() r:setRenderWindow(window) r:beginRender() "
                    "r:renderScene(Scene.createSimpleScene(), camera) r:endRender() r:setRenderWindow(nil)",
         ""},
    });
    EXPECT_NE(g_mainFrame, nullptr) << "the engine still presents into it";
    Frame::pump();
    closeState();
    EXPECT_EQ(g_mainFrame, nullptr);
}

} // namespace
