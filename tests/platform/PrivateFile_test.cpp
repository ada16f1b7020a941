/*
 * Checks a small private file that is made once with offered bytes and read back unchanged ever
 * after, even when several processes start together. Other tests put unsuitable things under the
 * name, or make creation impossible, and expect a refusal with a reason and no traces.
 * readOrMake() is the common path: it offers new bytes on each call, so a result equal to an
 * earlier one must have come from the file. The last test covers the choice of the user's data
 * folder through environment variables.
 */
#include "platform/PrivateFile.h"

#include "support/SmallDisk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
// permission bits along with setuid, setgid and sticky.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The bytes a maker offers: each call others.
std::vector<unsigned char> freshBytes()
{
    // The counter lives across calls: the first call gives 1, 8, 15 and so on, the second 2, 9,
    // 16. Two offers close together therefore differ in every byte.
    static unsigned char next = 1;
    const unsigned char first = next++;
    std::vector<unsigned char> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (unsigned char)(first + 7 * i);
    return bytes;
}

std::string readOrMake(const std::string& path, bool& ok, std::string& why)
{
    // The output starts as zeros, so the caller can tell whether a refused call wrote to it.
    std::vector<unsigned char> bytes(32, 0);
    // The temporary vector from freshBytes() lives until the end of this full expression, so its
    // pointer stays valid during the call.
    ok = platform::readOrMakePrivateFile(path, bytes.size(), freshBytes().data(), bytes.data(), why);
    return std::string(bytes.begin(), bytes.end());
}

// Made once with its missing folders, private, holding the bytes offered, then read back as it
// is whatever the next maker offers.
TEST(PrivateFile, IsMadeOnceInPrivateFoldersAndReadBackAfterwards)
{
    TempDir dir;
    const std::string path = dir.file("share/delvhold/secret");
    bool ok = false;
    std::string why;
    const std::string made = readOrMake(path, ok, why);
    ASSERT_TRUE(ok) << why;
    EXPECT_NE(made, std::string(32, '\0'));
    EXPECT_EQ(dir.read("share/delvhold/secret"), made);
    EXPECT_EQ(modeOf(path), 0600u);
    // Both folders were missing, and each one created on the way must be closed to others, not
    // just the last.
    EXPECT_EQ(modeOf(dir.file("share/delvhold")), 0700u);
    EXPECT_EQ(modeOf(dir.file("share")), 0700u);
    // New bytes are offered here, yet the ones from the first call must come back.
    EXPECT_EQ(readOrMake(path, ok, why), made);
    EXPECT_TRUE(ok) << why;
    // Nothing is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file("share/delvhold")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret"});

    // A different path has its own content, so the result does not come from something remembered
    // in the process.
    TempDir other;
    const std::string second = readOrMake(other.file("secret"), ok, why);
    EXPECT_TRUE(ok) << why;
    EXPECT_NE(second, made);
}

