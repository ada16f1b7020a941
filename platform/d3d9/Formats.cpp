#include "platform/d3d9/Formats.h"

#include <GL/glcorearb.h>
#include <squish.h>

#include <algorithm>
#include <cstring>

namespace d3d9 {

namespace {

// EXT_texture_compression_s3tc with EXT_texture_sRGB: not in the core header.
constexpr uint32_t GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT = 0x8C4D;
constexpr uint32_t GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT = 0x8C4E;
constexpr uint32_t GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT = 0x8C4F;

constexpr int32_t R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Zero = GL_ZERO, One = GL_ONE;

// Colour formats read missing channels as 1, as Direct3D does (R16F is (r, 1, 1, 1)). 8-bit
// colour and DXT are stored as sRGB so that SRGBTEXTURE stays a sampler state: with
// GL_FRAMEBUFFER_SRGB off, a target of that format stores and reads back the raw bytes.
// A8R8G8B8 is the 32-bit word ARGB, so B, G, R, A in memory: GL's BGRA bytes.
const FormatInfo kFormats[] = {
    // format, internal, format, type, swizzle, texel, block, depth, stencil, compressed, srgb,
    // renderTarget, texture, index
    {Format::A8R8G8B8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, A}, 4, 0, false, false, false, true,
     true, true, false},
    {Format::X8R8G8B8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, One}, 4, 0, false, false, false, true,
     true, true, false},
    // An 8-bit alpha has no sRGB form; its red channel carries the alpha. GL cannot write a
    // shader's alpha into red, so it is no target.
    {Format::A8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {Zero, Zero, Zero, R}, 1, 0, false, false, false, false, false,
     true, false},
    {Format::G16R16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {R, G, One, One}, 4, 0, false, false, false, false, true,
     true, false},
    {Format::A2R10G10B10, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}, 4, 0, false, false,
     false, false, true, true, false},
    {Format::A16B16G16R16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {R, G, B, A}, 8, 0, false, false, false, false,
     true, true, false},
    {Format::R16F, GL_R16F, GL_RED, GL_HALF_FLOAT, {R, One, One, One}, 2, 0, false, false, false, false, true, true,
     false},
    {Format::G16R16F, GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, One, One}, 4, 0, false, false, false, false, true, true,
     false},
    {Format::A16B16G16R16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {R, G, B, A}, 8, 0, false, false, false, false, true,
     true, false},
    {Format::R32F, GL_R32F, GL_RED, GL_FLOAT, {R, One, One, One}, 4, 0, false, false, false, false, true, true,
     false},
    {Format::G32R32F, GL_RG32F, GL_RG, GL_FLOAT, {R, G, One, One}, 8, 0, false, false, false, false, true, true,
     false},
    {Format::A32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, {R, G, B, A}, 16, 0, false, false, false, false, true,
     true, false},
    // DXT2 and DXT4 are DXT3 and DXT5 with premultiplied colour: the same blocks.
    {Format::DXT1, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 0, {R, G, B, A}, 0, 8, false, false, true, true,
     false, true, false},
    {Format::DXT2, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}, 0, 16, false, false, true, true,
     false, true, false},
    {Format::DXT3, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}, 0, 16, false, false, true, true,
     false, true, false},
    {Format::DXT4, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, 0, 16, false, false, true, true,
     false, true, false},
    {Format::DXT5, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, 0, 16, false, false, true, true,
     false, true, false},
    // Depth formats are renderbuffers: neither colour targets nor textures.
    {Format::D24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {R, G, B, A}, 4, 0, true, true,
     false, false, false, false, false},
    {Format::D24X8, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, {R, G, B, A}, 4, 0, true, false,
     false, false, false, false, false},
    {Format::D16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {R, G, B, A}, 2, 0, true, false,
     false, false, false, false, false},
    {Format::Index16, 0, 0, GL_UNSIGNED_SHORT, {R, G, B, A}, 2, 0, false, false, false, false, false, false, true},
    {Format::Index32, 0, 0, GL_UNSIGNED_INT, {R, G, B, A}, 4, 0, false, false, false, false, false, false, true},
};

int squishFlags(Format::Type format)
{
    switch (format) {
    case Format::DXT1: return squish::kDxt1;
    case Format::DXT2:
    case Format::DXT3: return squish::kDxt3;
    case Format::DXT4:
    case Format::DXT5: return squish::kDxt5;
    default: return 0;
    }
}

} // namespace

const FormatInfo* findFormat(uint32_t format)
{
    for (const FormatInfo& info : kFormats) {
        if (info.format == format)
            return &info;
    }
    return nullptr;
}

uint32_t levelExtent(uint32_t size, uint32_t level)
{
    if (level >= 32)
        return 1;
    return std::max(1u, size >> level);
}

uint32_t fullChainLevels(uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t largest = std::max({width, height, depth, 1u});
    uint32_t levels = 1;
    while (largest >>= 1)
        ++levels;
    return levels;
}

uint64_t rowBytes(const FormatInfo& info, uint32_t width)
{
    if (info.compressed)
        return (uint64_t(width) + 3) / 4 * info.bytesPerBlock;
    return uint64_t(width) * info.bytesPerTexel;
}

uint32_t rowCount(const FormatInfo& info, uint32_t height)
{
    if (info.compressed)
        return uint32_t((uint64_t(height) + 3) / 4);
    return height;
}

uint64_t levelBytes(const FormatInfo& info, uint32_t width, uint32_t height, uint32_t depth)
{
    return rowBytes(info, width) * rowCount(info, height) * depth;
}

uint64_t paddedPitch(uint64_t rowBytes)
{
    return (rowBytes + 63) / 64 * 64 + 64;
}

bool decompressDxt(const FormatInfo& info, const void* blocks, uint64_t pitch, uint32_t width, uint32_t height,
                   uint8_t* rgba)
{
    const int flags = squishFlags(info.format);
    if (!flags)
        return false;
    // Block by block: squish's whole-image decoder reads its blocks tightly packed, while the
    // caller's rows may be padded, and it runs an OpenMP team per call.
    const uint8_t* source = static_cast<const uint8_t*>(blocks);
    const uint64_t outPitch = uint64_t(width) * 4;
    for (uint32_t by = 0; by < height; by += 4) {
        const uint8_t* block = source + by / 4 * pitch;
        for (uint32_t bx = 0; bx < width; bx += 4, block += info.bytesPerBlock) {
            uint8_t texels[4 * 4 * 4];
            squish::Decompress(texels, block, flags);
            const uint32_t columns = std::min(4u, width - bx);
            for (uint32_t y = 0; y < 4 && by + y < height; ++y)
                std::memcpy(rgba + (by + y) * outPitch + bx * 4, texels + y * 16, columns * 4);
        }
    }
    return true;
}

} // namespace d3d9
