#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "core/src/ScopedPtr"

#include "support/Messages.h"
#include "support/SmallDisk.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using core::FileSystem;
using testing_support::SmallDisk;
using testing_support::StateGuard;
using testing_support::TempDir;
using testing_support::messageOf;

namespace {

class ReplaceFileTest : public ::testing::Test
{
protected:
    ReplaceFileTest() { core::setCurrentDirectory(dir.path().c_str()); }

    // The names in a folder of the test's directory, sorted.
    std::vector<std::string> names(const std::string& folder = ".") const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder)))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    StateGuard guard;
    TempDir dir;
};

void writeText(const char* path, const std::string& text, const core::ReplaceOptions& options = {})
{
    core::replaceFile(path, [&](core::File& file) { file.write(text.data(), int(text.size())); }, options);
}

core::ReplaceOptions synced()
{
    core::ReplaceOptions options;
    options.sync = true;
    return options;
}

core::ReplaceOptions throughLinks()
{
    core::ReplaceOptions options;
    options.followLinks = true;
    return options;
}

// Every fsync of the process while a test watches: what it flushed, and which file lay under
// the watched name at that moment.
struct Sync
{
    ino_t flushed;
    bool folder;
    ino_t underName;
};
std::vector<Sync>* g_syncs = nullptr;
std::string g_watchedName;

ino_t inodeOf(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

extern "C" int fsync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat info{};
    if (g_syncs && fstat(fd, &info) == 0)
        g_syncs->push_back({info.st_ino, S_ISDIR(info.st_mode), inodeOf(g_watchedName)});
    return real(fd);
}

namespace {

} // namespace

TEST_F(ReplaceFileTest, ReplacesTheFileWholeAndLeavesNoTemporary)
{
    dir.write("sub/a.bin", std::string(5000, 'o'));
    writeText("sub/a.bin", "new");
    writeText("sub/b.bin", "fresh", synced());
    EXPECT_EQ("new", dir.read("sub/a.bin"));
    EXPECT_EQ("fresh", dir.read("sub/b.bin"));
    EXPECT_EQ((std::vector<std::string>{"a.bin", "b.bin"}), names("sub"));
}

TEST_F(ReplaceFileTest, ALinkIsReplacedNotWrittenThrough)
{
    dir.write("outside.txt", "notes");
    ASSERT_EQ(0, symlink(dir.file("outside.txt").c_str(), dir.file("cache.bin").c_str()));
    writeText("cache.bin", "blob");
    EXPECT_EQ("notes", dir.read("outside.txt"));
    EXPECT_EQ("blob", dir.read("cache.bin"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("cache.bin")));
}

TEST_F(ReplaceFileTest, FailuresKeepTheOldFileAndRemoveTheTemporary)
{
    dir.write("old.bin", "OLD");
    dir.makeDir("folder.bin");
    dir.write("plain", "x");
    auto failing = [](core::File& file) {
        file.write("partial", 7);
        throw core::InvalidFileFormatException("no good");
    };
    EXPECT_EQ("no good", messageOf([&] { core::replaceFile("old.bin", failing); }));
    // A folder under the name cannot be replaced by a file.
    EXPECT_EQ("Write failed on file folder.bin", messageOf([] { writeText("folder.bin", "x"); }));
    EXPECT_EQ("Failed to open file plain/x.bin", messageOf([] { writeText("plain/x.bin", "x"); }));
    EXPECT_EQ("OLD", dir.read("old.bin"));
    EXPECT_EQ((std::vector<std::string>{"folder.bin", "old.bin", "plain"}), names());
}

