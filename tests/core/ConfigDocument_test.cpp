/*
 * Checks how configuration text becomes a tree of named values and blocks, and how that tree is
 * read, changed, saved and dumped. ConfigFiles writes a text to t.cfg in a temporary folder, loads
 * it and returns either the picture made by describe or the error message, so a table of strings
 * can cover both outcomes. Saved text is loaded again, which ties the writer's format to the
 * parser's rules. The last test changes valid texts at random and accepts a loaded document or an
 * error that isListedError knows.
 */
#include "core/src/ConfigDocument"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/NumberParsing"
#include "core/src/Platform"

#include "support/DebugCapture.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using core::ConfigArray;
using core::ConfigBlock;
using core::ConfigDocument;
using core::ConfigValue;
using testing_support::DebugCapture;
using testing_support::MemoryFileSystem;
using testing_support::messageOf;
using testing_support::StateGuard;
using testing_support::TempDir;

namespace {

// Declared ahead because arrays hold values and values hold arrays, so the two functions call each
// other.
std::string describeValue(const ConfigValue& value);

// Joins the elements with single spaces inside brackets, so { 1, { 2, 3 } } reads "[1 [2 3]]" and
// an empty array "[]".
std::string describeArray(const ConfigArray& array)
{
    std::string text = "[";
    for (int i = 0; i < array.size(); ++i)
        text += (i ? " " : "") + describeValue(array.get(i));
    return text + "]";
}

std::string describeValue(const ConfigValue& value)
{
    char number[64];
    switch (value.getType()) {
    case ConfigValue::Type::Bool:
        return value.getBool() ? "true" : "false";
    case ConfigValue::Type::Number:
        // Seventeen significant digits tell any two different doubles apart, so a small conversion
        // error shows in the picture. That is why 1 followed by 299 zeros is expected as
        // 1.0000000000000001e+299, while 0.5 still prints as 0.5.
        snprintf(number, sizeof(number), "%.17g", value.getNumber());
        return number;
    case ConfigValue::Type::String:
        // The quotes keep the string "1" apart from the number 1, and make an empty string visible
        // as ''.
        return std::string("'") + value.getString() + "'";
    case ConfigValue::Type::Array:
        return describeArray(*value.getArray());
    default:
        return "?";
    }
}

// A compact, independent picture of a tree: "name=value" entries, then "name{...}" children.
std::string describe(const ConfigBlock& block)
{
    std::string text;
    // Entries come before child blocks wherever they stood in the text, so "blk { a = 1, sub { b =
    // 2 }, c = 3 }" gives "a=1 c=3 sub{b=2}" inside blk. The order among entries, and among
    // blocks, is kept.
    for (int i = 0; i < block.getEntryCount(); ++i)
        text += (text.empty() ? "" : " ") + std::string(block.getEntryName(i)) + "=" + describeValue(block.getEntryValue(i));
    for (int i = 0; i < block.getBlockCount(); ++i)
        text += (text.empty() ? "" : " ") + std::string(block.getBlock(i)->getName()) + "{" + describe(*block.getBlock(i)) + "}";
    return text;
}

// Loads the text as "t.cfg" from the current folder: the tree's picture, or the error.
class ConfigFiles
{
public:
    // With the temporary folder as current directory the plain name "t.cfg" is enough, and error
    // messages start with that name instead of a path that changes from run to run.
    ConfigFiles() { core::setCurrentDirectory(m_dir.path().c_str()); }

