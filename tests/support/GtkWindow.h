// Probes of a core::Window's GTK widgets for the gui cases: the toplevel, its children, and
// key events injected as the X server would send them. Include it after the X headers.
#pragma once

#include "core/src/Window"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace testing_support {

inline GtkWidget* toplevel(const core::Window& window)
{
    return window.getHandle() ? static_cast<GtkWidget*>(window.getHandle()->toolkitWindow()) : nullptr;
}

inline std::vector<GtkWidget*> childrenOf(GtkWidget* container)
{
    std::vector<GtkWidget*> children;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = list; child; child = child->next)
        children.push_back(GTK_WIDGET(child->data));
    g_list_free(list);
    return children;
}

// The box's children: the menu bar, when there is one, and the client area.
inline GtkWidget* childOfType(const core::Window& window, GType type)
{
    for (GtkWidget* child : childrenOf(gtk_bin_get_child(GTK_BIN(toplevel(window))))) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type))
            return child;
    }
    return nullptr;
}

inline GtkWidget* clientArea(const core::Window& window)
{
    return childOfType(window, GTK_TYPE_DRAWING_AREA);
}

inline GtkWidget* menuBar(const core::Window& window)
{
    return childOfType(window, GTK_TYPE_MENU_BAR);
}

// The size of the X window, decorations of our own (the menu bar) included.
inline void outerSize(const core::Window& window, int& width, int& height)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(toplevel(window));
    XWindowAttributes attributes;
    XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), &attributes);
    width = attributes.width;
    height = attributes.height;
}

inline GdkSeat* seat()
{
    return gdk_display_get_default_seat(gdk_display_get_default());
}

inline GdkCursor* shownCursor(const core::Window& window)
{
    return gdk_window_get_cursor(gtk_widget_get_window(clientArea(window)));
}

// 0 when no key produces the value.
inline int keycodeOf(guint keyval)
{
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    int keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0)
        keycode = int(keys[0].keycode);
    g_free(keys);
    return keycode;
}

// A key event as the X server would send it to the window: the key value follows from the
// hardware keycode and the state.
inline void sendKey(const core::Window& window, bool press, guint baseKeyval, guint state = 0)
{
    GdkDisplay* display = gdk_display_get_default();
    int keycode = keycodeOf(baseKeyval);
    if (keycode == 0) {
        ADD_FAILURE() << "no key produces the key value " << baseKeyval;
        return;
    }
    guint keyval = baseKeyval;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), guint(keycode),
                                        GdkModifierType(state), 0, &keyval, nullptr, nullptr, nullptr);
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel(window))));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = guint16(keycode);
    event->key.group = 0;
    event->key.is_modifier = (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) ? 1 : 0;
    GdkDevice* keyboard = gdk_seat_get_keyboard(seat());
    gdk_event_set_device(event, keyboard);
    gdk_event_set_source_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// The close box.
inline void sendDelete(const core::Window& window)
{
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Moves the real pointer to root coordinates.
inline void warpPointer(int x, int y)
{
    GdkDisplay* display = gdk_display_get_default();
    gdk_device_warp(gdk_seat_get_pointer(seat()), gdk_display_get_default_screen(display), x, y);
    gdk_display_sync(display);
}

} // namespace testing_support
