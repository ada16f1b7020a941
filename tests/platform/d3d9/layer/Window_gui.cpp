// The Direct3D 9 layer on a real window under Xvfb: Present with source and destination
// rectangles, GetFrontBufferData at the client origin, and a full-screen device lost while its
// window is unmapped or another window has the focus, with and without a window manager.
#include "core/src/Window"
#include "support/d3d9/D3D9Test.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/TinyWindowManager.h"
#include "support/XWindowGrab.h"

using namespace d3d9;
using testing_support::D3DRef;
using testing_support::pumpUntil;
using testing_support::waitUntilViewable;
using testing_support::windowPixel;

namespace {

// Initialised before main runs the tests, so DELVHOLD_HEADLESS is already out of the environment
// when the first window is created. The returned true just gives the constant a value.
const bool kPrepared = [] {
    unsetenv("DELVHOLD_HEADLESS");
    return true;
}();

// Overrides nothing: the tests read their results from the X server and the device, and need a
// handler just to construct the window. Each test declares it ahead of the window, so it outlives
// the window that was given its address.
class NullHandler : public core::EventHandler
{
};

// Owns one reference to the interface and one to the device. Each test declares it after the
// window, so it is destroyed first, while the native window still exists. Either pointer may be
// null, because createDevice can stop halfway.
struct Layer {
    Direct3D9* d3d = nullptr;
    Device9* device = nullptr;
    ~Layer()
    {
        // The device goes first, so that the reports checked next include whatever its release
        // recorded. They are reached through control(), which needs the interface alive, so d3d is
        // released last.
        if (device)
            device->release();
        if (d3d) {
            testing_support::checkD3D9Reports(d3d->control());
            d3d->release();
        }
    }
};

// The 64 x 64 size matches the client size of the windows the full-screen tests create, so pixels
// map one to one. Returned by value, so a caller can change its copy.
PresentParameters9 fullScreenParameters()
{
    PresentParameters9 p;
    p.backBufferWidth = 64;
    p.backBufferHeight = 64;
    p.backBufferFormat = Format::A8R8G8B8;
    p.windowed = false;
    return p;
}

// Fills the layer step by step: the interface, then the device. A failed ASSERT leaves this
// function but not the calling test, which is why each caller checks layer.device again before
// using it.
void createDevice(Layer& layer, core::Window& window, bool windowed)
{
    layer.d3d = testing_support::loadDirect3DCreate9()(SdkVersion);
    ASSERT_NE(nullptr, layer.d3d);
    // Set before createDevice, so that strict mode already applies to the creation itself.
    layer.d3d->control()->setStrict(true);
    PresentParameters9 p = fullScreenParameters();
    p.windowed = windowed;
    // Immediate presentation does not wait for the vertical retrace.
    p.presentationInterval = PresentInterval::Immediate;
    WindowHandle handle{window.nativeDisplay(), window.nativeWindow()};
    ASSERT_EQ(D3D_OK, layer.d3d->createDevice(0, DevType::Hal, handle, Create::HardwareVertexProcessing, &p,
                                              &layer.device));
}

} // namespace

