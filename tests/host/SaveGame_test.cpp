// The save-game writer: the body's bytes value by value, the whole file through an independent
// reader, anchoring, misuse and failures.
#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "host/LuaHelpers.h"
#include "host/PlatformClasses.h"
#include "host/SaveGameBindings.h"
#include "support/LuaStateTest.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// body(f): what f writes to a buffer, as hex.
const char* const kPrelude = R"(
function body(f)
    local w = NativeSaveGameOutputStream.create(1)
    w:openBuffer()
    f(w)
    return hex(w:getBuffer())
end
)";

// Gives each test a Lua state with the platform and save-game classes, the vector library and the
// Lua helpers. Tests derived from it either compare body bytes through bodyOf or run whole
// scripts.
class SaveGameTest : public testing_support::LuaStateTest
{
protected:
    // run and runFile return the error text, so an empty string means success. The vector library
    // has to be loaded before the cases run, because they build their values with vec, mat, Sphere
    // and the other shapes.
    void registerBindings(lua_State* state) override
    {
        registerPlatformClasses(state);
        registerSaveGameClasses(state);
        EXPECT_EQ(runFile(std::string(SAMPLE_LIB_DIR) + "/vecmath.lua"), "");
        EXPECT_EQ(run(testing_support::kLuaTestHelpers), "");
        EXPECT_EQ(run(kPrelude), "");
    }

    // The body written by the statements (w is the writer), as hex.
    std::string bodyOf(const std::string& statements)
    {
        // The statements become the body of a Lua function with the parameter w, so they may
        // declare locals and call the writer several times. A new writer is made for each call,
        // and string indices therefore start at 1 in every case.
        return value("body(function(w) " + statements + " end)");
    }
};

struct EncodingCase
{
    // Lua statements run with w as an open writer that has written nothing yet.
    const char* statements;
    // The complete body expected, as upper-case hex pairs with single spaces; empty when nothing
    // may be written.
    const char* bytes;
};

