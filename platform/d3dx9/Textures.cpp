// The texture functions: box filtering of mip chains, cube and volume textures from DDS bytes and
// textures saved as DDS. Every texel goes through the layer's locks, row by row at the pitch the
// lock reports; the DDS reader and writer are this library's own.
#include "platform/d3dx9/D3DX9.h"

#include "platform/DdsLayout.h"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace d3dx9 {
namespace {

using namespace d3d9;

// ---- Formats.

struct FormatInfo {
    uint32_t bytes = 0; // per texel, or per 4 x 4 block when compressed
    bool compressed = false;
    int squishFlags = 0;
};

// Also decides which formats this code supports: callers turn a format away on false, and info is
// then left unchanged. The premultiplied DXT2 and DXT4 share the block layouts of DXT3 and DXT5,
// so they share their flags.
bool formatInfo(Format::Type format, FormatInfo* info)
{
    switch (format) {
    case Format::A8: *info = {1, false, 0}; return true;
    case Format::R16F: *info = {2, false, 0}; return true;
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::G16R16:
    case Format::G16R16F:
    case Format::R32F: *info = {4, false, 0}; return true;
    case Format::A16B16G16R16:
    case Format::A16B16G16R16F:
    case Format::G32R32F: *info = {8, false, 0}; return true;
    case Format::A32B32G32R32F: *info = {16, false, 0}; return true;
    case Format::DXT1: *info = {8, true, squish::kDxt1}; return true;
    case Format::DXT2:
    case Format::DXT3: *info = {16, true, squish::kDxt3}; return true;
    case Format::DXT4:
    case Format::DXT5: *info = {16, true, squish::kDxt5}; return true;
    default: return false;
    }
}

// Compressed rows are rows of blocks, with a partial block counted whole: a DXT1 width of 5 is 2
// blocks, 16 bytes. Widening before the addition keeps width + 3 from wrapping.
uint64_t rowBytes(const FormatInfo& info, uint32_t width)
{
    return info.compressed ? (uint64_t(width) + 3) / 4 * info.bytes : uint64_t(width) * info.bytes;
}

// Rows to copy, not texel rows: a compressed height of 6 gives 2.
uint32_t rowCount(const FormatInfo& info, uint32_t height) { return info.compressed ? (height + 3) / 4 : height; }

// Saturates instead of wrapping, so that sizes read from a file compare safely.
uint64_t levelBytes(const FormatInfo& info, uint32_t width, uint32_t height, uint32_t depth)
{
    uint64_t slice, all;
    // The row size needs no check, since 16 bytes times a 32-bit width stays below 2^36.
    if (__builtin_mul_overflow(rowBytes(info, width), uint64_t(rowCount(info, height)), &slice) ||
        __builtin_mul_overflow(slice, uint64_t(depth), &all))
        return UINT64_MAX;
    return all;
}

// Levels down to 1 x 1 x 1, led by the largest side: 256 x 64 x 1 gives 9.
uint32_t fullChain(uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t largest = std::max(width, std::max(height, depth));
    uint32_t levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

// Rounds down but stops at 1, so the short side of a long texture stays 1 while the other goes on
// shrinking: 5, 2, 1, 1.
uint32_t half(uint32_t size) { return std::max(1u, size / 2); }

// Normal values are (1024 + mantissa) * 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa 0,
// so 1024 * 2^-10 = 1. With exponent 0 there is no implied leading bit and the unit is 2^-24.
float fromHalf(uint16_t h)
{
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (h >> 10) & 31;
    const int mantissa = h & 0x3FF;
    if (exponent == 0)
        return sign * std::ldexp(float(mantissa), -24);
    if (exponent == 31)
        return mantissa ? NAN : sign * INFINITY;
    return sign * std::ldexp(float(1024 + mantissa), exponent - 25);
}

// Round to nearest, ties to even.
uint16_t toHalf(float f)
{
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    const int32_t biased = int32_t((x >> 23) & 0xFF);
    uint32_t mantissa = x & 0x7FFFFF;
    if (biased == 0xFF)
        return uint16_t(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    // Moves the exponent from the float bias of 127 to the half bias of 15.
    const int32_t exponent = biased - 127 + 15;
    // Catches magnitudes from 65536 up. Those from 65520 up to 65536 become infinity through the
    // rounding carry at the end.
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00);
    uint32_t shift = 13;
    uint32_t h;
    if (exponent <= 0) {
        // Magnitudes below 2^-25 are less than half the smallest subnormal, so only the sign
        // remains. 2^-25 itself goes on and is rounded to zero as a tie.
        if (exponent < -10)
            return uint16_t(sign);
        // A subnormal half has no implied bit, so the float's leading bit is made explicit and
        // shifted down with the rest. For 2^-24 the exponent is -9 and the shift 23, which gives h
        // = 1.
        mantissa |= 0x800000;
        shift = uint32_t(14 - exponent);
        h = mantissa >> shift;
    } else {
        h = uint32_t(exponent) << 10 | mantissa >> 13;
    }
    // The bits shifted out decide the rounding. 2049 lies midway between the halves 2048 and 2050:
    // rest equals halfway and h is even, so it becomes 2048.
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1)))
        ++h; // a carry into the exponent is the right result
    return uint16_t(sign | h);
}

// Maps 0..1 to 0..maximum, rounding to nearest: 0.5 with a maximum of 255 gives 128. The clamp
// keeps the conversion to an integer in range. The argument order of std::max matters too: with
// 0.0f first, a NaN compares false and comes out as 0.
uint32_t unorm(float v, uint32_t maximum)
{
    v = std::min(1.0f, std::max(0.0f, v));
    return uint32_t(v * float(maximum) + 0.5f);
}

uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void store16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Copies through memcpy because p is a byte address that need not be aligned for a float.
float loadFloat(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// A level as float4 texels, x fastest, then y, then z.
using Texels = std::vector<float>;

// Expects tight rows and slices without pitch padding, and does not check the length of bytes.
// Channels the format lacks stay 0, as in (r, 0, 0, 0) for R16F and (0, 0, 0, a) for A8; encode
// skips them again, so they do not reach a stored level.
void decode(Format::Type format, const FormatInfo& info, uint32_t width, uint32_t height, uint32_t depth,
            const uint8_t* bytes, Texels& out)
{
    const size_t count = size_t(width) * height * depth;
    out.assign(count * 4, 0.0f);
    if (info.compressed) {
        const size_t sliceBytes = size_t(levelBytes(info, width, height, 1));
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (uint32_t z = 0; z < depth; ++z) {
            // squish works on flat images, so a compressed volume goes through it slice by slice,
            // each slice starting on its own block row.
            squish::DecompressImage(rgba.data(), int(width), int(height), bytes + z * sliceBytes, info.squishFlags);
            float* texel = out.data() + size_t(z) * width * height * 4;
            for (size_t i = 0; i < rgba.size(); ++i)
                texel[i] = float(rgba[i]) / 255.0f;
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + i * info.bytes;
        float* t = out.data() + i * 4;
        switch (format) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
            // These formats store blue in the lowest byte, while texels run red, green, blue,
            // alpha.
            t[0] = float(p[2]) / 255.0f;
            t[1] = float(p[1]) / 255.0f;
            t[2] = float(p[0]) / 255.0f;
            // The X byte carries no alpha, so the texel counts as opaque whatever the byte holds.
            t[3] = format == Format::A8R8G8B8 ? float(p[3]) / 255.0f : 1.0f;
            break;
        case Format::A8: t[3] = float(p[0]) / 255.0f; break;
        case Format::G16R16:
        case Format::A16B16G16R16:
            // The texel size gives the channel count: 4 bytes are two 16-bit channels, 8 bytes are
            // four.
            for (uint32_t c = 0; c < info.bytes / 2; ++c)
                t[c] = float(load16(p + 2 * c)) / 65535.0f;
            break;
        case Format::R16F:
        case Format::G16R16F:
        case Format::A16B16G16R16F:
            for (uint32_t c = 0; c < info.bytes / 2; ++c)
                t[c] = fromHalf(load16(p + 2 * c));
            break;
        default: // the 32-bit float formats
            for (uint32_t c = 0; c < info.bytes / 4; ++c)
                t[c] = loadFloat(p + 4 * c);
            break;
        }
    }
}

// The reverse of decode. bytes must have room for levelBytes of the given size, written as tight
// rows. Normalised formats clamp to 0..1, while the float formats keep values outside that range.
void encode(Format::Type format, const FormatInfo& info, uint32_t width, uint32_t height, uint32_t depth,
            const Texels& texels, uint8_t* bytes)
{
    const size_t count = size_t(width) * height * depth;
    if (info.compressed) {
        const size_t sliceBytes = size_t(levelBytes(info, width, height, 1));
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (uint32_t z = 0; z < depth; ++z) {
            const float* texel = texels.data() + size_t(z) * width * height * 4;
            for (size_t i = 0; i < rgba.size(); ++i)
                rgba[i] = uint8_t(unorm(texel[i], 255));
            // The range fit trades some colour quality for speed against squish's slower cluster
            // fit.
            squish::CompressImage(rgba.data(), int(width), int(height), bytes + z * sliceBytes,
                                  info.squishFlags | squish::kColourRangeFit);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = bytes + i * info.bytes;
        const float* t = texels.data() + i * 4;
        switch (format) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
            p[0] = uint8_t(unorm(t[2], 255));
            p[1] = uint8_t(unorm(t[1], 255));
            p[2] = uint8_t(unorm(t[0], 255));
            // Stores the unused byte as 0xFF, in line with the opaque alpha decode reports.
            p[3] = format == Format::A8R8G8B8 ? uint8_t(unorm(t[3], 255)) : 0xFF;
            break;
        case Format::A8: p[0] = uint8_t(unorm(t[3], 255)); break;
        case Format::G16R16:
        case Format::A16B16G16R16:
            for (uint32_t c = 0; c < info.bytes / 2; ++c)
                store16(p + 2 * c, unorm(t[c], 65535));
            break;
        case Format::R16F:
        case Format::G16R16F:
        case Format::A16B16G16R16F:
            for (uint32_t c = 0; c < info.bytes / 2; ++c)
                store16(p + 2 * c, toHalf(t[c]));
            break;
        default:
            for (uint32_t c = 0; c < info.bytes / 4; ++c)
                std::memcpy(p + 4 * c, &t[c], 4);
            break;
        }
    }
}

// The next level: each texel the mean of the 2 x 2 x 2 block at twice its coordinates, clamped at
// the edges (a flat 2D level repeats its one slice); an odd last row, column or slice is dropped.
void boxFilter(const Texels& source, uint32_t width, uint32_t height, uint32_t depth, Texels& out)
{
    const uint32_t w = half(width), h = half(height), d = half(depth);
    out.assign(size_t(w) * h * d * 4, 0.0f);
    for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                float* t = out.data() + ((size_t(z) * h + y) * w + x) * 4;
                for (uint32_t k = 0; k < 8; ++k) {
                    // Bits 0, 1 and 2 of k choose the x, y and z neighbour. At width 1 both x
                    // choices clamp to column 0, which then counts twice, so the eight weights of
                    // 0.125 still add up to 1. At width 5 the result has 2 columns, made from
                    // columns 0 to 3, and column 4 is left out.
                    const size_t sx = std::min(2 * x + (k & 1), width - 1);
                    const size_t sy = std::min(2 * y + (k >> 1 & 1), height - 1);
                    const size_t sz = std::min(2 * z + (k >> 2), depth - 1);
                    const float* s = source.data() + ((sz * height + sy) * width + sx) * 4;
                    for (int c = 0; c < 4; ++c)
                        t[c] += s[c] * 0.125f;
                }
            }
}

