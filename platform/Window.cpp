// Native windows on GTK 3 over X11. A GtkWindow holds a vertical box with the menu bar, when one
// is set, and the client area: a native GtkDrawingArea window that GTK never paints, for the
// renderers to draw into.
#include "platform/Keys.h"
#include "platform/Toolkit.h"
#include "platform/Utf8.h"
#include "platform/WindowFullscreen.h"
#include "platform/WindowGtk.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

// The key values above this layer are the toolkit's.
static_assert(keys::space == GDK_KEY_space && keys::ampersand == GDK_KEY_ampersand &&
                  keys::apostrophe == GDK_KEY_apostrophe && keys::plus == GDK_KEY_plus &&
                  keys::comma == GDK_KEY_comma && keys::minus == GDK_KEY_minus && keys::period == GDK_KEY_period &&
                  keys::slash == GDK_KEY_slash && keys::digit0 == GDK_KEY_0 && keys::digit9 == GDK_KEY_9 &&
                  keys::semicolon == GDK_KEY_semicolon && keys::less == GDK_KEY_less && keys::equal == GDK_KEY_equal &&
                  keys::A == GDK_KEY_A && keys::Z == GDK_KEY_Z && keys::bracketleft == GDK_KEY_bracketleft &&
                  keys::backslash == GDK_KEY_backslash && keys::bracketright == GDK_KEY_bracketright &&
                  keys::grave == GDK_KEY_grave && keys::a == GDK_KEY_a && keys::z == GDK_KEY_z &&
                  keys::eacute == GDK_KEY_eacute,
              "Latin key values");
// onKey passes GDK's key values on as they come, so a constant that differs has to stop the build.
static_assert(keys::ISO_Left_Tab == GDK_KEY_ISO_Left_Tab && keys::dead_first == GDK_KEY_dead_grave &&
                  keys::dead_acute == GDK_KEY_dead_acute && keys::BackSpace == GDK_KEY_BackSpace &&
                  keys::Tab == GDK_KEY_Tab && keys::Clear == GDK_KEY_Clear && keys::Return == GDK_KEY_Return &&
                  keys::Pause == GDK_KEY_Pause && keys::Scroll_Lock == GDK_KEY_Scroll_Lock &&
                  keys::Escape == GDK_KEY_Escape && keys::Home == GDK_KEY_Home && keys::Left == GDK_KEY_Left &&
                  keys::Up == GDK_KEY_Up && keys::Right == GDK_KEY_Right && keys::Down == GDK_KEY_Down &&
                  keys::Prior == GDK_KEY_Prior && keys::Next == GDK_KEY_Next && keys::End == GDK_KEY_End &&
                  keys::Print == GDK_KEY_Print && keys::Insert == GDK_KEY_Insert && keys::Menu == GDK_KEY_Menu &&
                  keys::Num_Lock == GDK_KEY_Num_Lock && keys::Delete == GDK_KEY_Delete,
              "function key values");
static_assert(keys::KP_Enter == GDK_KEY_KP_Enter && keys::KP_Home == GDK_KEY_KP_Home &&
                  keys::KP_Left == GDK_KEY_KP_Left && keys::KP_Up == GDK_KEY_KP_Up &&
                  keys::KP_Right == GDK_KEY_KP_Right && keys::KP_Down == GDK_KEY_KP_Down &&
                  keys::KP_Prior == GDK_KEY_KP_Prior && keys::KP_Next == GDK_KEY_KP_Next &&
                  keys::KP_End == GDK_KEY_KP_End && keys::KP_Begin == GDK_KEY_KP_Begin &&
                  keys::KP_Insert == GDK_KEY_KP_Insert && keys::KP_Delete == GDK_KEY_KP_Delete &&
                  keys::KP_Multiply == GDK_KEY_KP_Multiply && keys::KP_Add == GDK_KEY_KP_Add &&
                  keys::KP_Separator == GDK_KEY_KP_Separator && keys::KP_Subtract == GDK_KEY_KP_Subtract &&
                  keys::KP_Decimal == GDK_KEY_KP_Decimal && keys::KP_Divide == GDK_KEY_KP_Divide &&
                  keys::KP_0 == GDK_KEY_KP_0 && keys::KP_9 == GDK_KEY_KP_9,
              "keypad key values");
// Of the function keys F1, F4, F10 and F24 are compared; GDK numbers F1 to F24 without a gap.
static_assert(keys::F1 == GDK_KEY_F1 && keys::F4 == GDK_KEY_F4 && keys::F10 == GDK_KEY_F10 &&
                  keys::F24 == GDK_KEY_F24 && keys::Shift_L == GDK_KEY_Shift_L && keys::Shift_R == GDK_KEY_Shift_R &&
                  keys::Control_L == GDK_KEY_Control_L && keys::Control_R == GDK_KEY_Control_R &&
                  keys::Caps_Lock == GDK_KEY_Caps_Lock && keys::Meta_L == GDK_KEY_Meta_L &&
                  keys::Meta_R == GDK_KEY_Meta_R && keys::Alt_L == GDK_KEY_Alt_L && keys::Alt_R == GDK_KEY_Alt_R &&
                  keys::Super_L == GDK_KEY_Super_L && keys::Super_R == GDK_KEY_Super_R,
              "modifier key values");