// Pins the tag and the payload of each kind of value. A changed byte here means that saves already
// on disk would be read differently.
TEST_F(SaveGameTest, EncodesEachKindOfValue)
{
    // Whole numbers take the smallest unsigned form: 255 is 02 FF, 256 is 03 00 01, and 4294967296
    // no longer fits 32 bits and becomes a double under tag 5, as do negatives and fractions.
    // Strings are 1-based indices, so the second 'a' repeats 01 00. A table is 0A, its name, the
    // pairs and 08; a reference to it is the same with no pairs. A chunk's length leaves out its
    // own 8-byte header: OUTR has 0B, which is 8 for INNR's header, 2 for the number and 1 for
    // true.
    const EncodingCase cases[] = {
        {"w:writeValue(nil) w:writeValue(true) w:writeValue(false)", "08 06 07"},
        {"w:writeValue()", "08"},
        {"w:writeValue(0) w:writeValue(-0.0)", "02 00 02 00"},
        {"w:writeValue(255) w:writeValue(256) w:writeValue(65536)", "02 FF 03 00 01 04 00 00 01 00"},
        {"w:writeValue(4294967295)", "04 FF FF FF FF"},
        {"w:writeValue(4294967296)", "05 00 00 00 00 00 00 F0 41"},
        {"w:writeValue(-1)", "05 00 00 00 00 00 00 F0 BF"},
        {"w:writeValue(0.5)", "05 00 00 00 00 00 00 E0 3F"},
        {"w:writeValue(math.huge)", "05 00 00 00 00 00 00 F0 7F"},
        {"w:writeValue('a') w:writeValue('a') w:writeValue('b')", "00 01 00 00 01 00 00 02 00"},
        {"w:writeValue('a\\0b') w:writeValue('a\\0c') w:writeValue('a')", "00 01 00 00 02 00 00 03 00"},
        {"w:writeValue(vec(0, 0, 0))", "0C"},
        {"w:writeValue(vec(1, 2, 3))",
         "0B 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40 00 00 00 00 00 00 08 40"},
        {"w:writeValue(vec(0.1, 0, 0))",
         "0B 00 00 00 A0 99 99 B9 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"w:writeValue(mat.create(vec(1,0,0), vec(0,1,0), vec(0,0,1), vec(0,0,0)))", "0D"},
        {"w:writeValue(mat.create(vec(0,0,1), vec(0,1,0), vec(-1,0,0), vec(5,0,0)))",
         "11 00 00 A0 40 00 00 00 00 00 00 00 00"},
        {"w:writeValue(mat.create(vec(1,0,0), vec(0,1,0), vec(0,0,1), vec(0,0,2)))",
         "0E 00 00 00 00 00 00 00 00 00 00 00 40"},
        {"w:writeValue(mat.create(vec(-1,0,0), vec(0,1,0), vec(0,0,-1), vec(0,0,0)))",
         "10 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"w:writeValue(mat.create(vec(0.01,0,0), vec(0,0.01,0), vec(0,0,0.01), vec(0,0,0)))",
         "15 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"w:writeValue(mat.create(vec(2,0,0), vec(0,1,0), vec(0,0,1), vec(0,0,0)))",
         "16 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3F 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 80 3F 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"w:writeValue(Sphere(vec(1,0,0), 2))",
         "17 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 40"},
        {"w:writeValue(Box(vec(1,0,0), vec(0,0,2)))",
         "18 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40"},
        {"w:writeValue(Plane(vec(0,1,0), 3))",
         "19 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 08 40"},
        {"w:writeValue(Ray(vec(0,0,1), vec(1,0,0)))",
         "1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F "
         "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"w:writeValue({})", "0A 00 01 00 08"},
        {"local t = {} t[1] = t w:writeValue(t)", "0A 00 01 00 02 01 0A 00 01 00 08 08"},
        {"w:writeValue({{5}})", "0A 00 01 00 02 01 0A 00 02 00 02 01 02 05 08 08"},
        {"local t = {} w:writeValue(t) w:writeValue(t)", "0A 00 01 00 08 0A 00 01 00 08"},
        {"local f = function() end w:writeValue(f) w:writeValue(f)", "09 00 01 00 00 02 00 09 00 01 00 08"},
        {"w:writeValue(print)", "09 00 01 00 00 02 00"},
        {"w:writeValue(ByteArrayOutputStream.create()) w:writeValue(coroutine.create(print)) "
         "w:writeValue(setmetatable({}, {}))",
         ""},
        {"w:openChunk('TEST') w:writeValue(true) w:closeChunk()", "54 45 53 54 01 00 00 00 06"},
        {"w:openChunk('AB') w:closeChunk()", "41 42 00 00 00 00 00 00"},
        {"w:openChunk('OUTR') w:openChunk('INNR') w:writeValue(1) w:closeChunk() w:writeValue(true) w:closeChunk()",
         "4F 55 54 52 0B 00 00 00 49 4E 4E 52 02 00 00 00 02 01 06"},
        {"w:openChunk('IDXLONG') w:closeChunk()", "49 44 58 4C 00 00 00 00"},
    };
    // The statements are printed with a mismatch, since the cases have no names.
    for (const EncodingCase& c : cases)
        EXPECT_EQ(bodyOf(c.statements), c.bytes) << c.statements;
}

// Checks both sides of the step from 16-bit to 32-bit string indices, and that a string with a
// short index keeps it after the step.
TEST_F(SaveGameTest, StringIndicesWidenAfter65535)
{
    // The loop uses up indices 1 to 65534, so "last16" gets 65535 (tag 0, FF FF) and "first32"
    // gets 65536 (tag 1, 00 00 01 00). The three values take 3 + 5 + 3 = 11 bytes, which is 32
    // characters of hex with the spaces between, hence sub(-32). The chunk id is written straight
    // into the body and uses no index, so MARK does not shift the count.
    EXPECT_EQ(value(R"(body(function(w)
        for i = 1, 65534 do w:writeValue("s" .. i) end
        w:openChunk("MARK")
        w:writeValue("last16") w:writeValue("first32") w:writeValue("last16")
    end):sub(-32))"),
              "00 FF FF 01 00 00 01 00 00 FF FF");
}

// The whole file, read back by a decoder that knows only the format.
struct Reader
{
    // Only a reference: the string has to outlive the reader, so no temporary may be passed in.
    const std::string& bytes;
    // Offset of the next byte to read. Tests also set it directly to step over a chunk id.
    size_t at = 0;

    // Tells whether n more bytes are left, counted from the current position.
    bool has(size_t n) const { return at + n <= bytes.size(); }
    // Reads n bytes, at most 8, as an unsigned little-endian number and moves past them: FF 01
    // with n = 2 gives 511. When too few bytes are left it throws and leaves the position where it
    // was.
    uint64_t uint(int n)
    {
        if (!has(static_cast<size_t>(n)))
            throw std::runtime_error("short");
        uint64_t v = 0;
        // The cast to unsigned char comes first; a byte such as FF in a signed char would
        // otherwise widen to a negative number and set all the higher bits.
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        at += static_cast<size_t>(n);
        return v;
    }
    // Takes the eight bytes as an integer and copies the bits into a double, which avoids reading
    // an integer through a pointer of another type.
    double real()
    {
        uint64_t bits = uint(8);
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }
};

// Unpacks a complete zlib stream. A failure gives an empty string, which decodeFile then refuses
// because it is shorter than 8 bytes.
std::string inflateAll(const std::string& compressed)
{
    // The result has to fit in one mebibyte. A larger payload makes uncompress return an error, so
    // a test with a bigger save needs a bigger buffer.
    std::string out(1 << 20, '\0');
    uLongf length = static_cast<uLongf>(out.size());
    int result = uncompress(reinterpret_cast<Bytef*>(&out[0]), &length,
                            reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size()));
    if (result != Z_OK)
        return std::string();
    // uncompress has replaced length with the number of bytes it produced; the unused rest of the
    // buffer is cut off here.
    out.resize(length);
    return out;
}

