/*
 * Turns window events into the input state and event queue that scripts read, and translates
 * between key names and key codes. An event updates the input state first, then goes to the shared
 * listeners, and is queued only if none of them takes it. Each pump clears the main frame's edge
 * flags and every queue before dispatching, so presses and unpolled events last until the next
 * pump. Frames enter and leave the global list in their constructor and destructor.
 */
#include "host/Frame.h"

#include "core/src/Platform"
#include "host/Application.h"

#include <cstring>

core::Array<Frame*> g_frames;
core::Array<core::EventHandler*> g_inputListeners;

namespace {

struct KeyName
{
    int code;
    const char* name;
};

// Both lookups scan from the top and compare names exactly. Scripts see these strings, so renaming
// one breaks them. A code without a row, such as 186, has no name, and event tables show it as
// "key-186".
const KeyName kKeyNames[] = {
    {8, "backspace"},
    {9, "tab"},
    {13, "enter"},
    {16, "shift"},
    {17, "control"},
    {18, "alt"},
    {19, "pause"},
    {20, "caps_lock"},
    {27, "escape"},
    {32, "space"},
    {33, "page_up"},
    {34, "page_down"},
    {35, "end"},
    {36, "home"},
    {37, "left"},
    {38, "up"},
    {39, "right"},
    {40, "down"},
    {45, "insert"},
    {46, "delete"},
    {48, "0"},
    {49, "1"},
    {50, "2"},
    {51, "3"},
    {52, "4"},
    {53, "5"},
    {54, "6"},
    {55, "7"},
    {56, "8"},
    {57, "9"},
    {65, "A"},
    {66, "B"},
    {67, "C"},
    {68, "D"},
    {69, "E"},
    {70, "F"},
    {71, "G"},
    {72, "H"},
    {73, "I"},
    {74, "J"},
    {75, "K"},
    {76, "L"},
    {77, "M"},
    {78, "N"},
    {79, "O"},
    {80, "P"},
    {81, "Q"},
    {82, "R"},
    {83, "S"},
    {84, "T"},
    {85, "U"},
    {86, "V"},
    {87, "W"},
    {88, "X"},
    {89, "Y"},
    {90, "Z"},
    {91, "left_win"},
    {92, "right_win"},
    {93, "application"},
    {96, "numpad_0"},
    {97, "numpad_1"},
    {98, "numpad_2"},
    {99, "numpad_3"},
    {100, "numpad_4"},
    {101, "numpad_5"},
    {102, "numpad_6"},
    {103, "numpad_7"},
    {104, "numpad_8"},
    {105, "numpad_9"},
    {106, "numpad_multiply"},
    {107, "numpad_plus"},
    {109, "numpad_minus"},
    {110, "numpad_decimal"},
    {111, "numpad_divide"},
    {112, "f1"},
    {113, "f2"},
    {114, "f3"},
    {115, "f4"},
    {116, "f5"},
    {117, "f6"},
    {118, "f7"},
    {119, "f8"},
    {120, "f9"},
    {121, "f10"},
    {122, "f11"},
    {123, "f12"},
    {145, "scroll_lock"},
    {187, "+"},
    {188, ","},
    {189, "-"},
    {190, "."},
};

const int kKeyNameCount = int(sizeof(kKeyNames) / sizeof(kKeyNames[0]));
// A row added or removed must be matched here, or the build stops.
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == 91, "the key table has 91 rows");

// A minimised application would otherwise spin.
const int kMinimizedSleepMilliseconds = 100;

} // namespace

QueuedEvent::QueuedEvent(const core::Event& source) : type(source.type)
{
    event.type = source.type;
    switch (source.type) {
    // The down flag and the modifiers matter for these two, so the event is copied whole.
    case core::EventType::Key:
    case core::EventType::MouseButton:
        event = source;
        break;
    case core::EventType::MouseMotion:
        event.a = source.a;
        event.b = source.b;
        break;
    case core::EventType::MouseWheel:
    case core::EventType::Menu:
    case core::EventType::Focus:
        event.a = source.a;
        break;
    case core::EventType::Resize:
        event.a = source.a;
        event.b = source.b;
        event.c = source.c;
        break;
    case core::EventType::Close:
        break;
    }
}

// A new frame counts as focused and not minimised until an event says otherwise. The empty
// initialisers zero the arrays, so no key or button starts out held.
Frame::Frame()
    : m_nextEvent(0),
      m_hasFocus(true),
      m_minimized(false),
      m_mouseX(0),
      m_mouseY(0),
      m_mouseDown(),
      m_mousePressed(),
      m_mouseReleased(),
      m_keyDown(),
      m_keyPressed()
{
    g_frames.push_back(this);
}

Frame::~Frame()
{
    // Leaves no dangling pointer for pump to follow. With it null, the next Frame that frameCreate
    // makes becomes the main one.
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
    g_frames.removeAt(g_frames.indexOf(this));
    // The queue goes, then the window, whose destruction drains the message queue.
}

