// Runs the built mkdla2 as a process and reads its archives back.
#include "core/src/ArchiveFileSystem"
#include "core/src/HashMap"
#include "core/src/ScopedPtr"

#include "support/ProcessRunner.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::noise;

namespace {

// Runs mkdla2 with the arguments; its output goes to files beside the tree.
ProcessResult mkdla2(const TempDir& dir, const std::vector<std::string>& args)
{
    testing_support::ProcessOptions options;
    options.args = args;
    options.environment = testing_support::sanitizerEnvironment();
    options.outputPrefix = dir.file("mkdla2");
    return testing_support::runProcess(MKDLA2_PATH, options);
}

// Compressible text of exactly n bytes: a few words repeat, and the last may be cut short. The
// fixed seed makes each call with the same n return the same text.
std::string words(size_t n)
{
    static const char* const dictionary[] = {"lantern ", "cellar ", "torch ", "delve ", "hold ", "stair "};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < n)
        text += dictionary[random() % 6];
    text.resize(n);
    return text;
}

// Reads a little-endian 32-bit word from the highest byte down: 2c 01 00 00 gives 0x12c, or 300.
// The checked at() throws on an archive that is too short instead of reading past its end.
uint32_t wordAt(const std::string& bytes, size_t at)
{
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = word << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return word;
}

// The key expected in the index: FNV-1a over the bytes of the path relative to the packed folder,
// case kept and no terminator included.
uint32_t hash(const std::string& path)
{
    return core::fnv1a(path.data(), static_cast<unsigned>(path.size()));
}

// Each test gets a fresh fixture, and so its own folder and tree, which lets the cases below add
// files without affecting one another.
class Mkdla2 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The layout check pairs files[i] with index entry i, so a new entry has to go in at its
        // byte-order place: '.' before capitals, capitals before small letters. The set covers a
        // dot-file, mixed case, an empty file, nested folders, and data that does and does not
        // compress.
        files = {
            {".profile", "dot-file\n"},
            {"Mixed/Case.TXT", "letter case as found on disk"},
            {"a.txt", words(20000)},
            {"empty", ""},
            {"nested/deeper/noise.bin", noise(10000, 1)},
            {"nested/words.txt", words(3000)},
        };
        for (const auto& [path, content] : files)
            dir.write("tree/" + path, content);
    }

    TempDir dir;
    // Sorted by path, as the archive's index is.
    std::vector<std::pair<std::string, std::string>> files;
};

} // namespace

TEST_F(Mkdla2, PacksAFolderTreeThatReadsBackByteIdentical)
{
    const std::string out = dir.file("out.dat");
    ProcessResult run = mkdla2(dir, {dir.file("tree"), out});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);

    core::ArchiveFileSystem fs(out.c_str());
    for (const auto& [path, content] : files) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs.exists(path.c_str()));
        EXPECT_EQ(static_cast<int>(content.size()), fs.getFileLength(path.c_str()));
        core::ScopedPtr<core::File> file(fs.open(path.c_str()));
        std::string back(content.size(), '\0');
        file->read(back.data(), static_cast<int>(back.size()));
        EXPECT_EQ(content, back);
    }
    // Names are stored without the packed folder's own name, and a lookup in another letter case
    // must miss.
    EXPECT_FALSE(fs.exists("tree/a.txt"));
    EXPECT_FALSE(fs.exists("mixed/case.txt"));

    // The layout: header, index in path order, then the data in index order.
    const std::string bytes = dir.read("out.dat");
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ("DLA2", bytes.substr(0, 4));
    ASSERT_EQ(files.size(), wordAt(bytes, 4));
    // Data starts right after the 8-byte header and the 20-byte entries: six files give 8 + 120 =
    // 128.
    size_t next = 8 + 20 * files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].first;
        const std::string& content = files[i].second;
        SCOPED_TRACE(path);
        // An entry holds five words: path hash at 0, data offset at 4, stored size at 8, unpacked
        // size at 12 and flags at 16.
        size_t at = 8 + 20 * i;
        uint32_t storedSize = wordAt(bytes, at + 8), flags = wordAt(bytes, at + 16);
        EXPECT_EQ(hash(path), wordAt(bytes, at));
        EXPECT_EQ(next, wordAt(bytes, at + 4));
        EXPECT_EQ(content.size(), wordAt(bytes, at + 12));
        // Only a.txt and nested/words.txt qualify. The limit of 1000 merely separates this tree's
        // long texts from its short files; it is not taken from the tool.
        bool compressible = path.find(".txt") != std::string::npos && content.size() > 1000;
        EXPECT_EQ(compressible ? 1u : 0u, flags);
        if (compressible) {
            EXPECT_LT(storedSize, content.size() / 2);
        } else {
            EXPECT_EQ(content.size(), storedSize);
        }
        // Advancing by the stored size demands data without gaps. The empty file adds nothing, so
        // the entry after it has the same offset.
        next += storedSize;
    }
    // Nothing may follow the last file's data.
    EXPECT_EQ(next, bytes.size());
}

