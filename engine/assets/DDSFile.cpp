/*
 * The constructor does nearly all the work: it takes the magic and header from the stream, settles
 * type and format, works out each level's byte size, holds the totals to the limits and only then
 * turns the sizes into file offsets. getLevelSize and readLevel merely look up the two resulting
 * tables, after checkLevel. Sizes are 64-bit and stick at UINT64_MAX, so an absurd header ends in
 * a refusal instead of a small wrapped number.
 */
#include "engine/assets/DDSFile.h"

#include "core/src/Exception"

#include <algorithm>
#include <cstdio>

namespace {

// A result that sticks at UINT64_MAX stays there through later sums and products with nonzero
// factors, so the bounds need testing only once, at the end.
uint64_t saturatingMul(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Each code accepted here needs a case in getDDSSurfaceSize, or the constructor throws while
// sizing the first level.
bool isKnownFourCC(uint32_t code)
{
    switch (code) {
    case dds::kG16R16:
    case dds::kA16B16G16R16:
    case dds::kR16F:
    case dds::kG16R16F:
    case dds::kA16B16G16R16F:
    case dds::kR32F:
    case dds::kG32R32F:
    case dds::kA32B32G32R32F:
    case dds::kDXT1:
    case dds::kDXT2:
    case dds::kDXT3:
    case dds::kDXT4:
    case dds::kDXT5:
        return true;
    default:
        return false;
    }
}

DDSFile::TextureType textureTypeOf(const dds::Header& header)
{
    // The cube bit is tested first and wins when a header sets both.
    if (header.caps2 & dds::kCaps2CubeMap)
        return DDSFile::Cube;
    if (header.caps2 & dds::kCaps2Volume)
        return DDSFile::Volume;
    return DDSFile::Texture2D;
}

uint32_t formatOf(const dds::Header& header, const char* fileName)
{
    // The four-cc flag outranks the RGB flag; the masks are then not looked at.
    if (header.pixelFormatFlags & dds::kFourCC) {
        if (!isKnownFourCC(header.fourCC))
            throw core::Exception("Unknown four-cc DDS format 0x%08x in file %s", header.fourCC, fileName);
        return header.fourCC;
    }
    if (!(header.pixelFormatFlags & dds::kRGB))
        return dds::kUnknown;
    bool argbMasks = header.rgbBitCount == 32 && header.redMask == dds::kRedMask &&
                     header.greenMask == dds::kGreenMask && header.blueMask == dds::kBlueMask;
    // The two 32-bit layouts differ just in the alpha mask: kAlphaMask gives A8R8G8B8, 0 gives
    // X8R8G8B8, and any other value falls through to the throw.
    if (argbMasks && header.alphaMask == dds::kAlphaMask)
        return dds::kA8R8G8B8;
    if (argbMasks && header.alphaMask == 0)
        return dds::kX8R8G8B8;
    throw core::Exception("Unknown uncompressed DDS pixel format in file %s", fileName);
}

} // namespace

uint64_t getDDSSurfaceSize(uint32_t format, uint32_t width, uint32_t height)
{
    uint64_t pixels = saturatingMul(width, height);
    // Compressed formats store whole 4 x 4 blocks, so each side rounds up: 5 x 5 pixels take 2 x 2
    // blocks, 32 bytes in DXT1, and a 1 x 1 level still takes 8. Widening before the + 3 keeps a
    // width near 2^32 from wrapping to 0 blocks.
    uint64_t blocks = saturatingMul((uint64_t(width) + 3) / 4, (uint64_t(height) + 3) / 4);
    switch (format) {
    case dds::kR16F:
        return saturatingMul(pixels, 2);
    case dds::kA8R8G8B8:
    case dds::kX8R8G8B8:
    case dds::kG16R16:
    case dds::kG16R16F:
    case dds::kR32F:
        return saturatingMul(pixels, 4);
    case dds::kA16B16G16R16:
    case dds::kA16B16G16R16F:
    case dds::kG32R32F:
        return saturatingMul(pixels, 8);
    case dds::kA32B32G32R32F:
        return saturatingMul(pixels, 16);
    case dds::kDXT1:
        return saturatingMul(blocks, 8);
    case dds::kDXT2:
    case dds::kDXT3:
    case dds::kDXT4:
    case dds::kDXT5:
        return saturatingMul(blocks, 16);
    default:
        throw core::Exception("Could not determine DDS texture surface size");
    }
}

DDSFile::DDSFile(const char* fileName) : m_stream(fileName, core::ByteOrder::LittleEndian)
{
    uint32_t magic;
    m_stream.readUInt32(magic);
    if (magic != dds::kMagic)
        throw core::Exception("Not a valid DDS file: %s", fileName);
    dds::readHeader(m_stream, m_header);
    if (m_header.size != dds::kHeaderSize)
        throw core::Exception("Invalid DDS header size: %s", fileName);
    // Tested ahead of formatOf, which would refuse the same file as an unknown four-cc.
    if ((m_header.pixelFormatFlags & dds::kFourCC) && m_header.fourCC == dds::kDX10)
        throw core::Exception("Unsupported DX10 DDS file: %s", fileName);
    m_type = textureTypeOf(m_header);
    m_format = formatOf(m_header, fileName);

    // The level loops below index arrays of kMaxLevels by this count, so it must be settled first.
    // A count without its flag is ignored.
    if ((m_header.flags & dds::kMipMapCount) && (m_header.mipMapCount == 0 || m_header.mipMapCount > kMaxLevels))
        throw core::Exception("Invalid DDS mip-map count %d in file %s", static_cast<int>(m_header.mipMapCount),
                              fileName);

    if (m_header.width == 0 || m_header.height == 0)
        throw core::Exception("Invalid DDS size %u x %u in file %s", m_header.width, m_header.height, fileName);
    // The depth field describes a volume and nothing else; a volume cannot be 0 slices deep.
    uint32_t depth = 1;
    if (m_type == Volume && (m_header.flags & dds::kDepth)) {
        if (m_header.depth == 0)
            throw core::Exception("Invalid DDS depth 0 in file %s", fileName);
        depth = m_header.depth;
    }
    // Each level's bytes, sized in 64 bits: bounded, then checked against the file, before any
    // caller allocates for one.
    uint64_t levelBytes[kMaxLevels];
    uint64_t chain = 0;
    uint32_t w = m_header.width;
    uint32_t h = m_header.height;
    uint32_t d = depth;
    // Sides halve rounding down and stop at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1. Depth
    // shrinks too, so a volume 4 slices deep has 2 in its second level.
    for (int i = 0; i < getMipMapCount(); ++i) {
        levelBytes[i] = saturatingMul(getDDSSurfaceSize(m_format, w, h), d);
        chain = saturatingAdd(chain, levelBytes[i]);
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        d = std::max(d / 2, 1u);
    }
    checkBounds(depth, chain, fileName);

    // The header has been consumed, so the position is where level 0 starts, and the levels follow
    // one another without gaps: sizes 32 and 8 from position 128 give offsets 128 and 160.
    uint64_t position = static_cast<uint64_t>(m_stream.getPosition());
    uint64_t fileSize = position + static_cast<uint64_t>(m_stream.availableBytes());
    for (int i = 0; i < getMipMapCount(); ++i) {
        if (saturatingAdd(position, levelBytes[i]) > fileSize)
            throw core::Exception("DDS file %s is too short for its mip-map chain", fileName);
        m_levelOffsets[i] = static_cast<int32_t>(position);
        m_levelSizes[i] = static_cast<int32_t>(levelBytes[i]);
        position += levelBytes[i];
    }
}

void DDSFile::checkBounds(uint32_t depth, uint64_t chain, const char* fileName) const
{
    const uint32_t w = m_header.width;
    const uint32_t h = m_header.height;
    // The header's size, for a refusal's message only.
    char size[48];
    // Fills size only when a throw needs it; three 10-digit numbers with their separators take 37
    // bytes, terminator included.
    const auto sized = [&] {
        if (m_type == Volume)
            snprintf(size, sizeof(size), "%u x %u x %u", w, h, depth);
        else
            snprintf(size, sizeof(size), "%u x %u", w, h);
        return size;
    };
    if (w > dds::kMaxSide || h > dds::kMaxSide || depth > dds::kMaxSide)
        throw core::Exception("Texture too large (%s, more than %u pixels a side): %s", sized(), dds::kMaxSide,
                              fileName);
    // Each factor is at most kMaxSide: no overflow.
    if (uint64_t(w) * h * depth > dds::kMaxPixels)
        throw core::Exception("Texture too large (%s, more than %llu pixels): %s", sized(),
                              static_cast<unsigned long long>(dds::kMaxPixels), fileName);
    // Every level of every face, as a renderer holds it once loaded.
    const uint64_t bytes = m_type == Cube ? saturatingMul(chain, 6) : chain;
    if (bytes > dds::kMaxTextureBytes)
        throw core::Exception("Texture too large (%s, %llu bytes, more than %llu bytes): %s", sized(),
                              static_cast<unsigned long long>(bytes),
                              static_cast<unsigned long long>(dds::kMaxTextureBytes), fileName);
}

int DDSFile::getMipMapCount() const
{
    return (m_header.flags & dds::kMipMapCount) ? static_cast<int>(m_header.mipMapCount) : 1;
}

int DDSFile::getLevelSize(int level) const
{
    checkLevel(level);
    return m_levelSizes[level];
}

void DDSFile::readLevel(int level, void* buffer)
{
    checkLevel(level);
    // Seeking every time lets levels be read in any order and more than once.
    m_stream.seek(m_levelOffsets[level]);
    m_stream.read(buffer, m_levelSizes[level]);
}

void DDSFile::checkLevel(int level) const
{
    // Table entries past the level count are never written, so this keeps them from being used as
    // sizes or offsets.
    if (level < 0 || level >= getMipMapCount())
        throw core::Exception("Invalid DDS mip-map level %d", level);
}