// Draws once and presents twice, so the second Present depends on the back buffer keeping its
// contents after the first. The back buffer stays 64 x 64 while the client area is 160 x 90, which
// lets each Present fill just a part of the window.
TEST(D3D9WindowGui, PresentBlitsRectanglesAndTheFrontBufferLandsAtTheClientOrigin)
{
    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 30, 40, 160, 90, 0, "D3D9");
    ASSERT_NE(window.nativeWindow(), 0ul);
    // Drawing into a window that is not viewable yet would be lost, so the map has to finish
    // before anything is presented.
    ASSERT_TRUE(waitUntilViewable(window));
    Layer layer;
    createDevice(layer, window, true);
    ASSERT_NE(nullptr, layer.device);
    Device9* device = layer.device;
    // Left half red, right half blue.
    Rect9 left{0, 0, 32, 64}, right{32, 0, 64, 64};
    device->clear(1, &left, Clear::Target, colorArgb(255, 255, 0, 0), 1.0f, 0);
    device->clear(1, &right, Clear::Target, colorArgb(255, 0, 0, 255), 1.0f, 0);
    // The back buffer's right half into the window's top-left 40 x 30.
    Rect9 source{32, 0, 64, 64}, dest{0, 0, 40, 30};
    // A 32 x 64 source stretched over 40 x 30 tests cropping and scaling in one call: red showing
    // up in the result would mean that the source rectangle was ignored.
    ASSERT_EQ(D3D_OK, device->present(&source, &dest, nullptr, nullptr));
    // The right and bottom edges are exclusive, so (39, 29) is the last pixel of the 40 x 30
    // destination. The result of the wait is not checked here; after a timeout the expectations
    // below fail and print the value found.
    pumpUntil(window, [&] { return windowPixel(window, 39, 29).b == 255; });
    EXPECT_EQ(255, windowPixel(window, 5, 5).b);
    EXPECT_EQ(0, windowPixel(window, 5, 5).r);
    EXPECT_EQ(255, windowPixel(window, 39, 29).b);
    // Unscaled, the whole back buffer at (60, 10).
    Rect9 whole{60, 10, 124, 74};
    ASSERT_EQ(D3D_OK, device->present(nullptr, &whole, nullptr, nullptr));
    // Window pixel (61, 11) is back buffer pixel (1, 1), in the red half, and (123, 73) is (63,
    // 63), in the blue half. The first Present left (61, 11) untouched, so red there comes from
    // the second.
    pumpUntil(window, [&] { return windowPixel(window, 61, 11).r == 255; });
    EXPECT_EQ(255, windowPixel(window, 61, 11).r);
    EXPECT_EQ(255, windowPixel(window, 123, 73).b);

    // The screen-sized copy holds the window's contents at its client origin.
    Display* display = static_cast<Display*>(window.nativeDisplay());
    int x = 0, y = 0;
    ::Window child = 0;
    // Asks the server where the client area really is on the root window instead of assuming the
    // requested (30, 40), as a frame or a placement rule may have moved it.
    XTranslateCoordinates(display, window.nativeWindow(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    D3DRef<Surface9> front;
    ASSERT_EQ(D3D_OK, device->createOffscreenPlainSurface(1280, 1024, Format::A8R8G8B8, Pool::SystemMem, front.out(),
                                                          nullptr));
    ASSERT_EQ(D3D_OK, device->getFrontBufferData(0, front.get()));
    LockedRect9 locked;
    ASSERT_EQ(D3D_OK, front->lockRect(&locked, nullptr, Lock::ReadOnly));
    // Rows are pitch bytes apart, which may be more than width * 4, so the address has to be built
    // from the pitch.
    auto at = [&](int px, int py) { return static_cast<const uint8_t*>(locked.bits) + py * locked.pitch + px * 4; };
    EXPECT_EQ(255, at(x + 61, y + 11)[2]);  // red of B, G, R, A
    EXPECT_EQ(255, at(x + 123, y + 73)[0]); // blue
    EXPECT_EQ(0, at(0, 0)[2]);               // outside the window: black
    // Alpha is opaque even where the window does not reach.
    EXPECT_EQ(255, at(0, 0)[3]);
    front->unlockRect();
}

// Takes the device through the whole cycle: D3D_OK, lost on unmap, not reset once the window is
// back with the focus, and D3D_OK again after Reset.
TEST(D3D9WindowGui, AFullScreenDeviceIsLostWhileItsWindowIsUnmapped)
{
    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 0, 0, 64, 64, 0, "D3D9 full screen");
    ASSERT_NE(window.nativeWindow(), 0ul);
    Display* display = static_cast<Display*>(window.nativeDisplay());
    ASSERT_TRUE(waitUntilViewable(window));
    // X refuses the focus to a window that is not viewable, hence the wait above. XSync makes the
    // server process the request before the device is created.
    XSetInputFocus(display, window.nativeWindow(), RevertToParent, CurrentTime);
    XSync(display, False);
    Layer layer;
    createDevice(layer, window, false);
    ASSERT_NE(nullptr, layer.device);
    ASSERT_EQ(D3D_OK, layer.device->testCooperativeLevel());

    // The top-level window of the client area.
    ::Window top = window.nativeWindow(), root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Climbs until the parent is the root, so the window unmapped below is the outermost one, be
    // it a frame or the client window itself. Each query allocates a new child list, which has to
    // be freed on every pass.
    while (XQueryTree(display, top, &root, &parent, &children, &count) && parent != root) {
        if (children)
            XFree(children);
        // Cleared so that a query that fails on the next pass cannot lead to the same list being
        // freed twice.
        children = nullptr;
        top = parent;
    }
    if (children)
        XFree(children);
    XUnmapWindow(display, top);
    XSync(display, False);
    // The loss is polled while events are pumped, since it need not be visible at the first call
    // after the unmap.
    EXPECT_TRUE(pumpUntil(window, [&] { return layer.device->testCooperativeLevel() == D3DERR_DEVICELOST; }));
    EXPECT_EQ(D3DERR_DEVICELOST, layer.device->present(nullptr, nullptr, nullptr, nullptr));
    XMapWindow(display, top);
    XSync(display, False);
    // The window has to be viewable again before it is given the focus, or the server answers
    // XSetInputFocus with an error.
    pumpUntil(window, [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, top, &attributes) && attributes.map_state == IsViewable;
    });
    XSetInputFocus(display, window.nativeWindow(), RevertToParent, CurrentTime);
    XSync(display, False);
    // Getting the window back does not restore the device: it moves from lost to not reset, and
    // stays there until the Reset below.
    EXPECT_TRUE(pumpUntil(window, [&] { return layer.device->testCooperativeLevel() == D3DERR_DEVICENOTRESET; }));
    PresentParameters9 p;
    p.backBufferWidth = 64;
    p.backBufferHeight = 64;
    p.backBufferFormat = Format::A8R8G8B8;
    p.windowed = false;
    EXPECT_EQ(D3D_OK, layer.device->reset(&p));
    EXPECT_EQ(D3D_OK, layer.device->testCooperativeLevel());
}

