// What the X server shows of a core::Window, for the gui cases, and bounded waits for it.
// Include it last: Xlib's macros (None, Always, ...) clash with names in other headers.
#pragma once

#include "core/src/Image"
#include "core/src/Window"

#include <glib.h>
// Before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <functional>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_support {

// Pumps the window's messages until done() holds or the time is up; answers done(). The bound is
// for a hang: on a busy machine the X server and the toolkit may take seconds.
inline bool pumpUntil(core::Window& window, const std::function<bool()>& done, int milliseconds = 30000)
{
    const gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
    while (g_get_monotonic_time() < deadline) {
        window.pumpMessages();
        if (done())
            return true;
        g_usleep(2000);
    }
    return done();
}

inline bool isViewable(const core::Window& window)
{
    Display* display = static_cast<Display*>(window.nativeDisplay());
    XWindowAttributes attributes;
    return display && XGetWindowAttributes(display, window.nativeWindow(), &attributes) &&
           attributes.map_state == IsViewable;
}

// Until the window is mapped, so that what is drawn into it shows.
inline bool waitUntilViewable(core::Window& window)
{
    return pumpUntil(window, [&] { return isViewable(window); });
}

// The client area's top-left width x height, top row first, by the visual's channel masks.
inline core::Image grabWindow(const core::Window& window, int x, int y, int width, int height)
{
    Display* display = static_cast<Display*>(window.nativeDisplay());
    XSync(display, False);
    core::Image out(width, height);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window.nativeWindow(), &attributes))
        return out;
    XImage* image =
        XGetImage(display, window.nativeWindow(), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return out;
    const unsigned long masks[3] = {attributes.visual->red_mask, attributes.visual->green_mask,
                                    attributes.visual->blue_mask};
    int shifts[3] = {};
    unsigned long ranges[3] = {};
    for (int i = 0; i < 3; ++i) {
        unsigned long mask = masks[i];
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shifts[i];
        }
        ranges[i] = mask ? mask : 1;
    }
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            uint8_t rgb[3];
            for (int i = 0; i < 3; ++i)
                rgb[i] = uint8_t(((p >> shifts[i]) & ranges[i]) * 255 / ranges[i]);
            out.setPixel(column, row, core::Color(rgb[0], rgb[1], rgb[2], 255));
        }
    XDestroyImage(image);
    return out;
}

// The X server's colour of one pixel of the window (y from the top).
inline core::Color windowPixel(const core::Window& window, int x, int y)
{
    return grabWindow(window, x, y, 1, 1).getPixel(0, 0);
}

} // namespace testing_support
