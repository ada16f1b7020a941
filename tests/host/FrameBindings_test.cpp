// The Lua classes Frame, Menu and Cursor and the sys input functions, on the fake window system
// or with no window at all.
#include "core/src/Color"
#include "core/src/Image"
#include "host/Application.h"
#include "host/Frame.h"
#include "host/FrameBindings.h"
#include "host/SysModule.h"
#include "support/LuaStateTest.h"
#include "support/TempDir.h"
#include "support/WindowFakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using core::Event;
using core::EventType;
using core::Window;
using testing_support::FakeNativeWindow;
using testing_support::FakeWindowSystem;

// Builds an event in one expression for the tables below. The meaning of a, b and c depends on the
// type: a key has its code in a and its character in c, a mouse button has x, y and the button
// number, a resize has width, height and kind, and a wheel has the bits of a float in a. The down
// argument is narrowed to eight bits.
Event makeEvent(EventType type, int a = 0, int b = 0, int c = 0, uint32_t modifiers = 0, int down = 0)
{
    Event event;
    event.type = type;
    event.a = a;
    event.b = b;
    event.c = c;
    event.modifiers = modifiers;
    event.down = static_cast<uint8_t>(down);
    return event;
}

// Carries a wheel delta in the integer field a without converting it: a plain conversion would
// turn 0.5f into 0. Copying the bytes keeps the exact bit pattern and avoids reading a float
// through an int pointer, which C++ does not allow. It needs int and float to have the same size.
int bitsOf(float value)
{
    int bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The state with sys and the three classes, a plain vec, and dump(t): "k=v" pairs in key order.
class FrameBindingsTest : public testing_support::LuaStateTest
{
protected:
    // Runs the bindings' registration first, then loads the Lua helpers the tests call. An empty
    // string from run() means the chunk raised no error. The vec defined here keeps its four
    // arguments at indices 1 to 4, which is the shape in which sizes and positions are expected
    // below, as in "1=500 2=500 3=0 4=0".
    void registerBindings(lua_State* L) override
    {
        registerSysModule(L);
        registerFrameClasses(L);
        ASSERT_EQ(run(testing_support::kLuaTestHelpers), "");
        ASSERT_EQ(run("function vec(x, y, z, w) return {x, y, z, w} end"), "");
    }

    // The base class has to go first: closing the state is what releases the Frames that scripts
    // still hold, so the two globals can be checked only afterwards.
    void TearDown() override
    {
        LuaStateTest::TearDown();
        EXPECT_TRUE(g_frames.empty()) << "closing the state releases every Frame";
        EXPECT_EQ(g_mainFrame, nullptr);
    }

    // A Frame without a native window, as the global name.
    Frame* globalFrame(const char* name)
    {
        // The Lua state takes over this object and releases it on disposal, collection or closing,
        // so the test must not delete it. The returned pointer is borrowed.
        Frame* frame = new Frame;
        pushNewObject<Frame>(L, frame);
        // Takes the proxy off the stack. From here the global is what keeps it reachable, so the
        // raw pointer stays good until a script clears the name or disposes of the object.
        lua_setglobal(L, name);
        return frame;
    }
};

// Queues one event of every kind, then compares each polled table as a string. As dump() writes
// all pairs in key order, a field too many fails the test just as a missing one does.
TEST_F(FrameBindingsTest, PollEventsGivesOneTablePerEvent)
{
    struct Case
    {
        Event event;
        const char* table;
    };
    // The odd values pin down the conversions. Character 0x161 gives "a", since its low byte is
    // 0x61, and character 0 leaves char out. A key code without a name becomes "key-" and the
    // decimal number, so 0x241 reads key-577. Focus tests just the low byte, which makes 0x100
    // false. Menu id 70000 shows that ids are not cut to 16 bits, and resize kind 5 falls outside
    // the three known ones. Fields a type has no use for, such as the modifiers of a motion, must
    // not show up.
    const Case cases[] = {
        {makeEvent(EventType::Key, 65, 0x1e0001, 'a', 1, 1), "char=a down=true key=A keyCode=65 modifiers=1 type=key"},
        {makeEvent(EventType::Key, 12, 0, 0, 0, 0), "down=false key=key-12 keyCode=12 modifiers=0 type=key"},
        {makeEvent(EventType::Key, 0x241, 0, 0x161, 6, 1), "char=a down=true key=key-577 keyCode=577 modifiers=6 type=key"},
        {makeEvent(EventType::Key, 13, 0, 13, 0, 1), "char=\r down=true key=enter keyCode=13 modifiers=0 type=key"},
        {makeEvent(EventType::MouseButton, 5, -6, 2, 2, 1), "button=2 down=true modifiers=2 type=mouse_button x=5 y=-6"},
        {makeEvent(EventType::MouseMotion, -3, 4, 9, 9, 1), "type=mouse_motion x=-3 y=4"},
        {makeEvent(EventType::MouseWheel, bitsOf(1.0f)), "delta=1 type=mouse_wheel"},
        {makeEvent(EventType::MouseWheel, bitsOf(-1.0f)), "delta=-1 type=mouse_wheel"},
        {makeEvent(EventType::MouseWheel, bitsOf(0.5f)), "delta=0.5 type=mouse_wheel"},
        {makeEvent(EventType::Menu, 70000), "id=70000 type=menu"},
        {makeEvent(EventType::Focus, 1), "focus=true type=focus"},
        {makeEvent(EventType::Focus, 0x100), "focus=false type=focus"},
        {makeEvent(EventType::Resize, 10, 20, 0), "height=20 resizeType=minimize type=resize width=10"},
        {makeEvent(EventType::Resize, 10, 20, 1), "height=20 resizeType=maximize type=resize width=10"},
        {makeEvent(EventType::Resize, 10, 20, 2), "height=20 resizeType=restore type=resize width=10"},
        {makeEvent(EventType::Resize, 10, 20, 5), "height=20 resizeType=??? type=resize width=10"},
        {makeEvent(EventType::Close, 1, 2, 3, 4, 1), "type=close"},
    };
    Frame* frame = globalFrame("f");
    // Everything is queued before the first poll, so the second loop checks the order of the queue
    // as well as the tables.
    for (const Case& c : cases)
        frame->handleEvent(c.event);
    // Oldest first, then no value at all.
    for (const Case& c : cases)
        EXPECT_EQ(value("dump(f:pollEvents())"), c.table);
    // select('#') counts the returned values, which tells returning nothing apart from returning
    // nil.
    EXPECT_EQ(value("select('#', f:pollEvents())"), "0");
    EXPECT_TRUE(frame->events().empty());

    frame->handleEvent(makeEvent(EventType::Menu, 1));
    // True means that no quit is pending. The pump works here without any window system behind it.
    EXPECT_TRUE(Frame::pump());
    EXPECT_EQ(value("select('#', f:pollEvents())"), "0") << "the pump dropped the unpolled event";
}

// Feeds two frames and checks that sys answers from the main one. Held state (down) has to survive
// a pump, while the pressed and released marks last until the next pump.
TEST_F(FrameBindingsTest, SysReadsTheMainFrame)
{
    // Before any Frame everything is up and the mouse at 0, 0.
    EXPECT_EQ(run(R"(
        assert(sys.keyDown("A") == false and sys.keyPressed("enter") == false)
        for b = 0, 2 do assert(not sys.mouseDown(b) and not sys.mousePressed(b) and not sys.mouseReleased(b)) end
        local x, y = sys.mousePos()
        assert(x == 0 and y == 0 and select('#', sys.mousePos()) == 2))"),
              "");

    Frame* other = globalFrame("other");
    Frame* main = globalFrame("main");
    // Set by hand because globalFrame() makes its object without going through Frame.create.
    // TearDown still expects the pointer to be null again once the state has released the frame.
    g_mainFrame = main;
    main->handleEvent(makeEvent(EventType::Key, 65, 0, 'a', 0, 1));
    // E goes down beside enter (13) because "Enter" with a capital is not in the name table and
    // falls back to its first letter. With 13 alone, that check could not show which key was
    // tested.
    main->handleEvent(makeEvent(EventType::Key, 69, 0, 'e', 0, 1));
    main->handleEvent(makeEvent(EventType::Key, 13, 0, 13, 0, 1));
    main->handleEvent(makeEvent(EventType::MouseButton, 30, 40, 2, 0, 1));
    // Button 1 goes down and up between two pumps, so it must read as pressed and released but not
    // down, while button 2 stays held. The release at 32, 42 comes last and sets the position that
    // mousePos() returns.
    main->handleEvent(makeEvent(EventType::MouseButton, 31, 41, 1, 0, 1));
    main->handleEvent(makeEvent(EventType::MouseButton, 32, 42, 1, 0, 0));
    other->handleEvent(makeEvent(EventType::Key, 66, 0, 'b', 0, 1));
    EXPECT_EQ(run(R"(
        assert(sys.keyDown("A") and sys.keyDown("a") and sys.keyPressed("A"))
        assert(sys.keyDown("Enter"), "a name outside the table tests its first letter: E")
        assert(sys.keyDown("enter") and sys.keyPressed("enter"))
        assert(not sys.keyDown("B"), "only the main frame counts")
        assert(not sys.keyDown(""), "the empty name tests code 0")
        assert(sys.mouseDown(2) and sys.mousePressed(2) and not sys.mouseReleased(2))
        assert(not sys.mouseDown(1) and sys.mousePressed(1) and sys.mouseReleased(1))
        assert(not sys.mouseDown(0))
        for _, b in ipairs({3, -1, 2^31, -2^31, 1e300, 0/0}) do
            assert(not sys.mouseDown(b) and not sys.mousePressed(b) and not sys.mouseReleased(b), b)
        end
        local x, y = sys.mousePos()
        assert(x == 32 and y == 42)
        Frame.pumpMessages()
        assert(sys.keyDown("A") and not sys.keyPressed("A"))
        assert(sys.mouseDown(2) and not sys.mousePressed(2) and not sys.mouseReleased(1)))"),
              "");

    EXPECT_EQ(value("sys.getKeyName(13)"), "enter");
    EXPECT_EQ(value("sys.getKeyName(123)"), "f12");
    // Joins the count and the value into one string: "1nil" means that a code without a name
    // returns one nil, not an empty result.
    EXPECT_EQ(value("select('#', sys.getKeyName(12))") + value("sys.getKeyName(12)"), "1nil");
    EXPECT_EQ(value("sys.getKeyName(65 + 2^32)"), "A") << "integers wrap modulo 2^32";
    EXPECT_EQ(value("errorOf(sys.keyDown)"), "bad argument #1 to '?' (string expected, got no value)");
    EXPECT_EQ(value("errorOf(sys.mouseDown, 'x')"), "bad argument #1 to '?' (number expected, got string)");
}

// Uses the fixture without a window system, so the first creations fail because there is none.
// Then a fake one is put in place to refuse a window while a main frame exists. Both times the
// frames, the main frame and the number of proxies must be as before the call.
TEST_F(FrameBindingsTest, ARefusedWindowLeavesNothingBehind)
{
    // Headless: the toolkit never starts.
    int proxies = countProxies(L);
    EXPECT_EQ(value("errorOf(Frame.create)"), "CreateWindowEx failed");
    EXPECT_EQ(value("errorOf(Frame.create, {title = 'x', autoClose = false})"), "CreateWindowEx failed");
    EXPECT_TRUE(g_frames.empty());
    EXPECT_EQ(g_mainFrame, nullptr);
    EXPECT_EQ(countProxies(L), proxies);

    // A refusal after the main frame leaves the main frame.
    FakeWindowSystem system;
    ASSERT_EQ(run("main = Frame.create()"), "");
    Frame* main = globalObject<Frame>("main");
    ASSERT_EQ(g_mainFrame, main);
    system.refuse = true;
    // Counted afresh, since the main frame has added a proxy of its own since the first count.
    proxies = countProxies(L);
    EXPECT_EQ(value("errorOf(Frame.create)"), "CreateWindowEx failed");
    EXPECT_EQ(g_mainFrame, main);
    EXPECT_EQ(g_frames.size(), 1);
    EXPECT_EQ(countProxies(L), proxies);
    // The fake window system is local to this test and is gone before TearDown runs, so the state
    // has to be closed here, while the main frame's window can still be destroyed through it.
    closeState();
}

// Adds a fake window system that lasts for the whole test. As a member it is destroyed after
// TearDown, so the windows of Frames that are still open when the state closes have a system to go
// back to.
class FakeFrameTest : public FrameBindingsTest
{
protected:
    void TearDown() override
    {
        // Closes the state first, and with it the remaining Frames. Before that, windows may
        // rightly still be open.
        FrameBindingsTest::TearDown();
        EXPECT_TRUE(system.windows.empty()) << "every native window went with its Frame";
    }

    FakeWindowSystem system;
};

TEST_F(FakeFrameTest, CreateWithDefaults)
{
    ASSERT_EQ(run("f = Frame.create()"), "");
    Frame* frame = globalObject<Frame>("f");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(g_mainFrame, frame);
    FakeNativeWindow* native = system.last();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->spec.x, 100);
    EXPECT_EQ(native->spec.y, 100);
    EXPECT_EQ(native->spec.width, 500);
    EXPECT_EQ(native->spec.height, 500);
    EXPECT_EQ(native->spec.title, "brisk");
    EXPECT_TRUE(native->spec.decorated);
    EXPECT_FALSE(native->spec.resizable);
    // DestroyOnClose comes from autoClose, which is on unless turned off. QuitOnDestroy is there
    // because this is the first frame and so became the main one.
    EXPECT_EQ(frame->window().getFlags(), uint32_t(Window::DestroyOnClose | Window::QuitOnDestroy));
    EXPECT_EQ(system.parents.back(), nullptr);
    EXPECT_EQ(value("dump(f:getSize())"), "1=500 2=500 3=0 4=0");
    EXPECT_EQ(value("dump(f:getPosition())"), "1=100 2=100 3=0 4=0");
    EXPECT_EQ(value("f:hasFocus()"), "true");
    // The creation's resize reached nobody.
    EXPECT_EQ(value("select('#', f:pollEvents())"), "0");
    EXPECT_EQ(value("f.type"), "Frame");
}

