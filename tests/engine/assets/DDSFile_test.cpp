/*
 * Checks how DDSFile reads a texture's header and mip-map levels, and how it turns down files it
 * cannot use. DdsBuilder composes the bytes of a file, the fixture places them in a memory file
 * system as x.dds, and the DDSFile constructor parses them from there. What the constructor
 * accepts is compared through the getters and readLevel; what it refuses is compared by the exact
 * text of the error, which also shows which check stopped the file. The test of a file cut after
 * opening works on disk instead, since it has to shorten a file that is already open.
 */
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/assets/DDSFile.h"
#include "support/DdsBuilder.h"
#include "support/MalformedInput.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::DdsBuilder;
using testing_support::messageOf;

namespace {

// The guard is the first member, so it exists before SetUp changes the mounted file systems and is
// destroyed after the memory files.
class DDSFileTest : public ::testing::Test
{
protected:
    // Position 0 makes x.dds resolve to the memory files first. Names not held there can still
    // reach the file systems behind, which the test with cut.dds depends on.
    void SetUp() override { core::FileSystem::mount(&files, 0); }

    // The file as x.dds in front of every other file system.
    void put(const std::string& bytes) { files.add("x.dds", bytes); }

    testing_support::StateGuard state;
    // Tests put x.dds again for each case in a loop, so a later add under the same name has to
    // replace the earlier bytes.
    testing_support::MemoryFileSystem files;
};

// Every level read into a buffer of exactly its size.
void readAllLevels(DDSFile& file)
{
    for (int i = 0; i < file.getMipMapCount(); ++i) {
        // Sized from getLevelSize rather than from a generous maximum, so a readLevel that writes
        // more than the size it reports runs off the end of the allocation, where a memory checker
        // can see it.
        std::vector<char> level(static_cast<size_t>(file.getLevelSize(i)));
        file.readLevel(i, level.data());
    }
}

} // namespace

