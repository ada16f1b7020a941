/*
 * Converts small generated TGA images with the Squish, D3D9 and PVR texture processors and
 * compares the output bytes with values worked out separately here. The fixture gives the tests a
 * temporary current folder and empty processor lists; source() writes the image and its settings,
 * and process() converts and returns either the output bytes or the error text. Expected levels
 * come from the same pixel functions through core::Image, and expected blocks from direct
 * libsquish calls. Other tests cover when a conversion is repeated, what a failed one leaves
 * behind and which sources are refused. An output that is still current is not rebuilt, so loops
 * delete it between cases.
 */
#include "core/src/ByteArrayOutputStream"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Image"
#include "engine/assets/DDSFile.h"
#include "engine/assets/TextureAssetProcessorD3D9.h"
#include "engine/assets/TextureAssetProcessorPVR.h"
#include "engine/assets/TextureAssetProcessorSquish.h"
#include "support/ByteWriter.h"
#include "support/MemoryLimit.h"
#include "support/Messages.h"
#include "support/RunLengthTga.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using engine::TextureSettings;
using testing_support::messageOf;
using Type = engine::AssetProcessor::AssetType;

namespace {

using PixelFn = std::function<core::Color(int x, int y)>;

// An uncompressed 32-bit TGA, top row first.
std::string tgaBytes(int width, int height, const PixelFn& pixel)
{
    testing_support::ByteWriter w;
    // The 18-byte TGA header: no id, no colour map, type 2 for uncompressed true colour, then
    // origin, size and depth. In the last byte 0x20 puts the first row at the top and 8 is the
    // number of alpha bits.
    w.u8(0).u8(0).u8(2).zeros(5).u16(0).u16(0).u16(uint16_t(width)).u16(uint16_t(height)).u8(32).u8(0x28);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            core::Color c = pixel(x, y);
            // TGA stores a 32-bit pixel as blue, green, red, alpha.
            w.u8(c.b).u8(c.g).u8(c.r).u8(c.a);
        }
    }
    return w.bytes();
}

// Every channel varies with position, so a swapped channel or a shifted pixel shows up: pattern(1,
// 1) is (48, 187, 46, 246). On larger images the casts wrap modulo 256, which makes hard jumps;
// use gradient where smoothness matters.
core::Color pattern(int x, int y)
{
    return core::Color(uint8_t(x * 37 + y * 11), uint8_t(200 - x * 13), uint8_t(y * 41 + 5), uint8_t(255 - x * y * 9));
}

// Smooth only while nothing wraps: at 64 x 64 the last pixel is (252, 252, 252, 129), and a side
// of 65 would already wrap red or green to 0.
core::Color gradient(int x, int y)
{
    return core::Color(uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2), uint8_t(255 - y * 2));
}

// An image made from the same pixels, independently of the TGA loader.
core::Image imageOf(int width, int height, const PixelFn& pixel)
{
    core::Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, pixel(x, y));
    }
    return image;
}

// Reads four bytes as a little-endian number, highest byte first, so 7C 00 00 00 gives 124. The
// uint8_t cast keeps a char above 0x7F from sign-extending into the upper bits.
uint32_t u32At(const std::string& bytes, size_t offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[offset + size_t(i)]);
    return v;
}

// The next level as the chain makes it.
void nextLevel(core::Image& image)
{
    int w = image.getWidth();
    int h = image.getHeight();
    // Downsampling needs both sides to be powers of two and at least 2. So 8 x 4 is downsampled to
    // 4 x 2 and 2 x 1, but the step from 2 x 1 to 1 x 1 is a resample, where max keeps the halved
    // height from becoming 0.
    bool pow2 = (w & (w - 1)) == 0 && (h & (h - 1)) == 0 && w >= 2 && h >= 2;
    if (pow2)
        image.downsample();
    else
        image.resample(std::max(w / 2, 1), std::max(h / 2, 1));
}