// ---- Level access through the locks.

struct LevelShape {
    Format::Type format = Format::Unknown;
    Pool::Type pool = Pool::Default;
    uint32_t width = 0, height = 0, depth = 1;
};

// Gives 2D, cube and volume textures one interface by face and level. It keeps a plain pointer
// without taking a reference, so the texture must outlive it. Code given an arbitrary texture must
// test known() first, because the calls below treat whatever is not one of the other two kinds as
// a cube.
class Levels {
public:
    explicit Levels(BaseTexture9* texture) : m_texture(texture), m_type(texture->getType()) {}

    bool known() const
    {
        return m_type == ResourceType::Texture || m_type == ResourceType::CubeTexture ||
               m_type == ResourceType::VolumeTexture;
    }
    ResourceType::Type type() const { return m_type; }
    uint32_t faces() const { return m_type == ResourceType::CubeTexture ? 6 : 1; }
    uint32_t count() const { return m_texture->getLevelCount(); }

    // Writes *shape even when the description call fails, so the result has to be tested before
    // the shape is used. Depth is 1 for 2D and cube levels, which lets the size arithmetic treat
    // all three kinds alike.
    HResult shape(uint32_t level, LevelShape* shape) const
    {
        if (m_type == ResourceType::VolumeTexture) {
            VolumeDesc9 desc;
            HResult hr = static_cast<VolumeTexture9*>(m_texture)->getLevelDesc(level, &desc);
            *shape = {desc.format, desc.pool, desc.width, desc.height, desc.depth};
            return hr;
        }
        SurfaceDesc9 desc;
        HResult hr = m_type == ResourceType::Texture
                         ? static_cast<Texture9*>(m_texture)->getLevelDesc(level, &desc)
                         : static_cast<CubeTexture9*>(m_texture)->getLevelDesc(level, &desc);
        *shape = {desc.format, desc.pool, desc.width, desc.height, 1};
        return hr;
    }

    // Copies between the level and tight rows (slices one after the other).
    HResult read(uint32_t face, uint32_t level, std::vector<uint8_t>& bytes) const
    {
        LevelShape s;
        // The device copy works on surfaces, which volumes do not have, so volumes go to the lock
        // whatever their pool. If the shape cannot be had, transfer asks again and reports the
        // failure.
        if (succeeded(shape(level, &s)) && s.pool == Pool::Default && m_type != ResourceType::VolumeTexture)
            return readThroughDevice(face, level, s, bytes);
        return transfer(face, level, Lock::ReadOnly, &bytes, nullptr);
    }
    HResult write(uint32_t face, uint32_t level, const uint8_t* bytes) const
    {
        return transfer(face, level, 0, nullptr, bytes);
    }

