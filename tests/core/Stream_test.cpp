/*
 * Checks the binary, zlib and text streams through the interfaces they share, InputStream and
 * OutputStream. Helpers turn strings into sources and stream output back into strings, so expected
 * bytes can be written out by hand. The tests go from byte layout to round trips, then to the
 * limits of memory and file streams, string counts, bulk reads, decompression and text. Tables of
 * stream kinds let one test body run over several implementations that differ in their error text.
 * Errors are compared as messages, with "(no exception)" standing for success.
 */
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "core/src/Exception"
#include "core/src/FileInputStream"
#include "core/src/FileOutputStream"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "core/src/TextFileReader"
#include "core/src/TextFileWriter"
#include "core/src/ZLibDecompressorInputStream"

#include "support/Dla2Builder.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

using core::ByteArrayInputStream;
using core::ByteArrayOutputStream;
using core::ByteOrder;
using core::InputStream;
using core::OutputStream;
using testing_support::StateGuard;
using testing_support::TempDir;
using testing_support::messageOf;
using testing_support::referenceCount;
using testing_support::zlibStream;

namespace {

std::string bytesOf(const core::Array<uint8_t>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size()));
}

// Gives two digits for a byte with a space between bytes, so the bytes 1 and 0xab become "01 ab".
std::string hex(const std::string& bytes)
{
    std::string text;
    // Room for the longest piece: a space, two digits and the terminating zero.
    char piece[4];
    // The unsigned type matters: a negative char would be widened with its sign and print as
    // fffffffe instead of fe.
    for (unsigned char c : bytes) {
        snprintf(piece, sizeof(piece), "%s%02x", text.empty() ? "" : " ", c);
        text += piece;
    }
    return text;
}

// Builds the count in front of a string, lowest byte first whatever the host's order: -2 gives fe
// ff ff ff. The shift works on the unsigned value, so negative counts can be made too.
std::string int32Bytes(int32_t n)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xff);
    return bytes;
}

// The stream is told to copy the bytes, because callers pass temporaries that are gone before the
// first read.
core::SharedPtr<InputStream> memorySource(const std::string& bytes)
{
    return core::SharedPtr<InputStream>(
        new ByteArrayInputStream(bytes.data(), static_cast<int>(bytes.size()), true));
}

// Multiplying by 7 alone would repeat every 256 bytes. The term i / 1000 breaks that: byte 0 is 0,
// but byte 1024 is (7168 + 1) & 0xff = 1, so data delivered from a wrong offset does not pass as
// right.
std::string patterned(int n)
{
    std::string data(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        data[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 1000) & 0xff);
    return data;
}

// Advances the stream by n bytes. If the read throws, the caller gets nothing, not even the bytes
// that had arrived.
std::string readAll(InputStream& in, int n)
{
    std::string bytes(static_cast<size_t>(n), '\0');
    in.read(&bytes[0], n);
    return bytes;
}

} // namespace

// --- encoding -----------------------------------------------------------------------------

TEST(StreamEncoding, ReadsThePublishedVectors)
{
    // The low byte comes first, so little-endian order reads 1 and big-endian order reads 1 << 24
    // = 16777216. Expecting 1 for Native as well ties the test to a little-endian host.
    const unsigned char one[4] = {1, 0, 0, 0};
    struct Case
    {
        ByteOrder order;
        uint32_t expected;
    } cases[] = {{ByteOrder::Native, 1}, {ByteOrder::LittleEndian, 1}, {ByteOrder::BigEndian, 16777216}};
    for (const Case& c : cases) {
        ByteArrayInputStream in(one, 4, false, c.order);
        uint32_t value = 0;
        in.readUInt32(value);
        EXPECT_EQ(c.expected, value) << static_cast<int>(c.order);
    }

    // 1.0 as a double is 3f f0 00 .. 00; big-endian bytes are the reverse of the native ones.
    const unsigned char bigOne[8] = {0x3f, 0xf0, 0, 0, 0, 0, 0, 0};
    ByteArrayInputStream in(bigOne, 8, false, ByteOrder::BigEndian);
    double d = 0;
    in.readDouble(d);
    EXPECT_EQ(1.0, d);

    // The count covers three bytes, but the string ends at the zero in the middle: its length is
    // 1, while the stream stands at 4 + 3 = 7. The old content of s must be replaced.
    const unsigned char text[7] = {3, 0, 0, 0, 'a', 0, 'b'};
    ByteArrayInputStream strings(text, 7);
    core::String s("old");
    strings.readString(s);
    EXPECT_STREQ("a", s.c_str());
    EXPECT_EQ(1, s.length());
    EXPECT_EQ(7, strings.getPosition());
}

