// The application window as the scripts know it: a core::Window, the input state that the sys
// functions read, and the queue of its events that Frame.pollEvents drains. The first Frame of a
// Lua state is the main frame (g_mainFrame): the run loop pumps through it, and sys reads it.
#pragma once

#include "core/src/Array"
#include "core/src/Window"

#include <cstdint>

// A copy of one event, with only the fields its type uses.
struct QueuedEvent
{
    core::EventType type;
    core::Event event;

    QueuedEvent() : type(core::EventType::Key) {}
    explicit QueuedEvent(const core::Event& source);
};

// Released as a Frame, never through a base: the class is final and has no virtual destructor.
class Frame final : public core::EventHandler
{
public:
    static const int kKeyCount = 512;
    static const int kButtonCount = 3;

    // The window has no native window and no handler yet; Frame.create makes both.
    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Updates the input state, offers the event to the input listeners and queues it unless one
    // of them took it.
    bool handleEvent(const core::Event& event) override;
    bool onResize(const core::Event& event) override;
    bool onFocus(const core::Event& event) override;

    // Starts a frame: clears the main frame's pressed and released flags, drops every frame's
    // unpolled events and dispatches the events of every window. False when that took the quit
    // message.
    static bool pump();
    // Before the failure box: the main window leaves top-most mode and hides, and the pointer
    // shows again over every window.
    static void hideForFatalError();

    core::Window& window() { return m_window; }
    const core::Window& window() const { return m_window; }
    core::Array<QueuedEvent>& events() { return m_events; }
    // The oldest event not yet polled; false when none is left. The queue is emptied once the
    // last one is read, so draining it costs one step per event.
    bool pollEvent(QueuedEvent& event);

    bool hasFocus() const { return m_hasFocus; }
    bool isMinimized() const { return m_minimized; }
    int getMouseX() const { return m_mouseX; }
    int getMouseY() const { return m_mouseY; }
    // Keys by virtual-key code (its low 9 bits); buttons 0 left, 1 middle, 2 right, false for others.
    bool isKeyDown(int code) const { return m_keyDown[code & 0x1FF]; }
    bool isKeyPressed(int code) const { return m_keyPressed[code & 0x1FF]; }
    bool isMouseDown(int button) const { return isButton(button) && m_mouseDown[button]; }
    bool isMousePressed(int button) const { return isButton(button) && m_mousePressed[button]; }
    bool isMouseReleased(int button) const { return isButton(button) && m_mouseReleased[button]; }

private:
    static bool isButton(int button) { return button >= 0 && button < kButtonCount; }
    void updateInput(const core::Event& event);
    void clearEdges();
    void dropEvents();

    core::Window m_window;
    core::Array<QueuedEvent> m_events;
    int m_nextEvent;   // index of the oldest event not yet polled
    bool m_hasFocus;
    bool m_minimized;
    int32_t m_mouseX;
    int32_t m_mouseY;
    bool m_mouseDown[kButtonCount];
    bool m_mousePressed[kButtonCount];
    bool m_mouseReleased[kButtonCount];
    bool m_keyDown[kKeyCount];
    bool m_keyPressed[kKeyCount];
};

// Every live Frame, in creation order; owns nothing.
extern core::Array<Frame*> g_frames;
// The handlers that see a Frame's events first (the camera controls' mouse-look), in creation
// order; the first that returns true takes the event. Owns nothing.
extern core::Array<core::EventHandler*> g_inputListeners;

// The code of the first key-table row named exactly so; otherwise the ASCII upper case of the
// first byte; 0 for null or "".
int keyCodeFromName(const char* name);
// The name of the first row with that code, or null.
const char* keyNameFromCode(int code);
// Rows of the key table.
int keyNameCount();