    // A level locked in place: its first byte and its row and slice pitches.
    struct Mapped {
        uint8_t* bits = nullptr;
        size_t rowPitch = 0, slicePitch = 0;
    };
    // Locks the whole level. A success must be paired with unlock for the same face and level, and
    // the pointer in out is good only until then. The face matters only for cube textures.
    HResult lock(uint32_t face, uint32_t level, uint32_t flags, Mapped& out) const
    {
        HResult hr;
        if (m_type == ResourceType::VolumeTexture) {
            LockedBox9 locked;
            hr = static_cast<VolumeTexture9*>(m_texture)->lockBox(level, &locked, nullptr, flags);
            out.bits = static_cast<uint8_t*>(locked.bits);
            // A negative pitch becomes 0 instead of a huge size_t, and then fails the callers'
            // test that a pitch holds at least one row.
            out.rowPitch = size_t(std::max(0, locked.rowPitch));
            out.slicePitch = size_t(std::max(0, locked.slicePitch));
        } else {
            LockedRect9 locked;
            hr = m_type == ResourceType::Texture
                     ? static_cast<Texture9*>(m_texture)->lockRect(level, &locked, nullptr, flags)
                     : static_cast<CubeTexture9*>(m_texture)->lockRect(CubeFace::Type(face), level, &locked,
                                                                        nullptr, flags);
            out.bits = static_cast<uint8_t*>(locked.bits);
            out.rowPitch = size_t(std::max(0, locked.pitch));
            // Surfaces have a single slice, so this is only ever multiplied by 0.
            out.slicePitch = 0;
        }
        return hr;
    }
    void unlock(uint32_t face, uint32_t level) const
    {
        if (m_type == ResourceType::VolumeTexture)
            static_cast<VolumeTexture9*>(m_texture)->unlockBox(level);
        else if (m_type == ResourceType::Texture)
            static_cast<Texture9*>(m_texture)->unlockRect(level);
        else
            static_cast<CubeTexture9*>(m_texture)->unlockRect(CubeFace::Type(face), level);
    }

private:
    // A DEFAULT-pool level cannot be locked: its device copies it into system memory first, which
    // only render targets allow.
    HResult readThroughDevice(uint32_t face, uint32_t level, const LevelShape& s, std::vector<uint8_t>& bytes) const
    {
        FormatInfo info;
        if (!formatInfo(s.format, &info))
            return D3DERR_INVALIDCALL;
        // Each step below runs only if those before it succeeded, and all of them meet at the
        // releases at the end. The surface, the device and the staging surface each come with a
        // reference that has to be given back.
        Surface9* source = nullptr;
        HResult hr = m_type == ResourceType::Texture
                         ? static_cast<Texture9*>(m_texture)->getSurfaceLevel(level, &source)
                         : static_cast<CubeTexture9*>(m_texture)->getCubeMapSurface(CubeFace::Type(face), level, &source);
        if (!succeeded(hr))
            return hr;
        Device9* device = nullptr;
        Surface9* staging = nullptr;
        hr = m_texture->getDevice(&device);
        // getRenderTargetData needs a system-memory target of the same size and format as the
        // source.
        if (succeeded(hr))
            hr = device->createOffscreenPlainSurface(s.width, s.height, s.format, Pool::SystemMem, &staging, nullptr);
        if (succeeded(hr))
            hr = device->getRenderTargetData(source, staging);
        LockedRect9 locked = {};
        if (succeeded(hr))
            hr = staging->lockRect(&locked, nullptr, Lock::ReadOnly);
        if (succeeded(hr)) {
            const size_t row = size_t(rowBytes(info, s.width));
            const uint32_t rows = rowCount(info, s.height);
            // Each copy takes row bytes from the start of a pitch, so a shorter pitch would make
            // rows overlap and run past the locked memory.
            if (locked.bits && locked.pitch >= 0 && size_t(locked.pitch) >= row) {
                bytes.resize(row * rows);
                for (uint32_t y = 0; y < rows; ++y)
                    std::memcpy(bytes.data() + y * row, static_cast<const uint8_t*>(locked.bits) + y * size_t(locked.pitch),
                                row);
            } else {
                hr = D3DERR_INVALIDCALL;
            }
            // Sits inside the branch because only a successful lock may be undone, and it runs for
            // a rejected pitch as well.
            staging->unlockRect();
        }
        // After an early failure these two may still be null; source was obtained before this
        // point.
        if (staging)
            staging->release();
        if (device)
            device->release();
        source->release();
        return hr;
    }

    // Copies in one direction per call: out to read the level, or, with out null, in to write it.
    // in must hold the whole level as tight rows, since its length is not passed. For A8R8G8B8 at
    // width 3 under a pitch of 16, each row moves 12 bytes and the 4 padding bytes are skipped.
    HResult transfer(uint32_t face, uint32_t level, uint32_t flags, std::vector<uint8_t>* out,
                     const uint8_t* in) const
    {
        LevelShape s;
        FormatInfo info;
        if (!succeeded(shape(level, &s)) || !formatInfo(s.format, &info))
            return D3DERR_INVALIDCALL;
        const size_t row = size_t(rowBytes(info, s.width));
        const uint32_t rows = rowCount(info, s.height);
        Mapped mapped;
        HResult hr = lock(face, level, flags, mapped);
        if (!succeeded(hr))
            return hr;
        // The slice pitch is tested only for several slices, since surfaces report 0 there.
        const bool fits = mapped.bits && mapped.rowPitch >= row && (s.depth == 1 || mapped.slicePitch >= mapped.rowPitch * rows);
        if (fits) {
            if (out)
                out->resize(row * rows * s.depth);
            for (uint32_t z = 0; z < s.depth; ++z)
                for (uint32_t y = 0; y < rows; ++y) {
                    uint8_t* locked = mapped.bits + z * mapped.slicePitch + y * mapped.rowPitch;
                    // Slices follow one another without gaps: with 4 rows a slice, row 1 of slice
                    // 2 is tight row 9.
                    const size_t tight = (size_t(z) * rows + y) * row;
                    if (out)
                        std::memcpy(out->data() + tight, locked, row);
                    else
                        std::memcpy(locked, in + tight, row);
                }
        }
        // Reached with a layout that does not fit too, as the level would otherwise stay locked.
        unlock(face, level);
        return fits ? D3D_OK : D3DERR_INVALIDCALL;
    }

    BaseTexture9* m_texture;
    ResourceType::Type m_type;
};

// ---- DDS.

uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Filled by parseDds. data points into the caller's buffer and owns nothing, so that buffer must
// stay alive until the levels are copied. The type stays Texture for a file marked neither cube
// nor volume.
struct DdsImage {
    ResourceType::Type type = ResourceType::Texture;
    Format::Type format = Format::Unknown;
    uint32_t width = 0, height = 0, depth = 1, levels = 1;
    const uint8_t* data = nullptr; // every face's chain, face after face
};

Format::Type ddsFormat(const dds::Header& header)
{
    const uint32_t flags = header.pixelFormatFlags;
    if (flags & dds::kFourCC) {
        FormatInfo info;
        const Format::Type format = Format::Type(header.fourCC);
        // The colour formats are only read from masks.
        const bool colour = format == Format::A8R8G8B8 || format == Format::X8R8G8B8 || format == Format::A8;
        // The code is taken as the Format number itself. ddsHeader writes it the same way for
        // formats without masks, so saved G16R16 or float textures read back.
        return formatInfo(format, &info) && !colour ? format : Format::Unknown;
    }
    // An alpha mask of 0 means X8R8G8B8. The full alpha mask counts only together with the alpha
    // flag; other combinations are unknown.
    if ((flags & dds::kRGB) && header.rgbBitCount == 32 && header.redMask == dds::kRedMask &&
        header.greenMask == dds::kGreenMask && header.blueMask == dds::kBlueMask)
        return header.alphaMask == dds::kAlphaMask && (flags & dds::kAlphaPixels) ? Format::A8R8G8B8
               : header.alphaMask == 0                                          ? Format::X8R8G8B8
                                                                                : Format::Unknown;
    if ((flags & dds::kAlpha) && !(flags & dds::kRGB) && header.rgbBitCount == 8 && header.alphaMask == 0xFF)
        return Format::A8;
    return Format::Unknown;
}