TEST(StreamEncoding, WritesTheByteLayout)
{
    // A string is written as a four-byte count and its characters, with no terminating zero. The
    // float 1.0 is 0x3f800000, hence 00 00 80 3f with the low byte first.
    struct Case
    {
        const char* what;
        std::function<void(OutputStream&)> write;
        std::string expected;
    } cases[] = {
        {"string", [](OutputStream& out) { out.writeString(core::String("abc")); }, "03 00 00 00 61 62 63"},
        {"text", [](OutputStream& out) { out.writeString("abc"); }, "03 00 00 00 61 62 63"},
        {"uint16", [](OutputStream& out) { out.writeUInt16(0x1234); }, "34 12"},
        {"int32", [](OutputStream& out) { out.writeInt32(-2); }, "fe ff ff ff"},
        {"float", [](OutputStream& out) { out.writeFloat(1.0f); }, "00 00 80 3f"},
        {"bool", [](OutputStream& out) { out.writeBool(true); out.writeBool(false); }, "01 00"},
        {"quat", [](OutputStream& out) { out.writeQuat(core::Quat(1, 2, 0, 0)); },
         "00 00 80 3f 00 00 00 40 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        ByteArrayOutputStream out;
        c.write(out);
        EXPECT_EQ(c.expected, hex(bytesOf(out.getData()))) << c.what;
    }

    // Each value is reversed within itself and the values keep their sequence, with no padding in
    // between: 4 + 2 + 8 = 14 bytes.
    ByteArrayOutputStream big(ByteOrder::BigEndian);
    big.writeUInt32(1);
    big.writeUInt16(0x1234);
    big.writeDouble(1.0);
    EXPECT_EQ("00 00 00 01 12 34 3f f0 00 00 00 00 00 00", hex(bytesOf(big.getData())));
}

TEST(StreamEncoding, MatricesGoByRows)
{
    // The elements hold 1 to 12 and 100 to 115, so no two are alike and any swap or transposition
    // shows up.
    core::Mat4x3 m43;
    core::Mat4 m4;
    for (int i = 0; i < 12; ++i)
        m43.m[i] = static_cast<float>(i + 1);
    for (int i = 0; i < 16; ++i)
        m4.m[i] = static_cast<float>(i + 100);

    ByteArrayOutputStream out;
    out.writeMat4x3(m43);
    EXPECT_EQ(48, out.getPosition());
    out.writeMat4(m4);
    EXPECT_EQ(112, out.getPosition());

    // Row order is the storage order: float k of the bytes is element k.
    const core::Array<uint8_t>& bytes = out.getData();
    // 12 floats of the first matrix and 16 of the second make 28. Copying the bytes into a float
    // avoids reading the byte array through a float pointer.
    for (int k = 0; k < 28; ++k) {
        float f;
        memcpy(&f, bytes.data() + 4 * k, 4);
        EXPECT_EQ(k < 12 ? m43.m[k] : m4.m[k - 12], f) << k;
    }
}

// --- round trips --------------------------------------------------------------------------

namespace {

// The sequence of calls is the format: expectEverything must read the same types in the same
// order, so a value added here has to be added there at the same place. The numbers include sign
// bits and extremes such as INT32_MIN, which a wrong width or sign extension would change.
void writeEverything(OutputStream& out)
{
    out.writeUInt8(0xfe);
    out.writeInt8(-3);
    out.writeUInt16(0xbeef);
    out.writeInt16(-12345);
    out.writeUInt32(0xdeadbeefu);
    out.writeInt32(INT32_MIN);
    out.writeFloat(-1.5e-7f);
    out.writeDouble(3.141592653589793);
    out.writeBool(true);
    out.writeBool(false);
    out.writeString(core::String("two words"));
    out.writeString("");
    out.writeVec2(core::Vec2(1, -2));
    out.writeVec3(core::Vec3(3, 4, 5));
    out.writeVec4(core::Vec4(6, 7, 8, 9));
    // The rows hold 1 to 9, and the 4x3 matrix continues with 10 to 12 as its translation, so the
    // reader can expect i + 1 for element i in both.
    core::Mat3 m3(core::Vec3(1, 2, 3), core::Vec3(4, 5, 6), core::Vec3(7, 8, 9));
    out.writeMat3(m3);
    out.writeMat4x3(core::Mat4x3(m3, core::Vec3(10, 11, 12)));
    core::Mat4 m4;
    // Multiples of 0.25 are exact in a float, so the reader can compare without a tolerance.
    for (int i = 0; i < 16; ++i)
        m4.m[i] = static_cast<float>(i) * 0.25f;
    out.writeMat4(m4);
    out.writeQuat(core::Quat(0.5f, -0.5f, 0.25f, 0.75f));
}

void expectEverything(InputStream& in)
{
    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    float f;
    double d;
    bool b1, b2;
    // s2 starts with text so that reading the empty string has to clear it.
    core::String s1, s2("x");
    in.readUInt8(u8);
    in.readInt8(i8);
    in.readUInt16(u16);
    in.readInt16(i16);
    in.readUInt32(u32);
    in.readInt32(i32);
    in.readFloat(f);
    in.readDouble(d);
    in.readBool(b1);
    in.readBool(b2);
    in.readString(s1);
    in.readString(s2);
    EXPECT_EQ(0xfe, u8);
    EXPECT_EQ(-3, i8);
    EXPECT_EQ(0xbeef, u16);
    EXPECT_EQ(-12345, i16);
    EXPECT_EQ(0xdeadbeefu, u32);
    EXPECT_EQ(INT32_MIN, i32);
    EXPECT_EQ(-1.5e-7f, f);
    EXPECT_EQ(3.141592653589793, d);
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    EXPECT_STREQ("two words", s1.c_str());
    EXPECT_STREQ("", s2.c_str());

    core::Vec2 v2;
    core::Vec3 v3;
    core::Vec4 v4;
    in.readVec2(v2);
    in.readVec3(v3);
    in.readVec4(v4);
    EXPECT_EQ(-2, v2.y);
    EXPECT_EQ(5, v3.z);
    EXPECT_EQ(9, v4.w);
    core::Mat3 m3;
    core::Mat4x3 m43;
    core::Mat4 m4;
    core::Quat q;
    in.readMat3(m3);
    in.readMat4x3(m43);
    in.readMat4(m4);
    in.readQuat(q);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(static_cast<float>(i + 1), m3.m[i]);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(static_cast<float>(i + 1), m43.m[i]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<float>(i) * 0.25f, m4.m[i]);
    EXPECT_EQ(0.5f, q.x);
    EXPECT_EQ(-0.5f, q.y);
    EXPECT_EQ(0.25f, q.z);
    EXPECT_EQ(0.75f, q.w);
    // Nothing may be left over; a writer that put out more bytes than the reader takes is caught
    // here.
    EXPECT_EQ(0, in.availableBytes());
}

} // namespace

TEST(StreamRoundTrip, EveryValueInBothOrdersThroughMemoryAndFiles)
{
    StateGuard guard;
    TempDir dir;
    for (ByteOrder order : {ByteOrder::Native, ByteOrder::BigEndian}) {
        SCOPED_TRACE(static_cast<int>(order));
        ByteArrayOutputStream memory(order);
        writeEverything(memory);
        std::string bytes = bytesOf(memory.getData());
        ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()), false, order);
        expectEverything(in);

        std::string path = dir.file("values.bin");
        {
            // The inner scope ends the writer before the file is read back, so what it still held
            // in a buffer has reached the file.
            core::FileOutputStream file(path.c_str(), order);
            EXPECT_STREQ(path.c_str(), file.getFilename());
            writeEverything(file);
        }
        // Both output streams must produce the same bytes for the same calls, not just bytes that
        // their own readers understand.
        EXPECT_EQ(bytes, dir.read("values.bin"));
        core::FileInputStream file(path.c_str(), order);
        EXPECT_STREQ(path.c_str(), file.getFilename());
        expectEverything(file);
    }
}

