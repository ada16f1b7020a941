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

#include <unistd.h>

#include <algorithm>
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

void writeText(const char* path, const std::string& text, bool sync = false)
{
    core::replaceFile(path, [&](core::File& file) { file.write(text.data(), int(text.size())); }, sync);
}

} // namespace

TEST_F(ReplaceFileTest, ReplacesTheFileWholeAndLeavesNoTemporary)
{
    dir.write("sub/a.bin", std::string(5000, 'o'));
    writeText("sub/a.bin", "new");
    writeText("sub/b.bin", "fresh", true);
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
    writeText("disk/save.bin", "GOOD SAVE", true);
    SmallDisk::fill(dir.file("disk/filler"));
    // Small enough to sit in the stdio buffer until the close.
    EXPECT_EQ("Write failed on file disk/save.bin", messageOf([] { writeText("disk/save.bin", "NEWER SAVE", true); }));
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
