// The swap chain that resizeRenderBuffers makes, presented into a real window under Xvfb: the
// window grown to the new size shows the frame one pixel per pixel, neither scaled nor cut at
// the old size.
#include "core/src/Image"
#include "core/src/Window"
#include "engine/scene/Graphics.h"
#include "support/TempDir.h"
#include "support/d3d9renderer/RendererD3D9Test.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>

namespace {

const bool kShown = [] {
    unsetenv("DELVHOLD_HEADLESS");
    return true;
}();

class NoEvents : public core::EventHandler
{
};

using ResizeSwapChainGui = testing_support::RendererD3D9Test;

// Pumps until the client area has the size, at most a few seconds.
bool clientReaches(core::Window& window, int width, int height)
{
    const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    int w = 0, h = 0;
    do {
        window.pumpMessages();
        window.getClientSize(w, h);
        if (w == width && h == height)
            return true;
        g_usleep(2000);
    } while (g_get_monotonic_time() < deadline);
    return false;
}

// A 160 x 90 window grown to 240 x 136 and the buffers resized to match: the frame (red, its left
// half green) reaches the window's client area at that size, its last column and row included.
TEST_F(ResizeSwapChainGui, TheResizedChainFillsTheGrownWindow)
{
    const int width = 240, height = 136;
    NoEvents events;
    core::Window window(&events);
    window.create(nullptr, 100, 80, kWidth, kHeight, 0, "D3D9 resize");
    ASSERT_TRUE(clientReaches(window, kWidth, kHeight));
    engine::RendererSettings settings;
    settings.window = &window;
    makeRenderer(kWidth, kHeight, &settings);
    ASSERT_FALSE(HasFatalFailure());

    window.setSize(width, height);
    ASSERT_TRUE(clientReaches(window, width, height));
    renderer->resizeRenderBuffers(width, height);
    renderer->setViewport(0, 0, width, height);
    ASSERT_NE(nullptr, renderer->getResizeSwapChain());
    renderer->m_clearColor = core::Color(255, 0, 0, 255);
    engine::RenderableTexture* green = solidTexture(core::Color(0, 255, 0, 255));
    renderer->beginRender();
    engine::g_graphics->drawRect(green, core::Vec2(0, 0), core::Vec2(float(width / 2), float(height)), nullptr);
    renderer->endRender();
    window.pumpMessages();

    testing_support::TempDir dir;
    renderer->saveScreenShot(dir.file("shot.png").c_str());
    const core::Image shot(dir.file("shot.png").c_str());
    ASSERT_EQ(width, shot.getWidth());
    ASSERT_EQ(height, shot.getHeight());
    const struct
    {
        int x, y;
        bool green;
    } probes[] = {{0, 0, true},          {width / 2 - 1, height / 2, true}, {0, height - 1, true},
                  {width / 2, 0, false}, {width - 1, 0, false},             {width - 1, height - 1, false},
                  {kWidth, kHeight, false}};
    for (const auto& p : probes) {
        const core::Color c = shot.getPixel(p.x, p.y);
        EXPECT_TRUE(p.green ? (c.g > 250 && c.r < 5) : (c.r > 250 && c.g < 5))
            << p.x << ", " << p.y << ": " << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
    checkReports();
    releaseRenderer();
}

} // namespace
