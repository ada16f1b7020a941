/*
 * Exercises the platform file functions against real files in temporary folders: finding the
 * documents folder, making and listing folders, file times, copying, moving, opening, sizes and
 * lookup that ignores case. The small helpers write, read and date files through the standard
 * library and system calls, so results are checked without relying on the functions under test.
 * Tests that change the environment or the current directory, which belong to the whole process,
 * take a StateGuard first.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/StateGuard.h"
#include "support/TempDir.h"

using testing_support::StateGuard;
using testing_support::TempDir;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the bytes are in
// place for the next call. An existing file is truncated first. Write errors are not reported
// here; they show up in later checks.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a test that expects empty content
// needs another check that the file exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool setMtime(const std::string& path, time_t seconds, long nanoseconds)
{
    // The first entry is the access time, which UTIME_OMIT leaves as it is; only the modification
    // time is set.
    timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

timespec mtimeOf(const std::string& path)
{
    struct stat info{};
    // A failed stat is recorded as a test failure, but the caller carries on.
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
}

} // namespace

// The order tested: XDG_DOCUMENTS_DIR from the environment, then the entry in user-dirs.dirs, then
// Documents under the home folder, and false when none of these can be formed.
TEST(PlatformFiles, DocumentsFolderOrder)
{
    TempDir tmp;
    const std::string home = tmp.file("home");
    const std::string config = tmp.file("config");
    ASSERT_TRUE(platform::makeDirectories(home + "/.config"));
    ASSERT_TRUE(platform::makeDirectories(config));

    struct Case
    {
        const char* xdgDocuments;   // null = unset
        bool configHome;            // XDG_CONFIG_HOME set to the config folder
        bool homeSet;
        const char* homeUserDirs;   // user-dirs.dirs under $HOME/.config; null = none
        const char* configUserDirs; // user-dirs.dirs under XDG_CONFIG_HOME; null = none
        const char* expected;       // "~" stands for the home folder; null = false
    };
    // An empty variable counts as unset. Commented lines and other keys are skipped, while leading
    // blanks, missing quotes and a missing final newline are accepted. With XDG_CONFIG_HOME set,
    // the file under $HOME/.config is not consulted, even when the config folder has none. A
    // relative value is passed over for the default, and a value that needs $HOME fails when HOME
    // is unset.
    const Case cases[] = {
        {"/docs/env", true, true, "XDG_DOCUMENTS_DIR=\"$HOME/Home\"\n", "XDG_DOCUMENTS_DIR=/docs/config\n",
         "/docs/env"},
        {"", false, true, "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n", nullptr, "~/My Papers"},
        {nullptr, false, true, "# XDG_DOCUMENTS_DIR=\"$HOME/No\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
                               "  XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_VIDEOS_DIR=\"$HOME/V\"", nullptr, "~/Docs"},
        {nullptr, true, true, "XDG_DOCUMENTS_DIR=\"$HOME/Home\"\n", "XDG_DOCUMENTS_DIR=/docs/config\n",
         "/docs/config"},
        {nullptr, true, true, "XDG_DOCUMENTS_DIR=\"$HOME/Home\"\n", nullptr, "~/Documents"},
        {nullptr, false, true, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", nullptr, "~/Documents"},
        {nullptr, false, true, "XDG_DOCUMENTS_DIR=\"relative\"\n", nullptr, "~/Documents"},
        {nullptr, false, true, nullptr, nullptr, "~/Documents"},
        {nullptr, true, false, nullptr, "XDG_DOCUMENTS_DIR=\"/docs/config\"\n", "/docs/config"},
        {nullptr, true, false, nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", nullptr},
        {nullptr, false, false, nullptr, nullptr, nullptr},
    };
    StateGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // All cases share the two folders, so files left by the previous case must go first, or a
        // case with a null entry would read them.
        unlink((home + "/.config/user-dirs.dirs").c_str());
        unlink((config + "/user-dirs.dirs").c_str());
        if (c.homeUserDirs)
            writeFile(home + "/.config/user-dirs.dirs", c.homeUserDirs);
        if (c.configUserDirs)
            writeFile(config + "/user-dirs.dirs", c.configUserDirs);
        if (c.xdgDocuments)
            setenv("XDG_DOCUMENTS_DIR", c.xdgDocuments, 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        if (c.configHome)
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (c.homeSet)
            setenv("HOME", home.c_str(), 1);
        else
            unsetenv("HOME");

        std::string folder = "untouched";
        bool found = platform::documentsFolder(folder);
        if (!c.expected) {
            EXPECT_FALSE(found) << folder;
            continue;
        }
        std::string expected = c.expected;
        // "~/Docs" becomes the home folder followed by "/Docs", since the temporary path is known
        // only at run time.
        if (expected[0] == '~')
            expected = home + expected.substr(1);
        EXPECT_TRUE(found);
        EXPECT_EQ(folder, expected);
    }
}

// makeDirectories creates missing parents and accepts a folder that is already there.
// makeDirectory makes a single level and fails both on an existing folder and on a missing parent.
TEST(PlatformFiles, MakeDirectories)
{
    TempDir tmp;
    const std::string deep = tmp.file("one/two/three");
    EXPECT_TRUE(platform::makeDirectories(deep));
    EXPECT_TRUE(platform::isDirectory(deep));
    EXPECT_TRUE(platform::makeDirectories(deep));
    EXPECT_FALSE(platform::makeDirectory(deep));

    EXPECT_FALSE(platform::makeDirectory(tmp.file("missing/child")));
    EXPECT_TRUE(platform::makeDirectory(tmp.file("single")));
    EXPECT_TRUE(platform::isDirectory(tmp.file("single")));

    writeFile(tmp.file("file"), "x");
    // A regular file in the way is a failure, whether it is the last component or one in the
    // middle; so is an empty path.
    EXPECT_FALSE(platform::makeDirectories(tmp.file("file")));
    EXPECT_FALSE(platform::makeDirectories(tmp.file("file/below")));
    EXPECT_FALSE(platform::makeDirectories(""));
    EXPECT_FALSE(platform::makeDirectory(""));
}

TEST(PlatformFiles, CurrentDirectoryRoundTripBeyondSmallBuffers)
{
    TempDir tmp;
    StateGuard guard;
    // Deeper than any first guess of a buffer size.
    std::string deep = tmp.path();
    // Each round adds a slash and 40 letters, so twelve rounds add 492 characters to the temporary
    // path. Each component stays short enough for common file systems while the whole passes 500.
    for (int i = 0; i < 12; ++i)
        deep += "/" + std::string(40, char('a' + i));
    ASSERT_TRUE(platform::makeDirectories(deep));
    // The temporary folder may itself be reached through a symbolic link, while the current
    // directory is reported with links resolved, so the expectation is resolved as well. With a
    // null second argument realpath allocates the result, which must be freed.
    char* real = realpath(deep.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string expected = real;
    free(real);

    ASSERT_TRUE(platform::setCurrentDirectory(deep));
    std::string cwd;
    ASSERT_TRUE(platform::getCurrentDirectory(cwd));
    EXPECT_EQ(cwd, expected);
    EXPECT_GT(cwd.size(), 500u);

    // A failed change must leave the process where it was.
    EXPECT_FALSE(platform::setCurrentDirectory(tmp.file("missing")));
    ASSERT_TRUE(platform::getCurrentDirectory(cwd));
    EXPECT_EQ(cwd, expected);
}

TEST(PlatformFiles, ListDirectory)
{
    TempDir tmp;
    for (const char* name : {"b.LUA", "A.lua", "c.txt", ".hidden.lua", "Zed"})
        writeFile(tmp.file(name), "x");
    ASSERT_TRUE(platform::makeDirectory(tmp.file("sub.lua")));
    ASSERT_TRUE(platform::makeDirectory(tmp.file(".git")));
    // The link's target is relative to the folder holding the link, so it points at the real
    // folder sub.lua. The listing still reports the link as not a directory.
    ASSERT_EQ(symlink("sub.lua", (tmp.file("link")).c_str()), 0);

    struct Expect
    {
        const char* name;
        bool directory;
        bool hidden;
    };
    // The entries are compared by position, so the order is part of the contract: byte order, with
    // '.' before capitals and capitals before small letters. The ASSERT on the size leaves only
    // the lambda when it fails, which keeps the loop from indexing past the shorter list and lets
    // the other patterns run.
    auto check = [&](const std::string& pattern, std::vector<Expect> expected) {
        SCOPED_TRACE(pattern);
        std::vector<platform::DirectoryEntry> entries;
        ASSERT_TRUE(platform::listDirectory(tmp.path(), pattern, entries));
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, expected[i].name);
            EXPECT_EQ(entries[i].directory, expected[i].directory) << entries[i].name;
            EXPECT_EQ(entries[i].hidden, expected[i].hidden) << entries[i].name;
        }
    };
    // "*.*" also takes names without a dot, such as Zed and link. A leading dot marks an entry as
    // hidden but does not drop it, and the folder's own "." and ".." do not appear.
    check("*.*", {{".git", true, true},
                  {".hidden.lua", false, true},
                  {"A.lua", false, false},
                  {"Zed", false, false},
                  {"b.LUA", false, false},
                  {"c.txt", false, false},
                  {"link", false, false},
                  {"sub.lua", true, false}});
    // Patterns ignore case in both directions: "*.lua" finds b.LUA, and "zed" finds Zed. A pattern
    // without matches succeeds with an empty list.
    check("*.lua", {{".hidden.lua", false, true}, {"A.lua", false, false}, {"b.LUA", false, false},
                    {"sub.lua", true, false}});
    check("*.Txt", {{"c.txt", false, false}});
    check("zed", {{"Zed", false, false}});
    check("*.png", {});

    StateGuard guard;
    ASSERT_TRUE(platform::setCurrentDirectory(tmp.file("sub.lua")));
    writeFile("inside", "x");
    std::vector<platform::DirectoryEntry> entries;
    // An empty folder name lists the current directory.
    ASSERT_TRUE(platform::listDirectory("", "*", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "inside");

    // A missing folder and a path to a regular file are errors, distinct from a folder with no
    // matches.
    EXPECT_FALSE(platform::listDirectory(tmp.file("missing"), "*.*", entries));
    EXPECT_FALSE(platform::listDirectory(tmp.file("c.txt"), "*.*", entries));
}

TEST(PlatformFiles, FileTimeRoundTrip)
{
    TempDir tmp;
    const std::string path = tmp.file("dated");
    writeFile(path, "x");

    // Modification time 0 fixes the origin: the start of 1970 is 116444736000000000 in units of
    // 100 ns. The first value in the loop is then 17000000001234567 units later, which is
    // 1700000000 seconds and 123456700 nanoseconds.
    ASSERT_TRUE(setMtime(path, 0, 0));
    uint64_t time = 0;
    ASSERT_TRUE(platform::fileTime(path, time));
    EXPECT_EQ(time, 116444736000000000u);

    // 100-ns precision, and times on both sides of 1970.
    for (uint64_t value : {uint64_t(133444736001234567), uint64_t(116444736000000000) - 1,
                           uint64_t(116444736000000000) - 10000001, uint64_t(116444736000000000) + 1}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(platform::setFileTime(path, value));
        ASSERT_TRUE(platform::fileTime(path, time));
        EXPECT_EQ(time, value);
    }
    // A time before 1970 needs its seconds rounded down, because the nanosecond part may not be
    // negative: one unit before the origin is -1 second plus 999999900 nanoseconds. Reading back
    // through fileTime alone could hide a matching error in both directions, so the stored time is
    // checked directly.
    ASSERT_TRUE(platform::setFileTime(path, uint64_t(116444736000000000) - 1));
    timespec before1970 = mtimeOf(path);
    EXPECT_EQ(before1970.tv_sec, -1);
    EXPECT_EQ(before1970.tv_nsec, 999999900);

    EXPECT_FALSE(platform::fileTime(tmp.file("missing"), time));
    EXPECT_FALSE(platform::setFileTime(tmp.file("missing"), 116444736000000000u));
}

TEST(PlatformFiles, CopyKeepsModificationTime)
{
    TempDir tmp;
    const std::string from = tmp.file("from");
    const std::string to = tmp.file("to");
    writeFile(from, "new contents");
    // The old target is longer than the source, so a copy that did not truncate would leave a
    // visible tail.
    writeFile(to, "old contents that are longer");
    // The nanoseconds are a multiple of 100, so the time survives exactly even when carried in
    // units of 100 ns.
    ASSERT_TRUE(setMtime(from, 1000000000, 123456700));

    ASSERT_TRUE(platform::copyFile(from, to));
    EXPECT_EQ(readFile(to), "new contents");
    EXPECT_EQ(readFile(from), "new contents");
    timespec copied = mtimeOf(to);
    EXPECT_EQ(copied.tv_sec, 1000000000);
    EXPECT_EQ(copied.tv_nsec, 123456700);

    // A missing source, a target below a regular file and a folder as the source are all refused.
    EXPECT_FALSE(platform::copyFile(tmp.file("missing"), tmp.file("x")));
    EXPECT_FALSE(platform::copyFile(from, tmp.file("from/below")));
    EXPECT_FALSE(platform::copyFile(tmp.path(), tmp.file("dircopy")));

    EXPECT_TRUE(platform::deleteFile(to));
    EXPECT_FALSE(platform::pathExists(to));
    EXPECT_FALSE(platform::deleteFile(to));
}

TEST(PlatformFiles, MoveReplacesTarget)
{
    TempDir tmp;
    writeFile(tmp.file("from"), "moved");
    writeFile(tmp.file("to"), "replaced");
    ASSERT_TRUE(platform::moveFile(tmp.file("from"), tmp.file("to")));
    EXPECT_FALSE(platform::pathExists(tmp.file("from")));
    EXPECT_EQ(readFile(tmp.file("to")), "moved");
    // The first move took the source away, so repeating it must fail.
    EXPECT_FALSE(platform::moveFile(tmp.file("from"), tmp.file("again")));
}

TEST(PlatformFiles, MoveAcrossFileSystems)
{
    TempDir tmp;
    struct stat here{}, shm{};
    // Different device numbers mean different file systems, between which rename() cannot work;
    // the move then has to carry the contents and the time over itself. Without two file systems
    // there is nothing to test.
    if (stat(tmp.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same one as " << tmp.path();
    // The process id keeps test processes running at the same time from using the same name in the
    // shared folder.
    std::string target = "/dev/shm/platform-move-" + std::to_string(getpid());
    writeFile(target, "stale");
    writeFile(tmp.file("from"), "across");
    ASSERT_TRUE(setMtime(tmp.file("from"), 1200000000, 500));

    // Everything to be checked is gathered first and the target removed before the first
    // assertion, because it lies outside the temporary folder and a failed ASSERT would otherwise
    // leave it behind.
    bool moved = platform::moveFile(tmp.file("from"), target);
    std::string contents = readFile(target);
    timespec time = mtimeOf(target);
    unlink(target.c_str());
    ASSERT_TRUE(moved);
    EXPECT_FALSE(platform::pathExists(tmp.file("from")));
    EXPECT_EQ(contents, "across");
    EXPECT_EQ(time.tv_sec, 1200000000);
    EXPECT_EQ(time.tv_nsec, 500);
}

TEST(PlatformFiles, OpenFollowsTheModeAndGivesTheLength)
{
    TempDir tmp;
    const std::string path = tmp.file("f");
    struct Case
    {
        const char* mode;
        const char* write;      // written through the file when not null
        const char* expected;   // the content afterwards; null when the open must fail
        int64_t length;         // the length reported at open
    };
    writeFile(path, "abc");
    // The cases run on one file and build on each other, so their order matters. "ab" finds 3
    // bytes and leaves abcde; "r+b" finds those 5 and overwrites the first; "wb" reports 0 because
    // the file is already emptied; "a+" finds the 2 bytes written by "wb". Unknown or empty modes
    // must give no file.
    for (Case c : {Case{"rb", nullptr, "abc", 3}, Case{"ab", "de", "abcde", 3}, Case{"r+b", "X", "Xbcde", 5},
                   Case{"wb", "12", "12", 0}, Case{"a+", "3", "123", 2}, Case{"w+b", "", "", 0},
                   Case{"x", nullptr, nullptr, 0}, Case{"rq", nullptr, nullptr, 0}, Case{"", nullptr, nullptr, 0}}) {
        SCOPED_TRACE(c.mode);
        int64_t length = -1;
        FILE* file = platform::openFile(path, c.mode, length);
        EXPECT_EQ(file != nullptr, c.expected != nullptr);
        if (!file)
            continue;
        EXPECT_EQ(length, c.length);
        if (c.write) {
            EXPECT_EQ(fwrite(c.write, 1, strlen(c.write), file), strlen(c.write));
        }
        // Closing flushes the buffered writes, so the content may be read only after this.
        fclose(file);
        EXPECT_EQ(readFile(path), c.expected);
    }
    int64_t length = -1;
    // A write mode creates a missing file, while "rb" on a missing one fails.
    FILE* created = platform::openFile(tmp.file("new"), "wb", length);
    ASSERT_NE(created, nullptr);
    fclose(created);
    EXPECT_TRUE(platform::pathExists(tmp.file("new")));
    EXPECT_EQ(platform::openFile(tmp.file("missing"), "rb", length), nullptr);
}

TEST(PlatformFiles, SizeAndOpenRefuseBigFilesAndNonFiles)
{
    TempDir tmp;
    writeFile(tmp.file("small"), "12345");
    EXPECT_EQ(platform::fileSize(tmp.file("small")), 5);
    // A size of 0 also stands for a folder, a missing path or a FIFO, so callers cannot tell these
    // from an empty file.
    EXPECT_EQ(platform::fileSize(tmp.path()), 0);
    EXPECT_EQ(platform::fileSize(tmp.file("missing")), 0);

    FILE* file = platform::openFile(tmp.file("small"), "rb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(platform::openFile(tmp.path(), "rb"), nullptr);
    EXPECT_EQ(platform::openFile(tmp.path(), "wb"), nullptr);
    EXPECT_EQ(platform::openFile(tmp.file("missing"), "rb"), nullptr);

    // A FIFO would block fopen until the other end came.
    ASSERT_EQ(mkfifo((tmp.file("fifo")).c_str(), 0600), 0);
    EXPECT_EQ(platform::openFile(tmp.file("fifo"), "rb"), nullptr);
    EXPECT_EQ(platform::openFile(tmp.file("fifo"), "wb"), nullptr);
    EXPECT_EQ(platform::fileSize(tmp.file("fifo")), 0);

    struct Case
    {
        int64_t size;
        int expected;   // fileSize; also whether openFile accepts it
    };
    // The limit itself is already too big: one byte below it is 2147483647, the largest 32-bit
    // int, and from the limit upwards the size reads as 0 and openFile refuses.
    for (Case c : {Case{platform::kMaxFileSize - 1, 2147483647}, Case{platform::kMaxFileSize, 0},
                   Case{platform::kMaxFileSize + 5, 0}}) {
        SCOPED_TRACE(c.size);
        const std::string path = tmp.file("sparse");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending with ftruncate gives the file its length without writing the data, so on file
        // systems with sparse files it takes almost no disk space. Where such a length is not
        // possible, the test is skipped.
        bool sized = ftruncate(fd, off_t(c.size)) == 0;
        close(fd);
        if (!sized)
            GTEST_SKIP() << "ftruncate to " << c.size << " failed: " << strerror(errno);
        EXPECT_EQ(platform::fileSize(path), c.expected);
        FILE* big = platform::openFile(path, "rb");
        EXPECT_EQ(big != nullptr, c.expected != 0);
        if (big)
            fclose(big);
        unlink(path.c_str());
    }
}

TEST(PlatformFiles, FindPathIgnoringCase)
{
    TempDir tmp;
    // Two folders that differ in case; only the later one in byte order holds "only.txt".
    ASSERT_TRUE(platform::makeDirectories(tmp.file("DIR")));
    ASSERT_TRUE(platform::makeDirectories(tmp.file("Dir")));
    writeFile(tmp.file("DIR/x.txt"), "upper");
    writeFile(tmp.file("Dir/x.txt"), "mixed");
    writeFile(tmp.file("Dir/only.txt"), "only");
    writeFile(tmp.file("DIR/X.TXT"), "upper too");

    struct Case
    {
        const char* query;
        const char* expected;   // null = not found
    };
    // Among names that match, the first in byte order wins: DIR before Dir, X.TXT before x.txt. If
    // the rest of the path is missing there, the search goes back and tries the next folder, which
    // is how dir/ONLY.txt ends in Dir. "." and ".." are kept as written, while a doubled slash
    // becomes one.
    const Case cases[] = {
        {"dir/x.Txt", "DIR/X.TXT"},
        {"dir/ONLY.txt", "Dir/only.txt"},
        {"dir", "DIR"},
        {"dir/../dIR/./x.txt", "DIR/../DIR/./X.TXT"},
        {"dir//x.txt", "DIR/X.TXT"},
        {"dir/missing.txt", nullptr},
        {"x.txt/dir", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string actual;
        bool found = platform::findPathIgnoringCase(tmp.file(c.query), actual);
        EXPECT_EQ(found, c.expected != nullptr) << actual;
        if (c.expected) {
            EXPECT_EQ(actual, tmp.file(c.expected));
        }
    }

    StateGuard guard;
    ASSERT_TRUE(platform::setCurrentDirectory(tmp.path()));
    std::string actual;
    // A relative query gives a relative result, which can be opened as it is from the same current
    // directory.
    ASSERT_TRUE(platform::findPathIgnoringCase("dir/Only.TXT", actual));
    EXPECT_EQ(actual, "Dir/only.txt");
    EXPECT_EQ(readFile(actual), "only");
    EXPECT_FALSE(platform::findPathIgnoringCase("", actual));
}
