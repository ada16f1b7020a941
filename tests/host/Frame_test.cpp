// Frame's input state, its event queue and the pump, fed with synthetic events; no display.
#include "core/src/Platform"
#include "host/Application.h"
#include "host/Frame.h"
#include "host/FrameBindings.h"
#include "support/WindowFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using core::Event;
using core::EventType;

// A key event carries its code in a and its character in c; b keeps the value that Event starts
// with.
Event keyEvent(int code, bool down, int character = 0, uint32_t modifiers = 0)
{
    Event event;
    event.type = EventType::Key;
    event.a = code;
    event.c = character;
    event.modifiers = modifiers;
    event.down = down ? 1 : 0;
    return event;
}

// Unlike a key event, a and b hold the pointer position here and the button number sits in c, so
// swapping the two builders would give a valid but wrong event.
Event buttonEvent(int button, bool down, int x, int y, uint32_t modifiers = 0)
{
    Event event;
    event.type = EventType::MouseButton;
    event.a = x;
    event.b = y;
    event.c = button;
    event.modifiers = modifiers;
    event.down = down ? 1 : 0;
    return event;
}

// Covers the types that need neither modifiers nor down, which stay as Event initialises them. The
// meaning of a, b and c depends on the type: a position for MouseMotion, gained or lost for Focus.
Event event(EventType type, int a = 0, int b = 0, int c = 0)
{
    Event result;
    result.type = type;
    result.a = a;
    result.b = b;
    result.c = c;
    return result;
}

// Asks test about each index from 0 up to count and joins the hits in ascending order, so 65 and
// 511 give "65,511". With no hit the result is empty, which inputState relies on to drop the whole
// section.
std::string list(const std::function<bool(int)>& test, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (test(i))
            text += (text.empty() ? "" : ",") + std::to_string(i);
    }
    return text;
}

// "kd" keys down, "kp" keys pressed, "bd"/"bp"/"br" buttons down, pressed, released; the mouse
// position; "unfocused" and "minimized" when so.
std::string inputState(const Frame& frame)
{
    std::string text;
    // A section without values is left out together with its name, so a fresh Frame reads just
    // "at:0,0" and an expected string also proves that no other flag is set.
    auto add = [&text](const std::string& name, const std::string& values) {
        if (!values.empty())
            text += name + ":" + values + " ";
    };
    add("kd", list([&](int i) { return frame.isKeyDown(i); }, Frame::kKeyCount));
    add("kp", list([&](int i) { return frame.isKeyPressed(i); }, Frame::kKeyCount));
    add("bd", list([&](int i) { return frame.isMouseDown(i); }, Frame::kButtonCount));
    add("bp", list([&](int i) { return frame.isMousePressed(i); }, Frame::kButtonCount));
    add("br", list([&](int i) { return frame.isMouseReleased(i); }, Frame::kButtonCount));
    text += "at:" + std::to_string(frame.getMouseX()) + "," + std::to_string(frame.getMouseY());
    if (!frame.hasFocus())
        text += " unfocused";
    if (frame.isMinimized())
        text += " minimized";
    return text;
}

// A camera control's stand-in: counts what it is offered and answers as told.
class StandInListener : public core::EventHandler
{
public:
    explicit StandInListener(bool answer) : m_answer(answer) {}
    bool handleEvent(const Event&) override
    {
        ++seen;
        return m_answer;
    }
    int seen = 0;

private:
    bool m_answer;
};

class FrameTest : public testing::Test
{
protected:
    // Runs after the test body's locals are gone. The listeners lived on that stack, so their
    // pointers must leave the global list before another test dispatches events. The two checks
    // rest on Frame's destructor taking itself out of g_frames and clearing g_mainFrame.
    void TearDown() override
    {
        g_inputListeners.clear();
        EXPECT_EQ(g_mainFrame, nullptr);
        EXPECT_TRUE(g_frames.empty());
    }
};