// Decodes one value into text: strings quoted, tables as {k=v,...} with their names, functions as
// f<name>:<bytecode size>.
std::string decode(Reader& r, const std::vector<std::string>& strings)
{
    // Reads the index that follows a string tag, two bytes for tag 0 and four for any other tag,
    // and looks it up. Indices count from 1, so 0 is refused along with those past the table.
    auto str = [&](int tag) -> std::string {
        uint64_t index = r.uint(tag == 0 ? 2 : 4);
        if (index < 1 || index > strings.size())
            throw std::runtime_error("bad string index");
        return strings[index - 1];
    };
    int tag = static_cast<int>(r.uint(1));
    std::ostringstream out;
    switch (tag) {
    case 0:
    case 1:
        return "\"" + str(tag) + "\"";
    case 2:
        return std::to_string(r.uint(1));
    case 3:
        return std::to_string(r.uint(2));
    case 4:
        return std::to_string(r.uint(4));
    case 5:
        // The stream prints six significant digits, enough for the short numbers used in these
        // tests.
        out << r.real();
        return out.str();
    case 6:
        return "true";
    case 7:
        return "false";
    case 8:
        return "nil";
    // A function has its name first, then either tag 8, meaning that it was written before, or a
    // string with its bytecode. The text is "fn(1)" when that string has bytes and "fn(0)" when it
    // is empty, so the tests need not know the size of the bytecode.
    case 9: {
        int nameTag = static_cast<int>(r.uint(1));
        std::string name = str(nameTag);
        int next = static_cast<int>(r.uint(1));
        if (next == 8)
            return "ref " + name;
        return "fn(" + std::to_string(str(next).size() > 0) + ")";
    }
    // Only the first letter of the name goes into the text, as the rest is an address that changes
    // from run to run. The table {7} under a name starting with t reads "Tt{1=7,}".
    case 10: {
        int nameTag = static_cast<int>(r.uint(1));
        std::string name = str(nameTag);
        std::string text = "{";
        std::string pairs;
        // Tag 8 in the place of a key ends the table. This cannot be mistaken for a key, since Lua
        // has no nil keys, and the string "nil" decodes with its quotes.
        for (;;) {
            std::string key = decode(r, strings);
            if (key == "nil")
                break;
            pairs += key + "=" + decode(r, strings) + ",";
        }
        // A back-reference has no pairs: it is told apart by the name already seen.
        return "T" + name.substr(0, 1) + text + pairs + "}";
    }
    case 11: {
        // The declarators are evaluated from left to right, so the coordinates are read in file
        // order. Calls placed side by side as function arguments would not have that guarantee.
        double x = r.real(), y = r.real(), z = r.real();
        out << "vec(" << x << "," << y << "," << z << ")";
        return out.str();
    }
    case 12:
        return "vec(0,0,0)";
    // Matrices and shapes, tags 13 and up, are not decoded here; a test that puts them into a
    // whole file has to add them first.
    default:
        throw std::runtime_error("unexpected tag " + std::to_string(tag));
    }
}

