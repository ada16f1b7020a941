// core::Window, core::Menu and core::Cursor on the real toolkit, under Xvfb. Input is injected
// through gtk_main_do_event with the seat's devices and real hardware keycodes; the pointer is
// the real one. Xvfb has no window manager, so focus is given in code.
#include <gtest/gtest.h>

#include "core/src/Cursor"
#include "core/src/Image"
#include "core/src/Menu"
#include "core/src/Window"
#include "platform/Toolkit.h"
#include "support/ReferenceCounts.h"
#include "support/WindowFakes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// X's headers come last: their macros and their Window type would clash with the rest.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "support/GtkWindow.h"

namespace {

using core::EventType;
using core::Window;
using testing_support::RecordingHandler;
using testing_support::childrenOf;
using testing_support::clientArea;
using testing_support::hasReferenceCell;
using testing_support::keycodeOf;
using testing_support::menuBar;
using testing_support::outerSize;
using testing_support::seat;
using testing_support::sendDelete;
using testing_support::sendKey;
using testing_support::shownCursor;
using testing_support::toplevel;
using testing_support::warpPointer;

using Lines = std::vector<std::string>;

// This binary needs the real toolkit, and a GTK critical fails it.
const bool kPrepared = [] {
    // Initialising a constant at namespace scope runs this ahead of the tests, so both settings
    // are in place before a test first touches the toolkit. The fatal mask is extended rather than
    // replaced, so what was fatal by default stays so.
    unsetenv("DELVHOLD_HEADLESS");
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    return true;
}();

// The bound is for a hang: on a busy machine the X server and the toolkit may take seconds.
bool pumpUntil(Window& window, const std::function<bool()>& done, int milliseconds = 30000)
{
    // The monotonic clock counts microseconds, so 30000 ms become 30,000,000. It is not moved by
    // changes to the system time. The result of pumpMessages is dropped in this loop, which is why
    // the tests about quitting call it themselves.
    gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
    while (g_get_monotonic_time() < deadline) {
        window.pumpMessages();
        if (done())
            return true;
        // A short sleep between pumps leaves the processor to the X server, which has to answer
        // before the condition can come true.
        g_usleep(2000);
    }
    // One more look after the deadline; with a wait of 0 the loop never runs and this is the only
    // check.
    return done();
}

// The condition never holds, so the pump runs for the whole time. Tests use it to let late events
// arrive, or to show that none do.
void pumpFor(Window& window, int milliseconds)
{
    pumpUntil(window, [] { return false; }, milliseconds);
}

// An empty record gives an empty string, so a comparison fails with a readable message instead of
// reading the back of an empty vector.
std::string lastEvent(const RecordingHandler& handler)
{
    Lines lines = handler.describe();
    return lines.empty() ? std::string() : lines.back();
}

// The coordinates are those of the client area's own window. Shift is set in every event so that a
// test can see the modifiers come through.
void sendButton(const Window& window, GdkEventType type, guint button, double x, double y)
{
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference to the event's window, so the event must be given one of
    // its own.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(clientArea(window))));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    event->button.state = GDK_SHIFT_MASK;
    GdkDevice* pointer = gdk_seat_get_pointer(seat());
    // GTK reads the device from the event when it looks at grabs, so a hand-made event has to name
    // one. The seat's pointer serves as both the device and its source.
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    // This dispatches directly instead of queueing, so the handler has recorded the result by the
    // time the call returns and the tests need no pump after it.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Built and owned like the button event, but with a discrete direction and no smooth-scroll
// deltas.
void sendScroll(const Window& window, GdkScrollDirection direction)
{
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(clientArea(window))));
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.direction = direction;
    GdkDevice* pointer = gdk_seat_get_pointer(seat());
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void pointerPosition(int& x, int& y)
{
    // Waits until the server has worked through the earlier requests, so that a warp made just
    // before is included in the position.
    gdk_display_sync(gdk_display_get_default());
    gdk_device_get_position(gdk_seat_get_pointer(seat()), nullptr, &x, &y);
}

// False means that the focus did not arrive in time. Callers assert on it, because what they go on
// to check depends on which window has the focus.
bool focus(Window& window)
{
    GtkWindow* gtkWindow = GTK_WINDOW(toplevel(window));
    gtk_window_present(gtkWindow);
    return pumpUntil(window, [gtkWindow] { return gtk_window_has_toplevel_focus(gtkWindow) != 0; });
}

class WindowGui : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing display shows as a
    // failure and not as a pass.
    void SetUp() override { ASSERT_TRUE(platform::uiAvailable()) << "no display; run under xvfb-run"; }

    // A member of the fixture outlives the windows that the test bodies create as locals. They
    // hold its address and may still report to it while they are destroyed.
    RecordingHandler handler;
};

TEST_F(WindowGui, FlagsAndClientSize)
{
    struct Case
    {
        // Two rows combine flags that compete. Fullscreen wins over Resizable, leaving the window
        // neither decorated nor resizable; Dialog wins over Borderless, so the dialog keeps its
        // decoration.
        uint32_t flags;
        bool decorated, resizable;
        GdkWindowTypeHint hint;
        const char* windowClass;
    };
    const Case cases[] = {
        {0, true, false, GDK_WINDOW_TYPE_HINT_NORMAL, "EWindowClass"},
        {Window::Resizable, true, true, GDK_WINDOW_TYPE_HINT_NORMAL, "EWindowClass"},
        {Window::Fullscreen | Window::Resizable, false, false, GDK_WINDOW_TYPE_HINT_NORMAL, "EWindowClass"},
        {Window::Borderless, false, false, GDK_WINDOW_TYPE_HINT_NORMAL, "EWindowClass"},
        {Window::Dialog | Window::Borderless, true, false, GDK_WINDOW_TYPE_HINT_DIALOG, "EDialogClass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Window window(&handler);
        handler.events.clear();
        window.create(nullptr, 40, 30, 321, 203, c.flags, "Flags");
        GtkWindow* gtkWindow = GTK_WINDOW(toplevel(window));
        EXPECT_EQ(gtk_window_get_decorated(gtkWindow) != 0, c.decorated);
        EXPECT_EQ(gtk_window_get_resizable(gtkWindow) != 0, c.resizable);
        EXPECT_EQ(gtk_window_get_type_hint(gtkWindow), c.hint);

        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(gtkWindow));
        XClassHint hint{};
        // Xlib allocates both strings of the hint, so both are freed below even though only the
        // class is compared.
        ASSERT_NE(XGetClassHint(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), &hint), 0);
        EXPECT_STREQ(hint.res_class, c.windowClass);
        XFree(hint.res_name);
        XFree(hint.res_class);

        // The client size is there when create returns, and the creation's resize was seen.
        EXPECT_EQ(window.getWidth(), 321);
        EXPECT_EQ(window.getHeight(), 203);
        int width = 0, height = 0;
        window.getClientSize(width, height);
        EXPECT_EQ(width, 321);
        EXPECT_EQ(height, 203);
        EXPECT_EQ(lastEvent(handler), "Resize 321 203");
        int x = 0, y = 0;
        // With no window manager to move the window or add a frame, the position must be exactly
        // the one asked for.
        window.getPosition(x, y);
        EXPECT_EQ(x, 40);
        EXPECT_EQ(y, 30);
        // The native window is the client area's own X window, not the toplevel's. With a menu bar
        // present the two differ in height.
        EXPECT_NE(window.nativeWindow(), 0ul);
        EXPECT_NE(window.nativeWindow(), gdk_x11_window_get_xid(gdkWindow));
    }
}

