// The images every renderer's defaults are made from: the fixed angles of the shadow-filter
// rotation texture, the rotation texture and the noise texture. Each back end keeps its own
// one-texel colours.
#pragma once

#include "core/src/Image"

#include <cstdint>

namespace engine {

const int kRandomAngleTableSize = 1024;
// Angles in 1/255 turns.
extern const uint8_t randomAngleTable[kRandomAngleTableSize];

// The 32 x 32 texels of the rotation texture (the 2 x 2 rotation (c, -s; s, c) in 0..255) and of
// the noise texture, as images.
core::Image makeRotationImage();
core::Image makeNoiseImage();

} // namespace engine
