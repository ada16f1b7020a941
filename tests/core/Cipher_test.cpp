/*
 * Checks the two ciphers of core: a stream cipher with a variable key length, compared with the
 * RFC 6229 keystream, and XTEA on 64-bit blocks. Known vectors fix the exact output, and round
 * trips through separate and shared buffers show that decrypting undoes encrypting. Further tests
 * pin the edges a caller meets: lengths below one, refused keys and bytes past the last whole
 * block. Expected bytes come from hex through hexBytes or words, while bulk input comes from text.
 */
#include "core/src/Cipher"
#include "core/src/Exception"

#include "support/Messages.h"
#include "support/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using testing_support::hexBytes;

namespace {

// Byte i is i * 31 + 7 cut to eight bits, so the text starts 7, 38, 69. As 31 is odd, the pattern
// runs through 256 different bytes before repeating, zero and values above 127 among them.
std::string text(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(i * 31 + 7);
    return out;
}

} // namespace

// RFC 6229, section 2: the keystream at offsets 768, 1008 and 1024 is what enciphering zeros
// gives at 0, 240 and 256 once 768 bytes are dropped.
TEST(Cipher, Rfc6229KeystreamAfterDropping768Bytes)
{
    struct Vector
    {
        const char* key;
        const char* at768;
        const char* at1008;
        const char* at1024;
    } vectors[] = {
        {"0102030405", "eb 62 63 8d 4f 0b a1 fe 9f ca 20 e0 5b f8 ff 2b",
         "45 12 90 48 e6 a0 ed 0b 56 b4 90 33 8f 07 8d a5", "30 ab bc c7 c2 0b 01 60 9f 23 ee 2d 5f 6b b7 df"},
        {"0102030405060708090a0b0c0d0e0f10", "ec cb e1 3d e1 fc c9 1c 11 a0 b2 6c 0b c8 fa 4d",
         "e7 a7 25 74 f8 78 2a e2 6a ab cf 9e bc d6 60 65", "bd f0 32 4e 60 83 dc c6 d3 ce dd 3c a8 c5 3c 16"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key);
        std::vector<uint8_t> key = hexBytes(v.key);
        // 272 bytes cover keystream offsets 768 to 1039, just enough for the last 16 bytes
        // compared. The 0xee filling makes output that was not written fail the comparison.
        std::vector<uint8_t> zeros(272, 0), out(272, 0xee);
        core::encrypt(zeros.data(), out.data(), 272, key.data(), static_cast<int>(key.size()));
        EXPECT_EQ(hexBytes(v.at768), std::vector<uint8_t>(out.begin(), out.begin() + 16));
        EXPECT_EQ(hexBytes(v.at1008), std::vector<uint8_t>(out.begin() + 240, out.begin() + 256));
        EXPECT_EQ(hexBytes(v.at1024), std::vector<uint8_t>(out.begin() + 256, out.begin() + 272));
    }
}

TEST(Cipher, DecryptGivesTheInputBackAlsoInPlace)
{
    const std::string key = "sixteen byte key";
    const std::string plain = text(1000);
    std::string sealed(plain.size(), '\0');
    core::encrypt(plain.data(), sealed.data(), 1000, key.data(), 16);
    // Without this check a cipher that merely copies its input would pass the round trip below.
    EXPECT_NE(plain, sealed);

    std::string opened(plain.size(), '\0');
    core::decrypt(sealed.data(), opened.data(), 1000, key.data(), 16);
    EXPECT_EQ(plain, opened);

    std::string inPlace = plain;
    core::encrypt(inPlace.data(), inPlace.data(), 1000, key.data(), 16);
    // Source and destination are the same memory here, so a byte overwritten before it is read
    // would make this differ from the two-buffer result.
    EXPECT_EQ(sealed, inPlace);
    core::decrypt(inPlace.data(), inPlace.data(), 1000, key.data(), 16);
    EXPECT_EQ(plain, inPlace);
}

TEST(Cipher, EveryCallStartsFromTheKey)
{
    const char key[] = {1, 2, 3};
    const std::string plain = text(64);
    std::string whole(64, '\0'), halves(64, '\0');
    core::encrypt(plain.data(), whole.data(), 64, key, 3);
    core::encrypt(plain.data(), halves.data(), 32, key, 3);
    core::encrypt(plain.data() + 32, halves.data() + 32, 32, key, 3);
    EXPECT_EQ(whole.substr(0, 32), halves.substr(0, 32));
    // The second half was enciphered with the keystream from its start again, not from offset 32.
    // A message split over two calls therefore does not equal the same message sent in one.
    EXPECT_NE(whole.substr(32), halves.substr(32));
}

