// The executable's start-up, run loop, restarts and fatal path.
#include "support/ScriptTest.h"

#include <filesystem>

namespace {

// Covers the order in which the boot script is looked up. With both copies present only "archive"
// is printed, without an archived copy the loose file runs, and with neither the process ends with
// 255.
TEST(BootTest, TheArchiveComesFirst)
{
    struct Case
    {
        const char* archived;   // null: not in the archive
        const char* loose;      // null: no loose init.lua
        int exitCode;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"print('archive') sys.exit()", "print('loose') sys.exit()", 0, "archive\n", ""},
        {nullptr, "print('loose') sys.exit()", 0, "loose\n", ""},
        {nullptr, nullptr, 255, "", "No boot script found (init.lua)"},
    };
    for (const Case& c : cases) {
        ScriptFolder folder;
        testing_support::Dla2Builder archive;
        if (c.archived)
            archive.add("init.lua", c.archived);
        // Written even when nothing was added, so the second and third rows meet an archive that
        // lacks init.lua. Having no archive file at all is a start-up failure of its own, covered
        // in StartUpFailures.
        folder.writeArchive(archive);
        if (c.loose)
            folder.write("init.lua", c.loose);
        ScriptRun run = folder.run();
        EXPECT_EQ(run.exitCode(), c.exitCode) << run;
        EXPECT_EQ(run.out(), c.out) << run;
        EXPECT_TRUE(contains(run.err(), c.err)) << run;
    }
}

// The script returns after registering its callback, so what keeps the process alive is the run
// loop. The local `frames` is an upvalue of the callback and counts on from call to call until the
// fifth one prints and exits.
TEST(BootTest, BootScriptThatEndsWithoutExitRunsFrames)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local frames = 0
        sys.displayFunc(function()
            frames = frames + 1
            if frames == 5 then print("frames " .. frames) sys.exit() end
        end))");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "frames 5\n") << run;
}

// However the script fails, the outcome has the same shape: exit code 255, a log that opens with
// the header, and the message both in the log and on the error output.
TEST(FatalTest, ScriptErrorsWriteTheLogAndEndWith255)
{
    struct Case
    {
        const char* script;
        const char* message;
        // True just for string errors raised by running code. Table and nil error values come
        // without a traceback, and so does the syntax error, whose chunk never ran.
        bool traceback;
    };
    // A __tostring result is used only if the call succeeds and gives a string. One that raises,
    // or returns the number 5, ends in the same text as a table with no __tostring, which names
    // the type of the error value.
    const Case cases[] = {
        {"local function inner() error('boot failure') end\ninner()", "init.lua:1: boot failure", true},
        {"sys.displayFunc(function() error('display failure') end)", "init.lua:1: display failure", true},
        {"error(setmetatable({}, {__tostring = function() return 'custom failure' end}))", "custom failure", false},
        {"error({})", "(error object is a table value)", false},
        {"error(setmetatable({}, {__tostring = function() error('worse') end}))", "(error object is a table value)",
         false},
        {"error(setmetatable({}, {__tostring = function() return 5 end}))", "(error object is a table value)", false},
        {"error()", "(error object is a nil value)", false},
        {"x = = 1", "init.lua:1: unexpected symbol near '='", false},
    };
    for (const Case& c : cases) {
        ScriptFolder folder;
        folder.writeEmptyArchive();
        folder.write("init.lua", c.script);
        ScriptRun run = folder.run();
        EXPECT_EQ(run.exitCode(), 255) << run;
        // Searching backwards from position 0 can match only at index 0, so this demands that the
        // log starts with the header, not merely that it holds one.
        EXPECT_EQ(run.log.rfind("=== Software Failure ===\n\n", 0), 0u) << run;
        EXPECT_TRUE(contains(run.log, c.message)) << run;
        // Compared with EXPECT_EQ so that the rows marked false fail if a traceback does turn up.
        EXPECT_EQ(contains(run.log, "stack traceback:"), c.traceback) << run;
        EXPECT_TRUE(contains(run.err(), "Software Failure")) << run;
        EXPECT_TRUE(contains(run.err(), c.message)) << run;
        EXPECT_TRUE(contains(run.err(), "Information about this error has been written to:\n" + folder.crashLogPath()))
            << run;
    }
}

