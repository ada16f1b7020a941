/*
 * Turns a toolkit window's reports into Event objects for one EventHandler and keeps the window's
 * input state. The native window calls Listener, which forwards to Window; there the reports are
 * filtered and translated, the state is updated, and send passes the event on. pumpMessages drives
 * this: it dispatches what is waiting and, in relative mouse mode, sends one summed motion. The
 * quit flag, cursor counter and focus count are shared by the windows of the process. Until create
 * has run there is no native window, and most setters do nothing.
 */
#include "core/src/Window"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Platform"
#include "platform/Window.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace core {

namespace {

// Virtual-key codes the rules name.
const int kVkShift = 16;
const int kVkControl = 17;
const int kVkAlt = 18;
const int kVkF4 = 115;
const int kVkF10 = 121;

// The quit message and the cursor display counter belong to the process, like the thread
// state they stand for.
bool g_quitRequested = false;
// The pointer is hidden while this is below zero.
int g_cursorCounter = 0;
// Number of windows whose m_hasFocus is set; onSetFocus, onKillFocus and onDestroy must keep the
// two in step.
int g_focusedWindows = 0;
int64_t g_lastScreenSaverReset = 0;
// False until the first reset, while g_lastScreenSaverReset holds no reading yet.
bool g_screenSaverReset = false;

// A pump or a drain stops after this many events, so a source that is always ready cannot
// hang it.
const int kMaxEventsPerPump = 100000;
const double kScreenSaverInterval = 30.0;

// The platform's character, with the Control rule: Control and a letter give its control code.
int32_t characterOf(const platform::KeyRecord& key, int code, uint32_t modifiers)
{
    uint32_t c = key.character;
    // Backspace, tab, return and escape keep their codes even with Control held, so this test
    // comes before the Control rule.
    if (c == 8 || c == 9 || c == 13 || c == 27)
        return int32_t(c);
    // Control with C gives 67 - 65 + 1 = 3; Control with a key that is no letter gives 0.
    if (modifiers & platform::kModControl)
        return code >= 'A' && code <= 'Z' ? code - 'A' + 1 : 0;
    if (c >= 0x20 && c <= 0xFF && c != 0x7F)
        return int32_t(c);
    return 0;
}

// The state before the event, corrected for the event's own modifier key.
uint32_t modifiersAfter(uint32_t modifiers, int code, bool press)
{
    uint32_t bit = 0;
    if (code == kVkShift)
        bit = platform::kModShift;
    else if (code == kVkControl)
        bit = platform::kModControl;
    else if (code == kVkAlt)
        bit = platform::kModAlt;
    return press ? (modifiers | bit) : (modifiers & ~bit);
}

// Toolkit coordinates are doubles; anything beyond a screen's reach is clamped.
int toPixel(double value)
{
    const double limit = double(1 << 24);
    // Only NaN differs from itself, and converting it to int would be undefined.
    if (!(value == value))
        return 0;
    // Rounds down on both sides of zero: -0.5 becomes -1, where a plain cast would give 0.
    value = std::floor(value);
    if (value > limit)
        return 1 << 24;
    if (value < -limit)
        return -(1 << 24);
    return int(value);
}

void addClamped(int& sum, int64_t delta)
{
    // Added in 64 bits, so that a sum beyond the range of int can be seen and clamped instead of
    // overflowing.
    int64_t total = int64_t(sum) + delta;
    if (total > std::numeric_limits<int>::max())
        total = std::numeric_limits<int>::max();
    if (total < std::numeric_limits<int>::min())
        total = std::numeric_limits<int>::min();
    sum = int(total);
}

void moveCursorCounter(int delta)
{
    bool wasHidden = g_cursorCounter < 0;
    g_cursorCounter += delta;
    bool hidden = g_cursorCounter < 0;
    // The platform hears only of a change of sign: 0 to -1 hides the pointer, while -1 to -2 makes
    // no call.
    if (hidden != wasHidden)
        platform::windowSystem().setPointerHidden(hidden);
}

// The first rule that applies wins: Dialog, Fullscreen, Borderless, Resizable.
platform::WindowSpec specForFlags(uint32_t flags)
{
    platform::WindowSpec spec;
    if (flags & Window::Dialog) {
        spec.dialog = true;
        spec.windowClass = 1;
    } else if (flags & Window::Fullscreen) {
        spec.decorated = false;
        spec.keepAbove = true;
    } else if (flags & Window::Borderless) {
        spec.decorated = false;
    } else if (flags & Window::Resizable) {
        spec.resizable = true;
    }
    return spec;
}

} // namespace