// The main frame is made first and kept, so the frames of the table are all secondary ones and
// their flags come from the options alone.
TEST_F(FakeFrameTest, CreateOptions)
{
    ASSERT_EQ(run("main = Frame.create{x = -5, y = 7, width = 64, height = 48, title = 'Main', resizable = true}"),
              "");
    FakeNativeWindow* native = system.last();
    EXPECT_EQ(native->spec.x, -5);
    EXPECT_EQ(native->spec.y, 7);
    EXPECT_EQ(native->spec.width, 64);
    EXPECT_EQ(native->spec.height, 48);
    EXPECT_EQ(native->title(), "Main");
    EXPECT_TRUE(native->spec.resizable);
    EXPECT_EQ(value("dump(main:getSize())"), "1=64 2=48 3=0 4=0");
    Frame* main = globalObject<Frame>("main");

    struct Case
    {
        const char* options;
        uint32_t flags;   // the main frame exists: never QuitOnDestroy
    };
    // Nil and an empty table give the defaults, and an option given as false adds no flag. The
    // last entry has numbers far outside the int range, a NaN and a number for the title: creation
    // must accept them all, though the resulting geometry is not checked.
    const Case cases[] = {
        {"nil", Window::DestroyOnClose},
        {"{}", Window::DestroyOnClose},
        {"{fullscreen = true}", Window::DestroyOnClose | Window::Fullscreen},
        {"{fullscreen = false, resizable = false}", Window::DestroyOnClose},
        {"{resizable = true, borderless = true}", Window::DestroyOnClose | Window::Resizable | Window::Borderless},
        {"{dialog = true, autoClose = true}", Window::DestroyOnClose | Window::Dialog},
        {"{autoClose = false}", 0},
        {"{autoClose = false, fullscreen = true, resizable = true, borderless = true, dialog = true}",
         Window::Fullscreen | Window::Resizable | Window::Borderless | Window::Dialog},
        {"{x = 2^40, width = 1e300, height = 0/0, title = 12}", Window::DestroyOnClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(run(std::string("g = Frame.create(") + c.options + ")"), "");
        Frame* frame = globalObject<Frame>("g");
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->window().getFlags(), c.flags);
        EXPECT_EQ(g_mainFrame, main);
        // Each frame is disposed of before the next one is made, which leaves the main window as
        // the last in the fake's list. The title check after the loop relies on that.
        EXPECT_EQ(run("g:dispose() g = nil"), "");
    }
    EXPECT_EQ(system.last()->title(), "Main");

    ASSERT_EQ(run("child = Frame.create{parent = main, title = 'Child'}"), "");
    // The parent option is a Frame in Lua but reaches the window system as that frame's native
    // handle.
    EXPECT_EQ(system.parents.back(), main->window().getHandle());
    EXPECT_EQ(system.last()->title(), "Child");
}

