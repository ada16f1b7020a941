/*
 * Picks a monitor, empties the event queue and defers an action until a widget is mapped.
 * runWhenMapped queues the action at once or parks a heap copy on the widget's "map" signal; both
 * paths meet in queueMappedAction, whose idle source runs it once. Nothing runs inside the caller,
 * so a main loop must turn afterwards.
 */
#include "platform/GtkHelpers.h"

namespace platform {
namespace gtk {

namespace {

struct MappedAction
{
    GtkWidget* widget;   // referenced while the action waits
    std::function<void(GtkWidget*)> action;
};

gboolean runMappedAction(gpointer data)
{
    MappedAction* pending = static_cast<MappedAction*>(data);
    pending->action(pending->widget);
    return G_SOURCE_REMOVE;
}

void freeMappedAction(gpointer data)
{
    MappedAction* pending = static_cast<MappedAction*>(data);
    g_object_unref(pending->widget);
    delete pending;
}

void queueMappedAction(GtkWidget* widget, std::function<void(GtkWidget*)> action)
{
    MappedAction* pending = new MappedAction{GTK_WIDGET(g_object_ref(widget)), std::move(action)};
    // GLib calls freeMappedAction whenever the source is removed, so the widget reference and the
    // record are released together.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runMappedAction, pending, freeMappedAction);
}

void freeArmedAction(gpointer data, GClosure*)
{
    delete static_cast<std::function<void(GtkWidget*)>*>(data);
}

void onArmedWidgetMapped(GtkWidget* widget, gpointer data)
{
    queueMappedAction(widget, *static_cast<std::function<void(GtkWidget*)>*>(data));
    // Disconnecting gives up the closure that owns the function behind data, so the copy is queued
    // first.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(onArmedWidgetMapped), data);
}

} // namespace

GdkMonitor* primaryMonitor(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

void drainEvents()
{
    // FALSE keeps an iteration from blocking when its event is already gone.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

void runWhenMapped(GtkWidget* widget, std::function<void(GtkWidget*)> action)
{
    if (gtk_widget_get_mapped(widget)) {
        queueMappedAction(widget, std::move(action));
        return;
    }
    auto* armed = new std::function<void(GtkWidget*)>(std::move(action));
    g_signal_connect_data(widget, "map", G_CALLBACK(onArmedWidgetMapped), armed, freeArmedAction, GConnectFlags(0));
}

} // namespace gtk
} // namespace platform