// Processes that find none at once agree on one file.
TEST(PrivateFile, ProcessesMakingItAtOnceAgreeOnOne)
{
    TempDir dir;
    const std::string path = dir.file("delvhold/secret");
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning would run the rest of the test and the
        // destructor of its copy of dir, which could remove the folder under the other processes.
        if (pid == 0) {
            std::vector<unsigned char> bytes(32);
            // Each child offers a different letter, from 'a' to 'h', so the files it reports show
            // whose offer was kept.
            const std::vector<unsigned char> fresh(32, (unsigned char)('a' + i));
            std::string why;
            if (!platform::readOrMakePrivateFile(path, bytes.size(), fresh.data(), bytes.data(), why))
                _exit(1);
            // Memory is not shared after fork, so each child reports what it got through a file of
            // its own. _exit does not flush stdio buffers, so the result of fclose is part of the
            // success.
            FILE* out = fopen(dir.file("seen" + std::to_string(i)).c_str(), "wb");
            const bool written = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
            _exit(out && fclose(out) == 0 && written ? 0 : 2);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string kept = dir.read("delvhold/secret");
    ASSERT_EQ(kept.size(), 32u);
    // Each child must have received the bytes that ended up in the file, including those whose own
    // offer lost.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dir.read("seen" + std::to_string(i)), kept) << i;
}

// What stands under the name and is not a private file of this user's, of the right length, is
// refused and left as it is; the caller learns why.
TEST(PrivateFile, RefusesAnythingButAPrivateFileOfTheUsers)
{
    struct Case
    {
        const char* name;
        std::function<void(const TempDir&, const std::string& path)> place;
        const char* why;
        bool needsRoot = false;
    };
    const std::string bytes(32, 'k');
    // The placing functions set the mode with chmod after writing, because the mode given at
    // creation depends on the umask. The length cases use 31, 33 and 0 bytes with a correct mode,
    // so only the length can be the reason. The links are refused whether or not their target
    // would qualify.
    const Case cases[] = {
        {"readable by the group",
         [&](const TempDir& d, const std::string& p) {
             d.write("secret", bytes);
             chmod(p.c_str(), 0640);
         },
         "its mode must be 0600"},
        {"writable by others",
         [&](const TempDir& d, const std::string& p) {
             d.write("secret", bytes);
             chmod(p.c_str(), 0602);
         },
         "its mode must be 0600"},
        {"too short",
         [&](const TempDir& d, const std::string& p) {
             d.write("secret", bytes.substr(0, 31));
             chmod(p.c_str(), 0600);
         },
         "not 32 bytes long"},
        {"too long",
         [&](const TempDir& d, const std::string& p) {
             d.write("secret", bytes + "k");
             chmod(p.c_str(), 0600);
         },
         "not 32 bytes long"},
        {"empty",
         [&](const TempDir& d, const std::string& p) {
             d.write("secret", "");
             chmod(p.c_str(), 0600);
         },
         "not 32 bytes long"},
        {"a link to a private file",
         [&](const TempDir& d, const std::string& p) {
             d.write("elsewhere", bytes);
             chmod(d.file("elsewhere").c_str(), 0600);
             fs::create_symlink(d.file("elsewhere"), p);
         },
         "a link"},
        {"a dangling link",
         [&](const TempDir& d, const std::string& p) { fs::create_symlink(d.file("nothing"), p); }, "a link"},
        {"a folder", [&](const TempDir&, const std::string& p) { fs::create_directory(p); }, "not a regular file"},
        {"a pipe", [&](const TempDir&, const std::string& p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
        {"another user's",
         [&](const TempDir& d, const std::string& p) {
             d.write("secret", bytes);
             chmod(p.c_str(), 0600);
             EXPECT_EQ(chown(p.c_str(), 4321, 4321), 0);
         },
         "owned by another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user needs root; without it just this case is passed over.
        if (c.needsRoot && geteuid() != 0)
            continue;
        TempDir dir;
        const std::string path = dir.file("secret");
        c.place(dir, path);
        // The state before the call is kept, so that the inode number can show a replaced file and
        // the mode a silently repaired one.
        struct stat before{};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        bool ok = true;
        std::string why;
        const std::string got = readOrMake(path, ok, why);
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // The message must name the path as well as the reason.
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_EQ(got, std::string(32, '\0')) << "the output was touched";
        struct stat after{};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// A home where the folder cannot be made, or whose disk is full: a failure with its reason,
// and nothing left half made.
TEST(PrivateFile, FailsWhereItCanBeNeitherReadNorMade)
{
    TempDir dir;
    // A regular file takes the place of a parent folder, so the folders below it cannot be made.
    dir.write("home", "a file where a folder should be");
    bool ok = true;
    std::string why;
    readOrMake(dir.file("home/.local/share/delvhold/secret"), ok, why);
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;

    dir.makeDir("full");
    testing_support::SmallDisk disk(dir.file("full"), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk (mounting needs root)";
    // The folder is made after mounting, since a mount hides what lay beneath it, and before the
    // filler uses up the space, so that making the file is what fails.
    dir.makeDir("full/delvhold");
    testing_support::SmallDisk::fill(dir.file("full/filler"));
    ok = true;
    readOrMake(dir.file("full/delvhold/secret"), ok, why);
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("No space left"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_empty(dir.file("full/delvhold")));
}

TEST(UserDataFolder, IsXdgDataHomeWhenAbsoluteElseTheHomesShare)
{
    const char* savedData = getenv("XDG_DATA_HOME");
    const char* savedHome = getenv("HOME");
    // The values are copied because later setenv calls may invalidate the pointers from getenv. At
    // the end those pointers serve only to tell a variable that was unset from one that was empty.
    const std::string data = savedData ? savedData : "", home = savedHome ? savedHome : "";
    struct Case
    {
        const char* data; // null: unset
        const char* home;
        const char* expected; // null: none
    };
    // An empty or relative XDG_DATA_HOME is passed over in favour of .local/share under HOME. A
    // relative HOME counts as none, and then the function reports false.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, nullptr},
        {nullptr, "relative", nullptr},
    };
    for (const Case& c : cases) {
        c.data ? setenv("XDG_DATA_HOME", c.data, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        std::string out = "untouched";
        const bool found = platform::userDataFolder(out);
        EXPECT_EQ(found, c.expected != nullptr) << (c.data ? c.data : "-") << " " << (c.home ? c.home : "-");
        if (c.expected) {
            EXPECT_EQ(out, c.expected);
        }
    }
    savedData ? setenv("XDG_DATA_HOME", data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

} // namespace
