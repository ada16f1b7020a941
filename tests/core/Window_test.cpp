/*
 * Drives a core::Window through a fake window system: each test feeds toolkit-style records into
 * the native window's listener, then checks the events that reach a recording handler and the
 * calls the window made on the fake. Input passed straight to the listener is delivered at once,
 * while callbacks queued with system.post run inside pumpMessages(), which is also where a quit
 * shows up as a false return. The fixture creates a fresh window before each test, and many
 * table-driven tests create another for every case so that held keys, captures and recorded
 * requests do not carry over. Dispatch by event type is tested without a window.
 */
#include "core/src/Exception"
#include "core/src/Window"
#include "platform/Keys.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/WindowFakes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace keys = platform::keys;
using core::EventType;
using core::Window;
using testing_support::FakeNativeWindow;
using testing_support::FakeWindowSystem;
using testing_support::keyRecord;
using testing_support::messageOf;
using testing_support::RecordingHandler;
using testing_support::hasReferenceCell;

namespace {

using Lines = std::vector<std::string>;

// Events report modifiers with the same bits as the toolkit's records, so the tests compare an
// event's modifiers directly with these; Shift counts as 1 and Control as 2 where a table writes
// plain numbers.
constexpr uint32_t kShift = platform::kModShift;
constexpr uint32_t kCtrl = platform::kModControl;
constexpr uint32_t kAlt = platform::kModAlt;

// X keycodes of a US keyboard.
constexpr int kKeycodeW = 25;
// The scan code expected in a key event's flags word is the X keycode less 8, so this key gives 38
// - 8 = 30, or 0x1E.
constexpr int kKeycodeA = 38;
constexpr int kKeycodeF = 41;
constexpr int kKeycodeShiftL = 50;
constexpr int kKeycodeControlL = 37;
constexpr int kKeycodeAltL = 64;
constexpr int kKeycodeF4 = 70;
// Gives scan code 76 - 8 = 68, the 0x44 in the flags words expected for Alt+F10.
constexpr int kKeycodeF10 = 76;

// Holds one window with its fake system and handler, and helpers that build a toolkit record and
// hand it to the current native window. Tests that need other flags or an unused window call
// create() again, which replaces the native window but keeps the same Window and handler.
class WindowTest : public testing::Test
{
protected:
    // Every test starts with a plain window: no flags, no focus given yet and an empty event list.
    void SetUp() override { create(0); }

    // Goes through the public create(), so a second call also tears down the window before it.
    // Handler callbacks and Window-level settings are not reset here, only the list of events.
    void create(uint32_t flags)
    {
        window.create(nullptr, 10, 20, 640, 480, flags, "Test");
        // Taken straight after creation because last() moves on with the next window made. Tests
        // that create further windows keep their own pointers, and native() goes on meaning this
        // one.
        m_native = system.last();
        // Creation itself delivers a Resize event, which would otherwise head the list in every
        // test.
        handler.events.clear();
    }

    // The fixture window's native window, as created last by create().
    FakeNativeWindow& native() { return *m_native; }
    // Looked up on each call, since the listener belongs to the native window and create() swaps
    // that for another.
    platform::WindowListener& input() { return native().listener(); }

    // Returns what the window tells the toolkit: true means the key was consumed, false leaves it
    // to GTK, for example for menu mnemonics. As in X, modifiers is the state before this key, so
    // the press of Shift itself comes with 0.
    bool key(bool press, uint32_t keyval, int keycode, uint32_t modifiers = 0)
    {
        return input().keyEvent(keyRecord(press, keyval, keycode, modifiers));
    }

    // The number is the toolkit's, counted from 1; the window reports 0, 1 and 2 for buttons 1, 2
    // and 3. Coordinates are relative to the client area.
    void button(platform::ButtonAction action, int number, double x = 5, double y = 6, uint32_t modifiers = 0)
    {
        platform::ButtonRecord record;
        record.action = action;
        record.button = number;
        record.x = x;
        record.y = y;
        record.modifiers = modifiers;
        input().buttonEvent(record);
    }

    // Takes screen coordinates and derives the client ones from the fake's screen origin, so that
    // both pairs agree. Normal mode reports the client pair and relative mode sums the screen
    // pair. With the origin at (1000, 500), a root position of (1012.5, 507.5) is (12.5, 7.5) in
    // the client area.
    void motion(double rootX, double rootY)
    {
        platform::MotionRecord record;
        record.x = rootX - native().screenX;
        record.y = rootY - native().screenY;
        record.rootX = rootX;
        record.rootY = rootY;
        input().motionEvent(record);
    }