    // Takes the caller's document so that a test can go on using it afterwards, also when the load
    // failed and the returned text is the error.
    std::string load(const std::string& text, ConfigDocument& document)
    {
        m_dir.write("t.cfg", text);
        try {
            document.load("t.cfg");
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return describe(*document.getRoot());
    }

    std::string load(const std::string& text)
    {
        ConfigDocument document;
        return load(text, document);
    }

    const TempDir& dir() const { return m_dir; }

private:
    // Declared before m_dir, so it is constructed first and destroyed after the temporary folder.
    StateGuard m_guard;
    TempDir m_dir;
};

std::string repeat(const std::string& piece, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += piece;
    return text;
}

// "t.cfg:N: message" with one of the messages a load may give.
bool isListedError(const std::string& text)
{
    const std::string prefix = "t.cfg:";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Finds the end of the line number. For "t.cfg:12: syntax error" this is 8, and the message
    // starts at 10. A result equal to the prefix length means there was no digit, and npos means
    // nothing follows the number.
    size_t digits = text.find_first_not_of("0123456789", prefix.size());
    if (digits == prefix.size() || digits == std::string::npos || text.compare(digits, 2, ": ") != 0)
        return false;
    const std::string message = text.substr(digits + 2);
    for (const char* listed : {"syntax error", "identifier expected", "unexpected end of file", "newline inside string",
                               "unmatched comment", "= expected", "{ expected", "} expected", ", expected",
                               "nesting too deep"}) {
        // The whole message has to match, so extra words after a listed text make it unlisted.
        if (message == listed)
            return true;
    }
    return false;
}

} // namespace

TEST(ConfigDocument, LoadsTextIntoTrees)
{
    // A name and a number of 300 characters must come through uncut; a fixed token buffer shorter
    // than that would show here.
    const std::string longName(300, 'n');
    const std::string longNumber = "1" + std::string(299, '0');
    // The table settles several rules at once. A block comment ends at "--]]" and not at a bare
    // "]]". Setting a name again replaces its value but keeps its place, while blocks of the same
    // name stay separate. Commas part the members of a block, not the entries at the top. A zero
    // byte ends the text, so that case passes its length, 11, to keep the bytes after the zero.
    struct Case
    {
        std::string text;
        std::string expected;
    } cases[] = {
        // Comments and separators.
        {"", ""},
        {"-- only a comment", ""},
        {"--[[ a block\ncomment --]]\n-- and a line\n", ""},
        {"--[[ ends only at the dashes ]] a = 1 --]] b = 2", "b=2"},
        {"a = 1 -- trailing\nb = 2", "a=1 b=2"},
        {"a = 1 b = 2", "a=1 b=2"},
        {"blk { a = 1, b = 2, }", "blk{a=1 b=2}"},
        {"blk { a = 1, b = 2 }", "blk{a=1 b=2}"},
        {"blk { } blk { a = true } other{inner{}}", "blk{} blk{a=true} other{inner{}}"},
        {"blk { a = 1, sub { b = 2 }, c = 3 }", "blk{a=1 c=3 sub{b=2}}"},
        // Values.
        {"a = 1 b = 2 a = 3", "a=3 b=2"},
        {"t = true f = false", "t=true f=false"},
        {"s = \"with -- and { } = , inside\"", "s='with -- and { } = , inside'"},
        {"s = \"\"", "s=''"},
        {"a = { 1, { 2, 3 }, \"s\", }", "a=[1 [2 3] 's']"},
        {"a = { } b = {{}}", "a=[] b=[[]]"},
        // Numbers convert as atof does.
        {"a = -.5 b = 1-2 c = 1.2.3 d = - e = -. f = 007 g = 3.", "a=-0.5 b=1 c=1.2 d=0 e=0 f=7 g=3"},
        {"a=-1b=2", "a=-1 b=2"},
        {"x = " + longNumber, "x=1.0000000000000001e+299"},
        {"x = 1" + std::string(400, '0') + " y = -1" + std::string(400, '0'), "x=inf y=-inf"},
        {"x = 0." + std::string(400, '0') + "1 y = -0." + std::string(400, '0') + "1", "x=0 y=-0"},
        {longName + " = 1", longName + "=1"},
        {"a_1 = 1 B2c = 2", "a_1=1 B2c=2"},
        // Line ends and the end of the text.
        {"a = 1\r\nb = 2\r\n", "a=1 b=2"},
        {std::string("a = 1\0b = ?", 11), "a=1"},
        {"a = 1\v\f\tb=2", "a=1 b=2"},
    };
    ConfigFiles files;
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, files.load(c.text)) << c.text;
}