namespace gtk {
// Name under which the constructor attaches the listener to the GtkWindow. The pointer is stored
// without a destroy function, so the window does not own it.
const char* const kListenerKey = "delvhold-listener";
}

namespace {

// Indexed by m_windowClass, which the constructor limits to 0 or 1.
const char* const kClassNames[] = {"EWindowClass", "EDialogClass"};
// Also the size of the cursor tables, so it must match the number of names above.
constexpr int kClassCount = 2;
// Half a second, the longest show() starts another round of waiting.
const gint64 kShowTimeoutMicroseconds = 500000;

// Keeps Shift, Control and Alt and drops the other state bits: Shift with Caps Lock on gives
// kModShift alone.
uint32_t modifiersOf(guint state)
{
    uint32_t modifiers = 0;
    if (state & GDK_SHIFT_MASK)
        modifiers |= kModShift;
    if (state & GDK_CONTROL_MASK)
        modifiers |= kModControl;
    if (state & GDK_MOD1_MASK)
        modifiers |= kModAlt;
    return modifiers;
}

// The modifier bit the X server gives NumLock; Mod2 on nearly every server.
guint numLockMask(GdkDisplay* display)
{
    // Worked out on the first call and kept, so later key events cost no round trip to the X
    // server.
    static guint mask = 0;
    if (mask)
        return mask;
    // The answer when the keymap cannot be read or has no NumLock key.
    mask = GDK_MOD2_MASK;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    KeyCode numLock = XKeysymToKeycode(xdisplay, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(xdisplay);
    if (!map)
        return mask;
    // The map has eight rows of max_keypermod key codes, one row per modifier. NumLock in row 4
    // gives 1 << 4, which is Mod2. Unused slots hold 0, so a missing NumLock key, also 0, must not
    // be searched for.
    for (int modifier = 0; modifier < 8 && numLock; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == numLock)
                mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// The pointer of the default seat, or null when there is no display or seat; the callers then
// leave things as they are.
GdkDevice* seatPointer()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

class GtkNativeWindow;

// Knows the live windows through m_windows and decides which cursor they show. It does not own the
// windows: they add themselves in the constructor and leave in forget().
class GtkWindowSystem : public WindowSystem
{
public:
    NativeWindow* createWindow(const WindowSpec& spec, NativeWindow* parent, WindowListener* listener) override;
    // Our window whose client area is this native window, or null.
    GtkNativeWindow* windowOfClient(unsigned long client);
    bool dispatchPending() override;
    void pointerPosition(int& x, int& y) override;
    void warpPointer(int x, int y) override;
    void setPointerHidden(bool hidden) override;
    void setClassCursor(int windowClass, NativeCursor* cursor) override;
    void resetScreenSaver() override;

    void add(GtkNativeWindow* window) { m_windows.push_back(window); }
    void remove(GtkNativeWindow* window)
    {
        // Does nothing for a window that is not in the list.
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
    }
    // The cursor a window of the class shows now.
    GdkCursor* cursorFor(int windowClass);
    void applyCursors();

private:
    GdkCursor* blankCursor();

    // Pointers to windows that still have their widgets; applyCursors and windowOfClient walk it.
    std::vector<GtkNativeWindow*> m_windows;
    bool m_pointerHidden = false;
    // Each class keeps its own reference, so a cursor lives on in its class after its owner.
    bool m_classCursorSet[kClassCount] = {};
    // Null with the flag above set means the pointer is hidden for this class; null without the
    // flag means the arrow.
    GdkCursor* m_classCursors[kClassCount] = {};
    NativeCursor m_arrow{0};
    // Made on first use by blankCursor and kept for all windows.
    GdkCursor* m_blank = nullptr;
};

GtkWindowSystem& gtkWindowSystem()
{
    // Never destroyed: toolkit objects outlive the statics.
    static GtkWindowSystem& system = *new GtkWindowSystem;
    return system;
}

// Set by setWindowSystem and not owned; null means the GTK system above.
WindowSystem* g_replacement = nullptr;

// One top-level window and the bridge from its GTK signals to a WindowListener. It can outlive its
// widgets: after the window is destroyed m_window is null, and the methods check that before they
// touch GTK.
class GtkNativeWindow : public NativeWindow
{
public:
    GtkNativeWindow(GtkWindowSystem& system, const WindowSpec& spec, GtkNativeWindow* parent,
                    WindowListener* listener);
    ~GtkNativeWindow() override;

    void show() override;
    void destroy() override;
    void hide() override;
    void setKeepAbove(bool above) override;
    // Not part of the override set; setClientWindowFullscreen reaches it through the client's X
    // window id.
    void setFullscreen(bool on);
    bool isFullscreen() const { return m_fullscreen; }
    void setTitle(const std::string& title) override;
    std::string title() const override;
    void setIcon(const IconImage& icon) override;
    void setClientSize(int width, int height) override;
    void clientSize(int& width, int& height) const override;
    void position(int& x, int& y) const override;
    void clientToRoot(int x, int y, int& rootX, int& rootY) const override;
    void showMenuBar(const std::function<void(MenuView*)>& fill) override;
    void removeMenuBar() override;
    // Nothing to do: while a button is held, X itself keeps sending motion and the release to the
    // window where it was pressed.
    void setCapture(bool) override {}
    void* nativeDisplay() const override;
    unsigned long nativeWindow() const override;
    void* toolkitWindow() const override { return m_window; }

    int windowClass() const { return m_windowClass; }
    void applyCursor();

private:
    bool shown() const;
    int barHeight() const;
    void destroyBar();
    // Drops the widget pointers and the place in the system's list, without destroying anything.
    void forget();

    // Callbacks for GTK. Those that need the object get it back from data, which is the this
    // passed at connect time.
    static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer data);
    static gboolean onFocus(GtkWidget* widget, GdkEventFocus* event, gpointer data);
    static void onGrabNotify(GtkWidget* widget, gboolean wasGrabbed, gpointer data);
    static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer data);
    static void onDestroy(GtkWidget* widget, gpointer data);
    static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
    static gboolean onMap(GtkWidget* widget, GdkEvent* event, gpointer data);
    static void onBarDestroyed(GtkWidget* widget, gpointer data);
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data);
    static void onRealize(GtkWidget* widget, gpointer data);
    static void onRealizeDialog(GtkWidget* widget, gpointer data);
    static void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data);
    static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
    static gboolean onButton(GtkWidget* widget, GdkEventButton* event, gpointer data);
    static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data);
    static gboolean onScroll(GtkWidget* widget, GdkEventScroll* event, gpointer data);

    GtkWindowSystem& m_system;
    // Not owned and not null, since createWindow refuses null; it has to stay valid while the
    // handlers are connected.
    WindowListener* m_listener;
    GtkWidget* m_window = nullptr;   // null once destroyed
    // The box, the client area and the bar belong to m_window in GTK's widget tree and are
    // destroyed with it.
    GtkWidget* m_box = nullptr;
    GtkWidget* m_client = nullptr;
    GtkWidget* m_bar = nullptr;
    bool m_resizable;
    int m_windowClass;
    // Set by the first map event; shown() needs it because a widget counts as mapped before the X
    // server has reported it.
    bool m_mapped = false;
    bool m_focused = false;       // as last reported
    bool m_grabbedAway = false;   // a GTK grab elsewhere took the focus we had
    // At least 1 in each direction. In a window of fixed size this is also the size request of
    // m_client.
    int m_targetWidth;    // the client size asked for
    int m_targetHeight;
    // Lets onConfigure tell the answer to our own request from a size given by someone else.
    bool m_sizeAsked = false;   // a size asked for that the client area has not reached yet
    int m_allocatedWidth = 0;   // the last size reported
    int m_allocatedHeight = 0;
    // The decoration and the keep-above wish outside full screen; setFullscreen puts them back
    // from here.
    bool m_decorated;
    bool m_keepAbove;
    // While full screen: what the window goes back to.
    bool m_fullscreen = false;
    int m_restoreX = 0;
    int m_restoreY = 0;
    int m_restoreWidth = 0;
    int m_restoreHeight = 0;
};

