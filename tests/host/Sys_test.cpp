// The sys functions of dialogs, the desktop, the machine and data, in one Lua state, headless.
#include "core/src/ConfigDocument"
#include "core/src/Platform"
#include "core/src/String"
#include "host/Application.h"
#include "host/FrameBindings.h"
#include "host/SysModule.h"
#include "platform/Dialogs.h"
#include "platform/MessageBox.h"
#include "support/LuaStateTest.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Runs the sys functions against an Application owned by the fixture, which they reach through the
// global g_application. The dialog handlers are global too, so both have to be put back after each
// test.
class SysTest : public testing_support::LuaStateTest
{
protected:
    void registerBindings(lua_State* L) override
    {
        g_application = &m_application;
        registerSysModule(L);
        registerFrameClasses(L);
    }

    // The base teardown comes first, while g_application still points to a live object. The
    // pointer is cleared before m_application is destroyed with the fixture. Clearing the handlers
    // keeps one test's answers out of the headless tests, which rely on none being set.
    void TearDown() override
    {
        LuaStateTest::TearDown();
        g_application = nullptr;
        platform::setMessageBoxHandler(nullptr);
        platform::setChooserHandler(nullptr);
    }

    Application m_application;
};

// g_boxResult is what the handler will answer; the other two record what it was asked. The kind -1
// matches no expected kind, so it shows that the handler was not called.
int g_boxResult = 0;
int g_boxKind = -1;
std::string g_boxText;

int answerBox(const char* caption, const char* text, int kind)
{
    g_boxKind = kind;
    g_boxText = std::string(caption) + "|" + text;
    return g_boxResult;
}

// Checks both directions of the mapping: the kind name to the number the handler gets, and the
// handler's result to the returned word. Results run from 1 to 3 and index the row from 0, so
// yes_no_cancel with result 2 reads results[1], "no". Where a kind has fewer buttons, the surplus
// results give its last word.
TEST_F(SysTest, MessageBoxAnswersByKindAndResult)
{
    platform::setMessageBoxHandler(answerBox);
    struct Case
    {
        const char* kind;
        int expectedKind;
        const char* results[3];
    } cases[] = {
        {nullptr, 0, {"ok", "ok", "ok"}},
        {"ok", 0, {"ok", "ok", "ok"}},
        {"ok_cancel", 1, {"ok", "cancel", "cancel"}},
        {"yes_no", 2, {"yes", "no", "no"}},
        {"yes_no_cancel", 3, {"yes", "no", "cancel"}},
        {"retry_cancel", 4, {"retry", "cancel", "cancel"}},
    };
    for (const Case& c : cases) {
        for (int result = 1; result <= 3; ++result) {
            SCOPED_TRACE(std::string(c.kind ? c.kind : "(none)") + " " + std::to_string(result));
            g_boxResult = result;
            // Without the reset, the kind left by the previous call could hide a handler that was
            // never reached.
            g_boxKind = -1;
            std::string call = c.kind ? "sys.messageBox('T', 'x', '" + std::string(c.kind) + "')" : "sys.messageBox('T', 'x')";
            EXPECT_EQ(value(call), c.results[result - 1]);
            EXPECT_EQ(g_boxKind, c.expectedKind);
            EXPECT_EQ(g_boxText, "T|x");
        }
    }
    // Kind names are case sensitive, and an explicit nil is refused although leaving the argument
    // out means "ok".
    EXPECT_NE(run("sys.messageBox('T', 'x', 'OK')").find("invalid enum"), std::string::npos);
    EXPECT_NE(run("sys.messageBox('T', 'x', nil)").find("string expected, got nil"), std::string::npos);
}

// No handler is installed here, so each kind gives the same word as result 3 does with a handler.
TEST_F(SysTest, MessageBoxHeadlessAnswersTheDismissal)
{
    const char* expected[][2] = {{"ok", "ok"},   {"ok_cancel", "cancel"},     {"yes_no", "no"},
                                 {"yes_no_cancel", "cancel"}, {"retry_cancel", "cancel"}};
    for (auto& row : expected)
        EXPECT_EQ(value(std::string("sys.messageBox('T', 'x', '") + row[0] + "')"), row[1]) << row[0];
}

platform::FileChooserSetup g_setup;
std::string g_chosen;

// Keeps a copy of the request for the test to inspect and answers with the prepared path. File and
// folder dialogs both arrive here.
std::string answerChooser(const platform::FileChooserSetup& setup)
{
    g_setup = setup;
    return g_chosen;
}