struct Decoded
{
    // Unsigned, so a writer created with -1 gives 0xFFFFFFFF.
    uint32_t version = 0;
    // In file order: the string with index i is strings[i - 1].
    std::vector<std::string> strings;
    // All bytes after the string table, chunk headers included.
    std::string body;
};

// "DLVH", the version, then one zlib stream of "STAB" and the body.
bool decodeFile(const std::string& file, Decoded& out)
{
    // The header is read uncompressed. A wrong marker returns false, while a field cut short makes
    // Reader throw.
    if (file.size() < 8 || file.compare(0, 4, "DLVH") != 0)
        return false;
    Reader head{file, 4};
    out.version = static_cast<uint32_t>(head.uint(4));
    std::string payload = inflateAll(file.substr(8));
    if (payload.size() < 8 || payload.compare(0, 4, "STAB") != 0)
        return false;
    Reader r{payload, 4};
    uint64_t size = r.uint(4);
    // Eight bytes for "STAB" and the size itself. With the single string "kept" the size is 4 + 4
    // = 8, so the body starts at 16.
    size_t end = 8 + size;
    while (r.at < end) {
        uint64_t n = r.uint(4);
        // The length is checked before it is used, because substr would quietly return a shorter
        // string.
        if (!r.has(n))
            return false;
        out.strings.push_back(payload.substr(r.at, n));
        r.at += n;
    }
    // The entries have to fill the table exactly; a last string reaching past the size would have
    // eaten into the body.
    if (r.at != end)
        return false;
    out.body = payload.substr(end);
    return true;
}

// For tests that write real files: they run inside a temporary folder, so a plain name in a script
// and dir.read with that name mean the same file.
class SaveGameFileTest : public SaveGameTest
{
protected:
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    void SetUp() override
    {
        // The base class sets up the Lua state and goes first; the change of folder comes after it
        // and before the test's own script.
        SaveGameTest::SetUp();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
};

// Follows one save from script to decoded text: header, string table, two chunks with their
// lengths, and a table reached by several paths.
TEST_F(SaveGameFileTest, WholeFileDecodesToTheValuesWritten)
{
    ASSERT_EQ(run(R"(
        local w = NativeSaveGameOutputStream.create(-1)
        w:openFile("save.dat")
        w:openChunk("HEAD")
        w:writeValue("hello") w:writeValue(42) w:writeValue(-2.5) w:writeValue(false)
        w:closeChunk()
        w:openChunk("WRLD")
        local shared = {7}
        local t = {a = shared, b = shared}
        t.self = t
        w:writeValue(t)
        w:writeValue(function() return 1 end)
        w:writeValue(vec(1, 2, 3))
        w:closeChunk()
        w:close()
    )"),
              "");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("save.dat"), d));
    EXPECT_EQ(d.version, 0xFFFFFFFFu);
    Reader r{d.body};
    ASSERT_EQ(d.body.substr(0, 4), "HEAD");
    r.at = 4;
    uint64_t headLength = r.uint(4);
    // The length counts from the byte after the length field. Here it is 15: 3 for "hello", 2 for
    // 42, 9 for -2.5 and 1 for false.
    size_t headEnd = r.at + headLength;
    EXPECT_EQ(decode(r, d.strings), "\"hello\"");
    EXPECT_EQ(decode(r, d.strings), "42");
    EXPECT_EQ(decode(r, d.strings), "-2.5");
    EXPECT_EQ(decode(r, d.strings), "false");
    EXPECT_EQ(r.at, headEnd);
    ASSERT_EQ(d.body.substr(r.at, 4), "WRLD");
    r.at += 4;
    uint64_t worldLength = r.uint(4);
    // WRLD is the last chunk, so its length has to lead exactly to the end of the body.
    EXPECT_EQ(r.at + worldLength, d.body.size());
    std::string table = decode(r, d.strings);
    // Pair order is the runtime's; check the parts.
    EXPECT_NE(table.find("\"self\"=Tt{}"), std::string::npos) << table;
    // The table {7} is stored under a and b, and either key may come first. One of them carries
    // the contents, and the other decodes as the reference "Tt{}".
    EXPECT_NE(table.find("=Tt{1=7,}"), std::string::npos) << table;   // the first time shared is reached
    EXPECT_EQ(table.find("Tt{1=7,}"), table.rfind("Tt{1=7,}")) << table;   // and only then
    EXPECT_EQ(decode(r, d.strings), "fn(1)");
    EXPECT_EQ(decode(r, d.strings), "vec(1,2,3)");
    EXPECT_EQ(r.at, d.body.size());
}

