/*
 * Encodes an image as a DDS file: magic number, header, then the mip levels from largest to
 * smallest. Both writeFile and encode condition the image first and then call writeLevels, which
 * shrinks that one image in place between levels, so no second copy of the chain is held. The
 * level count is worked out before the first shrink and drives both the header and the loop. Each
 * level goes out as 4x4 blocks or as plain 32-bit pixels, depending on the format.
 */
#include "engine/assets/TextureAssetProcessorSquish.h"

#include "core/src/FileOutputStream"
#include "core/src/Image"
#include "engine/ConversionIdentities.h"
#include "engine/assets/DDSFormat.h"

#include <squish.h>

#include <algorithm>
#include <vector>

namespace engine {

namespace {

bool isCompressed(TextureSettings::Format format)
{
    return format != TextureSettings::FormatRGB && format != TextureSettings::FormatRGBA;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
// Zero and negative sizes are turned away first.
bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

dds::Header headerFor(int width, int height, int levels, TextureSettings::Format format)
{
    dds::Header header;
    header.flags = dds::kCaps | dds::kHeight | dds::kWidth | dds::kPixelFormat | dds::kMipMapCount;
    header.height = static_cast<uint32_t>(height);
    header.width = static_cast<uint32_t>(width);
    header.mipMapCount = static_cast<uint32_t>(levels);
    header.caps = dds::kCapsComplex | dds::kCapsTexture | dds::kCapsMipMap;
    if (isCompressed(format)) {
        header.pixelFormatFlags = dds::kFourCC;
        // Every compressed format other than FormatCompressedRGB is labelled DXT5; writeLevels
        // picks its squish flags by the same test, and the two must agree or readers would misread
        // the blocks.
        header.fourCC = format == TextureSettings::FormatCompressedRGB ? dds::kDXT1 : dds::kDXT5;
        return header;
    }
    header.pixelFormatFlags = dds::kRGB | dds::kAlphaPixels;
    // FormatRGB also takes four bytes per pixel, matching what writeLevels writes; only its alpha
    // mask differs.
    header.rgbBitCount = 32;
    header.redMask = dds::kRedMask;
    header.greenMask = dds::kGreenMask;
    header.blueMask = dds::kBlueMask;
    header.alphaMask = format == TextureSettings::FormatRGBA ? dds::kAlphaMask : 0;
    return header;
}

// Block rows top first, blocks left to right; pixels past the edge repeat the last column and
// row, so partial blocks need no mask.
void writeBlocks(const core::Image& image, int squishFlags, core::OutputStream& out)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    const uint8_t* pixels = image.getPixels();
    // A DXT1 block takes 8 bytes and a DXT5 block 16, for the same 16 pixels.
    const int blockBytes = (squishFlags & squish::kDxt1) ? 8 : 16;
    // Rounds up so that a partial block at the right edge is kept: a width of 10 gives 3 blocks,
    // or 24 bytes a row in DXT1.
    const int blocksAcross = (width + 3) / 4;
    std::vector<uint8_t> row(size_t(blocksAcross) * size_t(blockBytes));
    uint8_t rgba[16 * 4];
    for (int by = 0; by < height; by += 4) {
        uint8_t* block = row.data();
        for (int bx = 0; bx < width; bx += 4, block += blockBytes) {
            uint8_t* dst = rgba;
            for (int py = 0; py < 4; ++py) {
                const uint8_t* line = pixels + size_t(std::min(by + py, height - 1)) * size_t(width) * 4;
                for (int px = 0; px < 4; ++px, dst += 4) {
                    const uint8_t* src = line + size_t(std::min(bx + px, width - 1)) * 4;
                    // Squish expects red first while the image stores blue first, so the outer two
                    // colour bytes are swapped.
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    dst[3] = src[3];
                }
            }
            squish::Compress(rgba, block, squishFlags);
        }
        out.write(row.data(), static_cast<int>(row.size()));
    }
}

// Halves both sides, rounding down but never below 1. Sides that are not powers of two, or already
// 1, go through resample: 5x3 becomes 2x1, and 8x1 becomes 4x1.
void nextLevel(core::Image& image)
{
    int width = image.getWidth();
    int height = image.getHeight();
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height) || width < 2 || height < 2)
        image.resample(std::max(width / 2, 1), std::max(height / 2, 1));
    else
        image.downsample();
}

// The header and every level, largest first.
void writeLevels(core::Image& image, TextureSettings::Format format, core::OutputStream& out)
{
    // Must come before the loop, since nextLevel changes the image's size and the header describes
    // the largest level.
    const int levels = TextureAssetProcessorSquish::levelCount(image.getWidth(), image.getHeight());
    out.writeUInt32(dds::kMagic);
    dds::writeHeader(out, headerFor(image.getWidth(), image.getHeight(), levels, format));
    const int squishFlags = format == TextureSettings::FormatCompressedRGB ? squish::kDxt1 | squish::kColourRangeFit
                                                                           : squish::kDxt5 | squish::kColourRangeFit;
    for (int level = 0; level < levels; ++level) {
        // Shrinking before a level rather than after it leaves the image at the last level
        // written, not one step past it.
        if (level > 0)
            nextLevel(image);
        if (isCompressed(format))
            writeBlocks(image, squishFlags, out);
        else
            out.write(image.getPixels(), image.getWidth() * image.getHeight() * 4);
    }
}

} // namespace

TextureAssetProcessorSquish::TextureAssetProcessorSquish() : BaseTextureAssetProcessor("dds") {}

const char* TextureAssetProcessorSquish::getOutputIdentity() const
{
    return conversion::kDdsTexture;
}

void TextureAssetProcessorSquish::convert(const char* sourceFile, const char* outputFile,
                                          const TextureSettings& settings)
{
    writeFile(sourceFile, outputFile, settings);
}

void TextureAssetProcessorSquish::writeFile(const char* sourceFile, const char* outputFile,
                                            const TextureSettings& settings)
{
    // The output is opened only after loading and conditioning, so an exception from either leaves
    // an existing file untouched.
    core::Image image(sourceFile, kTextureSourceBounds);
    conditionTextureImage(image, settings);
    core::FileOutputStream out(outputFile, core::ByteOrder::LittleEndian);
    writeLevels(image, settings.format, out);
    out.close();
}

void TextureAssetProcessorSquish::encode(core::Image& image, const TextureSettings& settings, core::OutputStream& out)
{
    conditionTextureImage(image, settings);
    writeLevels(image, settings.format, out);
}

int TextureAssetProcessorSquish::levelCount(int width, int height)
{
    int levels = 1;
    // A side that reaches 0 stays there while the other goes on: 8x2, 4x1, 2x0, 1x0 makes 4
    // levels. nextLevel holds the short side at 1 instead, which gives the same count.
    while (width > 1 || height > 1) {
        width /= 2;
        height /= 2;
        ++levels;
    }
    return levels;
}

} // namespace engine
