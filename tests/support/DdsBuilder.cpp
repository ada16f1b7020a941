/*
 * Adjusts header fields for the DDS variants and lays them out in little-endian order, with the
 * level data behind them.
 */
#include "support/DdsBuilder.h"

#include "support/ByteWriter.h"

namespace testing_support {

DdsBuilder& DdsBuilder::withFourCC(uint32_t code)
{
    pixelFormatFlags = 0x4;
    fourCCCode = code;
    rgbBitCount = redMask = greenMask = blueMask = alphaMask = 0;
    return *this;
}

DdsBuilder& DdsBuilder::withoutFormat()
{
    pixelFormatFlags = 0;
    return *this;
}

DdsBuilder& DdsBuilder::volume(uint32_t depth_)
{
    flags |= 0x800000;
    depth = depth_;
    caps2 |= 0x200000;
    return *this;
}

DdsBuilder& DdsBuilder::withData(size_t n)
{
    data.resize(n);
    // Byte 37 is 259 mod 256 = 3; the pattern repeats after 256 bytes.
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<char>((i * 7) & 0xff);
    return *this;
}

std::string DdsBuilder::bytes() const
{
    ByteWriter w;
    w.u32(magic).u32(size).u32(flags).u32(height).u32(width).u32(pitchOrLinearSize).u32(depth).u32(mipMapCount);
    // Magic and seven fields fill 32 bytes, so these 44 put the pixel format at 76; the data then
    // starts at 128.
    w.zeros(11 * 4);
    w.u32(pixelFormatSize).u32(pixelFormatFlags).u32(fourCCCode).u32(rgbBitCount);
    w.u32(redMask).u32(greenMask).u32(blueMask).u32(alphaMask);
    w.u32(caps).u32(caps2).zeros(3 * 4);
    return w.bytes() + data;
}

} // namespace testing_support