TEST_F(WindowGui, TitlesAreUtf8AndWhole)
{
    Window window(&handler);
    // The byte 0xE9 goes in as a single-byte character and must reach GTK as the two UTF-8 bytes
    // C3 A9.
    window.create(nullptr, 0, 0, 100, 100, 0, "caf\xe9");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel(window))), "caf\xc3\xa9");
    // 303 characters with a distinct ending, so a title cut short on the way in or out would not
    // compare equal.
    std::string longTitle(300, 'x');
    longTitle += "end";
    window.setTitle(longTitle.c_str());
    EXPECT_EQ(std::string(window.getTitle().c_str()), longTitle);
}

TEST_F(WindowGui, MenuBarKeepsTheOuterSize)
{
    // GTK sizes a fixed window from what its content requests and a resizable one from the size
    // asked for, so each kind has to be tried.
    for (uint32_t flags : {0u, uint32_t(Window::Resizable)}) {
        SCOPED_TRACE(flags);
        Window window(&handler);
        window.create(nullptr, 10, 10, 400, 300, flags, "Bar");
        int outerWidth = 0, outerHeight = 0;
        outerSize(window, outerWidth, outerHeight);

        core::SharedPtr<core::Menu> bar(new core::Menu);
        core::SharedPtr<core::Menu> file(new core::Menu);
        file->addItem(1, "&Open", "Super+O");
        bar->addSubMenu(file.get(), "&File");
        handler.events.clear();
        window.setMenuBar(bar.get());
        // GTK resizes at the next pump, not inside the call.
        EXPECT_TRUE(handler.events.empty());
        ASSERT_TRUE(pumpUntil(window, [&] { return !handler.ofType(EventType::Resize).empty(); }));
        // Pumping on after the first resize lets any further one arrive, so that lastEvent really
        // is the final size.
        pumpFor(window, 100);
        int barHeight = gtk_widget_get_allocated_height(menuBar(window));
        EXPECT_GT(barHeight, 5);
        int width = 0, height = 0;
        outerSize(window, width, height);
        EXPECT_EQ(width, outerWidth);
        EXPECT_EQ(height, outerHeight);
        EXPECT_EQ(window.getWidth(), 400);
        // The bar takes its room from the client area: if it is 25 high, the client shrinks from
        // 300 to 275 while the outer height stays 300.
        EXPECT_EQ(window.getHeight(), 300 - barHeight);
        EXPECT_EQ(lastEvent(handler), "Resize 400 " + std::to_string(300 - barHeight));

        // setSize counts the client area alone.
        handler.events.clear();
        window.setSize(360, 250);
        ASSERT_TRUE(pumpUntil(window, [&] {
            int w = 0, h = 0;
            window.getClientSize(w, h);
            return w == 360 && h == 250;
        }));
        EXPECT_EQ(lastEvent(handler), "Resize 360 250");
        outerSize(window, width, height);
        // The bar's height is added on top of the size asked for, so a bar of 25 makes the
        // toplevel 275 high.
        EXPECT_EQ(height, 250 + barHeight);

        // Removing the bar gives its height back to the client area.
        window.setMenuBar(nullptr);
        ASSERT_TRUE(pumpUntil(window, [&] { return window.getHeight() == 250 + barHeight; }));
        outerSize(window, width, height);
        EXPECT_EQ(height, 250 + barHeight);
        EXPECT_EQ(menuBar(window), nullptr);
    }
}

// A size set from outside (another program resizing the X window) is the client area's real
// size, smaller or larger, in the resize event and in getClientSize alike.
TEST_F(WindowGui, ASizeFromOutsideIsReportedAsItIs)
{
    for (uint32_t flags : {0u, uint32_t(Window::Resizable)}) {
        for (bool withBar : {false, true}) {
            SCOPED_TRACE(std::to_string(flags) + (withBar ? " with a menu bar" : ""));
            Window window(&handler);
            window.create(nullptr, 0, 0, 640, 600, flags, "Outside");
            core::SharedPtr<core::Menu> bar(new core::Menu);
            core::SharedPtr<core::Menu> file(new core::Menu);
            file->addItem(1, "&Open", "");
            bar->addSubMenu(file.get(), "&File");
            if (withBar) {
                window.setMenuBar(bar.get());
                // The bar has no height until GTK has laid it out. Waiting for the client area to
                // shrink makes sure that the allocation read next is the real one.
                ASSERT_TRUE(pumpUntil(window, [&] { return window.getHeight() < 600; }));
            }
            const int barHeight = withBar ? gtk_widget_get_allocated_height(menuBar(window)) : 0;
            GdkWindow* gdkWindow = gtk_widget_get_window(toplevel(window));
            Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
            // Starting from 600 this goes below, above and below again. With a bar of 25 the
            // expected client heights are 455, 675 and 275.
            for (int outerHeight : {480, 700, 300}) {
                SCOPED_TRACE(outerHeight);
                handler.events.clear();
                // The request goes straight to the X server, past GTK and core::Window. XFlush
                // sends it now instead of leaving it in Xlib's output buffer.
                XResizeWindow(display, GDK_WINDOW_XID(gdkWindow), 640, unsigned(outerHeight));
                XFlush(display);
                const int expected = outerHeight - barHeight;
                ASSERT_TRUE(pumpUntil(window, [&] { return window.getHeight() == expected; }))
                    << window.getHeight();
                pumpFor(window, 100);
                int width = 0, height = 0;
                window.getClientSize(width, height);
                EXPECT_EQ(width, 640);
                EXPECT_EQ(height, expected);
                EXPECT_EQ(lastEvent(handler), "Resize 640 " + std::to_string(expected));
                // The surface the renderers draw into has that size too.
                XWindowAttributes client;
                // This size comes from the X server itself, so it does not depend on what the
                // Window or GTK believes.
                XGetWindowAttributes(display, window.nativeWindow(), &client);
                EXPECT_EQ(client.width, 640);
                EXPECT_EQ(client.height, expected);
                outerSize(window, width, height);
                EXPECT_EQ(height, outerHeight);
            }
        }
    }
}