TEST_F(ReplaceFileTest, AFullDiskKeepsTheOldFile)
{
    dir.makeDir("disk");
    SmallDisk disk(dir.file("disk"), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    writeText("disk/save.bin", "GOOD SAVE", synced());
    SmallDisk::fill(dir.file("disk/filler"));
    // Small enough to sit in the stdio buffer until the close.
    EXPECT_EQ("Write failed on file disk/save.bin", messageOf([] { writeText("disk/save.bin", "NEWER SAVE", synced()); }));
    EXPECT_EQ("GOOD SAVE", dir.read("disk/save.bin"));
    EXPECT_EQ((std::vector<std::string>{"filler", "save.bin"}), names("disk"));
}

TEST_F(ReplaceFileTest, AnExplicitCloseReportsTheLostFlush)
{
    dir.makeDir("disk");
    SmallDisk disk(dir.file("disk"), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    SmallDisk::fill(dir.file("disk/filler"));
    core::ScopedPtr<core::File> file(FileSystem::createFile("disk/x.bin"));
    file->write("buffered", 8);
    EXPECT_EQ("Write failed on file disk/x.bin", messageOf([&] { file->close(); }));
    file->close();   // a second close does nothing
}

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The id of a process that has ended and been reaped.
pid_t deadProcess()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

} // namespace

// A file the user made private stays private, also while it is being written; a new one gets
// the usual mode. As root the owner is kept too.
TEST_F(ReplaceFileTest, KeepsTheModeAndOwnerOfTheFileItReplaces)
{
    dir.write("private.sav", "old");
    ASSERT_EQ(0, chmod(dir.file("private.sav").c_str(), 0640));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(dir.file("private.sav").c_str(), 4321, 4322));
    }
    std::vector<mode_t> whileWriting;
    core::replaceFile("private.sav", [&](core::File& file) {
        file.write("new", 3);
        for (const std::string& name : names()) {
            if (name != "private.sav")
                whileWriting.push_back(modeOf(dir.file(name)));
        }
    });
    EXPECT_EQ("new", dir.read("private.sav"));
    EXPECT_EQ(0640u, modeOf(dir.file("private.sav")));
    ASSERT_EQ(1u, whileWriting.size());
    EXPECT_EQ(0u, whileWriting[0] & 077) << "the temporary is readable by others";
    if (root) {
        struct stat info{};
        ASSERT_EQ(0, stat(dir.file("private.sav").c_str(), &info));
        EXPECT_EQ(4321u, info.st_uid);
        EXPECT_EQ(4322u, info.st_gid);
    }

    const mode_t previous = umask(027);
    writeText("fresh.sav", "x");
    umask(previous);
    EXPECT_EQ(0640u, modeOf(dir.file("fresh.sav")));
}

// A save over a set-user-ID (or set-group-ID, or sticky) file keeps only its permission bits:
// the bytes are the game's, never a program that runs as the old file's owner.
TEST_F(ReplaceFileTest, KeepsOnlyThePermissionBitsOfTheFileItReplaces)
{
    const struct
    {
        mode_t old;
        mode_t kept;
    } cases[] = {{04755, 0755}, {02750, 0750}, {01644, 0644}, {07777, 0777}};
    for (bool links : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::oct << c.old << (links ? " through links" : ""));
            dir.write("slot.sav", "old");
            ASSERT_EQ(0, chmod(dir.file("slot.sav").c_str(), c.old));
            ASSERT_EQ(c.old, modeOf(dir.file("slot.sav")));
            writeText("slot.sav", "new", links ? throughLinks() : core::ReplaceOptions());
            EXPECT_EQ("new", dir.read("slot.sav"));
            EXPECT_EQ(c.kept, modeOf(dir.file("slot.sav")));
        }
    }
}

