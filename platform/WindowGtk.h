// Inside the platform layer only: the pieces the GTK window, menu and cursor files share.
#pragma once

#include "platform/Window.h"

#include <functional>

#include <gtk/gtk.h>

namespace platform {
namespace gtk {

// A menu shell (GtkMenuBar or GtkMenu) and its view, which dies with the shell.
MenuView* createMenuView(GtkWidget* shell);

// The listener of our window that shows the widget, through the sub-menus' attach widgets; null
// when the widget is not inside one of our windows.
WindowListener* listenerOfWidget(GtkWidget* widget);

// Key under which our GtkWindows carry their listener.
extern const char* const kListenerKey;

// The primary monitor, else monitor 0; null when the display has none.
GdkMonitor* primaryMonitor(GdkDisplay* display);

// Handles every pending toolkit event, so that a destroyed dialog has gone from the screen.
void drainEvents();

// Runs the action once from the idle loop after the widget is mapped (at once when it already
// is); the widget is kept alive until then. Drives modal dialogs from tests.
void runWhenMapped(GtkWidget* widget, std::function<void(GtkWidget*)> action);

} // namespace gtk
} // namespace platform