TEST_F(SysTest, FileDialogOptionsMapOntoTheChooser)
{
    platform::setChooserHandler(answerChooser);
    // A relative initialName without an initialDir is resolved against this directory.
    std::string here = core::getCurrentDirectory().c_str();
    // An extension becomes a pattern matching either case of each letter, while a digit stays as
    // it is: p2 gives *.[pP]2. One holding a wildcard, x?y, falls back to * and is not appended to
    // the answer. The directory part of initialName moves into the folder, with backslashes
    // accepted, so /base and sub\f give /base/sub and f. Only a save dialog adds the extension,
    // and only if the file name lacks one: /a.b/x becomes /a.b/x.tga despite the dot in its
    // directory, and /a/x.b/y.tga is unchanged.
    struct Case
    {
        const char* options;
        bool save;
        const char* title;
        const char* filterName;
        const char* pattern;
        std::string folder;
        const char* name;
        const char* chosen;
        const char* result;
    } cases[] = {
        {"{}", false, "Open File", " (*.*.*)", "*", "", "", "/a/b", "/a/b"},
        {"{type = 'save'}", true, "Save File As", " (*.*.*)", "*", "", "", "/a/x", "/a/x"},
        {"{type = 'save', description = 'Targa', extension = 'tga', initialName = 'dir/file.tga'}", true,
         "Save File As", "Targa (*.tga)", "*.[tT][gG][aA]", here + "/dir", "file.tga", "/a/x", "/a/x.tga"},
        {"{type = 'save', extension = 'tga', initialDir = '/base', initialName = 'sub\\\\f'}", true, "Save File As",
         " (*.tga)", "*.[tT][gG][aA]", "/base/sub", "f", "/a/x.b/y.tga", "/a/x.b/y.tga"},
        {"{type = 'save', extension = 'tga'}", true, "Save File As", " (*.tga)", "*.[tT][gG][aA]", "", "",
         "/a.b/x", "/a.b/x.tga"},
        {"{title = 'Pick', extension = 'p2', initialDir = '/base', initialName = 'n.p2'}", false, "Pick",
         " (*.p2)", "*.[pP]2", "/base", "n.p2", "/a/x", "/a/x"},
        {"{type = 'save', extension = 'x?y'}", true, "Save File As", " (*.x?y)", "*", "", "", "/a/x", "/a/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Cleared for each row so that fields from the previous request cannot satisfy the checks.
        g_setup = platform::FileChooserSetup();
        g_chosen = c.chosen;
        EXPECT_EQ(value("sys.fileDialog" + std::string(c.options)), c.result);
        EXPECT_EQ(g_setup.save, c.save);
        EXPECT_EQ(g_setup.title, c.title);
        EXPECT_EQ(g_setup.filterName, c.filterName);
        EXPECT_EQ(g_setup.pattern, c.pattern);
        EXPECT_EQ(g_setup.folder, c.folder);
        EXPECT_EQ(g_setup.name, c.name);
    }

    // An empty answer is no value at all, not nil.
    g_chosen = "";
    // select('#') counts returned values, which tells no value (0) from a nil (1).
    EXPECT_EQ(value("select('#', sys.fileDialog{})"), "0");
    EXPECT_EQ(value("select('#', sys.browseFolderDialog{})"), "0");
    EXPECT_EQ(g_setup.title, "Select Folder");
    // The C++ literal is C:\dir, so this checks that backslashes in the answer come back as
    // forward slashes.
    g_chosen = "C:\\dir";
    EXPECT_EQ(value("sys.browseFolderDialog{title = 'Where'}"), "C:/dir");
    EXPECT_EQ(g_setup.title, "Where");
}

TEST_F(SysTest, DialogsRefuseBadOptions)
{
    platform::setChooserHandler(answerChooser);
    // The global is for the last row, which disposes the frame and then passes it as parent. The
    // object is still a Frame by type, so it has to fail with a different message from a wrong
    // type.
    pushNewObject<Frame>(L, new Frame());
    lua_setglobal(L, "frame");
    struct Case
    {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"sys.fileDialog('x')", "table expected, got string"},
        {"sys.fileDialog()", "table expected, got no value"},
        {"sys.fileDialog{type = 'Save'}", "invalid dialog type"},
        {"sys.fileDialog{type = 1}", "invalid dialog type"},
        {"sys.fileDialog{parent = {}}", "Frame expected, got table"},
        {"sys.browseFolderDialog{parent = 1}", "Frame expected, got number"},
        {"sys.browseFolderDialog(nil)", "table expected, got nil"},
        {"frame:dispose() sys.fileDialog{parent = frame}", "object disposed"},
    };
    for (const Case& c : cases) {
        // run returns the error text, or an empty string when the chunk succeeds, so a call that
        // was wrongly accepted fails the search below.
        std::string error = run(c.chunk);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.chunk << ": " << error;
    }
}

