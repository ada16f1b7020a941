// Save games and the process-wide generator through the real executable.
#include "support/ScriptTest.h"
#include "support/SmallDisk.h"

#include <filesystem>

namespace {

TEST(SaveGameScriptTest, ScriptWritesAndParsesASave)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.copyFrom(std::string(SAMPLE_DIR) + "/lib/vecmath.lua", "lib/vecmath.lua");
    folder.write("init.lua", R"lua(
        require("vecmath")
        local w = NativeSaveGameOutputStream.create(-1)
        w:openFile("slot.sav")
        w:openChunk("HEAD") w:writeValue("name") w:writeValue(3) w:closeChunk()
        local t = {} t.self = t
        w:openChunk("BODY") w:writeValue(t) w:writeValue(vec(1, 2, 3)) w:writeValue(function() end) w:closeChunk()
        w:close()

        -- The reader: plain stream reads, never loading the saved bytecode.
        local f = FileInputStream.create("slot.sav")
        print(f:readBytes(4), f:readInt())
        f = FileInputStream.create("slot.sav")
        f:skip(8)
        local z = ZLibDecompressorInputStream.create(f)
        assert(z:readBytes(4) == "STAB")
        local size, strings = z:readInt(), {}
        local read = 0
        while read < size do
            local n = z:readInt()
            strings[#strings + 1] = z:readBytes(n)
            read = read + 4 + n
        end
        print(#strings, strings[1], strings[2]:sub(1, 1))
        print(z:readBytes(4), z:readInt(), z:readByte(), z:readShort())
        print(z:readByte(), z:readByte())
        sys.exit()
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    // "name", the table's name, "self", the function's name and its bytecode.
    EXPECT_EQ(run.out(), "DLVH\t4294967295\n5\tname\tt\nHEAD\t5\t0\t1\n2\t3\n") << run;
    std::string file = folder.read("slot.sav");
    ASSERT_GE(file.size(), 10u);
    EXPECT_EQ(file.substr(0, 8), std::string("DLVH\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(file.substr(8, 2), "\x78\x01");   // zlib at level 1
}

TEST(SaveGameScriptTest, AFullDiskFailsTheSaveAndKeepsTheLastGoodOne)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("disk/.keep", "");
    testing_support::SmallDisk disk(folder.path("disk"), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    folder.write("init.lua", R"lua(
        local function save(text)
            local w = NativeSaveGameOutputStream.create(1)
            w:openFile("disk/slot.sav")
            w:writeValue(text)
            return pcall(w.close, w)
        end
        local function bytes()
            local f = FileInputStream.create("disk/slot.sav")
            return f:readBytes(f:availableBytes())
        end
        print(save("first"))
        local good = bytes()
        local fill = FileOutputStream.create("disk/filler")
        local block = string.rep("x", 1024)
        while pcall(fill.writeBytes, fill, block) do end
        fill = nil
        collectgarbage()
        print(save("second"))
        print(#good > 8, bytes() == good)
        sys.exit()
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\nfalse\tWrite failed on file disk/slot.sav\ntrue\ttrue\n") << run;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path("disk")))
        EXPECT_EQ(entry.path().extension().string() == ".tmp", false) << entry.path();
}

TEST(RandomScriptTest, SequenceContinuesAcrossRestart)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"lua(
        if #sys.args() == 0 then
            math.randomseed(99)
            math.random() math.random(10) math.random(1, 5)
            sys.displayFunc(function() sys.restart({"second"}) end)
        else
            local fresh = MersenneTwister.create(99)
            fresh:random() fresh:randomInt(1, 10) fresh:randomInt(1, 5)
            print(math.random() == fresh:random())
            sys.exit()
        end
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\n") << run;
}

} // namespace
