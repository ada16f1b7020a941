// Frame, Menu and Cursor on the real toolkit under Xvfb: in-process cases drive GDK events into
// the windows of a Lua state; process cases run delvhold on the display and act on its windows
// through X, as a user (or a window manager) would.
#include "support/ScriptTest.h"
#include "core/src/Color"
#include "core/src/Cursor"
#include "core/src/Image"
#include "host/Application.h"
#include "host/Frame.h"
#include "host/FrameBindings.h"
#include "host/SysModule.h"
#include "platform/Toolkit.h"
#include "platform/Window.h"
#include "support/LuaStateTest.h"
#include "support/TempDir.h"
#include "support/gl/GLTest.h"
#include "support/render/CrossCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// X's headers come last: their macros and their Window type would clash with the rest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "support/GtkWindow.h"

namespace {

using testing_support::childOfType;
using testing_support::childrenOf;
using testing_support::clientArea;
using testing_support::outerSize;
using testing_support::sendDelete;
using testing_support::sendKey;
using testing_support::shownCursor;
using testing_support::toplevel;
using testing_support::warpPointer;

// This binary needs the real toolkit, and a GTK critical fails it.
const bool kPrepared = [] {
    unsetenv("DELVHOLD_HEADLESS");
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    return true;
}();

// Frames of the run loop, without the display call: until done or the time is up, a bound for a
// hang (on a busy machine the X server and the toolkit may take seconds).
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
    while (g_get_monotonic_time() < deadline) {
        Frame::pump();
        if (done())
            return true;
        g_usleep(2000);
    }
    return done();
}

bool focus(const Frame& frame)
{
    GtkWindow* window = GTK_WINDOW(toplevel(frame.window()));
    gtk_window_present(window);
    return pumpUntil([window] { return gtk_window_has_toplevel_focus(window) != 0; });
}

// Waits until the server has handled every request so far, so that the events they cause (a warp's
// motion) are queued for the next pump.
void syncServer()
{
    XSync(gdk_x11_display_get_xdisplay(gdk_display_get_default()), False);
}

// The size and hot spot of the cursor the X server shows now.
std::string serverCursor()
{
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSync(display, False);
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image)
        return "none";
    std::string text = std::to_string(image->width) + "x" + std::to_string(image->height) + " hot " +
                       std::to_string(image->xhot) + "," + std::to_string(image->yhot);
    XFree(image);
    return text;
}

class FrameGui : public testing_support::LuaStateTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::uiAvailable()) << "no display; run under xvfb-run";
        LuaStateTest::SetUp();
    }

    void registerBindings(lua_State* L) override
    {
        registerSysModule(L);
        registerFrameClasses(L);
        ASSERT_EQ(run(testing_support::kLuaTestHelpers), "");
        ASSERT_EQ(run(R"(
            function vec(x, y, z, w) return {x, y, z, w} end
            function lastEvent(f)
                local last
                for e in function() return f:pollEvents() end do last = e end
                return dump(last)
            end)"),
                  "");
    }

    void TearDown() override
    {
        LuaStateTest::TearDown();
        EXPECT_TRUE(g_frames.empty());
        EXPECT_EQ(g_mainFrame, nullptr);
        // No quit message left for the next case.
        EXPECT_TRUE(Frame::pump());
    }
};

TEST_F(FrameGui, CreateOpensTheDefaultWindow)
{
    ASSERT_EQ(run("f = Frame.create()"), "");
    Frame* frame = globalObject<Frame>("f");
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(toplevel(frame->window()), nullptr);
    EXPECT_EQ(g_mainFrame, frame);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel(frame->window()))), "brisk");
    EXPECT_EQ(value("dump(f:getSize())"), "1=500 2=500 3=0 4=0");
    EXPECT_EQ(value("dump(f:getPosition())"), "1=100 2=100 3=0 4=0");
    EXPECT_EQ(gtk_widget_get_allocated_width(clientArea(frame->window())), 500);
    EXPECT_EQ(gtk_widget_get_allocated_height(clientArea(frame->window())), 500);

    ASSERT_EQ(run("f:hide()"), "");
    EXPECT_FALSE(gtk_widget_get_visible(toplevel(frame->window())));
}