// Builds the widgets hidden, connects the handlers and then sets position and size. A class other
// than 1 becomes 0, which keeps the name and cursor tables in range, and sizes below 1 become 1.
GtkNativeWindow::GtkNativeWindow(GtkWindowSystem& system, const WindowSpec& spec, GtkNativeWindow* parent,
                                 WindowListener* listener)
    : m_system(system),
      m_listener(listener),
      m_resizable(spec.resizable),
      m_windowClass(spec.windowClass == 1 ? 1 : 0),
      m_targetWidth(std::max(spec.width, 1)),
      m_targetHeight(std::max(spec.height, 1)),
      m_decorated(spec.decorated),
      m_keepAbove(spec.keepAbove)
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, toUtf8(spec.title).c_str());
    const char* program = g_get_prgname();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(window, program ? program : "delvhold", kClassNames[m_windowClass]);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (spec.dialog)
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_decorated(window, spec.decorated);
    gtk_window_set_keep_above(window, spec.keepAbove);
    gtk_window_set_resizable(window, spec.resizable);
    // A parent whose window is already destroyed is ignored, and this window stands alone.
    if (parent && parent->m_window)
        gtk_window_set_transient_for(window, GTK_WINDOW(parent->m_window));
    g_object_set_data(G_OBJECT(m_window), gtk::kListenerKey, listener);

    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);

    m_client = gtk_drawing_area_new();
    gtk_widget_set_app_paintable(m_client, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(m_client, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // EGL's window configs are made for the X server's default visual; GDK picks its own by GLX,
    // which may be another one, and a mismatch fails the renderer's surface.
    GdkScreen* screen = gtk_widget_get_screen(m_client);
    Visual* defaultVisual = DefaultVisual(GDK_SCREEN_XDISPLAY(screen), gdk_x11_screen_get_screen_number(screen));
    if (GdkVisual* visual = gdk_x11_screen_lookup_visual(screen, XVisualIDFromVisual(defaultVisual)))
        gtk_widget_set_visual(m_client, visual);
    gtk_widget_set_hexpand(m_client, TRUE);
    gtk_widget_set_vexpand(m_client, TRUE);
    gtk_widget_add_events(m_client, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                        GDK_SCROLL_MASK);
    // Packed from the end while showMenuBar packs from the start, so a bar added later still sits
    // above the client area.
    gtk_box_pack_end(GTK_BOX(m_box), m_client, TRUE, TRUE, 0);

    // Keys are taken at the top-level window, press and release by one handler, before GTK's own
    // handling of them.
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(m_window, "key-release-event", G_CALLBACK(onKey), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(onFocus), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(onFocus), this);
    g_signal_connect(m_window, "grab-notify", G_CALLBACK(onGrabNotify), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(onDestroy), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(onMap), this);
    g_signal_connect(m_client, "draw", G_CALLBACK(onDraw), this);
    // Connected after the default handler, because that one creates the GdkWindow onRealize works
    // on.
    g_signal_connect_after(m_client, "realize", G_CALLBACK(onRealize), this);
    // The toolkit lends a transient window its parent's icon; a dialog shows none.
    if (m_windowClass == 1)
        g_signal_connect_after(m_window, "realize", G_CALLBACK(onRealizeDialog), nullptr);
    g_signal_connect(m_client, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(m_client, "button-press-event", G_CALLBACK(onButton), this);
    g_signal_connect(m_client, "button-release-event", G_CALLBACK(onButton), this);
    g_signal_connect(m_client, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(m_client, "scroll-event", G_CALLBACK(onScroll), this);

    gtk_window_move(window, spec.x, spec.y);
    // Needs the widgets above, and for a window of fixed size it also sets the size request that
    // decides its size.
    setClientSize(m_targetWidth, m_targetHeight);
    m_system.add(this);
}

GtkNativeWindow::~GtkNativeWindow()
{
    if (!m_window)
        return;
    // Nothing may reach a listener that is going away.
    GtkWidget* window = m_window;
    // Both widgets are cut off from this object first, so the destruction below runs no handler
    // with a dying object. Unlike destroy(), the listener is therefore not told destroyed().
    g_signal_handlers_disconnect_by_data(m_client, this);
    g_signal_handlers_disconnect_by_data(window, this);
    destroyBar();
    // Clears m_window, which is why the widget is destroyed through the local copy.
    forget();
    gtk_widget_destroy(window);
}

// After this the checks of m_window turn later calls into no-ops or plain defaults such as 0 and
// an empty title.
void GtkNativeWindow::forget()
{
    m_system.remove(this);
    m_window = nullptr;
    m_box = nullptr;
    m_client = nullptr;
    m_bar = nullptr;
}

// True once the window is realized, mapped, reported by the X server and laid out at the size
// asked for. Before that a renderer could get a missing or wrongly sized surface.
bool GtkNativeWindow::shown() const
{
    return m_window && gtk_widget_get_realized(m_client) && gtk_widget_get_mapped(m_client) && m_mapped &&
           m_allocatedWidth == m_targetWidth && m_allocatedHeight == m_targetHeight;
}

void GtkNativeWindow::show()
{
    if (!m_window)
        return;
    // Shows the box, the client area and a bar as well, not just the window.
    gtk_widget_show_all(m_window);
    gint64 deadline = g_get_monotonic_time() + kShowTimeoutMicroseconds;
    // Runs the main loop until shown() or the time limit. m_window is tested each round because a
    // handler may destroy the window meanwhile. Reaching the limit is not reported.
    while (m_window && !shown() && g_get_monotonic_time() < deadline) {
        if (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        else
            g_usleep(1000);
    }
}

// The handlers stay connected here, so gtk_widget_destroy runs onDestroy, and the listener may
// release this object inside that call.
void GtkNativeWindow::destroy()
{
    if (!m_window)
        return;
    destroyBar();
    // The destroy handler forgets the widgets and tells the listener; nothing here after it.
    gtk_widget_destroy(m_window);
}

void GtkNativeWindow::hide()
{
    if (m_window)
        gtk_widget_hide(m_window);
}

void GtkNativeWindow::setKeepAbove(bool above)
{
    // Recorded even in full screen, where the window must stay on top; leaving full screen applies
    // the new wish.
    m_keepAbove = above;
    if (m_window && !m_fullscreen)
        gtk_window_set_keep_above(GTK_WINDOW(m_window), above);
}

// Saves what the window looks like and lets it cover its monitor, or puts the saved state back.
// Asking for the present state does nothing, so a second call cannot overwrite the saved values
// with full-screen ones.
void GtkNativeWindow::setFullscreen(bool on)
{
    if (!m_window || on == m_fullscreen)
        return;
    GtkWindow* window = GTK_WINDOW(m_window);
    if (!on) {
        m_fullscreen = false;
        gtk_window_unfullscreen(window);
        gtk_window_set_decorated(window, m_decorated);
        gtk_window_set_keep_above(window, m_keepAbove);
        // The resizable state comes back before the size: setClientSize then sets the size request
        // again for a window of fixed size.
        gtk_window_set_resizable(window, m_resizable);
        gtk_window_move(window, m_restoreX, m_restoreY);
        setClientSize(m_restoreWidth, m_restoreHeight);
        return;
    }
    m_fullscreen = true;
    // Read before any change below can move the window.
    gtk_window_get_position(window, &m_restoreX, &m_restoreY);
    // The size asked for is saved, not the allocated one, so a request still under way is not
    // lost.
    m_restoreWidth = m_targetWidth;
    m_restoreHeight = m_targetHeight;
    gtk_window_set_decorated(window, FALSE);
    // Set directly and not through setKeepAbove, so m_keepAbove keeps the wish to return to.
    gtk_window_set_keep_above(window, TRUE);
    // A fixed client size would hold the window at its size.
    gtk_widget_set_size_request(m_client, -1, -1);
    // m_resizable keeps the real setting. GTK's own flag is what onConfigure looks at, so the
    // full-screen size does not become the target there.
    gtk_window_set_resizable(window, TRUE);
    gtk_window_fullscreen(window);
    // Without a window manager that acts on the request, the window covers its monitor itself.
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    GdkWindow* gdkWindow = gtk_widget_get_window(m_window);
    // A window manager that announces this hint does the rest. Without a GdkWindow there is no
    // monitor to look up either.
    if (!gdkWindow || gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")))
        return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(m_window), gdkWindow);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's origin matters with several monitors: one to the right of a 1920 wide one may
    // start at x 1920.
    gtk_window_move(window, area.x, area.y);
    gtk_window_resize(window, area.width, area.height);
}

// Closes and destroys the menu bar if there is one. Sizes are left alone; removeMenuBar gives the
// height back.
void GtkNativeWindow::destroyBar()
{
    // Held locally because onBarDestroyed clears m_bar during the destruction.
    GtkWidget* bar = m_bar;
    if (!bar)
        return;
    // GTK trips over an open menu whose window goes.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    gtk_widget_destroy(bar);
    m_bar = nullptr;
}

void GtkNativeWindow::setTitle(const std::string& title)
{
    if (m_window)
        gtk_window_set_title(GTK_WINDOW(m_window), toUtf8(title).c_str());
}

void GtkNativeWindow::setIcon(const IconImage& icon)
{
    // An image without size or pixels leaves the present icon in place.
    if (!m_window || icon.width <= 0 || icon.height <= 0 || !icon.rgba)
        return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
    if (!pixbuf)
        return;
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // The source rows are packed at four bytes a pixel, 64 bytes for a width of 16, while the
    // pixbuf's rows may be padded. So the image is copied row by row.
    size_t row = static_cast<size_t>(icon.width) * 4;
    for (int y = 0; y < icon.height; ++y)
        memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), icon.rgba + y * row, row);
    gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
    // The window holds its own reference, so ours is given up.
    g_object_unref(pixbuf);
}

std::string GtkNativeWindow::title() const
{
    if (!m_window)
        return std::string();
    const char* title = gtk_window_get_title(GTK_WINDOW(m_window));
    // GTK may give null for a title, which a std::string cannot be built from.
    return title ? title : "";
}

// Height to add to the client area for the whole window, 0 without a bar. GTK is asked each time,
// as the height depends on what the bar holds.
int GtkNativeWindow::barHeight() const
{
    if (!m_bar)
        return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(m_bar, &minimum, &natural);
    return m_resizable ? natural : minimum;
}

// Asks for a client area of this size. The answer comes later through onSizeAllocate, which clears
// m_sizeAsked and tells the listener if the size changed.
void GtkNativeWindow::setClientSize(int width, int height)
{
    if (!m_window)
        return;
    m_targetWidth = std::max(width, 1);
    m_targetHeight = std::max(height, 1);
    // A size the client area has already brings no allocation that would end the asking.
    int allocatedWidth = 0, allocatedHeight = 0;
    // Before the widget is realized this gives 0 x 0, so the first request counts as open.
    clientSize(allocatedWidth, allocatedHeight);
    m_sizeAsked = allocatedWidth != m_targetWidth || allocatedHeight != m_targetHeight;
    // A window that is not resizable takes the size its contents ask for and nothing else.
    if (!m_resizable)
        gtk_widget_set_size_request(m_client, m_targetWidth, m_targetHeight);
    // GTK sizes the whole content of the window, bar included: a client area of 640 x 480 under a
    // bar of 25 needs 640 x 505.
    gtk_window_resize(GTK_WINDOW(m_window), m_targetWidth, m_targetHeight + barHeight());
}

// The size GTK has given the client area, which may differ from the target while a request is
// open; 0 x 0 before it is realized.
void GtkNativeWindow::clientSize(int& width, int& height) const
{
    width = 0;
    height = 0;
    if (!m_window || !gtk_widget_get_realized(m_client))
        return;
    width = gtk_widget_get_allocated_width(m_client);
    height = gtk_widget_get_allocated_height(m_client);
}

void GtkNativeWindow::position(int& x, int& y) const
{
    x = 0;
    y = 0;
    if (m_window)
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
}

// Without a realized client area the coordinates come back unchanged.
void GtkNativeWindow::clientToRoot(int x, int y, int& rootX, int& rootY) const
{
    rootX = x;
    rootY = y;
    if (!m_window || !gtk_widget_get_realized(m_client))
        return;
    gdk_window_get_root_coords(gtk_widget_get_window(m_client), x, y, &rootX, &rootY);
}

void GtkNativeWindow::showMenuBar(const std::function<void(MenuView*)>& fill)
{
    if (!m_window)
        return;
    // Gives the old bar's height back first, so that the new one is taken from the full client
    // height.
    removeMenuBar();
    GtkWidget* bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(m_box), bar, FALSE, FALSE, 0);
    // Set before fill runs, so barHeight already measures the new bar.
    m_bar = bar;
    g_signal_connect(bar, "destroy", G_CALLBACK(onBarDestroyed), this);
    MenuView* view = gtk::createMenuView(bar);
    if (fill)
        fill(view);
    // Needed separately, since the show_all of show() may have run long before this bar existed.
    gtk_widget_show(bar);
    // The outer size stays: the client area gives up the bar's height.
    if (!m_resizable) {
        // A target height of 480 with a bar of 25 becomes 455. In a resizable window GTK shares
        // out the height itself and the target stays.
        m_targetHeight = std::max(m_targetHeight - barHeight(), 1);
        gtk_widget_set_size_request(m_client, m_targetWidth, m_targetHeight);
    }
}

void GtkNativeWindow::removeMenuBar()
{
    if (!m_window || !m_bar)
        return;
    // Measured while the bar still exists; afterwards barHeight would give 0. In a window of fixed
    // size 455 goes back to 480.
    int height = barHeight();
    destroyBar();
    if (!m_resizable) {
        m_targetHeight += height;
        gtk_widget_set_size_request(m_client, m_targetWidth, m_targetHeight);
    }
}

void* GtkNativeWindow::nativeDisplay() const
{
    if (!m_window)
        return nullptr;
    return gdk_x11_display_get_xdisplay(gtk_widget_get_display(m_window));
}

// The X window id the renderers draw into, or 0 before the client area is realized and has an X
// window of its own.
unsigned long GtkNativeWindow::nativeWindow() const
{
    if (!m_window || !gtk_widget_get_realized(m_client))
        return 0;
    GdkWindow* client = gtk_widget_get_window(m_client);
    if (!client || !gdk_window_has_native(client))
        return 0;
    return gdk_x11_window_get_xid(client);
}

// Does nothing before the client area is realized; onRealize calls it again then.
void GtkNativeWindow::applyCursor()
{
    if (!m_window || !gtk_widget_get_realized(m_client))
        return;
    gdk_window_set_cursor(gtk_widget_get_window(m_client), m_system.cursorFor(m_windowClass));
}

// Turns a key press or release into a KeyRecord and lets the listener decide whether GTK still
// sees it.
gboolean GtkNativeWindow::onKey(GtkWidget* widget, GdkEventKey* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return FALSE;
    KeyRecord key;
    key.press = event->type == GDK_KEY_PRESS;
    key.modifiers = modifiersOf(event->state);
    // Level 0 of the key: letters give their capital's code whatever Shift or Caps Lock say,
    // and the keypad follows NumLock.
    GdkDisplay* display = gtk_widget_get_display(widget);
    guint base = 0;
    // Only the NumLock bit of the state is passed, so Shift has no effect on base: on a US layout
    // Shift+1 has keyval exclam but base 1. If the key has no translation, base is 0.
    if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), event->hardware_keycode,
                                             GdkModifierType(event->state & numLockMask(display)), event->group,
                                             &base, nullptr, nullptr, nullptr))
        base = 0;
    // Assigns just the KeyTranslation part of the record; press and modifiers, set above, stay.
    static_cast<KeyTranslation&>(key) =
        translateKey(event->keyval, base, gdk_keyval_to_unicode(event->keyval), event->hardware_keycode);
    // TRUE ends the handling here, so GTK's mnemonics and accelerators do not see the key. FALSE
    // passes it on.
    return self->m_listener->keyEvent(key) ? TRUE : FALSE;
}