TEST(FatalTest, TwoFailuresAppendToOneLog)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", "error('again and again')");
    EXPECT_EQ(folder.run().exitCode(), 255);
    // Runs in the same folder as the first pass, so it finds that pass's log in place. The log
    // taken from this second run must hold both entries.
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 255);
    EXPECT_EQ(occurrences(run.log, "=== Software Failure ===\n\n"), 2) << run;
    // Each entry ends its line, so the next header starts one.
    EXPECT_EQ(occurrences(run.log, "\n=== Software Failure ===\n\n"), 1) << run;
    // The emptiness check comes first because back() on an empty string is undefined.
    EXPECT_TRUE(!run.log.empty() && run.log.back() == '\n') << run;
    EXPECT_EQ(occurrences(run.log, "again and again"), 2) << run;
}

TEST(FatalTest, MessagesKeepTheirBytesInTheLogAndAreCutInTheBox)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // Level 0 keeps Lua from putting "init.lua:1:" in front, so the message is exactly 20000 + 4 =
    // 20004 bytes and begins with the first x.
    folder.write("init.lua", "error(string.rep('x', 20000) .. 'TAIL', 0)");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 255);
    EXPECT_TRUE(contains(run.log, std::string(20000, 'x') + "TAIL")) << "the log has it whole";
    EXPECT_FALSE(contains(run.err(), "TAIL"));
    // The 20004 bytes exceed what the box takes: 16384 x's remain, "..." marks the cut, and the
    // notice about the log still follows. The cut applies to the message alone, so a long one
    // can't push the notice out.
    EXPECT_TRUE(contains(run.err(), std::string(16384, 'x') + "...\n\nInformation about this error"));

    ScriptFolder zero;
    zero.writeEmptyArchive();
    // The traceback handler passes a table through, and its text keeps every byte.
    zero.write("init.lua", "error(setmetatable({}, {__tostring = function() return 'before\\0after' end}))");
    run = zero.run();
    EXPECT_EQ(run.exitCode(), 255);
    // The length is given because a plain C string would end at the zero: 6 bytes of "before", the
    // zero and 5 of "after" make 12.
    EXPECT_TRUE(contains(run.log, std::string("before\0after", 12))) << run;
}

// The first four rows fail before the script has any effect. Their script is a bare sys.exit(), so
// a start-up that wrongly went on would end with 0 and fail the row. The last two get as far as
// the script, and the error raised by sys.loadProject ends the run.
TEST(FatalTest, StartUpFailures)
{
    struct Case
    {
        const char* name;
        bool hasArchive;
        // A std::string rather than a char pointer, since these archives contain zero bytes. The
        // literals below pass their length of 8 for the same reason.
        std::string archive;   // the bytes of delvhold2.dat
        const char* script;
        const char* setting;   // an extra variable, "" for none
        const char* message;
    };
    const std::string empty = testing_support::Dla2Builder().build();
    // The foreign and the short archive are both eight bytes long. The first is turned down for
    // how it begins, the second gets past that check and then runs out of data. In the last row
    // the empty path is put into the message as it is, which leaves two spaces after "Project".
    const Case cases[] = {
        {"missing archive", false, "", "sys.exit()", "", "Failed to open file delvhold2.dat"},
        {"foreign archive", true, std::string("DLA3\0\0\0\0", 8), "sys.exit()", "",
         "Archive file delvhold2.dat is corrupted"},
        {"short archive", true, std::string("DLA2\x05\0\0\0", 8), "sys.exit()", "",
         "Read failed on file delvhold2.dat"},
        {"malformed key", true, empty, "sys.exit()", "DELVHOLD_ARCHIVE_KEY=secret-key-zz",
         "DELVHOLD_ARCHIVE_KEY must be 32 hexadecimal digits"},
        {"missing project", true, empty, "sys.loadProject('nowhere/main.lua')", "",
         "Project nowhere/main.lua not found"},
        {"empty project", true, empty, "sys.loadProject('')", "", "Project  names no boot script"},
    };
    for (const Case& c : cases) {
        ScriptFolder folder;
        // A missing file and an archive without entries are different cases: the first is an
        // error, the second a valid archive.
        if (c.hasArchive)
            folder.write("delvhold2.dat", c.archive);
        folder.write("init.lua", c.script);
        std::vector<std::string> extra;
        if (*c.setting)
            extra.push_back(c.setting);
        ScriptRun run = folder.run({}, extra);
        EXPECT_EQ(run.exitCode(), 255) << c.name << "\n" << run;
        EXPECT_TRUE(contains(run.log, c.message)) << c.name << "\n" << run;
        EXPECT_TRUE(contains(run.err(), c.message)) << c.name << "\n" << run;
        // Checked in each row, though only the malformed key row sets the value. The message for
        // that row must name the variable without quoting what it held.
        EXPECT_FALSE(contains(run.err() + run.log, "secret-key-zz")) << "the key is never shown";
    }
}

