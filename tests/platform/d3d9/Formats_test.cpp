#include "platform/d3d9/Formats.h"

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace d3d9;

namespace {

struct FormatCase
{
    uint32_t format;
    uint32_t internalFormat;
    int32_t swizzle[4];
    uint64_t row7; // bytes of a row 7 texels wide
    uint32_t rows7; // rows of an image 7 high
    bool compressed;
    bool depth;
    bool stencil;
};

constexpr int32_t R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Z = GL_ZERO, O = GL_ONE;

// What each format must become, with Direct3D's reading of missing channels as 1.
const FormatCase kFormatCases[] = {
    {21, GL_SRGB8_ALPHA8, {R, G, B, A}, 28, 7, false, false, false},
    {22, GL_SRGB8_ALPHA8, {R, G, B, O}, 28, 7, false, false, false},
    {28, GL_R8, {Z, Z, Z, R}, 7, 7, false, false, false},
    {34, GL_RG16, {R, G, O, O}, 28, 7, false, false, false},
    {35, GL_RGB10_A2, {R, G, B, A}, 28, 7, false, false, false},
    {36, GL_RGBA16, {R, G, B, A}, 56, 7, false, false, false},
    {111, GL_R16F, {R, O, O, O}, 14, 7, false, false, false},
    {112, GL_RG16F, {R, G, O, O}, 28, 7, false, false, false},
    {113, GL_RGBA16F, {R, G, B, A}, 56, 7, false, false, false},
    {114, GL_R32F, {R, O, O, O}, 28, 7, false, false, false},
    {115, GL_RG32F, {R, G, O, O}, 56, 7, false, false, false},
    {116, GL_RGBA32F, {R, G, B, A}, 112, 7, false, false, false},
    // DXT: two 4x4 blocks across 7 texels, two block rows down 7.
    {makeFourCC('D', 'X', 'T', '1'), 0x8C4D, {R, G, B, A}, 16, 2, true, false, false},
    {makeFourCC('D', 'X', 'T', '2'), 0x8C4E, {R, G, B, A}, 32, 2, true, false, false},
    {makeFourCC('D', 'X', 'T', '3'), 0x8C4E, {R, G, B, A}, 32, 2, true, false, false},
    {makeFourCC('D', 'X', 'T', '4'), 0x8C4F, {R, G, B, A}, 32, 2, true, false, false},
    {makeFourCC('D', 'X', 'T', '5'), 0x8C4F, {R, G, B, A}, 32, 2, true, false, false},
    {75, GL_DEPTH24_STENCIL8, {R, G, B, A}, 28, 7, false, true, true},
    {77, GL_DEPTH_COMPONENT24, {R, G, B, A}, 28, 7, false, true, false},
    {80, GL_DEPTH_COMPONENT16, {R, G, B, A}, 14, 7, false, true, false},
};

} // namespace

TEST(D3D9Formats, EachFormatMapsToItsGLFormatWithItsSizes)
{
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.format);
        const FormatInfo* info = findFormat(c.format);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->glInternalFormat, c.internalFormat);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(info->swizzle[i], c.swizzle[i]) << "channel " << i;
        EXPECT_EQ(info->compressed, c.compressed);
        EXPECT_EQ(info->depth, c.depth);
        EXPECT_EQ(info->stencil, c.stencil);
        EXPECT_FALSE(info->index);
        EXPECT_EQ(rowBytes(*info, 7), c.row7);
        EXPECT_EQ(rowCount(*info, 7), c.rows7);
        EXPECT_EQ(levelBytes(*info, 7, 7, 3), c.row7 * c.rows7 * 3);
        // A strict pitch is the row 64-byte aligned plus 64, never the tight row.
        const uint64_t padded = paddedPitch(rowBytes(*info, 7));
        EXPECT_EQ(padded % 64, 0u);
        EXPECT_GE(padded, rowBytes(*info, 7) + 64);
        EXPECT_LT(padded, rowBytes(*info, 7) + 128);
        // Colour formats can be textures; depth formats are neither textures nor colour targets.
        EXPECT_EQ(info->texture, !c.depth);
        if (c.depth || c.compressed) {
            EXPECT_FALSE(info->renderTarget);
        }
    }
}

TEST(D3D9Formats, SrgbStorageAndIndexFormats)
{
    // 8-bit colour and DXT are stored as sRGB, so that SRGBTEXTURE can be a sampler state.
    EXPECT_TRUE(findFormat(21)->srgb);
    EXPECT_TRUE(findFormat(makeFourCC('D', 'X', 'T', '5'))->srgb);
    EXPECT_FALSE(findFormat(113)->srgb);
    EXPECT_FALSE(findFormat(28)->renderTarget); // GL cannot write alpha into an R8 target
    ASSERT_NE(findFormat(101), nullptr);
    ASSERT_NE(findFormat(102), nullptr);
    EXPECT_TRUE(findFormat(101)->index);
    EXPECT_FALSE(findFormat(101)->texture);
    EXPECT_EQ(findFormat(101)->bytesPerTexel, 2u);
    EXPECT_EQ(findFormat(102)->bytesPerTexel, 4u);
}

TEST(D3D9Formats, UnknownFormatsAreNotFound)
{
    // UNKNOWN, R8G8B8, R5G6B5, L8, D32, D24FS8, "DXT6".
    for (uint32_t format : {0u, 20u, 23u, 50u, 71u, 83u, makeFourCC('D', 'X', 'T', '6')})
        EXPECT_EQ(findFormat(format), nullptr) << format;
}