bool EventHandler::handleEvent(const Event& event)
{
    switch (event.type) {
    case EventType::Key: return onKey(event);
    case EventType::MouseButton: return onMouseButton(event);
    case EventType::MouseMotion: return onMouseMotion(event);
    case EventType::MouseWheel: return onMouseWheel(event);
    case EventType::Menu: return onMenu(event);
    case EventType::Focus: return onFocus(event);
    case EventType::Resize: return onResize(event);
    case EventType::Close: return onClose(event);
    }
    // A type without a case counts as not handled.
    return false;
}

class Window::Listener : public platform::WindowListener
{
public:
    // Keeps only a reference, so the listener must not be called after its Window is gone.
    explicit Listener(Window& window) : m_window(window) {}
    virtual ~Listener() = default;

    bool keyEvent(const platform::KeyRecord& key) override { return m_window.keyEvent(key); }
    void buttonEvent(const platform::ButtonRecord& button) override { m_window.buttonEvent(button); }
    void motionEvent(const platform::MotionRecord& motion) override { m_window.motionEvent(motion); }
    void scrollEvent(platform::ScrollDirection direction) override { m_window.scrollEvent(direction); }
    void clientResized(int width, int height) override { m_window.clientResized(width, height); }
    void stateChanged(const platform::StateRecord& state) override { m_window.stateChanged(state); }
    void focusChanged(bool focused) override { m_window.focusChanged(focused); }
    void closeRequested() override { m_window.closeRequested(); }
    void destroyed() override { m_window.destroyed(); }
    void menuActivated(int id) override { m_window.menuActivated(id); }

private:
    Window& m_window;
};

Window::Window(EventHandler* handler)
    : m_listener(new Listener(*this)),
      m_eventHandler(nullptr),
      m_width(0),
      m_height(0),
      m_flags(0),
      m_mouseCaptured(false),
      m_mouseButtons(),
      m_keys(),
      m_keyChars(),
      m_mouseX(0),
      m_mouseY(0),
      m_mouseMotionMode(Normal),
      m_savedCursorX(0),
      m_savedCursorY(0),
      m_centerX(0),
      m_centerY(0),
      m_lastCursorX(-1),
      m_lastCursorY(-1),
      m_relativeDX(0),
      m_relativeDY(0),
      m_modifierState(0),
      m_hasFocus(false),
      m_maximized(false),
      m_windowClass(0)
{
    m_eventHandler = handler;
}

Window::~Window()
{
    m_eventHandler = nullptr;
    // The handler is cleared first, so the teardown sends it nothing and destroySilently restores
    // a null.
    destroySilently();
    m_cursor.reset();
    m_menuBar.reset();
}

void Window::create(Window* parent, int x, int y, int width, int height, uint32_t flags, const char* title)
{
    // A second create would otherwise lose the first native window.
    if (m_hwnd) {
        destroySilently();
        m_cursor.reset();
        m_menuBar.reset();
        resetInput();
    }
    // Frees a native window that onDestroy had set aside.
    m_destroyedWindow.reset();
    m_flags = flags;

    platform::WindowSpec spec = specForFlags(flags);
    spec.x = x;
    spec.y = y;
    spec.width = width < 1 ? 1 : width;
    spec.height = height < 1 ? 1 : height;
    spec.title = title ? title : "";
    m_windowClass = spec.windowClass;

    platform::NativeWindow* native =
        platform::windowSystem().createWindow(spec, parent ? parent->m_hwnd.get() : nullptr, m_listener.get());
    if (!native)
        throw Exception("CreateWindowEx failed");
    // m_hwnd owns the window from here; until it is set, the event methods drop what the listener
    // reports.
    m_hwnd.reset(native);
    m_width = width;
    m_height = height;

    // The events of creation reach the handler set now.
    native->show();
    // A handler called during show may have destroyed the window, so m_hwnd is tested again. The
    // requested size stands unless the real client size is positive.
    if (m_hwnd) {
        int clientWidth = 0, clientHeight = 0;
        m_hwnd->clientSize(clientWidth, clientHeight);
        if (clientWidth > 0 && clientHeight > 0) {
            m_width = clientWidth;
            m_height = clientHeight;
        }
    }
}