// Temporaries that a killed writer left for a name go at the next write of that name; those of
// a writer still running, of other names and of other shapes stay.
TEST_F(ReplaceFileTest, TheNextWriteRemovesWhatDeadWritersLeft)
{
    const std::string dead = std::to_string(deadProcess());
    const std::string alive = std::to_string(getppid());
    const std::vector<std::string> kept = {
        "other.sav." + dead + "-1.tmp", "slot.sav." + alive + "-3.tmp", "slot.sav." + dead + "-x.tmp",
        "slot.sav." + dead + "-2.tmp.bak", "slot.sav" + dead + "-2.tmp"};
    dir.write("slot.sav", "old");
    dir.write("slot.sav." + dead + "-2.tmp", std::string(512 * 1024, 's'));
    dir.write("slot.sav." + dead + "-17.tmp", "s");
    for (const std::string& name : kept)
        dir.write(name, "k");
    writeText("slot.sav", "new");
    std::vector<std::string> expected = kept;
    expected.push_back("slot.sav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names());
    EXPECT_EQ("new", dir.read("slot.sav"));
}

// Names up to the folder's limit of 255 bytes are written: the temporary's name fits whatever
// the target's length, and its leftovers are found again.
TEST_F(ReplaceFileTest, NamesUpToTheLimitAreWritten)
{
    const std::string dead = std::to_string(deadProcess());
    dir.makeDir("long");
    for (size_t length : {200u, 229u, 230u, 244u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = "long/" + std::string(length - 4, 'n') + ".sav";
        std::string temporary;
        core::replaceFile(name.c_str(), [&](core::File& file) {
            file.write("first", 5);
            for (const std::string& entry : names("long")) {
                if (entry != name.substr(5))
                    temporary = entry;
            }
        });
        EXPECT_EQ("first", dir.read(name));
        ASSERT_FALSE(temporary.empty());
        EXPECT_LE(temporary.size(), 255u);

        // A leftover of the same shape from a dead writer.
        const size_t dot = temporary.rfind('.', temporary.size() - 5);
        ASSERT_NE(std::string::npos, dot);
        const std::string leftover = temporary.substr(0, dot + 1) + dead + "-9.tmp";
        dir.write("long/" + leftover, "left");
        writeText(name.c_str(), "second");
        EXPECT_EQ("second", dir.read(name));
        EXPECT_EQ((std::vector<std::string>{name.substr(5)}), names("long"));
        std::filesystem::remove(dir.file(name));
    }
}

// A synced write flushes the new file before the rename and the folder after it; an unsynced one
// flushes nothing.
TEST_F(ReplaceFileTest, ASyncedWriteFlushesTheFileThenTheFolderAfterTheRename)
{
    dir.write("slot.sav", "old");
    std::vector<Sync> syncs;
    g_syncs = &syncs;
    g_watchedName = dir.file("slot.sav");
    writeText("slot.sav", "quick");
    const ino_t quick = inodeOf(dir.file("slot.sav"));
    EXPECT_TRUE(syncs.empty());
    writeText("slot.sav", "durable", synced());
    g_syncs = nullptr;
    const ino_t durable = inodeOf(dir.file("slot.sav"));
    ASSERT_EQ(2u, syncs.size());
    EXPECT_EQ(durable, syncs[0].flushed);
    EXPECT_FALSE(syncs[0].folder);
    EXPECT_EQ(quick, syncs[0].underName);
    EXPECT_EQ(inodeOf(dir.path()), syncs[1].flushed);
    EXPECT_TRUE(syncs[1].folder);
    EXPECT_EQ(durable, syncs[1].underName);
}

// Written through links (as saves are), the file a link leads to is replaced, with its mode,
// and the links stay; a link that leads nowhere yet makes the file it names.
TEST_F(ReplaceFileTest, ThroughLinksTheTargetIsReplacedAndTheLinkStays)
{
    dir.write("cloud/slot.sav", "old");
    ASSERT_EQ(0, chmod(dir.file("cloud/slot.sav").c_str(), 0600));
    ASSERT_EQ(0, symlink("cloud/slot.sav", dir.file("hop.sav").c_str()));
    ASSERT_EQ(0, symlink(dir.file("hop.sav").c_str(), dir.file("slot.sav").c_str()));
    ASSERT_EQ(0, symlink("cloud/new.sav", dir.file("new.sav").c_str()));
    ASSERT_EQ(0, symlink("loop.sav", dir.file("loop.sav").c_str()));
    writeText("slot.sav", "new", throughLinks());
    writeText("new.sav", "fresh", throughLinks());
    EXPECT_EQ("Failed to open file loop.sav", messageOf([] { writeText("loop.sav", "x", throughLinks()); }));
    EXPECT_EQ("new", dir.read("cloud/slot.sav"));
    EXPECT_EQ(0600u, modeOf(dir.file("cloud/slot.sav")));
    EXPECT_EQ("fresh", dir.read("cloud/new.sav"));
    for (const char* link : {"slot.sav", "hop.sav", "new.sav", "loop.sav"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
    EXPECT_EQ((std::vector<std::string>{"new.sav", "slot.sav"}), names("cloud"));
}

// A converter opens its output by name: it writes the temporary once the replacement's own file
// is closed. Without a commit the temporary goes and the old file stays.
TEST_F(ReplaceFileTest, AWriterCanFillTheTemporaryByName)
{
    dir.write("tex/wall.dds", "old");
    auto fill = [](const char* name, const char* text) {
        core::ScopedPtr<core::File> file(FileSystem::createFile(name));
        file->write(text, int(strlen(text)));
    };
    {
        core::FileReplacement output("tex/wall.dds");
        output.releaseFile();
        fill(output.getTemporaryName(), "abandoned");
    }
    EXPECT_EQ("old", dir.read("tex/wall.dds"));
    EXPECT_EQ((std::vector<std::string>{"wall.dds"}), names("tex"));
    core::FileReplacement output("tex/wall.dds");
    output.releaseFile();
    fill(output.getTemporaryName(), "converted");
    output.commit();
    EXPECT_EQ("converted", dir.read("tex/wall.dds"));
    EXPECT_EQ((std::vector<std::string>{"wall.dds"}), names("tex"));
}