// A size asked for that the window already has (the engine gives a frame its settings' size at
// its start) is reached at once: the next size from outside is reported as it is.
TEST_F(WindowGui, ASizeFromOutsideAfterAskingForTheSameSizeIsReported)
{
    for (uint32_t flags : {0u, uint32_t(Window::Resizable)}) {
        SCOPED_TRACE(flags);
        Window window(&handler);
        window.create(nullptr, 0, 0, 320, 240, flags, "Same size");
        pumpFor(window, 100);
        // X reports no new size for a request that changes nothing, so the window must not be left
        // expecting an answer. Otherwise the size set from outside below could be taken for that
        // answer.
        window.setSize(320, 240);
        pumpFor(window, 100);
        GdkWindow* gdkWindow = gtk_widget_get_window(toplevel(window));
        Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
        handler.events.clear();
        XResizeWindow(display, GDK_WINDOW_XID(gdkWindow), 200, 150);
        XFlush(display);
        // The shorter bound makes a size that never arrives fail after five seconds instead of
        // thirty.
        ASSERT_TRUE(pumpUntil(window, [&] { return window.getHeight() == 150; }, 5000)) << window.getHeight();
        int width = 0, height = 0;
        window.getClientSize(width, height);
        EXPECT_EQ(width, 200);
        EXPECT_EQ(height, 150);
        EXPECT_EQ(lastEvent(handler), "Resize 200 150");
    }
}

TEST_F(WindowGui, KeysReachTheHandler)
{
    Window window(&handler);
    window.create(nullptr, 0, 0, 200, 200, 0, "Keys");
    ASSERT_TRUE(focus(window));
    handler.events.clear();

    // The hardware keycode depends on the server's keymap, so it is looked up and not written down
    // as a number.
    int keycodeA = keycodeOf(GDK_KEY_a);
    sendKey(window, true, GDK_KEY_a, 0);
    sendKey(window, false, GDK_KEY_a, 0);
    // The state passed with a key is the one before that key, as X reports it: Shift's own press
    // carries no mask and its release still does.
    sendKey(window, true, GDK_KEY_Shift_L, 0);
    sendKey(window, true, GDK_KEY_a, GDK_SHIFT_MASK);
    sendKey(window, false, GDK_KEY_a, GDK_SHIFT_MASK);
    sendKey(window, false, GDK_KEY_Shift_L, GDK_SHIFT_MASK);
    // GTK would normally use Tab to move the focus between widgets; here it must arrive as an
    // ordinary key.
    sendKey(window, true, GDK_KEY_Tab, 0);
    sendKey(window, false, GDK_KEY_Tab, 0);
    EXPECT_EQ(handler.describe(), (Lines{"Key 65 down", "Key 65 up", "Key 16 down", "Key 65 down", "Key 65 up",
                                         "Key 16 up", "Key 9 down", "Key 9 up"}));
    ASSERT_EQ(handler.events.size(), 8u);
    const core::Event& press = handler.events[0];
    // A press packs a 1 into the low bits and the keycode less 8 from bit 16 up. For a keycode of
    // 38 that is 1 | (30 << 16) = 1966081.
    EXPECT_EQ(uint32_t(press.b), 1u | (uint32_t(keycodeA - 8) << 16));
    EXPECT_EQ(press.c, 'a');
    EXPECT_EQ(press.modifiers, 0u);
    // The key code stays 65 with or without Shift; only the character in c changes from 'a' to
    // 'A'.
    EXPECT_EQ(handler.events[3].c, 'A');
    EXPECT_EQ(handler.events[3].modifiers, 1u);
    // The modifiers count the key itself: Shift's press already reports Shift although its state
    // was 0, and its release no longer does although its mask was set.
    EXPECT_EQ(handler.events[2].modifiers, 1u);
    EXPECT_EQ(handler.events[5].modifiers, 0u);

    // The keypad follows NumLock.
    handler.events.clear();
    int keypad1 = keycodeOf(GDK_KEY_KP_1);
    ASSERT_NE(keypad1, 0);
    // Both pairs send the same keysym, KP_End, and differ only in the NumLock mask. With it the
    // key is the digit, code 97 and character '1'; without it the key is End, code 35.
    sendKey(window, true, GDK_KEY_KP_End, GDK_MOD2_MASK);
    sendKey(window, false, GDK_KEY_KP_End, GDK_MOD2_MASK);
    sendKey(window, true, GDK_KEY_KP_End, 0);
    sendKey(window, false, GDK_KEY_KP_End, 0);
    EXPECT_EQ(handler.describe(), (Lines{"Key 97 down", "Key 97 up", "Key 35 down", "Key 35 up"}));
    EXPECT_EQ(handler.events[0].c, '1');
}

