// The full-screen style of one of our windows, for the renderers, which know a window by its
// client area's native window (NativeWindow::nativeWindow()).
#pragma once

namespace platform {

// On: the toolkit's full screen over the window's monitor, undecorated and kept above; off: the
// style, place and client size the window had before. False when no window of ours has that
// client area.
bool setClientWindowFullscreen(unsigned long client, bool on);
// Whether that window is full screen through setClientWindowFullscreen.
bool isClientWindowFullscreen(unsigned long client);

} // namespace platform