TEST(StreamRoundTrip, OrdersDifferOnlyByReversal)
{
    ByteArrayOutputStream little(ByteOrder::LittleEndian), big(ByteOrder::BigEndian);
    // The casts give both pointers the interface type, which the braced list needs to have a
    // single element type.
    for (OutputStream* out : {static_cast<OutputStream*>(&little), static_cast<OutputStream*>(&big)}) {
        out->writeUInt32(0x01020304);
        out->writeFloat(-2.5f);
        out->writeDouble(1e-300);
    }
    std::string a = bytesOf(little.getData()), b = bytesOf(big.getData());
    ASSERT_EQ(16u, a.size());
    // The little-endian bytes hold the integer at 0 to 3, the float at 4 to 7 and the double at 8
    // to 15. Counted from the back, the ranges begin at 12, 8 and 0, and each must equal the same
    // value in the big-endian bytes.
    EXPECT_EQ(std::string(a.rbegin() + 12, a.rend()), b.substr(0, 4));
    EXPECT_EQ(std::string(a.rbegin() + 8, a.rbegin() + 12), b.substr(4, 4));
    EXPECT_EQ(std::string(a.rbegin(), a.rbegin() + 8), b.substr(8, 8));
}

// --- memory streams -----------------------------------------------------------------------

TEST(MemoryStreams, InputBoundsKeepThePosition)
{
    const unsigned char data[4] = {1, 2, 3, 4};
    ByteArrayInputStream in(data, 4);
    // The position just past the last byte is allowed, one further is not, and a refused seek
    // leaves the stream where it was.
    in.seek(4);
    EXPECT_EQ(0, in.availableBytes());
    EXPECT_EQ("Seek out of range", messageOf([&] { in.seek(5); }));
    EXPECT_EQ("Seek out of range", messageOf([&] { in.seek(-1); }));
    EXPECT_EQ(4, in.getPosition());

    in.seek(1);
    char buffer[8];
    // From position 1 three bytes remain, so 5 is too many, and a negative count gets the same
    // answer. The four bytes of readUInt32 do not fit either, and none of them may be consumed.
    EXPECT_EQ("not enough bytes to read", messageOf([&] { in.read(buffer, 5); }));
    EXPECT_EQ("not enough bytes to read", messageOf([&] { in.read(buffer, -1); }));
    EXPECT_EQ(1, in.getPosition());
    uint32_t u;
    EXPECT_EQ("not enough bytes to read", messageOf([&] { in.readUInt32(u); }));
    EXPECT_EQ(1, in.getPosition());
    // 1 + INT_MAX does not fit in an int, so the range check must not rest on that sum. The other
    // bad skip would land at -1.
    EXPECT_EQ("Seek out of range", messageOf([&] { in.skip(INT_MAX); }));
    EXPECT_EQ("Seek out of range", messageOf([&] { in.skip(-2); }));
    in.skip(2);
    EXPECT_EQ(3, in.getPosition());
    EXPECT_STREQ("<memory>", in.getFilename());
}

TEST(MemoryStreams, CopiedDataIsTheStreamsOwn)
{
    std::string data = "abcd";
    ByteArrayInputStream copy(data.data(), 4, true), borrowed(data.data(), 4, false);
    // Changing the string after both streams exist shows which of them still looks at it.
    data[0] = 'z';
    uint8_t a, b;
    copy.readUInt8(a);
    borrowed.readUInt8(b);
    EXPECT_EQ('a', a);
    EXPECT_EQ('z', b);
}