TEST_F(WindowGui, MouseReachesTheHandler)
{
    Window window(&handler);
    window.create(nullptr, 100, 100, 200, 200, 0, "Mouse");
    ASSERT_TRUE(focus(window));
    handler.events.clear();

    sendButton(window, GDK_BUTTON_PRESS, 1, 10.7, 20.2);
    sendButton(window, GDK_BUTTON_RELEASE, 1, 10.7, 20.2);
    sendButton(window, GDK_BUTTON_PRESS, 1, 10.7, 20.2);
    // GDK sends a double click as an extra event after the second press. It must add nothing, or
    // one physical press would be reported twice.
    sendButton(window, GDK_2BUTTON_PRESS, 1, 10.7, 20.2);
    sendButton(window, GDK_BUTTON_RELEASE, 1, -3.5, 20.2);
    sendButton(window, GDK_BUTTON_PRESS, 3, 1, 1);
    sendButton(window, GDK_BUTTON_RELEASE, 3, 1, 1);
    // Button 9 has no counterpart in the handler's numbering, so neither its press nor its release
    // is reported.
    sendButton(window, GDK_BUTTON_PRESS, 9, 1, 1);
    sendButton(window, GDK_BUTTON_RELEASE, 9, 1, 1);
    sendScroll(window, GDK_SCROLL_UP);
    sendScroll(window, GDK_SCROLL_LEFT);
    // Eleven events go in and seven come out: the double click, both halves of button 9 and the
    // sideways scroll are dropped. Buttons are renumbered from 0, so GDK's 1 and 3 become 0 and 2.
    EXPECT_EQ(handler.describe(), (Lines{"MouseButton 0 down", "MouseButton 0 up", "MouseButton 0 down",
                                         "MouseButton 0 up", "MouseButton 2 down", "MouseButton 2 up", "MouseWheel"}));
    ASSERT_EQ(handler.events.size(), 7u);
    EXPECT_EQ(handler.events[0].a, 10);
    EXPECT_EQ(handler.events[0].b, 20);
    EXPECT_EQ(handler.events[0].modifiers, 1u);
    // Coordinates are rounded down, not towards zero: 10.7 becomes 10 but -3.5 becomes -4. A point
    // just outside the left edge therefore stays negative.
    EXPECT_EQ(handler.events[3].a, -4);
    EXPECT_EQ(handler.events[6].wheelDelta(), 1.0f);

    // The real pointer moving over the client area.
    handler.events.clear();
    int x = 0, y = 0;
    // The warp needs screen coordinates while the event reports client ones, so a wrong offset in
    // either direction would show in the motion below.
    window.getHandle()->clientToRoot(50, 60, x, y);
    warpPointer(x, y);
    ASSERT_TRUE(pumpUntil(window, [&] { return !handler.ofType(EventType::MouseMotion).empty(); }));
    EXPECT_EQ(lastEvent(handler), "MouseMotion 50 60");
}

TEST_F(WindowGui, AltAndF10)
{
    Window window(&handler);
    window.create(nullptr, 0, 0, 300, 200, 0, "Alt");
    core::SharedPtr<core::Menu> bar(new core::Menu);
    core::SharedPtr<core::Menu> file(new core::Menu);
    file->addItem(1, "&Open");
    bar->addSubMenu(file.get(), "&File");
    window.setMenuBar(bar.get());
    ASSERT_TRUE(focus(window));
    pumpFor(window, 50);
    GtkWidget* gtkBar = menuBar(window);
    ASSERT_NE(gtkBar, nullptr);
    // The bar's first child is the "&File" item; its sub-menu widget becomes mapped when the menu
    // opens, which is how the test sees it.
    GtkWidget* fileMenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(childrenOf(gtkBar)[0]));
    handler.events.clear();

    // Alt+F opens "&File", as GTK's mnemonics do, and sends no key event.
    sendKey(window, true, GDK_KEY_Alt_L, 0);
    sendKey(window, true, GDK_KEY_f, GDK_MOD1_MASK);
    pumpUntil(window, [&] { return gtk_widget_get_mapped(fileMenu) != 0; });
    EXPECT_TRUE(gtk_widget_get_mapped(fileMenu));
    sendKey(window, false, GDK_KEY_f, GDK_MOD1_MASK);
    sendKey(window, false, GDK_KEY_Alt_L, GDK_MOD1_MASK);
    // An open menu holds a grab and would take the keys sent next, so it is closed, waited for,
    // and the focus is taken back.
    gtk_menu_shell_cancel(GTK_MENU_SHELL(gtkBar));
    pumpUntil(window, [&] { return gtk_widget_get_mapped(fileMenu) == 0; });
    ASSERT_TRUE(focus(window));
    // Only key events are looked at, since opening and closing the menu may also have reported
    // changes of focus.
    EXPECT_TRUE(handler.ofType(EventType::Key).empty());

    // F10 is ours, with or without Alt: the bar stays inactive.
    handler.events.clear();
    sendKey(window, true, GDK_KEY_F10, 0);
    sendKey(window, false, GDK_KEY_F10, 0);
    sendKey(window, true, GDK_KEY_Alt_L, 0);
    sendKey(window, true, GDK_KEY_F10, GDK_MOD1_MASK);
    sendKey(window, false, GDK_KEY_F10, GDK_MOD1_MASK);
    sendKey(window, false, GDK_KEY_Alt_L, GDK_MOD1_MASK);
    pumpFor(window, 100);
    // The two Alt presses and releases leave no trace here; F10 arrives as 121 both times. In GTK
    // F10 activates the menu bar by default, hence the checks that nothing is selected or open.
    EXPECT_EQ(handler.describe(), (Lines{"Key 121 down", "Key 121 up", "Key 121 down", "Key 121 up"}));
    EXPECT_EQ(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(gtkBar)), nullptr);
    EXPECT_FALSE(gtk_widget_get_mapped(fileMenu));
}