TEST_F(SysTest, HeadlessQueriesAnswerAtOnce)
{
    EXPECT_EQ(value("select('#', sys.fileDialog{type = 'save'})"), "0");
    EXPECT_EQ(value("select('#', sys.browseFolderDialog{})"), "0");
    EXPECT_EQ(value("table.concat({sys.getDesktopDisplayMode()}, ',')"), "0,0");
    // work_area is a known name whose query fails without a desktop, while workarea is refused as
    // a name. The two messages keep these cases apart.
    EXPECT_NE(run("sys.systemParametersInfo('work_area')").find("SystemParametersInfo failed"), std::string::npos);
    EXPECT_NE(run("sys.systemParametersInfo('workarea')").find("invalid enum"), std::string::npos);
    EXPECT_EQ(run("sys.setClipboard('x')"), "");
    EXPECT_EQ(value("sys.getClipboard()"), "");
    EXPECT_EQ(value("select('#', sys.openURL('http://example.invalid/'))"), "0");
    EXPECT_EQ(value("sys.proxyCount()"), "0");
    // The count rises from 0 to 1 once a Frame has been handed to Lua, so the zero has to be
    // checked before this push. The global keeps the frame referenced and out of the garbage
    // collector's reach.
    pushNewObject<Frame>(L, new Frame());
    lua_setglobal(L, "frame");
    EXPECT_EQ(value("sys.proxyCount()"), "1");
}

TEST_F(SysTest, DataFunctionsMatchPublishedVectors)
{
    // Encrypting zero bytes yields the keystream itself, which can be compared with the published
    // bytes; the outer parentheses drop gsub's second result, the replacement count. The size
    // given to uncompress is also the length of the result: 10 bytes unpacked with size 16 end in
    // 6 zero bytes. The repeated 'ab\0' is 300 bytes long and shows that embedded zeros survive.
    struct Case
    {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"sys.fnv32('')", "2166136261"},
        {"sys.fnv32('a')", "3826002220"},
        {"sys.fnv32('foobar') == 0xbf9cf968", "true"},
        {"sys.fnv32('\\255\\255') >= 0", "true"},
        // RFC 6229, key 0102030405: the keystream at offset 768.
        {"(sys.encrypt(string.rep('\\0', 16), '\\1\\2\\3\\4\\5'):gsub('.', function(c) return "
         "string.format('%02x', c:byte()) end))",
         "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
        {"sys.encrypt('abc', 'k', 'arc4-drop768') == sys.encrypt('abc', 'k')", "true"},
        {"sys.encrypt('abc', 'k') == sys.encrypt('abc', 'k')", "true"},
        {"sys.decrypt(sys.encrypt('a\\0b\\255c', 'key'), 'key') == 'a\\0b\\255c'", "true"},
        {"sys.uncompress(sys.compress(string.rep('ab\\0', 100), 1), 300) == string.rep('ab\\0', 100)", "true"},
        {"sys.uncompress(sys.compress(string.rep('ab\\0', 100), 9), 300) == string.rep('ab\\0', 100)", "true"},
        {"sys.compress('abc') == sys.compress('abc', 6)", "true"},
        {"sys.uncompress(sys.compress('0123456789'), 16) == '0123456789' .. string.rep('\\0', 6)", "true"},
        {"#sys.uncompress(sys.compress(''), 0)", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value(c.expression), c.expected) << c.expression;
}

TEST_F(SysTest, DataFunctionsRefuseBadInput)
{
    // A size below the real length is an error, as with 9 for 10 bytes, whereas a larger one is
    // padded. 2^31 is one more than a signed 32-bit integer holds. 0/0 is NaN, for which both <
    // and > are false, so a plain range test written with them would let it through.
    struct Case
    {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"sys.compress('abc', 42)", "unspecified error in compress()"},
        {"sys.uncompress('not zlib at all', 10)", "corrupted or incomplete data (Z_DATA_ERROR)"},
        {"sys.uncompress(sys.compress('0123456789'), 9)", "not enough room in the output buffer (Z_BUF_ERROR)"},
        {"sys.uncompress(sys.compress('x'), -1)", "invalid size"},
        {"sys.uncompress(sys.compress('x'), 2^31)", "invalid size"},
        {"sys.uncompress(sys.compress('x'), 0/0)", "invalid size"},
        {"sys.encrypt('abc', '')", "invalid key length"},
        {"sys.decrypt('abc', '')", "invalid key length"},
        {"sys.encrypt('abc', 'k', 'rc4')", "invalid enum"},
        {"sys.encrypt('abc', 'k', nil)", "string expected, got nil"},
        {"sys.getSystemFolder('Documents')", "invalid enum"},
        {"sys.setLocale('system')", "invalid enum"},
    };
    for (const Case& c : cases) {
        std::string error = run(c.chunk);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.chunk << ": " << error;
    }
}