// The header checked and every face's chain checked against the bytes that follow it.
HResult parseDds(const void* data, uint32_t size, DdsImage* image)
{
    // Must come first, since the magic and the header are read from these bytes before anything
    // else is known about them.
    if (!data || size < uint32_t(dds::kDataOffset))
        return D3DXERR_INVALIDDATA;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    dds::Header header;
    dds::decodeHeader(p + 4, header);
    if (load32(p) != dds::kMagic || header.size != dds::kHeaderSize || header.pixelFormatSize != dds::kPixelFormatSize)
        return D3DXERR_INVALIDDATA;
    const uint32_t flags = header.flags;
    image->height = header.height;
    image->width = header.width;
    const uint32_t caps2 = header.caps2;
    image->format = ddsFormat(header);
    FormatInfo info;
    if (image->width == 0 || image->height == 0 || !formatInfo(image->format, &info))
        return D3DXERR_INVALIDDATA;
    uint32_t faces = 1;
    if (caps2 & dds::kCaps2CubeMap) {
        // A cube is taken only with all six faces and square sides, because the copy later walks
        // six equal chains.
        if ((caps2 & dds::kCaps2AllFaces) != dds::kCaps2AllFaces || image->width != image->height)
            return D3DXERR_INVALIDDATA;
        image->type = ResourceType::CubeTexture;
        faces = 6;
    } else if (caps2 & dds::kCaps2Volume) {
        image->depth = header.depth;
        if (!(flags & dds::kDepth) || image->depth == 0)
            return D3DXERR_INVALIDDATA;
        image->type = ResourceType::VolumeTexture;
    }
    // The count means something only when its flag is set, and a stored 0 is read as 1, so levels
    // is at least 1 from here on.
    image->levels = (flags & dds::kMipMapCount) ? std::max(1u, header.mipMapCount) : 1;
    // Besides refusing impossible chains, this holds the loop below to at most 32 rounds.
    if (image->levels > fullChain(image->width, image->height, image->depth))
        return D3DXERR_INVALIDDATA;
    // No larger than the engine's reader takes.
    if (image->width > dds::kMaxSide || image->height > dds::kMaxSide || image->depth > dds::kMaxSide ||
        uint64_t(image->width) * image->height * image->depth > dds::kMaxPixels)
        return D3DXERR_INVALIDDATA;
    uint64_t chain = 0;
    {
        uint32_t w = image->width, h = image->height, d = image->depth;
        for (uint32_t level = 0; level < image->levels; ++level) {
            // Sums one face. A DXT1 cube of side 8 with 4 levels has 32 + 8 + 8 + 8 = 56 bytes a
            // face, since levels under 4 x 4 still take a whole block, and 336 bytes for six
            // faces. Bytes left over after the last chain are accepted.
            chain += levelBytes(info, w, h, d);
            w = half(w), h = half(h), d = half(d);
        }
    }
    // Every face's chain within the bound and within the file.
    if (chain * faces > dds::kMaxTextureBytes || chain * faces > size - dds::kDataOffset)
        return D3DXERR_INVALIDDATA;
    image->data = p + dds::kDataOffset;
    return D3D_OK;
}

// Images are not resized here, so a request must either leave the size to the file, with 0 or
// Default, or name the file's own size.
bool sizeMatches(uint32_t requested, uint32_t actual)
{
    return requested == Default || requested == 0 || requested == actual;
}

// The same rule for formats, as texels are copied without conversion.
bool formatMatches(Format::Type requested, Format::Type actual)
{
    return requested == Format::Type(FormatFromFile) || requested == Format::Unknown || requested == actual;
}

// 0 or Default asks for the full chain even if the file holds fewer levels; fillFromFile then
// filters the missing ones. A larger request is cut: 20 levels for a 256 x 256 image become 9.
uint32_t levelsFor(uint32_t requested, const DdsImage& image)
{
    const uint32_t full = fullChain(image.width, image.height, image.depth);
    return requested == Default || requested == 0 ? full : std::min(requested, full);
}

// Copies the file's levels into the new texture, face by face, and filters the rest.
HResult fillFromFile(BaseTexture9* texture, const DdsImage& image, ImageInfo* info)
{
    // The texture must have been created with the image's size and format, because the file's
    // bytes go in unchanged.
    Levels levels(texture);
    FormatInfo format;
    // The result can be ignored, since parseDds refuses formats that formatInfo does not know.
    formatInfo(image.format, &format);
    const uint8_t* data = image.data;
    const uint32_t copied = std::min(image.levels, levels.count());
    for (uint32_t face = 0; face < levels.faces(); ++face) {
        uint32_t w = image.width, h = image.height, d = image.depth;
        // Runs over the file's levels, not the texture's: levels the texture lacks are not
        // written, but data must still move past them to reach the next face.
        for (uint32_t level = 0; level < image.levels; ++level) {
            if (level < copied) {
                HResult hr = levels.write(face, level, data);
                if (!succeeded(hr))
                    return hr;
            }
            data += levelBytes(format, w, h, d);
            w = half(w), h = half(h), d = half(d);
        }
    }
    if (copied < levels.count()) {
        // Starts from the last level copied. With 3 levels in the file and 9 in the texture, level
        // 2 is the source and levels 3 to 8 are made from it.
        HResult hr = filterTexture(texture, nullptr, copied - 1, Default);
        if (!succeeded(hr))
            return hr;
    }
    if (info) {
        *info = ImageInfo{};
        info->width = image.width;
        info->height = image.height;
        info->depth = image.depth;
        // The file's own count, which may differ from that of the texture.
        info->mipLevels = image.levels;
        info->format = image.format;
        info->resourceType = image.type;
    }
    return D3D_OK;
}