TEST(ConfigDocument, ReportsErrorsWithTheirLine)
{
    // One level more than the 1000 that still loads further down, so the two tests together fix
    // the limit exactly.
    const std::string deepArray = "a = " + repeat("{", 1001) + repeat("}", 1001);
    const std::string deepBlocks = repeat("b { ", 1001) + repeat("}", 1001);
    struct Case
    {
        std::string text;
        std::string expected;
    } cases[] = {
        // Scan errors: the line of the offending byte.
        {"a = .5", "t.cfg:1: syntax error"},
        {"\n\na = .5\n\n", "t.cfg:3: syntax error"},
        {"\r\n\r\na = .5", "t.cfg:3: syntax error"},
        {"_a = 1", "t.cfg:1: syntax error"},
        {"a = 1 ?", "t.cfg:1: syntax error"},
        {"\xc3\xa9t\xc3\xa9 = 1", "t.cfg:1: syntax error"},
        {"a\x80 = 1", "t.cfg:1: syntax error"},
        {"x = 1\n a = \"two\nlines\"", "t.cfg:2: newline inside string"},
        {"x = 1\n\n a = \"never closed", "t.cfg:3: unexpected end of file"},
        {std::string("a = \"stops\0\" at the zero", 24), "t.cfg:1: unexpected end of file"},
        {"--[[ open\n\n", "t.cfg:3: unmatched comment"},
        {"a = 1\n--[[ ends wrongly ]]\nb = 2", "t.cfg:3: unmatched comment"},
        // Parse errors: the line after the whole text.
        {"a = True\n\n", "t.cfg:3: syntax error"},
        {"blk { a = 1 b = 2 }", "t.cfg:1: syntax error"},
        {"blk {\n a = 1,\n b = 2,,\n}\n", "t.cfg:5: syntax error"},
        {"a", "t.cfg:1: syntax error"},
        {"a = ", "t.cfg:1: unexpected end of file"},
        {"a = }", "t.cfg:1: syntax error"},
        {"a = =", "t.cfg:1: syntax error"},
        {"a = {", "t.cfg:1: unexpected end of file"},
        {"a = { 1,", "t.cfg:1: unexpected end of file"},
        {"a = { 1", "t.cfg:1: syntax error"},
        {"a = { 1 2 }", "t.cfg:1: syntax error"},
        {"a = 1,", "t.cfg:1: syntax error"},
        {"= 1", "t.cfg:1: syntax error"},
        {"1 = 2", "t.cfg:1: identifier expected"},
        {"\"s\" { }", "t.cfg:1: identifier expected"},
        {"b { 1 = 2 }", "t.cfg:1: identifier expected"},
        {"b {", "t.cfg:1: syntax error"},
        {"b { a = 1", "t.cfg:1: syntax error"},
        {"b { a = 1, }}", "t.cfg:1: syntax error"},
        {"a = yes", "t.cfg:1: syntax error"},
        // Nesting is bounded.
        {deepArray, "t.cfg:1: nesting too deep"},
        {deepBlocks, "t.cfg:1: nesting too deep"},
        {"a = " + repeat("{", 200000), "t.cfg:1: nesting too deep"},
        {repeat("b{", 200000), "t.cfg:1: nesting too deep"},
        {repeat("b { ", 600) + "a = " + repeat("{", 600), "t.cfg:1: nesting too deep"},
    };
    ConfigFiles files;
    // The text is cut to 60 characters in the failure output, as some cases are hundreds of
    // thousands of characters long.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, files.load(c.text)) << c.text.substr(0, 60);

    // The deepest nesting allowed still loads.
    std::string deepest = files.load("a = " + repeat("{", 1000) + repeat("}", 1000));
    // Skips the "a=" in front, leaving just the brackets.
    EXPECT_EQ(repeat("[", 1000) + repeat("]", 1000), deepest.substr(2));
    EXPECT_EQ("File not found: missing.cfg", messageOf([] {
                  ConfigDocument document;
                  document.load("missing.cfg");
              }));
}