// Uses four colours so that a vertical flip, a horizontal flip or a swapped colour channel each
// change at least one probe.
TEST(D3D9WindowGui, PresentWithoutRectanglesScalesTheBackBufferRowZeroOnTop)
{
    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 30, 40, 160, 90, 0, "D3D9");
    ASSERT_NE(window.nativeWindow(), 0ul);
    ASSERT_TRUE(waitUntilViewable(window));
    Layer layer;
    createDevice(layer, window, true);
    ASSERT_NE(nullptr, layer.device);
    // Quadrants: red and green on top, blue and white below; only the flip keeps them there.
    const Color colours[4] = {colorArgb(255, 255, 0, 0), colorArgb(255, 0, 255, 0), colorArgb(255, 0, 0, 255),
                              colorArgb(255, 255, 255, 255)};
    for (int i = 0; i < 4; ++i) {
        // The low bit of i picks the column and the next bit the row: i = 1 gives (32, 0), green
        // at top right, and i = 2 gives (0, 32), blue at bottom left.
        const int32_t x = i % 2 ? 32 : 0, y = i / 2 ? 32 : 0;
        const Rect9 quadrant{x, y, x + 32, y + 32};
        layer.device->clear(1, &quadrant, Clear::Target, colours[i], 1.0f, 0);
    }
    ASSERT_EQ(D3D_OK, layer.device->present(nullptr, nullptr, nullptr, nullptr));
    // Waits on the green channel near the bottom right corner, where the white quadrant ends up.
    // If the image were upside down green would be 255 there too, so the probes below still have
    // to check all three channels.
    pumpUntil(window, [&] { return windowPixel(window, 158, 88).g == 255; });
    // 64 x 64 over the 160 x 90 client area: quadrants of 80 x 45, probed away from the seams.
    const struct {
        int x, y;
        uint8_t r, g, b;
    } probes[] = {{20, 20, 255, 0, 0}, {140, 20, 0, 255, 0}, {20, 70, 0, 0, 255}, {140, 70, 255, 255, 255},
                  {1, 1, 255, 0, 0}, {158, 88, 255, 255, 255}};
    // The scale is 2.5 across and 1.40625 down, so the seam at 32 lands on x = 80 and y = 45. The
    // probes at (1, 1) and (158, 88) check that the image reaches the corners.
    for (const auto& probe : probes) {
        const core::Color shown = windowPixel(window, probe.x, probe.y);
        EXPECT_EQ(probe.r, shown.r) << probe.x << "," << probe.y;
        EXPECT_EQ(probe.g, shown.g) << probe.x << "," << probe.y;
        EXPECT_EQ(probe.b, shown.b) << probe.x << "," << probe.y;
    }
}