    // Declaration order matters: members are destroyed in reverse, so the window goes first, while
    // the fake system and the handler it points to still exist.
    FakeWindowSystem system;
    RecordingHandler handler;
    Window window{&handler};

private:
    // Not owned. It is set by create() alone, so a test that calls window.create() directly leaves
    // it pointing at the replaced window.
    FakeNativeWindow* m_native = nullptr;
};

// The code comes from the key value or from the unshifted one, and for characters without a code
// of their own from the key's position on a US keyboard. Thus '!' with base '1' gives 49, and
// Cyrillic ef on keycode 38 gives 65, the code of A.
TEST_F(WindowTest, KeyCodes)
{
    struct Case
    {
        uint32_t keyval;
        // Keeps the code independent of Shift: plus is looked up through equal and gives 187,
        // ISO_Left_Tab through Tab and gives 9.
        uint32_t baseKeyval;   // level 0 with only NumLock applied, as the toolkit finds it
        int keycode;
        int code;
    };
    // The keypad rows show that NumLock changes the code of one physical key: keycode 87 is 97 as
    // the digit 1 and 35 as End, the same code as the separate End key.
    const Case cases[] = {
        {'a', 'a', kKeycodeA, 65},
        {'A', 'a', kKeycodeA, 65},              // Shift or Caps Lock
        {'1', '1', 10, 49},
        {'!', '1', 10, 49},
        {keys::ampersand, keys::ampersand, 10, 49},   // French top row: by position
        {keys::eacute, keys::eacute, 11, 50},
        {0x6c6, 0x6c6, kKeycodeA, 65},          // Cyrillic ef
        {0x6d3, 0x6d3, 47, 186},
        {0x7e2, 0x7e2, 94, 226},
        {keys::KP_0 + 1, keys::KP_0 + 1, 87, 97},   // NumLock on
        {keys::KP_End, keys::KP_End, 87, 35},       // NumLock off
        {keys::KP_Begin, keys::KP_Begin, 84, 12},
        {keys::KP_Multiply, keys::KP_Multiply, 63, 106},
        {keys::KP_Separator, keys::KP_Separator, 129, 108},
        {keys::KP_Divide, keys::KP_Divide, 106, 111},
        {keys::KP_Enter, keys::KP_Enter, 104, 13},
        {keys::BackSpace, keys::BackSpace, 22, 8},
        {keys::ISO_Left_Tab, keys::Tab, 23, 9},
        {keys::Return, keys::Return, 36, 13},
        {keys::Shift_R, keys::Shift_R, 62, 16},
        {keys::Control_R, keys::Control_R, 105, 17},
        {keys::Pause, keys::Pause, 127, 19},
        {keys::Caps_Lock, keys::Caps_Lock, 66, 20},
        {keys::Escape, keys::Escape, 9, 27},
        {keys::space, keys::space, 65, 32},
        {keys::Prior, keys::Prior, 112, 33},
        {keys::Next, keys::Next, 117, 34},
        {keys::End, keys::End, 115, 35},
        {keys::Home, keys::Home, 110, 36},
        {keys::Left, keys::Left, 113, 37},
        {keys::Down, keys::Down, 116, 40},
        {keys::Print, keys::Print, 107, 44},
        {keys::Insert, keys::Insert, 118, 45},
        {keys::Delete, keys::Delete, 119, 46},
        {keys::Super_L, keys::Super_L, 133, 91},
        {keys::Super_R, keys::Super_R, 134, 92},
        {keys::Menu, keys::Menu, 135, 93},
        {keys::F1, keys::F1, 67, 112},
        {keys::F24, keys::F24, 202, 135},
        {keys::Num_Lock, keys::Num_Lock, 77, 144},
        {keys::Scroll_Lock, keys::Scroll_Lock, 78, 145},
        {keys::semicolon, keys::semicolon, 47, 186},
        {keys::plus, keys::equal, 21, 187},
        {keys::comma, keys::comma, 59, 188},
        {keys::minus, keys::minus, 20, 189},
        {keys::period, keys::period, 60, 190},
        {keys::slash, keys::slash, 61, 191},
        {keys::grave, keys::grave, 49, 192},
        {keys::bracketleft, keys::bracketleft, 34, 219},
        {keys::backslash, keys::backslash, 51, 220},
        {keys::bracketright, keys::bracketright, 35, 221},
        {keys::apostrophe, keys::apostrophe, 48, 222},
        {keys::less, keys::less, 94, 226},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "keyval 0x" << c.keyval << std::dec << " keycode " << c.keycode);
        // The checks below index from 0, so every case needs an empty list.
        handler.events.clear();
        // Press and release must both be consumed and must carry the same code, or the handler
        // would see a key go down that never comes up.
        EXPECT_TRUE(input().keyEvent(keyRecord(true, c.keyval, c.keycode, 0, c.baseKeyval)));
        EXPECT_TRUE(input().keyEvent(keyRecord(false, c.keyval, c.keycode, 0, c.baseKeyval)));
        // Stops the test here, because the lines below index both events.
        ASSERT_EQ(handler.events.size(), 2u);
        EXPECT_EQ(handler.events[0].a, c.code);
        EXPECT_EQ(handler.events[1].a, c.code);
        // Several rows share a code, such as the two for A, so a key left down would turn the next
        // row's press into a repeat.
        EXPECT_FALSE(window.isKeyDown(c.code));
    }

    // A key with no code and no place on the US layout sends nothing, and GTK may have it.
    handler.events.clear();
    // The key value has no code and keycode 172 has no US position, so both ways of finding a code
    // fail.
    EXPECT_FALSE(key(true, 0x1008ff14, 172));
    // The same Cyrillic letter that gave 65 on keycode 38 gives nothing on keycode 108: the letter
    // alone does not decide, the position does.
    EXPECT_FALSE(input().keyEvent(keyRecord(true, 0x6c6, 108, 0, 0x6c6)));
    EXPECT_TRUE(handler.events.empty());
}

// The character travels in field c of the key event and is 0 when the key has none to report.
// Control with a letter gives the letter's place in the alphabet, whatever its case: Ctrl+a is 1
// and Ctrl+Shift+z is 26.
TEST_F(WindowTest, KeyCharacters)
{
    struct Case
    {
        const char* name;
        uint32_t keyval;
        int keycode;
        uint32_t modifiers;
        // Not always what the event carries: Delete has 0x7f here but reports 0, Shift+Tab has 0
        // but reports 9, and the euro sign at 0x20ac reports 0 while e acute at 0xe9 passes
        // unchanged.
        uint32_t unicode;   // what the toolkit gives for the key value
        int character;
    };
    // Control with a digit yields 0, while Control with Return still yields 13. A dead key reports
    // 0 even though the toolkit has a character for it, since it only starts a composition.
    const Case cases[] = {
        {"a", 'a', kKeycodeA, 0, 'a', 97},
        {"Shift+a", 'A', kKeycodeA, kShift, 'A', 65},
        {"Ctrl+a", 'a', kKeycodeA, kCtrl, 'a', 1},
        {"Ctrl+Shift+z", 'Z', 52, kCtrl | kShift, 'Z', 26},
        {"Ctrl+1", '1', 10, kCtrl, '1', 0},
        {"Return", keys::Return, 36, 0, 0x0d, 13},
        {"Ctrl+Return", keys::Return, 36, kCtrl, 0x0d, 13},
        {"KP_Enter", keys::KP_Enter, 104, 0, 0x0d, 13},
        {"Tab", keys::Tab, 23, 0, 0x09, 9},
        {"Shift+Tab", keys::ISO_Left_Tab, 23, kShift, 0, 9},
        {"BackSpace", keys::BackSpace, 22, 0, 0x08, 8},
        {"Escape", keys::Escape, 9, 0, 0x1b, 27},
        {"space", keys::space, 65, 0, ' ', 32},
        {"Delete", keys::Delete, 119, 0, 0x7f, 0},
        {"e acute", keys::eacute, 11, 0, 0xe9, 0xe9},
        {"dead acute", keys::dead_acute, 21, 0, 0xb4, 0},
        {"euro", 0x20ac, 26, 0, 0x20ac, 0},
        {"KP_1 with NumLock", keys::KP_0 + 1, 87, 0, '1', 49},
        {"F1", keys::F1, 67, 0, 0, 0},
        {"Left", keys::Left, 113, 0, 0, 0},
        {"Shift_L", keys::Shift_L, kKeycodeShiftL, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handler.events.clear();
        platform::KeyRecord press = keyRecord(true, c.keyval, c.keycode, c.modifiers, 0, c.unicode);
        input().keyEvent(press);
        // One press gives exactly one event: the character is part of the key event and not a
        // second message.
        ASSERT_EQ(handler.events.size(), 1u);
        EXPECT_EQ(handler.events[0].c, c.character);
        // The release copies the press record, so it matches it in everything but direction, and
        // it leaves no key held for the next case.
        platform::KeyRecord release = press;
        release.press = false;
        input().keyEvent(release);
    }

    // The release carries its press's character, whatever the modifiers say by then.
    handler.events.clear();
    // Shift goes up before the letter does, so the toolkit names the last release 'a'. It must
    // still report 65, the 'A' of its press, which means the window remembers the character per
    // key.
    key(true, keys::Shift_L, kKeycodeShiftL);
    key(true, 'A', kKeycodeA, kShift);
    key(false, keys::Shift_L, kKeycodeShiftL, kShift);
    key(false, 'a', kKeycodeA);
    ASSERT_EQ(handler.events.size(), 4u);
    EXPECT_EQ(handler.events[1].c, 65);
    EXPECT_EQ(handler.events[3].c, 65);
}

// Field b packs the details of a key event: the repeat count in the low 16 bits, the scan code in
// bits 16 to 23, then 0x01000000 for an extended key, 0x20000000 for Alt held, 0x40000000 for
// already down and 0x80000000 for a release.
TEST_F(WindowTest, KeyFlagsWord)
{
    key(true, 'a', kKeycodeA);
    // The toolkit sends auto-repeat as another press with no release between, so the window tells
    // it apart by its own record of held keys.
    key(true, 'a', kKeycodeA);   // auto-repeat
    key(false, 'a', kKeycodeA);
    key(true, keys::Right, 114);
    key(false, keys::Right, 114);
    // Keypad Enter has the same code as Return, 13, so the extended bit in 0x01600001 is what sets
    // it apart; 0x60 is 104 - 8 = 96.
    key(true, keys::KP_Enter, 104);
    key(true, keys::F10, kKeycodeF10, kAlt);
    key(false, keys::F10, kKeycodeF10, kAlt);
    ASSERT_EQ(handler.events.size(), 8u);
    // A release has the already-down bit as well as the release bit, hence 0xC0 in the top byte.
    // For Alt+F10 the Alt bit joins them: 0x80 + 0x40 + 0x20 = 0xE0.
    const uint32_t expected[] = {
        0x001E0001u,   // press: repeat count 1, scan code 30
        0x401E0001u,   // repeat: already down
        0xC01E0001u,   // release
        0x016A0001u,   // extended
        0xC16A0001u,
        0x01600001u,
        0x20440001u,   // Alt held
        0xE0440001u,
    };
    for (size_t i = 0; i < handler.events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uint32_t(handler.events[i].b), expected[i]);
    }
}

