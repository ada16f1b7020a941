/*
 * Checks the host's building blocks inside the test process, without starting the executable:
 * splitting project paths, the application's defaults, the crash log, number conversion and script
 * loading. Much of what is tested is state of the whole process, such as g_application, the
 * environment, the current directory and the mounted file systems, so the tests that change it
 * create a StateGuard first. The loader tests mount file systems that live on the test's own stack
 * and unmount them before they return.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "host/Application.h"
#include "host/LuaHelpers.h"
#include "host/ScriptFiles.h"
#include "support/DebugCapture.h"
#include "support/Dla2Builder.h"
#include "support/LuaStateTest.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

TEST(ApplicationTest, SetProjectPath)
{
    struct Case
    {
        const char* path;
        const char* folder;
        const char* file;
    };
    // The path is split after its last separator, once backslashes have become slashes. The folder
    // keeps its trailing slash, so folder and file joined give the path again; "sub/" leaves the
    // file empty.
    const Case cases[] = {
        {"mods\\game\\main.lua", "mods/game/", "main.lua"},
        {"main.lua", "", "main.lua"},
        {"/x", "/", "x"},
        {"sub/", "sub/", ""},
        {"", "", ""},
    };
    // One object serves all rows, so each call has to replace what the last one left: "main.lua"
    // must clear "mods/game/".
    Application app;
    for (const Case& c : cases) {
        app.setProjectPath(c.path);
        EXPECT_STREQ(app.m_projectFolder.c_str(), c.folder) << c.path;
        EXPECT_STREQ(app.m_projectFile.c_str(), c.file) << c.path;
    }
    app.setProjectPath("mods\\game\\main.lua");
    EXPECT_STREQ(app.m_projectPath.c_str(), "mods/game/main.lua");
}

TEST(ApplicationTest, RecordDefaults)
{
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    // Must come before the Application is created, whose root directory is the one current at that
    // time.
    core::setCurrentDirectory(dir.path().c_str());
    {
        Application app;
        EXPECT_EQ(g_application, &app);
        EXPECT_EQ(std::string(app.m_rootDirectory.c_str()), core::getCurrentDirectory().c_str());
        EXPECT_EQ(std::string(app.m_libDirectory.c_str()), std::string(app.m_rootDirectory.c_str()) + "/lib");
        EXPECT_STREQ(app.m_companyName.c_str(), "My Company");
        EXPECT_STREQ(app.m_applicationName.c_str(), "My Application");
        EXPECT_EQ(app.m_maxFrameRate, 1000);
        EXPECT_EQ(app.m_icon, nullptr);
    }
    // The block above has ended the object's life, and its destructor must have cleared the global
    // pointer.
    EXPECT_EQ(g_application, nullptr);
}

TEST(ApplicationTest, CrashLogsAppend)
{
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    // With the two XDG variables unset, the documents folder comes from HOME, as HOME/Documents.
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_CONFIG_HOME");

    Application app;
    app.m_companyName = "Acme";
    app.m_applicationName = "Delve";
    // 6 bytes, the zero and 11 more make 18. The zero shows that the log goes by the length passed
    // and doesn't stop early.
    const std::string second("second\0with a zero", 18);
    // Called without an object, yet the path carries the names set on `app`, which therefore has
    // to exist by now.
    core::String path = Application::writeCrashLog("first", 5);
    EXPECT_EQ(std::string(Application::writeCrashLog(second.data(), second.size()).c_str()), path.c_str());
    EXPECT_EQ(std::string(path.c_str()), dir.path() + "/Documents/Acme/Delve/delvhold.log");
    EXPECT_EQ(dir.read("Documents/Acme/Delve/delvhold.log"),
              "=== Software Failure ===\n\nfirst\n=== Software Failure ===\n\n" + second + "\n");

    // With HOME gone as well there is no documents folder left, and the empty path is how a caller
    // learns that nothing was logged.
    unsetenv("HOME");
    EXPECT_TRUE(Application::writeCrashLog("lost", 4).isEmpty());
}

TEST(ApplicationTest, SafeNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        int64_t wide;
        int32_t narrow;
    };
    // NaN and the infinities become 0, while finite values out of range stop at the nearest 64-bit
    // limit. The narrow result is the low 32 bits of the wide one, not a clamped value: 2^63 stops
    // at the 64-bit maximum, whose low half is all ones, hence -1, and 2^32 + 5 leaves 5.
    // Fractions are cut toward zero, so -1.9 gives -1.
    const Case cases[] = {
        {nan, 0, 0},
        {inf, 0, 0},
        {-inf, 0, 0},
        {9223372036854775808.0, std::numeric_limits<int64_t>::max(), -1},
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min(), 0},
        {-1e300, std::numeric_limits<int64_t>::min(), 0},
        {-1.0, -1, -1},
        {-1.9, -1, -1},
        {2.9, 2, 2},
        {4294967296.0 + 5, 4294967301ll, 5},
        {2147483648.0, 2147483648ll, std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toInt64(c.value), c.wide) << c.value;
        EXPECT_EQ(toInt32(c.value), c.narrow) << c.value;
    }
}

// A file system whose one file reports the size it is given.
class SizedFileSystem : public core::FileSystem
{
public:
    class SizedFile : public core::File
    {
    public:
        explicit SizedFile(int size) : m_size(size) {}
        // An implausible size has to be refused before any byte is requested, so a read fails the
        // test.
        void read(void*, int) override { ADD_FAILURE() << "read despite its size"; }
        void write(const void*, int) override {}
        void seek(int) override {}
        void skip(int) override {}
        const char* getName() const override { return "sized.lua"; }
        int getPosition() override { return 0; }
        int getSize() override { return m_size; }

    private:
        int m_size;
    };

    int size = 0;
    // Each open returns a new object that isn't remembered here, so the caller has to delete it.
    // It copies `size`, and a later change affects only files opened after it.
    core::File* open(const char* path) override { return exists(path) ? new SizedFile(size) : nullptr; }
    core::File* create(const char*) override { return nullptr; }
    bool exists(const char* path) override { return std::string(path) == "sized.lua"; }
    int getFileLength(const char*) override { return size; }
    uint64_t getFileDate(const char*) override { return 0; }
};

class ModuleLoaderTest : public testing_support::LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        core::setCurrentDirectory(dir.path().c_str());
    }

    // Calls the loader with the name: its result as text, or the source of the chunk it returned.
    std::string load(const char* name)
    {
        lua_pushcfunction(L, luaModuleLoader);
        lua_pushstring(L, name);
        if (lua_pcall(L, 1, 1, 0) != 0)
            return "raised: " + describe(-1);
        std::string text;
        if (lua_isfunction(L, -1)) {
            lua_Debug info;
            // ">S" takes the function off the stack, which is why only the other branch pops.
            lua_getinfo(L, ">S", &info);
            text = std::string("chunk ") + info.source;
        } else {
            text = describe(-1);
            lua_pop(L, 1);
        }
        return text;
    }

    testing_support::StateGuard guard;
    testing_support::TempDir dir;
};

TEST_F(ModuleLoaderTest, ArchiveFirstThenLibrary)
{
    dir.write("a/b.lua", "return 'loose'");
    dir.write("lib/c/d.lua", "return 'loose lib'");
    dir.write("lib/broken.lua", "return = 1");
    testing_support::Dla2Builder builder;
    builder.add("a/b.lua", "return 'archive'");
    builder.add("lib/e/f.lua", "return 'archived lib'");
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("delvhold2.dat")).c_str());
    core::FileSystem::mount(&archive, 0);

    testing_support::DebugCapture debug;
    EXPECT_EQ(load("a.b"), "chunk a/b.lua");
    EXPECT_EQ(run("assert(package.loaded.x == nil)"), "");
    // Dots become slashes and c/d.lua is tried first; as it doesn't exist, the copy under lib/ is
    // used.
    EXPECT_EQ(load("c.d"), "chunk lib/c/d.lua");
    EXPECT_EQ(load("e.f"), "chunk lib/e/f.lua");
    // Finding a module only at the second place is normal and must not be logged.
    EXPECT_EQ(debug.text(), "");
    EXPECT_EQ(load("x.y"), "<nil>");
    // A module found nowhere gives nil instead of raising, and just the last place tried is named.
    EXPECT_EQ(debug.text(), "ERROR: File not found: lib/x/y.lua\n");
    // The chunk name has no leading "@", so Lua shows it in the form [string "lib/broken.lua"].
    EXPECT_NE(load("broken").find("lib/broken.lua\"]:1:"), std::string::npos);

    // The archive's copy is the one read.
    lua_pushcfunction(L, luaModuleLoader);
    lua_pushstring(L, "a.b");
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    // The first call returned the chunk, this one runs it. Only its result tells the copies apart,
    // since the chunk name a/b.lua doesn't say where the text came from.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(describe(-1), "archive");
    lua_pop(L, 1);
    core::FileSystem::unmount(&archive);
}

TEST_F(ModuleLoaderTest, ImplausibleSizesAreReadFailures)
{
    SizedFileSystem files;
    core::FileSystem::mount(&files, 0);
    testing_support::DebugCapture debug;
    // Two negative sizes and the first one above the limit.
    for (int size : {-1, std::numeric_limits<int>::min(), kMaxScriptSize + 1}) {
        files.size = size;
        debug.clear();
        EXPECT_EQ(load("sized"), "<nil>") << size;
        EXPECT_EQ(debug.text(), "ERROR: Read failed on file sized.lua\n") << size;
        // The same failure seen one level lower: here it is a status code with the message left on
        // the stack, where the loader logs it and returns nil.
        EXPECT_EQ(loadScriptFile("sized.lua", L), 6);
        EXPECT_EQ(describe(-1), "Read failed on file sized.lua");
        lua_pop(L, 1);
    }
    core::FileSystem::unmount(&files);
}

} // namespace