TEST(ConfigDocument, AFailedLoadKeepsTheOldRoot)
{
    ConfigFiles files;
    ConfigDocument document;
    EXPECT_EQ("a=1 blk{s='kept'}", files.load("a = 1 blk { s = \"kept\" }", document));
    // Kept to compare the pointer itself: after a failed load the root must be the same object,
    // not an equal copy, so that pointers a caller holds stay valid.
    ConfigBlock* root = document.getRoot();
    // Half a tree is built, with a string pooled, before the error.
    EXPECT_EQ("t.cfg:1: syntax error", files.load("b = { \"pooled\", { 1 }, } c { d = 2, e = True }", document));
    EXPECT_EQ(root, document.getRoot());
    EXPECT_EQ("a=1 blk{s='kept'}", describe(*document.getRoot()));
    // Reads the string through the old tree once more, since the failed load had stored strings of
    // its own and dropping those must not take this one along.
    EXPECT_STREQ("kept", document.getRoot()->findBlock("blk")->getString("s", nullptr));
}

TEST(ConfigDocument, GettersMatchTypesExactly)
{
    ConfigFiles files;
    ConfigDocument document;
    files.load("s = \"text\" n = 2.75 neg = -2.75 t = true v2 = { 1, 2 } v3 = { 1, 2, 3 } "
               "v4 = { 1, 2, 3, 4 } mixed = { 1, \"x\", 3 } ab = 1 "
               "huge = 9999999999 tiny = -9999999999 blk { inner = 1 } blk { second = 2 }",
               document);
    const ConfigBlock& root = *document.getRoot();

    // A value of another type counts as missing: the number n read as a string gives the default,
    // just as an absent name does.
    EXPECT_STREQ("text", root.getString("s", "d"));
    EXPECT_STREQ("d", root.getString("n", "d"));
    EXPECT_STREQ("d", root.getString("missing", "d"));
    EXPECT_TRUE(root.getBool("t", false));
    EXPECT_FALSE(root.getBool("s", false));
    EXPECT_EQ(2.75, root.getDouble("n", 0));
    EXPECT_EQ(2.75f, root.getFloat("n", 0));
    // true is not turned into 1; asking for a number gives the default.
    EXPECT_EQ(5.0, root.getDouble("t", 5.0));
    // The entry "ab" exists, so this fails if names are compared by their first letters only.
    EXPECT_EQ(nullptr, root.find("a"));
    EXPECT_NE(nullptr, root.find("ab"));

    // Fractions are cut toward zero, so -2.75 gives -2 and not -3. Numbers outside the int range
    // stop at its ends: 9999999999 becomes INT_MAX. The default 77 is for values that are not
    // numbers.
    struct IntCase
    {
        const char* name;
        int expected;
    } ints[] = {{"n", 2}, {"neg", -2}, {"huge", INT_MAX}, {"tiny", INT_MIN}, {"s", 77}, {"v2", 77}};
    for (const IntCase& c : ints)
        EXPECT_EQ(c.expected, root.getInt(c.name, 77)) << c.name;
    ConfigDocument nan;
    nan.getRoot()->setDouble("x", std::nan(""));
    nan.getRoot()->setDouble("inf", -INFINITY);
    // NaN is still of the number type, so the result is 0 and not the default, while minus
    // infinity stops at INT_MIN like other values that are too low.
    EXPECT_EQ(0, nan.getRoot()->getInt("x", 77));
    EXPECT_EQ(INT_MIN, nan.getRoot()->getInt("inf", 77));

    core::Vec2 v2 = root.getVec2("v2", core::Vec2(9, 9));
    EXPECT_EQ(2, v2.y);
    float x = 0, y = 0;
    // An array of three is no match for two floats: both defaults come back, not the first two
    // elements.
    root.getFloat2("v3", x, y, 7, 8);
    EXPECT_EQ(7, x);
    EXPECT_EQ(8, y);
    EXPECT_EQ(3, root.getVec3("v3", core::Vec3()).z);
    // The same holds the other way round, with four elements asked for as three.
    EXPECT_EQ(9, root.getVec3("v4", core::Vec3(9, 9, 9)).z);
    EXPECT_EQ(4, root.getVec4("v4", core::Vec4()).w);

    float out[3] = {0, 0, 0};
    EXPECT_TRUE(root.getFloats("v3", 3, out));
    EXPECT_EQ(3, out[2]);
    float partial[3] = {0, 0, 0};
    // The elements are written one after another until one does not fit. The 1 is already stored
    // when the string "x" stops the copy, and the third slot keeps its 0. After false, the output
    // may therefore be partly changed.
    EXPECT_FALSE(root.getFloats("mixed", 3, partial));
    EXPECT_EQ(1, partial[0]);
    EXPECT_EQ(0, partial[2]);
    // The count must equal the array's size, so 2 out of 3 is refused. A lone number is not taken
    // as an array of one either.
    EXPECT_FALSE(root.getFloats("v3", 2, out));
    EXPECT_FALSE(root.getFloats("n", 1, out));

    // There are two blocks named blk, and inner is in the first, so the search has to return the
    // earliest match.
    EXPECT_EQ(1, root.findBlock("blk")->getInt("inner", 0));
    EXPECT_EQ(nullptr, root.findBlock("none"));
    EXPECT_EQ(2, root.getBlockCount());
}