// A pair is written whole or not at all: a key or value without a form would leave the other
// half to pair up with whatever follows.
TEST_F(SaveGameFileTest, PairsWithAnUnwritableHalfAreSkippedWhole)
{
    // In the first table only the value under 1 has no form; in the second, three keys and two
    // values have none. The vec key is kept, since a vec can be written, and so is its value. The
    // string "after" shows that the bytes are still in step behind both tables.
    ASSERT_EQ(run(R"(
        local w = NativeSaveGameOutputStream.create(1)
        w:openFile("pairs.dat")
        w:writeValue({[1] = io.stdout, [2] = 7})
        w:writeValue({[io.stdout] = 1, [coroutine.create(print)] = 2, [setmetatable({}, {})] = 3,
                      a = setmetatable({}, {}), b = coroutine.create(print), [vec(1, 2, 3)] = true})
        w:writeValue("after")
        w:close()
    )"),
              "");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("pairs.dat"), d));
    Reader r{d.body};
    EXPECT_EQ(decode(r, d.strings), "Tt{2=7,}");
    EXPECT_EQ(decode(r, d.strings), "Tt{vec(1,2,3)=true,}");
    EXPECT_EQ(decode(r, d.strings), "\"after\"");
    EXPECT_EQ(r.at, d.body.size());
}

// A write that raises deep inside a table takes back its bytes, its table records and its
// strings: what follows decodes on its own, and the error is the one a lone bad value raises.
TEST_F(SaveGameFileTest, AFailedWriteLeavesNothingOfItself)
{
    // bad has the metatable of mat but a number as its x, so writing it raises where a vec is
    // expected. A writer of its own gives the reference error. In the failing call, shared and the
    // text are written before the nested bad value is reached, so there are bytes, strings and
    // table records to take back.
    ASSERT_EQ(value(R"((function()
        local bad = setmetatable({x = 1}, mat)
        local lone = NativeSaveGameOutputStream.create(1)
        lone:openBuffer()
        local _, alone = pcall(lone.writeValue, lone, bad)
        local w = NativeSaveGameOutputStream.create(1)
        w:openFile("failed.dat")
        w:openChunk("GOOD")
        w:writeValue("kept")
        local shared = {5}
        local ok, err = pcall(w.writeValue, w, {"only in the failed write", shared, {{{bad}}}})
        w:writeValue({shared, "kept"})
        w:closeChunk()
        w:close()
        return tostring(ok) .. " " .. tostring(err == alone) .. " " .. tostring(err)
    end)())"),
              "false true bad argument #5 to '?' (vec expected, got number)");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("failed.dat"), d));
    // The string that appeared only in the failed write must be gone, and "kept" is stored once
    // although it is written twice.
    EXPECT_EQ(d.strings.size(), 3u) << "\"kept\" and the names of the two tables written";
    ASSERT_GE(d.body.size(), 8u);
    EXPECT_EQ(d.body.substr(0, 4), "GOOD");
    Reader r{d.body, 8};
    // The chunk was open during the failure, so its length shows whether the discarded bytes were
    // left out of the count.
    EXPECT_EQ(static_cast<size_t>(Reader{d.body, 4}.uint(4)), d.body.size() - 8);
    EXPECT_EQ(decode(r, d.strings), "\"kept\"");
    // The shared table is written whole again, not as a reference to the failed write.
    EXPECT_EQ(decode(r, d.strings), "Tt{1=Tt{1=5,},2=\"kept\",}");
    EXPECT_EQ(r.at, d.body.size());
}