gboolean GtkNativeWindow::onFocus(GtkWidget*, GdkEventFocus* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return FALSE;
    self->m_focused = event->in != 0;
    // A real focus event overrides what a grab had noted, so the end of that grab reports nothing
    // a second time.
    self->m_grabbedAway = false;
    self->m_listener->focusChanged(self->m_focused);
    // GTK keeps its own focus state, menus included.
    return FALSE;
}

void GtkNativeWindow::onGrabNotify(GtkWidget*, gboolean wasGrabbed, gpointer data)
{
    // An open menu (or a modal dialog) grabs the keyboard, and the releases of held keys go to
    // it; X keeps the focus here all the same. For us the grab takes the focus and gives it back.
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return;
    // False means a grab elsewhere now shuts this window off, true that it is free again.
    if (!wasGrabbed) {
        // Without the focus there is nothing to take away, and nothing to give back later.
        if (!self->m_focused)
            return;
        self->m_focused = false;
        self->m_grabbedAway = true;
        self->m_listener->focusChanged(false);
        return;
    }
    if (!self->m_grabbedAway)
        return;
    self->m_grabbedAway = false;
    // The focus may have moved to another window while the grab lasted; it is given back only if X
    // still has it here.
    if (!gtk_window_has_toplevel_focus(GTK_WINDOW(self->m_window)))
        return;
    self->m_focused = true;
    self->m_listener->focusChanged(true);
}

