// The Direct3D 9 renderer on real windows under Xvfb: the screenshot reads the front buffer at
// the window's client origin, a window partly off the desktop gives a black remainder, and a
// full-screen renderer makes its window full screen while it lives.
#include "core/src/Image"
#include "core/src/Window"
#include "support/TempDir.h"
#include "support/d3d9renderer/RendererD3D9Test.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <functional>

// After the layer's headers: X11's macros collide with its names.
#include <X11/Xlib.h>

#include "support/XWindowGrab.h"

namespace {

const bool kPrepared = [] {
    unsetenv("DELVHOLD_HEADLESS");
    return true;
}();

class NullHandler : public core::EventHandler
{
};

using testing_support::pumpUntil;

class RendererD3D9Gui : public testing_support::RendererD3D9Test
{
protected:
    // A red frame presented into a 160 x 90 window at (x, y), then its screenshot.
    core::Image shotOfWindowAt(int x, int y)
    {
        core::Window window(&m_handler);
        window.create(nullptr, x, y, kWidth, kHeight, 0, "D3D9 screenshot");
        EXPECT_NE(0ul, window.nativeWindow());
        int width = 0;
        int height = 0;
        EXPECT_TRUE(pumpUntil(window, [&] {
            window.getClientSize(width, height);
            return width == kWidth && height == kHeight;
        }));
        engine::RendererSettings settings;
        settings.window = &window;
        makeRenderer(kWidth, kHeight, &settings);
        if (HasFatalFailure())
            return core::Image();
        renderer->m_clearColor = core::Color(255, 0, 0, 255);
        renderer->beginRender();
        renderer->endRender();
        testing_support::TempDir dir;
        renderer->saveScreenShot(dir.file("shot.png").c_str());
        core::Image shot(dir.file("shot.png").c_str());
        checkReports();
        releaseRenderer();
        return shot;
    }
    static bool isRed(const core::Image& image, int x, int y)
    {
        const core::Color c = image.getPixel(x, y);
        return c.r > 250 && c.g < 5 && c.b < 5;
    }
    static bool isBlack(const core::Image& image, int x, int y)
    {
        const core::Color c = image.getPixel(x, y);
        return c.r + c.g + c.b == 0;
    }

    NullHandler m_handler;
};

TEST_F(RendererD3D9Gui, TheScreenshotReadsTheWindowAtItsClientOrigin)
{
    const core::Image shot = shotOfWindowAt(100, 80);
    ASSERT_EQ(kWidth, shot.getWidth());
    ASSERT_EQ(kHeight, shot.getHeight());
    for (int y = 0; y < kHeight; y += 5)
        for (int x = 0; x < kWidth; x += 5)
            ASSERT_TRUE(isRed(shot, x, y)) << x << ", " << y;
    EXPECT_TRUE(isRed(shot, kWidth - 1, kHeight - 1));
}

TEST_F(RendererD3D9Gui, AWindowHalfOffTheDesktopGivesABlackRemainder)
{
    // Xvfb's screen is 1280 pixels wide: the window's right half lies beyond it.
    const core::Image shot = shotOfWindowAt(1280 - kWidth / 2, 80);
    ASSERT_EQ(kWidth, shot.getWidth());
    for (int y = 0; y < kHeight; y += 5) {
        EXPECT_TRUE(isRed(shot, 4, y)) << y;
        EXPECT_TRUE(isBlack(shot, kWidth / 2 + 4, y)) << y;
        EXPECT_TRUE(isBlack(shot, kWidth - 1, y)) << y;
    }
}

// settings.windowed false: the window takes the full-screen style while the renderer lives and
// covers the screen; another window's focus loses the device and the focus back restores it; the
// window's size comes back when the renderer goes.
TEST_F(RendererD3D9Gui, AFullScreenRendererCoversTheScreenAndIsLostWithTheFocus)
{
    core::Window window(&m_handler);
    window.create(nullptr, 30, 40, kWidth, kHeight, 0, "D3D9 full screen");
    ASSERT_NE(0ul, window.nativeWindow());
    ASSERT_TRUE(testing_support::waitUntilViewable(window));
    Display* display = static_cast<Display*>(window.nativeDisplay());
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    auto focus = [&](core::Window& w) {
        XSetInputFocus(display, w.nativeWindow(), RevertToParent, CurrentTime);
        XSync(display, False);
    };
    auto clientSizeIs = [&](int width, int height) {
        return pumpUntil(window, [&] {
            int w = 0, h = 0;
            window.getClientSize(w, h);
            return w == width && h == height;
        });
    };
    focus(window);
    engine::RendererSettings settings;
    settings.window = &window;
    settings.windowed = false;
    makeRenderer(kWidth, kHeight, &settings);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(clientSizeIs(screenWidth, screenHeight));
    EXPECT_TRUE(renderer->isReadyToRender());
    renderer->beginRender();
    renderer->endRender();

    core::Window other(&m_handler);
    other.create(nullptr, 0, 0, 32, 32, 0, "D3D9 other window");
    ASSERT_TRUE(testing_support::waitUntilViewable(other));
    focus(other);
    EXPECT_TRUE(pumpUntil(window, [&] { return !renderer->isReadyToRender(); }));
    focus(window);
    EXPECT_TRUE(pumpUntil(window, [&] { return renderer->isReadyToRender(); }));
    renderer->beginRender();
    renderer->endRender();
    checkReports();
    releaseRenderer();
    EXPECT_TRUE(clientSizeIs(kWidth, kHeight));
}

} // namespace
