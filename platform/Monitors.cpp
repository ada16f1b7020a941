/*
 * Answers questions about the monitors through GDK. Each function checks uiAvailable before
 * touching the display, so headless callers get zeros, an empty list or false. The primary monitor
 * comes from gtk::primaryMonitor, which falls back to monitor 0.
 */
#include "platform/Monitors.h"

#include "platform/GtkHelpers.h"
#include "platform/Toolkit.h"

#include <gtk/gtk.h>

namespace platform {

void desktopSize(int& width, int& height)
{
    // Set first, so that every early return leaves 0 x 0.
    width = 0;
    height = 0;
    if (!uiAvailable())
        return;
    GdkMonitor* monitor = gtk::primaryMonitor(gdk_display_get_default());
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    width = area.width;
    height = area.height;
}

std::vector<DisplayDevice> displayDevices()
{
    std::vector<DisplayDevice> devices;
    if (!uiAvailable())
        return devices;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gtk::primaryMonitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor)
            continue;
        DisplayDevice device;
        if (const char* model = gdk_monitor_get_model(monitor))
            device.name = model;
        if (const char* manufacturer = gdk_monitor_get_manufacturer(monitor))
            device.description = manufacturer;
        // When the display names no primary monitor, monitor 0 is the one marked 0x5.
        device.stateFlags = monitor == primary ? 0x5 : 0x1;
        devices.push_back(device);
    }
    return devices;
}

// On false the four outputs keep their old values.
bool workArea(int& left, int& top, int& right, int& bottom)
{
    if (!uiAvailable())
        return false;
    GdkMonitor* monitor = gtk::primaryMonitor(gdk_display_get_default());
    if (!monitor)
        return false;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    left = area.x;
    top = area.y;
    // Right and bottom lie just past the area: x 100 with width 800 gives 900.
    right = area.x + area.width;
    bottom = area.y + area.height;
    return true;
}

} // namespace platform