// Passes the wish to close on to the listener, who may call destroy() or ignore it. TRUE keeps GTK
// from destroying the window by itself.
gboolean GtkNativeWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (self->m_window)
        self->m_listener->closeRequested();
    return TRUE;
}

// The listener is copied and the widgets are forgotten first, because destroyed() may delete this
// object; nothing of it is used afterwards.
void GtkNativeWindow::onDestroy(GtkWidget*, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return;
    WindowListener* listener = self->m_listener;
    self->forget();
    listener->destroyed();
}

gboolean GtkNativeWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return FALSE;
    StateRecord state;
    state.iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // changed_mask tells a change of the iconified state from an event about another state.
    state.iconifiedChanged = (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.clientWidth = gtk_widget_get_allocated_width(self->m_client);
    state.clientHeight = gtk_widget_get_allocated_height(self->m_client);
    // Coming back from an icon, the size counts as reported because the state record carries it.
    // An allocation of the same size then causes no clientResized as well.
    if (state.iconifiedChanged && !state.iconified) {
        self->m_allocatedWidth = state.clientWidth;
        self->m_allocatedHeight = state.clientHeight;
    }
    self->m_listener->stateChanged(state);
    return FALSE;
}

gboolean GtkNativeWindow::onMap(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<GtkNativeWindow*>(data)->m_mapped = true;
    return FALSE;
}

