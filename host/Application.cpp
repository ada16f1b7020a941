#include "host/Application.h"

#include "core/src/ArchiveFileSystem"
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ScopedPtr"
#include "host/BindingFramework.h"
#include "host/Finalisers.h"
#include "host/Frame.h"
#include "host/HeldReferences.h"
#include "host/LuaHelpers.h"
#include "host/ScriptFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

Application* g_application = nullptr;
Frame* g_mainFrame = nullptr;

int64_t g_startTicks = 0;
int64_t g_previousTicks = 0;
double g_frameTime = 0.0;
double g_deltaTime = 0.0;

namespace {

const char* const kDefaultCompany = "My Company";
const char* const kDefaultApplication = "My Application";
const char* const kBootScript = "init.lua";
const char* const kContactLine = "Please send this file to the developers of the game.";
const char* const kLogHeader = "=== Software Failure ===\n\n";

// A traceback of a deep recursion can be long: the box shows this much of it.
const size_t kMaxBoxMessage = 16 * 1024;

// Errors raised outside every protected call end here.
int panicHandler(lua_State* L)
{
    fatalScriptError(L, -1);
}

// The folder and file of a project path, as setProjectPath splits it.
void splitProjectPath(const core::String& given, core::String& folder, core::String& file)
{
    core::String path = given;
    path.replace("\\", "/");
    int slash = path.findLast("/");
    folder = slash < 0 ? core::String() : path.substring(0, slash);
    file = slash < 0 ? path : path.substring(slash + 1);
}

// Whether a folder path (with its trailing '/') names something that is not a folder.
bool namesNonFolder(const core::String& folder)
{
    core::String bare = folder;
    while (bare.length() > 1 && bare.c_str()[bare.length() - 1] == '/')
        bare = bare.substring(0, bare.length() - 2);
    return !core::isDirectory(bare.c_str()) && core::pathExists(bare.c_str());
}

void setPackagePath(lua_State* L, const core::String& libDirectory)
{
    lua_getglobal(L, "package");
    core::String path = "?.lua;" + libDirectory + "/?.lua";
    lua_pushlstring(L, path.c_str(), static_cast<size_t>(path.length()));
    lua_setfield(L, -2, "path");

    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, luaModuleLoader);
        lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    }
    lua_pop(L, 2);
}

} // namespace

Application::Application()
    : m_exitRequested(false), m_restartRequested(false), m_icon(nullptr), m_maxFrameRate(0), m_archive(nullptr)
{
    setDefaults();
    g_application = this;
    m_rootDirectory = core::getCurrentDirectory();
    m_libDirectory = m_rootDirectory + "/lib";
}

Application::~Application()
{
    if (g_application == this)
        g_application = nullptr;
}

void Application::setDefaults()
{
    m_exitRequested = false;
    m_restartRequested = false;
    m_companyName = kDefaultCompany;
    m_applicationName = kDefaultApplication;
    m_icon = nullptr;
    m_maxFrameRate = 1000;
}

void Application::setProjectPath(const core::String& path)
{
    m_projectPath = path;
    m_projectPath.replace("\\", "/");
    splitProjectPath(m_projectPath, m_projectFolder, m_projectFile);
}

void Application::enterProjectFolder(const core::String& folder) const
{
    core::setCurrentDirectory(m_rootDirectory.c_str());
    if (m_archive)
        m_archive->setFolder("");
    if (folder.isEmpty())
        return;
    if (namesNonFolder(folder))
        throw core::Exception("Project folder %s is not a folder", folder.c_str());
    // A folder that is packed only is made loose, so that what the project writes by a relative
    // name lands in its folder, as it does loose; where it cannot be made (a read-only install)
    // the project's loose names resolve from the game's folder.
    if (!core::isDirectory(folder.c_str()))
        core::createDirectory(folder.c_str(), true);
    if (core::isDirectory(folder.c_str()))
        core::setCurrentDirectory(folder.c_str());
    if (m_archive)
        m_archive->setFolder(folder.c_str());
}

core::String Application::rootRelative(const core::String& folder) const
{
    if (folder.c_str()[0] == '/')
        return folder;
    return m_rootDirectory + "/" + folder;
}