bool Frame::handleEvent(const core::Event& event)
{
    // Runs before the listeners, so a release still reaches the input state when a listener takes
    // the event; otherwise the key would seem held for ever.
    updateInput(event);

    // Indexed: a listener may come or go while it handles the event.
    for (int i = 0; i < g_inputListeners.size(); ++i) {
        if (g_inputListeners[i]->handleEvent(event))
            return true;
    }

    // Types outside the enumeration are kept out of the queue but still go to the base handler.
    int type = static_cast<int>(event.type);
    if (type >= 0 && type <= static_cast<int>(core::EventType::Close))
        m_events.push_back(QueuedEvent(event));
    return core::EventHandler::handleEvent(event);
}

void Frame::updateInput(const core::Event& event)
{
    switch (event.type) {
    case core::EventType::MouseMotion:
        m_mouseX = event.a;
        m_mouseY = event.b;
        break;
    case core::EventType::MouseButton: {
        // Button events carry their own position, so a click is placed correctly even without a
        // motion event before it.
        m_mouseX = event.a;
        m_mouseY = event.b;
        int button = event.c;
        // Other buttons would index past the three-element arrays. The position above is updated
        // for them all the same.
        if (!isButton(button))
            break;
        if (event.down) {
            // Only the change from up to down counts as a press. If press and release arrive in
            // one pump, the button ends up not down, but both edge flags are set, so a quick click
            // is not lost.
            if (!m_mouseDown[button])
                m_mousePressed[button] = true;
            m_mouseDown[button] = true;
        } else {
            if (m_mouseDown[button])
                m_mouseReleased[button] = true;
            m_mouseDown[button] = false;
        }
        break;
    }
    case core::EventType::Key: {
        // Keeps the index within the 512 entries: 0x20D, for instance, becomes 0x0D.
        int code = event.a & 0x1FF;
        if (event.down) {
            // An auto-repeated press finds the key held.
            if (!m_keyDown[code])
                m_keyPressed[code] = true;
            m_keyDown[code] = true;
        } else {
            m_keyDown[code] = false;
        }
        break;
    }
    default:
        break;
    }
}

bool Frame::onResize(const core::Event& event)
{
    // Kind 0 is "minimize" in the resize table of the bindings; maximising or restoring clears the
    // flag.
    m_minimized = event.c == 0;
    return true;
}

bool Frame::onFocus(const core::Event& event)
{
    m_hasFocus = (event.a & 0xFF) != 0;
    return true;
}

void Frame::dropEvents()
{
    // The block stays for the next frame's events.
    if (!m_events.empty())
        m_events.removeRange(0, m_events.size() - 1);
    // Must fall back together with the queue. Left at 5, it would hide the next five events from
    // pollEvent.
    m_nextEvent = 0;
}

bool Frame::pollEvent(QueuedEvent& event)
{
    if (m_nextEvent >= m_events.size())
        return false;
    // Copied out before dropEvents can empty the array. With three events queued, the third call
    // brings the index to 3, equal to the size, and resets both; the fourth returns false.
    event = m_events[m_nextEvent++];
    if (m_nextEvent == m_events.size())
        dropEvents();
    return true;
}

// Touches the edges only: a key held across frames stays down but no longer reads as pressed.
void Frame::clearEdges()
{
    for (int i = 0; i < kButtonCount; ++i) {
        m_mousePressed[i] = false;
        m_mouseReleased[i] = false;
    }
    std::memset(m_keyPressed, 0, sizeof(m_keyPressed));
}

bool Frame::pump()
{
    // Clearing has to come before dispatching, which sets the flags and fills the queues again.
    if (g_mainFrame)
        g_mainFrame->clearEdges();
    for (Frame* frame : g_frames)
        frame->dropEvents();
    // Without a main frame (none made yet, or it is gone while others live) the events are still
    // dispatched, so the other windows stay alive.
    if (!g_mainFrame)
        return core::Window::dispatchMessages();
    if (g_mainFrame->m_minimized)
        core::sleep(kMinimizedSleepMilliseconds);
    return g_mainFrame->m_window.pumpMessages();
}

void Frame::hideForFatalError()
{
    // A failure can come before a main frame exists; the pointer is shown again in either case.
    if (g_mainFrame) {
        g_mainFrame->m_window.leaveTopMost();
        g_mainFrame->m_window.hide();
    }
    core::Window::forceCursorVisible();
}

// Table rows go first, so "f1" gives 112 and not the 70 of its first letter. Lower-case "a" has no
// row and falls through to 65, the same code as "A".
int keyCodeFromName(const char* name)
{
    if (!name || !*name)
        return 0;
    for (const KeyName& row : kKeyNames) {
        if (std::strcmp(row.name, name) == 0)
            return row.code;
    }
    // ASCII only: the locale must not decide which key a name means.
    unsigned char first = static_cast<unsigned char>(name[0]);
    return first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first;
}

const char* keyNameFromCode(int code)
{
    for (const KeyName& row : kKeyNames) {
        if (row.code == code)
            return row.name;
    }
    return nullptr;
}

int keyNameCount()
{
    return kKeyNameCount;
}
