/*
 * Gives scripts windows, menus and cursors by checking Lua arguments, calling the core objects and
 * pushing results back. Creating a frame reads an options table, makes the native window and only
 * then connects the event handler; a frame made while there is no main frame takes that role.
 * Pumping fills the frames' queues, and polling hands out one queued event at a time as a table
 * whose fields depend on its type. The name tables translate between script strings and core
 * values in both directions.
 */
#include "host/FrameBindings.h"

#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "core/src/String"
#include "core/src/Window"
#include "host/Application.h"
#include "host/BindingFramework.h"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"

namespace {

const EnumEntry kMouseMotionModes[] = {
    {"normal", core::Window::Normal},
    {"relative", core::Window::Relative},
    {nullptr, 0},
};

// The numbers go straight to the core::Cursor constructor, so they must agree with the kinds it
// accepts.
const EnumEntry kSystemCursors[] = {
    {"arrow", 0},
    {"ibeam", 1},
    {"wait", 2},
    {"hand", 3},
    {"split_horizontal", 4},
    {"split_vertical", 5},
    {nullptr, 0},
};

const EnumEntry kEventTypes[] = {
    {"key", 0},
    {"mouse_button", 1},
    {"mouse_motion", 2},
    {"mouse_wheel", 3},
    {"menu", 4},
    {"focus", 5},
    {"resize", 6},
    {"close", 7},
    {nullptr, 0},
};

// Matches field c of a resize event; Frame::onResize relies on the same 0 for minimised.
const EnumEntry kResizeKinds[] = {
    {"minimize", 0},
    {"maximize", 1},
    {"restore", 2},
    {nullptr, 0},
};

// Frame.create's options.

struct FrameOptions
{
    // These defaults hold when Frame.create gets no table, and for each field that is missing or
    // nil.
    int32_t x = 100;
    int32_t y = 100;
    int32_t width = 500;
    int32_t height = 500;
    core::String title = "brisk";
    // Closing destroys the window unless the script passes autoClose = false, which clears this
    // bit.
    uint32_t flags = core::Window::DestroyOnClose;
    Frame* parent = nullptr;
};

// The runtime's type error, for a field of the options table at argument 1.
[[noreturn]] void fieldTypeError(lua_State* L, const char* field, const char* expected)
{
    // Relies on the offending value still being on top of the stack, where each reader has just
    // put it.
    const char* got = luaL_typename(L, -1);
    luaL_argerror(L, 1, lua_pushfstring(L, "field '%s': %s expected, got %s", field, expected, got));
    // luaL_argerror never returns but is declared as if it did, so the compiler has to be told.
    __builtin_unreachable();
}

// Each reader leaves the default for nil.
void readIntField(lua_State* L, const char* field, int32_t& out)
{
    // Pushes one value, which the pop at the end removes, so every reader leaves the stack as it
    // found it.
    lua_getfield(L, 1, field);
    if (!lua_isnil(L, -1)) {
        // lua_isnumber also accepts strings that convert, so width = "640" works.
        if (!lua_isnumber(L, -1))
            fieldTypeError(L, field, "number");
        out = toInt32(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
}

void readStringField(lua_State* L, const char* field, core::String& out)
{
    lua_getfield(L, 1, field);
    if (!lua_isnil(L, -1)) {
        // Numbers pass too. lua_tolstring then converts the copy on the stack, not the field in
        // the script's table.
        if (!lua_isstring(L, -1))
            fieldTypeError(L, field, "string");
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // core::String takes an int length, so anything longer is cut at the largest int instead
        // of wrapping to a negative one.
        out = core::String(text, static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length));
    }
    lua_pop(L, 1);
}

// True sets the flag, false clears it.
void readFlagField(lua_State* L, const char* field, uint32_t flag, uint32_t& flags)
{
    lua_getfield(L, 1, field);
    if (!lua_isnil(L, -1)) {
        // Strict on purpose of the three-way meaning: nil keeps the default, while true and false
        // each override it. A number or string is an error, not a truth value.
        if (!lua_isboolean(L, -1))
            fieldTypeError(L, field, "boolean");
        if (lua_toboolean(L, -1))
            flags |= flag;
        else
            flags &= ~flag;
    }
    lua_pop(L, 1);
}

void readFrameOptions(lua_State* L, FrameOptions& options)
{
    if (lua_isnoneornil(L, 1))
        return;
    luaL_checktype(L, 1, LUA_TTABLE);
    readIntField(L, "x", options.x);
    readIntField(L, "y", options.y);
    readIntField(L, "width", options.width);
    readIntField(L, "height", options.height);
    readStringField(L, "title", options.title);
    uint32_t& flags = options.flags;
    readFlagField(L, "fullscreen", core::Window::Fullscreen, flags);
    readFlagField(L, "resizable", core::Window::Resizable, flags);
    readFlagField(L, "borderless", core::Window::Borderless, flags);
    readFlagField(L, "dialog", core::Window::Dialog, flags);
    // Without it, closing the window only queues the event.
    readFlagField(L, "autoClose", core::Window::DestroyOnClose, flags);
    lua_getfield(L, 1, "parent");
    if (!lua_isnil(L, -1)) {
        // A null result means the value is not a Frame, and the error then names the class
        // expected.
        options.parent = toObject<Frame>(L, lua_gettop(L));
        if (!options.parent)
            fieldTypeError(L, "parent", ClassTraits<Frame>::name);
    }
    lua_pop(L, 1);
}

// Frame.

int frameCreate(lua_State* L)
{
    // Options are read before the Frame exists, so a bad field raises its error with no window or
    // list entry to undo.
    FrameOptions options;
    readFrameOptions(L, options);
    // Only the main frame's destruction ends the program.
    if (!g_mainFrame)
        options.flags |= core::Window::QuitOnDestroy;

    // A refused window takes its Frame with it, so g_frames and g_mainFrame stay as they were.
    core::ScopedPtr<Frame> frame(new Frame);
    frame->window().create(options.parent ? &options.parent->window() : nullptr, options.x, options.y,
                           options.width, options.height, options.flags, options.title.c_str());
    // Only the main window shows the program's icon; the others keep the toolkit's default.
    if (!g_mainFrame) {
        // Set only after the window has been made. ~Frame clears it, after which the next frame
        // created takes the role, along with the quit flag and the icon.
        g_mainFrame = frame.get();
        if (g_application && g_application->m_icon)
            frame->window().setIcon(g_application->m_icon);
    }
    // Events sent while the window was being made are not the Frame's.
    frame->window().setEventHandler(frame.get());
    // release ends the ScopedPtr's ownership; without it the Frame would be deleted on return
    // while the script still holds it.
    pushNewObject<Frame>(L, frame.release());
    return 1;
}

int frameSetTitle(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    const char* text = luaL_checkstring(L, 2);
    frame->window().setTitle(text);
    return 0;
}

int frameSetMenuBar(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    // nil or no argument passes null, for a window without a menu bar; anything else must be a
    // Menu.
    core::Menu* menu = lua_isnoneornil(L, 2) ? nullptr : checkObject<core::Menu>(L, 2);
    frame->window().setMenuBar(menu);
    return 0;
}

int frameSetCursor(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    // The window always needs a cursor: nil is refused.
    core::Cursor* cursor = checkObject<core::Cursor>(L, 2);
    frame->window().setCursor(cursor);
    return 0;
}

int frameShowCursor(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    // Follows Lua truth, so a missing argument or nil hides the cursor.
    frame->window().showCursor(lua_toboolean(L, 2) != 0);
    return 0;
}

int frameSetMouseMotionMode(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    int mode = checkEnum(kMouseMotionModes, 2, L);
    frame->window().setMouseMotionMode(mode);
    return 0;
}

int frameHasFocus(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    lua_pushboolean(L, frame->hasFocus());
    return 1;
}

int frameHide(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    frame->window().hide();
    return 0;
}

int frameGetPosition(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    int x = 0, y = 0;
    frame->window().getPosition(x, y);
    // Floats hold whole numbers exactly up to 16777216, far beyond pixel positions.
    const float position[2] = {static_cast<float>(x), static_cast<float>(y)};
    pushVec2(position, L);
    return 1;
}

int frameGetSize(lua_State* L)
{
    Frame* frame = checkObject<Frame>(L, 1);
    const float size[2] = {static_cast<float>(frame->window().getWidth()),
                           static_cast<float>(frame->window().getHeight())};
    pushVec2(size, L);
    return 1;
}

// Leaves exactly one new table on the stack. Each value is pushed above it, which is why the table
// is at -2 whenever a field is set.
void pushEventTable(lua_State* L, const QueuedEvent& queued)
{
    const core::Event& event = queued.event;
    // Room for six fields, the most a type fills: a key event with a character has type, key,
    // keyCode, char, modifiers and down.
    lua_createtable(L, 0, 6);
    pushEnumName(kEventTypes, static_cast<int>(queued.type), L);
    lua_setfield(L, -2, "type");
    switch (queued.type) {
    case core::EventType::Key: {
        // Code 65 gives "A"; a code without a row, such as 186, gives "key-186", so the field is
        // always present.
        if (const char* name = keyNameFromCode(event.a))
            lua_pushstring(L, name);
        else
            lua_pushfstring(L, "key-%d", event.a);
        lua_setfield(L, -2, "key");
        setNumberField(L, "keyCode", event.a);
        // Zero means the key produced no character, and the char field is then absent.
        if (event.c != 0) {
            const char character = static_cast<char>(event.c & 0xFF);
            // The length is given because a lone char has no terminator. Only the low byte is
            // used, so 0x141 gives "A".
            lua_pushlstring(L, &character, 1);
            lua_setfield(L, -2, "char");
        }
        setNumberField(L, "modifiers", event.modifiers);
        setBooleanField(L, "down", event.down != 0);
        break;
    }
    case core::EventType::MouseButton:
        setNumberField(L, "x", event.a);
        setNumberField(L, "y", event.b);
        setNumberField(L, "button", event.c);
        setNumberField(L, "modifiers", event.modifiers);
        setBooleanField(L, "down", event.down != 0);
        break;
    case core::EventType::MouseMotion:
        setNumberField(L, "x", event.a);
        setNumberField(L, "y", event.b);
        break;
    case core::EventType::MouseWheel:
        setNumberField(L, "delta", event.wheelDelta());
        break;
    case core::EventType::Menu:
        setNumberField(L, "id", event.a);
        break;
    case core::EventType::Focus:
        // The same low-byte test as in Frame::onFocus, so the event and hasFocus agree.
        setBooleanField(L, "focus", (event.a & 0xFF) != 0);
        break;
    case core::EventType::Resize:
        setNumberField(L, "width", event.a);
        setNumberField(L, "height", event.b);
        pushEnumName(kResizeKinds, event.c, L);
        lua_setfield(L, -2, "resizeType");
        break;
    case core::EventType::Close:
        break;
    }
}

// One event per call, and no value once the queue is empty, which Lua reads as nil and so ends a
// polling loop.
int framePollEvents(lua_State* L)
{
    QueuedEvent event;
    if (!checkObject<Frame>(L, 1)->pollEvent(event))
        return 0;
    pushEventTable(L, event);
    return 1;
}

// Takes no frame, since it serves every window. It also clears the main frame's edge flags and
// drops all unpolled events, so a script must poll what it needs before calling it again.
int framePumpMessages(lua_State*)
{
    // A quit message seen here is not passed on.
    Frame::pump();
    return 0;
}

// Menu.

int menuCreate(lua_State* L)
{
    pushNewObject<core::Menu>(L, new core::Menu);
    return 1;
}

int menuAddItem(lua_State* L)
{
    core::Menu* menu = checkObject<core::Menu>(L, 1);
    int32_t id = checkInt32(L, 2);
    const char* text = luaL_checkstring(L, 3);
    // The accelerator is optional: nil or no argument is passed on as null, while any other value
    // must be a string.
    const char* accelerator = lua_isnoneornil(L, 4) ? nullptr : luaL_checkstring(L, 4);
    menu->addItem(id, text, accelerator);
    return 0;
}

int menuAddSubMenu(lua_State* L)
{
    core::Menu* menu = checkObject<core::Menu>(L, 1);
    core::Menu* sub = checkObject<core::Menu>(L, 2);
    // All three arguments are checked before the menu is changed, so a wrong one leaves it
    // untouched.
    const char* text = luaL_checkstring(L, 3);
    // A menu inside itself would be shown for ever.
    if (!menu->addSubMenu(sub, text))
        return luaL_error(L, "invalid sub-menu");
    return 0;
}

int menuAddSeparator(lua_State* L)
{
    checkObject<core::Menu>(L, 1)->addSeparator();
    return 0;
}

int menuEnableItem(lua_State* L)
{
    core::Menu* menu = checkObject<core::Menu>(L, 1);
    int32_t id = checkInt32(L, 2);
    // Leaving out the third argument disables the item, because a missing value counts as false.
    menu->enableItem(id, lua_toboolean(L, 3) != 0);
    return 0;
}

// Cursor.

int cursorCreateSystemCursor(lua_State* L)
{
    int kind = checkEnum(kSystemCursors, 1, L);
    pushNewObject<core::Cursor>(L, new core::Cursor(kind));
    return 1;
}

int cursorCreate(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    int32_t hotX = checkInt32(L, 2);
    int32_t hotY = checkInt32(L, 3);
    // The image lives only until this function returns, so the Cursor must have taken what it
    // needs from it by the end of its constructor.
    core::Image image(path, core::kPictureBounds);
    pushNewObject<core::Cursor>(L, new core::Cursor(image, hotX, hotY));
    return 1;
}

// The names scripts call, up to the null row. Apart from create and pumpMessages, each function
// expects a Frame as argument 1.
const luaL_Reg kFrameFunctions[] = {
    {"create", guarded<frameCreate>},
    {"setTitle", guarded<frameSetTitle>},
    {"setMenuBar", guarded<frameSetMenuBar>},
    {"setCursor", guarded<frameSetCursor>},
    {"showCursor", guarded<frameShowCursor>},
    {"setMouseMotionMode", guarded<frameSetMouseMotionMode>},
    {"hasFocus", guarded<frameHasFocus>},
    {"hide", guarded<frameHide>},
    {"getPosition", guarded<frameGetPosition>},
    {"getSize", guarded<frameGetSize>},
    {"pollEvents", guarded<framePollEvents>},
    {"pumpMessages", guarded<framePumpMessages>},
    {nullptr, nullptr},
};

const luaL_Reg kMenuFunctions[] = {
    {"create", guarded<menuCreate>},
    {"addItem", guarded<menuAddItem>},
    {"addSubMenu", guarded<menuAddSubMenu>},
    {"addSeparator", guarded<menuAddSeparator>},
    {"enableItem", guarded<menuEnableItem>},
    {nullptr, nullptr},
};

const luaL_Reg kCursorFunctions[] = {
    {"createSystemCursor", guarded<cursorCreateSystemCursor>},
    {"create", guarded<cursorCreate>},
    {nullptr, nullptr},
};

} // namespace

void registerFrameClasses(lua_State* L)
{
    registerClass<Frame>(L, kFrameFunctions);
    registerClass<core::Menu>(L, kMenuFunctions);
    registerClass<core::Cursor>(L, kCursorFunctions);
}

// Pushes exactly one string whatever the value, so callers can set a field right after it. The
// scan stops only at a match or a null name, so every table passed in needs that last row.
void pushEnumName(const EnumEntry* table, int value, lua_State* L)
{
    for (const EnumEntry* row = table; row->name; ++row) {
        if (row->value == value) {
            lua_pushstring(L, row->name);
            return;
        }
    }
    lua_pushliteral(L, "???");
}