TEST_F(SysTest, MachineQueriesHaveTheirKeys)
{
    // A failed assert comes back as run's text, so the empty string means that all of them held.
    // TotalMem is in units of 2^20 bytes, rounded down from the byte count in TotalPhysical. The
    // GUID pattern fixes the version digit to 4 and the variant digit to 8, 9, a or b.
    EXPECT_EQ(run(R"(
        local info = sys.getSystemInfo()
        for _, key in ipairs{"ComputerName", "OSVersion", "CPUVendor", "CPUBrand"} do
            assert(type(info[key]) == "string", key)
        end
        for _, key in ipairs{"OEMID", "PhysicalCPUCount", "LogicalCPUCount", "PageSize", "TotalMem", "FreeMem"} do
            assert(type(info[key]) == "number", key)
        end
        assert(info.OSVersion:match("^%d+%.%d+$"), info.OSVersion)
        assert(info.LogicalCPUCount == 0)
        assert(info.PhysicalCPUCount >= 1 and info.PageSize >= 4096)
        assert(info.TotalMem >= info.FreeMem and info.TotalMem > 0)
        assert(info.GPU0 == nil)
        local memory = sys.getMemoryStatus()
        for _, key in ipairs{"AvailablePhysical", "AvailableVirtual", "TotalPhysical", "TotalVirtual"} do
            assert(type(memory[key]) == "number", key)
        end
        assert(memory.TotalPhysical >= memory.AvailablePhysical and memory.AvailablePhysical > 0)
        assert(memory.TotalVirtual >= memory.AvailableVirtual and memory.AvailableVirtual > 0)
        assert(math.floor(memory.TotalPhysical / 2^20) == info.TotalMem)
        local a, b = sys.createGuid(), sys.createGuid()
        local form = "^%x%x%x%x%x%x%x%x%-%x%x%x%x%-4%x%x%x%-[89ab]%x%x%x%-%x%x%x%x%x%x%x%x%x%x%x%x$"
        assert(a:match(form) and a == a:lower(), a)
        assert(a ~= b)
    )"),
              "");
}

TEST_F(SysTest, UserLocaleKeepsNumbersInTheCForm)
{
    testing_support::StateGuard guard;
    // A trial call: setlocale returns null when the locale is not installed, and the test is then
    // skipped.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (tools/setup.sh generates it)";
    }
    // Undoes the trial, so that the German locale found below can only come from sys.setLocale.
    std::setlocale(LC_ALL, "C");
    // LC_ALL overrides the other locale variables, so the user's locale is German whatever the
    // environment held.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    ASSERT_EQ(run("sys.setLocale('user')"), "");
    // Shows that the locale really changed; otherwise the number checks below would pass without
    // testing anything.
    EXPECT_NE(std::string(std::setlocale(LC_TIME, nullptr)).find("de_DE"), std::string::npos);
    // German writes 1,5, so with its number format in force printing would give a comma and strtod
    // would stop at the point and return 1. Lua, the core formatter and the C library are each
    // checked.
    EXPECT_EQ(value("tostring(1.5)"), "1.5");
    EXPECT_EQ(value("tonumber('1.5')"), "1.5");
    EXPECT_EQ(value("string.format('%g', 1.5)"), "1.5");
    EXPECT_EQ(std::string(core::String::format("%g", 1.5).c_str()), "1.5");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);

    testing_support::TempDir dir;
    dir.write("doc.txt", "x = 1.5\n");
    core::ConfigDocument document;
    document.load(dir.file("doc.txt").c_str());
    // The default of 0 differs from the expected value, so a key that was not read cannot pass.
    EXPECT_EQ(document.getRoot()->getDouble("x", 0), 1.5);

    ASSERT_EQ(run("sys.setLocale('default')"), "");
    // The query for LC_ALL gives plain "C" only when every category is back in that locale, so one
    // left in German would show.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

} // namespace