// The names consist of t or f and the hex digits that tostring shows after 0x.
TEST_F(SaveGameFileTest, NamesAreTheAddressDigitsWithoutCallingTostring)
{
    // The expected names are taken first. tostring is then replaced by a function that raises, so
    // a writer that called the global would fail the script, and it is put back once the values
    // are written.
    ASSERT_EQ(run(R"lua(
        local t, f = {}, function() end
        expectT = "t" .. tostring(t):match("0x(%x+)")
        expectF = "f" .. tostring(f):match("0x(%x+)")
        local w = NativeSaveGameOutputStream.create(1)
        w:openFile("names.dat")
        local saved = tostring
        tostring = function() error("called") end
        w:writeValue(t) w:writeValue(f) w:writeValue(print)
        tostring = saved
        w:close()
    )lua"),
              "");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("names.dat"), d));
    // Name and bytecode for f and for print, and only a name for t, make five.
    ASSERT_EQ(d.strings.size(), 5u);
    EXPECT_EQ(d.strings[0], value("expectT"));
    EXPECT_EQ(d.strings[1], value("expectF"));
    EXPECT_EQ(d.strings[2].compare(0, 4, "\x1bLJ\x02"), 0);   // LuaJIT 2.1 bytecode
    // LuaJIT shows a builtin as "function: builtin#" and a number, without 0x digits, so only the
    // first letter is compared.
    EXPECT_EQ(d.strings[3][0], 'f');
    EXPECT_EQ(d.strings[4], "");   // print cannot be dumped
}

// Each table becomes garbage right after it is written, and a later one could be given the same
// address. Since the name comes from the address, a record of the old table would turn the new one
// into a reference without contents.
TEST_F(SaveGameFileTest, DroppedTablesNeverBecomeReferences)
{
    ASSERT_EQ(run(R"(
        local w = NativeSaveGameOutputStream.create(1)
        w:openFile("many.dat")
        for i = 1, 1000 do
            w:writeValue({i})
            collectgarbage("collect")
        end
        w:close()
    )"),
              "");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("many.dat"), d));
    Reader r{d.body};
    std::set<std::string> names;
    // The tags are read by hand because decode drops the name apart from its first letter. A
    // thousand names stay within 16-bit indices, so the string tag is 0 each time.
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_EQ(r.uint(1), 10u);
        ASSERT_EQ(r.uint(1), 0u);
        uint64_t name = r.uint(2);
        names.insert(d.strings.at(name - 1));
        // The contents are present: key 1, value i, the end tag.
        ASSERT_EQ(decode(r, d.strings), "1");
        ASSERT_EQ(decode(r, d.strings), std::to_string(i));
        ASSERT_EQ(decode(r, d.strings), "nil");
    }
    // A repeated name would make the set smaller, so this shows that no two of the tables shared
    // one.
    EXPECT_EQ(names.size(), 1000u);
}

struct MisuseCase
{
    // Runs after a new writer has been made as w; nothing is open yet.
    const char* statements;
    // A part of the message, looked for anywhere in the error.
    const char* error;
};

// A writer has to be open for everything but opening and disposing, close ends that state again,
// and every closeChunk needs a chunk of its own.
TEST_F(SaveGameTest, MisuseRaises)
{
    const MisuseCase cases[] = {
        {"w:writeValue(1)", "save game stream not open"},
        {"w:openChunk('ABCD')", "save game stream not open"},
        {"w:closeChunk()", "save game stream not open"},
        {"w:getBuffer()", "save game stream not open"},
        {"w:close()", "save game stream not open"},
        {"w:openBuffer() w:close() w:writeValue(1)", "save game stream not open"},
        {"w:openBuffer() w:closeChunk()", "no open chunk"},
        {"w:openBuffer() w:openChunk('A') w:closeChunk() w:closeChunk()", "no open chunk"},
        {"NativeSaveGameOutputStream.writeValue({}, 1)", "NativeSaveGameOutputStream expected, got table"},
        {"w:dispose() w:openBuffer()", "object disposed"},
    };
    for (const MisuseCase& c : cases) {
        // A new writer for each case keeps the state left by one misuse out of the next.
        std::string error = run(std::string("local w = NativeSaveGameOutputStream.create(1) ") + c.statements);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.statements << ": " << error;
    }
}

// duringWrite(f, value): writes the value while f runs from inside the write, called through a
// global lookup that the shape checks make; returns f's results.
const char* const kDuringWrite = R"(
function duringWrite(w, f, value)
    local ray, results, fired = Ray, nil, false
    Ray = nil
    setmetatable(_G, {__index = function(_, k)
        if k == "Ray" and not fired then fired = true results = {f()} end
    end})
    local ok, err = pcall(w.writeValue, w, value or setmetatable({}, {}))
    setmetatable(_G, nil)
    Ray = ray
    if not ok then error(err, 0) end
    return unpack(results)
end
)";