// Here the window stays mapped throughout, so the focus alone has to cause the loss.
TEST(D3D9WindowGui, AFullScreenDeviceIsLostWhileAnotherWindowHasTheFocus)
{
    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 0, 0, 64, 64, 0, "D3D9 full screen");
    ASSERT_NE(window.nativeWindow(), 0ul);
    Display* display = static_cast<Display*>(window.nativeDisplay());
    ASSERT_TRUE(waitUntilViewable(window));
    XSetInputFocus(display, window.nativeWindow(), RevertToParent, CurrentTime);
    XSync(display, False);
    Layer layer;
    createDevice(layer, window, false);
    ASSERT_NE(nullptr, layer.device);
    ASSERT_EQ(D3D_OK, layer.device->testCooperativeLevel());

    // At (200, 200) it does not overlap the 64 x 64 device window at the origin, so covering the
    // window plays no part in the loss.
    const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 200, 200, 20, 20, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil(window, [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, other, &attributes) && attributes.map_state == IsViewable;
    }));
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(window, [&] { return layer.device->testCooperativeLevel() == D3DERR_DEVICELOST; }));
    PresentParameters9 p;
    p.backBufferWidth = 64;
    p.backBufferHeight = 64;
    p.backBufferFormat = Format::A8R8G8B8;
    p.windowed = false;
    // Reset is refused as long as the focus is elsewhere; the same parameters succeed further down
    // once it has returned.
    EXPECT_EQ(D3DERR_DEVICELOST, layer.device->reset(&p));

    // The focus back on the device's window: not reset until Reset.
    XSetInputFocus(display, window.nativeWindow(), RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(window, [&] { return layer.device->testCooperativeLevel() == D3DERR_DEVICENOTRESET; }));
    EXPECT_EQ(D3D_OK, layer.device->reset(&p));
    EXPECT_EQ(D3D_OK, layer.device->testCooperativeLevel());
    XDestroyWindow(display, other);
    XSync(display, False);
}