// Builds one file per case and compares type, format, level count and the size of each level. Most
// cases carry just the bytes their chain needs: DXT1 of 5 x 5 takes 2 x 2 blocks of 8 bytes, 32 in
// all, then one block for 2 x 2 and one for 1 x 1, hence 48.
TEST_F(DDSFileTest, ClassifiesAndLaysOutTheChain)
{
    struct Case
    {
        const char* name;
        std::function<DdsBuilder()> build;
        DDSFile::TextureType type;
        uint32_t format;
        // Expected bytes per level; the number of entries is also the expected mip-map count.
        std::vector<int> sizes;
    };
    const uint32_t dxt1 = DdsBuilder::fourCC("DXT1");
    // The cube of 4 x 4 with two levels carries 80 bytes, 64 + 16 for one face, so opening asks
    // only for the first face's chain. Volumes halve their depth along with their sides: 8 x 8 x 4
    // at 4 bytes a texel gives 1024, then 4 x 4 x 2 gives 128 and 2 x 2 x 1 gives 16.
    const Case cases[] = {
        {"DXT1 of 5 x 5 rounds up to whole blocks", [&] { return DdsBuilder(5, 5, 3).withFourCC(dxt1).withData(48); },
         DDSFile::Texture2D, dxt1, {32, 8, 8}},
        {"no mip-map flag gives one level whatever the count says",
         [] {
             DdsBuilder b(4, 4, 7);
             // With this flag cleared the count of 7 is ignored, and the 64 bytes of the 4 x 4
             // level are the whole chain.
             b.flags &= ~0x20000u;
             return b.withData(64);
         },
         DDSFile::Texture2D, 21, {64}},
        {"the alpha-pixels flag is not consulted",
         [] {
             DdsBuilder b(2, 2, 1);
             // Drops the alpha-pixels bit but leaves the alpha mask. The format stays 21, so the
             // mask alone decides between 21 and 22.
             b.pixelFormatFlags = 0x40;
             return b.withData(16);
         },
         DDSFile::Texture2D, 21, {16}},
        {"no alpha mask is X8R8G8B8",
         [] {
             DdsBuilder b(2, 2, 2);
             b.alphaMask = 0;
             return b.withData(20);
         },
         DDSFile::Texture2D, 22, {16, 4}},
        {"a cube map describes its first face's chain", [] { return DdsBuilder(4, 4, 2).cube().withData(80); },
         DDSFile::Cube, 21, {64, 16}},
        {"a volume's levels hold every slice", [] { return DdsBuilder(8, 8, 3).volume(4).withData(1168); },
         DDSFile::Volume, 21, {1024, 128, 16}},
        {"without the depth flag a volume has one slice",
         [] {
             DdsBuilder b = DdsBuilder(8, 8, 3).volume(4);
             // The depth of 4 is still in the header, but without the flag the first level is 8 x
             // 8 x 4 bytes = 256 instead of 1024.
             b.flags &= ~0x800000u;
             return b.withData(336);
         },
         DDSFile::Volume, 21, {256, 64, 16}},
        // The depth field describes volumes only; elsewhere its flag and value change nothing.
        {"a 2D DXT1 with the depth flag and depth 0 has one slice",
         [&] {
             DdsBuilder b = DdsBuilder(8, 8, 2).withFourCC(dxt1).withData(40);
             b.flags |= 0x800000u;
             return b;
         },
         DDSFile::Texture2D, dxt1, {32, 8}},
        {"a cube map with the depth flag and depth 0 has one slice",
         [] {
             DdsBuilder b = DdsBuilder(4, 4, 1).cube().withData(64 * 6);
             b.flags |= 0x800000u;
             return b;
         },
         DDSFile::Cube, 21, {64}},
        {"a cube flag wins over the volume flag", [] { return DdsBuilder(1, 1, 1).volume(1).cube().withData(4); },
         DDSFile::Cube, 21, {4}},
        {"a mip count past the halvings keeps sides of 1",
         [] { return DdsBuilder(2, 1, 4).withData(20); }, DDSFile::Texture2D, 21, {8, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.build().bytes());
        DDSFile file("x.dds");
        EXPECT_EQ(c.type, file.getTextureType());
        EXPECT_EQ(c.format, file.getFormat());
        // Fatal on a mismatch, because getLevelSize throws for a level the file does not have and
        // would hide the real difference.
        ASSERT_EQ(static_cast<int>(c.sizes.size()), file.getMipMapCount());
        for (size_t i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(c.sizes[i], file.getLevelSize(static_cast<int>(i))) << "level " << i;
    }
}

// Checks each format twice: through a file, and through getDDSSurfaceSize directly. The 30 pixels
// give the bytes per pixel of the plain formats, such as 480 / 30 = 16 for code 116. The block
// formats need 2 x 2 blocks, of 8 bytes for DXT1 and 16 for the others.
TEST_F(DDSFileTest, EveryAcceptedFormatHasItsSurfaceSize)
{
    // Sizes of one 6 x 5 surface; blocks cover 8 x 8.
    const struct
    {
        uint32_t code;
        int size;
    } formats[] = {
        {34, 120},  {36, 240},  {111, 60},  {112, 120}, {113, 240}, {114, 120}, {115, 240}, {116, 480},
        {DdsBuilder::fourCC("DXT1"), 32},  {DdsBuilder::fourCC("DXT2"), 64}, {DdsBuilder::fourCC("DXT3"), 64},
        {DdsBuilder::fourCC("DXT4"), 64},  {DdsBuilder::fourCC("DXT5"), 64},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.code);
        put(DdsBuilder(6, 5, 1).withFourCC(f.code).withData(static_cast<size_t>(f.size)).bytes());
        DDSFile file("x.dds");
        EXPECT_EQ(f.code, file.getFormat());
        EXPECT_EQ(f.size, file.getLevelSize(0));
        EXPECT_EQ(uint64_t(f.size), getDDSSurfaceSize(f.code, 6, 5));
    }
    EXPECT_EQ("Could not determine DDS texture surface size", messageOf([] { getDDSSurfaceSize(20, 4, 4); }));
    // The true product is close to 2^68 bytes. A wrapped 64-bit result could come out small and
    // pass a later comparison with a size limit.
    EXPECT_EQ(UINT64_MAX, getDDSSurfaceSize(116, UINT32_MAX, UINT32_MAX)) << "saturates instead of wrapping";
}

// Each case spoils one thing in a valid file of 4 x 4 with three levels, whose 84 bytes are 64 +
// 16 + 4. A case that needs other dimensions replaces the whole builder.
TEST_F(DDSFileTest, RefusesMalformedHeaders)
{
    struct Case
    {
        const char* name;
        std::function<void(DdsBuilder&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"bad magic", [](DdsBuilder& b) { b.magic = DdsBuilder::fourCC("DDS!"); }, "Not a valid DDS file: x.dds"},
        {"header size 123", [](DdsBuilder& b) { b.size = 123; }, "Invalid DDS header size: x.dds"},
        {"DX10", [](DdsBuilder& b) { b.withFourCC(DdsBuilder::fourCC("DX10")); }, "Unsupported DX10 DDS file: x.dds"},
        {"unknown four-cc", [](DdsBuilder& b) { b.withFourCC(0x12345678); },
         "Unknown four-cc DDS format 0x12345678 in file x.dds"},
        {"numeric code 21 is not a four-cc", [](DdsBuilder& b) { b.withFourCC(21); },
         "Unknown four-cc DDS format 0x00000015 in file x.dds"},
        {"red mask in the blue place", [](DdsBuilder& b) { b.redMask = 0x000000FF; },
         "Unknown uncompressed DDS pixel format in file x.dds"},
        {"24 bits", [](DdsBuilder& b) { b.rgbBitCount = 24; }, "Unknown uncompressed DDS pixel format in file x.dds"},
        {"an alpha mask of another kind", [](DdsBuilder& b) { b.alphaMask = 0x0F000000; },
         "Unknown uncompressed DDS pixel format in file x.dds"},
        {"neither format flag", [](DdsBuilder& b) { b.withoutFormat(); },
         "Could not determine DDS texture surface size"},
        {"17 levels", [](DdsBuilder& b) { b.mipMapCount = 17; }, "Invalid DDS mip-map count 17 in file x.dds"},
        {"a volume of depth 0", [](DdsBuilder& b) { b.volume(0); }, "Invalid DDS depth 0 in file x.dds"},
        {"0 levels", [](DdsBuilder& b) { b.mipMapCount = 0; }, "Invalid DDS mip-map count 0 in file x.dds"},
        {"a forged size on a short file",
         [](DdsBuilder& b) {
             // The sides are refused before the length is compared, so the message names the
             // dimensions. The 1024 x 1024 case below stays within the bounds and therefore gets
             // as far as the length check.
             b = DdsBuilder(65536, 65536, 1).withFourCC(116).withData(72);
         },
         "Texture too large (65536 x 65536, more than 16384 pixels a side): x.dds"},
        {"a size within the bounds on a short file",
         [](DdsBuilder& b) { b = DdsBuilder(1024, 1024, 1).withFourCC(116).withData(72); },
         "DDS file x.dds is too short for its mip-map chain"},
        {"the largest sides and depth",
         [](DdsBuilder& b) { b = DdsBuilder(UINT32_MAX, UINT32_MAX, 16).withFourCC(116).volume(UINT32_MAX); },
         "Texture too large (4294967295 x 4294967295 x 4294967295, more than 16384 pixels a side): x.dds"},
        {"width 0", [](DdsBuilder& b) { b.width = 0; }, "Invalid DDS size 0 x 4 in file x.dds"},
        {"height 0", [](DdsBuilder& b) { b.height = 0; }, "Invalid DDS size 4 x 0 in file x.dds"},
        {"a volume of width 0",
         [](DdsBuilder& b) {
             b.volume(4);
             b.width = 0;
         },
         "Invalid DDS size 0 x 4 in file x.dds"},
        {"a cube of height 0",
         [](DdsBuilder& b) {
             b.cube();
             b.height = 0;
         },
         "Invalid DDS size 4 x 0 in file x.dds"},
        {"the last level one byte short", [](DdsBuilder& b) { b = DdsBuilder(4, 4, 3).withData(83); },
         "DDS file x.dds is too short for its mip-map chain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so that no change carries over into the next.
        DdsBuilder builder(4, 4, 3);
        builder.withData(84);
        c.change(builder);
        put(builder.bytes());
        EXPECT_EQ(c.message, messageOf([] { DDSFile file("x.dds"); }));
    }
    // The header takes 128 bytes, so a file of 100 ends inside it and fails while being read,
    // before any field can be judged.
    put(DdsBuilder(4, 4, 3).withData(84).bytes().substr(0, 100));
    EXPECT_EQ("Read failed on file x.dds", messageOf([] { DDSFile file("x.dds"); }));
    EXPECT_EQ("File not found: missing.dds", messageOf([] { DDSFile file("missing.dds"); }));
}

// A header beyond a texture source's sides or pixels, or a texture past the byte bound once every
// level of every face is counted, is refused before its levels are looked at: each file here is
// its header alone. At the bounds a header gets as far as the file's length.
TEST_F(DDSFileTest, RefusesTexturesBeyondTheBoundsFromTheHeader)
{
    // These take 16 and 8 bytes a pixel. 8192 x 8192 is exactly the 67108864 pixels allowed, and
    // at 8 bytes each exactly the 536870912 bytes allowed, so the case at the bounds passes both
    // limits, and one more level of 4096 x 4096 adds 134217728 bytes and fails.
    const uint32_t rgba32f = 116, rgba16f = 113, dxt1 = DdsBuilder::fourCC("DXT1");
    struct Case
    {
        const char* name;
        DdsBuilder header;
        const char* message;
    };
    // The cube of 4096 comes closest from below with a full chain: 89478484 bytes a face, times
    // six is 536870904, eight under the limit. Its message about the length shows that the bounds
    // let it through.
    const Case cases[] = {
        {"one pixel too wide", DdsBuilder(16385, 1, 1), "Texture too large (16385 x 1, more than 16384 pixels a side): x.dds"},
        {"one pixel too tall", DdsBuilder(4, 16385, 1).withFourCC(dxt1),
         "Texture too large (4 x 16385, more than 16384 pixels a side): x.dds"},
        {"too deep", DdsBuilder(1, 1, 1).volume(16385),
         "Texture too large (1 x 1 x 16385, more than 16384 pixels a side): x.dds"},
        {"sides within, pixels beyond", DdsBuilder(16384, 8192, 1).withFourCC(dxt1),
         "Texture too large (16384 x 8192, more than 67108864 pixels): x.dds"},
        {"a volume's texels beyond", DdsBuilder(1024, 1024, 1).volume(65),
         "Texture too large (1024 x 1024 x 65, more than 67108864 pixels): x.dds"},
        {"8192 x 8192 of four floats", DdsBuilder(8192, 8192, 1).withFourCC(rgba32f),
         "Texture too large (8192 x 8192, 1073741824 bytes, more than 536870912 bytes): x.dds"},
        {"8192 x 8192 of four halves and the next level", DdsBuilder(8192, 8192, 2).withFourCC(rgba16f),
         "Texture too large (8192 x 8192, 671088640 bytes, more than 536870912 bytes): x.dds"},
        {"every face of a cube counts", DdsBuilder(8192, 8192, 1).cube(),
         "Texture too large (8192 x 8192, 1610612736 bytes, more than 536870912 bytes): x.dds"},
        {"at the bounds", DdsBuilder(8192, 8192, 1).withFourCC(rgba16f),
         "DDS file x.dds is too short for its mip-map chain"},
        {"a cube of 4096 with its chain", DdsBuilder(4096, 4096, 13).cube(),
         "DDS file x.dds is too short for its mip-map chain"},
        {"a long narrow texture with its chain", DdsBuilder(16384, 4096, 15),
         "DDS file x.dds is too short for its mip-map chain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.header.bytes());
        EXPECT_EQ(c.message, messageOf([] { DDSFile file("x.dds"); }));
    }
}

// The levels of 4 x 2, 2 x 1 and 1 x 1 take 32, 8 and 4 bytes and follow each other without gaps.
TEST_F(DDSFileTest, ReadsEachLevelAndRefusesOthers)
{
    DdsBuilder builder(4, 2, 3);
    builder.withData(32 + 8 + 4);
    put(builder.bytes());
    DDSFile file("x.dds");
    // Out of order: every read seeks to its own level.
    const struct
    {
        int level;
        // Counted from the start of the level data, not of the file, to match builder.data.
        size_t offset;
        size_t size;
    } levels[] = {{2, 40, 4}, {0, 0, 32}, {1, 32, 8}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        ASSERT_EQ(static_cast<int>(l.size), file.getLevelSize(l.level));
        std::string buffer(l.size, '\0');
        file.readLevel(l.level, &buffer[0]);
        EXPECT_EQ(builder.data.substr(l.offset, l.size), buffer);
    }
    // One byte is enough, since a refused level must throw before anything is written. The levels
    // tried are the count itself, one past the largest count a header may give, and a negative
    // one.
    char byte;
    for (int level : {3, 16, -1}) {
        std::string expected = "Invalid DDS mip-map level " + std::to_string(level);
        EXPECT_EQ(expected, messageOf([&] { file.readLevel(level, &byte); }));
        EXPECT_EQ(expected, messageOf([&] { file.getLevelSize(level); }));
    }
}

// The constructor's length check passes here because the file is still whole, so readLevel has to
// notice the missing bytes by itself.
TEST_F(DDSFileTest, ALevelCutOffAfterOpeningFailsToRead)
{
    testing_support::TempDir dir;
    // Levels past the stdio buffer, so that the cut is seen.
    dir.write("cut.dds", DdsBuilder(64, 64, 2).withData(16384 + 4096).bytes());
    std::string path = dir.file("cut.dds");
    DDSFile file(path.c_str());
    // Leaves the header, all 16384 bytes of level 0 and 100 of the 4096 bytes of level 1. The
    // first read must still succeed and only the second fail.
    ASSERT_EQ(0, truncate(path.c_str(), 128 + 16384 + 100));
    std::vector<char> buffer(16384);
    file.readLevel(0, buffer.data());
    EXPECT_EQ("Read failed on file " + path, messageOf([&] { file.readLevel(1, buffer.data()); }));
}

// Damaged files may be refused or accepted, but an accepted one must also let its levels be read.
// That is why parse goes on to readAllLevels instead of stopping at the constructor.
TEST_F(DDSFileTest, SurvivesTruncationAndMutation)
{
    std::string valid = DdsBuilder(4, 4, 3).withData(84).bytes();
    auto parse = [this](const std::string& bytes) {
        put(bytes);
        DDSFile file("x.dds");
        readAllLevels(file);
    };
    // The 84 bytes are exactly the chain, with nothing spare, so cutting even the last byte has to
    // make the file fail.
    testing_support::expectEveryPrefixThrows(valid, parse);
    testing_support::mutateAndParse(valid, 3000, 122, parse);
    // A second seed file takes the mutations through block sizes and slices together. Its chain
    // needs 128 + 16 + 16 + 16 = 176 bytes, so some mutated headers that ask for more can still
    // fit in the 256.
    std::string dxt = DdsBuilder(8, 8, 4).withFourCC(DdsBuilder::fourCC("DXT5")).volume(2).withData(256).bytes();
    testing_support::mutateAndParse(dxt, 3000, 123, parse);
}