// While a value is being written, script code can run through a metamethod and get hold of the
// same writer. Calls that would change the writer there are refused, and the write goes on.
TEST_F(SaveGameTest, MethodsThatChangeTheWriterRaiseWhileItWrites)
{
    ASSERT_EQ(run(kDuringWrite), "");
    // The last entry calls dispose through the class instead of the object and has to meet the
    // same refusal.
    const char* const calls[] = {
        "w:close()", "w:dispose()", "w:openBuffer()", "w:openFile('x.sav')", "w:openChunk('B')", "w:closeChunk()",
        "w:writeValue(1)", "NativeSaveGameOutputStream.dispose(w)",
    };
    // duringWrite's default value is a table with a foreign metatable. It triggers the Ray lookup
    // but writes no bytes, so the body holds only the chunk: 41 00 00 00 is the padded id, then
    // length 2, then 02 02.
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        // The error, then the body written by the writer, which goes on as if nothing was called.
        EXPECT_EQ(value(std::string(R"((function()
            local w = NativeSaveGameOutputStream.create(1)
            w:openBuffer() w:openChunk('A')
            local err = duringWrite(w, function() return errorOf(function() )") + call + R"( end) end)
            w:writeValue(2) w:closeChunk()
            return err .. " | " .. hex(w:getBuffer())
        end)())"),
                  "writer busy | 41 00 00 00 02 00 00 00 02 02");
    }
    // Reading is allowed, and the writer is free again after a write that raised.
    EXPECT_EQ(value(R"((function()
        local w = NativeSaveGameOutputStream.create(1)
        w:openBuffer() w:writeValue(7)
        local seen = duringWrite(w, function() return hex(w:getBuffer()) end)
        local err = errorOf(duringWrite, w, function() error("from the script", 0) end)
        w:writeValue(8)
        return seen .. " | " .. err .. " | " .. hex(w:getBuffer())
    end)())"),
              "02 07 | from the script | 02 07 02 08");
}

// A write whose script code writes with a fresh writer, and so on, ends at the depth limit of
// every native entry that calls back into Lua.
TEST_F(SaveGameTest, WritesNestedThroughOtherWritersEndInStackOverflow)
{
    ASSERT_EQ(run(kDuringWrite), "");
    // The limit is taken from the C++ constant, so the script's bound follows when it is changed.
    lua_pushinteger(L, CallDepth::kMaxCallDepth);
    lua_setglobal(L, "maxDepth");
    // Each level makes its own writer, so the busy check never applies and only the call depth can
    // stop the recursion. The write at the end runs after the error and shows that the depth has
    // been counted back down.
    EXPECT_EQ(value(R"((function()
        local depth = 0
        local function nest()
            depth = depth + 1
            local w = NativeSaveGameOutputStream.create(1)
            w:openBuffer()
            duringWrite(w, nest)
        end
        local err = errorOf(nest)
        local w = NativeSaveGameOutputStream.create(1)
        w:openBuffer() w:writeValue(1)
        return err:match("stack overflow") .. " " .. tostring(depth <= maxDepth + 1) .. " " .. hex(w:getBuffer())
    end)())"),
              "stack overflow true 02 01");
}

// Disposing through the root class, or dropping the last reference and collecting, frees nothing
// the write still uses; the writer goes when the write is over.
TEST_F(SaveGameTest, AWriterDisposedOrCollectedDuringItsWriteLivesUntilTheWriteEnds)
{
    ASSERT_EQ(run(kDuringWrite), "");
    // Taken before any writer exists, to be compared once the script's objects are gone.
    const int counts = core::g_referenceCounts.size();
    // Climbing baseclass to the root reaches a dispose that does not go through the writer's own
    // busy check. The value that triggers the callback stands at index 201 behind 200 small
    // tables, so the write has plenty of records of its own when the writer is disposed and two
    // collections run.
    EXPECT_EQ(value(R"((function()
        local w = NativeSaveGameOutputStream.create(1)
        w:openBuffer()
        local root = getmetatable(w)
        while rawget(root, "baseclass") do root = rawget(root, "baseclass") end
        local big = {}
        for i = 1, 200 do big[i] = {i, "s" .. i} end
        big[201] = setmetatable({}, {})
        duringWrite(w, function()
            rawget(root, "dispose")(w)
            collectgarbage() collectgarbage()
        end, big)
        return tostring(w:isDisposed())
    end)())"),
              "true");
    // w was local to the function that has returned, so nothing refers to it now. Two rounds are
    // run because an object with a finalizer is only freed in a later cycle than the one that
    // finalizes it.
    EXPECT_EQ(run("collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(core::g_referenceCounts.size(), counts);
}

// close empties the body but not the string table: "x" took index 1 and the name of t index 2, so
// after reopening t is still 2 and "y" becomes 3.
TEST_F(SaveGameTest, NamesAndIndicesCarryOnAfterClose)
{
    EXPECT_EQ(value(R"((function()
        local w = NativeSaveGameOutputStream.create(1)
        w:openBuffer()
        local t = {}
        w:writeValue("x") w:writeValue(t)
        w:close()
        w:openBuffer()
        w:writeValue(t) w:writeValue("y")
        return hex(w:getBuffer())
    end)())"),
              "0A 00 02 00 08 00 03 00");
}

