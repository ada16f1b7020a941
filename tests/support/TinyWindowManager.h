// The least window manager for the gui cases, on its own connection: it redirects the root's
// substructure, puts each window mapped at the top level into a frame of its own and gives it the
// input focus, as a click-to-focus manager does on map. The case pumps it while it waits.
// Include it last: Xlib's macros clash with names in other headers.
#pragma once

#include <X11/Xlib.h>

namespace testing_support {

class TinyWindowManager
{
public:
    TinyWindowManager() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~TinyWindowManager()
    {
        // The save set puts the clients back on the root when the frames go with the connection.
        if (m_display)
            XCloseDisplay(m_display);
    }
    TinyWindowManager(const TinyWindowManager&) = delete;
    TinyWindowManager& operator=(const TinyWindowManager&) = delete;

    bool running() const { return m_display != nullptr; }

    // Serves the requests that came so far.
    void pump()
    {
        if (!m_display)
            return;
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapRequest) {
                manage(event.xmaprequest.window);
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = event.xconfigurerequest;
                XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(m_display, r.window, unsigned(r.value_mask), &changes);
            }
        }
        XSync(m_display, False);
    }

private:
    void manage(::Window client)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, client, &attributes))
            return;
        const ::Window frame =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), attributes.x, attributes.y,
                                unsigned(attributes.width), unsigned(attributes.height), 0, 0, 0);
        XAddToSaveSet(m_display, client);
        XReparentWindow(m_display, client, frame, 0, 0);
        XMapWindow(m_display, frame);
        XMapWindow(m_display, client);
        XSetInputFocus(m_display, client, RevertToPointerRoot, CurrentTime);
    }

    Display* m_display;
};

} // namespace testing_support
