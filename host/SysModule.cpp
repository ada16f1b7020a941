/*
 * Gives Lua scripts the "sys" table and four global functions. Most bindings check their
 * arguments, call the application, the main frame or the core library, and push the result.
 * Requests to restart, exit or change the project only store fields and flags on the Application
 * and return, so the calling script keeps running. The display and resume callbacks live in the
 * Lua registry, where displayFunc and resume exchange them. registerSysModule is the entry point:
 * it records the start ticks and installs both function lists.
 */
#include "host/SysModule.h"

#include "core/src/Cipher"
#include "core/src/Compression"
#include "core/src/Desktop"
#include "core/src/FileDialog"
#include "core/src/HashMap"
#include "core/src/Platform"
#include "host/Application.h"
#include "host/BindingFramework.h"
#include "host/Frame.h"
#include "host/FrameBindings.h"
#include "host/LuaHelpers.h"
#include "host/ScriptFiles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Registry slots for two script callbacks; sysResume moves the second into the first. A function
// stored in the registry stays reachable, so the garbage collector leaves it alone.
const char* const kDisplayFunc = "brisk.display_func";
const char* const kResumeFunc = "brisk.resume_func";

Application& application(lua_State* L)
{
    // luaL_error does not return, so the dereference below is reached only with an application
    // present.
    if (!g_application)
        luaL_error(L, "no application");
    return *g_application;
}

core::String checkString(lua_State* L, int index)
{
    // The length travels with the text, so zero bytes inside it are not taken as its end. A number
    // argument is accepted too and arrives as its text.
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    if (length > 0x7fffffff)
        luaL_argerror(L, index, "string too long");
    return core::String(text, static_cast<int>(length));
}

// Globals.

// One write per line, with the texts' lengths (they may hold zero bytes), flushed because the
// fatal path leaves without running exit handlers.
int print(lua_State* L)
{
    int n = lua_gettop(L);
    // Looked up on each call, so a script that replaces the global tostring also changes what
    // print shows.
    lua_getglobal(L, "tostring");
    const int tostring = n + 1;
    // The most that lies above the arguments is 2n + 1 values. With n = 3 these are tostring,
    // three texts, two tabs and the newline, which makes 7, and the 10 slots asked for cover it.
    luaL_checkstack(L, 2 * n + 4, "too many arguments to 'print'");
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            lua_pushliteral(L, "\t");
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        // lua_tostring also converts a number in place, so a tostring that returns a number is
        // accepted; nil, a boolean or a table raises the error.
        if (!lua_tostring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
    }
    lua_pushliteral(L, "\n");
    // Joins everything above tostring. Two arguments give text, tab, text and newline, so 4
    // values; no arguments give the newline alone.
    lua_concat(L, lua_gettop(L) - tostring);
    size_t length = 0;
    const char* line = lua_tolstring(L, -1, &length);
    fwrite(line, 1, length, stdout);
    fflush(stdout);
    return 0;
}

int dofile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    // Drops extra arguments, so that after the call everything above index 1 is a result of the
    // script.
    lua_settop(L, 1);
    if (loadScriptFile(path, L) != 0)
        return lua_error(L);
    // The error value travels on unchanged, whatever its type.
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
        return lua_error(L);
    // The path is still at index 1: a script that returns two values leaves the top at 3, and 2
    // results are passed on.
    return lua_gettop(L) - 1;
}

int loadfile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    if (loadScriptFile(path, L) == 0)
        return 1;
    // A failed read and a syntax error reach the script in the same form: nil first, then the
    // message. The insert moves nil below the message that is already on the stack.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// Takes either exactly four byte values or one string of four bytes; any other argument count is
// handled as the string form. The bytes 0, 0, 128, 63 make the bits 0x3f800000, which is 1.0.
int rawBytesToFloat(lua_State* L)
{
    unsigned char bytes[4];
    if (lua_gettop(L) == 4) {
        // The mask keeps the low eight bits, so 256 counts as 0 and -1 as 255.
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(checkInt64(L, i + 1) & 0xff);
    } else {
        size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        if (length != 4)
            return luaL_error(L, "invalid number of bytes");
        memcpy(bytes, text, 4);
    }
    // Little-endian IEEE single.
    uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    float value;
    // Copying the bits is the well-defined way to reinterpret them; reading the integer through a
    // float pointer would break the aliasing rules.
    memcpy(&value, &bits, sizeof(value));
    lua_pushnumber(L, value);
    return 1;
}