TEST_F(SaveGameTest, NestingStopsAtTheLimit)
{
    // nested builds from the inside out in a loop, so the depth is not limited by recursion in the
    // script. nested(1) is a single empty table, and each further step wraps one more around it.
    const char* build = R"(
        function nested(n)
            local t = {}
            for i = 2, n do t = {t} end
            return t
        end
        function writeNested(n)
            local w = NativeSaveGameOutputStream.create(1)
            w:openBuffer()
            w:writeValue(nested(n))
            return #w:getBuffer()
        end)";
    ASSERT_EQ(run(build), "");
    // Per level: the tag, a 3-byte name, the key 1 and the end tag; the innermost has no pair.
    EXPECT_EQ(value("writeNested(10000)"), std::to_string(9999 * 7 + 5));
    // One level above the limit raises an ordinary Lua error.
    std::string error = run("writeNested(10001)");
    EXPECT_NE(error.find("save game nesting too deep"), std::string::npos) << error;
}

// Two ways for close to fail: a path that cannot be opened, and a finished file that cannot take
// its final name.
TEST_F(SaveGameFileTest, FailedCloseKeepsTheBodyAndTheOldSave)
{
    // A regular file, so "plain/save.dat" has no folder to be created in.
    dir.write("plain", "x");
    dir.makeDir("old.dat");
    // Gives the folder some content, because an empty one could more easily be replaced.
    dir.write("old.dat/inside", "OLD SAVE");
    // After the first failure the same writer is pointed at another file and closed again, without
    // writing the value a second time. w and w2 are globals and still alive when the folder is
    // listed below, so any clean-up seen there was done by close and not by the collector.
    ASSERT_EQ(run(R"(
        w = NativeSaveGameOutputStream.create(3)
        w:openFile("plain/save.dat")
        w:writeValue("kept")
        local ok, err = pcall(w.close, w)
        assert(not ok and err == "Failed to open file plain/save.dat", err)
        w:openFile("good.dat")
        w:close()
        w2 = NativeSaveGameOutputStream.create(3)
        w2:openFile("old.dat")
        w2:writeValue(1)
        ok, err = pcall(w2.close, w2)
        assert(not ok and err == "Write failed on file old.dat", err)
    )"),
              "");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("good.dat"), d));
    EXPECT_EQ(d.version, 3u);
    ASSERT_EQ(d.strings.size(), 1u);
    EXPECT_EQ(d.strings[0], "kept");
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // They are tag 0 and index 1, the value written before the failed close.
    EXPECT_EQ(d.body, std::string("\0\1\0", 3));
    // A folder under the name cannot be replaced; it stays, and no temporary is left beside it.
    EXPECT_EQ(dir.read("old.dat/inside"), "OLD SAVE");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"good.dat", "old.dat", "plain"}));
}

TEST_F(SaveGameFileTest, CloseReplacesAnOlderSaveWhole)
{
    // Much longer than the new save, so the old content would be easy to notice if close had kept
    // it.
    dir.write("slot.dat", std::string(10000, 'z'));
    ASSERT_EQ(run(R"(
        local w = NativeSaveGameOutputStream.create(0)
        w:openFile("slot.dat") w:writeValue(true) w:close()
    )"),
              "");
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.read("slot.dat"), d));
    EXPECT_EQ(d.body, "\x06");
    // One entry means that the new save took the place of the old one and that no temporary file
    // stayed behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

} // namespace