TEST(MemoryStreams, OutputOverwritesAfterASeekBack)
{
    ByteArrayOutputStream out;
    out.write("abcd", 4);
    out.seek(2);
    // The first two characters replace c and d, the other two extend the data from 4 to 6 bytes.
    out.write("WXYZ", 4);
    EXPECT_EQ("abWXYZ", bytesOf(out.getData()));
    // The end of the data is 6. Seeking beyond it is refused, so no gap can arise between written
    // bytes.
    EXPECT_EQ("Seek out of range", messageOf([&] { out.seek(7); }));
    EXPECT_EQ("Seek out of range", messageOf([&] { out.seek(-1); }));
    out.seek(0);
    out.write("1", 1);
    // Counts of 0 or less write nothing and leave the position at 1.
    out.write("ignored", 0);
    out.write("ignored", -5);
    EXPECT_EQ("1bWXYZ", bytesOf(out.getData()));
    EXPECT_EQ(1, out.getPosition());
    // At position 6 the end of an INT_MAX write would overflow an int. The source is also a single
    // character, so the call has to fail before any byte is copied.
    out.seek(6);
    EXPECT_STREQ("<memory>", out.getFilename());

    // Refused before anything is allocated for it.
    EXPECT_EQ("Write failed on file <memory>", messageOf([&] { out.write("x", INT_MAX); }));
    EXPECT_EQ(6, out.getData().size());
}

// --- file streams -------------------------------------------------------------------------

TEST(FileStreams, ReportMissingAndUncreatableFiles)
{
    StateGuard guard;
    TempDir dir;
    std::string missing = dir.file("missing.bin");
    EXPECT_EQ("File not found: " + missing, messageOf([&] { core::FileInputStream in(missing.c_str()); }));
    // The folders in this path do not exist, and opening an output file does not create them.
    std::string impossible = dir.file("no/such/folder/out.bin");
    EXPECT_EQ("Failed to open file " + impossible,
              messageOf([&] { core::FileOutputStream out(impossible.c_str()); }));

    dir.write("short.bin", "abc");
    // The path is a temporary that dies with this statement, yet the message below must still
    // contain it, so the stream needs its own copy of the name.
    core::FileInputStream in(dir.file("short.bin").c_str());
    EXPECT_EQ(3, in.availableBytes());
    uint32_t u;
    EXPECT_EQ("Read failed on file " + dir.file("short.bin"), messageOf([&] { in.readUInt32(u); }));
}

TEST(FileStreams, DestructionThroughTheInterfaceClosesTheFile)
{
    StateGuard guard;
    TempDir dir;
    std::string path = dir.file("out.bin");
    {
        // ScopedPtr deletes through the OutputStream pointer. Without a virtual destructor in the
        // interface the file stream would not be properly destroyed, and the bytes might never
        // reach the file.
        core::ScopedPtr<OutputStream> out(new core::FileOutputStream(path.c_str()));
        out->writeUInt32(0x64636261);
    }
    EXPECT_EQ("abcd", dir.read("out.bin"));

    // The streams are of four different classes but are read and destroyed through InputStream
    // alone. The text reader too takes an 8-bit value as one raw character, not as a number.
    core::ScopedPtr<InputStream> streams[] = {
        core::ScopedPtr<InputStream>(new core::FileInputStream(path.c_str())),
        core::ScopedPtr<InputStream>(new ByteArrayInputStream("abcd", 4, true)),
        core::ScopedPtr<InputStream>(new core::TextFileReader(path.c_str())),
        core::ScopedPtr<InputStream>(new core::ZLibDecompressorInputStream(memorySource(zlibStream("abcd", 6)))),
    };
    for (auto& in : streams) {
        uint8_t c;
        in->readUInt8(c);
        EXPECT_EQ('a', c) << in->getFilename();
    }
    core::ScopedPtr<OutputStream> memory(new ByteArrayOutputStream());
    memory->writeUInt32(7);
}

// --- string lengths -----------------------------------------------------------------------

namespace {

// A stream over the count n followed by the three bytes "abc".
using StreamMaker = std::function<std::unique_ptr<InputStream>(const std::string& bytes)>;

// One row of the tables that run the same test over several streams: how to build the stream from
// raw bytes, and what it says when a read goes too far.
struct StreamKind
{
    // Appears in failure messages, and expectBulkAsSingle also treats names that begin with
    // "memory" in a special way, so such a prefix belongs to memory streams alone.
    const char* name;
    StreamMaker make;
    // The text of a read past the end, for a count that is not negative.
    std::string pastTheEnd;
};

// The file maker keeps a reference to dir, so the TempDir must outlive the returned kinds. The
// message of the file kind contains the full path and is therefore built here, once the folder is
// known.
std::vector<StreamKind> streamKinds(const TempDir& dir)
{
    std::string path = dir.file("string.bin");
    return {
        {"memory",
         [](const std::string& bytes) {
             // The bytes are copied because callers hand over temporary strings.
             return std::unique_ptr<InputStream>(
                 new ByteArrayInputStream(bytes.data(), static_cast<int>(bytes.size()), true));
         },
         "not enough bytes to read"},
        {"file",
         [&dir, path](const std::string& bytes) {
             // Each call writes the same file again, so file streams that are open together must
             // be made from equal bytes.
             dir.write("string.bin", bytes);
             return std::unique_ptr<InputStream>(new core::FileInputStream(path.c_str()));
         },
         "Read failed on file " + path},
        {"zlib",
         [](const std::string& bytes) {
             return std::unique_ptr<InputStream>(
                 new core::ZLibDecompressorInputStream(memorySource(zlibStream(bytes, 6))));
         },
         "inflate failed - ran out of available bytes"},
    };
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child process: with the address space a few hundred MiB above what is in use, every
// stream rejects a count of INT_MAX with its own error. 0 when they all do.
int readHugeStringsUnderALimit(const std::vector<StreamKind>& kinds,
                               const std::vector<std::unique_ptr<InputStream>>& streams)
{
    // The first number in statm is the size of the address space in pages. Each way to fail
    // returns its own code, so the exit status names the cause: 2 allocation by the count, 3 limit
    // without effect, 4 and 5 trouble setting it up, 6 no error, 7 wrong message.
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1)
        return 4;
    fclose(statm);
    // Relative to the current size, because a fixed limit could already be exceeded at this point.
    // 300 << 20 adds 300 MiB, far less than the 2 GiB that a string of INT_MAX bytes would need.
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t(300) << 20);
    struct rlimit rl;
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    if (setrlimit(RLIMIT_AS, &rl) != 0)
        return 5;
    // The limit bites: a 2 GiB block cannot be had.
    void* probe = malloc(size_t(1) << 31);
    if (probe)
        return 3;
    for (size_t i = 0; i < streams.size(); ++i) {
        core::String s;
        try {
            streams[i]->readString(s);
            return 6;
        } catch (const std::bad_alloc&) {
            // Getting here means that the stream tried to reserve the memory on the strength of
            // the count alone.
            return 2;
        } catch (const core::Exception& e) {
            // streams[i] was made by kinds[i], so the two vectors must keep the same order.
            if (kinds[i].pastTheEnd != e.getMessage())
                return 7;
        }
    }
    return 0;
}
#endif

} // namespace