// The counterpart of the malformed key row above. The archive is empty and init.lua lies loose, so
// this shows that 32 digits in upper case pass the check, not that an entry is decrypted with
// them.
TEST(FatalTest, AGoodKeySettingIsAccepted)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", "print('ran') sys.exit()");
    ScriptRun run = folder.run({}, {"DELVHOLD_ARCHIVE_KEY=00112233445566778899AABBCCDDEEFF"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "ran\n");
    EXPECT_FALSE(contains(run.err(), "00112233"));
}

// With no documents folder there is no place for a log, so the box must leave out the notice that
// would otherwise name one. The failure itself still reaches the user and the exit code stays 255.
TEST(FatalTest, WithoutDocumentsFolderTheBoxShowsTheMessageAlone)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", "error('homeless failure', 0)");
    ScriptRun run = folder.run({}, {}, false);
    EXPECT_EQ(run.exitCode(), 255) << run;
    // The newline is part of the expected text: it has to follow the message directly.
    EXPECT_TRUE(contains(run.err(), "Software Failure: homeless failure\n")) << run;
    EXPECT_FALSE(contains(run.err(), "Information about this error")) << run;
    EXPECT_EQ(run.log, "");
}

// A log that could not be written is not named: the box shows the message alone.
TEST(FatalTest, WithoutAWritableLogTheBoxShowsTheMessageAlone)
{
    struct Case
    {
        const char* what;
        const char* documents;   // XDG_DOCUMENTS_DIR under the run's folder
        const char* file;        // a file in the way, "" for none
        const char* folder;      // a folder in the way, "" for none
    };
    // Two different steps fail here. In the first row the log's folder can't be created, because
    // "blocker" is a file. In the second the folders exist, but the log can't be opened, because
    // its own name belongs to a directory. That path uses the default company and application
    // names, as the script sets none.
    const Case cases[] = {
        {"the documents folder's parent is a file", "blocker/Documents", "blocker", ""},
        {"the log's name is a folder", "Documents", "", "Documents/My Company/My Application/delvhold.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFolder folder;
        folder.writeEmptyArchive();
        if (*c.file)
            folder.write(c.file, "in the way");
        if (*c.folder)
            std::filesystem::create_directories(folder.path(c.folder));
        folder.write("init.lua", "error('unlogged failure', 0)");
        // The variable moves the documents folder to the prepared place; without it the obstacle
        // would not be in the way.
        ScriptRun run = folder.run({}, {"XDG_DOCUMENTS_DIR=" + folder.path(c.documents)});
        EXPECT_EQ(run.exitCode(), 255) << run;
        EXPECT_TRUE(contains(run.err(), "Software Failure: unlogged failure\n")) << run;
        EXPECT_FALSE(contains(run.err(), "Information about this error")) << run;
    }
}

TEST(RestartTest, CompanyAndApplicationNamesPersist)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // One script serves both passes and tells them apart by its argument. The second pass fails
    // without setting any names, so the names in its log path can only come from the first.
    folder.write("init.lua", R"(
        if sys.args()[1] ~= "second" then
            sys.setCompanyName("Acme Games")
            sys.setApplicationName("Delve")
            sys.restart({"second"})
        else
            error("second pass failure")
        end)");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 255) << run;
    std::string log = folder.crashLog("Acme Games", "Delve");
    EXPECT_TRUE(contains(log, "second pass failure")) << run << log;
    EXPECT_TRUE(contains(run.err(), folder.crashLogPath("Acme Games", "Delve"))) << run;
}