TEST_F(FrameTest, InputStateOverFrames)
{
    struct Step
    {
        bool pump;   // a new frame starts before the events
        // Fed in order after the optional pump; state carries over from the step before, so
        // expected describes the sum of the steps so far.
        std::vector<Event> events;
        const char* expected;
    };
    struct Scenario
    {
        const char* name;
        std::vector<Step> steps;
    };
    // In the key code scenario 0x241 is 577, whose low 9 bits are 65, and -1 masks to 511. No step
    // there pumps, so 65 remains in "kp" after its release. In the auto-repeat scenario the last
    // step counts as a new press because a release comes between. Focus with 0x100 reads as lost
    // and 0x101 as gained, so the higher bit does not count.
    const Scenario scenarios[] = {
        {"a key held over three frames is pressed in the first only",
         {{false, {keyEvent(65, true)}, "kd:65 kp:65 at:0,0"},
          {true, {}, "kd:65 at:0,0"},
          {true, {}, "kd:65 at:0,0"},
          {true, {keyEvent(65, false)}, "at:0,0"}}},
        {"an auto-repeat adds no new press",
         {{false, {keyEvent(65, true)}, "kd:65 kp:65 at:0,0"},
          {true, {keyEvent(65, true), keyEvent(65, true)}, "kd:65 at:0,0"},
          {true, {keyEvent(65, false), keyEvent(65, true)}, "kd:65 kp:65 at:0,0"}}},
        {"a key pressed and released in one frame stays pressed for the frame",
         {{false, {keyEvent(13, true), keyEvent(13, false)}, "kp:13 at:0,0"}, {true, {}, "at:0,0"}}},
        {"a button pressed and released in one frame",
         {{false, {buttonEvent(0, true, 1, 2), buttonEvent(0, false, 3, 4)}, "bp:0 br:0 at:3,4"},
          {true, {}, "at:3,4"}}},
        {"a button held over frames",
         {{false, {buttonEvent(2, true, 5, 6)}, "bd:2 bp:2 at:5,6"},
          {true, {event(EventType::MouseMotion, 7, 8)}, "bd:2 at:7,8"},
          {true, {buttonEvent(2, false, 9, 10)}, "br:2 at:9,10"},
          {true, {}, "at:9,10"}}},
        {"a release of a button not held sets no flag",
         {{false, {buttonEvent(1, false, 5, 6)}, "at:5,6"}}},
        {"a button outside 0..2 moves the mouse only",
         {{false, {buttonEvent(3, true, 1, 1), buttonEvent(-1, true, 2, 2)}, "at:2,2"}}},
        {"only the low 9 bits of a key code count",
         {{false, {keyEvent(0x241, true)}, "kd:65 kp:65 at:0,0"},
          {false, {keyEvent(0x41, false)}, "kp:65 at:0,0"},
          {false, {keyEvent(-1, true)}, "kd:511 kp:65,511 at:0,0"}}},
        {"focus and resize events",
         {{false, {event(EventType::Focus, 0)}, "at:0,0 unfocused"},
          {false, {event(EventType::Resize, 0, 0, 0)}, "at:0,0 unfocused minimized"},
          {false, {event(EventType::Resize, 10, 10, 2), event(EventType::Focus, 1)}, "at:0,0"},
          {false, {event(EventType::Focus, 0x100)}, "at:0,0 unfocused"},
          {false, {event(EventType::Focus, 0x101), event(EventType::Resize, 10, 10, 1)}, "at:0,0"}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Frame frame;
        // The pump clears the pressed and released flags of the main frame only; without this line
        // "kp", "bp" and "br" would survive into the next step.
        g_mainFrame = &frame;
        // Each scenario builds its own Frame, and this stops the test if state from the previous
        // one leaked in.
        ASSERT_EQ(inputState(frame), "at:0,0");
        int stepNumber = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(stepNumber++);
            // Without a pump the events join those of the current frame, so earlier pressed flags
            // are still expected.
            if (step.pump) {
                EXPECT_TRUE(Frame::pump());
            }
            for (const Event& e : step.events)
                frame.handleEvent(e);
            EXPECT_EQ(inputState(frame), step.expected);
        }
    }
}

TEST_F(FrameTest, QueuedEventsCopyOnlyTheFieldsOfTheirType)
{
    // What the queued copy must hold for one type; a 0 marks a field that is not carried over from
    // the source.
    struct Case
    {
        EventType type;
        int a, b, c;
        uint32_t modifiers;
        int down;
    };
    // The source of every case has a = 1, b = 2, c = 3, modifiers 4 and down.
    const Case cases[] = {
        {EventType::Key, 1, 2, 3, 4, 1},
        {EventType::MouseButton, 1, 2, 3, 4, 1},
        {EventType::MouseMotion, 1, 2, 0, 0, 0},
        {EventType::MouseWheel, 1, 0, 0, 0, 0},
        {EventType::Menu, 1, 0, 0, 0, 0},
        {EventType::Focus, 1, 0, 0, 0, 0},
        {EventType::Resize, 1, 2, 3, 0, 0},
        {EventType::Close, 0, 0, 0, 0, 0},
    };
    Frame frame;
    for (const Case& c : cases) {
        // All fields are filled whatever the type, so a field copied by mistake shows up as
        // non-zero. A Menu event, for instance, goes in with 1, 2, 3 and must come out with 1, 0,
        // 0.
        Event source = event(c.type, 1, 2, 3);
        source.modifiers = 4;
        source.down = 1;
        frame.handleEvent(source);
    }
    // No pump runs in between, so all eight events are still queued in the order they were
    // handled. The loop below indexes by that order, hence the assertion that stops the test.
    ASSERT_EQ(frame.events().size(), 8);
    for (int i = 0; i < 8; ++i) {
        const Case& c = cases[i];
        const QueuedEvent& queued = frame.events()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(queued.type, c.type);
        EXPECT_EQ(queued.event.type, c.type);
        EXPECT_EQ(queued.event.a, c.a);
        EXPECT_EQ(queued.event.b, c.b);
        EXPECT_EQ(queued.event.c, c.c);
        EXPECT_EQ(queued.event.modifiers, c.modifiers);
        EXPECT_EQ(queued.event.down, c.down);
    }
}

TEST_F(FrameTest, InputListenersSeeEventsFirst)
{
    Frame frame;
    StandInListener passes(false);
    StandInListener takes(true);
    StandInListener never(true);
    // Listeners are asked in list order until one returns true: passes declines, takes consumes,
    // and never must not be reached.
    g_inputListeners.push_back(&passes);
    g_inputListeners.push_back(&takes);
    g_inputListeners.push_back(&never);

    // A consumed event still moves the state, but is not queued and not dispatched.
    EXPECT_TRUE(frame.handleEvent(buttonEvent(0, true, 4, 5)));
    EXPECT_TRUE(frame.handleEvent(keyEvent(87, true)));
    EXPECT_TRUE(frame.handleEvent(event(EventType::Focus, 0)));
    // The key and the button moved the state although they were consumed, but there is no
    // "unfocused": focus changes only in the Frame's own handling, which a consumed event does not
    // reach.
    EXPECT_EQ(inputState(frame), "kd:87 kp:87 bd:0 bp:0 at:4,5");
    EXPECT_TRUE(frame.events().empty());
    EXPECT_EQ(passes.seen, 3);
    EXPECT_EQ(takes.seen, 3);
    EXPECT_EQ(never.seen, 0);

    // With nobody taking it, the event is queued and the Frame's own handlers run.
    g_inputListeners.removeAt(1);
    // The same index again: after the first removal never has moved from 2 to 1, so this leaves
    // only passes in the list.
    g_inputListeners.removeAt(1);
    EXPECT_TRUE(frame.handleEvent(event(EventType::Focus, 0)));
    EXPECT_FALSE(frame.handleEvent(event(EventType::MouseMotion, 1, 1)));
    EXPECT_EQ(inputState(frame), "kd:87 kp:87 bd:0 bp:0 at:1,1 unfocused");
    // Queueing does not depend on the return value: the motion event returned false above and is
    // queued all the same.
    ASSERT_EQ(frame.events().size(), 2);
    EXPECT_EQ(frame.events()[0].type, EventType::Focus);
    EXPECT_EQ(passes.seen, 5);
}

TEST_F(FrameTest, ThePumpClearsOnlyTheMainFramesFlagsAndEmptiesEveryQueue)
{
    testing_support::FakeWindowSystem system;
    Frame main;
    Frame other;
    g_mainFrame = &main;
    // Both frames get the same three events, so any difference after the pump comes from which one
    // is the main frame.
    for (Frame* frame : {&main, &other}) {
        frame->handleEvent(keyEvent(65, true));
        frame->handleEvent(buttonEvent(1, true, 2, 3));
        frame->handleEvent(buttonEvent(1, false, 2, 3));
    }
    // What the window system delivers during the pump belongs to the new frame.
    system.post([&main] { main.handleEvent(keyEvent(66, true)); });
    EXPECT_TRUE(Frame::pump());
    EXPECT_TRUE(system.pending.empty());
    // Flags are cleared before the window system is pumped. Key 65 is still down but no longer
    // pressed, while 66 arrives during the pump and keeps its press; clearing afterwards would
    // lose it.
    EXPECT_EQ(inputState(main), "kd:65,66 kp:66 at:2,3");
    EXPECT_EQ(inputState(other), "kd:65 kp:65 bp:1 br:1 at:2,3");
    // The three old events went before the posted one came in, so only key 66 is left.
    ASSERT_EQ(main.events().size(), 1);
    EXPECT_EQ(main.events()[0].event.a, 66);
    EXPECT_TRUE(other.events().empty());
    EXPECT_GE(main.events().capacity(), 3) << "the queue keeps its block";

    // Events nobody polled are gone after the next pump.
    EXPECT_TRUE(Frame::pump());
    EXPECT_TRUE(main.events().empty());
}

TEST_F(FrameTest, ThePumpWithoutAMainFrame)
{
    testing_support::FakeWindowSystem system;
    // Before any Frame.
    EXPECT_TRUE(Frame::pump());

    // The main frame is gone while another lives: its queue is still emptied, its flags kept, the
    // window system still pumped.
    Frame other;
    other.handleEvent(keyEvent(65, true));
    bool dispatched = false;
    system.post([&dispatched] { dispatched = true; });
    EXPECT_TRUE(Frame::pump());
    EXPECT_TRUE(dispatched);
    EXPECT_TRUE(other.events().empty());
    EXPECT_TRUE(other.isKeyPressed(65));

    // And the quit message still comes through.
    core::Window quitting;
    // Destroying a window created with QuitOnDestroy is what makes the pump report the end.
    quitting.create(nullptr, 0, 0, 10, 10, core::Window::QuitOnDestroy, "quit");
    system.last()->destroy();
    // The quit is reported by one pump only; the next returns true again, so a caller has to act
    // on the first false.
    EXPECT_FALSE(Frame::pump());
    EXPECT_TRUE(Frame::pump());
}

TEST_F(FrameTest, AMinimisedMainFrameSleepsInThePump)
{
    Frame frame;
    g_mainFrame = &frame;
    frame.handleEvent(event(EventType::Resize, 0, 0, 0));
    // Taken after the resize to zero has minimised the frame, so only the pump is timed; it has to
    // last at least 0.099 seconds.
    int64_t start = core::getTicks();
    EXPECT_TRUE(Frame::pump());
    EXPECT_GE(core::ticksToSeconds(core::getTicks() - start), 0.099);
}

TEST_F(FrameTest, DestructionLeavesTheListsAndTheMainFrame)
{
    // Allocated by hand so that the main frame can be destroyed while the other still lives.
    Frame* first = new Frame;
    Frame* second = new Frame;
    g_mainFrame = first;
    ASSERT_EQ(g_frames.size(), 2);
    delete first;
    // The role does not pass to the surviving frame; g_mainFrame stays null until someone sets it.
    EXPECT_EQ(g_mainFrame, nullptr);
    ASSERT_EQ(g_frames.size(), 1);
    EXPECT_EQ(g_frames[0], second);
    delete second;
}

TEST_F(FrameTest, TheFatalPathHidesTheMainWindowAndShowsThePointer)
{
    testing_support::FakeWindowSystem system;
    Frame frame;
    frame.window().create(nullptr, 0, 0, 100, 100, core::Window::Fullscreen, "main");
    testing_support::FakeNativeWindow* native = system.last();
    // Makes sure the fullscreen window starts out above the others; otherwise the check after
    // hideForFatalError would hold without anything having changed.
    ASSERT_TRUE(native->spec.keepAbove);
    g_mainFrame = &frame;
    frame.window().showCursor(false);
    ASSERT_TRUE(system.pointerHidden);

    Frame::hideForFatalError();
    EXPECT_FALSE(native->spec.keepAbove);
    EXPECT_TRUE(native->hidden);
    EXPECT_FALSE(system.pointerHidden);

    // Without a main frame the pointer still shows.
    g_mainFrame = nullptr;
    // The first call has already shown the pointer, so it is hidden again to let the second call
    // prove something.
    frame.window().showCursor(false);
    Frame::hideForFatalError();
    EXPECT_FALSE(system.pointerHidden);
}

TEST(KeyNamesTest, NamesAndCodes)
{
    struct FromName
    {
        const char* name;
        int code;
    };
    // A name is matched with its case, and one that matches no row falls back to its first
    // character in upper case: "Enter" gives 'E', 69, and "zz" gives 'Z', 90. So "f12" is 123 but
    // "F12" is 'F', 70. "{" also gives 123, as its character code. The byte 0xe9 must come back as
    // 233, not as a negative number.
    const FromName fromNames[] = {
        {"enter", 13}, {"Enter", 69}, {"a", 65},   {"A", 65},       {"", 0},    {"+", 187},
        {"f12", 123},  {"F12", 70},   {"0", 48},   {"numpad_9", 105}, {"zz", 90}, {"\xe9t\xe9", 0xe9},
        {"@", 64},     {"{", 123},    {"scroll_lock", 145},
    };
    for (const FromName& c : fromNames)
        EXPECT_EQ(keyCodeFromName(c.name), c.code) << c.name;
    EXPECT_EQ(keyCodeFromName(nullptr), 0);

    EXPECT_STREQ(keyNameFromCode(13), "enter");
    EXPECT_EQ(keyNameFromCode(12), nullptr);
    EXPECT_STREQ(keyNameFromCode(123), "f12");
    EXPECT_STREQ(keyNameFromCode(65), "A");
    EXPECT_EQ(keyNameFromCode(108), nullptr);
    // 577 is not reduced to its low 9 bits here, although Frame does that with the code of a key
    // event.
    EXPECT_EQ(keyNameFromCode(65 + 512), nullptr);

    // Every row's name leads back to its code, and no code has two names.
    EXPECT_EQ(keyNameCount(), 91);
    int named = 0;
    for (int code = 0; code < 256; ++code) {
        const char* name = keyNameFromCode(code);
        if (!name)
            continue;
        ++named;
        EXPECT_EQ(keyCodeFromName(name), code) << name;
    }
    // The round trip rules out two codes sharing a name. As many named codes as rows also means
    // that no row is hidden behind another with the same code.
    EXPECT_EQ(named, 91);
}

} // namespace