// sys.

int sysLoadProject(lua_State* L)
{
    core::String path = checkString(L, 1);
    Application& app = application(L);
    // A project that cannot start is refused here, while the running game can still go on.
    app.checkProject(path);
    app.setProjectPath(path);
    // The new project starts without the arguments that were given to the old one.
    app.m_args.clear();
    app.m_restartRequested = true;
    return 0;
}

int sysGetProjectFolder(lua_State* L)
{
    pushText(L, application(L).m_projectFolder);
    return 1;
}

int sysRestart(lua_State* L)
{
    Application& app = application(L);
    // Without an argument the present arguments are kept for the next run, while an empty table
    // clears them.
    if (lua_gettop(L) >= 1) {
        if (!lua_istable(L, 1))
            return luaL_error(L, "invalid args");
        // Collected in a local array first, so that an invalid entry raises its error while m_args
        // is still unchanged.
        core::Array<core::String> args;
        int n = static_cast<int>(lua_objlen(L, 1));
        for (int i = 1; i <= n; ++i) {
            // A copy, so that converting a number leaves the table as it was.
            lua_rawgeti(L, 1, i);
            // The type is tested before the conversion because lua_tolstring returns null for
            // anything but a string or number. A nil inside the counted range is refused here as
            // well.
            int type = lua_type(L, -1);
            if (type != LUA_TSTRING && type != LUA_TNUMBER)
                return luaL_error(L, "invalid args");
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            args.push_back(core::String(text, static_cast<int>(length)));
            lua_pop(L, 1);
        }
        app.m_args = args;
    }
    app.m_restartRequested = true;
    return 0;
}

int sysResume(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kResumeFunc);
    // With nothing stored to resume, the display function stays as it is.
    if (lua_isnil(L, -1))
        return 0;
    // lua_setfield pops the function into the display slot. The resume slot is cleared afterwards,
    // so a second call does nothing until that slot is filled again.
    lua_setfield(L, LUA_REGISTRYINDEX, kDisplayFunc);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kResumeFunc);
    return 0;
}

int sysArgs(lua_State* L)
{
    const core::Array<core::String>& args = application(L).m_args;
    lua_createtable(L, args.size(), 0);
    for (int i = 0; i < args.size(); ++i) {
        pushText(L, args[i]);
        // Lua arrays start at 1, so args[0] becomes element 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int sysRootDirectory(lua_State* L)
{
    pushText(L, application(L).m_rootDirectory);
    return 1;
}

int sysPlatform(lua_State* L)
{
    lua_pushliteral(L, "linux");
    return 1;
}

int sysSetCompanyName(lua_State* L)
{
    core::String name = checkString(L, 1);
    // sysGetSystemFolder reads this and the application name each time it is called, so a script
    // that wants its own folder sets both names first.
    application(L).m_companyName = name;
    return 0;
}

int sysSetApplicationName(lua_State* L)
{
    core::String name = checkString(L, 1);
    application(L).m_applicationName = name;
    return 0;
}

// Reads the tick counter at the moment of the call, whereas sysTime and sysDeltaTime return values
// kept in globals.
int sysClock(lua_State* L)
{
    lua_pushnumber(L, core::ticksToSeconds(core::getTicks()));
    return 1;
}

int sysTime(lua_State* L)
{
    lua_pushnumber(L, g_frameTime);
    return 1;
}

int sysDeltaTime(lua_State* L)
{
    lua_pushnumber(L, g_deltaTime);
    return 1;
}

int sysSleep(lua_State* L)
{
    int32_t milliseconds = checkInt32(L, 1);
    // A negative time counts as 0, so -5 does not reach core::sleep.
    core::sleep(milliseconds > 0 ? milliseconds : 0);
    return 0;
}

int sysSetMaxFrameRate(lua_State* L)
{
    int32_t rate = checkInt32(L, 1);
    // Clamped where the loop paces.
    application(L).m_maxFrameRate = rate;
    return 0;
}

int sysExit(lua_State* L)
{
    // Only a flag is set: the statements after sys.exit() in the script still run.
    application(L).m_exitRequested = true;
    return 0;
}

// The main window's input; before the first Frame.create every key and button is up and the
// mouse at 0, 0.

int sysKeyDown(lua_State* L)
{
    int code = keyCodeFromName(luaL_checkstring(L, 1));
    lua_pushboolean(L, g_mainFrame && g_mainFrame->isKeyDown(code));
    return 1;
}

int sysKeyPressed(lua_State* L)
{
    int code = keyCodeFromName(luaL_checkstring(L, 1));
    lua_pushboolean(L, g_mainFrame && g_mainFrame->isKeyPressed(code));
    return 1;
}

int sysGetKeyName(lua_State* L)
{
    // A code without a name gives nil, not an error, so a script can try codes freely.
    const char* name = keyNameFromCode(checkInt32(L, 1));
    if (name)
        lua_pushstring(L, name);
    else
        lua_pushnil(L);
    return 1;
}

int sysMouseDown(lua_State* L)
{
    int32_t button = checkInt32(L, 1);
    lua_pushboolean(L, g_mainFrame && g_mainFrame->isMouseDown(button));
    return 1;
}

int sysMousePressed(lua_State* L)
{
    int32_t button = checkInt32(L, 1);
    lua_pushboolean(L, g_mainFrame && g_mainFrame->isMousePressed(button));
    return 1;
}

int sysMouseReleased(lua_State* L)
{
    int32_t button = checkInt32(L, 1);
    lua_pushboolean(L, g_mainFrame && g_mainFrame->isMouseReleased(button));
    return 1;
}

int sysMousePos(lua_State* L)
{
    lua_pushnumber(L, g_mainFrame ? g_mainFrame->getMouseX() : 0);
    lua_pushnumber(L, g_mainFrame ? g_mainFrame->getMouseY() : 0);
    return 2;
}

int sysDisplayFunc(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // The previous function is pushed first and stays on the stack, because each lua_setfield
    // below pops only the value pushed just before it. It becomes the return value, or nil when
    // none was set.
    lua_getfield(L, LUA_REGISTRYINDEX, kDisplayFunc);
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kDisplayFunc);
    // Emptying the resume slot keeps a later sysResume from replacing the function just installed
    // with an older one.
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kResumeFunc);
    return 1;
}