void GtkNativeWindow::onBarDestroyed(GtkWidget* widget, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    // Compared because m_bar may already stand for a newer bar.
    if (self->m_bar == widget)
        self->m_bar = nullptr;
}

gboolean GtkNativeWindow::onDraw(GtkWidget*, cairo_t*, gpointer)
{
    // The renderers own every pixel of the client area.
    return TRUE;
}

void GtkNativeWindow::onRealize(GtkWidget* widget, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    GdkWindow* client = gtk_widget_get_window(widget);
    // The renderers need an X window id of its own; by default GDK may draw a child within its
    // parent's X window.
    gdk_window_ensure_native(client);
    // No background, so the X server never clears what was drawn.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(client, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    self->applyCursor();
}

void GtkNativeWindow::onRealizeDialog(GtkWidget* widget, gpointer)
{
    // An empty list takes away the icon GTK set while realizing the window.
    gdk_window_set_icon_list(gtk_widget_get_window(widget), nullptr);
}

// Where a size becomes final: it ends an open request and reports each new size once.
void GtkNativeWindow::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return;
    // Tested before the check for an unchanged size, which would return with the request still
    // open.
    if (allocation->width == self->m_targetWidth && allocation->height == self->m_targetHeight)
        self->m_sizeAsked = false;
    if (allocation->width == self->m_allocatedWidth && allocation->height == self->m_allocatedHeight)
        return;
    // Stored before the listener is called, so an allocation of the same size during that call
    // stays quiet.
    self->m_allocatedWidth = allocation->width;
    self->m_allocatedHeight = allocation->height;
    self->m_listener->clientResized(allocation->width, allocation->height);
}

