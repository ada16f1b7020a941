// The module loader, the globals over the archive, native modules and the sample game.
#include "core/src/ArchiveFileSystem"
#include "support/ScriptTest.h"

#include <cstring>

namespace {

TEST(LoaderTest, ModulesFromTheArchiveAndItsLibrary)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    archive.add("a/b.lua", "return debug.getinfo(1, 'S').source");
    archive.add("lib/c/d.lua", "return debug.getinfo(1, 'S').source");
    archive.add("lib/broken.lua", "return = 1");
    archive.add("init.lua", R"(
        print(require("a.b"))
        print(require("c.d"))
        print(pcall(require, "a.b"))
        local ok, err = pcall(require, "x.y")
        print(ok, err:find("module 'x.y' not found", 1, true) ~= nil)
        ok, err = pcall(require, "broken")
        print(ok, err:find('[string "lib/broken.lua"]:1:', 1, true) ~= nil)
        sys.exit())");
    folder.writeArchive(archive);
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "a/b.lua\nlib/c/d.lua\ntrue\ta/b.lua\nfalse\ttrue\nfalse\ttrue\n") << run;
    EXPECT_TRUE(contains(run.err(), "ERROR: File not found: lib/x/y.lua\n")) << run;
}

TEST(GlobalsTest, PrintWritesWholeLines)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        print("a\0b", 1, nil, true)
        print()
        local saved = tostring
        tostring = function(v) return "<" .. saved(v) .. ">" end
        print("x", 2)
        tostring = saved
        sys.exit())");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), std::string("a\0b\t1\tnil\ttrue\n\n<x>\t<2>\n", 24)) << run;
}

TEST(GlobalsTest, DofileAndLoadfileReadTheArchiveFirst)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    archive.add("mod.lua", "return 'archive', 2");
    folder.writeArchive(archive);
    folder.write("mod.lua", "return 'loose'");
    folder.write("init.lua", R"(
        print(dofile("mod.lua"))
        print(loadfile("mod.lua")())
        sys.exit())");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "archive\t2\narchive\t2\n") << run;
}

// A path spelt with "./", "//", "/./" or through a folder that is not there and ".." loads from
// the archive as it does from the folder; a file's name with a slash after it names a folder and
// loads from neither; one that climbs out of the game is not served by the archive even when an
// entry carries its hash.
TEST(GlobalsTest, LoadfileFindsTheSameSpellingsInTheArchiveAsInTheFolder)
{
    const std::string script = R"(
        for _, path in ipairs({"lib/mod.lua", "./lib/mod.lua", "lib//mod.lua", "lib/./mod.lua", "lib/../lib/mod.lua",
                               "x/../lib/mod.lua", "lib/mod.lua/"}) do
            local f, err = loadfile(path)
            print(path, f and f() or err)
        end
        print(loadfile("../up.lua"))
        sys.exit())";
    ScriptFolder loose;
    loose.writeEmptyArchive();
    loose.write("init.lua", script);
    loose.write("lib/mod.lua", "return 'mod'");
    ScriptRun fromFolder = loose.run();

    ScriptFolder packed;
    testing_support::Dla2Builder archive;
    archive.add("init.lua", script);
    archive.add("lib/mod.lua", "return 'mod'");
    archive.add("up", "return 'up'").nameHash = core::hashArchivePath("../up.lua", 9);
    packed.writeArchive(archive);
    ScriptRun fromArchive = packed.run();

    EXPECT_EQ(fromFolder.exitCode(), 0) << fromFolder;
    EXPECT_EQ(occurrences(fromFolder.out(), "\tmod\n"), 6) << fromFolder;
    EXPECT_FALSE(contains(fromFolder.out(), "lib/mod.lua/\tmod")) << fromFolder;
    EXPECT_FALSE(contains(fromFolder.err(), "letter case differs")) << fromFolder;
    EXPECT_TRUE(contains(fromFolder.out(), "nil\t")) << fromFolder;
    EXPECT_EQ(fromArchive.exitCode(), 0) << fromArchive;
    EXPECT_EQ(fromArchive.out(), fromFolder.out()) << fromArchive;
}