// Folders, the desktop and the machine.

const EnumEntry kSystemFolders[] = {{"documents", 0}, {nullptr, 0}};
const EnumEntry kSystemParameters[] = {{"work_area", 48}, {nullptr, 0}};
const EnumEntry kLocales[] = {{"default", 0}, {"user", 1}, {nullptr, 0}};
// Each number is passed to core::messageBox and also picks a row of kMessageBoxResults, so a new
// kind needs a row there too.
const EnumEntry kMessageBoxKinds[] = {
    {"ok", 0}, {"ok_cancel", 1}, {"yes_no", 2}, {"yes_no_cancel", 3}, {"retry_cancel", 4}, {nullptr, 0},
};
const EnumEntry kCipherModes[] = {{"arc4-drop768", 0}, {nullptr, 0}};

// By kind, then by the box's result 1..3.
const char* const kMessageBoxResults[5][3] = {
    {"ok", nullptr, nullptr},
    {"ok", "cancel", nullptr},
    {"yes", "no", nullptr},
    {"yes", "no", "cancel"},
    {"retry", "cancel", nullptr},
};

int sysGetSystemFolder(lua_State* L)
{
    // The returned value is not used; the call is there to check the argument, for which
    // "documents" is the one listed name.
    checkEnum(kSystemFolders, 1, L);
    const Application& app = application(L);
    core::String folder = Application::dataFolder(app.m_companyName, app.m_applicationName);
    // A folder that is not there is no place for a save: the script hears why.
    core::ensureDirectory(folder.c_str());
    pushText(L, folder);
    return 1;
}

int sysGetDesktopDisplayMode(lua_State* L)
{
    int width = 0;
    int height = 0;
    core::getDesktopDisplayMode(width, height);
    lua_pushnumber(L, width);
    lua_pushnumber(L, height);
    return 2;
}

int sysSystemParametersInfo(lua_State* L)
{
    checkEnum(kSystemParameters, 1, L);
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!core::getWorkArea(left, top, right, bottom))
        return luaL_error(L, "SystemParametersInfo failed");
    lua_pushnumber(L, left);
    lua_pushnumber(L, top);
    lua_pushnumber(L, right);
    lua_pushnumber(L, bottom);
    return 4;
}

