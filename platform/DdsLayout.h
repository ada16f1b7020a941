// The DDS file layout, one definition for every reader and writer: the magic "DDS ", then a
// 124-byte header of little-endian 32-bit fields, then the level data from byte 128.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dds {

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

const uint32_t kMagic = fourCC('D', 'D', 'S', ' ');
const uint32_t kHeaderSize = 124;
const uint32_t kPixelFormatSize = 32;
// Magic and header: where the level data starts.
const int kDataOffset = 128;

// Header flags.
const uint32_t kCaps = 0x1;
const uint32_t kHeight = 0x2;
const uint32_t kWidth = 0x4;
const uint32_t kPitch = 0x8;
const uint32_t kPixelFormat = 0x1000;
const uint32_t kMipMapCount = 0x20000;
const uint32_t kLinearSize = 0x80000;
const uint32_t kDepth = 0x800000;

// Pixel-format flags.
const uint32_t kAlphaPixels = 0x1;
const uint32_t kAlpha = 0x2;
const uint32_t kFourCC = 0x4;
const uint32_t kRGB = 0x40;

// Caps and caps 2.
const uint32_t kCapsComplex = 0x8;
const uint32_t kCapsTexture = 0x1000;
const uint32_t kCapsMipMap = 0x400000;
const uint32_t kCaps2CubeMap = 0x200;
const uint32_t kCaps2AllFaces = 0xFC00;
const uint32_t kCaps2Volume = 0x200000;

// The masks of 32-bit A8R8G8B8 and X8R8G8B8.
const uint32_t kRedMask = 0x00FF0000;
const uint32_t kGreenMask = 0x0000FF00;
const uint32_t kBlueMask = 0x000000FF;
const uint32_t kAlphaMask = 0xFF000000;

// The pixel formats, as Direct3D numbers or four-cc codes.
enum Format : uint32_t
{
    kUnknown = 0,
    kA8R8G8B8 = 21,
    kX8R8G8B8 = 22,
    kG16R16 = 34,
    kA16B16G16R16 = 36,
    kR16F = 111,
    kG16R16F = 112,
    kA16B16G16R16F = 113,
    kR32F = 114,
    kG32R32F = 115,
    kA32B32G32R32F = 116,
    kDXT1 = fourCC('D', 'X', 'T', '1'),
    kDXT2 = fourCC('D', 'X', 'T', '2'),
    kDXT3 = fourCC('D', 'X', 'T', '3'),
    kDXT4 = fourCC('D', 'X', 'T', '4'),
    kDXT5 = fourCC('D', 'X', 'T', '5'),
};
const uint32_t kDX10 = fourCC('D', 'X', '1', '0');

// The largest texture a reader takes, checked on the header before anything else is read: level
// 0 within what a texture source may be (a side both renderers take, and a quarter of that
// square in all; for a volume, every side and the texels of all slices), and every level of
// every face within a size a game can expect to hold: what the texture processors may write for
// the largest source, a chain of at most twice its level 0 at 4 bytes a pixel.
const uint32_t kMaxSide = 16384;
const uint64_t kMaxPixels = uint64_t(8192) * 8192;
const uint64_t kMaxTextureBytes = uint64_t(512) << 20;

// The 124 bytes after the magic, field by field.
struct Header
{
    uint32_t size = kHeaderSize;
    uint32_t flags = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t pitchOrLinearSize = 0;
    uint32_t depth = 0;
    uint32_t mipMapCount = 0;
    uint32_t reserved1[11] = {};
    uint32_t pixelFormatSize = kPixelFormatSize;
    uint32_t pixelFormatFlags = 0;
    uint32_t fourCC = 0;
    uint32_t rgbBitCount = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t alphaMask = 0;
    uint32_t caps = 0;
    uint32_t caps2 = 0;
    uint32_t caps3 = 0;
    uint32_t caps4 = 0;
    uint32_t reserved2 = 0;
};

// The header's fields in file order, for both directions.
template <typename H, typename F>
void forEachField(H& h, F f)
{
    f(h.size);
    f(h.flags);
    f(h.height);
    f(h.width);
    f(h.pitchOrLinearSize);
    f(h.depth);
    f(h.mipMapCount);
    for (auto& word : h.reserved1)
        f(word);
    f(h.pixelFormatSize);
    f(h.pixelFormatFlags);
    f(h.fourCC);
    f(h.rgbBitCount);
    f(h.redMask);
    f(h.greenMask);
    f(h.blueMask);
    f(h.alphaMask);
    f(h.caps);
    f(h.caps2);
    f(h.caps3);
    f(h.caps4);
    f(h.reserved2);
}

// The header from the kHeaderSize bytes at p (after the magic).
inline void decodeHeader(const uint8_t* p, Header& header)
{
    forEachField(header, [&p](uint32_t& field) {
        field = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
    });
}

// The header as its kHeaderSize bytes, into out.
inline void encodeHeader(const Header& header, uint8_t* out)
{
    forEachField(header, [&out](const uint32_t& field) {
        for (int i = 0; i < 4; ++i)
            *out++ = uint8_t(field >> (8 * i));
    });
}

} // namespace dds
