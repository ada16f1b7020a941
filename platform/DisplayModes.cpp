/*
 * Lists the X server's modes over a short-lived connection, giving an empty list when headless is
 * requested, no display opens or XRandR returns no resources.
 */
#include "platform/DisplayModes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool headlessRequested()
{
    const char* value = std::getenv("DELVHOLD_HEADLESS");
    // Only the exact value "1" counts; unset, empty or "true" does not.
    return value && std::strcmp(value, "1") == 0;
}

} // namespace

std::vector<DisplayMode> displayModes()
{
    // A connection of its own: the Direct3D 9 module asks before any window exists and knows no
    // toolkit.
    std::vector<DisplayMode> modes;
    if (headlessRequested())
        return modes;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return modes;
    Window root = DefaultRootWindow(display);
    // XRandR modes carry no colour depth, so each one gets the default screen's.
    int depth = DefaultDepth(display, DefaultScreen(display));
    if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
        for (int i = 0; i < resources->nmode; ++i) {
            DisplayMode mode;
            mode.width = int(resources->modes[i].width);
            mode.height = int(resources->modes[i].height);
            mode.bitsPerPixel = depth;
            modes.push_back(mode);
        }
        XRRFreeScreenResources(resources);
    }
    XCloseDisplay(display);
    return modes;
}

} // namespace platform