TEST(Cipher, NothingHappensForLengthsBelowOne)
{
    const char key[] = {9};
    const std::string plain = "abcd";
    for (int len : {0, -1, -100}) {
        std::string dst = "untouched";
        core::encrypt(plain.data(), dst.data(), len, key, 1);
        EXPECT_EQ("untouched", dst);
    }
}

TEST(Cipher, AKeyShorterThanOneByteIsRefused)
{
    char dst[8] = {};
    for (int keyLen : {0, -1}) {
        // Length 0 is tried as well, because the key has to be checked before the early return for
        // empty data.
        for (int len : {0, 8}) {
            EXPECT_EQ("invalid key length",
                      testing_support::messageOf([&] { core::encrypt("12345678", dst, len, "k", keyLen); }))
                << "for key length " << keyLen;
        }
    }
    EXPECT_THROW(core::decrypt("12345678", dst, 8, "", 0), core::Exception);
}

namespace {

// Words from the big-endian hex of a published vector, as its reference code reads them.
std::vector<uint32_t> words(const char* hex)
{
    std::vector<uint8_t> bytes = hexBytes(hex);
    std::vector<uint32_t> out;
    // Stops before an incomplete group, so one to three bytes left over are dropped. "41424344"
    // becomes 0x41424344.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        out.push_back(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    return out;
}

} // namespace

TEST(Xtea, PublishedVectorsBothWays)
{
    struct Vector
    {
        const char* key;
        const char* plain;
        const char* sealed;
    } vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "4142434445464748", "497df3d072612cb5"},
        {"000102030405060708090a0b0c0d0e0f", "4141414141414141", "e78f2d13744341d8"},
        {"000102030405060708090a0b0c0d0e0f", "5a5b6e278948d77f", "4141414141414141"},
        {"00000000000000000000000000000000", "4142434445464748", "a0390589f8b8efa5"},
        {"00000000000000000000000000000000", "4141414141414141", "ed23375a821a8c2d"},
        {"00000000000000000000000000000000", "70e1225d6e4e7655", "4141414141414141"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.plain);
        std::vector<uint32_t> key = words(v.key), block = words(v.plain);
        core::xteaEncipherBlock(block.data(), key.data());
        EXPECT_EQ(words(v.sealed), block);
        // Works on the block just enciphered in place, so this step undoes real output and not the
        // table's copy of it.
        core::xteaDecipherBlock(block.data(), key.data());
        EXPECT_EQ(words(v.plain), block);
    }
}

// Bytes become words little-endian, first word first; the tail past the last whole block is left
// as dst had it, and a round trip gives every length back.
TEST(Xtea, BuffersAreLittleEndianBlocksWithTheTailUntouched)
{
    const uint32_t key[4] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c};
    const std::string plain = text(64);
    for (int len : {0, 1, 7, 8, 9, 15, 17, 63}) {
        SCOPED_TRACE(len);
        std::string sealed(64, '#');
        core::xteaEncipher(plain.data(), sealed.data(), len, key);
        // Rounds down to whole 8-byte blocks: 7 gives 0, 15 gives 8 and 17 gives 16.
        int whole = len / 8 * 8;
        EXPECT_EQ(std::string(64 - whole, '#'), sealed.substr(whole));
        for (int at = 0; at < whole; at += 8) {
            uint32_t block[2];
            for (int w = 0; w < 2; ++w) {
                // Read as unsigned bytes, since a negative char would be sign-extended and set the
                // higher bits of the word.
                const auto* b = reinterpret_cast<const uint8_t*>(plain.data() + at + 4 * w);
                block[w] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            }
            core::xteaEncipherBlock(block, key);
            std::string expected(8, '\0');
            // Takes the words apart low byte first: i = 5 picks block[1] shifted right by 8.
            for (int i = 0; i < 8; ++i)
                expected[size_t(i)] = static_cast<char>(block[i / 4] >> (8 * (i % 4)));
            EXPECT_EQ(expected, sealed.substr(size_t(at), 8)) << "block at " << at;
        }

        std::string opened = sealed;
        core::xteaDecipher(opened.data(), opened.data(), len, key);
        EXPECT_EQ(plain.substr(0, size_t(whole)), opened.substr(0, size_t(whole)));
        EXPECT_EQ(std::string(64 - whole, '#'), opened.substr(whole));
    }
}
