/*
 * Exercises FileSystem's static functions against three kinds of mount: the loose folder, an
 * in-memory file system that records what it is asked, and packed archives. A lookup goes through
 * the mounts in order for the plain name and then for each search path, and the first hit answers.
 * Mounts and search paths are global, so the fixture keeps a StateGuard and makes a temporary
 * folder the current directory. Later tests write a name in many spellings and read it back, loose
 * and then packed. A file date of 0 shows there that the archive answered.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/DerivedFile"
#include "core/src/Exception"
#include "core/src/FileOutputStream"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "core/src/ScopedPtr"

#include "support/Messages.h"
#include "support/DebugCapture.h"
#include "support/Dla2Builder.h"
#include "support/MemoryFileSystem.h"
#include "support/StateGuard.h"
#include "support/Strings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using core::FileSystem;
using testing_support::DebugCapture;
using testing_support::MemoryFileSystem;
using testing_support::StateGuard;
using testing_support::TempDir;
using testing_support::str;
using testing_support::messageOf;

namespace {

class FileSystemTest : public ::testing::Test
{
protected:
    // The members are built before this body runs, so the folder exists when it becomes the
    // current directory.
    FileSystemTest() { core::setCurrentDirectory(dir.path().c_str()); }

    StateGuard guard;
    TempDir dir;
};

} // namespace

TEST_F(FileSystemTest, ResolutionOrderIsEveryMountThenEverySearchPath)
{
    MemoryFileSystem archive("archive");
    FileSystem::mount(&archive, 0);
    FileSystem::addSearchPath("lib");
    // Added twice on purpose: the lists below show a single question for lib, so the repeat was
    // dropped.
    FileSystem::addSearchPath("lib");
    dir.write("lib/a/b.lua", "loose");

    EXPECT_EQ("lib/a/b.lua", str(FileSystem::resolvePath("a/b.lua")));
    // The plain name is tried first and then the one below lib. The archive is asked each time
    // because it stands ahead of the folder that finally has the file.
    EXPECT_EQ((std::vector<std::string>{"archive:a/b.lua", "archive:lib/a/b.lua"}), archive.asked);

    archive.asked.clear();
    core::ScopedPtr<core::File> file(FileSystem::openFile("a/b.lua"));
    EXPECT_STREQ("lib/a/b.lua", file->getName());
    EXPECT_EQ((std::vector<std::string>{"archive:a/b.lua", "archive:lib/a/b.lua"}), archive.asked);

    // The archive's copy wins over the loose file, until it is unmounted.
    archive.add("lib/a/b.lua", "packed!", 77);
    // The two copies differ in length, "packed!" with 7 bytes and "loose" with 5, so the length
    // tells which one answered.
    EXPECT_EQ(7, FileSystem::fileLength("a/b.lua"));
    EXPECT_EQ(77u, FileSystem::fileDate("a/b.lua"));
    FileSystem::unmount(&archive);
    EXPECT_EQ(5, FileSystem::fileLength("a/b.lua"));
}

TEST_F(FileSystemTest, MountAndSearchPathSemantics)
{
    MemoryFileSystem a("a"), b("b");
    // Clears the list so that the positions below count from 0.
    core::g_fileSystems.clear();
    FileSystem::mount(&a);
    FileSystem::mount(&b);
    // a is already mounted, so this call neither adds it twice nor moves it to position 1.
    FileSystem::mount(&a, 1);
    ASSERT_EQ(2, core::g_fileSystems.size());
    EXPECT_EQ(&a, core::g_fileSystems[0]);

    MemoryFileSystem c("c");
    // Position 5 lies past the end of a list of two, and the mount is ignored. Position 2, equal
    // to the size, is still valid and appends.
    FileSystem::mount(&c, 5);
    EXPECT_EQ(2, core::g_fileSystems.size());
    FileSystem::mount(&c, 2);
    EXPECT_EQ(&c, core::g_fileSystems[2]);
    {
        MemoryFileSystem d("d");
        FileSystem::mount(&d, 0);
        EXPECT_EQ(4, core::g_fileSystems.size());
    }
    // d was not unmounted by hand; its destructor took it out, so no dangling pointer stays in the
    // list.
    EXPECT_EQ(3, core::g_fileSystems.size());
    EXPECT_EQ(&a, core::g_fileSystems[0]);

    core::g_searchPaths.clear();
    FileSystem::addSearchPath("x");
    FileSystem::addSearchPath("y");
    FileSystem::addSearchPath("x");
    // Removing a path that was never added changes nothing.
    FileSystem::removeSearchPath("nope");
    EXPECT_EQ(2, core::g_searchPaths.size());
    FileSystem::removeSearchPath("x");
    ASSERT_EQ(1, core::g_searchPaths.size());
    EXPECT_TRUE(core::g_searchPaths[0] == "y");
}

TEST_F(FileSystemTest, ADirectoryExistsButCannotBeOpened)
{
    dir.makeDir("folder");
    EXPECT_TRUE(FileSystem::fileExists("folder"));
    EXPECT_EQ(0, FileSystem::fileLength("folder"));
    // A folder and a missing file fail with different messages: the folder was found but cannot be
    // opened. The delete is there so that a call that did return a file would not leak it.
    EXPECT_EQ("Failed to open file folder", messageOf([] { delete FileSystem::openFile("folder"); }));
    EXPECT_EQ("Failed to open file folder", messageOf([] { delete FileSystem::createFile("folder"); }));
    EXPECT_EQ("File not found: missing.txt", messageOf([] { delete FileSystem::openFile("missing.txt"); }));
}

TEST_F(FileSystemTest, ReadWriteSeekAndSize)
{
    {
        core::ScopedPtr<core::File> out(FileSystem::createFile("data.bin"));
        EXPECT_EQ(0, out->getSize());
        out->write("hello", 5);
        EXPECT_EQ(5, out->getSize());   // a write drops the cached size
        out->write(" world", 6);
        EXPECT_EQ(11, out->getSize());
        EXPECT_EQ(11, out->getPosition());
    }
    core::ScopedPtr<core::File> in(FileSystem::openFile("data.bin"));
    char bytes[6] = {};
    in->seek(6);
    in->read(bytes, 5);
    EXPECT_STREQ("world", bytes);
    EXPECT_EQ(0, in->getRemaining());
    // The read ended at 11, so going back five gives 6, where "world" begins.
    in->skip(-5);
    EXPECT_EQ(6, in->getPosition());
    // Only five bytes are left from position 6. A short read is an error and not a partial result.
    EXPECT_EQ("Read failed on file data.bin", messageOf([&] { in->read(bytes, 6); }));
    EXPECT_EQ("Seek failed on file data.bin", messageOf([&] { in->seek(-1); }));
    EXPECT_EQ("Seek failed on file data.bin", messageOf([&] { in->skip(-100); }));

    int size = 0;
    char* whole = FileSystem::readFile("data.bin", &size);
    EXPECT_EQ(11, size);
    // The comparison relies on a zero after the 11 bytes, which the size does not count. The
    // caller owns the buffer and frees it with delete[].
    EXPECT_STREQ("hello world", whole);
    delete[] whole;
}

TEST_F(FileSystemTest, NothingMounted)
{
    // The loose folder is a mount like the others, so without it even a file that exists on disk
    // is not found.
    core::g_fileSystems.clear();
    dir.write("here.txt", "x");
    EXPECT_FALSE(FileSystem::fileExists("here.txt"));
    EXPECT_EQ(0, FileSystem::fileLength("here.txt"));
    EXPECT_EQ(0u, FileSystem::fileDate("here.txt"));
    EXPECT_EQ("", str(FileSystem::resolvePath("here.txt")));
    EXPECT_EQ("File not found: here.txt", messageOf([] {
                  int n;
                  delete[] FileSystem::readFile("here.txt", &n);
              }));
    // Creating needs a mount as well. With none to ask, the message is about opening and not about
    // a missing file.
    EXPECT_EQ("Failed to open file out.txt", messageOf([] { delete FileSystem::createFile("out.txt"); }));
}

TEST_F(FileSystemTest, CreateFileAsksEveryMountInOrder)
{
    MemoryFileSystem front("front");
    FileSystem::mount(&front, 0);
    FileSystem::addSearchPath("lib");
    core::ScopedPtr<core::File> file(FileSystem::createFile("new.txt"));
    // A single question: front refuses to create, the folder behind it does, and the search path
    // lib plays no part in creating.
    EXPECT_EQ((std::vector<std::string>{"front:new.txt"}), front.asked);
    EXPECT_TRUE(core::pathExists("new.txt"));
    front.canCreate = true;
    core::ScopedPtr<core::File> other(FileSystem::createFile("other.txt"));
    // Once front accepts, it gets the file and nothing appears on disk.
    EXPECT_FALSE(core::pathExists("other.txt"));
}

TEST(PathStrings, Table)
{
    struct Case
    {
        const char* path;
        const char* extension;
        const char* stripped;
        const char* dir;
        const char* name;
    } cases[] = {
        {"a.b.c", "c", "a.b", "", "a.b.c"},
        {"a.", "", "a", "", "a."},
        {"abc", "", "abc", "", "abc"},
        {"dir.old/file", "old/file", "dir", "dir.old", "file"},
        {".profile", "profile", "", "", ".profile"},
        {"a/b\\c.txt", "txt", "a/b\\c", "a/b", "c.txt"},
        {"/x", "", "/x", "", "x"},
        {"x", "", "x", "", "x"},
        {"a/b/", "", "a/b/", "a/b", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.extension, str(FileSystem::getFileExtension(c.path))) << c.path;
        EXPECT_EQ(c.stripped, str(FileSystem::stripExtension(c.path))) << c.path;
        EXPECT_EQ(c.dir, str(FileSystem::getPath(c.path))) << c.path;
        EXPECT_EQ(c.name, str(FileSystem::stripPath(c.path))) << c.path;
    }
}

TEST_F(FileSystemTest, TempFilenames)
{
    dir.write("shot001.png", "");
    // Three marks give three digits with leading zeros. 001 is taken, so the search goes on to
    // 002.
    EXPECT_EQ("shot002.png", str(FileSystem::getTempFilename("shot###.png")));
    for (int i = 1; i <= 9; ++i)
        dir.write("x" + std::to_string(i), "");
    // The marks set the least number of digits, not the greatest: with 1 to 9 taken, one mark
    // widens to 10.
    EXPECT_EQ("x10", str(FileSystem::getTempFilename("x#")));
    EXPECT_EQ("1.tmp", str(FileSystem::getTempFilename("#.tmp")));
    dir.write("1.tmp", "");
    EXPECT_EQ("2.tmp", str(FileSystem::getTempFilename("#.tmp")));
    // Everything from the first mark to the last is replaced, the b included. The two marks give
    // two digits, hence 01.
    EXPECT_EQ("a01c", str(FileSystem::getTempFilename("a#b#c")));
    dir.write("plain.txt", "");
    // Without a mark there is nothing to count up, so the name comes back even though the file
    // exists.
    EXPECT_EQ("plain.txt", str(FileSystem::getTempFilename("plain.txt")));
    std::string longName(600, 'n');
    // A name this long cannot exist on disk, so 1 is free. What matters is that the result is not
    // cut.
    EXPECT_EQ(longName + "1", str(FileSystem::getTempFilename((longName + "#").c_str())));
}

TEST_F(FileSystemTest, FindFilesRecursive)
{
    dir.write("data/b.lua", "");
    dir.write("data/A.LUA", "");
    dir.write("data/notes.txt", "");
    dir.write("data/.hidden.lua", "");
    dir.write("data/sub/c.lua", "");
    dir.write("data/.git/d.lua", "");
    dir.write("data/sub/deeper/e.Lua", "");
    // A folder whose name fits the pattern must not be listed as a file.
    dir.makeDir("data/dir.lua");
    core::Array<core::String> found;
    FileSystem::findFiles("data", "*.lua", found, true);
    std::vector<std::string> names;
    for (int i = 0; i < found.size(); ++i)
        names.push_back(str(found[i]));
    // Files of a folder come before those of its subfolders, letter case is ignored in the match,
    // and names beginning with a dot are left out, whether file or folder.
    EXPECT_EQ((std::vector<std::string>{"data/A.LUA", "data/b.lua", "data/sub/c.lua", "data/sub/deeper/e.Lua"}), names);

    core::Array<core::String> all;
    FileSystem::findFiles("", "*.*", all, false);
    // The current directory holds only the folder data, which does not count as a file.
    EXPECT_EQ(0, all.size());
    FileSystem::findFiles("data/sub", "*.*", all, false);
    // Without recursion deeper/e.Lua is left out.
    ASSERT_EQ(1, all.size());
    EXPECT_TRUE(all[0] == "data/sub/c.lua");

    core::Array<core::String> none;
    FileSystem::findFiles("no-such-dir", "*.*", none, true);
    // A folder that does not exist gives an empty result and no exception.
    EXPECT_EQ(0, none.size());
}

TEST_F(FileSystemTest, DatesAreFileTimes)
{
    dir.write("dated.txt", "x");
    // File times count steps of 100 nanoseconds from the start of 1601; this is the start of 1970
    // on that scale.
    const uint64_t unixEpoch = 116444736000000000ull;
    ASSERT_TRUE(FileSystem::setFileDate("dated.txt", unixEpoch));
    EXPECT_EQ(unixEpoch, FileSystem::fileDate("dated.txt"));
    // 1234567890 seconds at ten million steps each, plus 0.1234567 seconds. The last digit is a
    // single step, so any rounding to microseconds would show.
    const uint64_t someTime = unixEpoch + 1234567890ull * 10000000ull + 1234567ull;
    ASSERT_TRUE(FileSystem::setFileDate("dated.txt", someTime));
    EXPECT_EQ(someTime, core::getFileTime("dated.txt"));
    EXPECT_FALSE(FileSystem::setFileDate("missing.txt", someTime));
    EXPECT_EQ(0u, core::getFileTime("missing.txt"));
}

TEST_F(FileSystemTest, CopyKeepsTheDateAndCreatesTheFolder)
{
    dir.write("src.txt", "payload");
    const uint64_t date = 116444736000000000ull + 1000000000ull * 10000000ull;
    ASSERT_TRUE(FileSystem::setFileDate("src.txt", date));
    FileSystem::copyFile("src.txt", "out/deep/copy.txt");
    EXPECT_EQ("payload", dir.read("out/deep/copy.txt"));
    // The copy carries the source's date and not the time of copying.
    EXPECT_EQ(date, core::getFileTime("out/deep/copy.txt"));
    dir.write("other.txt", "new");
    FileSystem::copyFile("other.txt", "out/deep/copy.txt");
    // An existing target is replaced, and "new" is shorter than "payload", so leftover bytes would
    // show.
    EXPECT_EQ("new", dir.read("out/deep/copy.txt"));

    EXPECT_EQ("Could not copy file from \"nope\" to \"x.txt\"", messageOf([] { FileSystem::copyFile("nope", "x.txt"); }));
    dir.write("plain", "");
    // A plain file stands where a folder is needed. The message names the folder that could not be
    // made, not the full target.
    EXPECT_EQ("Could not create path: plain/sub", messageOf([] { FileSystem::copyFile("src.txt", "plain/sub/x"); }));
    EXPECT_EQ("Could not move file from \"nope\" to \"y.txt\"", messageOf([] { FileSystem::moveFile("nope", "y.txt"); }));
    EXPECT_EQ("Could not delete file nope", messageOf([] { FileSystem::deleteFile("nope"); }));
    EXPECT_EQ("Could not create path: plain/x", messageOf([] { FileSystem::createPath("plain/x"); }));

    FileSystem::moveFile("src.txt", "moved/here.txt");
    EXPECT_FALSE(core::pathExists("src.txt"));
    // The folder moved did not exist before; moving creates it just as copying does.
    EXPECT_EQ("payload", dir.read("moved/here.txt"));
    FileSystem::deleteFile("moved/here.txt");
    EXPECT_FALSE(core::pathExists("moved/here.txt"));
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsKeepsTheDate)
{
    struct statfs here, shm;
    // Equal ids mean both paths lie on one file system, where a plain rename would do and nothing
    // would be tested.
    if (statfs(dir.path().c_str(), &here) != 0 || statfs("/dev/shm", &shm) != 0 ||
        memcmp(&here.f_fsid, &shm.f_fsid, sizeof(here.f_fsid)) == 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps runs at the same time apart, because this folder is shared by the whole
    // machine.
    std::string target = "/dev/shm/delvhold-move-" + std::to_string(getpid());
    dir.write("m.txt", "across");
    const uint64_t date = 116444736000000000ull + 777ull * 10000000ull;
    ASSERT_TRUE(FileSystem::setFileDate("m.txt", date));
    // A rename cannot cross file systems, so the data has to be copied and the source deleted. A
    // freshly written copy would have today's date unless it is set.
    FileSystem::moveFile("m.txt", target.c_str());
    EXPECT_FALSE(core::pathExists("m.txt"));
    EXPECT_EQ(date, core::getFileTime(target.c_str()));
    // The target lies outside the temporary folder and is not removed with it.
    FileSystem::deleteFile(target.c_str());
}

TEST_F(FileSystemTest, BackslashesAndLetterCase)
{
    dir.write("Scripts/Main.lua", "print(1)");
    EXPECT_TRUE(FileSystem::fileExists("Scripts\\Main.lua"));

    DebugCapture capture;
    delete FileSystem::openFile("scripts/main.lua");
    delete FileSystem::openFile("scripts/main.lua");
    EXPECT_EQ(8, FileSystem::fileLength("SCRIPTS/MAIN.LUA"));
    // Opened twice in this spelling but warned about once.
    EXPECT_EQ(1, capture.count("WARNING! 'scripts/main.lua' found as '"));
    // The fileLength call in capitals is a second spelling and brings its own warning, so three
    // lookups give two.
    EXPECT_EQ(2, capture.count("Scripts/Main.lua' (letter case differs)\n"));

    // Creating never takes the miscased name.
    EXPECT_EQ("Failed to open file scripts/new.lua", messageOf([] { delete FileSystem::createFile("scripts/new.lua"); }));
    EXPECT_FALSE(core::pathExists("Scripts/new.lua"));
}

// A slash after a name names a folder: a file is not found under it, exactly or ignoring letter
// case, loose or packed, and nothing warns; a folder is.
TEST_F(FileSystemTest, ASlashAfterAFileNameFindsNoFile)
{
    dir.write("lib/mod.lua", "m");
    testing_support::Dla2Builder builder;
    builder.add("pack/p.lua", "p");
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
    // Mounted first, so the packed names in the table are answered by the archive and the loose
    // ones by the folder behind it.
    FileSystem::mount(&archive, 0);
    DebugCapture capture;
    const struct
    {
        const char* path;
        bool found;
    } cases[] = {
        {"lib/mod.lua/", false}, {"LIB/MOD.LUA/", false}, {"lib/mod.lua//", false}, {"pack/p.lua/", false},
        {"lib/mod.lua", true},   {"pack/p.lua", true},    {"lib/", true},           {"lib/.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.found, FileSystem::fileExists(c.path));
        if (!c.found) {
            EXPECT_EQ("File not found: " + std::string(c.path), messageOf([&] { delete FileSystem::openFile(c.path); }));
        }
    }
    // Checked after the whole table, so one warning from any row fails the test.
    EXPECT_EQ("", capture.text());
}

// Every lookup is made with the path's normal form, made once before any file system sees it: a
// folder that is not there followed by ".." is passed over alike loose and packed, and a path
// that climbs out of the root is never asked of the archive.
TEST_F(FileSystemTest, LookupsUseOneNormalFormOnEveryFileSystem)
{
    MemoryFileSystem archive("archive");
    archive.add("pack/p.lua", "p");
    FileSystem::mount(&archive, 0);
    dir.write("game/lib/mod.lua", "m");
    dir.write("up.lua", "u");
    // The game's root lies one level down, so ".." leads to a real folder in which up.lua exists.
    core::setCurrentDirectory(dir.file("game").c_str());

    EXPECT_TRUE(FileSystem::fileExists("x/../lib/mod.lua"));
    // Not on disk at all: the archive answers, although its entry is stored as pack/p.lua and the
    // folder x exists nowhere.
    EXPECT_TRUE(FileSystem::fileExists("x/../pack/p.lua"));
    core::ScopedPtr<core::File> loose(FileSystem::openFile("x/./../lib//mod.lua"));
    EXPECT_EQ(1, loose->getSize());
    EXPECT_EQ(1, FileSystem::fileLength("x/../lib/mod.lua"));
    EXPECT_NE(0u, FileSystem::fileDate("x/../lib/mod.lua"));
    EXPECT_EQ("lib/mod.lua", str(FileSystem::resolvePath("x/../lib/mod.lua")));
    for (const char* path : {"../up.lua", "lib/../../up.lua"}) {
        SCOPED_TRACE(path);
        // Both names climb out of the root and come down to the same file beside the game's
        // folder, where only the loose folder can find them.
        EXPECT_TRUE(FileSystem::fileExists(path));
    }
    // "/.." is the root folder, as for the operating system.
    EXPECT_TRUE(FileSystem::fileExists("/.."));
    for (const char* path : {"../down.lua", "/../up.lua"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(FileSystem::fileExists(path));
        EXPECT_EQ("File not found: " + std::string(path), messageOf([&] { delete FileSystem::openFile(path); }));
    }
    // Here x and game are both taken back, which leaves up.lua in the temporary folder.
    const std::string absolute = dir.file("game/x/../../up.lua");
    EXPECT_TRUE(FileSystem::fileExists(absolute.c_str()));
    // A search path joined to a path that climbs out of it stays inside the root.
    FileSystem::addSearchPath("lib");
    // Joined to lib the name becomes lib/../lib/mod.lua, which is lib/mod.lua. On its own it would
    // point beside the game's folder, where there is no lib.
    EXPECT_EQ("lib/mod.lua", str(FileSystem::resolvePath("../lib/mod.lua")));
    for (const std::string& asked : archive.asked) {
        core::String normal;
        // Cuts off "archive:" and checks the name that remains. The loop covers the lookups made
        // above, those that climb out included.
        EXPECT_TRUE(core::normalisePath(asked.substr(asked.find(':') + 1).c_str(), normal)) << asked;
    }
}

TEST_F(FileSystemTest, FilesOfTwoGigabytesAreRefused)
{
    int fd = ::open(dir.file("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Two to the power of 31 is 2147483648, one more than a signed 32-bit int can hold. Setting
    // the length without writing leaves a sparse file that takes almost no space.
    bool sized = ftruncate(fd, off_t(1) << 31) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "cannot make a sparse 2 GiB file here";
    EXPECT_TRUE(FileSystem::fileExists("big.bin"));
    // The file is there, but its length does not fit the result, so 0 is answered and opening
    // fails.
    EXPECT_EQ(0, FileSystem::fileLength("big.bin"));
    EXPECT_EQ("Failed to open file big.bin", messageOf([] { delete FileSystem::openFile("big.bin"); }));
}

TEST_F(FileSystemTest, LooseFilesAreFoundWithTheirRealPath)
{
    MemoryFileSystem archive("archive");
    archive.add("packed.txt", "in the archive");
    FileSystem::mount(&archive, 0);
    FileSystem::addSearchPath("lib");
    dir.write("real/a.txt", "a");
    dir.write("packed.txt", "loose");
    dir.makeDir("lib");
    // The target is read relative to lib, the folder the link lies in, and so leads to real/a.txt.
    ASSERT_EQ(0, symlink("../real/a.txt", dir.file("lib/link.txt").c_str()));

    core::String candidate, real;
    ASSERT_TRUE(FileSystem::findLooseFile("link.txt", candidate, real));
    // The two results differ: the candidate keeps the name under which the file was found, while
    // the real path has the link resolved.
    EXPECT_EQ("lib/link.txt", str(candidate));
    EXPECT_EQ(str(FileSystem::getCurrentDirectory()) + "/real/a.txt", str(real));
    // A loose packed.txt exists, but the archive is mounted ahead of it and has the name too, so
    // the lookup does not end at a loose file.
    EXPECT_FALSE(FileSystem::findLooseFile("packed.txt", candidate, real));
    EXPECT_FALSE(FileSystem::findLooseFile("missing.txt", candidate, real));
}

namespace {

// Goes through createFile and not dir.write, so that the spelling is handled by the mounts.
void writeThrough(const std::string& path, const std::string& contents)
{
    core::ScopedPtr<core::File> file(FileSystem::createFile(path.c_str()));
    file->write(contents.data(), int(contents.size()));
    file->close();
}

// Reads by readFile and opens by openFile, so both ways must find the same name and agree on its
// size.
std::string readThrough(const std::string& path)
{
    int size = 0;
    std::unique_ptr<char[]> bytes(FileSystem::readFile(path.c_str(), &size));
    core::ScopedPtr<core::File> file(FileSystem::openFile(path.c_str()));
    EXPECT_EQ(size, file->getSize()) << path;
    return std::string(bytes.get(), size_t(size));
}

} // namespace

// Whatever spelling a game writes through the file system it reads back by the same name. Inside
// the game the normal form answers, loose and packed alike; a path that climbs out of the game,
// or an absolute one, is the operating system's to find: the folder answers it as given, and an
// archive never does, even with an entry of its hash. A search path that climbs out finds too.
TEST_F(FileSystemTest, EverySpellingWrittenIsFoundAndReadBack)
{
    dir.makeDir("game/sub");
    core::setCurrentDirectory(dir.file("game").c_str());
    // The full path of the folder above the game, from which the absolute spellings in the table
    // are made.
    const std::string top = dir.path();
    const struct
    {
        std::string path;
        const char* stored;   // the file's name inside the game; null for one outside it
    } cases[] = {
        {"a.txt", "a.txt"},
        {"./b.txt", "b.txt"},
        {"sub//c.txt", "sub/c.txt"},
        {"sub/./d.txt", "sub/d.txt"},
        {"sub/../e.txt", "e.txt"},
        {"sub\\f.txt", "sub/f.txt"},
        {"../up.txt", nullptr},
        {"sub/../../up2.txt", nullptr},
        {"..\\up3.txt", nullptr},
        {"../game/../up4.txt", nullptr},
        {top + "/abs.txt", nullptr},
        {"/.." + top + "/abs2.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The content repeats the spelling, so reading back some other row's file is noticed.
        writeThrough(c.path, "loose " + c.path);
        EXPECT_TRUE(FileSystem::fileExists(c.path.c_str()));
        // "loose " has six characters, so a.txt gives 11.
        EXPECT_EQ(int(c.path.size()) + 6, FileSystem::fileLength(c.path.c_str()));
        EXPECT_NE(0u, FileSystem::fileDate(c.path.c_str()));
        EXPECT_EQ("loose " + c.path, readThrough(c.path));
    }
    dir.write("shared/s.txt", "shared");
    FileSystem::addSearchPath("../shared");
    EXPECT_EQ("shared", readThrough("s.txt"));
    // The result keeps the search path's own "..", since no shorter name leads out of the game.
    EXPECT_EQ("../shared/s.txt", str(FileSystem::resolvePath("s.txt")));

    // Packed as the packer packs the game's folder; entries of the outside names' hashes too.
    testing_support::Dla2Builder builder;
    for (const auto& c : cases) {
        // Rows inside the game are packed under their stored name. For the others an entry gets
        // the hash of the spelling itself, so an archive that was asked for it would have an
        // answer to give.
        if (c.stored)
            builder.add(c.stored, "packed " + c.path);
        else
            builder.add("outside", "packed").nameHash = core::hashArchivePath(c.path.c_str(), unsigned(c.path.size()));
    }
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("packed.dat")).c_str());
    FileSystem::mount(&archive, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // With the loose file deleted, only the archive can still serve this name.
        if (c.stored)
            FileSystem::deleteFile(c.stored);
        EXPECT_TRUE(FileSystem::fileExists(c.path.c_str()));
        // Outside names still read the loose text, although the archive is mounted first and holds
        // a matching hash.
        EXPECT_EQ((c.stored ? "packed " : "loose ") + c.path, readThrough(c.path));
        if (c.stored) {
            EXPECT_EQ(0u, FileSystem::fileDate(c.path.c_str())) << "not served by the archive";
        }
    }
    for (const auto& c : cases) {
        if (c.stored)
            continue;
        SCOPED_TRACE(c.path);
        FileSystem::deleteFile(c.path.c_str());
        // Now nothing but the archive's entry is left for these names, and it must still not be
        // used.
        EXPECT_FALSE(FileSystem::fileExists(c.path.c_str()));
        EXPECT_EQ("File not found: " + c.path, messageOf([&] { delete FileSystem::openFile(c.path.c_str()); }));
    }
}

namespace {

// The game's ways of writing a name: an open for writing, an output stream, a replacing write
// (saves, pictures) and a derived file.
enum class Writer
{
    Create,
    Stream,
    Replace,
    Derived,
};

void writeBy(Writer writer, const std::string& path, const std::string& contents)
{
    switch (writer) {
    case Writer::Create:
        writeThrough(path, contents);
        break;
    case Writer::Stream: {
        core::FileOutputStream out(path.c_str());
        out.write(contents.data(), int(contents.size()));
        out.close();
        break;
    }
    case Writer::Replace:
        // replaceFile supplies the file and the callback only fills it.
        core::replaceFile(path.c_str(), [&](core::File& file) { file.write(contents.data(), int(contents.size())); });
        break;
    case Writer::Derived: {
        core::Array<uint8_t> bytes;
        for (char c : contents)
            bytes.push_back(uint8_t(c));
        // A fatal failure leaves this function only; the caller goes on and fails at its own
        // comparison.
        ASSERT_TRUE(core::writeDerivedFile(path.c_str(), bytes));
        break;
    }
    }
}

} // namespace

// A write names the file that the same name's read finds, by every writer: a part before ".."
// is taken back whether it is missing or a link, so "linkdir/../w.txt" is the game folder's
// w.txt, never the one beside what the link leads to. Packed, every spelling reads the entry
// of the normal form.
TEST_F(FileSystemTest, WritesNameWhatTheSameNamesReadFinds)
{
    dir.makeDir("game/real/sub");
    core::setCurrentDirectory(dir.file("game").c_str());
    // For the operating system linkdir/.. is real, the parent of the link's target. By the normal
    // form it is the game's folder, and the table expects the latter.
    ASSERT_EQ(0, symlink("real/sub", dir.file("game/linkdir").c_str()));
    const struct
    {
        const char* path;
        const char* stored;   // where the game's folder keeps it
        const char* normal;   // the name an archive keys it by
    } cases[] = {
        {"nosuch/../x.txt", "x.txt", "x.txt"},
        {"linkdir/../w.txt", "w.txt", "w.txt"},
        {"linkdir/../real/../v.txt", "v.txt", "v.txt"},
        {"nosuch/deeper/../../real/u.txt", "real/u.txt", "real/u.txt"},
        {"linkdir//t.txt", "real/sub/t.txt", "linkdir/t.txt"},
        {"real\\nosuch\\..\\s.txt", "real/s.txt", "real/s.txt"},
    };
    for (Writer writer : {Writer::Create, Writer::Stream, Writer::Replace, Writer::Derived}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " by writer " + std::to_string(int(writer)));
            // Writer and spelling are both part of the text, so a file left by another round
            // cannot pass for this one.
            const std::string contents = std::string("by ") + std::to_string(int(writer)) + " " + c.path;
            writeBy(writer, c.path, contents);
            // Read from the expected place directly, not through FileSystem, so a write and a read
            // that went wrong in the same way would not hide each other.
            EXPECT_EQ(contents, dir.read(std::string("game/") + c.stored));
            EXPECT_TRUE(FileSystem::fileExists(c.path));
            EXPECT_EQ(contents, readThrough(c.path));
            std::vector<uint8_t> derived;
            // The second argument is a limit of 1024 bytes, far above these short texts.
            ASSERT_TRUE(core::readDerivedFile(c.path, 1 << 10, derived));
            EXPECT_EQ(contents, std::string(derived.begin(), derived.end()));
            // Each round starts without the file, so the next writer has to create it and cannot
            // lean on the last one.
            FileSystem::deleteFile(c.stored);
        }
    }
    // The missing part before ".." is taken back on paper only; no writer may create it as a
    // folder.
    EXPECT_FALSE(core::pathExists("nosuch"));
    // This is where w.txt would have landed had the operating system resolved the link before the
    // "..".
    EXPECT_FALSE(core::pathExists("real/w.txt"));

    testing_support::Dla2Builder builder;
    for (const auto& c : cases)
        builder.add(c.normal, std::string("packed ") + c.normal);
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("packed.dat")).c_str());
    FileSystem::mount(&archive, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Asks the archive directly with the raw spelling, so it has to reach the normal form
        // without FileSystem's help.
        EXPECT_TRUE(archive.exists(c.path));
        // The loose files were deleted after each round above, so the text can come only from the
        // archive.
        EXPECT_EQ(std::string("packed ") + c.normal, readThrough(c.path));
        EXPECT_EQ(0u, FileSystem::fileDate(c.path)) << "not served by the archive";
    }
}