// Closes three windows in turn, from the mildest effect to the strongest: one without autoClose, a
// secondary one and the main one. The main one must come last, as its closing makes the pump
// report the end of the program.
TEST_F(FakeFrameTest, ClosingWindows)
{
    ASSERT_EQ(run("main = Frame.create() second = Frame.create() keeper = Frame.create{autoClose = false}"), "");
    ASSERT_EQ(system.windows.size(), 3u);
    // The windows are listed in creation order. The pointers are taken now because the test goes
    // on reading alive after a window has closed.
    FakeNativeWindow* mainNative = system.windows[0];
    FakeNativeWindow* secondNative = system.windows[1];
    FakeNativeWindow* keeperNative = system.windows[2];

    // Without autoClose, closing only queues the event.
    keeperNative->listener().closeRequested();
    EXPECT_TRUE(keeperNative->alive);
    EXPECT_EQ(value("dump(keeper:pollEvents())"), "type=close");
    EXPECT_TRUE(Frame::pump());

    // A second frame's window closes itself and ends nothing.
    secondNative->listener().closeRequested();
    EXPECT_FALSE(secondNative->alive);
    // The close event is still delivered although the native window has already gone, so a script
    // learns of it from its next poll.
    EXPECT_EQ(value("dump(second:pollEvents())"), "type=close");
    EXPECT_TRUE(Frame::pump());
    // Its Frame lives on; everything it is asked is harmless.
    EXPECT_EQ(run(R"(
        second:setTitle("gone") second:setMenuBar(Menu.create()) second:setCursor(Cursor.createSystemCursor("hand"))
        second:showCursor(true) second:setMouseMotionMode("relative") second:hide()
        assert(dump(second:getPosition()) == "1=0 2=0 3=0 4=0"))"),
              "");

    // The main frame's ends the program at the next pump.
    mainNative->listener().closeRequested();
    EXPECT_FALSE(mainNative->alive);
    // The quit is reported once and used up: this pump returns false and the following one true
    // again.
    EXPECT_FALSE(Frame::pump());
    EXPECT_TRUE(Frame::pump());
}