void Application::checkProject(const core::String& path) const
{
    core::String folder, file;
    splitProjectPath(path, folder, file);
    if (file.isEmpty())
        throw core::Exception("Project %s names no boot script", path.c_str());
    if (!folder.isEmpty() && namesNonFolder(rootRelative(folder)))
        throw core::Exception("Project folder %s is not a folder", folder.c_str());
    // The archive first, as the pass looks it up; the folder is put back however that ends.
    if (m_archive) {
        const core::String current = m_archive->getFolder();
        m_archive->setFolder(folder.c_str());
        try {
            core::ScopedPtr<core::File> boot(m_archive->open(file.c_str()));
            m_archive->setFolder(current.c_str());
            if (boot)
                return;
        } catch (const core::Exception& e) {
            m_archive->setFolder(current.c_str());
            throw core::Exception("Project %s cannot be read: %s", path.c_str(), e.getMessage());
        }
    }
    const core::String loose = rootRelative(folder) + file;
    try {
        core::ScopedPtr<core::File> boot(core::g_stdFileSystem.open(loose.c_str()));
        if (boot)
            return;
    } catch (const core::Exception& e) {
        throw core::Exception("Project %s cannot be read: %s", path.c_str(), e.getMessage());
    }
    throw core::Exception("Project %s not found", path.c_str());
}

void Application::run()
{
    // Looked up once: a restart keeps the project chosen last.
    if (core::FileSystem::fileExists(kBootScript))
        setProjectPath(kBootScript);
    for (;;) {
        try {
            runPass();
        } catch (const core::Exception& e) {
            fatalError(e.getMessage());
        } catch (const std::exception& e) {
            fatalError(e.what());
        }
        if (m_exitRequested)
            return;
    }
}

void Application::runPass()
{
    m_exitRequested = false;
    m_restartRequested = false;
    enterProjectFolder(core::String());

    lua_State* L = luaL_newstate();
    if (!L)
        fatalError("not enough memory");
    lua_atpanic(L, panicHandler);
    luaL_openlibs(L);
    protectScriptFinalisers(L);
    for (ScriptRegistration registration : m_registrations)
        registration(L);

    // debug and its traceback stay at the bottom of the stack for the life of the state.
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    const int tracebackIndex = lua_gettop(L);

    if (m_projectFile.isEmpty())
        fatalError("No boot script found (init.lua)");
    enterProjectFolder(m_projectFolder);
    // A project in a folder of its own keeps its modules in its own lib/.
    setPackagePath(L, m_projectFolder.isEmpty() ? m_libDirectory : rootRelative(m_projectFolder) + "lib");
    if (loadScriptFile(m_projectFile.c_str(), L) != 0 || lua_pcall(L, 0, LUA_MULTRET, tracebackIndex) != 0)
        fatalScriptError(L, -1);
    lua_settop(L, tracebackIndex);

    g_previousTicks = 0;
    if (!m_exitRequested) {
        while (!m_restartRequested && runFrame(L, tracebackIndex)) {
        }
    }

    // Finalisers release what only Lua held before the shutdown steps run.
    closeScriptState(L);
    for (ShutdownStep step : m_shutdownSteps)
        step();
    g_mainFrame = nullptr;
}

bool Application::runFrame(lua_State* L, int tracebackIndex)
{
    double start = core::ticksToSeconds(core::getTicks());
    // The quit message ends the program before this frame's display call.
    if (g_mainFrame && !Frame::pump()) {
        m_exitRequested = true;
        return false;
    }
    runDisplayFunction(L, tracebackIndex);

    int rate = m_maxFrameRate;
    if (rate < 1)
        rate = 1;
    else if (rate > 1000)
        rate = 1000;
    double period = 1.0 / rate;
    // Spinning holds the rate to the clock's resolution; sleeping would overshoot.
    while (core::ticksToSeconds(core::getTicks()) - start < period) {
    }
    return !m_exitRequested;
}

void Application::fatalError(const char* message)
{
    fatalError(message ? message : "", message ? strlen(message) : 0);
}

