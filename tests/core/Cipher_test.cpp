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
    EXPECT_NE(plain, sealed);

    std::string opened(plain.size(), '\0');
    core::decrypt(sealed.data(), opened.data(), 1000, key.data(), 16);
    EXPECT_EQ(plain, opened);

    std::string inPlace = plain;
    core::encrypt(inPlace.data(), inPlace.data(), 1000, key.data(), 16);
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
        for (int len : {0, 8}) {
            EXPECT_EQ("invalid key length",
                      testing_support::messageOf([&] { core::encrypt("12345678", dst, len, "k", keyLen); }))
                << "for key length " << keyLen;
        }
    }
    EXPECT_THROW(core::decrypt("12345678", dst, 8, "", 0), core::Exception);
}