TEST_F(WindowGui, MenuGrabReleasesHeldKeys)
{
    Window window(&handler);
    window.create(nullptr, 0, 0, 300, 200, 0, "Grab");
    core::SharedPtr<core::Menu> bar(new core::Menu);
    core::SharedPtr<core::Menu> file(new core::Menu);
    file->addItem(1, "&Open");
    bar->addSubMenu(file.get(), "&File");
    window.setMenuBar(bar.get());
    ASSERT_TRUE(focus(window));
    pumpFor(window, 50);
    GtkWidget* gtkBar = menuBar(window);
    GtkWidget* fileMenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(childrenOf(gtkBar)[0]));
    handler.events.clear();

    // W goes down and stays down while the menu is opened with Alt+F. The window will never see
    // its real release, because the menu has the keyboard by then.
    sendKey(window, true, GDK_KEY_w, 0);
    sendKey(window, true, GDK_KEY_Alt_L, 0);
    sendKey(window, true, GDK_KEY_f, GDK_MOD1_MASK);
    // The window lets go of its held keys when it loses the focus, so the test waits for that
    // event before it sends the real releases.
    ASSERT_TRUE(pumpUntil(window, [&] { return !handler.ofType(EventType::Focus).empty(); }));
    // The releases now go to the menu.
    sendKey(window, false, GDK_KEY_w, GDK_MOD1_MASK);
    sendKey(window, false, GDK_KEY_f, GDK_MOD1_MASK);
    sendKey(window, false, GDK_KEY_Alt_L, GDK_MOD1_MASK);
    gtk_menu_shell_cancel(GTK_MENU_SHELL(gtkBar));
    pumpUntil(window, [&] { return gtk_widget_get_mapped(fileMenu) == 0; });
    // The second focus event is the one that gives the focus back after the menu has closed.
    pumpUntil(window, [&] { return handler.ofType(EventType::Focus).size() >= 2; });
    // The menu's grab took the focus and gave it back: W was released, and nothing sticks.
    EXPECT_EQ(handler.describe(), (Lines{"Key 87 down", "Key 87 up", "Focus 0", "Focus 1"}));
    ASSERT_EQ(handler.events.size(), 4u);
    // This release was made by the window and not from a key event, so it has no keycode to carry
    // and b is 0.
    EXPECT_EQ(handler.events[1].b, 0);
    EXPECT_FALSE(window.isKeyDown(87));

    // A menu of another window leaves this one's focus alone.
    Window other(&handler);
    other.create(nullptr, 400, 0, 300, 200, 0, "Other");
    core::SharedPtr<core::Menu> otherBar(new core::Menu);
    // The same menu model now also hangs in the other window's bar, with a widget of its own
    // there.
    otherBar->addSubMenu(file.get(), "&File");
    other.setMenuBar(otherBar.get());
    // The focus goes back to the first window, so that opening the other's menu could disturb it.
    ASSERT_TRUE(focus(window));
    handler.events.clear();
    GtkWidget* otherFile = childrenOf(menuBar(other))[0];
    gtk_menu_item_activate(GTK_MENU_ITEM(otherFile));
    pumpFor(window, 50);
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menuBar(other)));
    pumpFor(window, 50);
    // A focus taken by the grab comes back, however late the server says so.
    pumpUntil(window, [&] { return handler.ofType(EventType::Focus).size() != 1; });
    Lines focusEvents;
    for (const core::Event& event : handler.ofType(EventType::Focus))
        focusEvents.push_back(std::to_string(event.a));
    // Either the grab never touched this window's focus or it took it and gave it back; a loss
    // without a return fails.
    EXPECT_TRUE(focusEvents.empty() || focusEvents == (Lines{"0", "1"}));
}

TEST_F(WindowGui, AltF4)
{
    Window window(&handler);
    window.create(nullptr, 0, 0, 100, 100, Window::DestroyOnClose | Window::QuitOnDestroy, "AltF4");
    ASSERT_TRUE(focus(window));
    handler.events.clear();
    sendKey(window, true, GDK_KEY_Alt_L, 0);
    sendKey(window, true, GDK_KEY_F4, GDK_MOD1_MASK);
    // Alt+F4 turns into a close request and neither key is reported. The window is destroyed
    // inside the sendKey call, so the handle and the native window are gone without a pump.
    EXPECT_EQ(handler.describe(), Lines{"Close"});
    EXPECT_EQ(window.getHandle(), nullptr);
    EXPECT_EQ(window.nativeWindow(), 0ul);
    // The quit is reported once: the first pump returns false and uses it up, the second returns
    // true again.
    EXPECT_FALSE(window.pumpMessages());
    EXPECT_TRUE(window.pumpMessages());

    // Every later call is harmless.
    window.setTitle("gone");
    window.setSize(10, 10);
    window.setMouseMotionMode(Window::Relative);
    core::SharedPtr<core::Menu> menu(new core::Menu);
    window.setMenuBar(menu.get());
    core::SharedPtr<core::Cursor> cursor(new core::Cursor(1));
    window.setCursor(cursor.get());
    EXPECT_EQ(window.getTitle(), "");
}

TEST_F(WindowGui, QuitOnDestroyByTheDestructorLeavesNoQuit)
{
    Window survivor(&handler);
    survivor.create(nullptr, 0, 0, 100, 100, 0, "Survivor");
    {
        // Declared before the window so that it is destroyed after it; the window's destructor may
        // still report events.
        RecordingHandler other;
        Window main(&other);
        main.create(nullptr, 0, 0, 100, 100, Window::QuitOnDestroy | Window::DestroyOnClose, "Main");
    }
    // The window was never closed, only destroyed by its destructor, and that must not end the
    // program for the windows that remain.
    EXPECT_TRUE(survivor.pumpMessages());

    // Closed by the user instead, the next pump ends the program.
    RecordingHandler other;
    Window main(&other);
    main.create(nullptr, 0, 0, 100, 100, Window::QuitOnDestroy | Window::DestroyOnClose, "Main");
    sendDelete(main);
    EXPECT_EQ(lastEvent(other), "Close");
    EXPECT_EQ(main.getHandle(), nullptr);
    // A different window's pump reports the quit, so it belongs to the whole program and not to
    // the window that caused it.
    EXPECT_FALSE(survivor.pumpMessages());
}