// Returns the magic and the header as bytes, ready for the levels to be appended. The format must
// be one formatInfo knows. The fields are chosen so that parseDds and ddsFormat recover the same
// type, format and level count.
std::string ddsHeader(ResourceType::Type type, const LevelShape& top, uint32_t levels)
{
    FormatInfo info;
    formatInfo(top.format, &info);
    dds::Header h;
    h.flags = dds::kCaps | dds::kHeight | dds::kWidth | dds::kPixelFormat | dds::kMipMapCount |
              (info.compressed ? dds::kLinearSize : dds::kPitch);
    if (type == ResourceType::VolumeTexture)
        h.flags |= dds::kDepth;
    h.height = top.height;
    h.width = top.width;
    // For compressed formats this is the size of one top-level slice, otherwise the bytes in one
    // row. A 256 x 256 DXT1 texture gets 64 * 8 * 64 = 32768, an A8R8G8B8 one 1024.
    h.pitchOrLinearSize = uint32_t(info.compressed ? levelBytes(info, top.width, top.height, 1) : rowBytes(info, top.width));
    h.depth = top.depth;
    h.mipMapCount = levels;
    // The format number in fourCC is the general case; the formats ddsFormat reads from masks
    // replace it below.
    h.pixelFormatFlags = dds::kFourCC;
    h.fourCC = top.format;
    if (top.format == Format::A8R8G8B8 || top.format == Format::X8R8G8B8) {
        const bool alpha = top.format == Format::A8R8G8B8;
        h.pixelFormatFlags = alpha ? dds::kRGB | dds::kAlphaPixels : dds::kRGB;
        h.fourCC = 0;
        h.rgbBitCount = 32;
        h.redMask = dds::kRedMask, h.greenMask = dds::kGreenMask, h.blueMask = dds::kBlueMask;
        h.alphaMask = alpha ? dds::kAlphaMask : 0;
    } else if (top.format == Format::A8) {
        h.pixelFormatFlags = dds::kAlpha, h.fourCC = 0, h.rgbBitCount = 8, h.alphaMask = 0xFF;
    }
    h.caps = dds::kCapsComplex | dds::kCapsTexture | dds::kCapsMipMap;
    h.caps2 = type == ResourceType::CubeTexture     ? dds::kCaps2CubeMap | dds::kCaps2AllFaces
              : type == ResourceType::VolumeTexture ? dds::kCaps2Volume
                                                    : 0;
    std::string out(size_t(dds::kDataOffset), '\0');
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&out[0]);
    // Lowest byte first, as load32 reads it back.
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(dds::kMagic >> (8 * i));
    dds::encodeHeader(h, bytes + 4);
    return out;
}

} // namespace