TEST_F(FrameGui, AMenuBarKeepsTheOuterSize)
{
    ASSERT_EQ(run("f = Frame.create{title = 'Bar'}"), "");
    Frame* frame = globalObject<Frame>("f");
    int outerWidth = 0, outerHeight = 0;
    outerSize(frame->window(), outerWidth, outerHeight);
    ASSERT_EQ(run(R"(
        bar = Menu.create()
        local game = Menu.create()
        game:addItem(70000, "&Far away")
        bar:addSubMenu(game, "&Game")
        f:setMenuBar(bar))"),
              "");
    std::string resize;
    ASSERT_TRUE(pumpUntil([&] {
        resize = value("dump(f:pollEvents())");
        return resize != "nil";
    }));
    GtkWidget* bar = childOfType(frame->window(), GTK_TYPE_MENU_BAR);
    ASSERT_NE(bar, nullptr);
    int barHeight = gtk_widget_get_allocated_height(bar);
    EXPECT_GT(barHeight, 5);
    int clientHeight = 500 - barHeight;
    EXPECT_EQ(resize, "height=" + std::to_string(clientHeight) + " resizeType=restore type=resize width=500");
    EXPECT_EQ(value("dump(f:getSize())"), "1=500 2=" + std::to_string(clientHeight) + " 3=0 4=0");
    int width = 0, height = 0;
    outerSize(frame->window(), width, height);
    EXPECT_EQ(width, outerWidth);
    EXPECT_EQ(height, outerHeight);

    // The item with the id beyond 16 bits.
    GtkWidget* game = gtk_menu_item_get_submenu(GTK_MENU_ITEM(childrenOf(bar)[0]));
    ASSERT_NE(game, nullptr);
    Frame::pump();
    gtk_menu_item_activate(GTK_MENU_ITEM(childrenOf(game)[0]));
    EXPECT_EQ(value("dump(f:pollEvents())"), "id=70000 type=menu");
}

TEST_F(FrameGui, AKeyPressIsPressedInItsFrameOnly)
{
    ASSERT_EQ(run("f = Frame.create{title = 'Keys'}"), "");
    Frame* frame = globalObject<Frame>("f");
    ASSERT_TRUE(focus(*frame));
    EXPECT_EQ(value("f:hasFocus()"), "true");
    Frame::pump();

    sendKey(frame->window(), true, GDK_KEY_a);
    EXPECT_EQ(value("sys.keyPressed('A')"), "true");
    EXPECT_EQ(value("sys.keyDown('A')"), "true");
    EXPECT_EQ(value("dump(f:pollEvents())"), "char=a down=true key=A keyCode=65 modifiers=0 type=key");

    Frame::pump();
    EXPECT_EQ(value("sys.keyPressed('A')"), "false");
    EXPECT_EQ(value("sys.keyDown('A')"), "true");
    // The auto-repeat.
    sendKey(frame->window(), true, GDK_KEY_a);
    EXPECT_EQ(value("sys.keyPressed('A')"), "false");
    Frame::pump();
    sendKey(frame->window(), false, GDK_KEY_a);
    EXPECT_EQ(value("sys.keyDown('A')"), "false");
    EXPECT_EQ(value("dump(f:pollEvents())"), "char=a down=false key=A keyCode=65 modifiers=0 type=key");
}

TEST_F(FrameGui, ClosingWindows)
{
    ASSERT_EQ(run("main = Frame.create{title = 'Main'} second = Frame.create{title = 'Second', x = 650} "
                  "keeper = Frame.create{title = 'Keeper', autoClose = false, x = 300}"),
              "");
    Frame* main = globalObject<Frame>("main");
    Frame* second = globalObject<Frame>("second");
    Frame* keeper = globalObject<Frame>("keeper");
    EXPECT_TRUE(Frame::pump());

    sendDelete(keeper->window());
    EXPECT_NE(toplevel(keeper->window()), nullptr);
    EXPECT_EQ(value("lastEvent(keeper)"), "type=close");
    EXPECT_TRUE(Frame::pump());

    sendDelete(second->window());
    EXPECT_EQ(toplevel(second->window()), nullptr);
    EXPECT_TRUE(Frame::pump());
    EXPECT_EQ(run("second:setTitle('gone') assert(dump(second:getSize()) ~= nil)"), "");

    // Disposing the main frame drains its quit message; the next Frame is the main one.
    ASSERT_EQ(run("main:dispose()"), "");
    EXPECT_EQ(g_mainFrame, nullptr);
    EXPECT_TRUE(Frame::pump());
    ASSERT_EQ(run("main = Frame.create{title = 'New main'}"), "");
    main = globalObject<Frame>("main");
    EXPECT_EQ(g_mainFrame, main);

    // Closed by the user, it ends the program at the next pump.
    sendDelete(main->window());
    EXPECT_EQ(toplevel(main->window()), nullptr);
    EXPECT_FALSE(Frame::pump());
}

