// Save games and the process-wide generator through the real executable.
#include "support/ScriptTest.h"
#include "support/SmallDisk.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

// One script writes a save and then takes it apart with the ordinary stream classes, so the layout
// is checked without the sample's reader. The C++ side compares what the script printed and then
// looks at the first ten raw bytes itself.
TEST(SaveGameScriptTest, ScriptWritesAndParsesASave)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The script's require("vecmath") needs this copy; it supplies the vec that goes into the BODY
    // chunk.
    folder.copyFrom(std::string(SAMPLE_DIR) + "/lib/vecmath.lua", "lib/vecmath.lua");
    // The file is opened twice: once for the eight plain header bytes, once to skip them and hand
    // the rest to the decompressor. The size after STAB counts the four length bytes of each
    // string too, so a string of n bytes moves read on by 4 + n; "name" takes 8. The loop has to
    // end exactly at that size, since the chunk id is read straight after it. The table that
    // contains itself could never be finished if the writer followed it again instead of writing a
    // reference.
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
    // The version -1 comes back as 4294967295 because readInt gives it unsigned. HEAD is 5 bytes
    // long: tag 0 with the 16-bit index 1 for "name" takes 3, and tag 2 with the byte 3 takes 2.
    EXPECT_EQ(run.exitCode(), 0) << run;
    // "name", the table's name, "self", the function's name and its bytecode.
    EXPECT_EQ(run.out(), "DLVH\t4294967295\n5\tname\tt\nHEAD\t5\t0\t1\n2\t3\n") << run;
    std::string file = folder.read("slot.sav");
    // substr throws when its start lies past the end, so a file shorter than the header ends the
    // test here instead.
    ASSERT_GE(file.size(), 10u);
    // The version is stored in four bytes, and -1 gives FF in each of them.
    EXPECT_EQ(file.substr(0, 8), std::string("DLVH\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(file.substr(8, 2), "\x78\x01");   // zlib at level 1
}

// The sample's reader (lib/savegame.lua) on a save of every kind of value, read at the next
// start as a game reads its save.
TEST(SaveGameScriptTest, SampleReaderReadsEveryKindBackAtTheNextStart)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The reader module is copied along with vecmath, since the second start has to rebuild
    // vectors, matrices and shapes from the save.
    for (const char* lib : {"lib/vecmath.lua", "lib/savegame.lua"})
        folder.copyFrom(std::string(SAMPLE_DIR) + "/" + lib, lib);
    // One script serves both starts: without arguments it writes slot.sav and restarts itself with
    // "read", and with an argument it reads. show sorts keys by their text because pairs has no
    // fixed order, and it remembers the tables it has met, so the self reference ends as <self>.
    // The nil gets a writeValue call of its own, since ipairs would stop at a nil in the list. The
    // values read are collected as text, so a nil still takes its place, and atEnd ends the loop.
    folder.write("init.lua", R"lua(
        require("vecmath")
        local savegame = require("savegame")
        local function show(v, seen)
            seen = seen or {}
            local mt = getmetatable(v)
            if type(v) == "number" then
                return string.format("%.10g", v)
            elseif mt == vec then
                return string.format("vec(%s, %s, %s)", show(v[1]), show(v[2]), show(v[3]))
            elseif mt == mat then
                return string.format("mat(%s %s %s %s)", show(v.x), show(v.y), show(v.z), show(v.w))
            elseif mt == Sphere then
                return "Sphere(" .. show(v.pos) .. ", " .. show(v.radius) .. ")"
            elseif mt == Box then
                return "Box(" .. show(v.pos) .. ", " .. show(v.hsize) .. ")"
            elseif mt == Plane then
                return "Plane(" .. show(v.n) .. ", " .. show(v.d) .. ")"
            elseif mt == Ray then
                return "Ray(" .. show(v.pos) .. ", " .. show(v.dir) .. ")"
            elseif mt == savegame.Function then
                return v.bytecode:sub(1, 3) == "\27LJ" and "function" or "not bytecode"
            elseif type(v) == "table" then
                if seen[v] then
                    return "<self>"
                end
                seen[v] = true
                local keys = {}
                for k in pairs(v) do keys[#keys + 1] = k end
                table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
                local parts = {}
                for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k], seen) end
                return "{" .. table.concat(parts, " ") .. "}"
            end
            return tostring(v)
        end

        if #sys.args() == 0 then
            local w = NativeSaveGameOutputStream.create(-7)
            w:openFile("slot.sav")
            w:openChunk("HEAD") w:writeValue("hero") w:writeValue("hero") w:closeChunk()
            w:openChunk("NUMS")
            for _, n in ipairs({255, 256, 65536, 4294967296, -1, 0.5, true, false}) do w:writeValue(n) end
            w:writeValue(nil)
            w:closeChunk()
            local f = function() return 1 end
            local t = {name = "inn", [2] = f, again = f}
            t.self = t
            w:openChunk("WRLD")
            w:writeValue(t) w:writeValue(t)
            w:openChunk("SKIP") w:writeValue("unread") w:closeChunk()
            w:writeValue(vec(0, 0, 0)) w:writeValue(vec(1, 2, 3))
            w:writeValue(mat.create(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(0, 0, 0)))
            w:writeValue(mat.create(vec(0, 0, 1), vec(0, 1, 0), vec(-1, 0, 0), vec(5, 0, 0)))
            w:writeValue(mat.create(vec(0.01, 0, 0), vec(0, 0.01, 0), vec(0, 0, 0.01), vec(1, 2, 3)))
            w:writeValue(mat.create(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2), vec(0.5, 0, 0)))
            w:writeValue(Sphere(vec(1, 2, 3), 4)) w:writeValue(Box(vec(1, 1, 1), vec(2, 3, 4)))
            w:writeValue(Plane(vec(0, 1, 0), -2)) w:writeValue(Ray(vec(0, 0, 0), vec(0, 0, 1)))
            w:closeChunk()
            -- Past 65535 strings an index takes 32 bits.
            w:openChunk("MANY")
            for i = 1, 65540 do w:writeValue("s" .. i) end
            w:closeChunk()
            w:close()
            sys.restart({"read"})
            return
        end

        local save = savegame.open("slot.sav")
        print("version", save.version)
        while not save:atEnd() do
            local id = save:openChunk()
            local values = {}
            if id == "MANY" then
                local n, last = 0, nil
                while not save:atEnd() do last = save:readValue() n = n + 1 end
                values[1] = n .. " strings, the last " .. last
            elseif id ~= "SKIP" then
                while not save:atEnd() do
                    if save:atChunk() then
                        save:openChunk("SKIP")
                        save:closeChunk()
                        values[#values + 1] = "(chunk skipped)"
                    else
                        values[#values + 1] = show(save:readValue())
                    end
                end
            end
            save:closeChunk()
            print(id .. ": " .. table.concat(values, "; "))
        end
        local a, b = savegame.open("slot.sav"), nil
        a:openChunk("HEAD") a:closeChunk() a:openChunk("NUMS") a:closeChunk() a:openChunk("WRLD")
        local first, second = a:readValue(), a:readValue()
        print("one table", first == second, first.self == first, first[2] == first.again)
        sys.exit()
    )lua");
    // A single run covers both starts. MANY writes 65540 different strings, so its last ones
    // cannot be reached with a 16-bit index, whatever the earlier chunks have added to the string
    // table. The SKIP chunk sits between two values of WRLD and is closed unread, which shows that
    // closeChunk moves past whatever is left in it.
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    // The version prints as -7, so the reader gives the field back as a signed number. The last
    // line comes from a second opening that closes HEAD and NUMS unread and takes two values from
    // WRLD: the table written twice is one object again, its self leads back to it, and the
    // function under 2 and under again is one value.
    EXPECT_EQ(run.out(),
              "version\t-7\n"
              "HEAD: hero; hero\n"
              "NUMS: 255; 256; 65536; 4294967296; -1; 0.5; true; false; nil\n"
              "WRLD: {2=function again=function name=inn self=<self>}; {2=function "
              "again=function name=inn self=<self>}; (chunk skipped); vec(0, 0, 0); vec(1, 2, 3); "
              "mat(vec(1, 0, 0) vec(0, 1, 0) vec(0, 0, 1) vec(0, 0, 0)); "
              "mat(vec(0, 0, 1) vec(0, 1, 0) vec(-1, 0, 0) vec(5, 0, 0)); "
              "mat(vec(0.01, 0, 0) vec(0, 0.01, 0) vec(0, 0, 0.01) vec(1, 2, 3)); "
              "mat(vec(2, 0, 0) vec(0, 2, 0) vec(0, 0, 2) vec(0.5, 0, 0)); "
              "Sphere(vec(1, 2, 3), 4); Box(vec(1, 1, 1), vec(2, 3, 4)); Plane(vec(0, 1, 0), -2); "
              "Ray(vec(0, 0, 0), vec(0, 0, 1))\n"
              "MANY: 65540 strings, the last s65540\n"
              "one table\ttrue\ttrue\ttrue\n")
        << run;
}

