// Writes DDS files for the reader's tests: the magic and the 124-byte header field by field at
// the standard offsets, every field open to override, then a chosen amount of level data.
// Starts as a 2D A8R8G8B8 texture with a mip-map count present and no data.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

struct DdsBuilder
{
    static constexpr uint32_t fourCC(const char (&code)[5])
    {
        return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
               uint32_t(uint8_t(code[3])) << 24;
    }

    DdsBuilder(uint32_t width_ = 4, uint32_t height_ = 4, uint32_t mipMapCount_ = 1)
        : width(width_), height(height_), mipMapCount(mipMapCount_)
    {
    }

    // Four-cc format: flags 4 and the code, no masks.
    DdsBuilder& withFourCC(uint32_t code);
    // Neither the four-cc nor the RGB flag.
    DdsBuilder& withoutFormat();
    DdsBuilder& cube() { caps2 |= 0x200 | 0xFC00; return *this; }
    // The depth flag and the depth.
    DdsBuilder& volume(uint32_t depth_);
    // n bytes of level data, byte i being i * 7 mod 256.
    DdsBuilder& withData(size_t n);

    std::string bytes() const;

    uint32_t magic = fourCC("DDS ");
    uint32_t size = 124;
    uint32_t flags = 0x21007;
    uint32_t width;
    uint32_t height;
    uint32_t pitchOrLinearSize = 0;
    uint32_t depth = 0;
    uint32_t mipMapCount;
    uint32_t pixelFormatSize = 32;
    uint32_t pixelFormatFlags = 0x41;
    uint32_t fourCCCode = 0;
    uint32_t rgbBitCount = 32;
    uint32_t redMask = 0x00FF0000;
    uint32_t greenMask = 0x0000FF00;
    uint32_t blueMask = 0x000000FF;
    uint32_t alphaMask = 0xFF000000;
    uint32_t caps = 0x401008;
    uint32_t caps2 = 0;
    std::string data;
};

} // namespace testing_support
