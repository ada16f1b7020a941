// The screen-space matrices of the 2D paths, the same on every back end.
#pragma once

#include "core/src/Mat"

namespace engine {

// The transform that maps the full-screen quad onto the rectangle from position to
// position + size in a viewport of vw x vh pixels, y down.
core::Mat4 rectTransform(float x, float y, float width, float height, float vw, float vh);

// Pixels (y down) of a width x height target to clip space: scale (2 / width, -2 / height),
// then the translation (tx, ty), which carries each back end's pixel-centre rule.
core::Mat4 immediatePixelMatrix(float width, float height, float tx, float ty);

} // namespace engine