TEST(ConfigDocument, SettersReplaceInPlace)
{
    ConfigDocument document;
    // A new document already has an empty root block, so it can be filled without loading anything
    // first.
    ConfigBlock& root = *document.getRoot();
    EXPECT_STREQ("root", root.getName());
    root.setInt("a", 1);
    root.setVec3("b", core::Vec3(1, 2, 3));
    root.setString("c", "first");
    // The new value may differ in type and length from the old: b shrinks from three numbers to
    // two and stays between a and c, just as a turns from a number into a bool in its first place.
    root.setVec2("b", core::Vec2(4, 5));
    root.setBool("a", true);
    root.setFloat2("d", 0.5f, 1.5f);
    root.setVec4("e", core::Vec4(1, 2, 3, 4));
    root.setFloat("f", 0.25f);
    // addBlock returns the new block for filling. Calling it again with the same name adds a
    // second, empty x and does not return the first.
    root.addBlock("x")->setString("s", "in x");
    root.addBlock("x");
    EXPECT_EQ("a=true b=[4 5] c='first' d=[0.5 1.5] e=[1 2 3 4] f=0.25 x{s='in x'} x{}", describe(root));
}

TEST(ConfigDocument, SaveWritesTheTextFormatAndLoadsBack)
{
    ConfigFiles files;
    ConfigDocument document;
    const char* text = "name = \"tex\" scale = 0.5 count = 3 big = 3000000000 neg = -7\n"
                       "flags = { true, 1, { 2, 2.5 } } empty = { }\n"
                       "outer { a = 1, inner { b = false }, inner2 { } } second { }";
    // The picture is taken before saving, to be compared with the tree that the saved text gives.
    std::string tree = files.load(text, document);
    document.save(files.dir().file("saved.cfg").c_str());
    // 3 and -7 are written as integers, but 3000000000 lies above the int maximum of 2147483647
    // and gets six decimals like a fraction. Members inside a block end in a comma and those at
    // the top do not, because the parser refuses "a = 1," outside a block.
    EXPECT_EQ("name = \"tex\"\n"
              "scale = 0.500000\n"
              "count = 3\n"
              "big = 3000000000.000000\n"
              "neg = -7\n"
              "flags = { true, 1, { 2, 2.500000 } }\n"
              "empty = { }\n"
              "\n"
              "outer{\n"
              "\ta = 1,\n"
              "\n"
              "\tinner{\n"
              "\t\tb = false,\n"
              "\t},\n"
              "\n"
              "\tinner2{\n"
              "\t},\n"
              "}\n"
              "\n"
              "second{\n"
              "}\n",
              files.dir().read("saved.cfg"));
    // Equality holds because 0.5 and 2.5 survive six decimals unchanged; a finer fraction would
    // come back rounded.
    EXPECT_EQ(tree, files.load(files.dir().read("saved.cfg")));

    ConfigDocument blocksOnly;
    files.load("only { }", blocksOnly);
    blocksOnly.save(files.dir().file("blocks.cfg").c_str());
    // With no entries ahead of it, the first block is not preceded by an empty line.
    EXPECT_EQ("only{\n}\n", files.dir().read("blocks.cfg"));
}