TEST_F(Mkdla2, TheSameFolderGivesTheSameBytes)
{
    ASSERT_EQ(0, mkdla2(dir, {dir.file("tree"), dir.file("one.dat")}).exitCode);
    // However the folder is spelt, the names are stored in the form the reader looks them up in.
    for (const std::string& spelt : {dir.file("tree") + "/", dir.file("tree") + "/./", dir.file("tree") + "//",
                                     dir.path() + "/./tree", dir.file("tree/../tree")}) {
        SCOPED_TRACE(spelt);
        ASSERT_EQ(0, mkdla2(dir, {spelt, dir.file("two.dat")}).exitCode);
        EXPECT_EQ(dir.read("one.dat"), dir.read("two.dat"));
    }

    // An archive written into the folder it packs leaves itself and its temporary file out.
    dir.write("tree/self.dat.tmp", "stale");
    // The first run meets only a stale temporary file; the second also finds the first run's
    // archive in the tree. Matching one.dat at the end shows that neither was packed.
    ASSERT_EQ(0, mkdla2(dir, {dir.file("tree"), dir.file("tree/self.dat")}).exitCode);
    dir.write("tree/self.dat.tmp", "stale");
    ASSERT_EQ(0, mkdla2(dir, {dir.file("tree"), dir.file("tree/self.dat")}).exitCode);
    // Removing a file that is already gone is not an error here, so this works whether or not the
    // run left one.
    std::filesystem::remove(dir.file("tree/self.dat.tmp"));
    std::string self = dir.read("tree/self.dat");
    EXPECT_EQ(dir.read("one.dat"), self);
}

TEST_F(Mkdla2, PathsOfOneHashAreRefused)
{
    // These two names share one 32-bit FNV-1a value, the 0x5e4daa9d expected below. The index
    // identifies a file by its hash alone, so an archive holding both could not tell them apart.
    dir.write("tree/costarring", "one");
    dir.write("tree/sub/x", "x");
    dir.write("tree/liquid", "two");
    dir.write("old.dat", "previous archive");
    ProcessResult run = mkdla2(dir, {dir.file("tree"), dir.file("old.dat")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(0u, run.err.find("mkdla2: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("costarring")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("liquid")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("0x5e4daa9d")) << run.err;
    // A refused run must leave the earlier archive as it was and no temporary file beside it.
    EXPECT_EQ("previous archive", dir.read("old.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("old.dat.tmp")));
}

TEST_F(Mkdla2, FilesOf2GiBAreRefused)
{
    dir.write("tree/huge.bin", "");
    // Extending an empty file sets its length to 2^31 = 2147483648 bytes, one more than a signed
    // 32-bit length can hold, without writing that much data.
    ASSERT_EQ(0, truncate(dir.file("tree/huge.bin").c_str(), off_t(1) << 31));
    ProcessResult run = mkdla2(dir, {dir.file("tree"), dir.file("out.dat")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(0u, run.err.find("mkdla2: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("2 GiB")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat.tmp")));
}

TEST_F(Mkdla2, WrongArgumentsAndUnreadableFolders)
{
    const std::string usage = "usage: mkdla2 DIR OUT\n";
    // None, one and three arguments: each count other than two gives the usage text and status 2,
    // while a failure during the work itself gives 1.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {dir.file("tree")}, {dir.file("tree"), "a", "b"}}) {
        ProcessResult run = mkdla2(dir, args);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(usage, run.err);
    }
    // One path does not exist and the other names a regular file; both must be reported by name
    // and leave no archive.
    for (const std::string& folder : {dir.file("missing"), dir.file("tree/a.txt")}) {
        SCOPED_TRACE(folder);
        ProcessResult run = mkdla2(dir, {folder, dir.file("out.dat")});
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ(0u, run.err.find("mkdla2: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(folder)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
    }
}