int sysSetLocale(lua_State* L)
{
    // "default" passes false and "user" passes true.
    core::setLocale(checkEnum(kLocales, 1, L) == 1);
    return 0;
}

int sysMessageBox(lua_State* L)
{
    core::String title = checkString(L, 1);
    core::String text = checkString(L, 2);
    // The default kind is "ok". An explicit nil as third argument still counts in lua_gettop and
    // therefore goes through checkEnum.
    int kind = lua_gettop(L) >= 3 ? checkEnum(kMessageBoxKinds, 3, L) : 0;
    int result = core::messageBox(title.c_str(), text.c_str(), kind);
    // Results count from 1 and columns from 0: kind 2 with result 2 reads row 2, column 1, which
    // is "no". The range test keeps the column inside the table.
    const char* answer = result >= 1 && result <= 3 ? kMessageBoxResults[kind][result - 1] : nullptr;
    // A result the kind does not have reads as its last answer, the close box's.
    if (!answer) {
        // Searches from the right for the last filled column: result 3 for "retry_cancel" finds
        // column 2 empty and takes "cancel" from column 1. Each row fills column 0, so an answer
        // is found.
        for (int i = 2; i >= 0 && !answer; --i)
            answer = kMessageBoxResults[kind][i];
    }
    lua_pushstring(L, answer);
    return 1;
}

// The Frame in field "parent" of the options table at 1, or null.
core::Window* optionParent(lua_State* L)
{
    // Both dialog functions check that index 1 is a table before they call this; lua_getfield
    // would raise a less helpful error on most other values.
    lua_getfield(L, 1, "parent");
    core::Window* window = nullptr;
    if (!lua_isnil(L, -1))
        window = &checkObject<Frame>(L, lua_gettop(L))->window();
    lua_pop(L, 1);
    return window;
}

// The fallback stands in only for a missing field; an empty string given by the script is kept as
// its choice.
core::String optionString(lua_State* L, const char* name, const char* fallback)
{
    lua_getfield(L, 1, name);
    // The value must stay on the stack until its text has been read, so the pop comes after.
    // lua_gettop supplies its absolute index.
    core::String value = lua_isnil(L, -1) ? core::String(fallback) : checkString(L, lua_gettop(L));
    lua_pop(L, 1);
    return value;
}

int pushChosenPath(lua_State* L, const core::String& path)
{
    // An empty path returns no values, which the script sees as nil when it assigns the result.
    if (path.length() == 0)
        return 0;
    pushText(L, path);
    return 1;
}

int sysFileDialog(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    core::Window* parent = optionParent(L);
    bool save = false;
    lua_getfield(L, 1, "type");
    if (!lua_isnil(L, -1)) {
        // A value that is not a string is replaced by empty text, which matches neither name and
        // so ends in the error below. A missing field skips the test and means "open".
        const char* type = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        if (std::strcmp(type, "save") == 0)
            save = true;
        else if (std::strcmp(type, "open") != 0)
            return luaL_error(L, "invalid dialog type");
    }
    lua_pop(L, 1);
    // The default title depends on the save flag, so the type has to be read before this.
    core::String title = optionString(L, "title", save ? "Save File As" : "Open File");
    core::String description = optionString(L, "description", "");
    core::String extension = optionString(L, "extension", "*.*");
    core::String initialDir = optionString(L, "initialDir", "");
    core::String initialName = optionString(L, "initialName", "");
    return pushChosenPath(L, core::fileDialog(parent, save, title.c_str(), description.c_str(), extension.c_str(),
                                              initialDir.c_str(), initialName.c_str()));
}

int sysBrowseFolderDialog(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    core::Window* parent = optionParent(L);
    core::String title = optionString(L, "title", "Select Folder");
    return pushChosenPath(L, core::browseFolderDialog(parent, title.c_str()));
}

int sysOpenURL(lua_State* L)
{
    core::String text = checkString(L, 1);
    core::openURL(text.c_str());
    return 0;
}

int sysGetMemoryStatus(lua_State* L)
{
    core::MemoryStatus status;
    core::getMemoryStatus(status);
    lua_createtable(L, 0, 4);
    // The counts become doubles, which are exact up to 2 to the 53rd.
    setNumberField(L, "AvailablePhysical", double(status.availablePhysical));
    setNumberField(L, "AvailableVirtual", double(status.availableVirtual));
    setNumberField(L, "TotalPhysical", double(status.totalPhysical));
    setNumberField(L, "TotalVirtual", double(status.totalVirtual));
    return 1;
}