TEST_F(WindowGui, SharedMenus)
{
    // Each window gets a handler of its own, so that the test can tell which of them a choice in
    // the shared menu reached.
    RecordingHandler handlerB;
    Window windowA(&handler);
    Window windowB(&handlerB);
    windowA.create(nullptr, 0, 0, 300, 200, 0, "A");
    windowB.create(nullptr, 320, 0, 300, 200, 0, "B");

    core::SharedPtr<core::Menu> file(new core::Menu);
    // The id is larger than 16 bits on purpose. 0x12345 is 74565, whereas an id cut to 16 bits
    // would arrive as 9029.
    file->addItem(0x12345, "&Open", "Super+O");
    core::SharedPtr<core::Menu> barA(new core::Menu);
    core::SharedPtr<core::Menu> barB(new core::Menu);
    ASSERT_TRUE(barA->addSubMenu(file.get(), "&File"));
    // The label belongs to the place in the bar and not to the menu, so one menu can have a
    // different name in each window.
    ASSERT_TRUE(barB->addSubMenu(file.get(), "&Datei"));
    windowA.setMenuBar(barA.get());
    windowB.setMenuBar(barB.get());
    // A GTK widget can have only one parent, so the model keeps a separate view for each place
    // where it is shown.
    EXPECT_EQ(file->getViewCount(), 2);

    GtkWidget* menus[2] = {
        gtk_menu_item_get_submenu(GTK_MENU_ITEM(childrenOf(menuBar(windowA))[0])),
        gtk_menu_item_get_submenu(GTK_MENU_ITEM(childrenOf(menuBar(windowB))[0])),
    };
    // Added after attaching: in every view; greyed: in every view.
    file->addSeparator();
    file->addItem(5, "&Later");
    file->enableItem(5, false);
    file->addItem(6, "Caf\xe9");
    for (GtkWidget* menu : menus) {
        std::vector<GtkWidget*> items = childrenOf(menu);
        // Open, the separator, Later and the last item: both views must hold all four, in the
        // order in which the model got them.
        ASSERT_EQ(items.size(), 4u);
        // CP1252 reaches GTK as UTF-8.
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(items[3])))), "Caf\xc3\xa9");
        EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
        EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));
        EXPECT_FALSE(gtk_widget_get_sensitive(items[2]));
    }
    GtkWidget* fileItemA = childrenOf(menuBar(windowA))[0];
    // The "&" that marks the mnemonic becomes GTK's "_".
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(fileItemA)), "_File");

    // A choice reaches the window that shows it, with the full id.
    handler.events.clear();
    handlerB.events.clear();
    gtk_menu_item_activate(GTK_MENU_ITEM(childrenOf(menus[0])[0]));
    EXPECT_EQ(handler.describe(), Lines{"Menu 74565"});
    EXPECT_TRUE(handlerB.events.empty());
    gtk_menu_item_activate(GTK_MENU_ITEM(childrenOf(menus[1])[0]));
    EXPECT_EQ(handlerB.describe(), Lines{"Menu 74565"});
    // A sub-menu's item sends nothing.
    handler.events.clear();
    gtk_menu_item_activate(GTK_MENU_ITEM(fileItemA));
    // Activating a sub-menu's item opens the menu, so it is closed again before the record is
    // checked.
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menuBar(windowA)));
    pumpFor(windowA, 50);
    EXPECT_TRUE(handler.ofType(EventType::Menu).empty());

    // One model, two places as a sub-menu.
    core::SharedPtr<core::Menu> edit(new core::Menu);
    ASSERT_TRUE(barA->addSubMenu(edit.get(), "&Edit"));
    ASSERT_TRUE(file->addSubMenu(edit.get(), "&More"));
    // One view under bar A, plus one inside each of the two views of the file menu.
    EXPECT_EQ(edit->getViewCount(), 3);
    // Added after the sub-menu was attached, so the new item has to reach the nested views too.
    edit->addItem(9, "&Undo");
    for (GtkWidget* menu : menus) {
        // The sub-menu is the fifth entry, after the four items counted above.
        GtkWidget* more = gtk_menu_item_get_submenu(GTK_MENU_ITEM(childrenOf(menu)[4]));
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(childrenOf(more).size(), 1u);
    }

    // The bar goes, its views with it.
    windowA.setMenuBar(nullptr);
    EXPECT_EQ(file->getViewCount(), 1);
    // Of the three views two were under window A, one in its bar and one in its file menu. Only
    // the one in window B's file menu is left.
    EXPECT_EQ(edit->getViewCount(), 1);
}

TEST_F(WindowGui, MenuDestructionInEveryOrder)
{
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        core::SharedPtr<core::Menu> bar(new core::Menu);
        core::SharedPtr<core::Menu> sub(new core::Menu);
        sub->addItem(1, "&One");
        bar->addSubMenu(sub.get(), "&Sub");
        // Raw pointers hold no reference. They are dereferenced only while a handle or the window
        // keeps the menu alive, and at the end they just serve to look up its reference cell.
        core::Menu* rawBar = bar.get();
        core::Menu* rawSub = sub.get();
        // On the heap, so that each order can delete the window at its own point.
        Window* window = new Window(&handler);
        window->create(nullptr, 0, 0, 200, 100, 0, "Order");
        window->setMenuBar(bar.get());
        switch (order) {
        case 0:   // the window first
            delete window;
            bar.reset();
            sub.reset();
            break;
        case 1:   // the handles first; the window keeps the menus
            bar.reset();
            sub.reset();
            // The window still holds the bar and the bar holds the sub-menu, so the view is there
            // although both handles are gone.
            EXPECT_EQ(rawSub->getViewCount(), 1);
            delete window;
            break;
        case 2:   // the bar removed, then everything
            window->setMenuBar(nullptr);
            EXPECT_EQ(rawBar->getViewCount(), 0);
            sub.reset();
            delete window;
            bar.reset();
            break;
        }
        // No reference cell may be left in any order; one that remained would mean that a window,
        // a bar or a view had kept its reference.
        EXPECT_FALSE(hasReferenceCell(rawBar));
        EXPECT_FALSE(hasReferenceCell(rawSub));
    }
}

TEST_F(WindowGui, RelativeModeWithTheRealPointer)
{
    Window window(&handler);
    window.create(nullptr, 200, 150, 400, 300, 0, "Relative");
    ASSERT_TRUE(focus(window));
    // A spot outside the window, which starts at 200,150. Relative mode must remember it and put
    // the pointer back there at the end.
    warpPointer(50, 60);

    window.setMouseMotionMode(Window::Relative);
    int centreX = 0, centreY = 0;
    // 200,150 is the middle of the 400 by 300 client area, turned into screen coordinates for
    // comparison with the real pointer.
    window.getHandle()->clientToRoot(200, 150, centreX, centreY);
    int x = 0, y = 0;
    pointerPosition(x, y);
    EXPECT_EQ(x, centreX);
    EXPECT_EQ(y, centreY);
    GdkCursor* shown = shownCursor(window);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(shown), GDK_BLANK_CURSOR);
    // Takes in the motion caused by the jump to the centre, so that it is not mistaken for the
    // movement tested next.
    pumpFor(window, 50);

    handler.events.clear();
    warpPointer(centreX + 7, centreY - 3);
    pumpUntil(window, [&] {
        std::vector<core::Event> motions = handler.ofType(EventType::MouseMotion);
        // Moving the pointer back to the centre can itself give a motion of 0,0. The wait accepts
        // only a motion that went somewhere.
        return !motions.empty() && (motions.back().a != 0 || motions.back().b != 0);
    });
    std::vector<core::Event> motions = handler.ofType(EventType::MouseMotion);
    ASSERT_FALSE(motions.empty());
    // In this mode a and b hold the distance from the centre and not a position. The pointer is
    // then set back, so it cannot run into the edge of the screen.
    EXPECT_EQ(motions.back().a, 7);
    EXPECT_EQ(motions.back().b, -3);
    pointerPosition(x, y);
    EXPECT_EQ(x, centreX);
    EXPECT_EQ(y, centreY);

    window.setMouseMotionMode(Window::Normal);
    pointerPosition(x, y);
    // Leaving the mode restores the position from before it, not the centre.
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    shown = shownCursor(window);
    EXPECT_NE(gdk_cursor_get_cursor_type(shown), GDK_BLANK_CURSOR);

    // Without the focus the desktop's pointer is left alone.
    RecordingHandler otherHandler;
    Window other(&otherHandler);
    other.create(nullptr, 700, 150, 100, 100, 0, "Other");
    ASSERT_TRUE(focus(other));
    // The first window must have learned of its loss before the mode is switched on, or it would
    // still act as the one with the focus.
    pumpUntil(window, [&] { return !handler.ofType(EventType::Focus).empty() && handler.ofType(EventType::Focus).back().a == 0; });
    warpPointer(20, 30);
    window.setMouseMotionMode(Window::Relative);
    pumpFor(window, 50);
    pointerPosition(x, y);
    // The mode is accepted but the pointer is not taken to the centre, because another window has
    // the focus.
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 30);
    window.setMouseMotionMode(Window::Normal);
}