// Both separators must lead to the same project folder, reported as "sub/" with a forward slash.
TEST(RestartTest, LoadProjectRunsTheNextPassInItsFolder)
{
    for (const char* project : {"sub/main.lua", "sub\\main.lua"}) {
        ScriptFolder folder;
        folder.writeEmptyArchive();
        // Index 3 is the separator right after "sub". A backslash has to be doubled in the Lua
        // source as well, hence four of them in the C++ literal.
        folder.write("init.lua", std::string("sys.loadProject('") + (project[3] == '\\' ? "sub\\\\main.lua" : project) +
                                     "')");
        folder.write("sub/here.txt", "here");
        folder.write("sub/main.lua", R"(
            local file = io.open("here.txt")
            print(sys.getProjectFolder(), #sys.args(), file and file:read("*a"),
                  debug.getinfo(1, "S").source)
            sys.exit())");
        // The arguments belong to the first pass only. sys.loadProject is given none to hand on,
        // so the project must count 0 and not 2.
        ScriptRun run = folder.run({"a", "b"});
        EXPECT_EQ(run.exitCode(), 0) << project << "\n" << run;
        // "here" shows that io.open found sub/here.txt by its bare name, and "@main.lua" that the
        // chunk is named relative to the project folder, without "sub/".
        EXPECT_EQ(run.out(), "sub/\t0\there\t@main.lua\n") << project << "\n" << run;
    }
}

// The project's folder is where its relative names resolve from, packed or loose: its require,
// dofile and reads find its own lib/ and files, not the root's, and its writes land in its folder
// ("../" in the game's).
TEST(RestartTest, LoadProjectFindsTheProjectsOwnFilesPackedOrLoose)
{
    // lib/util.lua and data.txt exist in the root too, with other text, so a lookup that starts in
    // the wrong folder shows up as "root util" or "root data". The project's script never closes
    // its output streams and keeps no reference to them; collectgarbage() collects them before
    // written.txt is read back. @UP@ is a placeholder filled in below.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"init.lua", "sys.loadProject('other/init.lua')"},
        {"lib/util.lua", "return 'root util'"},
        {"data.txt", "root data"},
        {"other/init.lua", R"(
            for _, name in ipairs({"written.txt", "../@UP@"}) do
                FileOutputStream.create(name):writeBytes(name)
            end
            collectgarbage()
            print(require("util"), dofile("lib/extra.lua"), FileSystem.readFile("data.txt"),
                  sys.getProjectFolder(), debug.getinfo(1, "S").source, FileSystem.readFile("written.txt"))
            sys.exit())"},
        {"other/lib/util.lua", "return 'other util'"},
        {"other/lib/extra.lua", "return 'other extra'"},
        {"other/data.txt", "other data"},
    };
    struct Case
    {
        const char* name;
        bool packed;
        bool looseFolder;   // an other/ folder beside the archive, holding nothing of the project
    };
    const Case cases[] = {
        {"loose", false, false},
        {"packed", true, false},
        {"packed beside a loose folder", true, true},
    };
    for (const Case& c : cases) {
        ScriptFolder folder;
        // Named after the folder: a write that climbs past the game leaves a name of its own.
        const std::string up = std::filesystem::path(folder.path("")).parent_path().filename().string() + ".up";
        testing_support::Dla2Builder archive;
        // Taken by value: `files` is const, and the next case must find the placeholder untouched.
        for (auto file : files) {
            const size_t at = file.second.find("@UP@");
            if (at != std::string::npos)
                file.second.replace(at, 4, up);
            if (c.packed)
                archive.add(file.first, file.second);
            else
                folder.write(file.first, file.second);
        }
        // In the loose case this writes an archive without entries, which the executable still
        // needs to start.
        folder.writeArchive(archive);
        // A real other/ folder on disk must not hide the project's packed files of the same
        // folder.
        if (c.looseFolder)
            folder.write("other/save.txt", "a save");
        ScriptRun run = folder.run();
        EXPECT_EQ(run.exitCode(), 0) << c.name << "\n" << run;
        EXPECT_EQ(run.out(), "other util\tother extra\tother data\tother/\t@init.lua\twritten.txt\n")
            << c.name << "\n" << run;
        EXPECT_EQ(folder.read("other/written.txt"), "written.txt") << c.name;
        // The project's folder is other/, so "../" plus the name resolves to the game's own
        // folder. The content is the name the script used, with its "../".
        EXPECT_EQ(folder.read(up), "../" + up) << c.name;
        // Had "../" been resolved from the game's folder instead, the file would lie beside that
        // folder.
        EXPECT_FALSE(std::filesystem::exists(folder.path("../" + up))) << c.name;
    }
}