TEST_F(FrameGui, CursorsAndRelativeMode)
{
    testing_support::TempDir dir;
    core::Image image(16, 16);
    image.fillRect(0, 0, 16, 16, core::Color(0, 0, 0, 255));
    image.save(dir.file("cursor.png").c_str(), true);
    lua_pushstring(L, dir.path().c_str());
    lua_setglobal(L, "dir");

    ASSERT_EQ(run("f = Frame.create{title = 'Cursor'} c = Cursor.create(dir .. '/cursor.png', 3, 7) f:setCursor(c)"),
              "");
    Frame* frame = globalObject<Frame>("f");
    GdkCursor* shown = shownCursor(frame->window());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(shown), GDK_CURSOR_IS_PIXMAP);
    // The X server shows it over the client area with its hot spot.
    int rootX = 0, rootY = 0;
    frame->window().getHandle()->clientToRoot(100, 100, rootX, rootY);
    warpPointer(rootX, rootY);
    // The pointer's entering makes the server show it.
    EXPECT_TRUE(pumpUntil([] { return serverCursor() == "16x16 hot 3,7"; })) << serverCursor();

    ASSERT_EQ(run("f:showCursor(false)"), "");
    EXPECT_EQ(gdk_cursor_get_cursor_type(shownCursor(frame->window())), GDK_BLANK_CURSOR);
    ASSERT_EQ(run("f:showCursor(true)"), "");
    EXPECT_EQ(shownCursor(frame->window()), shown);
    EXPECT_TRUE(pumpUntil([] { return serverCursor() == "16x16 hot 3,7"; })) << serverCursor();

    // One summed motion per frame, none moved.
    ASSERT_TRUE(focus(*frame));
    ASSERT_EQ(run("f:setMouseMotionMode('relative')"), "");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        syncServer();
        EXPECT_TRUE(Frame::pump());
        EXPECT_EQ(value("dump(f:pollEvents())"), "type=mouse_motion x=0 y=0");
        EXPECT_EQ(value("select('#', f:pollEvents())"), "0");
    }
    ASSERT_EQ(run("f:setMouseMotionMode('normal') f:setCursor(Cursor.createSystemCursor('arrow'))"), "");
}

// Script code that runs inside the calls, the vec constructor of the results or a finaliser during
// the event tables' allocations, may dispose the frame: the calls use nothing of it afterwards.
TEST_F(FrameGui, ScriptCodeInsideTheCallsMayDisposeTheFrame)
{
    ASSERT_EQ(run(testing_support::kHostileFinalisers), "");
    for (const char* call : {"getSize", "getPosition"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(value(std::string(R"((function()
            local f = Frame.create{title = 'Disposed by vec'}
            local real = vec
            vec = function(...) f:dispose() return real(...) end
            local ok, result = pcall(f.)") + call + R"(, f)
            vec = real
            return tostring(ok) .. " " .. dump(result) .. " " .. tostring(f:isDisposed())
        end)())"),
                  std::string("true ") + (call == std::string("getSize") ? "1=500 2=500" : "1=100 2=100") +
                      " 3=0 4=0 true");
    }

    ASSERT_EQ(run("f = Frame.create{title = 'Disposed while polled'}"), "");
    Frame* frame = globalObject<Frame>("f");
    ASSERT_TRUE(focus(*frame));
    Frame::pump();
    for (int i = 0; i < 500; ++i) {
        sendKey(frame->window(), true, GDK_KEY_a);
        sendKey(frame->window(), false, GDK_KEY_a);
    }
    std::string polled = value(R"((function()
        local polled = 0
        local hits = hostile(f.pollEvents, function() f:dispose() end, function()
            while not f:isDisposed() and f:pollEvents() do polled = polled + 1 end
        end)
        f = nil
        return hits .. " " .. polled
    end)())");
    EXPECT_GT(std::atoi(polled.c_str()), 0) << polled;
    EXPECT_TRUE(g_frames.empty());
}

// ---- the executable on the display ----

class XClient
{
public:
    XClient() : m_display(XOpenDisplay(nullptr)) {}
    ~XClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool open() const { return m_display != nullptr; }

    // A mapped top-level window with that title (or, with prefix, a title that starts so),
    // waited for; 0 when none came.
    ::Window waitForWindow(const std::string& title, int milliseconds = 30000, bool prefix = false)
    {
        gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
        for (;;) {
            if (::Window found = find(title, prefix))
                return found;
            if (g_get_monotonic_time() >= deadline)
                return 0;
            g_usleep(20000);
        }
    }