void Application::fatalError(const char* message, size_t length)
{
    core::String logPath = writeCrashLog(message, length);
    // The box must not sit behind a full-screen window or under a hidden pointer.
    Frame::hideForFatalError();

    try {
        std::string text(message, strnlen(message, length));
        if (text.size() > kMaxBoxMessage) {
            text.resize(kMaxBoxMessage);
            text += "...";
        }
        if (!logPath.isEmpty()) {
            text += "\n\nInformation about this error has been written to:\n";
            text += logPath.c_str();
            text += "\n\n";
            text += kContactLine;
            text += "\n";
        }
        core::errorBox("Software Failure", text.c_str());
    } catch (const std::exception&) {
        core::errorBox("Software Failure", message);
    }

    fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::_Exit(-1);
}

core::String Application::dataFolder(const core::String& company, const core::String& application)
{
    return core::getDocumentsFolder() + "/" + company + "/" + application;
}

core::String Application::writeCrashLog(const char* message, size_t length)
{
    try {
        core::String folder =
            dataFolder(g_application ? g_application->m_companyName : core::String(kDefaultCompany),
                       g_application ? g_application->m_applicationName : core::String(kDefaultApplication));
        // A log that could not be written is not named: the box shows the message alone.
        core::ensureDirectory(folder.c_str());
        core::String path = folder + "/delvhold.log";
        StdFile log(core::toSystemPath(path.c_str()).c_str(), path.c_str(), "ab");
        log.write(kLogHeader, static_cast<int>(strlen(kLogHeader)));
        while (length > 0) {
            int n = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
            log.write(message, n);
            message += n;
            length -= static_cast<size_t>(n);
        }
        // The next failure's header starts a line of its own.
        log.write("\n", 1);
        log.close();
        return path;
    } catch (const core::Exception&) {
        return core::String();
    } catch (const std::exception&) {
        return core::String();
    }
}

void runDisplayFunction(lua_State* L, int tracebackIndex)
{
    int64_t now = core::getTicks();
    g_frameTime = core::ticksToSeconds(now - g_startTicks);
    if (g_previousTicks != 0) {
        double dt = core::ticksToSeconds(now - g_previousTicks);
        g_deltaTime = dt < 0.1 ? dt : 0.1;
    } else {
        // 1/60 in single precision: the first step after a pause.
        g_deltaTime = static_cast<double>(1.0f / 60.0f);
    }
    g_previousTicks = now;

    int top = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "brisk.display_func");
    if (lua_isfunction(L, -1)) {
        if (lua_pcall(L, 0, LUA_MULTRET, tracebackIndex) != 0)
            fatalScriptError(L, -1);
    } else {
        core::sleep(30);
        // The first frame after a display function is installed again sees the 1/60 step.
        g_previousTicks = 0;
    }
    lua_settop(L, top);
}

int luaModuleLoader(lua_State* L)
{
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    core::String path(name, static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length));
    path.replace(".", "/");
    path.append(".lua");
    if (!core::FileSystem::fileExists(path.c_str()))
        path = "lib/" + path;

    int size = 0;
    CaughtMessage& message = caughtMessage();
    std::unique_ptr<char[]> source = tryReadScriptFile(path.c_str(), size, message);
    if (!source) {
        debugPrint("ERROR: %s\n", message.text);
        lua_pushnil(L);
        return 1;
    }
    // The chunk, or the compiler's message, which require adds to its own.
    luaL_loadbuffer(L, source.get(), static_cast<size_t>(size), path.c_str());
    return 1;
}

core::String errorValueText(lua_State* L, int index)
{
    index = absIndex(L, index);
    int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        lua_pushvalue(L, index);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        core::String result(text, static_cast<int>(length));
        lua_pop(L, 1);
        return result;
    }
    if (luaL_getmetafield(L, index, "__tostring")) {
        lua_pushvalue(L, index);
        if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            core::String result(text, static_cast<int>(length));
            lua_pop(L, 1);
            return result;
        }
        lua_pop(L, 1);
    }
    return core::String::format("(error object is a %s value)", luaL_typename(L, index));
}

void fatalScriptError(lua_State* L, int index)
{
    core::String text = errorValueText(L, index);
    Application::fatalError(text.c_str(), static_cast<size_t>(text.length()));
}