void Window::setTitle(const char* text)
{
    if (m_hwnd)
        m_hwnd->setTitle(text ? text : "");
}

void Window::setIcon(const platform::IconImage* icon)
{
    if (m_hwnd && icon)
        m_hwnd->setIcon(*icon);
}

String Window::getTitle() const
{
    if (!m_hwnd)
        return String();
    std::string title = m_hwnd->title();
    return String(title.data(), int(title.size()));
}

void Window::setSize(int width, int height)
{
    if (!m_hwnd)
        return;
    m_hwnd->setClientSize(width < 1 ? 1 : width, height < 1 ? 1 : height);
    m_width = width;
    m_height = height;
}

void Window::getPosition(int& x, int& y) const
{
    x = 0;
    y = 0;
    if (m_hwnd)
        m_hwnd->position(x, y);
}

void Window::setMenuBar(Menu* menu)
{
    if (!m_hwnd)
        return;
    // A new bar replaces the old one.
    if (menu)
        m_hwnd->showMenuBar([menu](platform::MenuView* view) { menu->attachView(view); });
    else
        m_hwnd->removeMenuBar();
    m_menuBar = menu;
}

void Window::setCursor(Cursor* cursor)
{
    if (!cursor || !m_hwnd || m_cursor == cursor)
        return;
    platform::windowSystem().setClassCursor(m_windowClass, cursor->getNative());
    if (cursor->getNative()->takeFailure())
        debugPrint("WARNING! The cursor could not be made; the pointer is hidden\n");
    m_cursor = cursor;
}

void Window::showCursor(bool show)
{
    if (show) {
        forceCursorVisible();
    } else {
        // Lowers the counter as far as needed, so one call hides the pointer from any starting
        // value: 2 goes down to -1.
        while (g_cursorCounter >= 0)
            moveCursorCounter(-1);
    }
}

void Window::forceCursorVisible()
{
    while (g_cursorCounter < 0)
        moveCursorCounter(+1);
}

void Window::hide()
{
    if (m_hwnd)
        m_hwnd->hide();
}

void Window::leaveTopMost()
{
    if (m_hwnd)
        m_hwnd->setKeepAbove(false);
}

void Window::setMouseMotionMode(int mode)
{
    // Values other than Relative mean Normal.
    int newMode = mode == Relative ? Relative : Normal;
    if (newMode == m_mouseMotionMode || !m_hwnd)
        return;
    if (newMode == Normal) {
        leaveRelativeMode(true);
        return;
    }
    platform::WindowSystem& system = platform::windowSystem();
    m_mouseMotionMode = Relative;
    // Taken back by leaveRelativeMode; the two steps must stay paired.
    moveCursorCounter(-1);
    // Remembered so that leaving relative mode can put the pointer back.
    system.pointerPosition(m_savedCursorX, m_savedCursorY);
    m_hwnd->clientToRoot(m_width / 2, m_height / 2, m_centerX, m_centerY);
    // Motion is measured from the centre, so the report caused by the warp below adds a step of
    // zero.
    m_lastCursorX = m_centerX;
    m_lastCursorY = m_centerY;
    // Never pin the desktop's pointer for a window that lacks the focus.
    if (m_hasFocus)
        system.warpPointer(m_centerX, m_centerY);
}

void Window::leaveRelativeMode(bool warp)
{
    // Without the focus the pointer is in use elsewhere on the desktop, so it is left where it is.
    if (warp && m_hasFocus && m_hwnd)
        platform::windowSystem().warpPointer(m_savedCursorX, m_savedCursorY);
    m_mouseMotionMode = Normal;
    moveCursorCounter(+1);
}