    // Gives the window the input focus and waits until the server reports it there; false when
    // it never came. Input sent afterwards reaches the program after its focus event.
    bool giveFocus(::Window window, int milliseconds = 10000)
    {
        gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
        for (;;) {
            if (viewable(window)) {
                XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
                XSync(m_display, False);
                ::Window focused = 0;
                int revert = 0;
                XGetInputFocus(m_display, &focused, &revert);
                if (focused == window)
                    return true;
            }
            if (g_get_monotonic_time() >= deadline)
                return false;
            g_usleep(20000);
        }
    }

    void key(KeySym keysym, bool press)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), press ? True : False, CurrentTime);
        XSync(m_display, False);
    }

    // The pointer moved to the point, then the left button: the server handles them in order.
    void button(::Window window, int x, int y, bool press)
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(m_display, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, press ? True : False, CurrentTime);
        XSync(m_display, False);
    }

    // The CARDINAL words of the window's property; empty when it has none.
    std::vector<unsigned long> cardinals(::Window window, const char* property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> words;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1 << 20, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
            words.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return words;
    }

    bool viewable(::Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // The window's pixels as the server shows them, its bottom-left corner at (0, height - 1):
    // the last rows are the client area below the menu bar. Empty when it cannot be read.
    core::Image grab(::Window window)
    {
        XSync(m_display, False);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return core::Image();
        XImage* image = XGetImage(m_display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (!image)
            return core::Image();
        core::Image out(attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                out.setPixel(x, y, core::Color(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255));
            }
        XDestroyImage(image);
        return out;
    }

    // What a window manager sends for the close box.
    void close(::Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    ::Window find(const std::string& title, bool prefix)
    {
        XSync(m_display, False);
        ::Window root = DefaultRootWindow(m_display), parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name) {
                bool matches = prefix ? std::string(name).rfind(title, 0) == 0 : title == name;
                if (matches && viewable(children[i]))
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* m_display;
};

std::vector<std::string> displayVariables()
{
    // The toolkit's settings and fonts of the test's configuration; the sample's sound on a device
    // that opens on any machine.
    std::vector<std::string> variables = {"DELVHOLD_HEADLESS=0", "SDL_AUDIODRIVER=dummy"};
    std::vector<std::string> inherited = testing_support::inheritedVariables(
        {"DISPLAY", "XAUTHORITY", "NO_AT_BRIDGE", "GSETTINGS_BACKEND", "XDG_CONFIG_DIRS", "FONTCONFIG_FILE"});
    variables.insert(variables.end(), inherited.begin(), inherited.end());
    return variables;
}

// Runs delvhold on the display in the background while the test acts on its windows.
class DisplayRun
{
public:
    // extra adds variables to the display's; the run ends after at most seconds.
    explicit DisplayRun(ScriptFolder& folder, std::vector<std::string> args = {}, std::vector<std::string> extra = {},
                        int seconds = 60)
        : m_thread([this, &folder, args, extra, seconds] {
              std::vector<std::string> variables = displayVariables();
              variables.insert(variables.end(), extra.begin(), extra.end());
              m_run = folder.run(args, variables, true, seconds);
          })
    {
    }
    ~DisplayRun()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    const ScriptRun& wait()
    {
        m_thread.join();
        return m_run;
    }

private:
    ScriptRun m_run;
    std::thread m_thread;
};

TEST(FrameProcessGui, ClosingTheMainWindowEndsTheProgramWith0)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local f = Frame.create{title = "close me"}
        local start = sys.clock()
        sys.displayFunc(function()
            if sys.clock() - start > 40 then error("never closed") end
        end))");
    DisplayRun process(folder);
    ::Window window = x.waitForWindow("close me");
    ASSERT_NE(window, 0ul);
    x.close(window);
    const ScriptRun& run = process.wait();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.log, "") << run;
}

