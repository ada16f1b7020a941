#include "platform/DisplayModes.h"

#include "platform/Toolkit.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace platform {

std::vector<DisplayMode> displayModes()
{
    std::vector<DisplayMode> modes;
    if (!uiAvailable())
        return modes;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay))
        return modes;
    Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
    Window root = DefaultRootWindow(display);
    int depth = DefaultDepth(display, DefaultScreen(display));
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    if (!resources)
        return modes;
    for (int i = 0; i < resources->nmode; ++i) {
        DisplayMode mode;
        mode.width = int(resources->modes[i].width);
        mode.height = int(resources->modes[i].height);
        mode.bitsPerPixel = depth;
        modes.push_back(mode);
    }
    XRRFreeScreenResources(resources);
    return modes;
}

} // namespace platform
