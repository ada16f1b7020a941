// Inside the platform layer only: the pieces the GTK window, menu and cursor files share.
#pragma once

#include "platform/Window.h"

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

} // namespace gtk
} // namespace platform