// _NET_WM_ICON holds the width, the height, then one ARGB word per pixel.
TEST(FrameProcessGui, OnlyTheMainWindowShowsTheProgramsIcon)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local main = Frame.create{title = "icon main"}
        local other = Frame.create{title = "icon other", x = 400}
        local dialog = Frame.create{title = "icon dialog", dialog = true, parent = main, x = 800}
        local start = sys.clock()
        sys.displayFunc(function()
            if sys.clock() - start > 40 then error("never closed") end
        end))");
    DisplayRun process(folder);
    ::Window main = x.waitForWindow("icon main");
    ::Window other = x.waitForWindow("icon other");
    ::Window dialog = x.waitForWindow("icon dialog");
    ASSERT_NE(main, 0ul);
    ASSERT_NE(other, 0ul);
    ASSERT_NE(dialog, 0ul);

    std::vector<unsigned long> icon = x.cardinals(main, "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 2u + 48 * 48);
    EXPECT_EQ(icon[0], 48u);
    EXPECT_EQ(icon[1], 48u);
    // Transparent outside the tile's rounded corner, opaque at its centre.
    EXPECT_EQ(icon[2] >> 24 & 0xff, 0u);
    EXPECT_EQ(icon[2 + 24 * 48 + 24] >> 24 & 0xff, 255u);
    EXPECT_TRUE(x.cardinals(other, "_NET_WM_ICON").empty());
    EXPECT_TRUE(x.cardinals(dialog, "_NET_WM_ICON").empty());

    x.close(main);
    const ScriptRun& run = process.wait();
    EXPECT_EQ(run.exitCode(), 0) << run;
}

TEST(FrameProcessGui, AnErrorAfterCreateHidesTheWindowAndEndsWith255)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local f = Frame.create{title = "failing", fullscreen = true}
        f:showCursor(false)
        local frames = 0
        sys.displayFunc(function()
            frames = frames + 1
            if frames == 5 then error("display failure") end
        end))");
    DisplayRun process(folder);
    ::Window box = x.waitForWindow("Software Failure");
    ASSERT_NE(box, 0ul);
    // The main window went before the box came.
    EXPECT_EQ(x.waitForWindow("failing", 0), 0ul);
    x.close(box);
    const ScriptRun& run = process.wait();
    EXPECT_EQ(run.exitCode(), 255) << run;
    EXPECT_TRUE(contains(run.log, "display failure")) << run;
    // The box's text reaches the terminal too.
    EXPECT_TRUE(contains(run.err(), "Software Failure: ")) << run;
    EXPECT_TRUE(contains(run.err(), "display failure")) << run;
    EXPECT_TRUE(contains(run.err(), "Information about this error has been written to:\n" + folder.crashLogPath()))
        << run;
}

TEST(FrameProcessGui, TheSampleGameOpensItsWindow)
{
    ScriptFolder folder;
    ASSERT_EQ(folder.packSampleGame().exitCode, 0);

    ScriptRun run = folder.run({"--frames", "30"}, displayVariables());
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "\nwindow at ")) << run;
    EXPECT_FALSE(contains(run.out(), "no window")) << run;
    EXPECT_TRUE(contains(run.out(), "done after 30 frames\n")) << run;
}

// Waits until the file's text passes the check.
bool waitForOutput(ScriptFolder& folder, const std::string& file, const std::function<bool(const std::string&)>& check,
                   int milliseconds = 20000)
{
    gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
    for (;;) {
        if (check(folder.read(file)))
            return true;
        if (g_get_monotonic_time() >= deadline)
            return false;
        g_usleep(20000);
    }
}

// Waits until the file holds the text.
bool waitForOutput(ScriptFolder& folder, const std::string& file, const std::string& text, int milliseconds = 20000)
{
    return waitForOutput(
        folder, file, [&text](const std::string& out) { return contains(out, text); }, milliseconds);
}

// The sample's clear colour, which its sky shows on OpenGL.
const core::Color kSampleClear(0x20, 0x30, 0x48, 0xff);

bool isSky(const core::Color& c, const core::Color& sky)
{
    return std::abs(c.r - sky.r) <= 2 && std::abs(c.g - sky.g) <= 2 && std::abs(c.b - sky.b) <= 2;
}

// The sample's client area in the grabbed window: the rows from the first one whose middle pixel
// shows the sky, below the menu bar. Empty when no such row lies in the top quarter.
core::Image clientPart(const core::Image& shown, const core::Color& sky)
{
    int top = 0;
    while (top < shown.getHeight() / 4 && !isSky(shown.getPixel(shown.getWidth() / 2, top), sky))
        ++top;
    if (top >= shown.getHeight() / 4)
        return core::Image();
    core::Image client(shown.getWidth(), shown.getHeight() - top);
    for (int row = 0; row < client.getHeight(); ++row)
        for (int column = 0; column < client.getWidth(); ++column)
            client.setPixel(column, row, shown.getPixel(column, top + row));
    return client;
}

// The largest frame count of the run's "time ... after N frames" reports, 0 before the first.
int reportedFrames(const std::string& out)
{
    static const std::regex report(R"(\ntime \d+\.\d\d s after (\d+) frames\n)");
    int frames = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), report), end; it != end; ++it)
        frames = std::max(frames, std::stoi((*it)[1].str()));
    return frames;
}

