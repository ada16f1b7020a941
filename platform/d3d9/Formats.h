// The Direct3D 9 formats of the layer and how each is stored in GL, with the sizes of levels,
// rows and whole images that locks, uploads and memory accounting share.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace d3d9 {

struct FormatInfo
{
    Format::Type format;
    uint32_t glInternalFormat;
    uint32_t glFormat; // upload format and type; 0 when compressed
    uint32_t glType;
    int32_t swizzle[4]; // GL_RED..GL_ALPHA, GL_ZERO or GL_ONE for r, g, b, a
    uint32_t bytesPerTexel; // 0 when compressed
    uint32_t bytesPerBlock; // 8 (DXT1) or 16 per 4x4 block, 0 when not compressed
    bool depth, stencil, compressed;
    bool srgb; // stored as sRGB, decoded or not by the stage's sampler
    bool renderTarget, texture; // usable as a colour target, as a texture
    bool index; // an index-buffer format
};

// Null for a format the layer does not know (D3DERR_INVALIDCALL at creation).
const FormatInfo* findFormat(uint32_t format);

// max(1, size >> level).
uint32_t levelExtent(uint32_t size, uint32_t level);
// 1 + floor(log2(max(w, h, d))): the length of a full chain, what levels 0 asks for.
uint32_t fullChainLevels(uint32_t width, uint32_t height, uint32_t depth = 1);
// Bytes of one row of texels, or of one row of 4x4 blocks.
uint64_t rowBytes(const FormatInfo& info, uint32_t width);
// Rows of texels, or rows of blocks.
uint32_t rowCount(const FormatInfo& info, uint32_t height);
// A tightly packed image of width x height x depth.
uint64_t levelBytes(const FormatInfo& info, uint32_t width, uint32_t height, uint32_t depth = 1);
// The pitch a strict lock returns: rows 64-byte aligned and 64 bytes more, so that a caller who
// copies with the row size instead of the pitch shears the image.
uint64_t paddedPitch(uint64_t rowBytes);

// DXT blocks (block rows `pitch` bytes apart) to RGBA8 rows of width * 4 bytes; false when the
// format is not DXT. GL takes compressed formats in 2D only, so volumes are decoded at upload.
bool decompressDxt(const FormatInfo& info, const void* blocks, uint64_t pitch, uint32_t width, uint32_t height,
                   uint8_t* rgba);

} // namespace d3d9
