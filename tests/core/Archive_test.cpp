/*
 * Exercises a read-only archive file system against small DLA2 archives that are built on the spot
 * in a temporary folder, some of them deliberately malformed. The path runs from a builder,
 * through a file on disk, to the constructor that reads the index, and then to files opened from
 * it by name and compared with the bytes that went in. Opening an entry goes back to the archive
 * by its path, so several tests change, move away from or delete the archive between mounting and
 * opening. Plain and compressed entries usually carry the same content, since both must answer
 * seeks, reads and failures alike. Tests that mount an archive or change the current folder alter
 * process-wide state, which the fixture's members surround.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/HashMap"
#include "core/src/ScopedPtr"

#include "support/Messages.h"
#include "support/DebugCapture.h"
#include "support/Dla2Builder.h"
#include "support/MemoryLimit.h"
#include "support/RandomBytes.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::DebugCapture;
using testing_support::Dla2Builder;
using testing_support::StateGuard;
using testing_support::TempDir;
using testing_support::noise;

namespace {

// Gives text that compresses well yet shows where it was read from. Stepping by 7 runs through the
// eight letters, and i / 100 shifts the run by one at each hundred: byte 100 is (700 + 1) % 8 = 5,
// an 'f', where the unshifted run would have 'e'. The whole repeats after 800 bytes.
std::string patterned(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = "abcdefgh"[(i * 7 + i / 100) % 8];
    return bytes;
}

// Asks for the full size from wherever the file stands, so the file must be at position 0; from
// further on the read would pass the end and throw. It leaves the position at the end, so a second
// call needs a seek(0) first.
std::string readAll(core::File& file)
{
    std::string bytes(static_cast<size_t>(file.getSize()), '\0');
    file.read(bytes.data(), file.getSize());
    return bytes;
}

// The search resumes behind the inserted text, so a replacement that itself contains the marker is
// not replaced again and the loop ends.
std::string replaced(std::string text, const std::string& marker, const std::string& by)
{
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + by.size()))
        text.replace(at, marker.size(), by);
    return text;
}

// A test's own locals, such as its file systems and open files, are destroyed before these
// members, and of the two the folder goes before the state guard, being declared after it.
class Archive : public ::testing::Test
{
protected:
    // Gives back the path of the written archive. A test that keeps one archive mounted while
    // writing another must pass a second name, because the default would overwrite the file that
    // the first one reopens by path.
    std::string write(const Dla2Builder& builder, const std::string& name = "a.dat")
    {
        return builder.writeTo(dir.file(name));
    }

    StateGuard state;
    TempDir dir;
};

} // namespace

// The empty text gives the starting value of 32-bit FNV-1a. The last two words share one hash, and
// the test of two entries with one hash is built on that pair.
TEST(ArchiveHash, PublishedFnv1aValues)
{
    auto hash = [](const char* text) { return core::fnv1a(text, static_cast<unsigned>(strlen(text))); };
    EXPECT_EQ(0x811c9dc5u, hash(""));
    EXPECT_EQ(0xe40c292cu, hash("a"));
    EXPECT_EQ(0xbf9cf968u, hash("foobar"));
    EXPECT_EQ(0x5e4daa9du, hash("costarring"));
    EXPECT_EQ(0x5e4daa9du, hash("liquid"));
}

// The index is laid out in records of this size, so the offsets computed by hand below, such as 8
// + 20 + 10, hold only while the structure stays at 20 bytes without padding.
TEST(ArchiveEntry, IsTwentyBytesOfFiveWords)
{
    EXPECT_EQ(20u, sizeof(core::ArchiveEntry));
    EXPECT_EQ(0x1u, core::ArchiveEntry::Compressed);
    EXPECT_EQ(0x10000u, core::ArchiveEntry::Enciphered);
}

// Counts of 0 and -3 must read nothing and leave the position alone, which shows in the next read
// still starting at 'a'. After four bytes two are left, so asking for three is a short read and
// throws with the name that was passed in.
TEST(FreadOrThrow, ReadsWholeBlocksOrThrows)
{
    FILE* file = tmpfile();
    ASSERT_TRUE(file);
    fputs("abcdef", file);
    rewind(file);
    char buffer[8] = {};
    core::freadOrThrow(file, buffer, 0, "t.bin");
    core::freadOrThrow(file, buffer, -3, "t.bin");
    core::freadOrThrow(file, buffer, 4, "t.bin");
    EXPECT_STREQ("abcd", buffer);
    EXPECT_EQ("Read failed on file t.bin", testing_support::messageOf([&] { core::freadOrThrow(file, buffer, 3, "t.bin"); }));
    fclose(file);
}

// Every row builds the archive ARCHIVE (mostly with the entry data/e.bin between two neighbours) and
// does one thing that must fail with the message.
TEST_F(Archive, BadInputGivesClearErrors)
{
    const std::string archive = dir.file("bad.dat");
    const std::string content = patterned(3000);
    const std::string stream = testing_support::zlibStream(content);

    // The builder with the entry of the row between two neighbours.
    auto around = [&](const std::function<void(Dla2Builder&)>& addEntry) {
        // With three entries the header and index take 8 + 60 bytes and before.bin another 100, so
        // the middle entry's data starts at byte 168. The 100 bytes of after.bin follow it, so
        // running slightly over the entry still lands inside the file; the rows rely on both
        // numbers.
        Dla2Builder builder;
        builder.addPlain("before.bin", noise(100, 1));
        addEntry(builder);
        builder.addPlain("after.bin", noise(100, 2));
        return builder;
    };
    // The change is applied before after.bin is added, while the reference to the entry is fresh.
    // An empty function tests false, so plain() without an argument writes an intact entry.
    auto plain = [&](const std::function<void(Dla2Builder::Entry&)>& change = {}) {
        return around([&](Dla2Builder& b) {
            Dla2Builder::Entry& entry = b.addPlain("data/e.bin", content);
            if (change)
                change(entry);
        });
    };
    auto compressed = [&](const std::function<void(Dla2Builder::Entry&)>& change = {}) {
        return around([&](Dla2Builder& b) {
            Dla2Builder::Entry& entry = b.addCompressed("data/e.bin", content);
            if (change)
                change(entry);
        });
    };
    auto writeBytes = [&](const std::string& bytes) { dir.write("bad.dat", bytes); };
    auto writeArchive = [&](const Dla2Builder& builder) { builder.writeTo(archive); };
    // Reading the header and index happens in the constructor, so rows that use this as their act
    // expect the failure before any entry is asked for.
    auto mount = [&] { return std::make_unique<core::ArchiveFileSystem>(archive.c_str()); };
    // The file system is a temporary that is gone at the end of this statement, so the file
    // outlives it. That is allowed, and FilesOutliveTheirArchive checks it.
    auto openEntry = [&] { core::ScopedPtr<core::File> file(mount()->open("data/e.bin")); };
    // Opens the entry, then does something to the file.
    auto withEntry = [&](const std::function<void(core::File&)>& act) {
        // Captures by value because the function passed in is a temporary that dies when the table
        // has been built, long before the row runs. The copied mount still refers to the path
        // above, which lives as long as the test.
        return [=] {
            core::ScopedPtr<core::File> file(mount()->open("data/e.bin"));
            act(*file);
        };
    };
    // Must be the length of what the builder stores for the same content. The limits in the rows
    // count from it: 101 bytes more than this is one byte past after.bin, the end of the file.
    const uint32_t storedSize = static_cast<uint32_t>(stream.size());

    // The word ARCHIVE in a message stands for the path, which is not known until the temporary
    // folder exists.
    struct Row
    {
        const char* name;
        // An ASSERT inside one of these functions leaves that function alone, so the row's act
        // still runs and the message comparison is reached.
        std::function<void()> make;
        std::function<void()> act;
        const char* message;
    } rows[] = {
        {"archive file missing", [] {}, mount, "Failed to open file ARCHIVE"},
        {"a folder in its place", [&] { dir.makeDir("bad.dat"); }, mount, "Failed to open file ARCHIVE"},
        {"a FIFO in its place", [&] { ASSERT_EQ(0, mkfifo(archive.c_str(), 0600)); }, mount,
         "Failed to open file ARCHIVE"},
        {"2 GiB or more",
         [&] {
             // Extending the file to 2^31 bytes, one more than INT32_MAX, fills it with zeros
             // without writing them. The magic is right and the count would read as 0, a valid
             // empty archive, so the size is what has to be refused.
             writeBytes("DLA2");
             ASSERT_EQ(0, truncate(archive.c_str(), off_t(1) << 31));
         },
         mount, "Failed to open file ARCHIVE"},
        {"a file of 2 bytes", [&] { writeBytes("DL"); }, mount, "Read failed on file ARCHIVE"},
        {"no count", [&] { writeBytes("DLA2\x01"); }, mount, "Read failed on file ARCHIVE"},
        {"ending inside the index",
         [&] {
             // Cuts at byte 38: the header, the whole first index entry and half of the second,
             // out of three.
             Dla2Builder b = plain();
             b.truncateAt = 8 + 20 + 10;
             writeArchive(b);
         },
         mount, "Read failed on file ARCHIVE"},
        {"a count beyond the file",
         [&] {
             // A thousand entries need 20000 bytes of index, while the file holds 8 + 60 + 100 +
             // 3000 + 100 = 3268.
             Dla2Builder b = plain();
             b.count = 1000;
             writeArchive(b);
         },
         mount, "Read failed on file ARCHIVE"},
        {"the largest count",
         [&] {
             // At 20 bytes an entry this count asks for about 43 GB, a product that does not fit
             // 32 bits. It must end in the same read error as a modest excess, neither in a failed
             // allocation nor in a small wrapped size.
             Dla2Builder b = plain();
             b.count = INT32_MAX;
             writeArchive(b);
         },
         mount, "Read failed on file ARCHIVE"},
        {"not DLA2",
         [&] {
             Dla2Builder b = plain();
             b.magic = "DLA1";
             writeArchive(b);
         },
         mount, "Archive file ARCHIVE is corrupted"},
        {"plain entry's offset beyond the file",
         [&] { writeArchive(plain([](Dla2Builder::Entry& e) { e.offset = 1u << 20; })); }, openEntry,
         "Archive file ARCHIVE is corrupted"},
        {"plain entry's size beyond the file",
         [&] { writeArchive(plain([&](Dla2Builder::Entry& e) { e.size = 3000 + 100 + 1; })); }, openEntry,
         "Archive file ARCHIVE is corrupted"},
        {"plain entry's offset + size overflowing 32 bits",
         [&] { writeArchive(plain([](Dla2Builder::Entry& e) { e.offset = 0xffffff00u; })); }, openEntry,
         "Archive file ARCHIVE is corrupted"},
        {"plain size above INT32_MAX",
         [&] { writeArchive(plain([](Dla2Builder::Entry& e) { e.size = 0x80000000u; })); }, openEntry,
         "Archive file ARCHIVE is corrupted"},
        {"compressed entry's stored bytes beyond the file",
         [&] { writeArchive(compressed([&](Dla2Builder::Entry& e) { e.storedSize = storedSize + 101; })); },
         openEntry, "Archive file ARCHIVE is corrupted"},
        {"compressed stored size above INT32_MAX",
         [&] { writeArchive(compressed([](Dla2Builder::Entry& e) { e.storedSize = 0xffffffffu; })); },
         openEntry, "Archive file ARCHIVE is corrupted"},
        {"compressed size above INT32_MAX",
         [&] { writeArchive(compressed([](Dla2Builder::Entry& e) { e.size = 0xfffffff0u; })); }, openEntry,
         "Archive file ARCHIVE is corrupted"},
        {"impossible inflation ratio",
         [&] {
             // One byte more than the greatest size accepted for this many stored bytes, 1032
             // times as many plus 64. TheRatioCheckAdmitsWhatDeflateCanReach opens an entry
             // exactly at that bound.
             writeArchive(compressed([&](Dla2Builder::Entry& e) { e.size = 1032 * storedSize + 65; }));
         },
         openEntry, "Archive file ARCHIVE is corrupted"},
        {"archive deleted after its index was read", [&] { writeArchive(plain()); },
         [&] {
             // The index is already in memory when the file vanishes, so the failure belongs to
             // opening the entry, which goes back to the path, and has its own message.
             auto fs = mount();
             ASSERT_EQ(0, unlink(archive.c_str()));
             core::ScopedPtr<core::File> file(fs->open("data/e.bin"));
         },
         "Could not open archive ARCHIVE for reading"},
        {"archive replaced by a folder after its index was read", [&] { writeArchive(plain()); },
         [&] {
             auto fs = mount();
             ASSERT_EQ(0, unlink(archive.c_str()));
             dir.makeDir("bad.dat");
             core::ScopedPtr<core::File> file(fs->open("data/e.bin"));
         },
         "Could not open archive ARCHIVE for reading"},
        {"archive cut short after its index was read", [&] { writeArchive(plain()); },
         [&] {
             auto fs = mount();
             // Leaves 2000 of the entry's 3000 bytes. The entry fitted when the index was read, so
             // the open has to compare it with the size the archive has now.
             ASSERT_EQ(0, truncate(archive.c_str(), 8 + 60 + 100 + 2000));
             core::ScopedPtr<core::File> file(fs->open("data/e.bin"));
         },
         "Archive file ARCHIVE is corrupted"},
        {"enciphered entry",
         [&] { writeArchive(plain([](Dla2Builder::Entry& e) { e.flags = core::ArchiveEntry::Enciphered; })); },
         openEntry, "encrypted archive files not supported"},
        {"enciphered compressed entry",
         [&] {
             writeArchive(compressed([](Dla2Builder::Entry& e) {
                 e.flags = core::ArchiveEntry::Enciphered | core::ArchiveEntry::Compressed;
             }));
         },
         openEntry, "encrypted archive files not supported"},
        // Larger than what stdio keeps buffered.
        {"plain entry's bytes gone from the archive file while it is open",
         [&] {
             Dla2Builder b;
             b.addPlain("data/e.bin", noise(100000, 9));
             writeArchive(b);
         },
         withEntry([&](core::File& f) {
             // The entry was complete when it was opened, so the requested range is valid and the
             // failure comes from the stream itself. Hence "fread failed" here, against "Read
             // failed" for a range outside the entry.
             ASSERT_EQ(0, truncate(archive.c_str(), 50000));
             std::vector<char> buffer(100000);
             f.read(buffer.data(), 100000);
         }),
         "fread failed on file data/e.bin"},
        {"damaged zlib stream",
         [&] {
             writeArchive(compressed([&](Dla2Builder::Entry& e) {
                 // A zlib stream ends in its Adler-32 checksum, so flipping one bit of the last
                 // byte leaves the deflate data intact. The inflated content is right and the
                 // checksum alone gives the damage away.
                 std::string damaged = stream;
                 damaged.back() = static_cast<char>(damaged.back() ^ 0x40);
                 e.stored = damaged;
             }));
         },
         openEntry, "corrupted or incomplete data (Z_DATA_ERROR)"},
        {"zlib stream cut short",
         [&] {
             // Dropping the last byte takes it from the checksum, so the content could be inflated
             // in full but the stream never finishes.
             writeArchive(compressed([&](Dla2Builder::Entry& e) { e.stored = stream.substr(0, stream.size() - 1); }));
         },
         openEntry, "corrupted or incomplete data (Z_DATA_ERROR)"},
        {"stream inflating to more than size",
         [&] { writeArchive(compressed([](Dla2Builder::Entry& e) { e.size = 2999; })); }, openEntry,
         "not enough room in the output buffer (Z_BUF_ERROR)"},
        {"plain read one byte past the end", [&] { writeArchive(plain()); },
         withEntry([](core::File& f) {
             // The byte after the entry exists in the archive as the first of after.bin, so the
             // entry's own size has to stop this read, not the end of the file.
             std::vector<char> buffer(3001);
             f.read(buffer.data(), 3001);
         }),
         "Read failed on file data/e.bin"},
        {"compressed read one byte past the end", [&] { writeArchive(compressed()); },
         withEntry([](core::File& f) {
             std::vector<char> buffer(3001);
             f.read(buffer.data(), 3001);
         }),
         "Read failed on file data/e.bin"},
        {"plain read after the last byte", [&] { writeArchive(plain()); },
         withEntry([](core::File& f) {
             // Reading exactly to the end must succeed. It is the following single byte that
             // throws.
             std::vector<char> buffer(3000);
             f.read(buffer.data(), 3000);
             f.read(buffer.data(), 1);
         }),
         "Read failed on file data/e.bin"},
        {"plain read at a negative position", [&] { writeArchive(plain()); },
         withEntry([](core::File& f) {
             // The seek itself succeeds, since 5 bytes before the entry is byte 163 of the
             // archive; the read is what refuses. Going back 169 bytes, as two later rows do,
             // would land before the archive's first byte, and there the seek fails.
             char buffer[4];
             f.seek(-5);
             f.read(buffer, 4);
         }),
         "Read failed on file data/e.bin"},
        {"compressed read at a negative position", [&] { writeArchive(compressed()); },
         withEntry([](core::File& f) {
             char buffer[4];
             f.skip(-5);
             f.read(buffer, 4);
         }),
         "Read failed on file data/e.bin"},
        {"plain read of n < 0", [&] { writeArchive(plain()); },
         withEntry([](core::File& f) { f.read(nullptr, -1); }), "Read failed on file data/e.bin"},
        {"compressed read of n < 0", [&] { writeArchive(compressed()); },
         withEntry([](core::File& f) { f.read(nullptr, -1); }), "Read failed on file data/e.bin"},
        {"plain seek to before the archive's start", [&] { writeArchive(plain()); },
         withEntry([](core::File& f) { f.seek(-(8 + 60 + 100) - 1); }), "fseek failed on file data/e.bin"},
        {"plain skip to before the archive's start", [&] { writeArchive(plain()); },
         withEntry([](core::File& f) { f.skip(-(8 + 60 + 100) - 1); }), "fseek failed on file data/e.bin"},
        {"skip beyond what a position holds", [&] { writeArchive(compressed()); },
         withEntry([](core::File& f) {
             // Seeking past the end is allowed, so this position is accepted. Adding 10 would
             // still reach INT_MAX; 11 overflows an int, and the skip must report that instead of
             // wrapping to a negative position.
             f.seek(INT_MAX - 10);
             f.skip(11);
         }),
         "fseek failed on file data/e.bin"},
        {"plain write", [&] { writeArchive(plain()); }, withEntry([](core::File& f) { f.write("x", 1); }),
         "Write failed on file data/e.bin"},
        {"compressed write of nothing", [&] { writeArchive(compressed()); },
         withEntry([](core::File& f) { f.write("", 0); }), "Write failed on file data/e.bin"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row may have left a file, a folder or a FIFO under this one path. The first row needs
        // nothing to be there, and the others could not create their own kind over it. Removing a
        // missing path is no error.
        std::filesystem::remove_all(archive);
        row.make();
        EXPECT_EQ(replaced(row.message, "ARCHIVE", archive), testing_support::messageOf(row.act));
    }
}

// The file does hold an entry, but the count in the header decides. A negative count is taken as
// none, neither as an error nor as a huge unsigned number.
TEST_F(Archive, ACountOfZeroOrLessGivesAnEmptyArchive)
{
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        Dla2Builder builder;
        builder.addPlain("x.txt", "x");
        builder.count = count;
        core::ArchiveFileSystem fs(write(builder).c_str());
        EXPECT_FALSE(fs.exists("x.txt"));
        EXPECT_EQ(nullptr, fs.open("x.txt"));
        EXPECT_EQ(0, fs.getFileLength("x.txt"));
    }
    // Magic and count without a single index byte are the shortest archive that mounts.
    Dla2Builder headerOnly;
    headerOnly.truncateAt = 8;
    core::ArchiveFileSystem fs(write(headerOnly).c_str());
    EXPECT_FALSE(fs.exists(""));
}

TEST_F(Archive, EntriesReadWholeInPiecesAfterSeekAndSkip)
{
    const std::string content = patterned(5000);
    Dla2Builder builder;
    builder.addPlain("first", noise(64, 3));
    builder.addPlain("plain.bin", content);
    builder.addCompressed("compressed.bin", content);
    builder.addPlain("last", noise(64, 4));
    core::ArchiveFileSystem fs(write(builder).c_str());

    for (const char* path : {"plain.bin", "compressed.bin"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(fs.exists(path));
        EXPECT_EQ(5000, fs.getFileLength(path));

        core::ScopedPtr<core::File> file(fs.open(path));
        ASSERT_TRUE(file);
        EXPECT_STREQ(path, file->getName());
        EXPECT_EQ(5000, file->getSize());
        EXPECT_EQ(content, readAll(*file));
        EXPECT_EQ(5000, file->getPosition());
        EXPECT_EQ(0, file->getRemaining());

        // The whole read left the file at its end.
        file->seek(0);
        std::string pieces;
        char piece[7];
        // 5000 is 714 times 7 plus 2, so the loop stops with two bytes left, which are read on
        // their own; a full piece there would pass the end and throw.
        while (file->getRemaining() >= 7) {
            file->read(piece, 7);
            pieces.append(piece, 7);
        }
        int rest = file->getRemaining();
        file->read(piece, rest);
        pieces.append(piece, static_cast<size_t>(rest));
        EXPECT_EQ(content, pieces);

        char bytes[100];
        // The positions chain on from here: the read ends at 1334, skipping -34 gives 1300, the
        // next read ends at 1400, and skipping 3500 gives 4900, where exactly 100 bytes remain.
        file->seek(1234);
        file->read(bytes, 100);
        EXPECT_EQ(content.substr(1234, 100), std::string(bytes, 100));
        file->skip(-34);
        EXPECT_EQ(1300, file->getPosition());
        file->read(bytes, 100);
        EXPECT_EQ(content.substr(1300, 100), std::string(bytes, 100));
        file->skip(3500);
        EXPECT_EQ(4900, file->getRemaining() + 4800);
        file->read(bytes, 100);
        EXPECT_EQ(content.substr(4900, 100), std::string(bytes, 100));
        // Reading nothing at the very end is valid and must not throw.
        file->read(bytes, 0);
    }
}

// A compressed entry past 16 MB is inflated as it is read, not whole when opened: forwards,
// backwards and whole it reads as the smaller ones do, and a reader going through it, or looking
// at the head and tail of one past 256 MB, holds its own bytes only, in a child whose heap may grow
// by 8 MB. A jump of more than 1 MB ahead in one of a picture's size inflates it whole, once.
TEST_F(Archive, LargeCompressedEntriesInflateAsTheyAreRead)
{
    const std::string content = patterned(20 << 20);
    Dla2Builder builder;
    builder.addCompressed("large.bin", content);
    // The entry is the four bytes of "head" followed by 2^30 zeros, which gives the size of (1 <<
    // 30) + 4 checked below.
    builder.addZeros("zeros.bin", "head", uint64_t(1) << 30);
    builder.addPlain("last", noise(64, 4));
    core::ArchiveFileSystem fs(write(builder).c_str());
    // Zeros shrink about 1032 to 1 at best, so the gigabyte takes roughly one megabyte here.
    ASSERT_LT(std::filesystem::file_size(dir.file("a.dat")), 8u << 20);

    auto readAt = [](core::File& file, int position, int n) {
        std::string bytes(size_t(n), '\0');
        file.seek(position);
        file.read(bytes.data(), n);
        return bytes;
    };
    const int size = int(content.size());
    // The outcome is gathered into one flag and returned as a number, because a failed expectation
    // inside the child would not be recorded in the parent's test.
    const int inBounds = testing_support::runWithMemoryLimit(8, [&] {
        core::ScopedPtr<core::File> file(fs.open("large.bin"));
        bool same = file->getSize() == size;
        // Covers steps ahead, steps back and the same place twice. Each step ahead stays under 1
        // MB, the longest being 8 to 1000000, because a longer one would inflate all 20 MB and
        // break the 8 MB limit.
        for (int position : {0, 17, 900000, 100, 100, 3, 1000000})
            same = same && readAt(*file, position, 5) == content.substr(size_t(position), 5);
        file->seek(0);
        // The odd 7 keeps the pieces from lining up with buffers whose size is a power of two. The
        // last piece is shorter, 63303 bytes, so the comparison takes n bytes and not the whole
        // string.
        std::string piece(size_t(65536 + 7), '\0');
        for (int at = 0; same && at < size; at += int(piece.size())) {
            const int n = std::min(int(piece.size()), size - at);
            file->read(piece.data(), n);
            same = content.compare(size_t(at), size_t(n), piece, 0, size_t(n)) == 0;
        }
        // The second read covers the last six bytes exactly, from 2^30 - 2 to 2^30 + 4. The jump
        // there is nearly 1 GB, but an entry this large is not inflated whole, so the limit must
        // still hold.
        core::ScopedPtr<core::File> zeros(fs.open("zeros.bin"));
        same = same && zeros->getSize() == (1 << 30) + 4 && readAt(*zeros, 0, 6) == std::string("head\0\0", 6) &&
               readAt(*zeros, (1 << 30) - 2, 6) == std::string(6, '\0');
        return same ? 0 : 1;
    });
    EXPECT_EQ(0, inBounds) << "1: other bytes, " << testing_support::kOverMemoryLimit << ": over the bound";

    // Back in the parent there is no limit, so the jump from 17 to 12 MB may inflate the entry
    // whole. The places after it, before and behind, must read the same from then on.
    core::ScopedPtr<core::File> file(fs.open("large.bin"));
    for (int position : {17, 12 << 20, 100, size - 5, (20 << 20) - 70000, 3})
        EXPECT_EQ(content.substr(size_t(position), 5), readAt(*file, position, 5)) << position;
    file->seek(size - 1);
    // Moves relative to the current position by a full megabyte back, then reads from wherever the
    // file says it stands, which checks getPosition together with the bytes.
    file->skip(-(1 << 20));
    EXPECT_EQ(content.substr(size_t(size - 1 - (1 << 20)), 1000), readAt(*file, file->getPosition(), 1000));
    // A fresh file, so that a single read of everything starts from the streaming state.
    core::ScopedPtr<core::File> whole(fs.open("large.bin"));
    EXPECT_TRUE(readAll(*whole) == content);
    EXPECT_EQ("Read failed on file large.bin", testing_support::messageOf([&] { readAt(*whole, size - 2, 3); }));

    // A stream cut short reads as far as it goes, then fails where it stops, not before.
    Dla2Builder cutBuilder;
    // Half of the compressed bytes are dropped while the declared size stays at 64 MB plus 4, so
    // the open finds nothing wrong and the head is still readable.
    Dla2Builder::Entry& cut = cutBuilder.addZeros("cut.bin", "head", 64 << 20);
    cut.stored->resize(cut.stored->size() / 2);
    core::ArchiveFileSystem cutFs(write(cutBuilder, "cut.dat").c_str());
    core::ScopedPtr<core::File> cutFile(cutFs.open("cut.bin"));
    EXPECT_EQ("head", readAt(*cutFile, 0, 4));
    std::string upTo(size_t(1 << 20), '\0');
    // From position 4, sixty-four reads of 1 MB end exactly at the declared size. No read leaves
    // the entry's range, so the exception can come only from the stream running out.
    EXPECT_EQ("Read failed on file cut.bin", testing_support::messageOf([&] {
                  for (int i = 0; i < 64; ++i)
                      cutFile->read(upTo.data(), 1 << 20);
              }));
    core::ScopedPtr<core::File> jumped(cutFs.open("cut.bin"));
    // The eight bytes again end exactly at the declared size, this time reached by one long jump
    // instead of by reading through.
    EXPECT_EQ("Read failed on file cut.bin", testing_support::messageOf([&] { readAt(*jumped, (64 << 20) - 4, 8); }));
}

TEST_F(Archive, SeekPastTheEndSucceedsAndTheReadThrows)
{
    Dla2Builder builder;
    builder.addPlain("plain.bin", patterned(500));
    builder.addCompressed("compressed.bin", patterned(500));
    // Gives the plain entry real archive bytes at position 600, which must be refused all the
    // same.
    builder.addPlain("neighbour", noise(1000, 5));
    core::ArchiveFileSystem fs(write(builder).c_str());

    for (const char* path : {"plain.bin", "compressed.bin"}) {
        SCOPED_TRACE(path);
        core::ScopedPtr<core::File> file(fs.open(path));
        file->seek(600);
        EXPECT_EQ(600, file->getPosition());
        // The remainder goes negative past the end and is not clamped to 0, so code that loops on
        // it has to test for more than zero.
        EXPECT_EQ(-100, file->getRemaining());
        char byte;
        EXPECT_EQ("Read failed on file " + std::string(path), testing_support::messageOf([&] { file->read(&byte, 1); }));
        // The file stays usable.
        file->seek(499);
        file->read(&byte, 1);
        EXPECT_EQ(patterned(500)[499], byte);
    }
}

// Each open has a position of its own. The second read of a continues at 100 although b has moved
// to 2000 and read in between; one shared stream position would give a the bytes from 2100.
TEST_F(Archive, TwoFilesOnOnePlainEntryReadIndependently)
{
    const std::string content = noise(4096, 6);
    Dla2Builder builder;
    builder.addPlain("shared.bin", content);
    core::ArchiveFileSystem fs(write(builder).c_str());

    core::ScopedPtr<core::File> a(fs.open("shared.bin"));
    core::ScopedPtr<core::File> b(fs.open("shared.bin"));
    char x[100], y[100];
    a->read(x, 100);
    b->seek(2000);
    b->read(y, 100);
    a->read(x, 100);
    EXPECT_EQ(content.substr(100, 100), std::string(x, 100));
    EXPECT_EQ(content.substr(2000, 100), std::string(y, 100));
    EXPECT_EQ(200, a->getPosition());
    EXPECT_EQ(2100, b->getPosition());
}

// Lookup goes by the hash of the name, so both names find the entry stored earlier and the later
// one cannot be reached. A length of 5 is that of "first"; "second" has 6.
TEST_F(Archive, TheFirstOfTwoEntriesWithOneHashAnswers)
{
    Dla2Builder builder;
    builder.addPlain("costarring", "first");
    builder.addPlain("liquid", "second");
    core::ArchiveFileSystem fs(write(builder).c_str());
    for (const char* path : {"costarring", "liquid"}) {
        SCOPED_TRACE(path);
        core::ScopedPtr<core::File> file(fs.open(path));
        EXPECT_EQ("first", readAll(*file));
        EXPECT_EQ(5, fs.getFileLength(path));
    }
}

// Letter case counts; a backslash reads as a slash, as the mount list reads it, so that the
// archive asked on its own gives the mount list's answer.
TEST_F(Archive, LookupsKeepLetterCaseAndReadBackslashesAsSlashes)
{
    Dla2Builder builder;
    builder.add("scripts/init.lua", "print('hi')");
    core::ArchiveFileSystem fs(write(builder).c_str());
    EXPECT_TRUE(fs.exists("scripts/init.lua"));
    EXPECT_TRUE(fs.exists("scripts\\init.lua"));
    // Differing case and a trailing space make other names, and a missing name gives null and 0,
    // not an exception.
    for (const char* other : {"Scripts/Init.lua", "scripts/init.lua "}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(fs.exists(other));
        EXPECT_EQ(nullptr, fs.open(other));
        EXPECT_EQ(0, fs.getFileLength(other));
    }
}

// A path is looked up in its normal form, as the folder's file system finds it; entries stored
// under other spellings by older writers keep their names.
TEST_F(Archive, LookupsNormaliseThePath)
{
    Dla2Builder builder;
    builder.add("lib/mod.lua", "mod");
    // Overwriting the hash stores the entry under a spelling that is not in normal form; the name
    // passed to add no longer finds it. The number must be the exact length of the text.
    builder.add("legacy", "old").nameHash = core::hashArchivePath("./old/x.lua", 11);
    builder.add("outside", "up").nameHash = core::hashArchivePath("../up.lua", 9);
    core::ArchiveFileSystem fs(write(builder).c_str());
    // The entry stored as "./old/x.lua" answers to that spelling and not to "old/x.lua". The one
    // stored as "../up.lua" is never found, because a path that leaves the root is refused even
    // where its hash exists.
    const struct
    {
        const char* path;
        const char* content;   // null: not found
    } cases[] = {
        {"lib/mod.lua", "mod"},
        {"./lib/mod.lua", "mod"},
        {"lib//mod.lua", "mod"},
        {"lib/./mod.lua", "mod"},
        {"lib/x/../mod.lua", "mod"},
        {"x/../lib/mod.lua", "mod"},
        {"./old/x.lua", "old"},
        {"old/x.lua", nullptr},
        {"../up.lua", nullptr},
        {"lib/../../up.lua", nullptr},
        {"/lib/mod.lua", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        core::ScopedPtr<core::File> file(fs.open(c.path));
        EXPECT_EQ(c.content != nullptr, fs.exists(c.path));
        if (!c.content) {
            EXPECT_EQ(nullptr, file.get());
            continue;
        }
        ASSERT_NE(nullptr, file.get());
        EXPECT_EQ(c.content, readAll(*file));
        // The file keeps the path as it was asked for, not the normal form it was found under.
        EXPECT_STREQ(c.path, file->getName());
        EXPECT_EQ(int(strlen(c.content)), fs.getFileLength(c.path));
    }
}

// Names follow the archive's folder as loose names follow the current one.
TEST_F(Archive, LookupsStartInTheArchivesFolder)
{
    Dla2Builder builder;
    builder.add("init.lua", "root");
    builder.add("other/init.lua", "other");
    builder.add("other/lib/a.lua", "a");
    core::ArchiveFileSystem fs(write(builder).c_str());
    // The folder is joined to the path before normalising, so "../init.lua" from "other/" reaches
    // the root. There is no second try from the root, hence "other/init.lua" fails inside
    // "other/", and a folder outside the root finds nothing. The folder need not exist, as "x/.."
    // shows.
    const struct
    {
        const char* folder;
        const char* path;
        const char* content;   // null: not found
    } cases[] = {
        {"other/", "init.lua", "other"},  {"other", "lib/a.lua", "a"},      {"./other//", "init.lua", "other"},
        {"other/lib/", "../init.lua", "other"}, {"other/", "../init.lua", "root"}, {"other/", "other/init.lua", nullptr},
        {"", "init.lua", "root"},         {"x/..", "init.lua", "root"},     {"../", "init.lua", nullptr},
        {"/other/", "init.lua", nullptr}, {"other/../../", "init.lua", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.path);
        // Replaces the folder of the previous case and does not add to it, which is why one file
        // system can serve all the cases.
        fs.setFolder(c.folder);
        core::ScopedPtr<core::File> file(fs.open(c.path));
        ASSERT_EQ(c.content != nullptr, file.get() != nullptr);
        if (c.content) {
            EXPECT_EQ(c.content, readAll(*file));
        }
    }
}

// Opened by a relative name, an archive is reopened by where it was found after the current
// folder changes.
TEST_F(Archive, ARelativeArchiveIsReopenedWhereItWasFound)
{
    Dla2Builder builder;
    builder.add("e.txt", "entry");
    builder.addCompressed("z.txt", patterned(5000));
    write(builder);
    dir.makeDir("elsewhere");
    core::FileSystem::setCurrentDirectory(dir.path().c_str());
    core::ArchiveFileSystem fs("a.dat");
    // The full path is fixed while the current folder is still the right one. Keeping "a.dat" as
    // given would make the opens below look in "elsewhere".
    EXPECT_EQ(dir.file("a.dat"), fs.getPath());
    core::FileSystem::setCurrentDirectory("elsewhere");
    for (const char* name : {"e.txt", "z.txt"}) {
        core::ScopedPtr<core::File> file(fs.open(name));
        ASSERT_NE(nullptr, file.get()) << name;
        EXPECT_EQ(name[0] == 'e' ? std::string("entry") : patterned(5000), readAll(*file)) << name;
    }
}

// A path that climbs above the root or starts with a slash is refused, and the output must then
// keep its old value. A backslash is an ordinary character at this level, "..." is a plain name,
// and the root itself is the empty string.
TEST(ArchivePath, NormalForms)
{
    const struct
    {
        const char* path;
        const char* normal;   // null: leaves the root
    } cases[] = {
        {"a/b", "a/b"},     {"./a/b", "a/b"}, {"a//b/", "a/b"}, {"a/./b", "a/b"}, {"a/../b", "b"},
        {"a/b/..", "a"},    {".", ""},        {"", ""},         {"..", nullptr},  {"a/../..", nullptr},
        {"/a", nullptr},    {"a\\b", "a\\b"}, {"...", "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        core::String normal("unchanged");
        EXPECT_EQ(c.normal != nullptr, core::normaliseArchivePath(c.path, normal));
        EXPECT_STREQ(c.normal ? c.normal : "unchanged", normal.c_str());
    }
}

// A date of 0 stands for an entry and for a missing name alike, so the date cannot be used to test
// whether a file exists. Creating gives null, and so leaves the name to the next file system in
// the list.
TEST_F(Archive, IsReadOnlyAndUndated)
{
    Dla2Builder builder;
    builder.add("a.txt", "a");
    core::ArchiveFileSystem fs(write(builder).c_str());
    const char key[16] = {1, 2, 3};
    fs.setKey(key, 16);
    EXPECT_EQ(0u, fs.getFileDate("a.txt"));
    EXPECT_EQ(0u, fs.getFileDate("missing"));
    EXPECT_EQ(nullptr, fs.create("a.txt"));

    // createFile goes on to the standard file system.
    core::FileSystem::mount(&fs, 0);
    std::string loose = dir.file("new.txt");
    {
        // The inner scope destroys the file, and with it closes it, before its content is read
        // back below.
        core::ScopedPtr<core::File> file(core::FileSystem::createFile(loose.c_str()));
        file->write("new", 3);
    }
    EXPECT_EQ("new", dir.read("new.txt"));
    EXPECT_FALSE(fs.exists(loose.c_str()));
}

// An open file must depend on nothing the file system owns: the plain one reads on after the
// reset, and the compressed one still seeks backwards.
TEST_F(Archive, FilesOutliveTheirArchive)
{
    const std::string content = patterned(2000);
    Dla2Builder builder;
    builder.addPlain("plain.bin", content);
    builder.addCompressed("compressed.bin", content);
    auto fs = std::make_unique<core::ArchiveFileSystem>(write(builder).c_str());
    core::FileSystem::mount(fs.get(), 0);
    core::ScopedPtr<core::File> plain(fs->open("plain.bin"));
    core::ScopedPtr<core::File> compressed(fs->open("compressed.bin"));
    // Kept for comparing addresses only; after the reset it must not be dereferenced. The
    // destructor has to take the file system off the mount list, or later lookups would call into
    // a dead object.
    core::FileSystem* gone = fs.get();
    fs.reset();
    EXPECT_EQ(-1, core::g_fileSystems.indexOf(gone));

    EXPECT_EQ(content, readAll(*plain));
    EXPECT_EQ(content, readAll(*compressed));
    plain->seek(10);
    // From the end at 2000 this gives position 10, the place the plain file reached by seek, so
    // both must read the same five bytes.
    compressed->skip(-1990);
    char a[5], b[5];
    plain->read(a, 5);
    compressed->read(b, 5);
    EXPECT_EQ(content.substr(10, 5), std::string(a, 5));
    EXPECT_EQ(content.substr(10, 5), std::string(b, 5));
    EXPECT_STREQ("plain.bin", plain->getName());
}

// A declared size larger than the stream gives is tolerated, unlike one that is smaller. The file
// keeps the declared 1010 bytes, the last ten being zeros, and the warning has already appeared
// when the open returns.
TEST_F(Archive, AShortInflationIsZeroFilledWithAWarning)
{
    const std::string content = patterned(1000);
    Dla2Builder builder;
    builder.addCompressed("short.bin", content).size = 1010;
    core::ArchiveFileSystem fs(write(builder).c_str());

    DebugCapture capture;
    core::ScopedPtr<core::File> file(fs.open("short.bin"));
    EXPECT_EQ("WARNING! short.bin inflates to 1000 of 1010 bytes\n", capture.text());
    EXPECT_EQ(1010, file->getSize());
    EXPECT_EQ(content + std::string(10, '\0'), readAll(*file));

    // An exact inflation says nothing.
    capture.clear();
    Dla2Builder exact;
    exact.addCompressed("exact.bin", content);
    // Needs a name of its own because the first archive is still mounted on a.dat.
    core::ArchiveFileSystem other(write(exact, "b.dat").c_str());
    core::ScopedPtr<core::File> quiet(other.open("exact.bin"));
    EXPECT_EQ("", capture.text());
}

TEST_F(Archive, TheRatioCheckAdmitsWhatDeflateCanReach)
{
    // Zeros compress as far as deflate goes.
    const std::string zeros(8 << 20, '\0');
    const uint32_t tiny = static_cast<uint32_t>(testing_support::zlibStream("tiny").size());
    Dla2Builder builder;
    builder.addCompressed("zeros", zeros);
    // Declares the greatest size the check lets through: a stream of 12 bytes, for example, may
    // claim 1032 * 12 + 64 = 12448. The entry then opens as a short one, with the warning and zero
    // filling, instead of as corrupted.
    builder.addCompressed("bound", "tiny").size = 1032 * tiny + 64;
    core::ArchiveFileSystem fs(write(builder).c_str());

    core::ScopedPtr<core::File> file(fs.open("zeros"));
    EXPECT_EQ(zeros, readAll(*file));
    DebugCapture capture;
    core::ScopedPtr<core::File> atBound(fs.open("bound"));
    EXPECT_EQ(static_cast<int>(1032 * tiny + 64), atBound->getSize());
    EXPECT_EQ(1, capture.count("WARNING! bound inflates to 4 of"));
}

TEST_F(Archive, MountedInFrontOfTheStandardFileSystem)
{
    dir.write("both.txt", "loose");
    dir.write("secret.txt", "loose secret");
    Dla2Builder builder;
    builder.add("both.txt", "archived");
    builder.addPlain("secret.txt", "archived secret").flags = core::ArchiveEntry::Enciphered;
    core::ArchiveFileSystem fs(write(builder).c_str());
    // Relative names reach the loose files from here, so both file systems know the same two names
    // and their order in the list decides.
    ASSERT_EQ(0, chdir(dir.path().c_str()));

    auto contents = [](const char* path) {
        core::ScopedPtr<core::File> file(core::FileSystem::openFile(path));
        return readAll(*file);
    };
    core::FileSystem::mount(&fs, 0);
    EXPECT_EQ("archived", contents("both.txt"));
    // Existence and length come from the index, so an enciphered entry still answers them: 15 is
    // the length of "archived secret", the loose file having 12.
    EXPECT_TRUE(core::FileSystem::fileExists("secret.txt"));
    EXPECT_EQ(15, core::FileSystem::fileLength("secret.txt"));
    EXPECT_EQ(0u, core::FileSystem::fileDate("both.txt"));
    // An enciphered entry ends the lookup: the loose file stays hidden.
    EXPECT_EQ("encrypted archive files not supported", testing_support::messageOf([&] { contents("secret.txt"); }));

    // The same names now fall through to the loose files, so the archive had hidden them and not
    // altered them.
    core::FileSystem::unmount(&fs);
    EXPECT_EQ("loose", contents("both.txt"));
    EXPECT_EQ("loose secret", contents("secret.txt"));
}

// A packer that hashed its names as given (with "./" or backslashes) is read whole through the
// mount list: where the normal form finds nothing the archive is asked for the name as given, on
// its own and behind a search path. Neither form finding it is "File not found".
TEST_F(Archive, EntriesOfOtherSpellingsAreFoundByTheirOwn)
{
    Dla2Builder builder;
    builder.add("x1", "dot").nameHash = core::hashArchivePath("./x1.txt", 8);
    builder.add("y", "backslash").nameHash = core::hashArchivePath("lib\\y.txt", 9);
    // Matches the search path "mods/." joined to "z.txt" as it stands, without normalising. The
    // normal form, "mods/z.txt", has no entry, so the lookup must try the joined name unchanged as
    // well.
    builder.add("z", "searched").nameHash = core::hashArchivePath("mods/./z.txt", 12);
    builder.add("lib/n.txt", "normal");
    core::ArchiveFileSystem fs(write(builder).c_str());
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    core::FileSystem::mount(&fs, 0);
    core::FileSystem::addSearchPath("mods/.");
    // The fallback works in one direction. A stored odd spelling is found by exactly that
    // spelling, so "x1.txt", "lib/y.txt" and ".//x1.txt" fail, while an entry stored in normal
    // form is found from "./lib/n.txt" and from the backslash form.
    const struct
    {
        const char* path;
        const char* content;   // null: not found
    } cases[] = {
        {"./x1.txt", "dot"},    {"lib\\y.txt", "backslash"}, {"z.txt", "searched"},  {"lib/n.txt", "normal"},
        {"lib\\n.txt", "normal"}, {"./lib/n.txt", "normal"}, {"x1.txt", nullptr},    {"lib/y.txt", nullptr},
        {".//x1.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.content != nullptr, core::FileSystem::fileExists(c.path));
        if (!c.content) {
            // The message names the path as the caller gave it, not the normal form or a search
            // path that was tried.
            EXPECT_EQ(std::string("File not found: ") + c.path,
                      testing_support::messageOf([&] { delete core::FileSystem::openFile(c.path); }));
            continue;
        }
        EXPECT_EQ(int(strlen(c.content)), core::FileSystem::fileLength(c.path));
        core::ScopedPtr<core::File> file(core::FileSystem::openFile(c.path));
        EXPECT_EQ(c.content, readAll(*file));
    }
}
