// The whole sys module in the real executable, headless.
#include "support/ScriptTest.h"

#include <filesystem>

#include <sys/stat.h>

namespace {

// The script prints the length of its name list and the number of entries in sys. Each listed name
// must be a function, and equal totals rule out extras: one unlisted function would print 42 and
// 43.
TEST(SysScriptTest, ModuleHoldsExactlyItsFunctions)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local names = {"loadProject", "getProjectFolder", "restart", "resume", "args", "rootDirectory",
            "platform", "setCompanyName", "setApplicationName", "getSystemFolder", "getDesktopDisplayMode",
            "systemParametersInfo", "setLocale", "clock", "time", "deltaTime", "sleep", "setMaxFrameRate",
            "messageBox", "fileDialog", "browseFolderDialog", "openURL", "getMemoryStatus", "getSystemInfo",
            "exit", "keyDown", "keyPressed", "getKeyName", "mouseDown", "mousePressed", "mouseReleased",
            "mousePos", "displayFunc", "compress", "uncompress", "encrypt", "decrypt", "fnv32",
            "setClipboard", "getClipboard", "createGuid", "proxyCount"}
        local count = 0
        for k, v in pairs(sys) do
            count = count + 1
            assert(type(v) == "function", k)
        end
        for _, name in ipairs(names) do assert(type(sys[name]) == "function", name) end
        print(#names, count)
        sys.exit())");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "42\t42\n") << run;
}

TEST(SysScriptTest, HeadlessAnswers)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // This fake xdg-open writes its arguments to a file named spawned, so launching it leaves a
    // trace the test can look for.
    folder.write("bin/xdg-open", "#!/bin/sh\necho \"$@\" > spawned\n");
    // A PATH lookup passes over a file without the execute bit, and the check for spawned would
    // then prove nothing.
    ASSERT_EQ(chmod(folder.path("bin/xdg-open").c_str(), 0755), 0);
    folder.write("init.lua", R"(
        for _, kind in ipairs{"ok", "ok_cancel", "yes_no", "yes_no_cancel", "retry_cancel"} do
            print(kind, sys.messageBox("Caption", "Text", kind))
        end
        print(select("#", sys.fileDialog{type = "save"}), select("#", sys.browseFolderDialog{}))
        sys.setClipboard("x")
        print("[" .. sys.getClipboard() .. "]")
        sys.openURL("a; touch x")
        sys.setCompanyName("Co")
        sys.setApplicationName("App")
        print(sys.getSystemFolder("documents") == os.getenv("HOME") .. "/Documents/Co/App")
        local info = sys.getSystemInfo()
        print(info.LogicalCPUCount, info.GPU0, info.OSVersion:match("^%d+%.%d+$") ~= nil)
        sys.exit())");
    // The run's bin folder comes first so that the fake is found ahead of an installed xdg-open.
    ScriptRun run = folder.run({}, {"PATH=" + folder.path("bin") + ":/usr/bin:/bin"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "ok\tok\nok_cancel\tcancel\nyes_no\tno\nyes_no_cancel\tcancel\nretry_cancel\tcancel\n"
                         "0\t0\n[]\ntrue\n0\tnil\ttrue\n")
        << run;
    EXPECT_NE(run.err().find("Caption: Text\n"), std::string::npos) << run;
    // The script compares the folder with one under HOME, and here it is looked up under the run's
    // folder, so HOME has to be that folder. Asking for its name must also have created it.
    struct stat info;
    EXPECT_EQ(stat(folder.path("Documents/Co/App").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // No opener may have started, and no shell may have acted on the semicolon in the address,
    // which would have created x.
    EXPECT_NE(stat(folder.path("spawned").c_str(), &info), 0);
    EXPECT_NE(stat(folder.path("x").c_str(), &info), 0);
}

// A documents folder where the game's folder cannot be made: the error names the folder and
// why, and no folder is reported as made.
TEST(SysScriptTest, SystemFolderThatCannotBeMadeIsAnError)
{
    struct Case
    {
        const char* what;
        const char* documents;   // XDG_DOCUMENTS_DIR under the run's folder
        const char* file;        // a file written in the way
        const char* reason;
    };
    // Each row puts a plain file at a different depth of the path: at the documents folder itself,
    // above it, or at the last component, where the folders above it do exist.
    const Case cases[] = {
        {"the documents folder is a file", "docs", "docs", "Not a directory"},
        {"its parent is a file", "blocker/Documents", "blocker", "Not a directory"},
        {"the game's folder is a file", "Documents", "Documents/Co/App", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFolder folder;
        folder.writeEmptyArchive();
        folder.write(c.file, "in the way");
        // pcall turns the error into a printed false and message, so the script still reaches
        // sys.exit and the exit code stays 0.
        folder.write("init.lua", R"(
            sys.setCompanyName("Co")
            sys.setApplicationName("App")
            print(pcall(sys.getSystemFolder, "documents"))
            sys.exit())");
        ScriptRun run = folder.run({}, {"XDG_DOCUMENTS_DIR=" + folder.path(c.documents)});
        EXPECT_EQ(run.exitCode(), 0) << run;
        const std::string made = folder.path(c.documents) + "/Co/App";
        // Only the start of the output is compared, which leaves open what follows the reason.
        EXPECT_EQ(run.out().rfind("false\tCould not create folder " + made + ": " + c.reason, 0), 0u) << run;
        // Testing for a directory rather than for existence matters in the last row, where a plain
        // file stands at this very path.
        EXPECT_FALSE(std::filesystem::is_directory(made));
    }
}

} // namespace