TEST(ConfigDocument, SaveRefusesNonFiniteNumbersBeforeWriting)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*fill)(ConfigBlock& root);
        const char* entry;
    };
    const Case cases[] = {
        {"root", [](ConfigBlock& root) { root.setDouble("speed", HUGE_VAL); }, "speed"},
        {"nested block", [](ConfigBlock& root) { root.addBlock("a")->addBlock("b")->setDouble("low", -HUGE_VAL); },
         "low"},
        {"array", [](ConfigBlock& root) { root.setVec3("at", core::Vec3(1, NAN, 2)); }, "at"},
    };
    ConfigFiles files;
    std::string path = files.dir().file("kept.cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, so that an earlier case cannot hide a damaged file.
        files.dir().write("kept.cfg", "old = 1\n");
        ConfigDocument document;
        // A valid entry comes before the bad one. A writer that checked numbers while writing
        // would already have replaced the old file when it reached the bad value, so the whole
        // tree must be checked before the file is opened.
        document.getRoot()->setInt("fine", 2);
        c.fill(*document.getRoot());
        // The message names the entry itself without the blocks around it: the value inside a and
        // b is reported as "low", and a bad array element under the array's name.
        EXPECT_EQ("Cannot save " + path + ": " + c.entry + " is not a finite number",
                  messageOf([&] { document.save(path.c_str()); }));
        EXPECT_EQ("old = 1\n", files.dir().read("kept.cfg"));
    }
}

TEST(ConfigDocument, DumpGoesToTheDebugOutput)
{
    ConfigFiles files;
    ConfigDocument document;
    files.load("name = \"tex\" scale = 0.5 flags = { true, 1, { \"s\" } } empty = { }\n"
               "outer { a = 1, inner { b = false }, inner2 { } } second { }",
               document);
    // Starts after the load, so the text compared below comes from dump alone.
    DebugCapture capture;
    document.dump();
    // Unlike save, dump writes whole numbers with six decimals too. Scalar entries show their
    // type, array elements just their value, and each block level indents by two spaces.
    EXPECT_EQ("name = string(tex)\n"
              "scale = number(0.500000)\n"
              "flags = {true, 1.000000, {s}}\n"
              "empty = {}\n"
              "block outer:\n"
              "  a = number(1.000000)\n"
              "  block inner:\n"
              "    b = bool(false)\n"
              "  block inner2:\n"
              "block second:\n",
              capture.text());
}

TEST(ConfigDocument, NumbersIgnoreTheProcessLocale)
{
    // German number format has a decimal comma, so code that follows the locale would stop reading
    // 0.5 at the point and would save "0,500000". setlocale returns null when the locale is
    // absent, and the test is skipped.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    ConfigFiles files;
    ConfigDocument document;
    files.load("a = 0.5", document);
    document.save(files.dir().file("saved.cfg").c_str());
    // Loading and saving have both run under the German locale by now, so going back to "C" does
    // not weaken the checks.
    setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(0.5, document.getRoot()->getDouble("a", 0));
    EXPECT_EQ("a = 0.500000\n", files.dir().read("saved.cfg"));
}