bool Window::pumpMessages()
{
    // Cleared before the dispatch, so the sums cover one pump.
    m_relativeDX = 0;
    m_relativeDY = 0;
    if (!dispatchMessages())
        return false;

    platform::WindowSystem& system = platform::windowSystem();
    // One motion per pump goes out even when nothing moved. With the centre at x = 400, reports at
    // 410 and 415 add 10 and 5, and the handler gets 15.
    if (m_mouseMotionMode == Relative && m_hwnd) {
        Event event;
        event.type = EventType::MouseMotion;
        event.a = m_hasFocus ? m_relativeDX : 0;
        event.b = m_hasFocus ? m_relativeDY : 0;
        send(event);
        // The handler may have left relative mode.
        if (m_mouseMotionMode == Relative && m_hwnd) {
            m_lastCursorX = m_centerX;
            m_lastCursorY = m_centerY;
            if (m_hasFocus)
                system.warpPointer(m_centerX, m_centerY);
        }
    }
    return true;
}

bool Window::dispatchMessages()
{
    platform::WindowSystem& system = platform::windowSystem();
    for (int dispatched = 0;; ++dispatched) {
        // Looked at before each dispatch, so a quit raised by one event holds back the next.
        // Clearing the flag makes one quit end one pump.
        if (g_quitRequested) {
            g_quitRequested = false;
            return false;
        }
        if (dispatched >= kMaxEventsPerPump || !system.dispatchPending())
            break;
    }

    // In place of refusing the screen saver while the game runs.
    if (g_focusedWindows > 0) {
        int64_t now = getTicks();
        // Resets at once the first time, then at most once in 30 seconds.
        if (!g_screenSaverReset || ticksToSeconds(now - g_lastScreenSaverReset) >= kScreenSaverInterval) {
            system.resetScreenSaver();
            g_lastScreenSaverReset = now;
            g_screenSaverReset = true;
        }
    }
    return true;
}

void Window::getClientSize(int& width, int& height) const
{
    width = 0;
    height = 0;
    if (m_hwnd)
        m_hwnd->clientSize(width, height);
}

void* Window::nativeDisplay() const
{
    return m_hwnd ? m_hwnd->nativeDisplay() : nullptr;
}

unsigned long Window::nativeWindow() const
{
    return m_hwnd ? m_hwnd->nativeWindow() : 0;
}

// The toolkit's reports count only while the native window lives.

bool Window::keyEvent(const platform::KeyRecord& key)
{
    // False leaves the key to the toolkit; true means it was handled here.
    if (!m_hwnd)
        return false;
    int code = key.code;
    if (!code)
        return false;
    // Alt never enters the tables; leaving it to the toolkit keeps the menu mnemonics.
    if (code == kVkAlt)
        return false;

    // The key tables have 512 entries, and the mask keeps the index from 0 to 511.
    int index = code & 0x1FF;
    if (key.modifiers & platform::kModAlt) {
        if (key.press) {
            // Alt with F4 takes the same path as a close request from the toolkit.
            if (code == kVkF4) {
                onClose();
                return true;
            }
            if (code != kVkF10)
                return false;
        } else if (code != kVkF10 && code != kVkControl && !m_keys[index]) {
            // A key pressed before Alt still gets its release, or it would stay down.
            return false;
        }
    }

    uint32_t modifiers = modifiersAfter(key.modifiers, code, key.press);
    // Read now, because onKey overwrites the entry.
    bool wasDown = m_keys[index];
    // Packs the key's details: 1 in the low bits, the scan code in bits 16 to 23, extended in 24,
    // Alt in 29, already down or released in 30, release in 31. A plain key with scan code 30
    // gives 0x001E0001 on its first press and 0xC01E0001 on its release.
    uint32_t flags = 1u;
    flags |= uint32_t(key.scanCode & 0xFF) << 16;
    if (key.extended)
        flags |= 1u << 24;
    if (modifiers & platform::kModAlt)
        flags |= 1u << 29;
    if (wasDown || !key.press)
        flags |= 1u << 30;
    if (!key.press)
        flags |= 1u << 31;

    // A release carries the character of its press: if Shift goes up before the A key does, the
    // release still reports 'A'.
    int32_t character = !key.press && wasDown ? m_keyChars[index] : characterOf(key, code, modifiers);
    m_modifierState = modifiers;
    onKey(code, int32_t(flags), character, key.press, modifiers);
    return true;
}