TEST(StreamStrings, CountsAreCheckedAgainstWhatRemains)
{
    StateGuard guard;
    TempDir dir;
    for (const StreamKind& kind : streamKinds(dir)) {
        SCOPED_TRACE(kind.name);
        // The count is followed by three bytes. So 4 is one too many, 3 takes them exactly, and 0
        // gives an empty string without touching them. Negative counts get the same message from
        // every kind, before the source is asked for data.
        struct Case
        {
            int32_t n;
            std::string expected;
        } cases[] = {
            {-1, "not enough bytes to read"},
            {INT_MIN, "not enough bytes to read"},
            {INT_MAX, kind.pastTheEnd},
            {4, kind.pastTheEnd},
            {3, "abc"},
            {0, ""},
        };
        for (const Case& c : cases) {
            std::unique_ptr<InputStream> in = kind.make(int32Bytes(c.n) + "abc");
            core::String s;
            std::string message = messageOf([&] { in->readString(s); });
            // The expected column holds either an error message or the string read; without an
            // exception the string is compared.
            EXPECT_EQ(c.expected, message == "(no exception)" ? std::string(s.c_str()) : message) << c.n;
        }
    }
}

TEST(StreamStrings, ZlibStringsLongerThanOnePiece)
{
    // 200000 bytes: several 64 KiB pieces, with a zero in the last one.
    std::string text = patterned(200000);
    // Mapping the bytes to letters removes the zeros of the pattern, so the one set below is the
    // first in the text.
    for (char& c : text)
        c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    text[190000] = '\0';
    core::ZLibDecompressorInputStream in(memorySource(zlibStream(int32Bytes(200000) + text + "tail", 6)));
    core::String s;
    in.readString(s);
    // The zero cuts the string at 190000 characters, but the read must consume the full 200000
    // bytes. Otherwise "tail" would not come next.
    EXPECT_EQ(190000, s.length());
    EXPECT_EQ(0, memcmp(text.data(), s.c_str(), 190000));
    EXPECT_EQ("tail", readAll(in, 4));
}

TEST(StreamStrings, AHugeCountAllocatesNothingLarge)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#else
    // Kinds and streams are built before the child process starts, so their memory is already
    // counted in the size from which the limit is worked out.
    StateGuard guard;
    TempDir dir;
    std::vector<StreamKind> kinds = streamKinds(dir);
    std::vector<std::unique_ptr<InputStream>> streams;
    // Some bytes after the count, so the zlib stream has data to inflate before it runs out.
    for (const StreamKind& kind : kinds)
        streams.push_back(kind.make(int32Bytes(INT_MAX) + patterned(1 << 20)));
    // The statement runs in a child process, which keeps the lowered limit away from the tests
    // that follow. _exit passes the code on without running destructors or exit handlers in the
    // child.
    EXPECT_EXIT(_exit(readHugeStringsUnderALimit(kinds, streams)), ::testing::ExitedWithCode(0), "");
#endif
}

// --- bulk reads ---------------------------------------------------------------------------