// The level's blocks compressed in the test: 16 pixels gathered by hand as R, G, B, A with the
// edges repeated.
std::string expectedBlocks(const core::Image& image, int flags)
{
    std::string out;
    for (int by = 0; by < image.getHeight(); by += 4) {
        for (int bx = 0; bx < image.getWidth(); bx += 4) {
            uint8_t rgba[64];
            for (int i = 0; i < 16; ++i) {
                // Clamping repeats the last column and row where the level ends inside a block. In
                // a 2 x 1 level, i = 7 asks for (3, 1) and gets (1, 0).
                core::Color c = image.getPixel(std::min(bx + i % 4, image.getWidth() - 1),
                                               std::min(by + i / 4, image.getHeight() - 1));
                rgba[i * 4] = c.r;
                rgba[i * 4 + 1] = c.g;
                rgba[i * 4 + 2] = c.b;
                rgba[i * 4 + 3] = c.a;
            }
            uint8_t block[16];
            squish::Compress(rgba, block, flags);
            // A DXT1 block has 8 bytes and a DXT5 block 16; the buffer fits either, and only the
            // bytes that were written are appended.
            out.append(reinterpret_cast<char*>(block), (flags & squish::kDxt1) ? 8 : 16);
        }
    }
    return out;
}

class TextureProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The processors are given relative names such as tex/a.tga, which must resolve inside the
        // temporary folder. With the lists emptied, a lookup finds only what the test itself
        // registers.
        core::FileSystem::setCurrentDirectory(dir.path().c_str());
        for (auto& list : engine::g_assetProcessors)
            list.clear();
    }

    // tex/a.tga and, when given, its settings tex/a.texture.
    void source(int width, int height, const PixelFn& pixel = pattern, const char* settings = nullptr)
    {
        // A null settings argument writes no file but also removes none, so settings from an
        // earlier call stay in force until the test deletes them.
        dir.write("tex/a.tga", tgaBytes(width, height, pixel));
        if (settings)
            dir.write("tex/a.texture", settings);
    }

    // The processor's output of tex/a.tga, or its error.
    std::string process(engine::AssetProcessor& processor, const char* output = "tex/a.dds")
    {
        // The output is read only after a call that did not throw. Errors get a prefix so that
        // callers can tell them from file bytes by the first six characters.
        std::string message = messageOf([&] { processor.process("tex/a.tga"); });
        return message == "(no exception)" ? dir.read(output) : "error: " + message;
    }

    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::TempDir dir;
};

} // namespace

TEST_F(TextureProcessorTest, SquishHeaderAndLevelSizes)
{
    struct Case
    {
        const char* format;
        uint32_t pixelFlags, fourCC, bits, red, green, blue, alpha;
        std::vector<int> sizes;  // 8 x 4, 4 x 2, 2 x 1, 1 x 1
    };
    // The uncompressed formats share flags and depth and differ only in the alpha mask.
    // Uncompressed levels take 4 bytes a pixel, so 8 x 4 is 128. Compressed levels take whole
    // blocks: 8 x 4 is two blocks, and each smaller level still costs one, 8 bytes for
    // compressed_rgb and 16 for the other two.
    const Case cases[] = {
        {"rgb", 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, {128, 32, 8, 4}},
        {"rgba", 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {128, 32, 8, 4}},
        {"compressed_rgb", 4, 0x31545844, 0, 0, 0, 0, 0, {16, 8, 8, 8}},
        {"compressed_rgba", 4, 0x35545844, 0, 0, 0, 0, 0, {32, 16, 16, 16}},
        {"compressed_normal_map", 4, 0x35545844, 0, 0, 0, 0, 0, {32, 16, 16, 16}},
    };
    engine::TextureAssetProcessorSquish processor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        source(8, 4, pattern, ("textureFormat = \"" + std::string(c.format) + "\"").c_str());
        core::deleteFile("tex/a.dds");
        std::string dds = process(processor);
        // The magic number and the 124-byte header, read as 32 words of 4 bytes. Word 3 is the
        // height, 4 the width and 7 the level count; words 20 to 26 hold the pixel format, which
        // is the part that varies by case.
        const uint32_t expected[32] = {0x20534444, 124, 0x21007, 4, 8, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 32, c.pixelFlags, c.fourCC, c.bits, c.red, c.green, c.blue,
                                       c.alpha, 0x401008, 0, 0, 0, 0};
        // A failed conversion returns its error text here, which is shorter than a header and gets
        // printed.
        ASSERT_GE(dds.size(), 128u) << dds;
        for (size_t i = 0; i < 32; ++i)
            EXPECT_EQ(expected[i], u32At(dds, i * 4)) << "offset " << i * 4;
        // Header plus levels with no padding: rgb gives 128 + 128 + 32 + 8 + 4 = 300 bytes,
        // compressed_rgb 128 + 16 + 8 + 8 + 8 = 168.
        size_t total = 128;
        for (int size : c.sizes)
            total += size_t(size);
        EXPECT_EQ(total, dds.size());

        DDSFile file("tex/a.dds");
        for (size_t i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(c.sizes[i], file.getLevelSize(int(i)));
    }
}