void Window::buttonEvent(const platform::ButtonRecord& button)
{
    if (!m_hwnd)
        return;
    // The toolkit has already sent the second press of a double click.
    if (button.action == platform::ButtonAction::DoublePress || button.action == platform::ButtonAction::TriplePress)
        return;
    // Buttons 1 to 3 become indexes 0 to 2 of m_mouseButtons.
    if (button.button < 1 || button.button > 3)
        return;
    m_modifierState = button.modifiers;
    onMouseButton(button.button - 1, button.action == platform::ButtonAction::Press, toPixel(button.x),
                  toPixel(button.y), button.modifiers);
}

void Window::motionEvent(const platform::MotionRecord& motion)
{
    if (!m_hwnd)
        return;
    onMouseMove(toPixel(motion.x), toPixel(motion.y), toPixel(motion.rootX), toPixel(motion.rootY));
}

void Window::scrollEvent(platform::ScrollDirection direction)
{
    if (!m_hwnd)
        return;
    if (direction == platform::ScrollDirection::Up)
        onMouseWheel(1.0f);
    else if (direction == platform::ScrollDirection::Down)
        onMouseWheel(-1.0f);
}

void Window::clientResized(int width, int height)
{
    if (!m_hwnd)
        return;
    // The kind is 1 while maximized and 2 otherwise; stateChanged sends 0 with a zero size for an
    // iconified window.
    onSize(width, height, m_maximized ? 1 : 2);
}

void Window::stateChanged(const platform::StateRecord& state)
{
    if (!m_hwnd)
        return;
    // Recorded before the early return, because clientResized depends on it.
    m_maximized = state.maximized;
    if (!state.iconifiedChanged)
        return;
    if (state.iconified)
        onSize(0, 0, 0);
    else
        onSize(state.clientWidth, state.clientHeight, 2);
}

void Window::focusChanged(bool focused)
{
    if (!m_hwnd)
        return;
    if (focused)
        onSetFocus();
    else
        onKillFocus();
}

void Window::closeRequested()
{
    if (!m_hwnd)
        return;
    onClose();
}

void Window::destroyed()
{
    if (!m_hwnd)
        return;
    onDestroy();
}

void Window::menuActivated(int id)
{
    if (!m_hwnd)
        return;
    onCommand(id);
}

void Window::onSize(int width, int height, int kind)
{
    m_width = width;
    m_height = height;
    Event event;
    event.type = EventType::Resize;
    event.a = width;
    event.b = height;
    event.c = kind;
    send(event);
}

void Window::onMouseMove(int x, int y, int rootX, int rootY)
{
    if (m_mouseMotionMode == Normal) {
        Event event;
        event.type = EventType::MouseMotion;
        event.a = x;
        event.b = y;
        send(event);
        return;
    }
    // Relative steps are only summed here; pumpMessages sends the total. Root coordinates are used
    // because m_centerX and m_centerY are root positions too.
    addClamped(m_relativeDX, int64_t(rootX) - m_lastCursorX);
    addClamped(m_relativeDY, int64_t(rootY) - m_lastCursorY);
    m_lastCursorX = rootX;
    m_lastCursorY = rootY;
}

void Window::onMouseWheel(float notches)
{
    Event event;
    event.type = EventType::MouseWheel;
    // The float's bits travel in the integer field, so a handler must copy them back rather than
    // convert: 1.0f arrives as 0x3F800000.
    std::memcpy(&event.a, &notches, sizeof(event.a));
    send(event);
}

void Window::onSetFocus()
{
    // Guards the shared count against a repeated focus report.
    if (!m_hasFocus) {
        m_hasFocus = true;
        ++g_focusedWindows;
    }
    if (m_mouseMotionMode == Relative && m_hwnd) {
        // The pointer may have moved while the window lacked the focus; starting from the centre
        // keeps that distance out of the sums.
        m_lastCursorX = m_centerX;
        m_lastCursorY = m_centerY;
        platform::windowSystem().warpPointer(m_centerX, m_centerY);
    }
    Event event;
    event.type = EventType::Focus;
    event.a = 1;
    send(event);
}