// Without a window manager nobody gives the window the focus (X answers PointerRoot): the device
// takes it, renders from the start, and is lost only when another window takes it.
TEST(D3D9WindowGui, AFullScreenDeviceWithoutAWindowManagerRendersFromTheStart)
{
    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 0, 0, 64, 64, 0, "D3D9 full screen");
    ASSERT_NE(window.nativeWindow(), 0ul);
    Display* display = static_cast<Display*>(window.nativeDisplay());
    ASSERT_TRUE(waitUntilViewable(window));
    ::Window focus = 0;
    int revert = 0;
    // A precondition of the test: no window may hold the focus yet, or the device would have
    // nothing to take.
    XGetInputFocus(display, &focus, &revert);
    ASSERT_EQ(::Window(PointerRoot), focus);
    Layer layer;
    createDevice(layer, window, false);
    ASSERT_NE(nullptr, layer.device);
    EXPECT_EQ(D3D_OK, layer.device->testCooperativeLevel());
    // With no rectangles given, the whole target is cleared.
    EXPECT_EQ(D3D_OK, layer.device->clear(0, nullptr, Clear::Target, colorArgb(255, 255, 0, 0), 1.0f, 0));
    EXPECT_EQ(D3D_OK, layer.device->present(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(pumpUntil(window, [&] { return windowPixel(window, 10, 10).r == 255; }));

    const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 200, 200, 20, 20, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil(window, [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, other, &attributes) && attributes.map_state == IsViewable;
    }));
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(window, [&] { return layer.device->testCooperativeLevel() == D3DERR_DEVICELOST; }));
    // The other window gone, the focus falls back to nobody and the device takes it again.
    XDestroyWindow(display, other);
    // The test gives the focus to nothing after this, unlike the test above, so reaching the not
    // reset state depends on the device taking it.
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(window, [&] { return layer.device->testCooperativeLevel() == D3DERR_DEVICENOTRESET; }));
    PresentParameters9 p = fullScreenParameters();
    EXPECT_EQ(D3D_OK, layer.device->reset(&p));
    EXPECT_EQ(D3D_OK, layer.device->testCooperativeLevel());
}

// A window manager gives the focus on map: the device renders, is lost when the manager gives the
// focus to a window mapped later, and comes back when the focus returns.
TEST(D3D9WindowGui, AFullScreenDeviceUnderAWindowManagerFollowsTheFocusItGives)
{
    // Started before the window is created, so that it is in place when the window asks to be
    // mapped.
    testing_support::TinyWindowManager manager;
    ASSERT_TRUE(manager.running());
    NullHandler handler;
    core::Window window(&handler);
    window.create(nullptr, 0, 0, 64, 64, 0, "D3D9 full screen");
    ASSERT_NE(window.nativeWindow(), 0ul);
    Display* display = static_cast<Display*>(window.nativeDisplay());
    // The manager does its work inside pump(), so every wait in this test has to call it; a wait
    // that pumped just the window would leave the map request unanswered.
    ASSERT_TRUE(pumpUntil(window, [&] {
        manager.pump();
        return testing_support::isViewable(window);
    }));
    // The manager's focus has reached the window.
    ASSERT_TRUE(pumpUntil(window, [&] {
        // Passes once some window holds the focus, that is, neither PointerRoot nor None (0).
        // Creating the device earlier would let it find no focus owner, which is the case of the
        // previous test.
        manager.pump();
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus != ::Window(PointerRoot) && focus != 0;
    }));
    Layer layer;
    createDevice(layer, window, false);
    ASSERT_NE(nullptr, layer.device);
    EXPECT_EQ(D3D_OK, layer.device->testCooperativeLevel());

    const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 200, 200, 20, 20, 0, 0, 0);
    // No XSetInputFocus follows: the manager hands the focus to the new window while it is pumped
    // below, and that is what makes the device lost.
    XMapWindow(display, other);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(window, [&] {
        manager.pump();
        return layer.device->testCooperativeLevel() == D3DERR_DEVICELOST;
    }));
    // The user clicks back into the game: the manager gives it the focus.
    XSetInputFocus(display, window.nativeWindow(), RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(window, [&] {
        manager.pump();
        return layer.device->testCooperativeLevel() == D3DERR_DEVICENOTRESET;
    }));
    PresentParameters9 p = fullScreenParameters();
    EXPECT_EQ(D3D_OK, layer.device->reset(&p));
    EXPECT_EQ(D3D_OK, layer.device->testCooperativeLevel());
    XDestroyWindow(display, other);
    XSync(display, False);
}