// The native side hands out an untyped pointer. The tests below compare these pointers, so equal
// means the very same cursor object.
GdkCursor* toolkitCursor(const core::Cursor& cursor)
{
    return static_cast<GdkCursor*>(cursor.getNative()->toolkitCursor());
}

TEST_F(WindowGui, Cursors)
{
    // Each number from 0 to 5 must give a real toolkit cursor; 6 is tried separately below because
    // it hides the pointer.
    for (int number = 0; number < 6; ++number) {
        core::Cursor cursor(number);
        EXPECT_NE(cursor.getNative()->toolkitCursor(), nullptr) << number;
    }
    // GDK shares a named cursor: this one is the arrow every class starts with.
    core::Cursor arrow(0);
    GdkCursor* arrowCursor = toolkitCursor(arrow);

    Window first(&handler);
    first.create(nullptr, 0, 0, 100, 100, 0, "First");
    EXPECT_EQ(shownCursor(first), arrowCursor);

    // The class cursor reaches every window of the class, and outlives the Cursor that made it.
    core::Image image(4, 4);
    image.fillRect(0, 0, 2, 4, core::Color(255, 0, 0, 255));
    GdkCursor* made = nullptr;
    {
        Window holder(&handler);
        holder.create(nullptr, 0, 0, 50, 50, 0, "Holder");
        // Both the cursor and the window it is set on end with this block, while the class goes on
        // using the toolkit cursor.
        core::SharedPtr<core::Cursor> custom(new core::Cursor(image, 9, 1));
        holder.setCursor(custom.get());
        made = toolkitCursor(*custom);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(gdk_cursor_get_cursor_type(made), GDK_CURSOR_IS_PIXMAP);
        // The cursor was set on holder, yet the first window shows it too, because both have the
        // same class.
        EXPECT_EQ(shownCursor(first), made);
    }
    Window later(&handler);
    later.create(nullptr, 0, 0, 100, 100, 0, "Later");
    EXPECT_EQ(shownCursor(later), made);
    // Comparing pointers would not notice a freed cursor. This call reads the object itself, so it
    // has to be alive still.
    EXPECT_EQ(gdk_cursor_get_display(made), gdk_display_get_default());

    core::SharedPtr<core::Cursor> text(new core::Cursor(1));
    later.setCursor(text.get());
    EXPECT_EQ(shownCursor(first), toolkitCursor(*text));

    // A dialog's class is its own.
    Window dialog(&handler);
    dialog.create(nullptr, 0, 0, 100, 100, Window::Dialog, "Dialog");
    // The class cursor was changed twice by now, but dialogs are created under another class and
    // still start with the arrow.
    EXPECT_EQ(shownCursor(dialog), arrowCursor);

    // Number 6 hides the pointer over the class.
    core::SharedPtr<core::Cursor> none(new core::Cursor(6));
    later.setCursor(none.get());
    EXPECT_EQ(gdk_cursor_get_cursor_type(shownCursor(first)), GDK_BLANK_CURSOR);
    EXPECT_EQ(shownCursor(dialog), arrowCursor);

    // The display counter hides every window's pointer while it is negative.
    core::SharedPtr<core::Cursor> hand(new core::Cursor(3));
    later.setCursor(hand.get());
    // Hiding takes the counter below zero and showing brings it back. It is shared by all windows,
    // so the dialog goes blank although the call was made on another window, and each class then
    // gets its own cursor back.
    later.showCursor(false);
    EXPECT_EQ(gdk_cursor_get_cursor_type(shownCursor(dialog)), GDK_BLANK_CURSOR);
    EXPECT_EQ(gdk_cursor_get_cursor_type(shownCursor(first)), GDK_BLANK_CURSOR);
    later.showCursor(true);
    EXPECT_EQ(shownCursor(dialog), arrowCursor);
    EXPECT_EQ(shownCursor(first), toolkitCursor(*hand));

    // An image cursor with its hot spot outside the image: clamped, no critical.
    core::Cursor fromImage(image, 100, -4);
    GdkCursor* pixmap = toolkitCursor(fromImage);
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(pixmap), GDK_CURSOR_IS_PIXMAP);

    // Back to the arrow for the windows of later tests.
    core::SharedPtr<core::Cursor> reset(new core::Cursor(0));
    later.setCursor(reset.get());
}

// The client area as the OpenGL back end will use it: an EGL 3.2 core context on the X window.
class EglContract
{
public:
    // Only takes the two handles, which belong to the window, so the window has to outlive this
    // object. The work that can fail is in start, because a fatal GoogleTest assertion cannot be
    // used in a constructor.
    explicit EglContract(const Window& window) : m_xdisplay(static_cast<Display*>(window.nativeDisplay()))
    {
        m_xid = window.nativeWindow();
    }

    ~EglContract()
    {
        // start may have stopped at any step, so each object is released only if it was made. The
        // context is taken off the thread first, since EGL puts off destroying whatever is still
        // current.
        if (m_display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_surface != EGL_NO_SURFACE)
            eglDestroySurface(m_display, m_surface);
        if (m_context != EGL_NO_CONTEXT)
            eglDestroyContext(m_display, m_context);
        eglTerminate(m_display);
        eglReleaseThread();
    }

