// Native windows, menu views and cursors. The toolkit reports plain records upwards through
// WindowListener and carries out plain requests; every rule about what they mean lives above.
#pragma once

#include "platform/KeyTranslation.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Modifier bits of the records: the state as the toolkit reports it, before the event.
constexpr uint32_t kModShift = 1;
constexpr uint32_t kModControl = 2;
constexpr uint32_t kModAlt = 4;

// The key as translateKey gives it; the character comes before the Control rule.
struct KeyRecord : KeyTranslation
{
    bool press = true;
    uint32_t modifiers = 0;
};

enum class ButtonAction { Press, DoublePress, TriplePress, Release };

struct ButtonRecord
{
    ButtonAction action = ButtonAction::Press;
    int button = 1;   // the toolkit's numbering: 1 left, 2 middle, 3 right
    double x = 0;     // client coordinates
    double y = 0;
    uint32_t modifiers = 0;
};

struct MotionRecord
{
    double x = 0;       // client coordinates
    double y = 0;
    double rootX = 0;   // screen coordinates
    double rootY = 0;
};

enum class ScrollDirection { Up, Down, Left, Right, Smooth };

struct StateRecord
{
    bool iconified = false;
    bool maximized = false;
    bool iconifiedChanged = false;
    int clientWidth = 0;   // the client area's allocation
    int clientHeight = 0;
};

// Receiver of one window's events, called synchronously and re-entrantly.
class WindowListener
{
public:
    // True when the key was handled and the toolkit must not act on it.
    virtual bool keyEvent(const KeyRecord& key) = 0;
    virtual void buttonEvent(const ButtonRecord& button) = 0;
    virtual void motionEvent(const MotionRecord& motion) = 0;
    virtual void scrollEvent(ScrollDirection direction) = 0;
    // The client area's allocation changed size.
    virtual void clientResized(int width, int height) = 0;
    virtual void stateChanged(const StateRecord& state) = 0;
    virtual void focusChanged(bool focused) = 0;
    virtual void closeRequested() = 0;
    // The native window is gone; the NativeWindow object stays, and every request is a no-op.
    virtual void destroyed() = 0;
    virtual void menuActivated(int id) = 0;

protected:
    ~WindowListener() = default;
};

struct WindowSpec
{
    int x = 0;
    int y = 0;
    int width = 1;    // client size, at least 1
    int height = 1;
    std::string title;
    bool decorated = true;
    bool resizable = false;
    bool keepAbove = false;
    bool dialog = false;       // dialog type hint
    int windowClass = 0;       // 0 "EWindowClass", 1 "EDialogClass"
};

// A menu as the toolkit shows it: a menu bar or a sub-menu. Texts may be in any encoding; the
// view converts them. The view belongs to its widgets and dies with them.
class MenuView
{
public:
    // label: the visible text with mnemonics marked by '_'; accelerator: the right-hand column.
    virtual void addCommand(int id, const std::string& label, const std::string& accelerator, bool enabled) = 0;
    virtual void addSeparator() = 0;
    // Adds an item that opens a sub-menu and returns the sub-menu's view.
    virtual MenuView* addSubMenu(const std::string& label) = 0;
    // Every command of this view (not of its sub-menus) with that id.
    virtual void setEnabled(int id, bool enabled) = 0;

    // Called once when the view's widgets are destroyed, just before the view is freed.
    void setDestroyCallback(std::function<void(MenuView*)> callback) { m_destroyCallback = std::move(callback); }

protected:
    virtual ~MenuView() = default;

    void notifyDestroyed()
    {
        std::function<void(MenuView*)> callback = std::move(m_destroyCallback);
        m_destroyCallback = nullptr;
        if (callback)
            callback(this);
    }

private:
    std::function<void(MenuView*)> m_destroyCallback;
};

struct CursorImage
{
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint8_t> rgba;   // width * height * 4 bytes, row 0 at the top
};

// A window icon's pixels, not owned: width * height * 4 bytes of RGBA, row 0 at the top.
struct IconImage
{
    int width = 0;
    int height = 0;
    const uint8_t* rgba = nullptr;
};