// One run of the packed sample on the display, and its client area grabbed once a frame after
// `after` has been reported. Light pre-pass frames on llvmpipe are slow on a busy machine and
// slower under the sanitizers: a run of a few hundred frames gets minutes.
struct SampleGrab
{
    core::Image shown;
    ScriptRun run;
};

void grabSample(const std::vector<std::string>& args, const std::vector<std::string>& extra, int after,
                SampleGrab& grab, int seconds = 60)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    ASSERT_EQ(folder.packSampleGame().exitCode, 0);
    // Where Direct3D 9 keeps its compiled shaders, as tools/dev.sh game makes it.
    std::filesystem::create_directories(folder.path("shaders/d3d9"));

    std::vector<std::string> variables = {"LP_NUM_THREADS=2"};
    variables.insert(variables.end(), extra.begin(), extra.end());
    DisplayRun process(folder, args, variables, seconds);
    ::Window window = x.waitForWindow("delvhold sample");
    ASSERT_NE(window, 0ul);
    ASSERT_TRUE(waitForOutput(
        folder, "run.out", [after](const std::string& out) { return reportedFrames(out) > after; },
        seconds * 1000))
        << folder.read("run.out");
    grab.shown = x.grab(window);
    // On a busy machine the menu bar can arrive some frames late, and those frames went into
    // buffers of the old height: grab again after each later report until two grabs agree.
    for (int tries = 0; tries < 8; ++tries) {
        const int seen = reportedFrames(folder.read("run.out"));
        if (!waitForOutput(
                folder, "run.out",
                [seen](const std::string& out) { return reportedFrames(out) > seen || contains(out, "\ndone after "); },
                seconds * 1000) ||
            contains(folder.read("run.out"), "\ndone after "))
            break;
        core::Image next = x.grab(window);
        if (next.getWidth() == 0)
            break;
        bool same = next.getWidth() == grab.shown.getWidth() && next.getHeight() == grab.shown.getHeight();
        for (int y = 0; same && y < next.getHeight(); ++y)
            for (int px = 0; same && px < next.getWidth(); ++px) {
                const core::Color a = next.getPixel(px, y), b = grab.shown.getPixel(px, y);
                same = a.r == b.r && a.g == b.g && a.b == b.b;
            }
        grab.shown = next;
        if (same)
            break;
    }
    grab.run = process.wait();
}

// The sky above the level camera shows the clear colour, and the ground and the meshes below it
// do not.
void expectSkyAboveGround(const core::Image& client, const core::Color& sky)
{
    const int middle = client.getHeight() / 2;
    int wrongAbove = 0, drawnBelow = 0;
    for (int y = 0; y < client.getHeight(); ++y) {
        for (int px = 0; px < client.getWidth(); ++px) {
            bool clear = isSky(client.getPixel(px, y), sky);
            if (y < middle / 2)
                wrongAbove += clear ? 0 : 1;
            else if (y > middle + 4)
                drawnBelow += clear ? 0 : 1;
        }
    }
    EXPECT_EQ(wrongAbove, 0) << "sky in the top quarter of " << client.getWidth() << " x " << client.getHeight();
    EXPECT_GT(drawnBelow, client.getWidth() * (client.getHeight() - middle) / 2) << "the ground below row " << middle;
}

// The tolerance of the sample's goldens, looser than the headless ones': the picture went
// through the X server and another Mesa may round a little differently.
const testing_support::ImageTolerance kSampleTolerance{8, 10};

// Direct3D 9's notebook pass clears to its own colour, from the fog colour: black.
const core::Color kNotebookD3D9Clear(0, 0, 0, 0xff);

// The pixels left out of the two renderers' comparison: those within one pixel of a silhouette,
// where Direct3D 9's pixel centres, half a pixel off GL's, round an edge into the next pixel. A
// window grab carries no depth, so the silhouettes are the steps of the GL picture between
// neighbours (its ground and meshes are flat grey, lit smoothly).
std::vector<uint8_t> nearSilhouettes(const core::Image& gl)
{
    const int width = gl.getWidth(), height = gl.getHeight();
    auto step = [&gl](int x0, int y0, int x1, int y1) {
        const core::Color a = gl.getPixel(x0, y0), b = gl.getPixel(x1, y1);
        return std::abs(a.r - b.r) > 4 || std::abs(a.g - b.g) > 4 || std::abs(a.b - b.b) > 4;
    };
    std::vector<uint8_t> mask(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!(x + 1 < width && step(x, y, x + 1, y)) && !(y + 1 < height && step(x, y, x, y + 1)))
                continue;
            for (int dy = -1; dy <= 2; ++dy)
                for (int dx = -1; dx <= 2; ++dx) {
                    const int px = x + dx, py = y + dy;
                    if (px >= 0 && px < width && py >= 0 && py < height)
                        mask[size_t(py) * width + px] = 1;
                }
        }
    return mask;
}

