/*
 * Checks two byte formats for a record of inputs and a key with a body behind it, one plain and
 * one closed by a keyed proof, and the digests of file contents. The record tests write one
 * sample, read it back, then damage it in one way at a time and expect a refusal. The digest test
 * serves the same bytes loose and from mounted archives and compares the results. Archives are
 * mounted by pointer, so each is unmounted before it is destroyed.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/ContentDigest"
#include "core/src/DerivedRecord"
#include "core/src/FileSystem"

#include "support/Dla2Builder.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each call builds an equal record, so a test can compare with a fresh one. The second input has
// an empty name to cover a length of zero, and the key is derived last because it covers the
// inputs.
core::DerivedRecord record()
{
    core::DerivedRecord r;
    r.inputs.push_back({"shaders/d3d9/mesh.hlsl", 0x1122334455667788ull});
    r.inputs.push_back({"", 7});
    r.key = core::derivedKey("maker 1", r.inputs);
    return r;
}

std::vector<uint8_t> bytesOf(const core::Array<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(DerivedRecord, ReadsBackWhatItWroteWithTheBodyUntouched)
{
    const std::string body = "compiled\0code", empty;
    for (const std::string& b : {body, empty}) {
        const std::vector<uint8_t> bytes = bytesOf(core::writeDerivedRecord(record(), b.data(), b.size()));
        core::DerivedRecord out;
        const uint8_t* at = nullptr;
        // Starts at a wrong value, so the empty body passes only if the reader stores 0.
        size_t length = 99;
        ASSERT_TRUE(core::readDerivedRecord(bytes.data(), bytes.size(), out, &at, &length));
        EXPECT_TRUE(core::sameRecord(out, record()));
        ASSERT_EQ(b.size(), length);
        EXPECT_EQ(0, memcmp(at, b.data(), length));
    }
}

// Cut anywhere, grown, of another magic or format, or with counts past its bytes: refused.
TEST(DerivedRecord, RefusesEveryCutForeignOrOverlongRecord)
{
    const std::string body = "body";
    const std::vector<uint8_t> good = bytesOf(core::writeDerivedRecord(record(), body.data(), body.size()));
    core::DerivedRecord out;
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(core::readDerivedRecord(good.data(), n, out)) << "cut to " << n;
    // The record must end exactly with its body; a spare byte is not ignored.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(core::readDerivedRecord(longer.data(), longer.size(), out)) << "a byte after the body";
    // Numbers are stored low byte first. Byte 19 is the top byte of the count, so 0x7f there turns
    // 2 into 0x7f000002, and 1 in byte 21 adds 256 to the first name's length of 22, giving 278.
    struct Case
    {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // magic 0, format 4, key 8, count 16, first name length 20.
    const Case cases[] = {{"another magic", 0, 'X'},        {"another format", 4, 2},
                          {"a huge input count", 19, 0x7f}, {"a count past the bytes", 16, 9},
                          {"a name past the bytes", 21, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(core::readDerivedRecord(bad.data(), bad.size(), out)) << c.name;
    }
    EXPECT_FALSE(core::readDerivedRecord(nullptr, 10, out));
}

// Fills the key with a repeatable pattern, wrapped to a byte: seed 1 gives 1, 32, 63 and so on.
// Two different seeds differ in each byte.
core::Secret secretOf(uint8_t seed)
{
    core::Secret secret;
    secret.usable = true;
    for (size_t i = 0; i < sizeof(secret.bytes); ++i)
        secret.bytes[i] = uint8_t(seed + 31 * i);
    return secret;
}

// A proven record reads back under its own secret only: the proof is of every byte before it,
// so no byte of the record, the body or the proof can change, and no record of another format or
// secret, nor one cut anywhere, is read.
TEST(DerivedRecord, AProvenRecordReadsBackUnderItsSecretAlone)
{
    const std::string body = "compiled\0code";
    const core::Secret mine = secretOf(1), another = secretOf(2);
    const std::vector<uint8_t> good = bytesOf(core::writeProvenRecord(record(), body.data(), body.size(), mine));
    core::DerivedRecord out;
    const uint8_t* at = nullptr;
    size_t length = 0;
    ASSERT_TRUE(core::readProvenRecord(good.data(), good.size(), out, &at, &length, mine));
    EXPECT_TRUE(core::sameRecord(out, record()));
    ASSERT_EQ(body.size(), length);
    EXPECT_EQ(0, memcmp(at, body.data(), length));

    EXPECT_FALSE(core::readProvenRecord(good.data(), good.size(), out, nullptr, nullptr, another));
    // The bytes are still the right ones, so the flag alone has to make the reader refuse.
    core::Secret unusable = mine;
    unusable.usable = false;
    EXPECT_FALSE(core::readProvenRecord(good.data(), good.size(), out, nullptr, nullptr, unusable));
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> bad = good;
        // Flips one bit, so each damaged copy differs from the good one in a single byte.
        bad[i] ^= 0x10;
        EXPECT_FALSE(core::readProvenRecord(bad.data(), bad.size(), out, nullptr, nullptr, mine)) << "byte " << i;
    }
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(core::readProvenRecord(good.data(), n, out, nullptr, nullptr, mine)) << "cut to " << n;
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(core::readProvenRecord(longer.data(), longer.size(), out, nullptr, nullptr, mine));
    // 64 bytes would have room for a 32-byte proof, so the null pointer itself has to be caught.
    EXPECT_FALSE(core::readProvenRecord(nullptr, 64, out, nullptr, nullptr, mine));

    // Neither reader takes the other's format.
    const std::vector<uint8_t> plain = bytesOf(core::writeDerivedRecord(record(), body.data(), body.size()));
    EXPECT_FALSE(core::readProvenRecord(plain.data(), plain.size(), out, nullptr, nullptr, mine));
    EXPECT_FALSE(core::readDerivedRecord(good.data(), good.size(), out));
    // Dropping the 32 bytes of proof leaves a bare record, but its format is still not the plain
    // one.
    EXPECT_FALSE(core::readDerivedRecord(good.data(), good.size() - 32, out));
    // A record of format 1 with a true proof after it is still not a proven record.
    std::vector<uint8_t> provenPlain = plain;
    uint8_t code[crypto_auth_hmacsha256_BYTES];
    // The proof is computed here with the right secret over the plain bytes, so the refusal has to
    // come from the format and not from the proof.
    crypto_auth_hmacsha256(code, plain.data(), plain.size(), mine.bytes);
    provenPlain.insert(provenPlain.end(), code, code + sizeof(code));
    EXPECT_FALSE(core::readProvenRecord(provenPlain.data(), provenPlain.size(), out, nullptr, nullptr, mine));
}

TEST(DerivedRecord, TheKeyTakesTheIdentityAndEveryInputInOrder)
{
    core::Array<core::DerivedInput> inputs = record().inputs;
    const uint64_t key = core::derivedKey("maker 1", inputs);
    EXPECT_NE(key, core::derivedKey("maker 2", inputs));
    core::Array<core::DerivedInput> swapped;
    swapped.push_back(inputs[1]);
    swapped.push_back(inputs[0]);
    EXPECT_NE(key, core::derivedKey("maker 1", swapped));
    inputs[0].digest ^= 1;
    EXPECT_NE(key, core::derivedKey("maker 1", inputs));
    // A second XOR with 1 restores the digest, so the next check differs from the first key's
    // inputs by the name alone, in the case of one letter.
    inputs[0].digest ^= 1;
    inputs[0].name = "shaders/d3d9/Mesh.hlsl";
    EXPECT_NE(key, core::derivedKey("maker 1", inputs));
}

// The same bytes give the same digest loose, stored or compressed in an archive, in one piece or
// read in blocks.
TEST(ContentDigest, AFileDigestsAsItsBytesWhereverItIsServedFrom)
{
    // Declared first, so it is destroyed last, after the archives and the temporary directory.
    testing_support::StateGuard state;
    testing_support::TempDir dir;
    std::string bytes;
    // The condition holds for multiples of 13 only, so one byte in 13 follows i and the rest are
    // 'a'. The data compresses but is not uniform.
    for (int i = 0; i < 300000; ++i)
        bytes.push_back(char((i * 7) % 13 == 0 ? i : 'a'));
    dir.write("loose.bin", bytes);
    testing_support::Dla2Builder builder;
    builder.addPlain("plain.bin", bytes);
    builder.addCompressed("packed.bin", bytes);
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
    core::FileSystem::mount(&archive, 0);

    const uint64_t expected = core::digestContent(bytes.data(), bytes.size());
    for (const std::string& name : {dir.file("loose.bin"), std::string("plain.bin"), std::string("packed.bin")}) {
        uint64_t digest = 0;
        uint64_t length = 0;
        ASSERT_TRUE(core::digestFile(name.c_str(), digest, &length)) << name;
        EXPECT_EQ(expected, digest) << name;
        EXPECT_EQ(bytes.size(), length) << name;
    }
    uint64_t digest = 0;
    EXPECT_FALSE(core::digestFile("missing.bin", digest));

    // The stored form tells how the archive holds a file: loose files have none, the same bytes
    // stored plain and compressed have two.
    uint64_t plain = 0;
    uint64_t packed = 0;
    EXPECT_FALSE(core::digestStoredForm(dir.file("loose.bin").c_str(), digest));
    ASSERT_TRUE(core::digestStoredForm("plain.bin", plain));
    ASSERT_TRUE(core::digestStoredForm("packed.bin", packed));
    EXPECT_NE(plain, packed);
    testing_support::Dla2Builder again;
    again.addCompressed("packed.bin", bytes);
    again.addCompressed("other.bin", bytes + "x");
    core::ArchiveFileSystem second(again.writeTo(dir.file("again.dat")).c_str());
    // Both archives hold a packed.bin, so the first is unmounted to make the name resolve to the
    // second.
    core::FileSystem::unmount(&archive);
    core::FileSystem::mount(&second, 0);
    uint64_t packedAgain = 0;
    uint64_t other = 0;
    ASSERT_TRUE(core::digestStoredForm("packed.bin", packedAgain));
    ASSERT_TRUE(core::digestStoredForm("other.bin", other));
    EXPECT_EQ(packed, packedAgain) << "the same stored bytes in another archive";
    EXPECT_NE(packed, other);
    core::FileSystem::unmount(&second);
    EXPECT_NE(expected, core::digestContent(bytes.data(), bytes.size() - 1));
    std::string flipped = bytes;
    flipped[123456] ^= 1;
    EXPECT_NE(expected, core::digestContent(flipped.data(), flipped.size()));
    core::FileSystem::unmount(&archive);
}

} // namespace
