// The platform's Lua classes: registration, file systems, dates, watchers, streams, images,
// the profiler and the random generators.
#include "core/src/MersenneTwister"
#include "host/PlatformClasses.h"
#include "support/Dla2Builder.h"
#include "support/LuaStateTest.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

class PlatformClassesTest : public testing_support::LuaStateTest
{
protected:
    void registerBindings(lua_State* state) override
    {
        lua_getglobal(state, "math");
        lua_getfield(state, -1, "random");
        lua_setglobal(state, "runtimeRandom");
        lua_pop(state, 1);
        registerPlatformClasses(state);
        EXPECT_EQ(runFile(std::string(SAMPLE_LIB_DIR) + "/vecmath.lua"), "");
        EXPECT_EQ(run(testing_support::kLuaTestHelpers), "");
        EXPECT_EQ(run("err = errorOf"), "");
    }
};

struct ClassRow
{
    const char* name;
    const char* base;
    const char* functions;
};

TEST_F(PlatformClassesTest, RegistersEveryClassWithItsBaseAndFunctions)
{
    const char* fs = "mount unmount addSearchPath removeSearchPath fileExists fileLength fileDate readFile "
                     "setCurrentDirectory getCurrentDirectory copyFile moveFile deleteFile createPath setFileDate "
                     "findFiles getFileExtension getPath stripPath stripExtension getTempFilename splitPath";
    const std::string in = "availableBytes skip getPosition seek getFilename readBytes readByte readShort readInt "
                           "readFloat readDouble readBool dispose isDisposed";
    const std::string out = "getPosition seek getFilename writeBytes writeByte writeShort writeInt writeFloat "
                            "writeDouble writeBool dispose";
    const std::string in1 = in + " create";
    const std::string out1 = out + " create";
    const std::string bytesOut = out + " create getData";
    const std::string archive = std::string(fs) + " create";
    const ClassRow rows[] = {
        {"FileSystem", "brisk.root_class", fs},
        {"ArchiveFileSystem", "FileSystem", archive.c_str()},
        {"InputStream", "brisk.root_class", in.c_str()},
        {"OutputStream", "brisk.root_class", out.c_str()},
        {"FileInputStream", "InputStream", in1.c_str()},
        {"FileOutputStream", "OutputStream", out1.c_str()},
        {"ByteArrayInputStream", "InputStream", in1.c_str()},
        {"ByteArrayOutputStream", "OutputStream", bytesOut.c_str()},
        {"ZLibDecompressorInputStream", "InputStream", in1.c_str()},
        {"FileDate", "brisk.root_class", "createFromUnixTime compare toUnixTime"},
        {"DirectoryWatcher", "brisk.root_class", "create getChangedFile"},
        {"FileResource", "brisk.root_class", "fileChanged"},
        {"Image", "brisk.root_class",
         "create load save copy getWidth getHeight clear fillRect setPixel getPixel getPixelRGBA sampleNearestClamp "
         "sampleNearestClampRGBA sampleLinearClamp sampleLinearClampRGBA resample blur setImageData getImageData"},
        {"Profiler", "brisk.root_class", "beginFrame endFrame beginBlock endBlock draw getBlockCount getBlockData"},
        {"MersenneTwister", "brisk.root_class", "create random randomInt"},
    };
    for (const ClassRow& row : rows) {
        std::string check = std::string("local c = ") + row.name + " assert(c.baseclass.type == '" + row.base +
                            "' or (c.baseclass == debug.getregistry()['brisk.root_class'] and '" + row.base +
                            "' == 'brisk.root_class'), 'base') for f in ('" + row.functions +
                            "'):gmatch('%S+') do assert(type(c[f]) == 'function', f) end";
        EXPECT_EQ(run(check), "") << row.name;
    }
    EXPECT_EQ(value("Image.properties.Width and Image.properties.Height"), "true");
    EXPECT_EQ(value("math.random ~= runtimeRandom and type(math.randomseed)"), "function");
}