namespace {

// The kinds of the string tests, and the memory and file streams reading big-endian.
std::vector<StreamKind> bulkKinds(const TempDir& dir)
{
    std::vector<StreamKind> kinds = streamKinds(dir);
    std::string path = dir.file("big.bin");
    kinds.push_back({"memory big-endian",
                     [](const std::string& bytes) {
                         return std::unique_ptr<InputStream>(new ByteArrayInputStream(
                             bytes.data(), static_cast<int>(bytes.size()), true, ByteOrder::BigEndian));
                     },
                     "not enough bytes to read"});
    kinds.push_back({"file big-endian",
                     [&dir, path](const std::string& bytes) {
                         // A file of its own keeps this kind from overwriting the one that the
                         // plain file kind uses.
                         dir.write("big.bin", bytes);
                         return std::unique_ptr<InputStream>(
                             new core::FileInputStream(path.c_str(), ByteOrder::BigEndian));
                     },
                     "Read failed on file " + path});
    return kinds;
}

// The number is odd, so a type of even size leaves a partial value at the end. It also has room
// for 1 + kBlock values of the largest type: 1001 * 64 = 64064 bytes for Mat4.
const int kBulkBytes = 70001;
const int kBlock = 1000;

// Reads 0, 1 and kBlock values in bulk, then one more than remains, from one stream, and the
// same values one by one from another over the same bytes; the results must agree bit for bit.
template <typename T>
void expectBulkAsSingle(const StreamKind& kind, const char* type, void (InputStream::*single)(T&),
                        void (InputStream::*bulk)(T*, int))
{
    SCOPED_TRACE(type);
    const std::string bytes = patterned(kBulkBytes);
    std::unique_ptr<InputStream> one = kind.make(bytes);
    std::unique_ptr<InputStream> many = kind.make(bytes);
    // Whole values left after the first three counts, which relies on a value having the same size
    // in memory as in the stream. For Vec3 that is (70001 - 1001 * 12) / 12 = 4832 with 5 bytes
    // over, so asking for 4833 must fail.
    const int remaining = (kBulkBytes - (1 + kBlock) * static_cast<int>(sizeof(T))) / static_cast<int>(sizeof(T));
    const int counts[] = {0, 1, kBlock, remaining + 1};
    // Both streams continue from one count to the next. The failing count has to stay last,
    // because afterwards the streams may stand at different positions.
    for (int n : counts) {
        SCOPED_TRACE(n);
        const bool pastTheEnd = n == counts[3];
        // One value more than asked for, which no read may touch (no std::vector: bool).
        const size_t size = static_cast<size_t>(n) + 1;
        std::unique_ptr<T[]> expected(new T[size]), got(new T[size]);
        // A known filling makes it visible which elements the bulk read wrote; the copy in
        // untouched keeps it for comparison.
        memset(static_cast<void*>(got.get()), 0xa5, size * sizeof(T));
        std::string untouched(reinterpret_cast<const char*>(got.get()), size * sizeof(T));
        std::string singleError = "(no exception)";
        // Stops at the first failing read, so singleError holds the message that the bulk read
        // must give as well.
        for (int i = 0; i < n && singleError == "(no exception)"; ++i)
            singleError = messageOf([&] { (one.get()->*single)(expected[static_cast<size_t>(i)]); });
        int before = many->getPosition();
        std::string bulkError = messageOf([&] { (many.get()->*bulk)(got.get(), n); });
        EXPECT_EQ(singleError, bulkError);
        // The element after the last one asked for must still hold the filling, also when the read
        // fails.
        EXPECT_EQ(0, memcmp(&got[static_cast<size_t>(n)], untouched.data() + n * sizeof(T), sizeof(T)));
        if (!pastTheEnd) {
            EXPECT_EQ("(no exception)", bulkError);
            EXPECT_EQ(0, memcmp(expected.get(), got.get(), static_cast<size_t>(n) * sizeof(T)));
            EXPECT_EQ(one->getPosition(), many->getPosition());
        } else {
            EXPECT_EQ(kind.pastTheEnd, bulkError);
            // A memory stream checks the count before it copies anything.
            if (std::string(kind.name).find("memory") == 0) {
                EXPECT_EQ(before, many->getPosition());
                EXPECT_EQ(0, memcmp(got.get(), untouched.data(), size * sizeof(T)));
            }
        }
    }
}

} // namespace

TEST(BulkReads, AgreeWithTheSingleReadsUpToTheEnd)
{
    StateGuard guard;
    TempDir dir;
    // A value type added to InputStream needs its own line in this loop, with its single and its
    // bulk method.
    for (const StreamKind& kind : bulkKinds(dir)) {
        SCOPED_TRACE(kind.name);
        expectBulkAsSingle<uint8_t>(kind, "uint8", &InputStream::readUInt8, &InputStream::readUInt8s);
        expectBulkAsSingle<int8_t>(kind, "int8", &InputStream::readInt8, &InputStream::readInt8s);
        expectBulkAsSingle<uint16_t>(kind, "uint16", &InputStream::readUInt16, &InputStream::readUInt16s);
        expectBulkAsSingle<int16_t>(kind, "int16", &InputStream::readInt16, &InputStream::readInt16s);
        expectBulkAsSingle<uint32_t>(kind, "uint32", &InputStream::readUInt32, &InputStream::readUInt32s);
        expectBulkAsSingle<int32_t>(kind, "int32", &InputStream::readInt32, &InputStream::readInt32s);
        expectBulkAsSingle<float>(kind, "float", &InputStream::readFloat, &InputStream::readFloats);
        expectBulkAsSingle<double>(kind, "double", &InputStream::readDouble, &InputStream::readDoubles);
        expectBulkAsSingle<bool>(kind, "bool", &InputStream::readBool, &InputStream::readBools);
        expectBulkAsSingle<core::Vec2>(kind, "Vec2", &InputStream::readVec2, &InputStream::readVec2s);
        expectBulkAsSingle<core::Vec3>(kind, "Vec3", &InputStream::readVec3, &InputStream::readVec3s);
        expectBulkAsSingle<core::Vec4>(kind, "Vec4", &InputStream::readVec4, &InputStream::readVec4s);
        expectBulkAsSingle<core::Mat3>(kind, "Mat3", &InputStream::readMat3, &InputStream::readMat3s);
        expectBulkAsSingle<core::Mat4x3>(kind, "Mat4x3", &InputStream::readMat4x3, &InputStream::readMat4x3s);
        expectBulkAsSingle<core::Mat4>(kind, "Mat4", &InputStream::readMat4, &InputStream::readMat4s);
        expectBulkAsSingle<core::Quat>(kind, "Quat", &InputStream::readQuat, &InputStream::readQuats);
    }
}