// A cursor for the toolkit: a system cursor 0..5 (arrow, text, wait, hand, west-east, north-south)
// or an image. The toolkit's cursor is made at its first use.
class NativeCursor
{
public:
    explicit NativeCursor(int systemCursor);
    explicit NativeCursor(CursorImage image);
    ~NativeCursor();
    NativeCursor(const NativeCursor&) = delete;
    NativeCursor& operator=(const NativeCursor&) = delete;

    // A system number outside the table, or an empty image: the pointer is hidden.
    bool isNull() const;
    int systemCursor() const { return m_systemCursor; }
    const CursorImage& image() const { return m_image; }

    // The toolkit's cursor (a GdkCursor*), made at the first call; null when it cannot be made
    // or the cursor is null. Only the toolkit's window system calls this.
    void* toolkitCursor();
    // True once after the toolkit refused to make the cursor.
    bool takeFailure();

private:
    int m_systemCursor;   // -1 for an image
    CursorImage m_image;
    void* m_cursor = nullptr;
    bool m_made = false;
    bool m_failed = false;
};

class NativeWindow
{
public:
    virtual ~NativeWindow() = default;

    // Shows the window and runs the toolkit until the client area is mapped and allocated,
    // for at most about 500 ms. The listener hears the events of this time.
    virtual void show() = 0;
    // Destroys the native window; the listener's destroyed() follows.
    virtual void destroy() = 0;
    // Hides the window until it is shown again.
    virtual void hide() = 0;
    virtual void setKeepAbove(bool above) = 0;

    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    // The icon the window shows for itself; the toolkit keeps its own copy of the pixels.
    virtual void setIcon(const IconImage& icon) = 0;
    // Resizes so that the client area becomes width x height (each at least 1).
    virtual void setClientSize(int width, int height) = 0;
    virtual void clientSize(int& width, int& height) const = 0;
    virtual void position(int& x, int& y) const = 0;
    virtual void clientToRoot(int x, int y, int& rootX, int& rootY) const = 0;

    // Packs a new menu bar above the client area, replacing any other; fill puts the items into
    // its view before it is measured. The outer size stays, so the client area shrinks.
    virtual void showMenuBar(const std::function<void(MenuView*)>& fill) = 0;
    // The outer size stays, so the client area grows.
    virtual void removeMenuBar() = 0;

    // The pointer capture for buttons held; the toolkit's implicit grab may already give it.
    virtual void setCapture(bool captured) = 0;

    // For the renderers: the X Display* and the XID of the client area (0 when none).
    virtual void* nativeDisplay() const = 0;
    virtual unsigned long nativeWindow() const = 0;
    // For dialogs: the toolkit's top-level window (a GtkWindow*), or null.
    virtual void* toolkitWindow() const = 0;
};

class WindowSystem
{
public:
    virtual ~WindowSystem() = default;

    // Builds a window, not yet shown; null when there is no toolkit or it refuses.
    virtual NativeWindow* createWindow(const WindowSpec& spec, NativeWindow* parent, WindowListener* listener) = 0;
    // Dispatches one pending event; false when none was pending.
    virtual bool dispatchPending() = 0;

    virtual void pointerPosition(int& x, int& y) = 0;
    virtual void warpPointer(int x, int y) = 0;
    // A hidden pointer shows the blank cursor over every window of ours.
    virtual void setPointerHidden(bool hidden) = 0;
    // The cursor of every window of the class, now and later; the class keeps its own reference
    // to the toolkit's cursor.
    virtual void setClassCursor(int windowClass, NativeCursor* cursor) = 0;
    virtual void resetScreenSaver() = 0;
};

// The toolkit's window system, or the one a test installed.
WindowSystem& windowSystem();
// Test hook: replaces the window system; null restores the toolkit's. Returns the previous
// replacement, null when the toolkit's was in use.
WindowSystem* setWindowSystem(WindowSystem* system);

} // namespace platform