class FileSystemTest : public PlatformClassesTest
{
protected:
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    void SetUp() override
    {
        PlatformClassesTest::SetUp();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
};

TEST_F(FileSystemTest, MountsQueriesAndFileOperations)
{
    testing_support::Dla2Builder archive;
    archive.add("packed.bin", std::string("p\0q", 3));
    archive.writeTo(dir.file("extra.dat"));
    dir.write("search/found.txt", "in search path");
    dir.write("a.txt", "hello");
    dir.write("tree/.hidden/x.txt", "h");
    dir.write("tree/sub/y.TXT", "y");
    dir.write("tree/z.txt", "z");
    dir.write("shot001.png", "");
    EXPECT_EQ(run(R"lua(
        local a = ArchiveFileSystem.create("extra.dat")
        FileSystem.mount(a) FileSystem.mount(a)
        assert(FileSystem.readFile("packed.bin") == "p\0q")
        assert(FileSystem.fileLength("packed.bin") == 3)
        assert(a.fileExists("packed.bin"))   -- FileSystem's functions through the derived class
        a:dispose()
        assert(not FileSystem.fileExists("packed.bin"), "disposing unmounts")
        FileSystem.addSearchPath("search")
        assert(FileSystem.readFile("found.txt") == "in search path")
        FileSystem.removeSearchPath("search")
        assert(not FileSystem.fileExists("found.txt"))
        assert(FileDate.toUnixTime(FileSystem.fileDate("missing")) == -11644473600)
        FileSystem.setFileDate("a.txt", FileDate.createFromUnixTime(1000000))
        FileSystem.copyFile("a.txt", "copy/b.txt")
        assert(FileDate.toUnixTime(FileSystem.fileDate("copy/b.txt")) == 1000000)
        FileSystem.moveFile("copy/b.txt", "moved/c.txt")
        assert(FileSystem.readFile("moved/c.txt") == "hello" and not FileSystem.fileExists("copy/b.txt"))
        FileSystem.deleteFile("moved/c.txt")
        assert(not FileSystem.fileExists("moved/c.txt"))
        assert(err(FileSystem.readFile, "nope") == "File not found: nope")
        assert(err(FileSystem.deleteFile, "nope") == "Could not delete file nope", err(FileSystem.deleteFile, "nope"))
        assert(err(ArchiveFileSystem.create, "nope.dat") == "Failed to open file nope.dat")
        assert(err(FileSystem.mount, {}):find("FileSystem expected", 1, true))
        local all = FileSystem.findFiles("tree", "*.*", true)
        table.sort(all)
        assert(#all == 2 and all[1]:find("sub/y.TXT", 1, true) and all[2]:find("z.txt", 1, true), table.concat(all, ","))
        assert(#FileSystem.findFiles("tree", "*.txt") == 1)
        assert(err(FileSystem.findFiles, "tree", "*", nil):find("boolean expected, got nil", 1, true))
        assert(FileSystem.getTempFilename("shot###.png") == "shot002.png")
    )lua"),
              "");
}

struct PathCase
{
    const char* path;
    const char* dir;
    const char* base;
    const char* extension;
};

TEST_F(PlatformClassesTest, PathHelpers)
{
    EXPECT_EQ(value("FileSystem.getFileExtension('dir.old/file')"), "old/file");
    EXPECT_EQ(value("FileSystem.stripExtension('a/b.c')"), "a/b");
    EXPECT_EQ(value("FileSystem.getPath('a\\\\b/c')"), "a\\b");
    EXPECT_EQ(value("FileSystem.stripPath('a/b\\\\c')"), "c");
    const PathCase cases[] = {
        {"dir/file.tar.gz", "dir", "file.tar", "gz"},
        {"file", "", "file", ""},
        {"/x", "", "x", ""},
        {"./dir/file", "./dir", "file", ""},
        {"a.b\\\\c", "a.b", "c", ""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(value(std::string("table.concat({FileSystem.splitPath('") + c.path + "')}, '|')"),
                  std::string(c.dir) + "|" + c.base + "|" + c.extension)
            << c.path;
}

TEST_F(PlatformClassesTest, FileDates)
{
    for (const char* t : {"0", "1", "2^31", "-11644473601", "-5"})
        EXPECT_EQ(value(std::string("FileDate.toUnixTime(FileDate.createFromUnixTime(") + t + ")) == " + t), "true")
            << t;
    EXPECT_EQ(value("FileDate.compare(FileDate.createFromUnixTime(1), FileDate.createFromUnixTime(2))"), "-1");
    EXPECT_EQ(value("FileDate.compare(FileDate.createFromUnixTime(2), FileDate.createFromUnixTime(2))"), "0");
    EXPECT_EQ(value("FileDate.compare(FileDate.createFromUnixTime(3), FileDate.createFromUnixTime(2))"), "1");
    for (const char* t : {"1e300", "0/0", "math.huge", "-math.huge", "-1e15"})
        EXPECT_EQ(value(std::string("err(FileDate.createFromUnixTime, ") + t + ")"), "invalid time") << t;
    EXPECT_EQ(value("err(FileDate.toUnixTime, {})"), "bad argument #1 to '?' (FileDate expected, got table)");
}

TEST_F(FileSystemTest, WatcherReportsNewFiles)
{
    int probe = inotify_init1(IN_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "inotify_init1 failed: no directory watching here";
    close(probe);
    dir.makeDir("watched");
    EXPECT_EQ(run(R"lua(
        local w = DirectoryWatcher.create("watched")
        assert(select("#", w:getChangedFile()) == 0)
        local f = io.open("watched/new.txt", "w") f:write("x") f:close()
        local start, got = os.clock(), nil
        while not got and os.clock() - start < 2 do got = w:getChangedFile() end
        assert(got == "watched/new.txt", tostring(got))
    )lua"),
              "");
}

// The calls that may run script code (finalisers during their allocations) while they hold native
// objects: a finaliser that disposes or unmounts those objects frees nothing the call still uses.
TEST_F(FileSystemTest, FinalisersInsideTheCallsFreeNothingTheyUse)
{
    ASSERT_EQ(run(testing_support::kHostileFinalisers), "");
    dir.makeDir("data");
    for (int i = 0; i < 300; ++i)
        dir.write("data/file" + std::to_string(i) + ".txt", "x");
    dir.makeDir("watched");
    const char* const cases[] = {
        R"(local removed = 0
           local hits = hostile(FileSystem.findFiles, function()
               if removed < 100 then
                   FileSystem.deleteFile("data/file" .. removed .. ".txt")
                   removed = removed + 1
               end
           end, function()
               for i = 1, 20 do
                   local before = removed
                   local names = FileSystem.findFiles("data", "*.txt", true)
                   assert(#names == 300 - before, #names)
               end
           end)
           return hits)",
        R"(local w, got = DirectoryWatcher.create("watched"), 0
           for i = 1, 1000 do local f = io.open("watched/f" .. i, "w") f:close() end
           local hits = hostile(w.getChangedFile, function() w:dispose() end, function()
               local start = os.clock()
               while not w:isDisposed() and os.clock() - start < 5 do if w:getChangedFile() then got = got + 1 end end
           end)
           return hits .. " " .. got)",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        std::string hits = value("(function() " + std::string(c) + " end)()");
        EXPECT_GT(std::atoi(hits.c_str()), 0) << hits;
    }
}

TEST_F(PlatformClassesTest, StreamsReadAndWriteBytes)
{
    EXPECT_EQ(run(R"lua(
        local function bytes(f)
            local o = ByteArrayOutputStream.create()
            f(o)
            return hex(o:getData())
        end
        local cases = {
            {function(o) o:writeByte(300) end, "2C", "readByte", 44},
            {function(o) o:writeShort(-1) end, "FF FF", "readShort", 65535},
            {function(o) o:writeInt(-1) end, "FF FF FF FF", "readInt", 4294967295},
            {function(o) o:writeInt(4294967295) end, "FF FF FF FF", "readInt", 4294967295},
            {function(o) o:writeFloat(1.5) end, "00 00 C0 3F", "readFloat", 1.5},
            {function(o) o:writeDouble(-2) end, "00 00 00 00 00 00 00 C0", "readDouble", -2},
            {function(o) o:writeBool(true) end, "01", "readBool", true},
        }
        for i, c in ipairs(cases) do
            local h = bytes(c[1])
            assert(h == c[2], i .. ": " .. h)
            local o = ByteArrayOutputStream.create() c[1](o)
            local s = ByteArrayInputStream.create(o:getData())
            assert(s[c[3]](s) == c[4], i .. " read")
        end
        assert(err(function() ByteArrayOutputStream.create():writeBool(1) end):find("boolean expected", 1, true))
        local o = ByteArrayOutputStream.create() o:writeInt(7) o:writeFloat(2)
        assert(#o:getData() == 8)
        local data = "a\0b\0c"
        local s = ByteArrayInputStream.create(data)
        data = "zzzzz"
        assert(s:readBytes(0) == "" and s:readBytes(5) == "a\0b\0c")
        assert(s:getFilename() == "<memory>")
        for _, n in ipairs({-1, 2^32 + 5, 0x4000001}) do
            assert(err(s.readBytes, s, n) == "Read failed on file <memory>", n)
        end
        assert(err(s.readBytes, s, 1) == "not enough bytes to read")
        assert(err(s.seek, s, 2^32 + 1) == "Seek out of range")
        assert(err(s.seek, s, -2^32 + 1) == "Seek out of range")
        s:seek(1) assert(s:readByte() == 0)
        assert(err(ByteArrayOutputStream.getData, s):find("ByteArrayOutputStream expected", 1, true))
        assert(err(InputStream.readByte, o):find("InputStream expected", 1, true))
        assert(err(OutputStream.writeByte, s, 1):find("OutputStream expected", 1, true))
        s:dispose()
        assert(err(s.readByte, s):find("object disposed", 1, true))
    )lua"),
              "");
}

class StreamFileTest : public FileSystemTest
{
};

TEST_F(StreamFileTest, DecompressorKeepsItsSourceAlive)
{
    // zlib.compress(b"hello hello hello").
    dir.write("z.bin", std::string("\x78\x9c\xcb\x48\xcd\xc9\xc9\x57\xc8\x40\x90\x00\x3a\x2e\x06\x7d", 16));
    EXPECT_EQ(run(R"lua(
        local z = ZLibDecompressorInputStream.create(FileInputStream.create("z.bin"))
        collectgarbage("collect") collectgarbage("collect")
        assert(z:readBytes(6) == "hello ", "after collection")
        local src = FileInputStream.create("z.bin")
        local z2 = ZLibDecompressorInputStream.create(src)
        src:dispose()
        collectgarbage("collect")
        assert(z2:readBytes(17) == "hello hello hello", "after dispose")
        assert(err(z2.seek, z2, 0) == "zlib stream does not support seeking")
        assert(err(z2.readBytes, z2, 1) == "inflate failed - ran out of available bytes", err(z2.readBytes, z2, 1))
        local f = FileOutputStream.create("out.bin") f:writeBytes("a\0b") f:dispose()
        assert(FileInputStream.create("out.bin"):readBytes(3) == "a\0b")
        assert(err(FileInputStream.create, "none.bin") == "File not found: none.bin")
    )lua"),
              "");
}

TEST_F(PlatformClassesTest, Images)
{
    EXPECT_EQ(run(R"lua(
        assert(err(Image.create, 0, 10) == "invalid size")
        assert(err(Image.create, 100000, 100000) == "invalid size")
        assert(err(Image.create, 2147483647, 2147483647) == "invalid size")
        assert(err(Image.create, 2147483647, 2147483646) == "invalid size")
        assert(Image.create(2, 2):getImageData() == string.rep("\0", 16))
        local i = Image.create(3, 2)
        assert(i.Width == 3 and i.Height == 2 and i:getWidth() == 3)
        assert(err(function() i.Width = 5 end):find("internal error: property accessor not found", 1, true))
        i:setPixel(0, 0, "ff000080")
        assert(hex(i:getImageData():sub(1, 4)) == "00 00 FF 80")
        local p = i:getPixel(0, 0)
        assert(p[1] == 255 and p[2] == 0 and p[4] == 128 and getmetatable(p) == vec)
        local r, g, b, a = i:getPixelRGBA(0, 0)
        assert(r == 255 and a == 128)
        assert(err(i.getPixel, i, 3, 0) == "coordinate out of range")
        assert(err(i.setPixel, i, 0, -1, "ffffff") == "coordinate out of range")
        i:fillRect(-5, -5, 100, 100, {1, 2, 3, 4})
        assert(hex(i:getImageData():sub(1, 4)) == "03 02 01 04")
        assert(err(i.clear, i, 5):find("color", 1, true))
        assert(err(i.setImageData, i, "abc") == "invalid data size")
        i:setImageData(string.rep("\1", 24))
        assert(err(i.resample, i, 0, 5) == "invalid size")
        assert(err(i.resample, i, 2147483647, 2147483647) == "invalid size")
        i:resample(6, 4) assert(i.Width == 6)
        local src = Image.create(4, 4)
        local copies = {
            {4, 4, "no error"}, {5, 6, "no error"}, {3, 4, "invalid destination rectangle"},
        }
        for _, c in ipairs(copies) do
            assert(err(src.copy, src, 0, 0, 4, 4, Image.create(c[1], c[2]), 0, 0) == c[3], c[1])
        end
        local big = Image.create(4, 4)
        assert(err(src.copy, src, 2147483647, 0, 2, 2, big, 0, 0) == "invalid source rectangle")
        assert(err(src.copy, src, 0, 0, 2, 2, big, 2147483647, 0) == "invalid destination rectangle")
        assert(err(src.copy, src, 0, 0, -1, 2, big, 0, 0) == "invalid source rectangle")
        assert(err(Image.getWidth, {}) == "bad argument #1 to '?' (Image expected, got table)")
    )lua"),
              "");
}

TEST_F(FileSystemTest, ImageSaveAndLoad)
{
    EXPECT_EQ(run(R"lua(
        local i = Image.create(2, 1)
        i:setPixel(1, 0, "10203040")
        i:save("pic.png")
        local j = Image.load("pic.png")
        assert(j:getImageData() == i:getImageData())
        assert(err(Image.load, "missing.png"):find("missing.png", 1, true))
    )lua"),
              "");
}

TEST_F(PlatformClassesTest, ProfilerReportsInternedNames)
{
    EXPECT_EQ(value("Profiler.getBlockCount()"), "0");
    EXPECT_EQ(value("err(Profiler.getBlockData, 0)"), "invalid profiler block index");
    EXPECT_EQ(run(R"lua(
        local t0 = os.clock()
        repeat
            Profiler.beginFrame()
            Profiler.beginBlock(string.format("blk%d", 42))
            Profiler.endBlock()
            Profiler.endFrame()
            collectgarbage("collect")
        until Profiler.getBlockCount() > 0 or os.clock() - t0 > 2
        local name, count = Profiler.getBlockData(1)
        assert(name == "blk42" and count == 1, tostring(name))
        Profiler.draw()
    )lua"),
              "");
}

TEST_F(PlatformClassesTest, RandomNumbers)
{
    char expected[64];
    snprintf(expected, sizeof(expected), "%.17g", static_cast<double>(static_cast<float>(3499211612.0 / 4294967295.0)));
    EXPECT_EQ(value(std::string("(function() math.randomseed(5489) return math.random() end)() == ") + expected),
              "true");
    EXPECT_EQ(run(R"lua(
        math.randomseed(5489)
        assert(math.random() == (function() local f = ByteArrayOutputStream.create()
            f:writeFloat(3499211612 / 4294967295) return ByteArrayInputStream.create(f:getData()):readFloat() end)())
        local a, b = MersenneTwister.create(7), MersenneTwister.create(7)
        for i = 1, 100 do assert(a:random() == b:random() and a:randomInt(1, 6) == b:randomInt(6, 1)) end
        local c, d = MersenneTwister.create(7 + 2^32), MersenneTwister.create(0/0)
        assert(c:random() == MersenneTwister.create(7):random())
        assert(d:random() == MersenneTwister.create(0):random())
        for i = 1, 200 do
            local x = math.random(6) assert(x >= 1 and x <= 6 and x % 1 == 0)
            local y = math.random(0) assert(y == 0 or y == 1)
            local z = math.random(5, 1) assert(z >= 1 and z <= 5)
        end
        assert(err(math.random, 1, 2, 3) == "invalid number of arguments")
        assert(err(math.random, 2^31) == "integer out of range")
        assert(err(math.random, -2^31 - 1, 0) == "integer out of range")
        assert(err(a.randomInt, a, 0, 2^32) == "integer out of range")
        assert(err(MersenneTwister.random, {}):find("MersenneTwister expected", 1, true))
        math.randomseed(7 + 2^32) local s1 = math.random()
        math.randomseed(7) assert(math.random() == s1)
    )lua"),
              "");
}

} // namespace
