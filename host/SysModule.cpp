#include "host/SysModule.h"

#include "core/src/Platform"
#include "host/Application.h"
#include "host/Frame.h"
#include "host/LuaHelpers.h"
#include "host/ScriptBindings.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kDisplayFunc = "brisk.display_func";
const char* const kResumeFunc = "brisk.resume_func";

Application& application(lua_State* L)
{
    if (!g_application)
        luaL_error(L, "no application");
    return *g_application;
}

core::String checkString(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    if (length > 0x7fffffff)
        luaL_argerror(L, index, "string too long");
    return core::String(text, static_cast<int>(length));
}

void pushString(lua_State* L, const core::String& text)
{
    lua_pushlstring(L, text.c_str(), static_cast<size_t>(text.length()));
}

// Globals.

// One write per line, with the texts' lengths (they may hold zero bytes), flushed because the
// fatal path leaves without running exit handlers.
int print(lua_State* L)
{
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    const int tostring = n + 1;
    luaL_checkstack(L, 2 * n + 4, "too many arguments to 'print'");
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            lua_pushliteral(L, "\t");
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_tostring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
    }
    lua_pushliteral(L, "\n");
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
    lua_settop(L, 1);
    if (loadScriptFile(path, L) != 0)
        return lua_error(L);
    // The error value travels on unchanged, whatever its type.
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
        return lua_error(L);
    return lua_gettop(L) - 1;
}

int loadfile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    if (loadScriptFile(path, L) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int rawBytesToFloat(lua_State* L)
{
    unsigned char bytes[4];
    if (lua_gettop(L) == 4) {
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
    memcpy(&value, &bits, sizeof(value));
    lua_pushnumber(L, value);
    return 1;
}

// sys.

int sysLoadProject(lua_State* L)
{
    core::String path = checkString(L, 1);
    Application& app = application(L);
    app.setProjectPath(path);
    app.m_args.clear();
    app.m_restartRequested = true;
    return 0;
}

int sysGetProjectFolder(lua_State* L)
{
    pushString(L, application(L).m_projectFolder);
    return 1;
}

int sysRestart(lua_State* L)
{
    Application& app = application(L);
    if (lua_gettop(L) >= 1) {
        if (!lua_istable(L, 1))
            return luaL_error(L, "invalid args");
        core::Array<core::String> args;
        int n = static_cast<int>(lua_objlen(L, 1));
        for (int i = 1; i <= n; ++i) {
            // A copy, so that converting a number leaves the table as it was.
            lua_rawgeti(L, 1, i);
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
    if (lua_isnil(L, -1))
        return 0;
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
        pushString(L, args[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int sysRootDirectory(lua_State* L)
{
    pushString(L, application(L).m_rootDirectory);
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
    application(L).m_companyName = name;
    return 0;
}

int sysSetApplicationName(lua_State* L)
{
    core::String name = checkString(L, 1);
    application(L).m_applicationName = name;
    return 0;
}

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
    lua_getfield(L, LUA_REGISTRYINDEX, kDisplayFunc);
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kDisplayFunc);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kResumeFunc);
    return 1;
}

const luaL_Reg kGlobals[] = {
    {"print", guarded<print>},
    {"dofile", guarded<dofile>},
    {"loadfile", guarded<loadfile>},
    {"raw_bytes_to_float", guarded<rawBytesToFloat>},
    {nullptr, nullptr},
};

// The whole module in registration order; the rows still commented out arrive with the dialogs
// and the system queries.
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
    // {"getSystemFolder", ...},
    // {"getDesktopDisplayMode", ...},
    // {"systemParametersInfo", ...},
    // {"setLocale", ...},
    {"clock", guarded<sysClock>},
    {"time", guarded<sysTime>},
    {"deltaTime", guarded<sysDeltaTime>},
    {"sleep", guarded<sysSleep>},
    {"setMaxFrameRate", guarded<sysSetMaxFrameRate>},
    // {"messageBox", ...},
    // {"fileDialog", ...},
    // {"browseFolderDialog", ...},
    // {"openURL", ...},
    // {"getMemoryStatus", ...},
    // {"getSystemInfo", ...},
    {"exit", guarded<sysExit>},
    {"keyDown", guarded<sysKeyDown>},
    {"keyPressed", guarded<sysKeyPressed>},
    {"getKeyName", guarded<sysGetKeyName>},
    {"mouseDown", guarded<sysMouseDown>},
    {"mousePressed", guarded<sysMousePressed>},
    {"mouseReleased", guarded<sysMouseReleased>},
    {"mousePos", guarded<sysMousePos>},
    {"displayFunc", guarded<sysDisplayFunc>},
    // {"compress", ...},
    // {"uncompress", ...},
    // {"encrypt", ...},
    // {"decrypt", ...},
    // {"fnv32", ...},
    // {"setClipboard", ...},
    // {"getClipboard", ...},
    // {"createGuid", ...},
    // {"proxyCount", ...},
    {nullptr, nullptr},
};

} // namespace

void registerSysModule(lua_State* L)
{
    g_startTicks = core::getTicks();
    registerFunctions(L, kGlobals);
    luaL_register(L, "sys", kSysFunctions);
    lua_pop(L, 1);
}
