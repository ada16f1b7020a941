// The ambient-occlusion filter's constants and shader values, the same on every back end.
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"

#include <cstdint>

namespace engine {

const int kSSAOKernelSize = 17;
// The occlusion kernel inside the unit disc; sample k's length is one of k / 18.
extern const float kSSAOKernel[kSSAOKernelSize][2];
// "g_pixRadius" of the occlusion pass and "g_threshold" of the blurs.
const float kSSAOPixelRadius = 35.0f;
const float kSSAOBlurThreshold = 0.02f;

// The 16 texels of the rotation texture, four bytes each in memory order (e(c), e(-s), e(s),
// e(c)).
void ssaoRotationTexels(uint8_t out[64]);
// The view-space extent of one pixel at unit depth, from the camera's inverse projection.
core::Vec2 ssaoScreenToView(const core::Mat4& inverseProjection, int width, int height);
// "g_ssaoIntensity": twice the intensity; 0, no occlusion, when it is not finite.
float ssaoIntensityParam(float intensity);
// The four offsets of the horizontal and of the vertical blur, as (x, y) pairs of texel steps
// -2, -1, 1, 2 along the axis.
void ssaoBlurOffsets(float invWidth, float invHeight, float horizontal[8], float vertical[8]);

} // namespace engine
