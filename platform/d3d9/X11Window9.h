// What the device asks of its X window, kept apart: X11's macros (None, Always...) collide with
// the layer's enumerations.
#pragma once

#include "platform/d3d9/D3D9.h"

namespace d3d9 {

// The client area's size; false when the window cannot be queried.
bool windowSize(const WindowHandle& window, uint32_t& width, uint32_t& height);
// The window's top-level window is viewable (not unmapped or iconified) and holds the focus; it
// takes the focus when no window holds it. For full-screen devices only.
bool windowActive(const WindowHandle& window);
// The client area's origin on the root window.
void clientOrigin(const WindowHandle& window, int& x, int& y);

} // namespace d3d9
