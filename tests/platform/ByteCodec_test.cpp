/*
 * Checks that bytes written by ByteWriter come back unchanged through ByteReader, and that damaged
 * input is refused with the right fault. One small sample message, written by sample() and read by
 * readSample(), feeds most of the tests. The table test edits a fresh copy of that message for
 * each case, so the expected faults depend on its exact byte layout.
 */
#include "platform/ByteCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::ByteFault;
using platform::ByteReader;
using Bytes = std::vector<uint8_t>;

// A string "abc" then a count of 2 items of 4 bytes and the two items.
Bytes sample()
{
    // The layout the edits below rely on: the text length at offsets 0 to 3, the text at 4 to 6,
    // the count at 7 to 10, the u32 at 11 to 14 and the u64 at 15 to 22, 23 bytes in all.
    platform::ByteWriter<Bytes> w;
    w.string(std::string("abc"));
    w.u32(2);
    w.u32(0x11223344);
    w.u64(0x0102030405060708ull);
    return w.bytes();
}

// The sample read back, true when every read held.
bool readSample(ByteReader& r, std::string& text, uint32_t& first)
{
    uint32_t count = 0;
    uint64_t second = 0;
    // The && chain stops at the first failed read, so the fault seen afterwards belongs to that
    // read. The count is read with an item size of 4 and an upper bound of 8.
    return r.string(text) && r.count(count, 4, 8) && r.u32(first) && r.u64(second);
}

TEST(ByteCodec, WritesLittleEndianAndReadsBackWhole)
{
    const Bytes bytes = sample();
    const Bytes expected = {3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(expected, bytes);
    ByteReader r(bytes.data(), bytes.size());
    std::string text;
    uint32_t first = 0;
    ASSERT_TRUE(readSample(r, text, first));
    EXPECT_EQ("abc", text);
    EXPECT_EQ(0x11223344u, first);
    EXPECT_TRUE(r.done());
}

// Cut, padded and lying lengths: each refused with its fault, and nothing read after the first.
TEST(ByteCodec, CutPaddedAndLyingLengthsAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> edit;
        bool readsHold;
        bool done;
        ByteFault fault;
    };
    // After the count 12 bytes remain, so 4 items of 4 bytes (16) give CountBeyond. A count of 9
    // would not fit either, yet gives TooMany, because the bound of 8 takes precedence. With the
    // text length cut to 2, the count is read one byte early from 'c', 2, 0, 0, which is 0x263 or
    // 611, hence TooMany.
    const Case cases[] = {
        {"whole", [](Bytes&) {}, true, true, ByteFault::None},
        {"padded by a byte", [](Bytes& b) { b.push_back(0); }, true, false, ByteFault::None},
        {"cut inside the last number", [](Bytes& b) { b.pop_back(); }, false, false, ByteFault::Cut},
        {"cut inside the first length", [](Bytes& b) { b.resize(3); }, false, false, ByteFault::Cut},
        {"empty", [](Bytes& b) { b.clear(); }, false, false, ByteFault::Cut},
        {"a string longer than what remains", [](Bytes& b) { b[0] = 200; }, false, false, ByteFault::LengthBeyond},
        {"a string length of 2^32 - 1", [](Bytes& b) { b[0] = b[1] = b[2] = b[3] = 0xff; }, false, false,
         ByteFault::LengthBeyond},
        {"a string shorter than it was", [](Bytes& b) { b[0] = 2; }, false, false, ByteFault::TooMany},
        {"a count whose items cannot fit", [](Bytes& b) { b[7] = 4; }, false, false, ByteFault::CountBeyond},
        {"a count past its bound", [](Bytes& b) { b[7] = 9; }, false, false, ByteFault::TooMany},
        {"a count of 2^32 - 1", [](Bytes& b) { b[7] = b[8] = b[9] = b[10] = 0xff; }, false, false,
         ByteFault::TooMany},
    };
    for (const Case& c : cases) {
        Bytes bytes = sample();
        c.edit(bytes);
        ByteReader r(bytes.data(), bytes.size());
        std::string text;
        uint32_t first = 0;
        EXPECT_EQ(c.readsHold, readSample(r, text, first)) << c.name;
        EXPECT_EQ(c.done, r.done()) << c.name;
        EXPECT_EQ(c.fault, r.fault()) << c.name;
        if (c.fault == ByteFault::None)
            continue;
        // The first failure sticks, though bytes remain.
        uint32_t more = 0;
        EXPECT_FALSE(r.u32(more)) << c.name;
        EXPECT_EQ(c.fault, r.fault()) << c.name;
    }
}

TEST(ByteCodec, BytesInPlaceStayInsideTheBuffer)
{
    const Bytes bytes = sample();
    ByteReader r(bytes.data(), bytes.size());
    const uint8_t* at = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(r.span(at, length));
    EXPECT_EQ(bytes.data() + 4, at);
    EXPECT_EQ(3u, length);
    // Taking all that is left is allowed, and so is taking zero bytes at the very end; one byte
    // more is a Cut.
    ASSERT_TRUE(r.take(r.left(), at));
    EXPECT_TRUE(r.done());
    EXPECT_TRUE(r.take(0, at));
    EXPECT_FALSE(r.take(1, at));
    EXPECT_EQ(ByteFault::Cut, r.fault());
    // No buffer reads as an empty one.
    ByteReader none(nullptr, 16);
    EXPECT_EQ(0u, none.left());
    EXPECT_FALSE(none.u32(length));
}

// A count of items of one byte each may take every byte left.
TEST(ByteCodec, ACountMayTakeEveryByteLeft)
{
    const Bytes bytes = {3, 0, 0, 0, 'x', 'y', 'z'};
    ByteReader r(bytes.data(), bytes.size());
    uint32_t count = 0;
    EXPECT_TRUE(r.count(count, 1));
    EXPECT_EQ(3u, count);
    // With the last byte withheld, 3 items of one byte face only 2 bytes.
    ByteReader tight(bytes.data(), bytes.size() - 1);
    EXPECT_FALSE(tight.count(count, 1));
    EXPECT_EQ(ByteFault::CountBeyond, tight.fault());
}

} // namespace
