/*
 * Gives the program message boxes, monitor data and the clipboard through GTK, with a plain answer
 * for each when there is no display. The public calls that need GTK ask uiAvailable first, which
 * starts it once on the main thread and keeps the result in g_uiState. messageBox passes through a
 * replaceable handler, then a range check, then the stderr or the GTK version. The auto-answer
 * hook travels from setDialogAutoAnswer through g_autoAnswer into runWhenMapped, which defers the
 * press until the dialog is on screen and its loop runs.
 */
#include "platform/Ui.h"
#include "platform/WindowGtk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {

namespace {

enum class UiState { NotStarted, Available, Headless };

UiState g_uiState = UiState::NotStarted;
MessageBoxHandler g_messageBoxHandler = nullptr;
// Waits here for the next toolkit dialog, which takes it and empties it.
std::string g_autoAnswer;

// Asked on every pumped event: each thread finds its answer once.
bool onMainThread()
{
    // On Linux the main thread's id equals the process id.
    static thread_local const bool main = gettid() == getpid();
    return main;
}

bool headlessRequested()
{
    const char* value = std::getenv("DELVHOLD_HEADLESS");
    return value && std::strcmp(value, "1") == 0;
}

// One button of a box. The underscore in a label marks the mnemonic letter, and response is the
// number messageBox returns.
struct Button
{
    const char* label;
    const char* answer;   // the name the auto-answer hook uses
    int response;
};

struct BoxKind
{
    // Just the first count entries are filled; the rest have null pointers and must not be used.
    Button buttons[3];
    int count;
    int dismissal;   // the close box, Escape and anything unexpected
};

// The index is messageBox's kind, so the order of the rows is part of the interface.
const BoxKind kBoxKinds[] = {
    {{{"_OK", "ok", 1}}, 1, 1},
    {{{"_OK", "ok", 1}, {"_Cancel", "cancel", 2}}, 2, 2},
    {{{"_Yes", "yes", 1}, {"_No", "no", 2}}, 2, 2},
    {{{"_Yes", "yes", 1}, {"_No", "no", 2}, {"_Cancel", "cancel", 3}}, 3, 3},
    {{{"_Retry", "retry", 1}, {"_Cancel", "cancel", 2}}, 2, 2},
};
constexpr int kBoxKindCount = int(sizeof(kBoxKinds) / sizeof(kBoxKinds[0]));

// Arms the test hook on a dialog about to be run; it fires once, when the dialog is mapped.
void armAutoAnswer(GtkWidget* dialog, const Button* buttons, int count)
{
    if (g_autoAnswer.empty())
        return;
    // Copied and cleared before the dialog runs, so a second dialog opened meanwhile does not get
    // the same answer.
    std::string answer = g_autoAnswer;
    g_autoAnswer.clear();
    // The press happens later from the main loop, so the lambda keeps its own copies; the label
    // and answer pointers refer to string literals.
    std::vector<Button> choices(buttons, buttons + count);
    gtk::runWhenMapped(dialog, [answer, choices](GtkWidget* shown) {
        GtkWidget* button = nullptr;
        for (const Button& candidate : choices) {
            if (answer == candidate.answer)
                button = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), candidate.response);
        }
        // A click takes the same way as a user's press. With no matching button the window is
        // closed, so that gtk_dialog_run still ends.
        if (button) {
            gtk_button_clicked(GTK_BUTTON(button));
        } else {
            if (answer != "close")
                std::fprintf(stderr, "dialog auto-answer: no button '%s', closing\n", answer.c_str());
            gtk_window_close(GTK_WINDOW(shown));
        }
    });
}

int headlessBox(const std::string& caption, const std::string& text, const BoxKind& kind)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return kind.dismissal;
}

int toolkitBox(const std::string& caption, const std::string& text, const BoxKind& kind)
{
    // The text goes in as the argument of "%s", so percent signs in it are shown as they are.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", toUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), toUtf8(caption).c_str());
    for (int i = 0; i < kind.count; ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), kind.buttons[i].label, kind.buttons[i].response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kind.buttons[0].response);
    armAutoAnswer(dialog, kind.buttons, kind.count);

    // Runs a nested main loop until an answer comes, so handlers of other windows can run before
    // this returns.
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Handles the events the destroyed dialog leaves behind before the caller goes on.
    gtk::drainEvents();

    // GTK's own responses, such as the one for the close box, are negative and match no button, so
    // they end as the dismissal: 2 for Yes/No.
    for (int i = 0; i < kind.count; ++i) {
        if (response == kind.buttons[i].response)
            return response;
    }
    return kind.dismissal;
}

} // namespace

bool uiAvailable()
{
    // The toolkit belongs to the main thread; elsewhere behave as headless.
    if (!onMainThread())
        return false;
    if (g_uiState == UiState::NotStarted) {
        // Set before the attempt, so a start that stops at any step below stays Headless and is
        // not repeated.
        g_uiState = UiState::Headless;
        if (!headlessRequested()) {
            // The backend choice and the locale switch take effect only when made before
            // gtk_init_check. The second leaves the program's locale as it is.
            gdk_set_allowed_backends("x11");
            gtk_disable_setlocale();
            if (gtk_init_check(nullptr, nullptr)) {
                GdkDisplay* display = gdk_display_get_default();
                if (display && GDK_IS_X11_DISPLAY(display)) {
                    // Keeps one toolkit unit equal to one pixel, so the sizes passed around here
                    // are pixels.
                    gdk_x11_display_set_window_scale(display, 1);
                    g_uiState = UiState::Available;
                }
            }
        }
    }
    return g_uiState == UiState::Available;
}

