// The application record and the restartable run loop: a fresh Lua state per pass, the boot
// script under debug.traceback, the paced frame loop around the scripts' display function, the
// module loader, and the fatal path with its crash log.
#pragma once

#include "core/src/Array"
#include "core/src/String"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

class Frame;

namespace core {
class ArchiveFileSystem;
}

namespace platform {
struct IconImage;
}

// Registers native facilities with a new Lua state.
using ScriptRegistration = void (*)(lua_State* L);
// Runs after a pass's Lua state has closed.
using ShutdownStep = void (*)();

class Application
{
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void setDefaults();
    // Backslashes become slashes; the folder keeps its trailing '/'.
    void setProjectPath(const core::String& path);
    // Returns once a pass ends with the exit requested.
    void run();
    // Throws core::Exception, changing nothing, unless the next pass could start the project at
    // path: its folder a folder (or not loose at all) and its boot script found and opened as
    // the pass will look it up.
    void checkProject(const core::String& path) const;

    // Crash log, the "Software Failure" box, then the process ends with -1. The message may hold
    // zero bytes; the log gets it whole.
    [[noreturn]] static void fatalError(const char* message);
    [[noreturn]] static void fatalError(const char* message, size_t length);

    // Appends the failure to "delvhold.log" in the documents folder under the company and
    // application names (the defaults before the record exists). Returns the log's path, empty
    // when there is no documents folder.
    static core::String writeCrashLog(const char* message, size_t length);

    // The documents folder, then the company and application names: "<documents>/company/app".
    // Throws when there is no documents folder; nothing is created.
    static core::String dataFolder(const core::String& company, const core::String& application);

    core::String m_rootDirectory;
    core::String m_libDirectory;
    core::String m_projectPath;
    core::String m_projectFolder;
    core::String m_projectFile;
    bool m_exitRequested;
    bool m_restartRequested;
    core::Array<core::String> m_args;
    core::String m_companyName;
    core::String m_applicationName;
    // The program's icon for the main window; null when the program carries none.
    const platform::IconImage* m_icon;
    int32_t m_maxFrameRate;
    // The game's data archive, mounted by the program entry; its names follow the project's
    // folder as the loose files do. Null when there is none.
    core::ArchiveFileSystem* m_archive;
    // Given by the program's composition: called in order for every new state, after the
    // standard libraries; and in order after every lua_close.
    core::Array<ScriptRegistration> m_registrations;
    core::Array<ShutdownStep> m_shutdownSteps;

private:
    // Back to the root folder, then into the project's folder: the process enters it when it is
    // loose, and the archive looks its names up under it. Throws core::Exception when the folder
    // is a file or cannot be entered.
    void enterProjectFolder(const core::String& folder) const;
    // A project folder (with its trailing '/') as seen from the root folder; the root itself for "".
    core::String rootRelative(const core::String& folder) const;
    void runPass();
    // One frame; false when it ends the frame loop.
    bool runFrame(lua_State* L, int tracebackIndex);
};

extern Application* g_application;
// The first Frame of the current Lua state.
extern Frame* g_mainFrame;

// The frame clock behind sys.time and sys.deltaTime.
extern int64_t g_startTicks;
extern int64_t g_previousTicks;   // 0: no previous display call
extern double g_frameTime;
extern double g_deltaTime;

// Calls registry["brisk.display_func"] once, or sleeps 30 ms when there is none.
void runDisplayFunction(lua_State* L, int tracebackIndex);

// The loader behind the runtime's own: a.b is read as a/b.lua, else lib/a/b.lua, through the
// virtual file system.
int luaModuleLoader(lua_State* L);

// The text of the error value at index: strings and numbers as they are, other values through
// their __tostring (called protected), else "(error object is a %s value)".
core::String errorValueText(lua_State* L, int index);

// The fatal path with the error value at index.
[[noreturn]] void fatalScriptError(lua_State* L, int index);