TEST_F(TextureProcessorTest, LevelsAreTheImageAndItsChain)
{
    // Powers of two are box-filtered down to sides of 1, the rest resampled.
    const struct
    {
        // The count includes the image itself, and halves round down but not below 1: 5 x 3 goes
        // to 2 x 1 and 1 x 1, three levels; 6 x 8 goes to 3 x 4, 1 x 2 and 1 x 1, four.
        int width, height, levels;
    } sizes[] = {{8, 4, 4}, {5, 3, 3}, {6, 8, 4}, {1, 4, 3}};
    engine::TextureAssetProcessorSquish processor;
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        source(s.width, s.height);
        core::deleteFile("tex/a.dds");
        std::string dds = process(processor);
        ASSERT_EQ(uint32_t(s.levels), u32At(dds, 28));
        core::Image level = imageOf(s.width, s.height, pattern);
        size_t offset = 128;
        for (int i = 0; i < s.levels; ++i) {
            // Each level is made from the one before it, not from the full image, so rounding
            // carries down the chain and the order of the loop matters.
            if (i > 0)
                nextLevel(level);
            // Without a settings file the output is 32-bit with alpha, so a level can be compared
            // byte for byte with the image's own memory.
            size_t size = size_t(level.getWidth() * level.getHeight() * 4);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(level.getPixels()), size), dds.substr(offset, size))
                << "level " << i;
            offset += size;
        }
        EXPECT_EQ(offset, dds.size());
    }
    // The longer side decides: 256 is halved eight times to reach 1, which makes 9 levels with the
    // first, and 1024 gives 11 however short the other side is.
    EXPECT_EQ(9, engine::TextureAssetProcessorSquish::levelCount(256, 64));
    EXPECT_EQ(11, engine::TextureAssetProcessorSquish::levelCount(1024, 32));
    EXPECT_EQ(3, engine::TextureAssetProcessorSquish::levelCount(5, 3));
}

TEST_F(TextureProcessorTest, DxtBlocksAreLibsquishsWithTheSymbolicFlags)
{
    // The normal map layout: red goes to green, green to alpha, and the other two channels are
    // zero. It is applied to the full image before the chain is built, so the smaller levels are
    // made from moved pixels.
    auto normalMoved = [](int x, int y) {
        core::Color c = pattern(x, y);
        return core::Color(0, c.r, 0, c.g);
    };
    const struct
    {
        const char* format;
        int flags;
        PixelFn expectedPixels;
    } cases[] = {
        {"compressed_rgb", squish::kDxt1 | squish::kColourRangeFit, pattern},
        {"compressed_rgba", squish::kDxt5 | squish::kColourRangeFit, pattern},
        {"compressed_normal_map", squish::kDxt5 | squish::kColourRangeFit, normalMoved},
    };
    engine::TextureAssetProcessorSquish processor;
    for (const auto& c : cases) {
        // A height of 3 leaves every block short of rows, and a width of 5 also leaves the second
        // block with one real column. At 5 x 3 the levels take 2 + 1 + 1 blocks, at 8 x 3 they
        // take 2 + 1 + 1 + 1.
        for (int width : {5, 8}) {
            SCOPED_TRACE(std::string(c.format) + " " + std::to_string(width) + " x 3");
            source(width, 3, pattern, ("textureFormat = \"" + std::string(c.format) + "\"").c_str());
            core::deleteFile("tex/a.dds");
            std::string dds = process(processor);
            core::Image level = imageOf(width, 3, c.expectedPixels);
            std::string expected;
            for (int i = 0; i < engine::TextureAssetProcessorSquish::levelCount(width, 3); ++i) {
                if (i > 0)
                    nextLevel(level);
                expected += expectedBlocks(level, c.flags);
            }
            // Compared as a bool so that a failure prints the message and not raw block bytes.
            EXPECT_TRUE(expected == dds.substr(128)) << "the blocks differ";
        }
    }
}