gboolean GtkNativeWindow::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    // A resizable window's client area follows the window by itself; one that is not holds the
    // size asked for, and a size given from outside (another program, no window manager to
    // refuse it) would leave the client area larger than the window. It becomes the size asked
    // for, so the client area is what shows. A configuration that answers a size still asked
    // for is not one from outside.
    if (!self->m_window || self->m_sizeAsked || gtk_window_get_resizable(GTK_WINDOW(self->m_window)))
        return FALSE;
    // The event carries the size of the whole window. With a bar of 25, an outside size of 800 x
    // 600 makes the target 800 x 575.
    const int bar = self->barHeight();
    if (event->width == self->m_targetWidth && event->height == self->m_targetHeight + bar)
        return FALSE;
    self->m_targetWidth = std::max(event->width, 1);
    self->m_targetHeight = std::max(event->height - bar, 1);
    gtk_widget_set_size_request(self->m_client, self->m_targetWidth, self->m_targetHeight);
    return FALSE;
}

// Reports presses and releases with client coordinates. GDK sends a double press in addition to
// the second plain press, so the listener gets both.
gboolean GtkNativeWindow::onButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return FALSE;
    ButtonRecord button;
    switch (event->type) {
    case GDK_BUTTON_PRESS: button.action = ButtonAction::Press; break;
    case GDK_2BUTTON_PRESS: button.action = ButtonAction::DoublePress; break;
    case GDK_3BUTTON_PRESS: button.action = ButtonAction::TriplePress; break;
    case GDK_BUTTON_RELEASE: button.action = ButtonAction::Release; break;
    // Other event types go on to GTK unreported.
    default: return FALSE;
    }
    button.button = int(event->button);
    button.x = event->x;
    button.y = event->y;
    button.modifiers = modifiersOf(event->state);
    self->m_listener->buttonEvent(button);
    return TRUE;
}

// Gives each position twice: relative to the client area and relative to the root window.
gboolean GtkNativeWindow::onMotion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return FALSE;
    MotionRecord motion;
    motion.x = event->x;
    motion.y = event->y;
    motion.rootX = event->x_root;
    motion.rootY = event->y_root;
    self->m_listener->motionEvent(motion);
    return TRUE;
}

gboolean GtkNativeWindow::onScroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    GtkNativeWindow* self = static_cast<GtkNativeWindow*>(data);
    if (!self->m_window)
        return FALSE;
    // Stands for whatever is not one of the four directions; the amount of a smooth scroll is not
    // passed on.
    ScrollDirection direction = ScrollDirection::Smooth;
    switch (event->direction) {
    case GDK_SCROLL_UP: direction = ScrollDirection::Up; break;
    case GDK_SCROLL_DOWN: direction = ScrollDirection::Down; break;
    case GDK_SCROLL_LEFT: direction = ScrollDirection::Left; break;
    case GDK_SCROLL_RIGHT: direction = ScrollDirection::Right; break;
    default: break;
    }
    self->m_listener->scrollEvent(direction);
    return TRUE;
}

