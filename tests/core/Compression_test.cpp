/*
 * Checks core::uncompress, core::compress and the zlib streams they exchange. Streams made by
 * zlibStream from a repeating pattern are unpacked, inspected byte by byte against RFC 1950, or
 * damaged in chosen places. Failures arrive as exceptions, which the helpers turn into text so
 * that a table can compare them, with an empty text for success. The buffer tests also settle what
 * happens to spare room and to null or negative arguments.
 */
#include "core/src/Compression"
#include "core/src/Exception"

#include "support/Dla2Builder.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using testing_support::messageOf;
using testing_support::zlibStream;

namespace {

// 100,000 bytes of a repeating but not trivial pattern.
std::string patterned()
{
    // An eight-letter cycle whose letters move up by 0 to 4, changing after 997 bytes: byte 996 is
    // 'h' unshifted, byte 997 is 'o' + 1 = 'p'.
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>("delvhold"[i % 8] + (i / 997) % 5);
    return bytes;
}

// The message uncompress throws, or "" when it succeeds.
std::string uncompressFailure(const std::string& stream, int dstLen)
{
    // The extra byte gives dst real storage even when dstLen is 0, where an empty vector may
    // return a null pointer.
    std::vector<char> dst(static_cast<size_t>(dstLen) + 1);
    try {
        core::uncompress(stream.data(), static_cast<int>(stream.size()), dst.data(), dstLen);
    } catch (const core::Exception& e) {
        return e.getMessage();
    }
    return "";
}

// Adler-32 as RFC 1950 defines it, the trailer of every zlib stream.
uint32_t adler32(const std::string& bytes)
{
    // a starts at 1, so empty input gives 1. For the single byte 'a' (97) both sums become 98 and
    // the result is 0x00620062.
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

const char* const kBufError = "not enough room in the output buffer (Z_BUF_ERROR)";
const char* const kDataError = "corrupted or incomplete data (Z_DATA_ERROR)";

} // namespace

TEST(Compression, RoundTripAtEveryLevel)
{
    const std::string text = patterned();
    for (int level : {-1, 0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        std::string stream = zlibStream(text, level);
        // Level 0 stores the data without compressing it, so the size bound cannot hold there.
        if (level != 0) {
            EXPECT_LT(stream.size(), text.size() / 4);
        }
        std::vector<char> back(text.size());
        EXPECT_EQ(0, core::uncompress(stream.data(), static_cast<int>(stream.size()), back.data(),
                                      static_cast<int>(back.size())));
        EXPECT_EQ(text, std::string(back.begin(), back.end()));
    }
}

TEST(Compression, StreamsAreZlibStreamsOfRfc1950)
{
    for (const std::string& text : {patterned(), std::string()}) {
        std::string stream = zlibStream(text, 6);
        // Two header bytes and four of checksum are read below, so a shorter stream has to end the
        // test here.
        ASSERT_GE(stream.size(), 6u);
        unsigned char cmf = static_cast<unsigned char>(stream[0]);
        unsigned char flg = static_cast<unsigned char>(stream[1]);
        EXPECT_EQ(8, cmf & 0x0f);   // deflate
        // The two header bytes, read as one big-endian number, must be a multiple of 31: 0x78 0x9c
        // is 30876 = 31 * 996.
        EXPECT_EQ(0, (cmf * 256 + flg) % 31);
        uint32_t trailer = 0;
        for (size_t i = stream.size() - 4; i < stream.size(); ++i)
            trailer = trailer << 8 | static_cast<unsigned char>(stream[i]);
        EXPECT_EQ(adler32(text), trailer);
    }
}

TEST(Compression, EmptyInputGivesAValidStream)
{
    std::string stream = zlibStream(std::string(), 6);
    EXPECT_LE(stream.size(), 16u);
    EXPECT_EQ("", uncompressFailure(stream, 0));
    // A null destination is accepted when its length is 0, as nothing is written.
    EXPECT_EQ(0, core::uncompress(stream.data(), static_cast<int>(stream.size()), nullptr, 0));
}

TEST(Compression, DamagedStreamsGiveTheirZlibText)
{
    const std::string text = patterned();
    const int size = static_cast<int>(text.size());
    const std::string stream = zlibStream(text, 6);
    std::string flipped = stream;
    // The compressed data stays whole, so the error can come just from comparing the checksum
    // after unpacking.
    flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
    std::string headerless = stream;
    // The low four bits of the first byte name the method, and 0 is not deflate's 8.
    headerless[0] = 0x00;

    // Output that does not fit and input that ends early must give different texts. Input cut by
    // one byte stays a data error even with ten bytes of room to spare.
    struct Case
    {
        const char* name;
        std::string stream;
        int dstLen;
        const char* message;
    } cases[] = {
        {"intact", stream, size, ""},
        {"one byte too small a buffer", stream, size - 1, kBufError},
        {"far too small a buffer", stream, 10, kBufError},
        {"last checksum byte flipped", flipped, size, kDataError},
        {"cut in the middle", stream.substr(0, stream.size() / 2), size, kDataError},
        {"cut by one byte, inside the checksum", stream.substr(0, stream.size() - 1), size, kDataError},
        {"checksum missing", stream.substr(0, stream.size() - 4), size, kDataError},
        {"cut by one byte into a larger buffer", stream.substr(0, stream.size() - 1), size + 10, kDataError},
        {"no bytes", std::string(), size, kDataError},
        {"not a zlib header", headerless, size, kDataError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message, uncompressFailure(c.stream, c.dstLen));
    }
}

TEST(Compression, ALargerBufferSucceedsWithItsTailZeroed)
{
    const std::string text = patterned();
    const std::string stream = zlibStream(text, 6);
    // Filled with 0xaa so that the zeros expected in the tail must have been written by
    // uncompress.
    std::vector<char> dst(text.size() + 100, '\xaa');
    int produced = -1;
    EXPECT_EQ(0, core::uncompress(stream.data(), static_cast<int>(stream.size()), dst.data(),
                                  static_cast<int>(dst.size()), &produced));
    EXPECT_EQ(static_cast<int>(text.size()), produced);
    EXPECT_EQ(text, std::string(dst.begin(), dst.begin() + static_cast<long>(text.size())));
    EXPECT_EQ(std::string(100, '\0'), std::string(dst.begin() + static_cast<long>(text.size()), dst.end()));
}

TEST(Compression, InvalidArgumentsGiveTheirTexts)
{
    const char source[] = "some bytes";
    char dst[64];
    int length = 0;
    // The caller owns the array compress returns and frees it with delete[]; here that happens at
    // once, since the error text is what counts.
    auto compressFailure = [&](int srcLen, int level) -> std::string {
        try {
            delete[] core::compress(source, srcLen, &length, level);
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return "";
    };
    EXPECT_EQ("unspecified error in compress()", compressFailure(10, 10));
    EXPECT_EQ("unspecified error in compress()", compressFailure(10, -2));
    EXPECT_EQ("unspecified error in compress()", compressFailure(-1, 6));
    // The bound is taken before a byte of the source is read.
    EXPECT_EQ("out of memory (Z_MEM_ERROR)", compressFailure(INT_MAX, 6));

    const std::string stream = zlibStream("some bytes", 6);
    // The first pair spoils the source length and the second the destination length, with the
    // other one valid.
    for (auto lengths : {std::pair<int, int>{-1, 10}, {static_cast<int>(stream.size()), -1}}) {
        EXPECT_EQ("unspecified error in uncompress()",
                  messageOf([&] { core::uncompress(stream.data(), lengths.first, dst, lengths.second); }))
            << "for " << lengths.first << ", " << lengths.second;
    }
}