TEST_F(TextureProcessorTest, DxtKeepsASmoothGradientClose)
{
    source(64, 64, gradient, "textureFormat = \"compressed_rgba\"");
    engine::TextureAssetProcessorSquish processor;
    std::string dds = process(processor);
    // The largest difference found in any channel of any pixel, alpha included.
    int worst = 0;
    for (int by = 0; by < 16; ++by) {
        for (int bx = 0; bx < 16; ++bx) {
            uint8_t rgba[64];
            // The full level is 16 x 16 blocks of 16 bytes, stored row by row right after the
            // header: block (2, 1) starts at 128 + (16 + 2) * 16 = 416.
            squish::Decompress(rgba, dds.data() + 128 + (by * 16 + bx) * 16, squish::kDxt5);
            for (int i = 0; i < 16; ++i) {
                core::Color c = gradient(bx * 4 + i % 4, by * 4 + i / 4);
                const int want[4] = {c.r, c.g, c.b, c.a};
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, std::abs(rgba[i * 4 + k] - want[k]));
            }
        }
    }
    // For scale, inside one block red, green and blue each span 12 and alpha spans 6.
    EXPECT_LE(worst, 12);
}

TEST_F(TextureProcessorTest, SettingsChooseTheFormat)
{
    const uint32_t dxt5 = 0x35545844;
    struct Case
    {
        const char* settings;  // null: no settings file
        std::string expected;  // the DDS format code, or the error
    };
    // No file gives 21, the code of rgba, while a file that names no usable format gives 22, the
    // code of rgb; the number 3 counts as no name. Names are case-sensitive, so RGBA and 2D are
    // invalid, whereas 3d and cube are known types that get a different message.
    const Case cases[] = {
        {nullptr, "21"},
        {"", "22"},
        {"-- only a comment", "22"},
        {"textureFormat = 3 dilate = 1", "22"},
        {"textureFormat = \"rgba\" textureType = \"2d\"", "21"},
        {"textureFormat = \"compressed_normal_map\"", std::to_string(dxt5)},
        {"textureFormat = \"RGBA\"", "error: Invalid texture format RGBA in file tex/a.texture"},
        {"textureType = \"2D\"", "error: Invalid texture type 2D in file tex/a.texture"},
        {"textureType = \"3d\"", "error: Unsupported texture type"},
        {"textureType = \"cube\"", "error: Unsupported texture type"},
        {"textureFormat = ", "error: tex/a.texture:1: unexpected end of file"},
    };
    engine::TextureAssetProcessorSquish processor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings");
        source(2, 2);
        // source() leaves old settings in place, so each row starts without settings and without
        // an output from the row before.
        core::deleteFile("tex/a.texture");
        core::deleteFile("tex/a.dds");
        if (c.settings)
            dir.write("tex/a.texture", c.settings);
        std::string result = process(processor);
        if (result.compare(0, 6, "error:") == 0) {
            // Both ways out compare with the same column: a row that should convert but fails
            // stops here, and one that should fail but converts is caught by the format check
            // below.
            EXPECT_EQ(c.expected, result);
            EXPECT_FALSE(core::FileSystem::fileExists("tex/a.dds")) << "nothing is written";
            continue;
        }
        DDSFile file("tex/a.dds");
        EXPECT_EQ(c.expected, std::to_string(file.getFormat()));
        EXPECT_EQ(DDSFile::Texture2D, file.getTextureType());
    }

    dir.write("tex/a.tga", "not an image");
    EXPECT_EQ(0, process(processor).compare(0, 6, "error:"));
    EXPECT_FALSE(core::FileSystem::fileExists("tex/a.dds"));
}