// An event's modifiers are the state after the key, while the toolkit's record holds the state
// before it. The press of Shift therefore arrives with 0 and is reported with 1, and its release
// arrives with Shift set and is reported with 0.
TEST_F(WindowTest, KeyModifiers)
{
    key(true, keys::Shift_L, kKeycodeShiftL);
    key(false, keys::Shift_L, kKeycodeShiftL, kShift);
    key(true, keys::Control_L, kKeycodeControlL);
    key(true, 'a', kKeycodeA, kCtrl);
    key(false, 'a', kKeycodeA, kCtrl);
    key(false, keys::Control_L, kKeycodeControlL, kCtrl);
    // No Shift or Control press precedes this one, yet the event must show 3: for an ordinary key
    // the state comes from the record, not from the keys seen going down.
    key(true, 'a', kKeycodeA, kShift | kCtrl);

    ASSERT_EQ(handler.events.size(), 7u);
    const uint32_t modifiers[] = {1, 0, 2, 2, 2, 0, 3};
    for (size_t i = 0; i < handler.events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handler.events[i].modifiers, modifiers[i]);
    }
    // The fourth event is the press of A under Control, so its character is 1.
    EXPECT_EQ(handler.events[3].c, 1);
    EXPECT_EQ(handler.events[3].down, 1);
    EXPECT_EQ(handler.events[4].down, 0);
}