std::string toUtf8(const std::string& text)
{
    // A lone byte 0xe9 is not valid UTF-8, so it is read as CP1252 and becomes the two bytes of é.
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return text;

    // iconv refuses the five bytes CP1252 leaves undefined instead of handing them to the
    // fallback, so they are replaced first.
    std::string input = text;
    for (char& c : input) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0x81 || byte == 0x8d || byte == 0x8f || byte == 0x90 || byte == 0x9d)
            c = '?';
    }
    gsize written = 0;
    gchar* converted = g_convert_with_fallback(input.data(), gssize(input.size()), "UTF-8", "CP1252", "?",
                                               nullptr, &written, nullptr);
    if (!converted) {
        // No CP1252 converter at all: keep the ASCII.
        for (char& c : input) {
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        }
        return input;
    }
    // Built from the written length, so the result does not stop at a zero byte.
    std::string result(converted, written);
    g_free(converted);
    return result;
}

int messageBox(const std::string& caption, const std::string& text, int kind)
{
    // The handler comes before the range check and the toolkit, so it sees unknown kinds too and
    // works without a display.
    if (g_messageBoxHandler)
        return g_messageBoxHandler(caption.c_str(), text.c_str(), kind);
    if (kind < 0 || kind >= kBoxKindCount)
        return 1;
    if (!uiAvailable())
        return headlessBox(caption, text, kBoxKinds[kind]);
    return toolkitBox(caption, text, kBoxKinds[kind]);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    MessageBoxHandler previous = g_messageBoxHandler;
    g_messageBoxHandler = handler;
    return previous;
}

void setDialogAutoAnswer(const std::string& answer)
{
    g_autoAnswer = answer;
}

void desktopSize(int& width, int& height)
{
    width = 0;
    height = 0;
    // Width and height are already 0 here, so each early return leaves 0 x 0.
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
        // Model and manufacturer may be null; the string then stays empty.
        if (const char* model = gdk_monitor_get_model(monitor))
            device.name = model;
        if (const char* manufacturer = gdk_monitor_get_manufacturer(monitor))
            device.description = manufacturer;
        // Compared with the result of primaryMonitor, which falls back to monitor 0, so a display
        // that names no primary still gets one.
        device.stateFlags = monitor == primary ? 0x5 : 0x1;
        devices.push_back(device);
    }
    return devices;
}

void setClipboardText(const std::string& text)
{
    if (!uiAvailable())
        return;
    std::string utf8 = toUtf8(text);
    // Length -1 means up to the first zero byte, so text after an embedded zero is not copied.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), -1);
}

std::string clipboardText()
{
    if (!uiAvailable())
        return std::string();
    // Runs the main loop while it waits for the owner of the selection, so events can be handled
    // inside this call. The returned string is ours to free.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text)
        return std::string();
    std::string result = text;
    g_free(text);
    return result;
}

void storeClipboard()
{
    // Never starts the toolkit: with no UI use there is nothing to hand over.
    if (g_uiState != UiState::Available || !onMainThread())
        return;
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

namespace gtk {

namespace {

// An action waiting in the idle queue; freeMappedAction releases it.
struct MappedAction
{
    GtkWidget* widget;   // referenced while the action waits
    std::function<void(GtkWidget*)> action;
};

gboolean runMappedAction(gpointer data)
{
    MappedAction* pending = static_cast<MappedAction*>(data);
    pending->action(pending->widget);
    // Removing the source makes GLib call freeMappedAction, which also covers a source removed
    // before it ran.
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
    // The reference keeps the widget's memory valid until the action has run, even if the widget
    // is destroyed first.
    MappedAction* pending = new MappedAction{GTK_WIDGET(g_object_ref(widget)), std::move(action)};
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runMappedAction, pending, freeMappedAction);
}

void freeArmedAction(gpointer data, GClosure*)
{
    delete static_cast<std::function<void(GtkWidget*)>*>(data);
}

void onArmedWidgetMapped(GtkWidget* widget, gpointer data)
{
    // Queued instead of run here, so the action starts after the map signal has been handled. It
    // is copied before the disconnect, which gives up the closure owning data.
    queueMappedAction(widget, *static_cast<std::function<void(GtkWidget*)>*>(data));
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(onArmedWidgetMapped), data);
}

} // namespace

GdkMonitor* primaryMonitor(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Null when the display has no monitors at all.
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

void drainEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

void runWhenMapped(GtkWidget* widget, std::function<void(GtkWidget*)> action)
{
    // A widget already mapped would send no further map signal, so its action is queued at once.
    if (gtk_widget_get_mapped(widget)) {
        queueMappedAction(widget, std::move(action));
        return;
    }
    // Owned by the signal connection: freeArmedAction deletes it on disconnect or when the widget
    // goes.
    auto* armed = new std::function<void(GtkWidget*)>(std::move(action));
    g_signal_connect_data(widget, "map", G_CALLBACK(onArmedWidgetMapped), armed, freeArmedAction, GConnectFlags(0));
}

} // namespace gtk

} // namespace platform