// The output follows the bytes of the image and of its settings, whatever the dates say.
TEST_F(TextureProcessorTest, TheImageAndItsSettingsDecideAConversion)
{
    engine::TextureAssetProcessorSquish processor;
    source(2, 2, pattern);
    // The counter runs for the whole process, so the test looks only at the difference from here.
    const int before = engine::assetConversionCount();
    auto conversions = [&] { return engine::assetConversionCount() - before; };
    // Offset 104 is the alpha mask: all ones in the top byte with no settings file, 0 once an
    // empty one selects the format without alpha.
    ASSERT_EQ(0xFF000000u, u32At(process(processor), 104)) << "A8R8G8B8";
    const uint64_t imageTime = core::FileSystem::fileDate("tex/a.tga");
    EXPECT_TRUE(core::FileSystem::fileExists("tex/a.dds.key"));
    process(processor);
    EXPECT_EQ(1, conversions()) << "a second load converts nothing";

    // A settings file, dated like the output: rebuilt as X8R8G8B8.
    dir.write("tex/a.texture", "");
    core::FileSystem::setFileDate("tex/a.texture", core::FileSystem::fileDate("tex/a.dds"));
    EXPECT_EQ(0u, u32At(process(processor), 104));
    EXPECT_EQ(2, conversions());

    // The image edited, its date put back.
    source(2, 2, gradient);
    // Both versions are 2 x 2 and uncompressed, so the files have the same length as well as the
    // same date; only the pixel bytes differ.
    core::FileSystem::setFileDate("tex/a.tga", imageTime);
    process(processor);
    EXPECT_EQ(3, conversions());

    // Failed settings leave the old output and key for the next load to try again.
    const std::string good = dir.read("tex/a.dds");
    dir.write("tex/a.texture", "textureFormat = \"RGBA\"");
    EXPECT_EQ("error: Invalid texture format RGBA in file tex/a.texture", process(processor));
    EXPECT_EQ("error: Invalid texture format RGBA in file tex/a.texture", process(processor));
    // Three conversions before this, plus two failed attempts: a failure counts too, and it is not
    // remembered as a result.
    EXPECT_EQ(5, conversions());
    EXPECT_TRUE(dir.read("tex/a.dds") == good);

    core::deleteFile("tex/a.tga");
    // These bytes match nothing that was converted, yet with the source gone they are accepted as
    // they are.
    dir.write("tex/a.dds", "archive copy");
    EXPECT_EQ("archive copy", process(processor)) << "without a source nothing is converted";
}

namespace {

// Writes part of its output, then fails.
class FailingProcessor : public engine::BaseTextureAssetProcessor
{
public:
    FailingProcessor() : BaseTextureAssetProcessor("dds") {}

    const char* getOutputIdentity() const override { return "failing"; }

    // The temporary stream closes at the end of its statement, so the four bytes are on disk
    // before the exception leaves. The counter goes up first and therefore includes failed
    // attempts.
    void convert(const char*, const char* outputFile, const TextureSettings&) override
    {
        ++conversions;
        std::ofstream(outputFile) << "DDS ";
        throw core::Exception("disk full");
    }