int sysGetSystemInfo(lua_State* L)
{
    core::SystemInfo info;
    core::getSystemInfo(info);
    // Room for the ten fixed fields and one for each display device; the size is a hint that
    // spares the table from growing as it is filled.
    lua_createtable(L, 0, 10 + info.displayDevices.size());
    setStringField(L, "ComputerName", info.computerName);
    setStringField(L, "OSVersion", info.osVersion);
    setNumberField(L, "OEMID", info.oemId);
    setNumberField(L, "PhysicalCPUCount", info.physicalCpuCount);
    setNumberField(L, "LogicalCPUCount", 0);
    setNumberField(L, "PageSize", info.pageSize);
    setStringField(L, "CPUVendor", info.cpuVendor);
    setStringField(L, "CPUBrand", info.cpuBrand);
    // The shift divides by 1048576 and rounds down, so 8589934592 is reported as 8192.
    setNumberField(L, "TotalMem", double(info.totalMemory >> 20));
    setNumberField(L, "FreeMem", double(info.freeMemory >> 20));
    // "GPU0", "GPU1", ...: the character after '0' counts on, so the tenth is "GPU:".
    for (int i = 0; i < info.displayDevices.size() && i < 256 - '0'; ++i) {
        char key[5] = {'G', 'P', 'U', char('0' + i), '\0'};
        setStringField(L, key, info.displayDevices[i]);
    }
    return 1;
}

// Data.

// A string argument whose length fits the int counts of the helpers.
const char* checkData(lua_State* L, int index, int& length)
{
    // The returned pointer refers to Lua's own string, so it is valid only while the argument
    // stays on the stack. The callers leave their arguments there until they return.
    size_t size = 0;
    const char* data = luaL_checklstring(L, index, &size);
    if (size > 0x7fffffff)
        luaL_argerror(L, index, "data too large");
    length = static_cast<int>(size);
    return data;
}

int sysCompress(lua_State* L)
{
    int length = 0;
    const char* data = checkData(L, 1, length);
    // Level 6 is used when the script gives none; a given level is handed on as it is.
    int level = lua_gettop(L) >= 2 ? checkInt32(L, 2) : 6;
    int outLength = 0;
    // Takes over the returned array and frees it with delete[], so core::compress has to keep
    // allocating it with new[].
    std::unique_ptr<char[]> out(core::compress(data, length, &outLength, level));
    lua_pushlstring(L, out.get(), static_cast<size_t>(outLength));
    return 1;
}

int sysUncompress(lua_State* L)
{
    int length = 0;
    const char* data = checkData(L, 1, length);
    lua_Number requested = luaL_checknumber(L, 2);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. A fraction is cut off below: 10.7 becomes 10.
    if (!(requested >= 0 && requested <= 2147483647.0))
        return luaL_argerror(L, 2, "invalid size");
    int size = static_cast<int>(requested);
    // The size comes from the script, so a failed allocation is reported as a Lua error through
    // the null test. Size 0 still allocates one byte.
    std::unique_ptr<char[]> out(new (std::nothrow) char[size > 0 ? size : 1]);
    if (!out)
        return luaL_error(L, "out of memory (Z_MEM_ERROR)");
    // The helper zeroes what a short stream leaves.
    core::uncompress(data, length, out.get(), size);
    // The result has the requested size and not the size of the unpacked data: asking for 10 bytes
    // from a stream that holds 4 returns 10.
    lua_pushlstring(L, out.get(), static_cast<size_t>(size));
    return 1;
}

// One body serves encrypt and decrypt, with the core function chosen at compile time. The output
// is as long as the input and goes to a separate buffer, because the bytes of a Lua string must
// not be changed.
template <void (*Cipher)(const void*, void*, int, const void*, int)>
int sysCipher(lua_State* L)
{
    int length = 0;
    const char* data = checkData(L, 1, length);
    int keyLength = 0;
    const char* key = checkData(L, 2, keyLength);
    // The optional mode is only checked; its value does not reach the cipher.
    if (lua_gettop(L) >= 3)
        checkEnum(kCipherModes, 3, L);
    std::unique_ptr<char[]> out(new char[length > 0 ? length : 1]);
    Cipher(data, out.get(), length, key, keyLength);
    lua_pushlstring(L, out.get(), static_cast<size_t>(length));
    return 1;
}