GtkNativeWindow* GtkWindowSystem::windowOfClient(unsigned long client)
{
    // The test of client matters because a window not yet realized has the id 0, and a caller's 0
    // would match it.
    for (GtkNativeWindow* window : m_windows)
        if (client && window->nativeWindow() == client)
            return window;
    return nullptr;
}

NativeWindow* GtkWindowSystem::createWindow(const WindowSpec& spec, NativeWindow* parent, WindowListener* listener)
{
    // A null listener is refused here because the handlers use it without a check.
    if (!uiAvailable() || !listener)
        return nullptr;
    // A parent of another implementation casts to null and the window gets no parent. The
    // constructor adds the new window to m_windows.
    return new GtkNativeWindow(*this, spec, dynamic_cast<GtkNativeWindow*>(parent), listener);
}

// Runs a single step of the main loop, so a caller can repeat it until false, which means nothing
// was waiting or there is no toolkit.
bool GtkWindowSystem::dispatchPending()
{
    if (!uiAvailable() || !gtk_events_pending())
        return false;
    gtk_main_iteration_do(FALSE);
    return true;
}

void GtkWindowSystem::pointerPosition(int& x, int& y)
{
    x = 0;
    y = 0;
    if (!uiAvailable())
        return;
    if (GdkDevice* pointer = seatPointer())
        gdk_device_get_position(pointer, nullptr, &x, &y);
}

// Takes root window coordinates, the same kind pointerPosition gives.
void GtkWindowSystem::warpPointer(int x, int y)
{
    if (!uiAvailable())
        return;
    if (GdkDevice* pointer = seatPointer())
        gdk_device_warp(pointer, gdk_display_get_default_screen(gdk_display_get_default()), x, y);
}

void GtkWindowSystem::setPointerHidden(bool hidden)
{
    // Kept even without any window, so one realized later starts with the right cursor through
    // cursorFor.
    m_pointerHidden = hidden;
    applyCursors();
}

// Sets the cursor for present and later windows of the class. A NativeCursor without a toolkit
// cursor hides the pointer; a null NativeCursor or a class outside the table changes nothing.
void GtkWindowSystem::setClassCursor(int windowClass, NativeCursor* cursor)
{
    if (windowClass < 0 || windowClass >= kClassCount || !cursor || !uiAvailable())
        return;
    GdkCursor* made = static_cast<GdkCursor*>(cursor->toolkitCursor());
    // The new reference is taken before the old one is dropped, so setting the same cursor again
    // cannot free it in between.
    if (made)
        g_object_ref(made);
    if (m_classCursors[windowClass])
        g_object_unref(m_classCursors[windowClass]);
    m_classCursors[windowClass] = made;
    m_classCursorSet[windowClass] = true;
    applyCursors();
}

void GtkWindowSystem::resetScreenSaver()
{
    if (uiAvailable())
        XResetScreenSaver(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
}

GdkCursor* GtkWindowSystem::blankCursor()
{
    // Needs the display, so it is made on first use and not with the object.
    if (!m_blank)
        m_blank = gdk_cursor_new_for_display(gdk_display_get_default(), GDK_BLANK_CURSOR);
    return m_blank;
}

// Hiding wins over everything, then comes the cursor set for the class, then the arrow. The result
// stays owned by this object or m_arrow. windowClass must be within the table; the windows'
// constructor sees to that.
GdkCursor* GtkWindowSystem::cursorFor(int windowClass)
{
    if (m_pointerHidden)
        return blankCursor();
    GdkCursor* cursor = m_classCursorSet[windowClass] ? m_classCursors[windowClass]
                                                      : static_cast<GdkCursor*>(m_arrow.toolkitCursor());
    // A cursor that could not be made, or a number outside the table, hides the pointer.
    return cursor ? cursor : blankCursor();
}

// Called after each change that cursorFor depends on, so the windows show it without waiting for
// the pointer to move.
void GtkWindowSystem::applyCursors()
{
    if (!uiAvailable())
        return;
    for (GtkNativeWindow* window : m_windows)
        window->applyCursor();
}

} // namespace

// The replacement is looked up on each call, so a change takes effect from the next call on.
WindowSystem& windowSystem()
{
    return g_replacement ? *g_replacement : gtkWindowSystem();
}

// The caller keeps ownership of system. Passing the returned value back restores the earlier
// state, where null stands for the GTK system.
WindowSystem* setWindowSystem(WindowSystem* system)
{
    WindowSystem* previous = g_replacement;
    g_replacement = system;
    return previous;
}

// Looks among the GTK windows even when a replacement is set. True means the window was found,
// also when it was already in the state asked for.
bool setClientWindowFullscreen(unsigned long client, bool on)
{
    GtkNativeWindow* window = gtkWindowSystem().windowOfClient(client);
    if (!window)
        return false;
    window->setFullscreen(on);
    return true;
}

// False for an unknown id too. The answer is the state asked for through setFullscreen, not what a
// window manager reports.
bool isClientWindowFullscreen(unsigned long client)
{
    GtkNativeWindow* window = gtkWindowSystem().windowOfClient(client);
    return window && window->isFullscreen();
}

} // namespace platform
