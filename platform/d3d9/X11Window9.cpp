/*
 * Answers the device's questions about its X window: the size and position of the client area, and
 * whether its top-level window is viewable and focused. The focus check climbs the window tree
 * twice, first from the client window to its top-level window, then from the focused window
 * towards that one.
 */
#include "platform/d3d9/X11Window9.h"

#include <X11/Xlib.h>

namespace d3d9 {

namespace {

// The top-level window that holds a client window.
::Window topLevel(Display* display, ::Window window)
{
    // Climbs until the parent is the root, since a window manager may put frames around the client
    // window. A failed query returns the window reached so far.
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        // Xlib allocates the child list, which must be freed though only the parent is wanted.
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

bool within(Display* display, ::Window window, ::Window ancestor)
{
    // Zero and PointerRoot are focus states, not windows that can be queried.
    while (window && window != PointerRoot) {
        if (window == ancestor)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (window == root)
            return false;
        window = parent;
    }
    return false;
}

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

// The window may go unviewable before the server sees the request: its BadMatch is ours alone.
void takeFocus(Display* display, ::Window window)
{
    // Error handlers are shared by the whole process. This first sync delivers earlier errors to
    // the old handler; the second one collects this request's error before the old handler
    // returns.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(ignoreError);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XSetErrorHandler(previous);
}

} // namespace

bool windowSize(const WindowHandle& window, uint32_t& width, uint32_t& height)
{
    if (!window.display || !window.window)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(static_cast<Display*>(window.display), ::Window(window.window), &attributes))
        return false;
    width = uint32_t(attributes.width);
    height = uint32_t(attributes.height);
    return true;
}

bool windowActive(const WindowHandle& window)
{
    Display* display = static_cast<Display*>(window.display);
    ::Window top = topLevel(display, ::Window(window.window));
    XWindowAttributes attributes;
    bool viewable = XGetWindowAttributes(display, top, &attributes) && attributes.map_state == IsViewable;
    if (!viewable)
        return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Without a window manager nobody gives a window the focus: a full-screen window takes it
    // while no window holds it, as a manager would on map.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display)) {
        takeFocus(display, top);
        // Asked again, because the request may have failed.
        XGetInputFocus(display, &focus, &revert);
    }
    return within(display, focus, top);
}

void clientOrigin(const WindowHandle& window, int& x, int& y)
{
    // The origin stays 0, 0 when there is no window to ask about.
    x = y = 0;
    if (!window.display || !window.window)
        return;
    Display* display = static_cast<Display*>(window.display);
    ::Window child = 0;
    XTranslateCoordinates(display, ::Window(window.window), DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

} // namespace d3d9