    int conversions = 0;
};

// The names in the folder, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they can be compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(TextureProcessorTest, APartlyWrittenOutputLeavesNothingAndIsConvertedAgain)
{
    source(2, 2);
    FailingProcessor processor;
    EXPECT_EQ("error: disk full", process(processor));
    // Neither the partial a.dds nor a key file may stay, since a leftover could pass for a
    // finished conversion on the next load.
    EXPECT_EQ((std::vector<std::string>{"a.tga"}), namesIn(dir.file("tex")));
    EXPECT_EQ("error: disk full", process(processor));
    EXPECT_EQ(2, processor.conversions);
}

TEST_F(TextureProcessorTest, DilateAndTheNormalMapMove)
{
    const core::Color red(255, 0, 0, 255);
    // Red everywhere except two magenta pixels: (1, 1) with alpha 0, which dilation must fill, and
    // (2, 2) with alpha 255, which it must not touch.
    auto holes = [&](int x, int y) {
        if (x == 1 && y == 1)
            return core::Color(255, 0, 255, 0);
        if (x == 2 && y == 2)
            return core::Color(255, 0, 255, 255);
        return red;
    };
    engine::TextureAssetProcessorSquish processor;
    for (bool dilate : {false, true}) {
        SCOPED_TRACE(dilate);
        source(4, 4, holes, dilate ? "textureFormat = \"rgba\" dilate = true" : "textureFormat = \"rgba\"");
        core::deleteFile("tex/a.dds");
        std::string dds = process(processor);
        // Pixels read as alpha, red, green, blue from the top byte, and pixel (1, 1) is at 128 + 5
        // * 4 = 148. Dilation turns it into opaque pure red, with nothing taken from the opaque
        // magenta pixel that touches it diagonally.
        EXPECT_EQ(dilate ? 0xFFFF0000u : 0x00FF00FFu, u32At(dds, 128 + (1 * 4 + 1) * 4)) << "the key pixel";
        EXPECT_EQ(0xFFFF00FFu, u32At(dds, 128 + (2 * 4 + 2) * 4)) << "opaque magenta stays";
    }

    // Conditioning is called directly here, without files or compression, so the values are exact:
    // red 10 lands in green, green 20 in alpha, and the source's blue 30 and alpha 40 are dropped.
    core::Image image = imageOf(1, 1, [](int, int) { return core::Color(10, 20, 30, 40); });
    TextureSettings settings;
    settings.format = TextureSettings::FormatCompressedNormalMap;
    engine::conditionTextureImage(image, settings);
    core::Color moved = image.getPixel(0, 0);
    EXPECT_EQ((std::vector<int>{0, 10, 0, 20}), (std::vector<int>{moved.r, moved.g, moved.b, moved.a}));
}

TEST_F(TextureProcessorTest, D3D9WritesTheSquishFile)
{
    const char* formats[] = {"rgb", "rgba", "compressed_rgb", "compressed_rgba", "compressed_normal_map"};
    // Parallel to formats: the code the DDS reader must report for each name.
    const uint32_t codes[] = {22, 21, 0x31545844, 0x35545844, 0x35545844};
    engine::TextureAssetProcessorSquish squishProcessor;
    engine::TextureAssetProcessorD3D9 d3d9;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(formats[i]);
        source(12, 6, pattern, ("textureFormat = \"" + std::string(formats[i]) + "\"").c_str());
        core::deleteFile("tex/a.dds");
        std::string fromSquish = process(squishProcessor);
        // The squish output is removed so that the second result can only come from the D3D9
        // processor's own conversion.
        core::deleteFile("tex/a.dds");
        std::string fromD3D9 = process(d3d9);
        EXPECT_TRUE(fromSquish == fromD3D9);
        DDSFile file("tex/a.dds");
        EXPECT_EQ(codes[i], file.getFormat());
        // 12 x 6, 6 x 3, 3 x 1 and 1 x 1.
        EXPECT_EQ(4, file.getMipMapCount());
        // The chain lies end to end from byte 128.
        size_t offset = 128;
        for (int level = 0; level < file.getMipMapCount(); ++level) {
            // readLevel fills the caller's buffer, which has to hold getLevelSize bytes for that
            // level.
            std::string bytes(size_t(file.getLevelSize(level)), '\0');
            file.readLevel(level, &bytes[0]);
            EXPECT_TRUE(fromD3D9.substr(offset, bytes.size()) == bytes) << "level " << level;
            offset += bytes.size();
        }
        EXPECT_EQ(fromD3D9.size(), offset);
    }
    EXPECT_TRUE(d3d9.getNativeExtension() == "dds");
}

