/*
 * Compares the mapped archive reader with the one that ArchiveFileSystem::open returns, on
 * archives that Dla2Builder writes into a temporary directory. A test adds entries, some of them
 * altered afterwards, writes the archive, mounts it and sets the key where one is needed. It then
 * opens entries through openMapped, which looks up the index entry and builds the mapped reader
 * from it. The two readers must agree on contents and on the error texts they share. Counting the
 * process's open descriptors shows how long an archive is kept open.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/Cipher"
#include "core/src/Exception"
#include "core/src/MemoryMappedArchiveFile"
#include "core/src/ScopedPtr"

#include "support/Dla2Builder.h"
#include "support/Messages.h"
#include "support/RandomBytes.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::Dla2Builder;
using testing_support::messageOf;
using testing_support::noise;

namespace {

// Sixteen characters plus the terminator. The calls pass 16 as the length, so the terminator is
// not part of the key.
const char kKey[] = "0123456789abcdef";

// The result is as long as the input, so enciphering an entry does not change its stored size.
std::string enciphered(const std::string& bytes, const char* key = kKey)
{
    std::string out(bytes.size(), '\0');
    core::encrypt(bytes.data(), out.data(), static_cast<int>(out.size()), key, 16);
    return out;
}

// Asks for the full size from the current position, so the file has to be at its start. Afterwards
// nothing remains, and a second read needs a seek first.
std::string readAll(core::File& file)
{
    std::string bytes(static_cast<size_t>(file.getSize()), '\0');
    file.read(bytes.data(), file.getSize());
    return bytes;
}

// Reads the file in uneven pieces, then again from the middle after a seek and a skip back.
std::string readInPieces(core::File& file)
{
    std::string bytes;
    char piece[1000];
    // The piece sizes go 1, 4, 13, 40, 121, 364, 96 and so on. The remainder is at most 996, so n
    // never exceeds 997 and fits the 1000-byte buffer.
    for (int n = 1; file.getRemaining() > 0; n = n * 3 % 997 + 1) {
        int take = std::min(n, file.getRemaining());
        file.read(piece, take);
        bytes.append(piece, static_cast<size_t>(take));
    }
    // For 4001 bytes, half is 2000 and the skip goes back 1000, so the tail starts at 1000.
    // Division truncates towards zero, so -half / 2 equals -(half / 2) for odd values too: with
    // half = 5 the skip is -2 and the tail starts at 3. With 0 or 1 bytes half is 0 and the tail
    // is the whole file.
    int half = file.getSize() / 2;
    file.seek(half);
    file.skip(-half / 2);
    std::string tail(static_cast<size_t>(file.getRemaining()), '\0');
    file.read(tail.data(), file.getRemaining());
    EXPECT_EQ(bytes.substr(static_cast<size_t>(half - half / 2)), tail);
    return bytes;
}

// Builds the mapped reader directly, since fs.open gives the other one. An unknown path gives
// null; otherwise the caller owns the new file, which the tests put into a ScopedPtr.
core::File* openMapped(core::ArchiveFileSystem& fs, const char* path)
{
    const core::ArchiveEntry* entry = fs.findEntry(path);
    return entry ? new core::MemoryMappedArchiveFile(path, &fs, *entry) : nullptr;
}

// Listing the directory opens a descriptor of its own, which is counted as well. Each call
// includes it alike, so only the difference between two counts means anything.
int openDescriptors()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The archives and files are locals of the test bodies, so they are closed before the fixture
// removes the directory.
class MemoryMappedArchive : public ::testing::Test
{
protected:
    testing_support::StateGuard state;
    testing_support::TempDir dir;
};

} // namespace

// Offsets land anywhere in a page: the neighbours have odd sizes and one entry spans a page
// boundary.
TEST_F(MemoryMappedArchive, EveryEntryReadsAsThroughTheFileReader)
{
    Dla2Builder builder;
    builder.addPlain("odd", noise(4001, 1));
    builder.addPlain("stored.bin", noise(9000, 2));
    builder.addCompressed("deflated.txt", std::string(20000, 'x') + noise(300, 3));
    // Lengths of zero are covered both stored and deflated, because mmap refuses to map zero
    // bytes.
    builder.addPlain("empty", "");
    builder.addCompressed("deflated-empty", "");
    builder.addPlain("byte", "b");
    builder.addPlain("largest.bin", noise(3 << 20, 4));
    core::ArchiveFileSystem fs(builder.writeTo(dir.file("a.dat")).c_str());
    fs.setKey(kKey, 16);

    for (const char* path : {"odd", "stored.bin", "deflated.txt", "empty", "deflated-empty", "byte", "largest.bin"}) {
        SCOPED_TRACE(path);
        core::ScopedPtr<core::File> stdio(fs.open(path));
        core::ScopedPtr<core::File> mapped(openMapped(fs, path));
        EXPECT_EQ(stdio->getSize(), mapped->getSize());
        EXPECT_STREQ(path, mapped->getName());
        std::string expected = readAll(*stdio);
        EXPECT_EQ(expected, readAll(*mapped));
        EXPECT_EQ(0, mapped->getRemaining());
        // readAll left the position at the end. Without this seek the loop in readInPieces would
        // not run and would return an empty string.
        mapped->seek(0);
        EXPECT_EQ(expected, readInPieces(*mapped));
    }
}

TEST_F(MemoryMappedArchive, EncipheredEntriesAreDecipheredBeforeInflating)
{
    const std::string text = std::string(5000, 't') + noise(100, 5);
    const std::string raw = noise(6000, 6);
    Dla2Builder builder;
    builder.addPlain("pad", noise(77, 7));
    Dla2Builder::Entry& plain = builder.addPlain("sealed.bin", raw);
    // Ciphertext replaces the bytes to be written. Its length equals that of raw, so the sizes set
    // by addPlain still hold. The reference is finished with before the next entry is added, so
    // nothing here relies on it surviving that.
    plain.stored = enciphered(raw);
    plain.flags = core::ArchiveEntry::Enciphered;
    Dla2Builder::Entry& packed = builder.addCompressed("sealed.txt", text);
    // Compressed first and enciphered second, so the reader has to undo them in the opposite
    // order. The length in the index is set to that of the replaced bytes, while the inflated size
    // stays that of text.
    packed.stored = enciphered(testing_support::zlibStream(text));
    packed.storedSize = static_cast<uint32_t>(packed.stored->size());
    packed.flags = core::ArchiveEntry::Enciphered | core::ArchiveEntry::Compressed;
    core::ArchiveFileSystem fs(builder.writeTo(dir.file("a.dat")).c_str());
    fs.setKey(kKey, 16);

    core::ScopedPtr<core::File> a(openMapped(fs, "sealed.bin"));
    core::ScopedPtr<core::File> b(openMapped(fs, "sealed.txt"));
    EXPECT_EQ(raw, readInPieces(*a));
    EXPECT_EQ(text, readInPieces(*b));
    // The FILE reader still refuses them.
    EXPECT_EQ("encrypted archive files not supported", messageOf([&] { core::ScopedPtr<core::File> f(fs.open("sealed.bin")); }));
}

// The archive file stays open while a file serves from a view of it, even when the archive is
// gone; an entry copied out of the view lets go of it at once.
TEST_F(MemoryMappedArchive, TheMappingGoesWithTheLastFileUsingIt)
{
    Dla2Builder builder;
    builder.addPlain("plain.bin", noise(10000, 8));
    builder.addCompressed("packed.txt", std::string(10000, 'p'));
    const std::string path = builder.writeTo(dir.file("a.dat"));
    // The baseline, taken once the archive has been written and before it is mounted.
    const int before = openDescriptors();

    // Held by pointer so that the file system can be destroyed in the middle of the test while
    // files are still open.
    auto fs = std::make_unique<core::ArchiveFileSystem>(path.c_str());
    {
        core::ScopedPtr<core::File> one(openMapped(*fs, "plain.bin"));
        EXPECT_EQ(before + 1, openDescriptors());
    }
    // The file system is still mounted here, so a mounted archive holds no descriptor by itself;
    // only the open file did.
    EXPECT_EQ(before, openDescriptors());

    core::ScopedPtr<core::File> packed(openMapped(*fs, "packed.txt"));
    core::ScopedPtr<core::File> plain(openMapped(*fs, "plain.bin"));
    core::ScopedPtr<core::File> again(openMapped(*fs, "plain.bin"));
    // Three files are open but add one descriptor: packed was inflated into memory of its own, and
    // the two files on plain.bin share a single mapping.
    EXPECT_EQ(before + 1, openDescriptors());
    fs.reset();
    EXPECT_EQ(before + 1, openDescriptors());
    // One of the two sharers goes and the other must still read correctly, although the file
    // system has gone too.
    plain.reset();
    EXPECT_EQ(noise(10000, 8), readAll(*again));
    again.reset();
    EXPECT_EQ(before, openDescriptors());
    // With the descriptor closed and the file system destroyed, the inflated copy is all that is
    // left to read from.
    EXPECT_EQ(std::string(10000, 'p'), readAll(*packed));
}

// Damaged and cut archives give the FILE reader's texts; what only this reader does (bounded
// seeks, deciphering) gives its own.
TEST_F(MemoryMappedArchive, BadInputGivesClearErrors)
{
    const std::string archive = dir.file("bad.dat");
    const std::string content = noise(3000, 9);
    const std::string stream = testing_support::zlibStream(std::string(3000, 'z'));
    const uint32_t streamSize = static_cast<uint32_t>(stream.size());

    // Writes a new archive with the entry under test between two 100-byte neighbours, so a length
    // that is a little too large runs into after.bin before it reaches the end of the file. An
    // empty change leaves the entry as the builder made it. The change is applied before the next
    // entry is added.
    auto build = [&](const std::function<void(Dla2Builder::Entry&)>& change, bool compressed) {
        Dla2Builder builder;
        builder.addPlain("before.bin", noise(100, 1));
        Dla2Builder::Entry& entry = compressed ? builder.addCompressed("data/e.bin", std::string(3000, 'z'))
                                               : builder.addPlain("data/e.bin", content);
        if (change)
            change(entry);
        builder.addPlain("after.bin", noise(100, 2));
        builder.writeTo(archive);
    };
    auto plain = [&](const std::function<void(Dla2Builder::Entry&)>& change = {}) { build(change, false); };
    auto packed = [&](const std::function<void(Dla2Builder::Entry&)>& change = {}) { build(change, true); };
    auto sealed = [&](const std::string& stored, uint32_t flags) {
        // The size stays at the 3000 bytes of content, which also fits the compressed case, since
        // stream inflates to 3000 bytes.
        build([&](Dla2Builder::Entry& e) {
            e.stored = stored;
            e.storedSize = static_cast<uint32_t>(stored.size());
            e.flags = flags;
        }, false);
    };
    // Both lengths, since each reader takes its own.
    auto plainLength = [](uint32_t n) {
        // n is captured by value because the returned function is called after plainLength has
        // returned.
        return [n](Dla2Builder::Entry& e) {
            e.size = n;
            e.storedSize = n;
        };
    };

    struct Row
    {
        // Shown in the trace of a failing row.
        const char* name;
        std::function<void()> make;
        // Run on the mounted archive after it is made; nothing when empty.
        std::function<void()> afterMount;
        // Does something to the opened file; only opens it when empty.
        std::function<void(core::File&)> act;
        // ARCHIVE is replaced by the path of the test archive, which is known only at run time.
        const char* message;
        // Whether the FILE reader gives the same text.
        bool shared;
    };
    auto truncateTo = [&](off_t length) { return [&archive, length] { ASSERT_EQ(0, truncate(archive.c_str(), length)); }; };
    // The numbers sit just past a limit. A length of 3101 is the entry's 3000 bytes, its
    // neighbour's 100 and one more. Offset 0xffffff00 plus 3000 wraps in 32 bits to 2744, which
    // would look valid, so the check needs wider arithmetic. 0x80000000 is one above INT32_MAX and
    // turns negative as a 32-bit int. Deflate expands by no more than about 1032 to 1, so a larger
    // claimed size can be refused without inflating.
    const Row rows[] = {
        {"offset beyond the file", [&] { plain([](Dla2Builder::Entry& e) { e.offset = 1u << 20; }); }, {}, {},
         "Archive file ARCHIVE is corrupted", true},
        {"length beyond the file", [&] { plain(plainLength(3000 + 100 + 1)); }, {}, {},
         "Archive file ARCHIVE is corrupted", true},
        {"offset + length overflowing 32 bits", [&] { plain([](Dla2Builder::Entry& e) { e.offset = 0xffffff00u; }); },
         {}, {}, "Archive file ARCHIVE is corrupted", true},
        {"length above INT32_MAX", [&] { plain(plainLength(0x80000000u)); }, {}, {},
         "Archive file ARCHIVE is corrupted", true},
        {"stored bytes beyond the file", [&] { packed([&](Dla2Builder::Entry& e) { e.storedSize = streamSize + 101; }); },
         {}, {}, "Archive file ARCHIVE is corrupted", true},
        {"impossible inflation ratio", [&] { packed([&](Dla2Builder::Entry& e) { e.size = 1032 * streamSize + 65; }); },
         {}, {}, "Archive file ARCHIVE is corrupted", true},
        {"archive cut short after its index was read", [&] { plain(); }, truncateTo(8 + 60 + 100 + 2000), {},
         "Archive file ARCHIVE is corrupted", true},
        {"archive deleted after its index was read", [&] { plain(); }, [&] { ASSERT_EQ(0, unlink(archive.c_str())); },
         {}, "Could not open archive ARCHIVE for reading", true},
        {"damaged zlib stream",
         [&] {
             packed([&](Dla2Builder::Entry& e) {
                 std::string damaged = stream;
                 // A zlib stream ends with a checksum of the inflated data. Flipping one bit of
                 // its last byte leaves the compressed data itself intact, so only the final check
                 // can notice.
                 damaged.back() = static_cast<char>(damaged.back() ^ 0x40);
                 e.stored = damaged;
             });
         },
         {}, {}, "corrupted or incomplete data (Z_DATA_ERROR)", true},
        {"zlib stream cut short",
         [&] { packed([&](Dla2Builder::Entry& e) { e.stored = stream.substr(0, stream.size() - 1); }); }, {}, {},
         "corrupted or incomplete data (Z_DATA_ERROR)", true},
        {"stream inflating to more than size", [&] { packed([](Dla2Builder::Entry& e) { e.size = 2999; }); }, {}, {},
         "not enough room in the output buffer (Z_BUF_ERROR)", true},
        {"read one byte past the end", [&] { plain(); }, {},
         [](core::File& f) {
             // The buffer really has room for 3001 bytes, so the request is wrong only with
             // respect to the file.
             std::string buffer(3001, '\0');
             f.read(buffer.data(), 3001);
         },
         "Read failed on file data/e.bin", true},
        {"read of n < 0", [&] { packed(); }, {}, [](core::File& f) { f.read(nullptr, -1); },
         "Read failed on file data/e.bin", true},
        {"write", [&] { plain(); }, {}, [](core::File& f) { f.write("", 0); }, "Write failed on file data/e.bin", true},
        {"seek past the end", [&] { plain(); }, {}, [](core::File& f) { f.seek(3001); }, "Seek failed on file data/e.bin",
         false},
        {"seek before the start", [&] { packed(); }, {}, [](core::File& f) { f.seek(-1); },
         "Seek failed on file data/e.bin", false},
        {"skip past the end", [&] { plain(); }, {},
         [](core::File& f) {
             // The seek goes to the entry's end at 3000, so the skip asks for position 3001.
             f.seek(3000);
             f.skip(1);
         },
         "Seek failed on file data/e.bin", false},
        {"skip before the start", [&] { plain(); }, {}, [](core::File& f) { f.skip(-1); },
         "Seek failed on file data/e.bin", false},
        {"enciphered compressed entry under another key",
         [&] {
             // The key has the right length but is not the one set on the archive. Deciphering
             // yields garbage without complaint, and it is zlib that reports the mismatch.
             sealed(enciphered(stream, "fedcba9876543210"),
                    core::ArchiveEntry::Enciphered | core::ArchiveEntry::Compressed);
         },
         {}, {}, "corrupted or incomplete data (Z_DATA_ERROR)", false},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left behind. On the first pass there is nothing to remove,
        // which remove_all accepts.
        std::filesystem::remove_all(archive);
        row.make();
        // Mounting, opening and acting all happen inside messageOf, so an error from whichever
        // step raises it is the text compared. The archive is mounted afresh for each reader.
        auto attempt = [&](bool mapped) {
            return messageOf([&] {
                core::ArchiveFileSystem fs(archive.c_str());
                fs.setKey(kKey, 16);
                // Runs after the index has been read and before the entry is opened, so the index
                // describes a file that has since been cut or deleted.
                if (row.afterMount)
                    row.afterMount();
                core::ScopedPtr<core::File> file(mapped ? openMapped(fs, "data/e.bin") : fs.open("data/e.bin"));
                if (row.act)
                    row.act(*file);
            });
        };
        std::string expected = row.message;
        for (size_t at = expected.find("ARCHIVE"); at != std::string::npos; at = expected.find("ARCHIVE"))
            expected.replace(at, 7, archive);
        EXPECT_EQ(expected, attempt(true));
        if (row.shared) {
            // The first attempt may have cut or deleted the archive through afterMount, so it is
            // made again for the other reader.
            row.make();
            EXPECT_EQ(expected, attempt(false));
        }
    }

    // Kept out of the table because attempt always sets a key. Mounting without one works; opening
    // the enciphered entry must fail and not hand out ciphertext.
    sealed(enciphered(content), core::ArchiveEntry::Enciphered);
    core::ArchiveFileSystem keyless(archive.c_str());
    EXPECT_EQ("Error reading archive entry data/e.bin: the archive has no key",
              messageOf([&] { core::ScopedPtr<core::File> file(openMapped(keyless, "data/e.bin")); }));
}