void Window::onKillFocus()
{
    if (m_hasFocus) {
        m_hasFocus = false;
        --g_focusedWindows;
    }
    // Every handler sees a release for everything it saw pressed.
    for (int button = 0; button < 3; ++button) {
        if (m_mouseButtons[button])
            onMouseButton(button, false, m_mouseX, m_mouseY, m_modifierState);
    }
    // Ascending order releases a held Shift (16) or Control (17) before the letters, so the later
    // releases no longer carry those modifiers.
    for (int code = 0; code < 512; ++code) {
        if (!m_keys[code])
            continue;
        m_modifierState = modifiersAfter(m_modifierState, code, false);
        onKey(code, 0, m_keyChars[code], false, m_modifierState);
    }
    Event event;
    event.type = EventType::Focus;
    event.a = 0;
    send(event);
}

void Window::onClose()
{
    Event event;
    event.type = EventType::Close;
    send(event);
    // The handler may have destroyed the window already, hence the test of m_hwnd after send.
    if ((m_flags & DestroyOnClose) && m_hwnd)
        m_hwnd->destroy();
}

void Window::onDestroy()
{
    if (m_hasFocus) {
        m_hasFocus = false;
        --g_focusedWindows;
    }
    // The display counter is the process's: a vanished window must not keep the pointer hidden.
    if (m_mouseMotionMode == Relative)
        leaveRelativeMode(false);
    if (m_flags & QuitOnDestroy)
        g_quitRequested = true;
    // The native object may still be inside its own destroy call, so it is set aside rather than
    // deleted. With m_hwnd now null, later reports are ignored.
    m_destroyedWindow.reset(m_hwnd.release());
}

void Window::onCommand(int id)
{
    Event event;
    event.type = EventType::Menu;
    event.a = id;
    send(event);
}

void Window::onKey(int code, int32_t flags, int32_t character, bool down, uint32_t modifiers)
{
    int index = code & 0x1FF;
    m_keys[index] = down;
    // Kept for the release, which reports the same character.
    m_keyChars[index] = down ? character : 0;
    Event event;
    event.type = EventType::Key;
    event.a = code;
    event.b = flags;
    event.c = character;
    event.modifiers = modifiers;
    event.down = down ? 1 : 0;
    send(event);
}

void Window::onMouseButton(int button, bool down, int x, int y, uint32_t modifiers)
{
    m_mouseButtons[button] = down;
    // Kept for the releases that onKillFocus makes up.
    m_mouseX = x;
    m_mouseY = y;
    // Capture lasts from the first press to the last release: with left and right held, letting go
    // of left keeps it.
    if (down) {
        if (!m_mouseCaptured) {
            if (m_hwnd)
                m_hwnd->setCapture(true);
            m_mouseCaptured = true;
        }
    } else if (!m_mouseButtons[0] && !m_mouseButtons[1] && !m_mouseButtons[2]) {
        if (m_hwnd)
            m_hwnd->setCapture(false);
        m_mouseCaptured = false;
    }
    Event event;
    event.type = EventType::MouseButton;
    event.a = x;
    event.b = y;
    event.c = button;
    event.modifiers = modifiers;
    event.down = down ? 1 : 0;
    send(event);
}

void Window::send(const Event& event)
{
    if (m_eventHandler)
        m_eventHandler->handleEvent(event);
}

void Window::destroySilently()
{
    // Detached until the end, so events of the teardown and the drain do not reach this window's
    // handler.
    EventHandler* handler = m_eventHandler;
    m_eventHandler = nullptr;
    if (m_hwnd)
        m_hwnd->destroy();
    // A native window that did not report its end is dropped all the same.
    if (m_hwnd)
        onDestroy();
    platform::WindowSystem& system = platform::windowSystem();
    for (int drained = 0; drained < kMaxEventsPerPump && system.dispatchPending(); ++drained) {
    }
    // The drain consumes the quit message, ours included.
    g_quitRequested = false;
    // Freed only after the drain, which may still dispatch events meant for the native window.
    m_destroyedWindow.reset();
    m_eventHandler = handler;
}

void Window::resetInput()
{
    // Focus and relative mode need no reset here, as onDestroy has already cleared them.
    m_mouseCaptured = false;
    for (bool& button : m_mouseButtons)
        button = false;
    for (int i = 0; i < 512; ++i) {
        m_keys[i] = false;
        m_keyChars[i] = 0;
    }
    m_modifierState = 0;
    m_maximized = false;
}

} // namespace core