// A damaged save is a Lua error naming the file and what is wrong, never a wrong value.
TEST(SaveGameScriptTest, SampleReaderRefusesDamagedSaves)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    for (const char* lib : {"lib/vecmath.lua", "lib/savegame.lua"})
        folder.copyFrom(std::string(SAMPLE_DIR) + "/" + lib, lib);
    // The good payload holds one string and one chunk: table size 5 is four length bytes plus "x",
    // and GAME is 3 bytes, tag 0 and index 1. The bad cases bend this layout. Table size 6 leaves
    // one byte after "x", so the next length field crosses the end. "value past its chunk" does
    // supply the eight bytes of its number, but the chunk claims only the tag. "unended table"
    // fills its 4 bytes with the table tag and the name, leaving none for the end tag.
    folder.write("init.lua", R"lua(
        local savegame = require("savegame")
        local function bytes(...)
            local out = ByteArrayOutputStream.create()
            for _, v in ipairs({...}) do
                if type(v) == "string" then out:writeBytes(v) else out:writeInt(v) end
            end
            return out:getData()
        end
        local function save(payload) return "DLVH" .. bytes(1) .. sys.compress(payload, 1) end
        local good = save(bytes("STAB", 5, 1, "x", "GAME", 3) .. "\0\1\0")
        local cases = {
            {"not a save", "DLVX" .. bytes(1) .. sys.compress("STAB", 1)},
            {"short", "DLVH"},
            {"not zlib", "DLVH" .. bytes(1) .. "garbage!"},
            {"truncated", good:sub(1, #good - 6)},
            {"no string table", save("BODY")},
            {"string table too long", save(bytes("STAB", 50, 1, "x"))},
            {"string too long", save(bytes("STAB", 5, 9, "x"))},
            {"string past the table", save(bytes("STAB", 6, 1, "x", 1, "y", "GAME", 0))},
            {"chunk too long", save(bytes("STAB", 0, "GAME", 9) .. "\2\1")},
            {"wrong chunk", save(bytes("STAB", 0, "MENU", 0))},
            {"string not in table", save(bytes("STAB", 0, "GAME", 3) .. "\0\2\0")},
            {"unknown tag", save(bytes("STAB", 0, "GAME", 1) .. "\27")},
            {"value past its chunk", save(bytes("STAB", 0, "GAME", 1, "\5") .. string.rep("\0", 8))},
            {"unended table", save(bytes("STAB", 5, 1, "t", "GAME", 4) .. "\10\0\1\0")},
        }
        for _, case in ipairs(cases) do
            local out = FileOutputStream.create("bad.sav")
            out:writeBytes(case[2])
            out = nil
            collectgarbage()
            local ok, why = pcall(function()
                local s = savegame.open("bad.sav")
                s:openChunk("GAME")
                return s:readValue()
            end)
            print(case[1], ok, why)
        end
        local f = FileOutputStream.create("good.sav")
        f:writeBytes(good)
        f = nil
        collectgarbage()
        local s = savegame.open("good.sav")
        s:openChunk("GAME")
        print("good", s:readValue(), s:atEnd())
        sys.exit()
    )lua");
    // The script never closes its output streams; it drops them and collects before the file is
    // opened for reading. pcall turns the reader's error into printed text, so one refused file
    // does not stop the cases after it.
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    // The last line is the control: the undamaged payload gives "x" and leaves the chunk at its
    // end, so the refusals above come from the damage and not from the way the script builds its
    // files.
    EXPECT_EQ(run.out(), "not a save\tfalse\tbad.sav: not a save game\n"
                         "short\tfalse\tbad.sav: not a save game\n"
                         "not zlib\tfalse\tbad.sav: inflate failed (-3)\n"
                         "truncated\tfalse\tbad.sav: inflate failed - ran out of available bytes\n"
                         "no string table\tfalse\tbad.sav: no string table\n"
                         "string table too long\tfalse\tbad.sav: string table beyond the end\n"
                         "string too long\tfalse\tbad.sav: string beyond the end of the string table\n"
                         "string past the table\tfalse\tbad.sav: string beyond the end of the string table\n"
                         "chunk too long\tfalse\tbad.sav: value beyond the end of the save\n"
                         "wrong chunk\tfalse\tbad.sav: chunk \"MENU\" where \"GAME\" was expected\n"
                         "string not in table\tfalse\tbad.sav: string 2 is not in the string table\n"
                         "unknown tag\tfalse\tbad.sav: unknown tag 27\n"
                         "value past its chunk\tfalse\tbad.sav: value beyond the end of its chunk\n"
                         "unended table\tfalse\tbad.sav: value beyond the end of its chunk\n"
                         "good\tx\ttrue\n")
        << run;
}

// Saves once, fills the disk, saves again under the same name and compares the file with the bytes
// of the first save. The second close has to report its failure and leave the old file as it was.
TEST(SaveGameScriptTest, AFullDiskFailsTheSaveAndKeepsTheLastGoodOne)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // This file is written so that the folder exists before it becomes the mount point.
    folder.write("disk/.keep", "");
    // Declared after folder and therefore destroyed before it. Keep this order, as the disk is
    // mounted inside the folder.
    testing_support::SmallDisk disk(folder.path("disk"), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // save passes on the results of pcall, so a good close prints a lone true and a failed one
    // prints false with the message. The filler grows by 1024 bytes until a write raises. The test
    // #good > 8 shows that the first save holds more than its header, so the comparison after it
    // is not one of two empty strings.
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
    // A failed save has to remove its temporary file as well; a leftover would go on taking space
    // on a disk that is already full.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path("disk")))
        EXPECT_EQ(entry.path().extension().string() == ".tmp", false) << entry.path();
}

// A save the player made private stays private; one whose name is a link the player made is
// written where the link leads, and the link stays; a name of 250 bytes is written like any.
TEST(SaveGameScriptTest, ASaveKeepsWhatThePlayerGaveTheOldOne)
{
    namespace fs = std::filesystem;
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("private.sav", "old");
    folder.write("cloud/linked.sav", "old");
    // The two files get different modes, so the checks at the end can tell which old file a mode
    // came from.
    ASSERT_EQ(chmod(folder.path("private.sav").c_str(), 0640), 0);
    ASSERT_EQ(chmod(folder.path("cloud/linked.sav").c_str(), 0600), 0);
    // A relative target is resolved from the folder that holds the link, so this one leads into
    // the cloud folder beside it.
    fs::create_symlink("cloud/linked.sav", folder.path("linked.sav"));
    // 246 letters and the four characters of ".sav" make 250 bytes. Under the usual limit of 255
    // bytes for a name, a temporary name made by adding more than five bytes would not fit.
    const std::string longName = std::string(246, 's') + ".sav";
    // Each save has a pcall of its own, so a failure shows in its own output line and the other
    // names are still tried. The long name is built a second time here and has to stay equal to
    // longName.
    folder.write("init.lua", R"lua(
        for _, name in ipairs({"private.sav", "linked.sav", string.rep("s", 246) .. ".sav"}) do
            local w = NativeSaveGameOutputStream.create(7)
            print(pcall(function()
                w:openFile(name)
                w:writeValue("progress")
                w:close()
            end))
        end
        sys.exit()
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\ntrue\ntrue\n") << run;
    // The linked save is read under its real name, which shows that the new bytes reached the
    // target. Both older files held "old", so the marker at the start can only come from this run.
    for (const std::string& name : {std::string("private.sav"), std::string("cloud/linked.sav"), longName})
        EXPECT_EQ(folder.read(name).substr(0, 4), "DLVH") << name;
    EXPECT_EQ(fs::status(folder.path("private.sav")).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(folder.path("cloud/linked.sav")).permissions(), fs::perms(0600));
    // Renaming a finished file onto the link's own name would have put a regular file in its
    // place.
    EXPECT_TRUE(fs::is_symlink(folder.path("linked.sav")));
    for (const auto& entry : fs::directory_iterator(folder.path("")))
        EXPECT_NE(entry.path().extension().string(), ".tmp") << entry.path();
}

// The first start seeds math.random with 99 and draws three numbers; the second start draws the
// fourth without seeding. The yardstick is a new MersenneTwister with the same seed, moved on by
// three draws over the same ranges, so math.random(10) is matched by randomInt(1, 10). A generator
// reset by the restart would be at another place in the sequence.
TEST(RandomScriptTest, SequenceContinuesAcrossRestart)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The argument list tells the starts apart: it is empty at first and holds "second" after the
    // restart. When changing the draws in one branch, change those in the other as well, or the
    // two generators are no longer in step.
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