    // Must run before the other methods. Its assertions only return from start itself, so the
    // caller wraps it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void start()
    {
        ASSERT_NE(m_xdisplay, nullptr);
        ASSERT_NE(m_xid, 0ul);
        // Uses the toolkit's own X connection instead of opening a second one.
        m_display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, m_xdisplay, nullptr);
        ASSERT_NE(m_display, EGL_NO_DISPLAY);
        EGLint major = 0, minor = 0;
        ASSERT_TRUE(eglInitialize(m_display, &major, &minor));
        // EGL creates OpenGL ES contexts unless told otherwise, so this has to come before
        // eglCreateContext.
        ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));

        // The config must match the client window's visual, or the surface fails with EGL_BAD_MATCH.
        XWindowAttributes attributes;
        ASSERT_NE(XGetWindowAttributes(m_xdisplay, m_xid, &attributes), 0);
        // Kept because windowPixel needs the visual's colour masks.
        m_visual = attributes.visual;
        VisualID visualId = XVisualIDFromVisual(attributes.visual);
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                                 EGL_BLUE_SIZE,    8,              EGL_NONE};
        EGLConfig configs[128];
        EGLint count = 0;
        ASSERT_TRUE(eglChooseConfig(m_display, wanted, configs, 128, &count));
        EGLConfig config = nullptr;
        // eglChooseConfig cannot be relied on to filter by visual, so the loop takes the first
        // config whose visual id is the window's. If there is none, config stays null and the
        // assertion prints the visual.
        for (EGLint i = 0; i < count && !config; ++i) {
            EGLint native = 0;
            eglGetConfigAttrib(m_display, configs[i], EGL_NATIVE_VISUAL_ID, &native);
            if (VisualID(native) == visualId)
                config = configs[i];
        }
        ASSERT_NE(config, nullptr) << "no EGL config for visual 0x" << std::hex << visualId;

        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                            EGL_NONE};
        m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, contextAttributes);
        ASSERT_NE(m_context, EGL_NO_CONTEXT) << std::hex << eglGetError();
        m_surface = eglCreateWindowSurface(m_display, config, EGLNativeWindowType(m_xid), nullptr);
        ASSERT_NE(m_surface, EGL_NO_SURFACE) << std::hex << eglGetError();
        ASSERT_TRUE(eglMakeCurrent(m_display, m_surface, m_surface, m_context));
    }

    void swap() { ASSERT_TRUE(eglSwapBuffers(m_display, m_surface)); }

    // Asks EGL and not the Window, so the test sees the size the renderer would really draw at.
    void surfaceSize(int& width, int& height) const
    {
        EGLint w = 0, h = 0;
        eglQuerySurface(m_display, m_surface, EGL_WIDTH, &w);
        eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &h);
        width = w;
        height = h;
    }

    // The colour the X server holds for the window's pixel (x from the left, y from the top).
    void windowPixel(int x, int y, int rgb[3]) const
    {
        // Makes the server finish this connection's earlier requests before the pixel is read.
        XSync(m_xdisplay, False);
        XImage* image = XGetImage(m_xdisplay, m_xid, x, y, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        unsigned long pixel = XGetPixel(image, 0, 0);
        const unsigned long masks[3] = {m_visual->red_mask, m_visual->green_mask, m_visual->blue_mask};
        for (int i = 0; i < 3; ++i) {
            unsigned long mask = masks[i];
            int shift = 0;
            // Shifts the mask down to its lowest set bit, then scales the channel to 0..255. For
            // pixel 0x336699 and the green mask 0xff00 the shift is 8, the value 0x66, and 102 *
            // 255 / 255 stays 102. An empty mask ends the loop at once and is divided by 1, which
            // gives 0.
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            rgb[i] = int((pixel >> shift) & mask) * 255 / int(mask ? mask : 1);
        }
        XDestroyImage(image);
    }

private:
    Display* m_xdisplay;
    unsigned long m_xid = 0;
    Visual* m_visual = nullptr;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    EGLSurface m_surface = EGL_NO_SURFACE;
};

void expectColour(const int actual[3], const int expected[3], const char* where)
{
    // A difference of 1 is allowed, since turning a float colour into a byte may round either way.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1) << where << " channel " << i;
}

// Reads the buffer being drawn, with y counted from the bottom as OpenGL does, while windowPixel
// counts from the top.
void readPixel(int x, int y, int rgb[3])
{
    unsigned char pixel[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    for (int i = 0; i < 3; ++i)
        rgb[i] = pixel[i];
}

TEST_F(WindowGui, EglCoreContextDrawsIntoTheClientArea)
{
    Window window(&handler);
    window.create(nullptr, 50, 50, 320, 240, Window::Resizable, "EGL");
    // Declared after the window, so the surface and context go before the X window they draw into.
    EglContract egl(window);
    // glGetString and the calls below need the context that start makes current.
    ASSERT_NO_FATAL_FAILURE(egl.start());

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2) << version;
    EXPECT_TRUE(major > 3 || (major == 3 && minor >= 2)) << version;
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << profile;

    // The bytes for the clear colour below: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153.
    const int blue[3] = {51, 102, 153};
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int rgb[3];
    // Read before the swap, because the contents of the back buffer are undefined after it.
    readPixel(160, 120, rgb);
    expectColour(rgb, blue, "glReadPixels");
    egl.swap();
    // Exposes and GTK's drawing come and go: the colour stays.
    pumpFor(window, 300);
    egl.windowPixel(160, 120, rgb);
    expectColour(rgb, blue, "XGetImage");
    // The corner pixel shows that the surface begins exactly where the client area does.
    egl.windowPixel(0, 0, rgb);
    expectColour(rgb, blue, "XGetImage at the corner");

    handler.events.clear();
    window.setSize(400, 300);
    ASSERT_TRUE(pumpUntil(window, [&] {
        std::vector<core::Event> resizes = handler.ofType(EventType::Resize);
        return !resizes.empty() && resizes.back().a == 400 && resizes.back().b == 300;
    }));
    // The surface takes up the window's new size when buffers are swapped, so the swap comes
    // before the query.
    egl.swap();
    int width = 0, height = 0;
    egl.surfaceSize(width, height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);

    const int orange[3] = {255, 128, 0};
    // The viewport does not follow a resize by itself. glClear ignores it and fills the whole
    // buffer.
    glViewport(0, 0, 400, 300);
    glClearColor(1.0f, 128.0f / 255.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // This point lies outside the old 320 by 240 area, so it has the colour only if the buffer
    // really grew. It is the top right corner here and the bottom right one for windowPixel, which
    // does not matter with a single colour.
    readPixel(399, 299, rgb);
    expectColour(rgb, orange, "glReadPixels at the far corner");
    egl.swap();
    pumpFor(window, 100);
    egl.windowPixel(399, 299, rgb);
    expectColour(rgb, orange, "XGetImage at the far corner");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