// Alt and most keys pressed under it belong to the toolkit's menus and produce no events. F10 is
// still reported under Alt, a modifier's release still gets through, and Alt+F4 turns into a close
// request.
TEST_F(WindowTest, AltRules)
{
    struct Step
    {
        bool press;
        uint32_t keyval;
        int keycode;
        uint32_t modifiers;
        // A wrong true would swallow the menu mnemonics, and a wrong false would let GTK act on a
        // key the program has already received, such as F10 or Tab.
        bool handled;   // the toolkit must not act on it
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        Lines events;
    };
    // Whether a release is reported depends on its press, not on Alt: W went down before Alt, so
    // its release is delivered under Alt, while F4's press became a Close and its release is left
    // to the toolkit.
    const Case cases[] = {
        {"Alt alone",
         {{true, keys::Alt_L, kKeycodeAltL, 0, false}, {false, keys::Alt_L, kKeycodeAltL, kAlt, false}},
         {}},
        {"F10",
         {{true, keys::F10, kKeycodeF10, 0, true}, {false, keys::F10, kKeycodeF10, 0, true}},
         {"Key 121 down", "Key 121 up"}},
        {"Alt+F10",
         {{true, keys::Alt_L, kKeycodeAltL, 0, false},
          {true, keys::F10, kKeycodeF10, kAlt, true},
          {false, keys::F10, kKeycodeF10, kAlt, true},
          {false, keys::Alt_L, kKeycodeAltL, kAlt, false}},
         {"Key 121 down", "Key 121 up"}},
        {"Control released while Alt is held",
         {{true, keys::Control_L, kKeycodeControlL, 0, true},
          {true, keys::Alt_L, kKeycodeAltL, kCtrl, false},
          {false, keys::Control_L, kKeycodeControlL, kCtrl | kAlt, true},
          {false, keys::Alt_L, kKeycodeAltL, kAlt, false}},
         {"Key 17 down", "Key 17 up"}},
        {"Alt+F is left to the menu mnemonics",
         {{true, keys::Alt_L, kKeycodeAltL, 0, false},
          {true, 'f', kKeycodeF, kAlt, false},
          {false, 'f', kKeycodeF, kAlt, false},
          {false, keys::Alt_L, kKeycodeAltL, kAlt, false}},
         {}},
        {"W pressed before Alt still gets its release",
         {{true, 'w', kKeycodeW, 0, true},
          {true, keys::Alt_L, kKeycodeAltL, 0, false},
          {false, 'w', kKeycodeW, kAlt, true},
          {false, keys::Alt_L, kKeycodeAltL, kAlt, false}},
         {"Key 87 down", "Key 87 up"}},
        {"Alt+F4 is a close request",
         {{true, keys::Alt_L, kKeycodeAltL, 0, false},
          {true, keys::F4, kKeycodeF4, kAlt, true},
          {false, keys::F4, kKeycodeF4, kAlt, false},
          {false, keys::Alt_L, kKeycodeAltL, kAlt, false}},
         {"Close"}},
        {"Tab and arrows stay ours",
         {{true, keys::Tab, 23, 0, true}, {true, keys::Left, 113, 0, true}},
         {"Key 9 down", "Key 37 down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, since the last case ends with Tab and Left still down and held
        // keys decide which releases are reported.
        create(0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            EXPECT_EQ(key(step.press, step.keyval, step.keycode, step.modifiers), step.handled);
        }
        EXPECT_EQ(handler.describe(), c.events);
        // Alt's own code is 18. Its presses are not reported, so it must not count as held either.
        EXPECT_FALSE(window.isKeyDown(18));
    }
}

// Here the Close event is followed by destruction from within the key handler, so keyEvent() has
// to return properly after its native window is gone.
TEST_F(WindowTest, AltF4DestroysWithDestroyOnClose)
{
    create(Window::DestroyOnClose | Window::QuitOnDestroy);
    key(true, keys::Alt_L, kKeycodeAltL);
    EXPECT_TRUE(key(true, keys::F4, kKeycodeF4, kAlt));
    EXPECT_EQ(handler.describe(), Lines{"Close"});
    EXPECT_EQ(window.getHandle(), nullptr);
    EXPECT_EQ(window.nativeWindow(), 0u);
    // Destroying the window left a quit message. The first pump takes it and returns false, and
    // the next one finds nothing and returns true, so a quit is reported once.
    EXPECT_FALSE(window.pumpMessages());
    EXPECT_TRUE(window.pumpMessages());
}

// Releases that happen while another window has the focus never arrive, so losing it must release
// everything held. The button goes first, then the keys, and the Focus event comes last, when
// nothing is down any more.
TEST_F(WindowTest, FocusLossReleasesEverything)
{
    key(true, keys::Shift_L, kKeycodeShiftL);
    key(true, keys::Control_L, kKeycodeControlL, kShift);
    key(true, 'W', kKeycodeW, kShift | kCtrl);
    button(platform::ButtonAction::Press, 3, 40.5, 50.5, kShift | kCtrl);
    handler.events.clear();

    input().focusChanged(false);

    EXPECT_EQ(handler.describe(), (Lines{"MouseButton 2 up", "Key 16 up", "Key 17 up", "Key 87 up", "Focus 0"}));
    ASSERT_EQ(handler.events.size(), 5u);
    // The release repeats the last known pointer position, 40.5 and 50.5 rounded down, because a
    // focus change brings no coordinates.
    EXPECT_EQ(handler.events[0].a, 40);
    EXPECT_EQ(handler.events[0].b, 50);
    EXPECT_EQ(handler.events[0].modifiers, kShift | kCtrl);
    // Each modifier's release updates the state the later releases carry.
    EXPECT_EQ(handler.events[1].modifiers, kCtrl);
    // Shift and Control were both down, 3 in all. Releasing Shift leaves 2 and releasing Control
    // leaves 0, which W's release then carries too.
    EXPECT_EQ(handler.events[2].modifiers, 0u);
    EXPECT_EQ(handler.events[3].modifiers, 0u);
    for (int i = 1; i <= 3; ++i) {
        // These releases come from no toolkit record, so their flags word is 0 instead of the
        // 0xC0... value of a real release.
        EXPECT_EQ(handler.events[i].b, 0);
        EXPECT_EQ(handler.events[i].down, 0);
    }
    // W is the 23rd letter. The character was kept from the press, so it stays 23 although Control
    // has been released just before.
    EXPECT_EQ(handler.events[3].c, 23);   // Ctrl+W
    EXPECT_FALSE(window.isKeyDown(87));
    EXPECT_FALSE(window.isMouseButtonDown(2));
    EXPECT_FALSE(window.isMouseCaptured());

    // Nothing is held any more, so a second loss releases nothing.
    handler.events.clear();
    input().focusChanged(false);
    EXPECT_EQ(handler.describe(), Lines{"Focus 0"});
}

// The toolkit reports a double click as an extra DoublePress on top of the ordinary presses. It
// must add no event and no capture, wherever it falls in the sequence.
TEST_F(WindowTest, DoubleClickIsTwoClicks)
{
    using platform::ButtonAction;
    // GTK's order, and the order with the double press first.
    const std::vector<std::vector<ButtonAction>> orders = {
        {ButtonAction::Press, ButtonAction::Release, ButtonAction::Press, ButtonAction::DoublePress,
         ButtonAction::Release},
        {ButtonAction::Press, ButtonAction::DoublePress, ButtonAction::Release, ButtonAction::Press,
         ButtonAction::Release},
    };
    for (const std::vector<ButtonAction>& order : orders) {
        // The list of captures belongs to the native window, so each order needs a new one to
        // start empty.
        create(0);
        for (ButtonAction action : order)
            button(action, 1);
        EXPECT_EQ(handler.describe(),
                  (Lines{"MouseButton 0 down", "MouseButton 0 up", "MouseButton 0 down", "MouseButton 0 up"}));
        // The capture is taken once per click and released once.
        EXPECT_EQ(native().captures, (std::vector<bool>{true, false, true, false}));
        EXPECT_FALSE(window.isMouseCaptured());
    }

    // A second button while the first is held takes no second capture.
    create(0);
    // The capture lasts from the first button down to the last one up. Letting go of button 1
    // while 3 is held must keep it, or the drag with button 3 would lose the pointer outside the
    // window.
    button(ButtonAction::Press, 1);
    button(ButtonAction::Press, 3);
    EXPECT_TRUE(window.isMouseCaptured());
    button(ButtonAction::Release, 1);
    EXPECT_TRUE(window.isMouseCaptured());
    button(ButtonAction::Release, 3);
    EXPECT_FALSE(window.isMouseCaptured());
    EXPECT_EQ(native().captures, (std::vector<bool>{true, false}));
}

// Coordinates arrive as doubles and leave as ints, so they are rounded down and limited before the
// conversion, which would be undefined for values that do not fit. Rounding down takes -0.25 to
// -1, so a point just outside the client area does not read as 0.
TEST_F(WindowTest, MouseButtonsAndWheel)
{
    struct Case
    {
        int gdkButton;
        double x, y;
        int button;   // -1: ignored
        int expectX, expectY;
    };
    // NaN passes every range comparison as false, so it needs a rule of its own: it becomes 0, and
    // the other coordinate is kept.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Huge values stop at 1 << 24 = 16777216 in either direction. Only buttons 1 to 3 are known,
    // so 0 and 8 yield no event.
    const Case cases[] = {
        {1, 5.75, 6.25, 0, 5, 6},
        {2, 0, 0, 1, 0, 0},
        {3, -3.5, -0.25, 2, -4, -1},   // outside the client area while the button is held
        {3, 1e300, -1e300, 2, 1 << 24, -(1 << 24)},
        {1, nan, 2, 0, 0, 2},
        {8, 1, 1, -1, 0, 0},
        {0, 1, 1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gdkButton);
        handler.events.clear();
        button(platform::ButtonAction::Press, c.gdkButton, c.x, c.y, kShift);
        // Released without Shift, so the two events differ in modifiers and show that each takes
        // them from its own record.
        button(platform::ButtonAction::Release, c.gdkButton, c.x, c.y);
        if (c.button < 0) {
            EXPECT_TRUE(handler.events.empty());
            continue;
        }
        ASSERT_EQ(handler.events.size(), 2u);
        EXPECT_EQ(handler.events[0].type, EventType::MouseButton);
        EXPECT_EQ(handler.events[0].a, c.expectX);
        EXPECT_EQ(handler.events[0].b, c.expectY);
        EXPECT_EQ(handler.events[0].c, c.button);
        EXPECT_EQ(handler.events[0].modifiers, kShift);
        EXPECT_EQ(handler.events[0].down, 1);
        EXPECT_EQ(handler.events[1].modifiers, 0u);
        EXPECT_EQ(handler.events[1].down, 0);
    }

    handler.events.clear();
    input().scrollEvent(platform::ScrollDirection::Up);
    input().scrollEvent(platform::ScrollDirection::Left);
    input().scrollEvent(platform::ScrollDirection::Down);
    input().scrollEvent(platform::ScrollDirection::Smooth);
    // Four scrolls give two events, since only Up and Down count; Left and Smooth are dropped.
    std::vector<core::Event> wheel = handler.ofType(EventType::MouseWheel);
    ASSERT_EQ(wheel.size(), 2u);
    EXPECT_EQ(handler.events.size(), 2u);
    EXPECT_EQ(wheel[0].wheelDelta(), 1.0f);
    EXPECT_EQ(wheel[1].wheelDelta(), -1.0f);
    // The delta is a float whose bits are stored in the integer field a: 0xBF800000 is -1.0f. Code
    // that reads a as a number gets nonsense, so wheelDelta() is the way in.
    EXPECT_EQ(uint32_t(wheel[1].a), 0xBF800000u);

    handler.events.clear();
    motion(1000 + 12.5, 500 + 7.5);
    EXPECT_EQ(handler.describe(), Lines{"MouseMotion 12 7"});
}

// In relative mode the window hides the pointer, sums its movement and sends one MouseMotion per
// pump, then warps the pointer to the centre so that it never reaches a screen edge.
TEST_F(WindowTest, RelativeModeWithFocus)
{
    // Focus comes first because the window warps the pointer only while it has the focus.
    input().focusChanged(true);
    window.setMouseMotionMode(Window::Relative);
    EXPECT_EQ(window.getMouseMotionMode(), Window::Relative);
    EXPECT_TRUE(system.pointerHidden);
    // The centre of the 640 x 480 client area on the screen.
    const std::pair<int, int> centre{1000 + 320, 500 + 240};
    ASSERT_EQ(system.warps.size(), 1u);
    EXPECT_EQ(system.warps[0], centre);
    handler.events.clear();

    // A pump without input still reports.
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_EQ(handler.describe(), Lines{"MouseMotion 0 0"});

    // Motion sums screen pixels and sends nothing until the pump; the pump recentres.
    handler.events.clear();
    // Clears the warp made on entry, so that the list below holds the single one made by the pump.
    system.warps.clear();
    // From the centre (1320, 740) this is 7 and -3, and the next motion adds 3 and 4, which makes
    // the 10 and 1 reported once for both.
    system.post([&] { motion(1327, 737); });
    system.post([&] { motion(1330, 741); });
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_EQ(handler.describe(), Lines{"MouseMotion 10 1"});
    EXPECT_EQ(system.warps, (std::vector<std::pair<int, int>>{centre}));

    // The next pump starts from the centre again.
    handler.events.clear();
    // Measured from the centre this is -2 and 0. Measured from the last motion at (1330, 741) it
    // would be -12 and -1, so the reference point has to move with the warp.
    system.post([&] { motion(1318, 740); });
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_EQ(handler.describe(), Lines{"MouseMotion -2 0"});

    // Leaving puts the pointer back where it was and shows it.
    system.warps.clear();
    window.setMouseMotionMode(Window::Normal);
    // The position was saved when the mode was entered; the window must read it before its first
    // warp overwrites it.
    EXPECT_EQ(system.warps, (std::vector<std::pair<int, int>>{{10, 20}}));
    EXPECT_FALSE(system.pointerHidden);
    handler.events.clear();
    // Back in normal mode, a pump without input no longer makes a motion event.
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_TRUE(handler.events.empty());
}

// Quit can arrive in the middle of a pump, raised by another window of the same program. The pump
// then stops at once and leaves out its closing motion report.
TEST_F(WindowTest, RelativeModePumpEndingOnQuitSendsNothing)
{
    RecordingHandler otherHandler;
    Window other(&otherHandler);
    other.create(nullptr, 0, 0, 100, 100, Window::QuitOnDestroy | Window::DestroyOnClose, "Other");
    // The fixture's helpers still address the first window, so the second needs its own pointer.
    FakeNativeWindow* otherNative = system.last();
    otherHandler.events.clear();

    input().focusChanged(true);
    window.setMouseMotionMode(Window::Relative);
    handler.events.clear();
    system.post([&] { motion(1330, 741); });
    // With both flags set on the other window, this destroys it and raises the quit while the
    // queue is being worked through.
    system.post([&] { otherNative->listener().closeRequested(); });
    system.post([&] { motion(1340, 741); });

    EXPECT_FALSE(window.pumpMessages());
    // The motion before the quit was summed but must not be reported by the pump that returns
    // false.
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(otherHandler.describe(), Lines{"Close"});
    // The rest of the queue stays for the next pump.
    EXPECT_EQ(system.pending.size(), 1u);
    EXPECT_TRUE(window.pumpMessages());
    // The motion left in the queue is handled now, and the pump ends normally with its one report.
    EXPECT_EQ(handler.ofType(EventType::MouseMotion).size(), 1u);
    window.setMouseMotionMode(Window::Normal);
}

// Without the focus the pointer belongs to another program, so the window neither warps it nor
// counts its movement, though it still reports 0 0 on each pump.
TEST_F(WindowTest, RelativeModeWithoutFocusNeverWarps)
{
    window.setMouseMotionMode(Window::Relative);
    EXPECT_TRUE(system.pointerHidden);
    system.post([&] { motion(1330, 741); });
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_EQ(handler.describe(), Lines{"MouseMotion 0 0"});
    EXPECT_TRUE(system.warps.empty());

    // Regaining the focus recentres, and the motion counts from there.
    input().focusChanged(true);
    // Movement is counted from this warp, so the motion to 1325 gives 5. The earlier one to 1330
    // has no effect on it.
    const std::pair<int, int> centre{1320, 740};
    EXPECT_EQ(system.warps, (std::vector<std::pair<int, int>>{centre}));
    handler.events.clear();
    system.post([&] { motion(1325, 740); });
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_EQ(handler.describe(), Lines{"MouseMotion 5 0"});

    // Leaving without the focus leaves the pointer alone.
    input().focusChanged(false);
    system.warps.clear();
    window.setMouseMotionMode(Window::Normal);
    // The saved position is not restored here, as that would pull the pointer away from whichever
    // window has the focus, but the pointer is made visible all the same.
    EXPECT_TRUE(system.warps.empty());
    EXPECT_FALSE(system.pointerHidden);
}

// The motion event is delivered from inside the pump, and its handler may end the mode. The pump
// must look at the mode again before it recentres the pointer.
TEST_F(WindowTest, RelativeModeLeftByTheHandler)
{
    input().focusChanged(true);
    window.setMouseMotionMode(Window::Relative);
    handler.onEvent = [&](const core::Event& event) {
        if (event.type == EventType::MouseMotion)
            window.setMouseMotionMode(Window::Normal);
    };
    system.warps.clear();
    EXPECT_TRUE(window.pumpMessages());
    // Back at the saved position, not pinned to the centre afterwards.
    EXPECT_EQ(system.warps, (std::vector<std::pair<int, int>>{{10, 20}}));
    EXPECT_FALSE(system.pointerHidden);
}

// A destroyed window could not give the pointer back later, so its destruction ends the mode.
// Asking for relative mode afterwards has no effect.
TEST_F(WindowTest, RelativeModeEndsWithTheNativeWindow)
{
    create(Window::DestroyOnClose);
    window.setMouseMotionMode(Window::Relative);
    EXPECT_TRUE(system.pointerHidden);
    input().closeRequested();
    EXPECT_FALSE(system.pointerHidden);
    // Without a native window nothing could undo the hiding, so the request must be ignored.
    window.setMouseMotionMode(Window::Relative);
    EXPECT_FALSE(system.pointerHidden);
}

// Hiding twice needs only one show to undo it, unlike a plain counter of calls.
TEST_F(WindowTest, ShowCursorDoesNotStack)
{
    window.showCursor(false);
    window.showCursor(false);
    EXPECT_TRUE(system.pointerHidden);
    window.showCursor(true);
    EXPECT_FALSE(system.pointerHidden);
    window.showCursor(true);
    // Four calls made two changes: repeats of the present state do not reach the window system.
    EXPECT_EQ(system.hiddenChanges, (std::vector<bool>{true, false}));

    // Relative mode moves the same counter.
    window.showCursor(false);
    // The pointer was already hidden by the program, so leaving relative mode must not show it;
    // only the program's own showCursor(true) does.
    window.setMouseMotionMode(Window::Relative);
    window.setMouseMotionMode(Window::Normal);
    EXPECT_TRUE(system.pointerHidden);
    window.showCursor(true);
    EXPECT_FALSE(system.pointerHidden);
}

// Overrides every callback and notes the number of the event type each one stands for, so a mix-up
// between two callbacks shows as a wrong number.
class SlotRecorder : public core::EventHandler
{
public:
    bool onClose(const core::Event&) override { return record(7); }
    bool onResize(const core::Event&) override { return record(6); }
    bool onFocus(const core::Event&) override { return record(5); }
    bool onMenu(const core::Event&) override { return record(4); }
    bool onMouseWheel(const core::Event&) override { return record(3); }
    bool onMouseMotion(const core::Event&) override { return record(2); }
    bool onMouseButton(const core::Event&) override { return record(1); }
    bool onKey(const core::Event&) override { return record(0); }

    std::vector<int> calls;

private:
    bool record(int type)
    {
        calls.push_back(type);
        // Returning true lets the test tell a callback that ran from one left at its default,
        // which returns false.
        return true;
    }
};

// Each type value from 0 to 7 leads to one callback, and handleEvent() passes that callback's
// result back.
TEST(EventHandler, DispatchesByType)
{
    SlotRecorder recorder;
    for (int type = 0; type < 8; ++type) {
        core::Event event;
        event.type = EventType(type);
        EXPECT_TRUE(recorder.handleEvent(event));
    }
    EXPECT_EQ(recorder.calls, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // Values outside the range must be turned away before any lookup. The negative ones matter
    // because a test against the upper bound alone would let them through.
    for (int type : {8, -1, 1000, std::numeric_limits<int>::min()}) {
        core::Event event;
        event.type = EventType(type);
        EXPECT_FALSE(recorder.handleEvent(event));
    }
    // Still the 8 calls from the first loop, so no unknown type fell through to some callback.
    EXPECT_EQ(recorder.calls.size(), 8u);

    // The defaults handle nothing.
    struct Plain : core::EventHandler
    {
    } plain;
    core::Event event;
    event.type = EventType::Close;
    EXPECT_FALSE(plain.handleEvent(event));
}

// The flags have a rank. Dialog overrides the other style flags; next comes Fullscreen, which
// removes the frame and keeps the window above others; Borderless also removes the frame, and both
// cancel Resizable.
TEST_F(WindowTest, FlagsChooseTheStyle)
{
    struct Case
    {
        uint32_t flags;
        bool decorated, resizable, keepAbove, dialog;
        int windowClass;
    };
    // The last row shows that the two lifetime flags have no effect on the look.
    const Case cases[] = {
        {0, true, false, false, false, 0},
        {Window::Resizable, true, true, false, false, 0},
        {Window::Fullscreen | Window::Resizable, false, false, true, false, 0},
        {Window::Borderless, false, false, false, false, 0},
        {Window::Borderless | Window::Resizable, false, false, false, false, 0},
        {Window::Fullscreen | Window::Borderless, false, false, true, false, 0},
        {Window::Dialog, true, false, false, true, 1},
        {Window::Dialog | Window::Borderless, true, false, false, true, 1},
        {Window::Dialog | Window::Fullscreen | Window::Resizable | Window::Borderless, true, false, false, true, 1},
        {Window::QuitOnDestroy | Window::DestroyOnClose, true, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        create(c.flags);
        const platform::WindowSpec& spec = native().spec;
        EXPECT_EQ(spec.decorated, c.decorated);
        EXPECT_EQ(spec.resizable, c.resizable);
        EXPECT_EQ(spec.keepAbove, c.keepAbove);
        EXPECT_EQ(spec.dialog, c.dialog);
        EXPECT_EQ(spec.windowClass, c.windowClass);
        EXPECT_EQ(spec.x, 10);
        EXPECT_EQ(spec.y, 20);
        EXPECT_EQ(spec.title, "Test");
        // The flags are kept as given, even those that had no effect, such as Borderless on a
        // dialog.
        EXPECT_EQ(window.getFlags(), c.flags);
    }

    // A parent is handed down as its native window.
    RecordingHandler childHandler;
    Window child(&childHandler);
    // Also covers poor arguments: a width of 0 and a height of -5 both become 1, and a null title
    // becomes an empty one.
    child.create(&window, 0, 0, 0, -5, 0, nullptr);
    EXPECT_EQ(system.parents.back(), window.getHandle());
    EXPECT_EQ(system.last()->spec.width, 1);
    EXPECT_EQ(system.last()->spec.height, 1);
    EXPECT_EQ(system.last()->spec.title, "");
}

// Field c of a Resize event tells the kind: 0 for minimized, 1 for maximized and 2 for anything
// else. The stored size follows both the program's own requests and the sizes the toolkit reports.
TEST_F(WindowTest, SizesAndResizeEvents)
{
    // Creation: the first allocation reached the handler, and the client size is stored.
    RecordingHandler early;
    Window fresh(&early);
    // The event comes from within create(), so a handler given to the constructor sees it without
    // any pump.
    fresh.create(nullptr, 0, 0, 300, 200, 0, "Fresh");
    EXPECT_EQ(early.describe(), Lines{"Resize 300 200"});
    EXPECT_EQ(early.events[0].c, 2);
    EXPECT_EQ(fresh.getWidth(), 300);
    EXPECT_EQ(fresh.getHeight(), 200);

    // Without a handler at creation, as for Frame, nothing is seen.
    Window silent;
    silent.create(nullptr, 0, 0, 300, 200, 0, "Silent");
    // Attached after creation, so the first Resize has already passed; the count stays at the one
    // from the other window.
    silent.setEventHandler(&early);
    EXPECT_EQ(early.events.size(), 1u);

    // setSize stores at once; the toolkit's resize arrives at the next pump.
    window.setSize(800, 600);
    EXPECT_EQ(window.getWidth(), 800);
    EXPECT_EQ(window.getHeight(), 600);
    EXPECT_TRUE(handler.events.empty());
    window.pumpMessages();
    EXPECT_EQ(handler.describe(), Lines{"Resize 800 600"});

    // Sizes below 1 reach the toolkit as 1 and are stored as given.
    window.setSize(0, -7);
    EXPECT_EQ(native().sizeRequests.back(), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(window.getWidth(), 0);
    EXPECT_EQ(window.getHeight(), -7);

    handler.events.clear();
    platform::StateRecord state;
    state.maximized = true;
    // A change to maximized sends nothing by itself. It is remembered, and the Resize that follows
    // with the new size carries kind 1.
    input().stateChanged(state);
    input().clientResized(1280, 1000);
    state.iconified = true;
    state.iconifiedChanged = true;
    input().stateChanged(state);
    // The width was 1280 a moment ago, so this 0 comes from minimizing, which reports and stores
    // an empty client area.
    EXPECT_EQ(window.getWidth(), 0);
    // A fresh record clears both maximized and iconified, so this is a return to the normal state.
    // It brings the client size with it, and the window reports 640 x 400 at once without waiting
    // for a resize.
    state = platform::StateRecord();
    state.iconifiedChanged = true;
    state.clientWidth = 640;
    state.clientHeight = 400;
    input().stateChanged(state);
    input().clientResized(700, 500);
    EXPECT_EQ(handler.describe(), (Lines{"Resize 1280 1000", "Resize 0 0", "Resize 640 400", "Resize 700 500"}));
    const int kinds[] = {1, 0, 2, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(handler.events[size_t(i)].c, kinds[i]);
    EXPECT_EQ(window.getWidth(), 700);
    EXPECT_EQ(window.getHeight(), 500);
}

// Covers three ways a window can end or stay: closed by the user with destruction, closed without
// it, and destroyed by its owner while events are still queued.
TEST_F(WindowTest, QuitAndDrain)
{
    // A QuitOnDestroy window closed by the user ends the program at the next pump.
    create(Window::QuitOnDestroy | Window::DestroyOnClose);
    input().closeRequested();
    EXPECT_EQ(handler.describe(), Lines{"Close"});
    EXPECT_EQ(window.getHandle(), nullptr);
    EXPECT_FALSE(window.pumpMessages());
    // The quit was used up by the pump before, so the program could go on with new windows.
    EXPECT_TRUE(window.pumpMessages());

    // Without DestroyOnClose the window stays.
    create(Window::QuitOnDestroy);
    input().closeRequested();
    // A close request alone only informs the handler; the quit depends on destruction, so the pump
    // goes on returning true.
    EXPECT_NE(window.getHandle(), nullptr);
    EXPECT_TRUE(window.pumpMessages());

    // Destroyed by its owner: the drain consumes the quit message; other windows still get
    // their events, the dying one's handler nothing.
    RecordingHandler otherHandler;
    Window other(&otherHandler);
    other.create(nullptr, 0, 0, 50, 50, 0, "Other");
    FakeNativeWindow* otherNative = system.last();
    otherHandler.events.clear();
    {
        RecordingHandler dyingHandler;
        // Declared after its handler so that it is destroyed first and can still reach the handler
        // during its destructor.
        Window dying(&dyingHandler);
        dying.create(nullptr, 0, 0, 50, 50, Window::QuitOnDestroy, "Dying");
        FakeNativeWindow* dyingNative = system.last();
        dyingHandler.events.clear();
        // Nothing pumps these two. They run in the destructor of the dying window at the end of
        // this block, which is why they may capture its locals by reference.
        system.post([&] { otherNative->listener().focusChanged(true); });
        system.post([&] { dyingNative->listener().focusChanged(true); });
    }
    EXPECT_EQ(otherHandler.describe(), Lines{"Focus 1"});
    EXPECT_TRUE(system.pending.empty());
    // True shows that the quit raised by the QuitOnDestroy window went with the drain and does not
    // stop the remaining windows.
    EXPECT_TRUE(window.pumpMessages());
}

// After the user closes the window the program still holds its Window object, so each call on it
// must cope with the missing native window. Setters are ignored and queries give empty values.
TEST_F(WindowTest, EverythingIsANoOpAfterDestroyOnClose)
{
    create(Window::DestroyOnClose);
    core::SharedPtr<core::Menu> menu(new core::Menu);
    menu->addItem(1, "Item");
    core::SharedPtr<core::Cursor> cursor(new core::Cursor(2));
    input().closeRequested();
    ASSERT_EQ(window.getHandle(), nullptr);
    // Reads the fake after its native window was destroyed, so the fake object has to outlast it.
    ASSERT_FALSE(native().alive);

    window.setTitle("After");
    EXPECT_EQ(window.getTitle(), "");
    window.setSize(10, 10);
    // The size is a stored value and keeps the last one known, unlike the position and client size
    // below, which are asked of the native window and come back as 0.
    EXPECT_EQ(window.getWidth(), 640);
    // Starting from -1 proves that the calls write zeros and do not leave the arguments alone.
    int x = -1, y = -1;
    window.getPosition(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    window.getClientSize(x, y);
    EXPECT_EQ(x, 0);
    window.setMenuBar(menu.get());
    window.setMenuBar(nullptr);
    // The menu must not count a bar that was never built, or it would go on updating a view that
    // does not exist.
    EXPECT_EQ(menu->getViewCount(), 0);
    window.setCursor(cursor.get());
    EXPECT_TRUE(system.classCursors.empty());
    window.setMouseMotionMode(Window::Relative);
    EXPECT_EQ(window.getMouseMotionMode(), Window::Normal);
    EXPECT_FALSE(system.pointerHidden);
    EXPECT_EQ(window.nativeWindow(), 0u);
    EXPECT_EQ(window.nativeDisplay(), nullptr);
    EXPECT_TRUE(window.pumpMessages());
    EXPECT_EQ(handler.describe(), Lines{"Close"});
}

// Replacing is not closing: the old window goes without Close, releases or a loss of focus, and
// its QuitOnDestroy must not end the program.
TEST_F(WindowTest, SecondCreateReplacesTheFirstWindow)
{
    create(Window::QuitOnDestroy);
    core::SharedPtr<core::Menu> menu(new core::Menu);
    window.setMenuBar(menu.get());
    // Leaves a key held and gives the focus, so that there is something the old window could
    // wrongly report.
    key(true, 'w', kKeycodeW);
    int createdBefore = system.created;
    input().focusChanged(true);
    handler.events.clear();

    // Called on the window directly, so native() and input() still mean the old one and the checks
    // go through system.last().
    window.create(nullptr, 5, 5, 320, 240, 0, "Second");
    EXPECT_EQ(system.created, createdBefore + 1);
    EXPECT_EQ(system.windows.size(), 1u);
    EXPECT_EQ(system.last()->spec.title, "Second");
    // The old window went silently: no release, focus or quit reached anyone.
    EXPECT_EQ(handler.describe(), Lines{"Resize 320 240"});
    // The release was not delivered, but the key state is still reset, or W's next press would
    // count as a repeat.
    EXPECT_FALSE(window.isKeyDown(87));
    EXPECT_EQ(menu->getViewCount(), 0);
    EXPECT_TRUE(window.pumpMessages());
}

// A failed create() throws and leaves the Window without a handle but usable: pumping works and a
// later create() can succeed.
TEST_F(WindowTest, HeadlessOrRefusedCreate)
{
    // No fake: the toolkit's own system, which this binary runs headless.
    {
        // Returns the fake that was installed, which must be put back below before anything else
        // creates a window.
        platform::WindowSystem* fake = platform::setWindowSystem(nullptr);
        Window headless(&handler);
        // An EXPECT and not an ASSERT, because leaving the test here would skip putting the fake
        // back.
        EXPECT_EQ(messageOf([&] { headless.create(nullptr, 0, 0, 100, 100, 0, "Headless"); }), "CreateWindowEx failed")
            << "created without a display";
        EXPECT_EQ(headless.getHandle(), nullptr);
        EXPECT_TRUE(headless.pumpMessages());
        platform::setWindowSystem(fake);
        headless.create(nullptr, 0, 0, 100, 100, 0, "Again");
        EXPECT_NE(headless.getHandle(), nullptr);
    }

    // The same failure with a working system that declines the request, so the error does not
    // depend on a missing display.
    system.refuse = true;
    Window refused(&handler);
    EXPECT_THROW(refused.create(nullptr, 0, 0, 100, 100, 0, "Refused"), core::Exception);
    system.refuse = false;
    refused.create(nullptr, 0, 0, 100, 100, 0, "Accepted");
    EXPECT_NE(refused.getHandle(), nullptr);
}

TEST_F(WindowTest, MenuEventsAndBars)
{
    // 0x12345 is 74565, more than 16 bits hold. A command cut to 16 bits would arrive as 9029.
    input().menuActivated(0x12345);
    EXPECT_EQ(handler.describe(), Lines{"Menu 74565"});

    core::SharedPtr<core::Menu> first(new core::Menu);
    core::SharedPtr<core::Menu> second(new core::Menu);
    first->addItem(1, "&Open", "Super+O");
    second->addItem(2, "Quit");
    window.setMenuBar(first.get());
    ASSERT_NE(native().bar, nullptr);
    // Both notations are translated for the toolkit: the mnemonic mark & becomes _, and Super in a
    // shortcut becomes Ctrl.
    EXPECT_EQ(native().bar->labels(), Lines{"_Open|Ctrl+O"});
    window.setMenuBar(second.get());
    // Setting a second bar must detach the first, so that later changes to that menu no longer
    // reach this window.
    EXPECT_EQ(first->getViewCount(), 0);
    EXPECT_EQ(native().bar->labels(), Lines{"Quit"});

    // The window keeps its bar alive.
    core::Menu* raw = second.get();
    second.reset();
    EXPECT_EQ(raw->getViewCount(), 1);
    window.setMenuBar(nullptr);
    EXPECT_EQ(native().bar, nullptr);
    // Taking the bar away drops that last reference and destroys the menu, so from here raw may
    // only be compared as an address.
    EXPECT_FALSE(hasReferenceCell(raw));
}

// The cursor is set for the whole window class, 0 for ordinary windows and 1 for dialogs, and not
// for a single window.
TEST_F(WindowTest, ClassCursor)
{
    core::SharedPtr<core::Cursor> hand(new core::Cursor(3));
    window.setCursor(nullptr);
    window.setCursor(hand.get());
    // Neither the null before nor this repeat reaches the window system, so one change is recorded
    // for three calls.
    window.setCursor(hand.get());
    ASSERT_EQ(system.classCursors.size(), 1u);
    EXPECT_EQ(system.classCursors[0], (std::pair<int, platform::NativeCursor*>{0, hand->getNative()}));

    // The window holds its cursor.
    core::Cursor* raw = hand.get();
    hand.reset();
    // The test has given up its reference, so the cursor can only be alive because the window
    // holds one.
    EXPECT_TRUE(hasReferenceCell(raw));

    RecordingHandler dialogHandler;
    Window dialog(&dialogHandler);
    dialog.create(nullptr, 0, 0, 100, 100, Window::Dialog, "Dialog");
    core::SharedPtr<core::Cursor> wait(new core::Cursor(2));
    dialog.setCursor(wait.get());
    EXPECT_EQ(system.classCursors.back().first, 1);
}

// Each pump of a focused window may put off the screen saver, with a time limit between resets.
TEST_F(WindowTest, ScreenSaverIsHeldOffWhileFocused)
{
    window.pumpMessages();
    // The fake counts all resets, so only the difference counts, in case the pump above made one.
    int before = system.screenSaverResets;
    input().focusChanged(true);
    window.pumpMessages();
    window.pumpMessages();
    // At most once every 30 s, and only while focused; an earlier test may have reset it.
    EXPECT_LE(system.screenSaverResets - before, 1);
    input().focusChanged(false);
    int unfocused = system.screenSaverResets;
    window.pumpMessages();
    // Exact, unlike the check above: without the focus no reset is allowed, whatever the time
    // limit says.
    EXPECT_EQ(system.screenSaverResets, unfocused);
}

// Handlers change the window while it is still in the middle of delivering an event, so the window
// must not rely on state it read before the call.
TEST_F(WindowTest, HandlersMayCallSettersDuringDelivery)
{
    handler.onEvent = [&](const core::Event& event) {
        // Holding the right button turns relative mode on and letting go turns it off, as a
        // program does for looking around with the mouse.
        if (event.type == EventType::MouseButton && event.c == 2)
            window.setMouseMotionMode(event.down ? Window::Relative : Window::Normal);
        if (event.type == EventType::Key)
            window.setTitle("Pressed");
    };
    input().focusChanged(true);
    button(platform::ButtonAction::Press, 3);
    EXPECT_EQ(window.getMouseMotionMode(), Window::Relative);
    key(true, 'a', kKeycodeA);
    EXPECT_EQ(window.getTitle(), "Pressed");
    // No release was sent for the button. The focus loss makes one up, and the handler then leaves
    // relative mode from within focusChanged(), so the pointer cannot stay hidden after switching
    // to another program.
    input().focusChanged(false);
    EXPECT_EQ(window.getMouseMotionMode(), Window::Normal);
    EXPECT_FALSE(system.pointerHidden);
}

} // namespace