TEST(BulkReads, NegativeCountsReadNothing)
{
    StateGuard guard;
    TempDir dir;
    for (const StreamKind& kind : bulkKinds(dir)) {
        std::unique_ptr<InputStream> in = kind.make("abcdefgh");
        float f;
        core::Vec3 v;
        EXPECT_EQ("not enough bytes to read", messageOf([&] { in->readFloats(&f, -1); })) << kind.name;
        // INT_MIN * 12 wraps to 0 in 32 bits, so a check made on the byte count could take this
        // for an empty read. The count itself has to be tested first.
        EXPECT_EQ("not enough bytes to read", messageOf([&] { in->readVec3s(&v, INT_MIN); })) << kind.name;
        // The eight bytes are still there, which shows that the refused calls consumed nothing.
        EXPECT_EQ("abcdefgh", readAll(*in, 8)) << kind.name;
    }
}

// --- zlib ---------------------------------------------------------------------------------

TEST(ZlibStream, DeliversEverythingThenRunsOut)
{
    std::string data = patterned(100000);
    core::ZLibDecompressorInputStream in(memorySource(zlibStream(data, 6)));
    // Before the end the test asks just for a positive number, since it does not know the exact
    // amount; after the last byte it must be 0.
    EXPECT_GT(in.availableBytes(), 0);
    EXPECT_EQ(data.substr(0, 10), readAll(in, 10));
    EXPECT_EQ(data.substr(10), readAll(in, 100000 - 10));
    // The position counts decompressed bytes, not bytes of the packed source.
    EXPECT_EQ(100000, in.getPosition());
    EXPECT_EQ(0, in.availableBytes());
    uint8_t c;
    EXPECT_EQ("inflate failed - ran out of available bytes", messageOf([&] { in.readUInt8(c); }));
    EXPECT_STREQ("<memory>", in.getFilename());
    // Even going back to the start is refused.
    EXPECT_EQ("zlib stream does not support seeking", messageOf([&] { in.seek(0); }));
}

TEST(ZlibStream, TruncatedDataRunsOutWhereItEnds)
{
    std::string data = patterned(100000);
    std::string packed = zlibStream(data, 6);
    core::ZLibDecompressorInputStream in(memorySource(packed.substr(0, packed.size() / 2)));
    std::string delivered;
    // The loop has no end of its own and stops when readAll throws. Bytes from the failing read
    // are not added, so delivered grows in steps of 1000.
    std::string message = messageOf([&] {
        for (;;)
            delivered += readAll(in, 1000);
    });
    EXPECT_EQ("inflate failed - ran out of available bytes", message);
    EXPECT_GT(delivered.size(), 0u);
    EXPECT_LT(delivered.size(), data.size());
    // What came out before the error must be a correct beginning of the data.
    EXPECT_EQ(data.substr(0, delivered.size()), delivered);
}

TEST(ZlibStream, DamagedDataIsReported)
{
    std::string data = patterned(100000);
    const std::string packed = zlibStream(data, 6);
    // The first byte of the deflate data, and the last of the checksum.
    for (size_t at : {size_t(2), packed.size() - 1}) {
        std::string damaged = packed;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        core::ZLibDecompressorInputStream in(memorySource(damaged));
        EXPECT_EQ("inflate failed (-3)", messageOf([&] { readAll(in, 100000); })) << at;
    }

    // The text does not begin with a valid zlib header, and availableBytes has to inflate to find
    // out whether data is left, so the error already comes from there.
    core::ZLibDecompressorInputStream plain(memorySource("not zlib data at all"));
    EXPECT_EQ("inflate failed (-3)", messageOf([&] { plain.availableBytes(); }));
}

TEST(ZlibStream, SkipReadsAndDiscards)
{
    std::string data = patterned(100000);
    core::ZLibDecompressorInputStream in(memorySource(zlibStream(data, 6)));
    // With no seeking, moving forward means decompressing the bytes in between. The value read
    // next must be the four bytes at offset 70000.
    in.skip(70000);
    EXPECT_EQ(70000, in.getPosition());
    uint32_t u;
    in.readUInt32(u);
    uint32_t expected;
    memcpy(&expected, data.data() + 70000, 4);
    EXPECT_EQ(expected, u);
    // The stream stands at 70004, so 29996 bytes remain and the skip runs out on the way.
    EXPECT_EQ("inflate failed - ran out of available bytes", messageOf([&] { in.skip(100000); }));
}

TEST(ZlibStream, NamesItsFileSource)
{
    StateGuard guard;
    TempDir dir;
    dir.write("packed.z", zlibStream("hello", 6));
    std::string path = dir.file("packed.z");
    core::ZLibDecompressorInputStream in(core::SharedPtr<InputStream>(new core::FileInputStream(path.c_str())));
    // The decompressor has no name of its own and reports that of its source.
    EXPECT_STREQ(path.c_str(), in.getFilename());
    EXPECT_EQ("hello", readAll(in, 5));
}

TEST(ZlibStream, KeepsItsSourceAlive)
{
    InputStream* raw = nullptr;
    std::unique_ptr<core::ZLibDecompressorInputStream> in;
    {
        core::SharedPtr<InputStream> source = memorySource(zlibStream("still here", 6));
        raw = source.get();
        EXPECT_EQ(1, referenceCount(raw));
        in.reset(new core::ZLibDecompressorInputStream(source));
        // One reference belongs to the local handle and one to the decompressor. When the scope
        // ends the second keeps the source alive, and resetting the decompressor releases it.
        EXPECT_EQ(2, referenceCount(raw));
    }
    EXPECT_EQ(1, referenceCount(raw));
    EXPECT_EQ("still here", readAll(*in, 10));
    in.reset();
    // raw points to a deleted object by now; it is used here just to ask for a count, not to reach
    // the object.
    EXPECT_EQ(0, referenceCount(raw));
}