TEST_F(TextureProcessorTest, PVRWritesSizesAndRGBABytes)
{
    const struct
    {
        // Images under textures/gui and textures/particles keep their size. Of the others, the
        // shrunk ones go to a quarter a side, rounded down, so 65 x 66 becomes 16 x 16, while 64 x
        // 512 is kept. A folder named GUI below old/ does not count: 128 x 68 becomes 32 x 17.
        const char* path;
        int width, height, outWidth, outHeight;
    } cases[] = {
        {"textures/gui/a.tga", 128, 128, 128, 128},
        {"textures/particles/a.tga", 128, 128, 128, 128},
        {"textures/a.tga", 128, 128, 32, 32},
        {"textures/a.tga", 65, 66, 16, 16},
        {"textures/a.tga", 64, 512, 64, 512},
        {"old/textures/GUI/a.tga", 128, 68, 32, 17},
    };
    const core::Color flat(10, 20, 30, 40);
    engine::TextureAssetProcessorPVR processor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
        // Kept images use the pattern, so every pixel is checked in its place. Shrunk ones use a
        // flat colour, which comes out the same whatever filter reduces it.
        bool kept = c.width == c.outWidth;
        dir.write(c.path, tgaBytes(c.width, c.height, kept ? PixelFn(pattern) : [&](int, int) { return flat; }));
        // The settings are not used.
        std::string settings = core::FileSystem::stripExtension(c.path).c_str() + std::string(".texture");
        // The squish processor refuses a cube with an error; here the conversion must still go
        // through.
        dir.write(settings, "textureType = \"cube\"");
        processor.process(c.path);
        std::string out = dir.read(std::string(core::FileSystem::stripExtension(c.path).c_str()) + ".gles2_texture");
        // The format is just the width and height as two 4-byte little-endian numbers, then one
        // level of 4-byte pixels.
        ASSERT_EQ(8 + size_t(c.outWidth * c.outHeight * 4), out.size());
        EXPECT_EQ(uint32_t(c.outWidth), u32At(out, 0));
        EXPECT_EQ(uint32_t(c.outHeight), u32At(out, 4));
        for (int y = 0; y < c.outHeight; ++y) {
            for (int x = 0; x < c.outWidth; ++x) {
                core::Color want = kept ? pattern(x, y) : flat;
                // Red is the lowest byte, so the file order is red, green, blue, alpha, unlike the
                // blue-first order of the source.
                ASSERT_EQ(uint32_t(want.r | want.g << 8 | want.b << 16 | want.a << 24),
                          u32At(out, 8 + size_t(y * c.outWidth + x) * 4))
                    << x << ", " << y;
            }
        }
        core::deleteFile(settings.c_str());
    }
}

TEST_F(TextureProcessorTest, PVRReplacesTheRenderersProcessor)
{
    engine::registerAssetProcessor(Type::Texture, "tga", new engine::TextureAssetProcessorSquish);
    engine::registerAssetProcessor(Type::Texture, "dds", "dds");
    engine::registerAssetProcessor(Type::Texture, "tga", new engine::TextureAssetProcessorPVR);
    const auto& list = engine::g_assetProcessors[int(Type::Texture)];
    // The second tga registration takes the place of the first instead of adding an entry, and the
    // dds entry is left alone.
    ASSERT_EQ(2, list.size());
    engine::AssetProcessor* found = engine::findAssetProcessor(Type::Texture, "textures/a.tga");
    EXPECT_TRUE(found->getNativeFile("textures/a.tga") == "textures/a.gles2_texture");
    EXPECT_TRUE(dynamic_cast<engine::TextureAssetProcessorPVR*>(found));
}

