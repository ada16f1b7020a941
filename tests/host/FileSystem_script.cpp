// The Lua FileSystem class through the real executable, several starts sharing one folder.
#include "support/ScriptTest.h"

namespace {

// One start renames files back and forth while another asks for them: a name that appears
// between the reader's exact look and its look ignoring letter case is found under its own
// spelling, which is no case to warn about.
TEST(FileSystemScriptTest, NamesThatAnotherStartRenamesBringNoCaseWarning)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    for (int i = 1; i <= 16; ++i)
        folder.write("g" + std::to_string(i), "x");
    folder.write("init.lua", R"lua(
        local function touch(name)
            local f = FileOutputStream.create(name)
            f:writeBytes("x")
        end
        if sys.args()[1] == "writer" then
            local waited = 0
            while not FileSystem.fileExists("reader.ready") and waited < 10000000 do waited = waited + 1 end
            for round = 1, 1000 do
                for i = 1, 16 do FileSystem.moveFile("g" .. i, "f" .. i) end
                for i = 1, 16 do FileSystem.moveFile("f" .. i, "g" .. i) end
            end
            touch("writer.done")
        else
            touch("reader.ready")
            local seen, passes = 0, 0
            repeat
                for i = 1, 16 do
                    if FileSystem.fileExists("f" .. i) then seen = seen + 1 end
                end
                passes = passes + 1
            until FileSystem.fileExists("writer.done") or passes > 10000000
            print("reader", passes > 0)
        end
        sys.exit()
    )lua");
    std::vector<ScriptRun> runs = folder.runTogether({{"reader"}, {"writer"}});
    for (const ScriptRun& run : runs) {
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_EQ(occurrences(run.err() + run.out(), "letter case differs"), 0) << run;
    }
    EXPECT_EQ(runs[0].out(), "reader\ttrue\n") << runs[0];
}

// What a game writes beside its folder ("../") through every writer it reads back through every
// reader by the same name, and a search path beside the folder finds its files.
TEST(FileSystemScriptTest, WhatIsWrittenOutsideTheFolderIsReadBackByItsName)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("game/.keep", "");
    folder.write("shared/lib.lua", "return 'shared'");
    folder.write("init.lua", R"lua(
        FileSystem.setCurrentDirectory("game")
        local function show(...)
            local ok, a, b = pcall(...)
            print(ok, a, b)
        end
        local function bytes(name)
            local f = FileInputStream.create(name)
            return f:readBytes(f:availableBytes())
        end
        local f = FileOutputStream.create("../written.txt")
        f:writeBytes("written")
        f = nil
        collectgarbage()
        show(FileSystem.fileExists, "../written.txt")
        show(FileSystem.readFile, "../written.txt")
        show(bytes, "../written.txt")
        f = FileOutputStream.create("../mod.lua")
        f:writeBytes("return 'climbed'")
        f = nil
        collectgarbage()
        show(dofile, "../mod.lua")
        local w = NativeSaveGameOutputStream.create(-1)
        w:openFile("../slot.sav")
        w:openChunk("HEAD") w:writeValue(1) w:closeChunk()
        w:close()
        show(function() return bytes("../slot.sav"):sub(1, 4) end)
        local picture = Image.create(4, 2)
        picture:clear("ff8000")
        picture:save("../pic.png")
        show(function() return Image.load("../pic.png"):getImageData() == picture:getImageData() end)
        FileSystem.addSearchPath("../shared")
        show(dofile, "lib.lua")
        sys.exit()
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\ttrue\tnil\ntrue\twritten\tnil\ntrue\twritten\tnil\ntrue\tclimbed\tnil\n"
                         "true\tDLVH\tnil\ntrue\ttrue\tnil\ntrue\tshared\tnil\n")
        << run;
    EXPECT_EQ(folder.read("written.txt"), "written");
}

// A write names what the same name's read finds, for streams, saves and pictures alike: a part
// before ".." is taken back by name, whether it is missing or a folder link, so "nosuch/../x.txt"
// is the game's x.txt and "linkdir/../w.txt" the game folder's w.txt, never the one beside what
// the link leads to.
TEST(FileSystemScriptTest, WritesTakeTheNameReadsTake)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("real/sub/.keep", "");
    std::filesystem::create_directory_symlink("real/sub", folder.path("linkdir"));
    folder.write("init.lua", R"lua(
        local function bytes(name)
            local f = FileInputStream.create(name)
            return f:readBytes(f:availableBytes())
        end
        for _, base in ipairs({"nosuch/../", "linkdir/../"}) do
            local f = FileOutputStream.create(base .. "w.txt")
            f:writeBytes("by " .. base)
            f = nil
            collectgarbage()
            print(FileSystem.fileExists(base .. "w.txt"), FileSystem.readFile(base .. "w.txt"), bytes(base .. "w.txt"))
            local w = NativeSaveGameOutputStream.create(-1)
            w:openFile(base .. "slot.sav")
            w:openChunk("HEAD") w:writeValue(1) w:closeChunk()
            w:close()
            print(bytes(base .. "slot.sav"):sub(1, 4))
            local picture = Image.create(4, 2)
            picture:clear("ff8000")
            picture:save(base .. "pic.png")
            print(Image.load(base .. "pic.png"):getImageData() == picture:getImageData())
        end
        sys.exit()
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\tby nosuch/../\tby nosuch/../\nDLVH\ntrue\n"
                         "true\tby linkdir/../\tby linkdir/../\nDLVH\ntrue\n")
        << run;
    EXPECT_EQ(folder.read("w.txt"), "by linkdir/../");
    for (const char* name : {"w.txt", "slot.sav", "pic.png"})
        EXPECT_FALSE(std::filesystem::exists(folder.path(std::string("real/") + name))) << name;
    EXPECT_FALSE(std::filesystem::exists(folder.path("nosuch")));
}

} // namespace