// One level from the one above, both locked in place, a row at a time: the box filter of
// boxFilter, texel for texel in the same order, with four source rows decoded at a time instead
// of whole levels.
HResult filterInPlace(const Levels& levels, uint32_t face, uint32_t level, const FormatInfo& info)
{
    // level must be at least 1 and the format uncompressed, since rows are addressed as texel
    // rows. The level above must already be final.
    LevelShape above, below;
    if (!succeeded(levels.shape(level - 1, &above)) || !succeeded(levels.shape(level, &below)))
        return D3DERR_INVALIDCALL;
    Levels::Mapped source, target;
    HResult hr = levels.lock(face, level - 1, Lock::ReadOnly, source);
    if (!succeeded(hr))
        return hr;
    // Both levels stay locked together while rows pass from one to the other, so a failure here
    // has to release the first lock.
    if (!succeeded(hr = levels.lock(face, level, 0, target))) {
        levels.unlock(face, level - 1);
        return hr;
    }
    const size_t aboveRow = size_t(rowBytes(info, above.width)), belowRow = size_t(rowBytes(info, below.width));
    // Checked for both levels before a byte is touched. Without compression the number of rows is
    // the height, so it serves directly in the slice test.
    const bool fits = source.bits && target.bits && source.rowPitch >= aboveRow && target.rowPitch >= belowRow &&
                      (above.depth == 1 || source.slicePitch >= source.rowPitch * above.height) &&
                      (below.depth == 1 || target.slicePitch >= target.rowPitch * below.height);
    const bool bytes = (above.format == Format::A8R8G8B8 || above.format == Format::X8R8G8B8 ||
                        above.format == Format::A8) &&
                       above.depth == 1;
    if (fits && bytes) {
        // A byte a channel: the float sums below without decoding, term for term in their order.
        static const std::vector<float> eighth = [] {
            // Entry i is the term that decode and boxFilter together make of byte i, computed by
            // the same operations in the same order, so the sums agree to the last bit.
            std::vector<float> table(256);
            for (size_t i = 0; i < table.size(); ++i)
                table[i] = float(i) / 255.0f * 0.125f;
            return table;
        }();
        // One byte per channel, so the texel size is the channel count: 4, or 1 for A8. Channels
        // are averaged separately, so their order in memory does not matter.
        const uint32_t channels = info.bytes;
        const bool opaque = above.format == Format::X8R8G8B8;
        for (uint32_t y = 0; y < below.height; ++y) {
            // The two source rows, clamped for a level one row high, where both are row 0.
            const uint8_t* r0 = source.bits + std::min(2 * y, above.height - 1) * source.rowPitch;
            const uint8_t* r1 = source.bits + std::min(2 * y + 1, above.height - 1) * source.rowPitch;
            uint8_t* out = target.bits + size_t(y) * target.rowPitch;
            for (uint32_t x = 0; x < below.width; ++x) {
                const size_t x0 = size_t(std::min(2 * x, above.width - 1)) * channels;
                const size_t x1 = size_t(std::min(2 * x + 1, above.width - 1)) * channels;
                for (uint32_t c = 0; c < channels; ++c) {
                    const float a = eighth[r0[x0 + c]], b = eighth[r0[x1 + c]], d = eighth[r1[x0 + c]],
                                e = eighth[r1[x1 + c]];
                    float t = 0.0f;
                    // The four neighbours are added twice because boxFilter visits the only slice
                    // twice. Doubling a single sum could round differently, as float addition
                    // depends on its order. Bytes 10, 20, 30 and 41 average 25.25 and are stored
                    // as 25.
                    t += a;
                    t += b;
                    t += d;
                    t += e;
                    t += a;
                    t += b;
                    t += d;
                    t += e;
                    out[size_t(x) * channels + c] = opaque && c == 3 ? 0xFF : uint8_t(unorm(t, 255));
                }
            }
        }
    } else if (fits) {
        // The row buffers are reused from row to row, so memory grows with the width and not with
        // the size of the level.
        Texels rows[4], out;
        for (uint32_t z = 0; z < below.depth; ++z)
            for (uint32_t y = 0; y < below.height; ++y) {
                // Rows 2y and 2y + 1 of slices 2z and 2z + 1, clamped as boxFilter clamps them.
                for (uint32_t k = 0; k < 4; ++k) {
                    // Bit 0 of k picks the row and bit 1 the slice. In a 2D level both slices
                    // clamp to 0, so rows 2 and 3 repeat rows 0 and 1.
                    const size_t sy = std::min(2 * y + (k & 1), above.height - 1);
                    const size_t sz = std::min(2 * z + (k >> 1), above.depth - 1);
                    decode(above.format, info, above.width, 1, 1,
                           source.bits + sz * source.slicePitch + sy * source.rowPitch, rows[k]);
                }
                out.assign(size_t(below.width) * 4, 0.0f);
                for (uint32_t x = 0; x < below.width; ++x) {
                    float* t = out.data() + size_t(x) * 4;
                    for (uint32_t k = 0; k < 8; ++k) {
                        const size_t sx = std::min(2 * x + (k & 1), above.width - 1);
                        // Turns boxFilter's y and z bits into the index of a decoded row: k = 6
                        // gives 1 | 2 = 3, row 2y + 1 of slice 2z + 1, at column 2x.
                        const float* s = rows[(k >> 1 & 1) | (k >> 2) << 1].data() + sx * 4;
                        for (int c = 0; c < 4; ++c)
                            t[c] += s[c] * 0.125f;
                    }
                }
                encode(below.format, info, below.width, 1, 1, out,
                       target.bits + size_t(z) * target.slicePitch + size_t(y) * target.rowPitch);
            }
    }
    // Both locks are undone whether or not the pitches fitted.
    levels.unlock(face, level);
    levels.unlock(face, level - 1);
    return fits ? D3D_OK : D3DERR_INVALIDCALL;
}

// Rebuilds every level below srcLevel, on each face, from the level above it; srcLevel itself is
// only read. Default stands for level 0. If srcLevel is the last level there is nothing to do and
// the call succeeds. A failure part way leaves the levels already written as they are.
HResult filterTexture(BaseTexture9* texture, const void* palette, uint32_t srcLevel, uint32_t filter)
{
    (void)filter; // every filter is the box: the only one the callers ask for
    if (!texture || palette)
        return D3DERR_INVALIDCALL;
    Levels levels(texture);
    if (!levels.known())
        return D3DERR_INVALIDCALL;
    if (srcLevel == Default)
        srcLevel = 0;
    if (srcLevel >= levels.count())
        return D3DERR_INVALIDCALL;
    LevelShape shape;
    FormatInfo info;
    // The levels of a texture share one format, so this info serves for all of them.
    if (!succeeded(levels.shape(srcLevel, &shape)) || !formatInfo(shape.format, &info))
        return D3DERR_INVALIDCALL;
    // Lockable levels of plain texels filter in place; the rest through whole-level copies.
    if (shape.pool != Pool::Default && !info.compressed) {
        for (uint32_t face = 0; face < levels.faces(); ++face)
            for (uint32_t level = srcLevel + 1; level < levels.count(); ++level)
                if (HResult hr = filterInPlace(levels, face, level, info); !succeeded(hr))
                    return hr;
        return D3D_OK;
    }
    std::vector<uint8_t> bytes;
    Texels above, below;
    for (uint32_t face = 0; face < levels.faces(); ++face) {
        // Only the source level is read from the texture. After that, bytes carries each newly
        // encoded level into the next round, without locking it again for reading.
        HResult hr = levels.read(face, srcLevel, bytes);
        if (!succeeded(hr))
            return hr;
        // s describes the level held in bytes. It must stay the upper level's shape through decode
        // and boxFilter, and changes to the new level's only after them.
        LevelShape s = shape;
        for (uint32_t level = srcLevel + 1; level < levels.count(); ++level) {
            // From the level above as stored, so each level is what a reader of the one above sees.
            decode(s.format, info, s.width, s.height, s.depth, bytes.data(), above);
            boxFilter(above, s.width, s.height, s.depth, below);
            if (!succeeded(hr = levels.shape(level, &s)))
                return hr;
            // bytes can be reused here because its texels are already decoded into above.
            bytes.assign(size_t(levelBytes(info, s.width, s.height, s.depth)), 0);
            encode(s.format, info, s.width, s.height, s.depth, below, bytes.data());
            if (!succeeded(hr = levels.write(face, level, bytes.data())))
                return hr;
        }
    }
    return D3D_OK;
}