// Recursion through native frames (print and __tostring, dofile of itself, an accessor that
// reads its own property, a save-game write whose global lookup starts another, a vec that calls
// back into a binding that builds a vec) ends with "stack overflow", and the script goes on.
TEST(GlobalsTest, NativeRecursionEndsInStackOverflow)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("self.lua", "dofile('self.lua')");
    folder.write("init.lua", R"(
        local function report(name, ok, err)
            print(name, ok, (tostring(err):gsub("^[^:]*:%d+: ", "")))
        end
        local loud = setmetatable({}, {__tostring = function(self) print(self) return "x" end})
        report("print", pcall(print, loud))
        report("dofile", pcall(dofile, "self.lua"))
        local image = Image.create(1, 1)
        Image.getWidth = function(self) return self.Width end
        report("accessor", pcall(function() return image.Width end))
        local function save()
            local writer = NativeSaveGameOutputStream.create(1)
            writer:openBuffer()
            writer:writeValue(setmetatable({}, {}))
        end
        setmetatable(_G, {__index = function(_, name) if name == "vec" then save() end end})
        report("save", pcall(save))
        setmetatable(_G, nil)
        vec = function() return image:getPixel(0, 0) end
        report("vec", pcall(image.getPixel, image, 0, 0))
        print("after")
        sys.exit())");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(),
              "print\tfalse\tstack overflow\n"
              "dofile\tfalse\tstack overflow\n"
              "accessor\tfalse\tstack overflow\n"
              "save\tfalse\tstack overflow\n"
              "vec\tfalse\tstack overflow\n"
              "after\n")
        << run;
}

TEST(NativeModuleTest, LoadsThroughCpathAndUsesTheHostApi)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        package.cpath = sys.args()[1] .. "/?.so"
        local m = require("nativemod")
        print(m.add(2, 3), m.greet("host"), m == nativemod)
        sys.exit())");
    ScriptRun run = folder.run({NATIVE_MODULE_DIR});
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "5\thello host\ttrue\n") << run;
}

// The game that tools/dev.sh game runs, packed with mkdla2 as that does.
TEST(SampleGameTest, RunsAndEndsByItself)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* ending;
    };
    const Case cases[] = {
        {{"--frames", "5"}, "done after 5 frames\n"},
        // Headless there is no window, and the game ends by itself.
        {{}, "done after 10 frames\n"},
    };
    for (const Case& c : cases) {
        ScriptFolder folder;
        testing_support::ProcessResult packed = folder.packSampleGame();
        ASSERT_EQ(packed.exitCode, 0) << packed.err;

        // Its sound goes to a device that opens on any machine and plays nothing.
        ScriptRun run = folder.run(c.args, {"SDL_AUDIODRIVER=dummy"});
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_EQ(run.out().rfind("Welcome to Delvhold.", 0), 0u) << run;
        EXPECT_TRUE(contains(run.out(), "platform linux")) << run;
        EXPECT_TRUE(contains(run.out(), "\nno window (CreateWindowEx failed)")) << run;
        // Off-screen, the renderer still exists.
        EXPECT_TRUE(contains(run.out(), "\nrenderer: opengl, light pre-pass, ")) << run;
        for (const std::string& arg : c.args)
            EXPECT_TRUE(contains(run.out().substr(0, run.out().find('\n')), arg)) << run;
        EXPECT_TRUE(run.out().size() >= strlen(c.ending) &&
                    run.out().compare(run.out().size() - strlen(c.ending), std::string::npos, c.ending) == 0)
            << run;
        EXPECT_TRUE(contains(run.out(), "\nengine: renderer opengl, physics null, audio xaudio2\n")) << run;
    }
}

} // namespace