int sysFnv32(lua_State* L)
{
    int length = 0;
    const char* data = checkData(L, 1, length);
    // A double holds a 32-bit hash exactly, so scripts can compare the results for equality.
    lua_pushnumber(L, static_cast<double>(core::fnv1a(data, static_cast<unsigned>(length))));
    return 1;
}

int sysSetClipboard(lua_State* L)
{
    core::String text = checkString(L, 1);
    core::setClipboard(text.c_str());
    return 0;
}

int sysGetClipboard(lua_State* L)
{
    pushText(L, core::getClipboard());
    return 1;
}

int sysCreateGuid(lua_State* L)
{
    pushText(L, core::createGuid());
    return 1;
}

int sysProxyCount(lua_State* L)
{
    lua_pushnumber(L, countProxies(L));
    return 1;
}

// Three of these names also belong to Lua's base library, so this list has to be registered after
// that library is opened for these versions to be the ones in force. The null pair ends the list.
const luaL_Reg kGlobals[] = {
    {"print", guarded<print>},
    {"dofile", guarded<dofile>},
    {"loadfile", guarded<loadfile>},
    {"raw_bytes_to_float", guarded<rawBytesToFloat>},
    {nullptr, nullptr},
};

// The whole module in registration order.
const luaL_Reg kSysFunctions[] = {
    {"loadProject", guarded<sysLoadProject>},
    {"getProjectFolder", guarded<sysGetProjectFolder>},
    {"restart", guarded<sysRestart>},
    {"resume", guarded<sysResume>},
    {"args", guarded<sysArgs>},
    {"rootDirectory", guarded<sysRootDirectory>},
    {"platform", guarded<sysPlatform>},
    {"setCompanyName", guarded<sysSetCompanyName>},
    {"setApplicationName", guarded<sysSetApplicationName>},
    {"getSystemFolder", guarded<sysGetSystemFolder>},
    {"getDesktopDisplayMode", guarded<sysGetDesktopDisplayMode>},
    {"systemParametersInfo", guarded<sysSystemParametersInfo>},
    {"setLocale", guarded<sysSetLocale>},
    {"clock", guarded<sysClock>},
    {"time", guarded<sysTime>},
    {"deltaTime", guarded<sysDeltaTime>},
    {"sleep", guarded<sysSleep>},
    {"setMaxFrameRate", guarded<sysSetMaxFrameRate>},
    {"messageBox", guarded<sysMessageBox>},
    {"fileDialog", guarded<sysFileDialog>},
    {"browseFolderDialog", guarded<sysBrowseFolderDialog>},
    {"openURL", guarded<sysOpenURL>},
    {"getMemoryStatus", guarded<sysGetMemoryStatus>},
    {"getSystemInfo", guarded<sysGetSystemInfo>},
    {"exit", guarded<sysExit>},
    {"keyDown", guarded<sysKeyDown>},
    {"keyPressed", guarded<sysKeyPressed>},
    {"getKeyName", guarded<sysGetKeyName>},
    {"mouseDown", guarded<sysMouseDown>},
    {"mousePressed", guarded<sysMousePressed>},
    {"mouseReleased", guarded<sysMouseReleased>},
    {"mousePos", guarded<sysMousePos>},
    {"displayFunc", guarded<sysDisplayFunc>},
    {"compress", guarded<sysCompress>},
    {"uncompress", guarded<sysUncompress>},
    {"encrypt", guarded<sysCipher<core::encrypt>>},
    {"decrypt", guarded<sysCipher<core::decrypt>>},
    {"fnv32", guarded<sysFnv32>},
    {"setClipboard", guarded<sysSetClipboard>},
    {"getClipboard", guarded<sysGetClipboard>},
    {"createGuid", guarded<sysCreateGuid>},
    {"proxyCount", guarded<sysProxyCount>},
    {nullptr, nullptr},
};

} // namespace

void registerSysModule(lua_State* L)
{
    g_startTicks = core::getTicks();
    registerFunctions(L, kGlobals);
    // Adds the functions to the global table "sys", creating it when there is none, and leaves
    // that table on the stack; the pop below removes it.
    luaL_register(L, "sys", kSysFunctions);
    lua_pop(L, 1);
}