// Parses the file, checks it against the request, creates the texture and fills it. The two
// unnamed parameters are ignored, and a palette or colour key is refused. On success the caller
// owns the one reference in *texture; once the arguments are accepted, a failure leaves it null.
HResult createCubeTextureFromFileInMemoryEx(Device9* device, const void* data, uint32_t dataSize, uint32_t size,
                                            uint32_t mipLevels, uint32_t usage, Format::Type format, Pool::Type pool,
                                            uint32_t, uint32_t, uint32_t colorKey, ImageInfo* info, void* palette,
                                            CubeTexture9** texture)
{
    if (!device || !texture || palette || colorKey)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    DdsImage image;
    HResult hr = parseDds(data, dataSize, &image);
    if (!succeeded(hr))
        return hr;
    // A readable file of another kind counts as bad data, whereas a size or format that differs
    // from the request counts as a bad call.
    if (image.type != ResourceType::CubeTexture)
        return D3DXERR_INVALIDDATA;
    if (!sizeMatches(size, image.width) || !formatMatches(format, image.format))
        return D3DERR_INVALIDCALL;
    CubeTexture9* created = nullptr;
    // Uses the file's side and format, because the requested ones may be placeholders such as 0 or
    // Default.
    hr = device->createCubeTexture(image.width, levelsFor(mipLevels, image), usage, image.format, pool, &created,
                                   nullptr);
    if (!succeeded(hr))
        return hr;
    // The texture is handed out only when complete; a partly filled one is released here.
    if (!succeeded(hr = fillFromFile(created, image, info))) {
        created->release();
        return hr;
    }
    *texture = created;
    return D3D_OK;
}

// Takes the same steps as the cube version, with each of the three sides matched on its own: a
// width of 0 takes the file's width while an explicit depth must still be equal.
HResult createVolumeTextureFromFileInMemoryEx(Device9* device, const void* data, uint32_t dataSize, uint32_t width,
                                              uint32_t height, uint32_t depth, uint32_t mipLevels, uint32_t usage,
                                              Format::Type format, Pool::Type pool, uint32_t, uint32_t,
                                              uint32_t colorKey, ImageInfo* info, void* palette,
                                              VolumeTexture9** texture)
{
    if (!device || !texture || palette || colorKey)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    DdsImage image;
    HResult hr = parseDds(data, dataSize, &image);
    if (!succeeded(hr))
        return hr;
    if (image.type != ResourceType::VolumeTexture)
        return D3DXERR_INVALIDDATA;
    if (!sizeMatches(width, image.width) || !sizeMatches(height, image.height) || !sizeMatches(depth, image.depth) ||
        !formatMatches(format, image.format))
        return D3DERR_INVALIDCALL;
    VolumeTexture9* created = nullptr;
    hr = device->createVolumeTexture(image.width, image.height, image.depth, levelsFor(mipLevels, image), usage,
                                     image.format, pool, &created, nullptr);
    if (!succeeded(hr))
        return hr;
    // As with cubes, a failed fill must not leave the caller a texture or leak its reference.
    if (!succeeded(hr = fillFromFile(created, image, info))) {
        created->release();
        return hr;
    }
    *texture = created;
    return D3D_OK;
}

// Builds the whole file in memory, writes it under a temporary name and renames it over the
// target, so a failed write does not leave a cut-off file under the requested name. The format
// must be one formatInfo knows, and the directory must exist.
HResult saveTextureToFile(const char* path, uint32_t fileFormat, BaseTexture9* texture, const void* palette)
{
    if (!path || !*path || fileFormat != ImageFileFormatDds || !texture || palette)
        return D3DERR_INVALIDCALL;
    Levels levels(texture);
    LevelShape top;
    FormatInfo info;
    if (!levels.known() || !succeeded(levels.shape(0, &top)) || !formatInfo(top.format, &info))
        return D3DERR_INVALIDCALL;
    std::string file = ddsHeader(levels.type(), top, levels.count());
    std::vector<uint8_t> bytes;
    // Writes each face's whole chain before the next face, the order in which fillFromFile reads
    // them.
    for (uint32_t face = 0; face < levels.faces(); ++face)
        for (uint32_t level = 0; level < levels.count(); ++level) {
            // read yields tight rows, which is how DDS stores a level, so the bytes are appended
            // as they are.
            HResult hr = levels.read(face, level, bytes);
            if (!succeeded(hr))
                return hr;
            file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    std::string target(path);
    // Lets paths written with backslashes open where only the forward slash separates directories.
    std::replace(target.begin(), target.end(), '\\', '/');
    const std::string temporary = target + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out)
        return D3DERR_INVALIDCALL;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose comes first in the condition so that the stream is closed even after a short write,
    // and because buffered data may fail to reach the disk only then. The rename runs only when
    // both went well; otherwise the temporary file is removed.
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

} // namespace d3dx9