// Disposing of the main frame from a script must not end the program, unlike closing its window.
// The frame that remains is not promoted: the main frame stays null until the next Frame.create,
// which takes the place although another frame exists.
TEST_F(FakeFrameTest, DisposingTheMainFrameMakesRoomForANewOne)
{
    ASSERT_EQ(run("main = Frame.create() other = Frame.create()"), "");
    Frame* other = globalObject<Frame>("other");
    EXPECT_EQ(other->window().getFlags() & Window::QuitOnDestroy, 0u);
    // The destruction's quit message is drained with the window.
    ASSERT_EQ(run("main:dispose()"), "");
    EXPECT_EQ(g_mainFrame, nullptr);
    EXPECT_TRUE(Frame::pump());
    // The method is fetched from the proxy first and then called with it, so the error comes from
    // the check of the argument: the proxy outlives its object.
    EXPECT_EQ(value("errorOf(main.setTitle, main, 'x')"), "bad argument #1 to '?' (object disposed)");

    // Collection does the same.
    ASSERT_EQ(run("main = Frame.create() main = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(g_mainFrame, nullptr);
    // The one left is other, which was neither disposed of nor collected.
    EXPECT_EQ(g_frames.size(), 1);
    EXPECT_TRUE(Frame::pump());

    ASSERT_EQ(run("main = Frame.create()"), "");
    Frame* main = globalObject<Frame>("main");
    EXPECT_EQ(g_mainFrame, main);
    EXPECT_NE(main->window().getFlags() & Window::QuitOnDestroy, 0u);
}

// Builds a menu in Lua, drops the sub-menus' proxies before the bar is attached, and reads the
// result from the fake's view. The end covers cycles: a menu cannot hold itself, and with a
// holding b and b holding c, neither b nor c may take a. A fresh menu under c is still fine, so
// depth alone is no reason to refuse.
TEST_F(FakeFrameTest, MenuBarsAndSubMenus)
{
    ASSERT_EQ(run(R"(
        f = Frame.create()
        bar = Menu.create()
        local game = Menu.create()
        game:addItem(1, "&Restart", "Super+R")
        game:addSeparator()
        game:addItem(70000, "&Quit")
        game:enableItem(70000, false)
        local deeper = Menu.create()
        deeper:addItem(3, "Deep")
        game:addSubMenu(deeper, "&More")
        bar:addSubMenu(game, "&Game")
        bar:addItem(2 + 2^32, "Top", nil)
        -- The sub-menus' proxies go; the bar keeps them.
        game = nil deeper = nil
        collectgarbage() collectgarbage()
        f:setMenuBar(bar))"),
              "");
    FakeNativeWindow* native = system.last();
    ASSERT_NE(native->bar, nullptr);
    EXPECT_EQ(native->bar->labels(), (std::vector<std::string>{"_Game>", "Top"}));
    // The id was given as 2 + 2^32, and its low 32 bits are 2.
    EXPECT_EQ(native->bar->entries[1].id, 2);
    testing_support::FakeMenuView* game = native->bar->entries[0].sub;
    ASSERT_NE(game, nullptr);
    // In the view "&" has become "_" and Super+R has become Ctrl+R. The fake's labels show the
    // shortcut after "|", a separator as "-" and a sub-menu with a closing ">".
    EXPECT_EQ(game->labels(), (std::vector<std::string>{"_Restart|Ctrl+R", "-", "_Quit", "_More>"}));
    // Quit was disabled before the bar reached the window, so the view has to take over the state
    // of an item and not just its label.
    EXPECT_FALSE(game->entries[2].enabled);
    EXPECT_EQ(game->entries[3].sub->labels(), std::vector<std::string>{"Deep"});

    // The window keeps its bar after the proxy is gone.
    ASSERT_EQ(run("bar = nil collectgarbage() collectgarbage()"), "");
    EXPECT_NE(native->bar, nullptr);
    // Nil is allowed here and removes the bar, whereas setCursor refuses nil, as BadArguments
    // checks.
    ASSERT_EQ(run("f:setMenuBar(nil)"), "");
    EXPECT_EQ(native->bar, nullptr);

    // Cycles are refused.
    EXPECT_EQ(run(R"(
        local a, b, c = Menu.create(), Menu.create(), Menu.create()
        assert(errorOf(a.addSubMenu, a, a, "self") == "invalid sub-menu")
        a:addSubMenu(b, "b") b:addSubMenu(c, "c")
        assert(errorOf(c.addSubMenu, c, a, "loop") == "invalid sub-menu")
        assert(errorOf(b.addSubMenu, b, a, "loop") == "invalid sub-menu")
        c:addSubMenu(Menu.create(), "fine"))"),
              "");
}

TEST_F(FakeFrameTest, CursorsAndMouseModes)
{
    testing_support::TempDir dir;
    core::Image image(16, 16);
    image.fillRect(0, 0, 8, 16, core::Color(255, 255, 255, 255));
    image.save(dir.file("cursor.png").c_str(), true);
    // The file exists but holds no picture, which separates the error for an unknown format from
    // the one for a missing file.
    dir.write("text.xyz", "not a picture at all, just some text that is long enough");
    // Lua makes its own copy of the string. The global lets the scripts below build file names
    // inside the temporary folder.
    lua_pushstring(L, dir.path().c_str());
    lua_setglobal(L, "dir");

    ASSERT_EQ(run("f = Frame.create() c = Cursor.create(dir .. '/cursor.png', 3, 7) f:setCursor(c)"), "");
    core::Cursor* cursor = globalObject<core::Cursor>("c");
    ASSERT_NE(cursor, nullptr);
    // A cursor made from a picture reports -1 here, while the system cursors below report 0 to 5.
    EXPECT_EQ(cursor->getSystemCursor(), -1);
    EXPECT_EQ(cursor->getImage().width, 16);
    EXPECT_EQ(cursor->getImage().hotX, 3);
    EXPECT_EQ(cursor->getImage().hotY, 7);
    ASSERT_FALSE(system.classCursors.empty());
    EXPECT_EQ(system.classCursors.back().second, cursor->getNative());

    // The order matters: the index of each name is the number that getSystemCursor() must return
    // for it, so "hand" has to give 3.
    const char* kinds[] = {"arrow", "ibeam", "wait", "hand", "split_horizontal", "split_vertical"};
    for (int kind = 0; kind < 6; ++kind) {
        ASSERT_EQ(run(std::string("s = Cursor.createSystemCursor('") + kinds[kind] + "') f:setCursor(s)"), "");
        EXPECT_EQ(globalObject<core::Cursor>("s")->getSystemCursor(), kind);
    }
    EXPECT_EQ(value("errorOf(Cursor.create, dir .. '/missing.png', 0, 0)"), "File not found: " + dir.file("missing.png"));
    EXPECT_EQ(value("errorOf(Cursor.create, dir .. '/text.xyz', 0, 0)"),
              "Unknown file format: " + dir.file("text.xyz"));

    // The pointer hides and shows; the cursor stays the window's.
    ASSERT_EQ(run("f:showCursor(false)"), "");
    EXPECT_TRUE(system.pointerHidden);
    ASSERT_EQ(run("f:showCursor(true)"), "");
    EXPECT_FALSE(system.pointerHidden);

    // Relative mode: one motion per pump, the sum of what moved, {0, 0} with no input.
    Frame* frame = globalObject<Frame>("f");
    ASSERT_EQ(run("f:setMouseMotionMode('relative')"), "");
    EXPECT_EQ(frame->window().getMouseMotionMode(), Window::Relative);
    EXPECT_TRUE(Frame::pump());
    // Nothing moved, yet there is one motion event, and the next poll is empty. Back in normal
    // mode a pump without input queues nothing.
    EXPECT_EQ(value("dump(f:pollEvents())"), "type=mouse_motion x=0 y=0");
    EXPECT_EQ(value("select('#', f:pollEvents())"), "0");
    ASSERT_EQ(run("f:setMouseMotionMode('normal')"), "");
    EXPECT_TRUE(Frame::pump());
    EXPECT_EQ(value("select('#', f:pollEvents())"), "0");

    ASSERT_EQ(run("f:hide()"), "");
    EXPECT_TRUE(system.last()->hidden);
}

TEST_F(FakeFrameTest, BadArguments)
{
    // One live object of each class serves as the wrong type for the others. The disposed menu d
    // has the right type, so it must bring "object disposed" instead of a type error.
    ASSERT_EQ(run("f = Frame.create() m = Menu.create() c = Cursor.createSystemCursor('arrow') d = Menu.create() "
                  "d:dispose()"),
              "");
    struct Case
    {
        const char* call;
        const char* error;
    };
    // Each call is a function followed by its arguments, put into errorOf(...). Methods get their
    // object explicitly, so it counts as argument 1 and the first real parameter as 2. A bad
    // option is reported against the whole table, argument 1, with the field named in the text.
    // Enum names must match in case: 'Relative' and 'Wait' are refused.
    const Case cases[] = {
        {"Frame.setTitle, m, 'x'", "bad argument #1 to '?' (Frame expected, got userdata)"},
        {"Frame.hasFocus, 5", "bad argument #1 to '?' (Frame expected, got number)"},
        {"Menu.addItem, f, 1, 'x'", "bad argument #1 to '?' (Menu expected, got userdata)"},
        {"Menu.addSeparator, d", "bad argument #1 to '?' (object disposed)"},
        {"Menu.addSubMenu, m, d, 'x'", "bad argument #2 to '?' (object disposed)"},
        {"Menu.addSubMenu, m, c, 'x'", "bad argument #2 to '?' (Menu expected, got userdata)"},
        {"Frame.setCursor, f, nil", "bad argument #2 to '?' (Cursor expected, got nil)"},
        {"Frame.setCursor, f, m", "bad argument #2 to '?' (Cursor expected, got userdata)"},
        {"Frame.setMenuBar, f, c", "bad argument #2 to '?' (Menu expected, got userdata)"},
        {"Frame.setMouseMotionMode, f, 'Relative'", "bad argument #2 to '?' (invalid enum)"},
        {"Cursor.createSystemCursor, 'Wait'", "bad argument #1 to '?' (invalid enum)"},
        {"Frame.create, 5", "bad argument #1 to '?' (table expected, got number)"},
        {"Frame.create, {fullscreen = 1}", "bad argument #1 to '?' (field 'fullscreen': boolean expected, got number)"},
        {"Frame.create, {autoClose = 'no'}", "bad argument #1 to '?' (field 'autoClose': boolean expected, got string)"},
        {"Frame.create, {parent = m}", "bad argument #1 to '?' (field 'parent': Frame expected, got userdata)"},
        {"Frame.create, {parent = {}}", "bad argument #1 to '?' (field 'parent': Frame expected, got table)"},
        {"Frame.create, {x = 'left'}", "bad argument #1 to '?' (field 'x': number expected, got string)"},
        {"Frame.create, {title = {}}", "bad argument #1 to '?' (field 'title': string expected, got table)"},
        {"Menu.addItem, m, 'one', 'x'", "bad argument #2 to '?' (number expected, got string)"},
        {"Menu.addItem, m, 1, 'x', {}", "bad argument #4 to '?' (string expected, got table)"},
        {"Cursor.create, nil, 1, 2", "bad argument #1 to '?' (string expected, got nil)"},
        {"Cursor.create, 'x.png', 1", "bad argument #3 to '?' (number expected, got no value)"},
    };
    // Several cases fail inside Frame.create, so the count is compared afterwards to show that a
    // refused option leaves no half-made frame behind.
    int frames = g_frames.size();
    for (const Case& c : cases)
        EXPECT_EQ(value(std::string("errorOf(") + c.call + ")"), c.error) << c.call;
    EXPECT_EQ(g_frames.size(), frames);
    // Huge integers wrap instead of failing.
    EXPECT_EQ(run("m:addItem(1e300, 'huge') m:enableItem(0/0, true) Cursor.createSystemCursor('wait')"), "");
}

} // namespace