TEST(ConfigDocument, NumberConversionMatchesAtof)
{
    // Every token the scanner can make a number of, and a few more; the C library is the oracle.
    const char* tokens[] = {"0", "-0", "1", "-1", "1.5", "-.5", ".", "-", "-.", "1-2", "1.2.3", "--", "3.",
                            "00012.50", "-0.000001", "123456789012345678901234567890", "1e5", "1e-5",
                            "0x1p4", "  42", "+7", "1.7976931348623157e308", "1.8e308", "5e-324", "2e-324"};
    for (const char* t : tokens) {
        double expected = atof(t);
        double got = core::parseDouble(t, static_cast<int>(strlen(t)));
        EXPECT_EQ(expected, got) << t;
        // 0 and -0 compare equal, so the sign needs a check of its own: "-0" keeps its minus,
        // while "-" holds no number and gives plain 0.
        EXPECT_EQ(std::signbit(expected), std::signbit(got)) << t;
    }
    // Only the given bytes are looked at.
    EXPECT_EQ(12, core::parseDouble("123", 2));
    // With a length of 0 the digit must not be read, and the result is 0.
    EXPECT_EQ(0, core::parseDouble("1", 0));
}

TEST(ConfigDocument, MutatedInputsGiveADocumentOrAListedError)
{
    // These texts load without error before they are changed, so a failure in the loop stems from
    // the edits.
    const std::string fixtures[] = {
        "name = \"tex\" scale = 0.5 count = 3\nflags = { true, 1, { 2, 2.5 } } empty = { }\n"
        "outer { a = 1, inner { b = false }, inner2 { } } second { }",
        "--[[ header\n--]]\nmipmaps = true -- line\nformat = \"dxt5\"\nsize = { 256, 256, }\n",
        "a = -.5 b = 1-2 c = 1.2.3 blk { x = { {}, { \"s\" } }, }",
    };
    // Bytes that mean something to the scanner, along with two above 127. It is a char array and
    // not a string literal, so sizeof counts the 17 entries without a terminator.
    const char specials[] = {'\0', '\n', '\r', '"', '-', '[', ']', '{', '}', ',', '=', '.', '_', 'a', '1',
                             static_cast<char>(0x80), static_cast<char>(0xff)};
    StateGuard guard;
    MemoryFileSystem memory;
    core::FileSystem::mount(&memory, 0);
    // A fixed seed and plain remainders give the same edits in each run, because the standard
    // defines the output of mt19937 but not that of its distributions.
    std::mt19937 random(20240611u);
    int loaded = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = fixtures[random() % 3];
        int edits = 1 + static_cast<int>(random() % 4);
        // Stops once the text is empty, as the remainder by its size below would then divide by
        // zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 4) {
            case 0:
                text[at] = static_cast<char>(random() & 0xff);
                break;
            case 1:
                text.insert(at, 1, specials[random() % sizeof(specials)]);
                break;
            case 2:
                // Removes one to eight bytes; near the end erase takes just what is left.
                text.erase(at, 1 + random() % 8);
                break;
            default:
                // Repeats up to 15 bytes at the same place, which doubles braces, commas and
                // quotes. A length of 0 leaves the text unchanged.
                text.insert(at, text.substr(at, random() % 16));
                break;
            }
        }
        memory.add("t.cfg", text);
        ConfigDocument document;
        try {
            document.load("t.cfg");
            ++loaded;
        } catch (const core::Exception& e) {
            // Ends the test at the first message that is not listed and prints the text that
            // caused it, so the case can be repeated by hand.
            ASSERT_TRUE(isListedError(e.getMessage())) << e.getMessage() << "\n" << text;
        }
    }
    // Both outcomes occur.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 3000);
}