TEST(D3D9Formats, LevelExtentsAndChainLengths)
{
    EXPECT_EQ(levelExtent(1024, 3), 128u);
    EXPECT_EQ(levelExtent(5, 2), 1u);
    EXPECT_EQ(levelExtent(5, 10), 1u);
    EXPECT_EQ(levelExtent(1u << 31, 40), 1u);
    struct Chain
    {
        uint32_t w, h, d, levels;
    };
    const Chain chains[] = {
        {1, 1, 1, 1}, {2, 1, 1, 2}, {256, 256, 1, 9}, {640, 480, 1, 10}, {1, 1024, 1, 11},
        {3, 5, 1, 3}, {4, 4, 32, 6}, {16384, 16384, 1, 15},
    };
    for (const Chain& c : chains)
        EXPECT_EQ(fullChainLevels(c.w, c.h, c.d), c.levels) << c.w << "x" << c.h << "x" << c.d;
}

TEST(D3D9Formats, ByteCountsDoNotOverflow32Bits)
{
    const FormatInfo& info = *findFormat(116);
    EXPECT_EQ(levelBytes(info, 65536, 65536, 4), uint64_t(16) << 34);
    EXPECT_EQ(rowBytes(info, 0xFFFFFFFFu), uint64_t(0xFFFFFFFFu) * 16);
}

namespace {

// A DXT1 block: two RGB565 end points and 2-bit indices, texel 0 in the lowest bits.
std::vector<uint8_t> dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices)
{
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
            uint8_t(indices), uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

} // namespace

TEST(D3D9Formats, Dxt1BlockDecodesToItsPaletteColours)
{
    // c0 > c1: four colours, red, blue and the two thirds between them.
    std::vector<uint8_t> block = dxt1Block(0xF800, 0x001F, 0b11100100);
    uint8_t rgba[4 * 4 * 4];
    std::memset(rgba, 0x55, sizeof rgba);
    ASSERT_TRUE(decompressDxt(*findFormat(makeFourCC('D', 'X', 'T', '1')), block.data(), 8, 4, 4, rgba));
    const uint8_t expected[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(rgba[x * 4 + ch], expected[x][ch], 1) << "texel " << x << " channel " << ch;
    // Texels 4..15 use index 0.
    EXPECT_EQ(rgba[15 * 4 + 0], 255);
    EXPECT_EQ(rgba[15 * 4 + 2], 0);

    // c0 <= c1: three colours, and index 3 is transparent black.
    block = dxt1Block(0x001F, 0xF800, 0b11);
    ASSERT_TRUE(decompressDxt(*findFormat(makeFourCC('D', 'X', 'T', '1')), block.data(), 8, 4, 4, rgba));
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(rgba[ch], 0) << "channel " << ch;
    EXPECT_EQ(rgba[4 + 2], 255); // texel 1: index 0, blue
}

TEST(D3D9Formats, DxtDecodeFollowsThePitchAndClipsPartialBlocks)
{
    // A 6 x 5 image: 2 x 2 blocks of one colour each, block rows 64 bytes apart, the padding
    // filled with 0xCD as a strict lock leaves it.
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const uint64_t pitch = 64;
    std::vector<uint8_t> blocks(pitch * 2, 0xCD);
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> block = dxt1Block(colours[i], 0, 0);
        std::memcpy(&blocks[(i / 2) * pitch + (i % 2) * 8], block.data(), 8);
    }
    std::vector<uint8_t> rgba(6 * 5 * 4 + 4, 0x77);
    ASSERT_TRUE(decompressDxt(*findFormat(makeFourCC('D', 'X', 'T', '1')), blocks.data(), pitch, 6, 5, rgba.data()));
    const uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            const int block = (y / 4) * 2 + x / 4;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(rgba[(y * 6 + x) * 4 + ch], expected[block][ch]) << x << "," << y << " channel " << ch;
        }
    }
    // Nothing written past the last row.
    for (size_t i = 6 * 5 * 4; i < rgba.size(); ++i)
        EXPECT_EQ(rgba[i], 0x77);
}

TEST(D3D9Formats, DxtAlphaBlocksDecodeByTheirFormat)
{
    // DXT2/3: sixteen 4-bit alphas (3 -> 51); DXT4/5: two end points and 3-bit indices (all 0 ->
    // the first end point, 200). Each decoded as the other would give other alphas.
    std::vector<uint8_t> explicitAlpha(8, 0x33);
    std::vector<uint8_t> interpolated = {200, 100, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> colour = dxt1Block(0xFFFF, 0, 0);
    explicitAlpha.insert(explicitAlpha.end(), colour.begin(), colour.end());
    interpolated.insert(interpolated.end(), colour.begin(), colour.end());
    struct Case
    {
        char digit;
        const std::vector<uint8_t>* block;
        uint8_t alpha;
    };
    const Case cases[] = {{'2', &explicitAlpha, 51}, {'3', &explicitAlpha, 51}, {'4', &interpolated, 200},
                          {'5', &interpolated, 200}};
    for (const Case& c : cases) {
        uint8_t rgba[4 * 4 * 4] = {};
        ASSERT_TRUE(decompressDxt(*findFormat(makeFourCC('D', 'X', 'T', c.digit)), c.block->data(), 16, 4, 4, rgba));
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(rgba[i * 4 + 3], c.alpha) << "DXT" << c.digit << " texel " << i;
            ASSERT_EQ(rgba[i * 4 + 0], 255) << "DXT" << c.digit << " texel " << i;
        }
    }
}

TEST(D3D9Formats, OnlyDxtFormatsDecompress)
{
    uint8_t texel[4] = {};
    EXPECT_FALSE(decompressDxt(*findFormat(21), texel, 4, 1, 1, texel));
}