// The packed game as tools/dev.sh game runs it, drawing its world into its window with the
// OpenGL renderer and with --d3d9 on the Direct3D 9 renderer, through the light pre-pass and
// with --notebook in notebook mode. Once a frame after the first is reported the client area
// matches the path's golden: no key is pressed, so the camera stays where the world put it and
// every frame is the same picture. The two renderers' pictures of one path agree within the
// cross-renderer tolerance; in notebook mode only where both drew, since the clears differ.
TEST(FrameProcessGui, TheSampleGameDrawsInItsWindowOnBothRenderers)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* rendererLine;
        const char* golden;
        core::Color sky;
    };
    const Case cases[] = {
        {{"--frames", "120"}, "\nrenderer: opengl, light pre-pass, ", "sample_lightprepass", kSampleClear},
        {{"--d3d9", "--frames", "120"}, "\nrenderer: d3d9, light pre-pass\n", "sample_d3d9_lightprepass",
         kSampleClear},
        {{"--frames", "120", "--notebook"}, "\nrenderer: opengl, notebook mode, ", "sample_notebook", kSampleClear},
        {{"--d3d9", "--notebook", "--frames", "120"}, "\nrenderer: d3d9, notebook mode\n", "sample_d3d9_notebook",
         kNotebookD3D9Clear},
    };
    core::Image clients[4];
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.golden);
        // Not the first frame: the client area took its final size (below the menu bar) just
        // before it, but Mesa's X11 surface reads the window's geometry again only after a swap,
        // so that frame went into buffers of the old height and shows the picture 25 rows low.
        SampleGrab grab;
        grabSample(c.args, {}, 1, grab);
        const ScriptRun& run = grab.run;
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_TRUE(contains(run.out(), c.rendererLine)) << run;
        EXPECT_TRUE(contains(run.out(), "\nrender stats: visible_meshes 5, visible_lights 2, ")) << run;
        EXPECT_TRUE(contains(run.out(), "done after 120 frames\n")) << run;

        clients[i] = clientPart(grab.shown, c.sky);
        const core::Image& client = clients[i];
        ASSERT_GT(client.getHeight(), 0) << "no sky at the top of the " << grab.shown.getWidth() << " x "
                                         << grab.shown.getHeight() << " window";
        EXPECT_TRUE(testing_support::matchesGolden(client, c.golden, kSampleTolerance));
        expectSkyAboveGround(client, c.sky);
    }

    const std::vector<uint8_t> lightPrePass = nearSilhouettes(clients[0]);
    EXPECT_TRUE(testing_support::framesAgree("sample_lightprepass", clients[0], clients[1], 3,
                                             testing_support::CrossTolerance(), &lightPrePass));
    const core::Image& gl = clients[2];
    const core::Image& d3d9 = clients[3];
    std::vector<uint8_t> notebook = nearSilhouettes(gl);
    if (gl.getWidth() == d3d9.getWidth() && gl.getHeight() == d3d9.getHeight())
        for (int y = 0; y < gl.getHeight(); ++y)
            for (int px = 0; px < gl.getWidth(); ++px)
                if (isSky(gl.getPixel(px, y), kSampleClear) || isSky(d3d9.getPixel(px, y), kNotebookD3D9Clear))
                    notebook[size_t(y) * gl.getWidth() + px] = 1;
    EXPECT_TRUE(testing_support::framesAgree("sample_notebook", gl, d3d9, 3, testing_support::CrossTolerance(),
                                             &notebook));
}