// A project that cannot start is refused at the call, and the running game goes on.
TEST(RestartTest, LoadProjectRefusesWhatCannotStart)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    // The order matters: the archive is removed only before the last attempt, so other/init.lua is
    // still known but can no longer be read. The three attempts before it fail because the file is
    // missing, because notes.txt is a file and not a folder, and because "other/" names no file.
    // The final print checks that the refusals changed nothing.
    archive.add("init.lua", R"(
        local function try(path)
            local ok, message = pcall(sys.loadProject, path)
            print(ok, message)
        end
        try("nowhere/main.lua")
        try("notes.txt/init.lua")
        try("other/")
        os.remove("delvhold2.dat")
        try("other/init.lua")
        print(sys.getProjectFolder(), #sys.args())
        sys.exit())");
    archive.add("other/init.lua", "print('other') sys.exit()");
    folder.writeArchive(archive);
    folder.write("notes.txt", "a file");
    ScriptRun run = folder.run({"kept"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    // The last line, a tab and 1, is the still empty project folder followed by the argument
    // count, with "kept" in place.
    EXPECT_EQ(run.out(), "false\tProject nowhere/main.lua not found\n"
                         "false\tProject folder notes.txt/ is not a folder\n"
                         "false\tProject other/ names no boot script\n"
                         "false\tProject other/init.lua cannot be read: Could not open archive " +
                             folder.path("delvhold2.dat") + " for reading\n"
                                                            "\t1\n")
        << run;
}

// The exit wins over the restart requested just before it. A restart would run init.lua again and
// print "pass" a second time.
TEST(RestartTest, RestartAndExitInOneFrameEndTheProgram)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", "print('pass') sys.displayFunc(function() sys.restart() sys.exit() end)");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "pass\n") << run;
}

TEST(ArgumentsTest, ArriveWholeAndUnchanged)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // Lua's # counts bytes, so printing it beside the text shows cut or re-encoded arguments, and
    // makes the empty one visible as a line with 0.
    folder.write("init.lua", "for _, a in ipairs(sys.args()) do print(#a, a) end sys.exit()");
    const std::string longArgument(150, 'y');
    const std::string utf8 = "\xc3\xa4\xe2\x82\xac \xf0\x9f\x8e\xb2";
    // Covers an argument that looks like an option, one with a space, a long one, one beyond ASCII
    // and an empty one. None may be swallowed, split or dropped.
    ScriptRun run = folder.run({"-x", "two words", longArgument, utf8, ""});
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "2\t-x\n9\ttwo words\n150\t" + longArgument + "\n" + std::to_string(utf8.size()) + "\t" +
                             utf8 + "\n0\t\n")
        << run;
}

} // namespace