// --- text streams -------------------------------------------------------------------------

TEST(TextStreams, WriteAndReadValuesAsText)
{
    StateGuard guard;
    TempDir dir;
    std::string path = dir.file("values.txt");
    {
        core::TextFileWriter out(path.c_str());
        // The writer puts nothing between values, so the test separates them itself; without a
        // space -5 and the next number would run together.
        auto space = [&out] { out.write(" ", 1); };
        out.writeInt32(-5);
        space();
        out.writeUInt32(4294967295u);
        space();
        out.writeInt16(-1);
        space();
        out.writeFloat(0.5f);
        space();
        out.writeDouble(-2.25);
        space();
        out.writeBool(true);
        space();
        out.writeString(core::String("word"));
        space();
        // A character pointer is written with its length in front and a core::String without one,
        // so this gives 3abc while the line for "word" gives just word.
        out.writeString("abc");
        out.write("\n", 1);
        out.writeUInt8('Q');
        out.write("rest of line\nnext", 17);
        EXPECT_STREQ(path.c_str(), out.getFilename());
    }
    // Unsigned 4294967295 is written as -1 and the 16-bit -1 as 65535. Both keep their bits, and
    // the reader converts them back to the values that were written.
    EXPECT_EQ("-5 -1 65535 0.500000 -2.250000 true word 3abc\nQrest of line\nnext", dir.read("values.txt"));

    core::TextFileReader in(path.c_str());
    int32_t i32;
    uint32_t u32;
    int16_t i16;
    float f;
    double d;
    bool b;
    core::String word, counted, line;
    in.readInt32(i32);
    in.readUInt32(u32);
    in.readInt16(i16);
    in.readFloat(f);
    in.readDouble(d);
    in.readBool(b);
    in.readString(word);
    in.readString(counted);
    uint8_t q;
    // The newline that ended 3abc is not delivered here: the next 8-bit value is the Q.
    in.readUInt8(q);
    in.readLine(line);
    EXPECT_EQ(-5, i32);
    EXPECT_EQ(4294967295u, u32);
    EXPECT_EQ(-1, i16);
    EXPECT_EQ(0.5f, f);
    EXPECT_EQ(-2.25, d);
    EXPECT_TRUE(b);
    EXPECT_STREQ("word", word.c_str());
    EXPECT_STREQ("3abc", counted.c_str());
    EXPECT_EQ('Q', q);
    EXPECT_STREQ("rest of line", line.c_str());
    // The last line has no newline and ends with the file.
    in.readLine(line);
    EXPECT_STREQ("next", line.c_str());
    EXPECT_EQ(0, in.availableBytes());
    // At the end of the text a string read gives an empty string and no exception, unlike the
    // binary streams.
    in.readString(word);
    EXPECT_STREQ("", word.c_str());
}

TEST(TextStreams, BulkReadsTakeOneTokenPerValue)
{
    StateGuard guard;
    TempDir dir;
    // Spaces and newlines separate tokens alike. The Vec3 takes three of them, one per component,
    // so the integers begin at 7, and a bool may be written as a word or as a number.
    dir.write("values.txt", "1.5 -2 3e1\n7 8 true 0 4");
    core::TextFileReader in(dir.file("values.txt").c_str());
    core::Vec3 v;
    int32_t ints[2];
    bool flags[2];
    uint16_t u16;
    in.readVec3s(&v, 1);
    in.readInt32s(ints, 2);
    in.readBools(flags, 2);
    in.readUInt16s(&u16, 1);
    EXPECT_EQ(1.5f, v.x);
    EXPECT_EQ(-2.0f, v.y);
    EXPECT_EQ(30.0f, v.z);
    EXPECT_EQ(7, ints[0]);
    EXPECT_EQ(8, ints[1]);
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    EXPECT_EQ(4, u16);
}

TEST(TextStreams, TokensConvertAsAtofAndAtoiDo)
{
    StateGuard guard;
    TempDir dir;
    // The tokens cover overflow to infinity, underflow to a signed zero, hexadecimal, special
    // names, and text that is a number just in part or not at all.
    const char* tokens[] = {"1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "0x1.8p1", "0X10", "+2.5", "--1",
                            "-+1", "1.5e", ".5", "-.", "nan", "inf", "-Infinity", "12abc", "0x", "1e+2", "007"};
    std::string text;
    for (const char* t : tokens)
        text += std::string(t) + "\n";
    // The list is written twice, because the first loop reads it as doubles and the second as
    // integers. The results differ: 0X10 is 16 for atof but 0 for atoi, which stops at the X.
    dir.write("numbers.txt", text + text);
    core::TextFileReader in(dir.file("numbers.txt").c_str());
    for (const char* t : tokens) {
        double d;
        in.readDouble(d);
        double expected = atof(t);
        // A NaN is not equal to itself, so it needs a test of its own.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(d)) << t;
        else
            EXPECT_EQ(expected, d) << t;
        // -0.0 equals 0.0 in a comparison, so the sign is checked separately; -1e-400 must give
        // the negative zero.
        EXPECT_EQ(std::signbit(expected), std::signbit(d)) << t;
    }
    for (const char* t : tokens) {
        int32_t i;
        in.readInt32(i);
        EXPECT_EQ(atoi(t), i) << t;
    }
}