// A source whose header declares more than a texture may hold is refused by every processor
// before it is decoded, naming the file and the bound, and nothing is written; in a child that
// could not decode even the smallest of them.
TEST_F(TextureProcessorTest, ASourceBeyondTheTextureBoundsIsRefusedBeforeDecoding)
{
    struct Case
    {
        int width;
        int height;
        const char* message;
    };
    // The first row has sides exactly at the bound but 268435456 pixels, four times the limit. The
    // second breaks both limits and must report the side. The third has few pixels and breaks only
    // the side limit.
    const Case cases[] = {
        {16384, 16384, "Image too large (16384 x 16384, more than 67108864 pixels): tex/a.tga"},
        {32767, 16383, "Image too large (32767 x 16383, more than 16384 pixels a side): tex/a.tga"},
        {16385, 1, "Image too large (16385 x 1, more than 16384 pixels a side): tex/a.tga"},
    };
    engine::TextureAssetProcessorSquish squish;
    engine::TextureAssetProcessorD3D9 d3d9;
    engine::TextureAssetProcessorPVR pvr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        dir.write("tex/a.tga", testing_support::runLengthTga(c.width, c.height));
        // The list needs one element type, and the three pointers differ, hence the casts.
        for (engine::AssetProcessor* processor : {static_cast<engine::AssetProcessor*>(&squish),
                                                  static_cast<engine::AssetProcessor*>(&d3d9),
                                                  static_cast<engine::AssetProcessor*>(&pvr)}) {
            // The message is compared inside the child, which hands back only a number: 0 for a
            // match, 1 for another message, or the code for running out of memory.
            const int result = testing_support::runWithMemoryLimit(256, [&] {
                return messageOf([&] { processor->process("tex/a.tga"); }) == c.message ? 0 : 1;
            });
            EXPECT_EQ(0, result) << "1: another message, " << testing_support::kOverMemoryLimit << ": over the bound";
        }
        // Checked after all three processors have run, so an output, key or partial file from any
        // of them would show up here.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("tex")))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(std::vector<std::string>{"a.tga"}, left) << "nothing but the source";
    }

    // At the side bound a narrow source converts.
    dir.write("tex/a.tga", testing_support::runLengthTga(16384, 4));
    // Offset 16 is the width in the DDS header; an error text would not read as 16384.
    EXPECT_EQ(16384u, u32At(process(squish), 16));
}

// A texture loaded under two spellings converts once, its settings file with it: the key names
// both in their normal form.
TEST_F(TextureProcessorTest, TwoSpellingsOfOneTextureConvertOnce)
{
    source(2, 2, pattern, "textureFormat = \"rgba\"");
    engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "tga",
                                   new engine::TextureAssetProcessorSquish);
    const int before = engine::assetConversionCount();
    for (int round = 0; round < 3; ++round) {
        // Three spellings over three rounds make nine loads. The processor is looked up by each
        // spelling as well, so the lookup has to accept them all.
        for (const char* name : {"./tex/a.tga", "tex/a.tga", "tex\\a.tga"}) {
            engine::AssetProcessor* processor =
                engine::findAssetProcessor(engine::AssetProcessor::AssetType::Texture, name);
            EXPECT_EQ("(no exception)", messageOf([&] { processor->process(name); })) << name;
        }
    }
    EXPECT_EQ(1, engine::assetConversionCount() - before);
    core::DerivedRecord record;
    const std::string key = dir.read("tex/a.dds.key");
    ASSERT_TRUE(core::readDerivedRecord(key.data(), key.size(), record));
    // The image comes first and its settings second, both with forward slashes and no leading ./
    // whichever spelling was loaded first. The size is asserted before the entries are indexed.
    ASSERT_EQ(2, record.inputs.size());
    EXPECT_STREQ("tex/a.tga", record.inputs[0].name.c_str());
    EXPECT_STREQ("tex/a.texture", record.inputs[1].name.c_str());
}