// The layer's planned loss on Direct3D 9: lost at frame 100, reset allowed at frame 130. The
// sample skips the frames in between, says nothing but the device's two notes, keeps counting
// frames to its end, and draws its golden again after the reset.
TEST(FrameProcessGui, TheSampleGameOnDirect3D9RecoversFromADeviceLoss)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* golden;
        core::Color sky;
    };
    const Case cases[] = {
        {{"--d3d9", "--frames", "300"}, "sample_d3d9_lightprepass", kSampleClear},
        {{"--d3d9", "--notebook", "--frames", "300"}, "sample_d3d9_notebook", kNotebookD3D9Clear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        SampleGrab grab;
        grabSample(c.args, {"DELVHOLD_D3D9_LOSS=100,130"}, 200, grab, 180);
        const ScriptRun& run = grab.run;
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_TRUE(contains(run.out(), "done after 300 frames\n")) << run;
        EXPECT_EQ(run.err(), "Device lost, destroying device objects\nDevice restored, recreating device objects\n")
            << run;
        EXPECT_EQ(run.log, "") << run;

        core::Image client = clientPart(grab.shown, c.sky);
        ASSERT_GT(client.getHeight(), 0) << "no sky at the top of the " << grab.shown.getWidth() << " x "
                                         << grab.shown.getHeight() << " window";
        // Not the golden's own name: an update of the goldens must not come from this case.
        EXPECT_TRUE(testing_support::imagesMatch(
            client, core::Image(testing_support::glTestDataPath((std::string("goldens/") + c.golden + ".png").c_str()).c_str()),
            kSampleTolerance));
    }
}

// W held for a few frames moves the camera forward, along +z, and the world says where it is. A
// slow frame (the sanitizer build on a busy machine) may carry it more than a unit at once, so any
// z between the start and 0 counts.
TEST(FrameProcessGui, TheSampleCameraMovesWithW)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    ASSERT_EQ(folder.packSampleGame().exitCode, 0);

    DisplayRun process(folder);
    ::Window window = x.waitForWindow("delvhold sample");
    ASSERT_NE(window, 0ul);
    ASSERT_TRUE(x.giveFocus(window));
    ASSERT_TRUE(waitForOutput(folder, "run.out", "\ncamera at (0.00, 1.50, -12.00)\n")) << folder.read("run.out");
    x.key(XK_w, true);
    const std::regex forward(R"(\ncamera at \(0\.00, 1\.50, -(11|10|[1-9])\.\d\d\)\n)");
    EXPECT_TRUE(waitForOutput(folder, "run.out", [&forward](const std::string& out) {
        return std::regex_search(out, forward);
    })) << folder.read("run.out");
    x.key(XK_w, false);
    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
    const ScriptRun& run = process.wait();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.log, "") << run;
}

TEST(FrameProcessGui, TheSampleGamePlays)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    ASSERT_EQ(folder.packSampleGame().exitCode, 0);

    DisplayRun process(folder);
    ::Window window = x.waitForWindow("delvhold sample");
    ASSERT_NE(window, 0ul);
    ASSERT_TRUE(x.giveFocus(window));

    // The arrow keys move the marker shown in the title; held until it has moved, since the
    // game looks at the keys held in each frame. The first frame waits for the cold start's
    // shaders, each built by the helper's driver first: on a busy machine well past ten seconds.
    x.key(XK_Right, true);
    EXPECT_NE(x.waitForWindow("delvhold sample - marker at ", 60000, true), 0ul);
    x.key(XK_Right, false);

    // A click on the box, in the middle of the picture, plays the blip from it.
    x.button(window, 320, 280, true);
    EXPECT_TRUE(waitForOutput(folder, "run.out", [](const std::string& out) {
        return std::regex_search(out, std::regex(R"(\npick at 0\.50, 0\.\d\d: box at \d+\.\d\d\nsound: blip from box\n)"));
    })) << folder.read("run.out");
    x.button(window, 320, 280, false);

    // Ctrl+R restarts: a new pass, a new window. Control stays down until the game has seen both.
    x.key(XK_Control_L, true);
    x.key(XK_r, true);
    EXPECT_TRUE(waitForOutput(folder, "run.out", "restart with Ctrl+R\nWelcome to Delvhold.")) << folder.read("run.out");
    x.key(XK_r, false);
    x.key(XK_Control_L, false);
    window = x.waitForWindow("delvhold sample");
    ASSERT_NE(window, 0ul);
    ASSERT_TRUE(x.giveFocus(window));

    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
    const ScriptRun& run = process.wait();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "\nbye\n")) << run;
    EXPECT_EQ(run.log, "") << run;
}

TEST(FrameProcessGui, ClosingTheSampleGameEndsIt)
{
    XClient x;
    ASSERT_TRUE(x.open());
    ScriptFolder folder;
    ASSERT_EQ(folder.packSampleGame().exitCode, 0);

    DisplayRun process(folder);
    ::Window window = x.waitForWindow("delvhold sample");
    ASSERT_NE(window, 0ul);
    x.close(window);
    const ScriptRun& run = process.wait();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.log, "") << run;
}

} // namespace
