// Inside the platform layer only: small GTK helpers the toolkit files share.
#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace platform {
namespace gtk {

// The primary monitor, else monitor 0; null when the display has none.
GdkMonitor* primaryMonitor(GdkDisplay* display);

// Handles every pending toolkit event, so that a destroyed dialog has gone from the screen.
void drainEvents();

// Runs the action once from the idle loop after the widget is mapped (at once when it already
// is); the widget is kept alive until then. Drives modal dialogs from tests.
void runWhenMapped(GtkWidget* widget, std::function<void(GtkWidget*)> action);

} // namespace gtk
} // namespace platform
