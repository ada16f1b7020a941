/*
 * Checks the SHA-256 hash, the HMAC built on it and the constant-time comparison against known
 * results. Small helpers run a whole message through update and finish and return the digest as
 * hex text, so a failure prints readable values. The hash cases vary both the message length and
 * the size of the pieces, because the digest must depend on the bytes alone and not on how the
 * update calls divide them.
 */
#include "core/src/Sha256"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The high four bits come first, so the byte 0x5a becomes "5a".
std::string hex(const uint8_t* bytes, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += std::string{kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
    return text;
}

std::string sha256(const std::string& message, size_t piece)
{
    core::Sha256 hash;
    // The last piece may be short: 3 bytes in pieces of 64 make one update of 3. An empty message
    // makes no update call at all, so finish has to work on a fresh object. The piece size must
    // not be 0, or the loop would never advance.
    for (size_t at = 0; at < message.size(); at += piece)
        hash.update(message.data() + at, std::min(piece, message.size() - at));
    uint8_t digest[core::kSha256Bytes];
    hash.finish(digest);
    return hex(digest, sizeof(digest));
}

std::string hmac(const std::string& key, const std::string& message)
{
    core::HmacSha256 code(key.data(), key.size());
    code.update(message.data(), message.size());
    uint8_t out[core::kSha256Bytes];
    code.finish(out);
    return hex(out, sizeof(out));
}

// The published examples of the standard, fed whole and in pieces that cross every block edge.
TEST(Sha256, GivesTheStandardsDigests)
{
    const struct
    {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // A block has 64 bytes. Pieces of 64 keep to the block edges, while 7 and 65 drift across
        // them, and 1000000 passes even the longest message in a single call.
        for (size_t piece : {size_t(1000000), size_t(1), size_t(7), size_t(64), size_t(65)})
            EXPECT_EQ(sha256(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
    }
    // Messages whose padding ends a block exactly, or needs a block of its own.
    core::Sha256 reused;
    // Padding adds one marker byte and eight length bytes. So 55 + 1 + 8 = 64 fills one block,
    // while 56 bytes already need a second. The same object serves all four lengths, which holds
    // only if finish leaves it ready for a new message; the reference digest comes from a new
    // object fed byte by byte.
    for (size_t n : {55, 56, 63, 64}) {
        const std::string message(n, 'x');
        reused.update(message.data(), n);
        uint8_t digest[core::kSha256Bytes];
        reused.finish(digest);
        EXPECT_EQ(hex(digest, sizeof(digest)), sha256(message, 1)) << n;
    }
}

TEST(HmacSha256, GivesThePublishedCodes)
{
    const std::string key25 = [] {
        std::string k;
        for (int i = 1; i <= 25; ++i)
            k += char(i);
        return k;
    }();
    const struct
    {
        std::string key;
        std::string message;
        const char* code;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key25, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Published cut to 128 bits.
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        const std::string expected = c.code;
        // Comparing just the expected length lets the shortened code share the loop: its 32 hex
        // digits stand for 16 bytes, the others have 64 digits.
        EXPECT_EQ(hmac(c.key, c.message).substr(0, expected.size()), expected) << c.message;
    }
}

TEST(EqualInConstantTime, TellsEveryDifferenceAnywhere)
{
    std::vector<uint8_t> a(32, 0x5a);
    EXPECT_TRUE(core::equalInConstantTime(a.data(), a.data(), a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        // The bit moves from 1 to 0x80, and the next shift leaves 0 in the byte and ends the loop.
        // That makes 32 * 8 = 256 single-bit differences.
        for (uint8_t bit = 1; bit; bit = uint8_t(bit << 1)) {
            std::vector<uint8_t> b = a;
            b[i] ^= bit;
            EXPECT_FALSE(core::equalInConstantTime(a.data(), b.data(), a.size())) << i << " " << int(bit);
        }
    }
    // A length of 0 compares equal, even with null pointers.
    EXPECT_TRUE(core::equalInConstantTime(nullptr, nullptr, 0));
}

} // namespace
