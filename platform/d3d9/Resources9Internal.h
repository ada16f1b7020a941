// What the device's objects share: allocation checks, lock pitches and boxes, surface
// descriptions.
#pragma once

#include "platform/d3d9/Resources9.h"

namespace d3d9 {

// Above this a level is refused as out of memory before anything is allocated.
constexpr uint64_t MaxAllocation = uint64_t(1) << 32;

uint32_t lockPitch(const FormatInfo& format, uint32_t width, bool strict);

// Errors left by calls before an allocation, so that they are not blamed on it.
void clearGLErrors();

// What GL answered to the allocations since clearGLErrors: a refused allocation is Direct3D's
// out of video memory, any other error a call the layer should not have made.
HResult allocationResult();

uint32_t blockSize(const FormatInfo& format);

uint32_t elementBytes(const FormatInfo& format);

// Rectangles of a lock, checked against the level and, for compressed formats, the blocks.
bool validBox(const FormatInfo& format, const Box9& box, uint32_t w, uint32_t h, uint32_t d);

Box9 boxFromRect(const Rect9* rect, uint32_t w, uint32_t h, bool& ok);

void fillDesc(SurfaceDesc9& desc, const FormatInfo& format, uint32_t usage, Pool::Type pool, uint32_t width,
              uint32_t height);

// A rectangle lock of one level and face, in the terms of LockRect.
HResult lockLevelRect(TextureObject& texture, uint32_t face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                      uint32_t flags);

} // namespace d3d9
