/*
 * Computes the ambient-occlusion shader inputs from plain arguments, with no state kept between
 * calls. The rotation texels pass through encodeUnit, and the screen-to-view scale comes from two
 * opposite screen corners passed through unprojectCorner.
 */
#include "engine/render/SSAOParams.h"

#include <algorithm>
#include <cmath>

namespace engine {

const float kSSAOKernel[kSSAOKernelSize][2] = {
    {-0.167238f, -0.587782f}, {0.656897f, 0.598841f},  {0.247632f, -0.497313f}, {-0.091221f, 0.320609f},
    {-0.218438f, -0.040833f}, {-0.236171f, 0.146231f}, {0.07689f, 0.829778f},   {0.173343f, 0.348119f},
    {0.466236f, -0.180621f},  {0.414432f, 0.160552f},  {-0.709925f, 0.132708f}, {0.010252f, -0.110637f},
    {0.944444f, 0.0f},        {-0.468716f, 0.62068f},  {0.041056f, -0.037428f}, {-0.566811f, -0.350955f},
    {-0.100439f, -0.133003f}};

namespace {

// A value in -1..1 as a byte: (0.5 v + 0.5) x 255, truncated and clamped.
uint8_t encodeUnit(float v)
{
    // 1 gives 255, 0 gives 127.5 truncated to 127, and -1 gives 0.
    int b = int((0.5f * v + 0.5f) * 255.0f);
    return uint8_t(std::min(std::max(b, 0), 255));
}

core::Vec3 unprojectCorner(const core::Mat4& inverseProjection, float x, float y)
{
    core::Vec4 p = core::Vec4(x, y, 0, 1) * inverseProjection;
    core::Vec3 v(p.x / p.w, p.y / p.w, p.z / p.w);
    // Dividing x and y by z moves the corner along its view ray to unit depth; z itself is kept.
    return core::Vec3(v.x / v.z, v.y / v.z, v.z);
}

} // namespace

void ssaoRotationTexels(uint8_t out[64])
{
    static const int kIndices[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    for (int i = 0; i < 16; ++i) {
        // The indices are a permutation of 0..15, each a step of 22.5 degrees. Index 4 is 90
        // degrees and encodes as (127, 0, 255, 127).
        const float angle = float(kIndices[i]) * 3.1415927f * 2.0f * 0.0625f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        out[4 * i + 0] = encodeUnit(c);
        out[4 * i + 1] = encodeUnit(-s);
        out[4 * i + 2] = encodeUnit(s);
        out[4 * i + 3] = encodeUnit(c);
    }
}

core::Vec2 ssaoScreenToView(const core::Mat4& inverseProjection, int width, int height)
{
    const core::Vec3 p0 = unprojectCorner(inverseProjection, -1, 1);
    const core::Vec3 p1 = unprojectCorner(inverseProjection, 1, -1);
    // The y difference is taken top minus bottom because p0 is the upper left corner. A width or
    // height of 0 counts as 1, which avoids a division by zero.
    return core::Vec2((p1.x - p0.x) / float(std::max(width, 1)), (p0.y - p1.y) / float(std::max(height, 1)));
}

float ssaoIntensityParam(float intensity)
{
    const float value = intensity * 2.0f;
    // Testing after the doubling also catches a finite intensity that overflows, such as 3e38.
    return std::isfinite(value) ? value : 0.0f;
}

void ssaoBlurOffsets(float invWidth, float invHeight, float horizontal[8], float vertical[8])
{
    const float h[8] = {-2 * invWidth, 0, -invWidth, 0, invWidth, 0, 2 * invWidth, 0};
    const float v[8] = {0, -2 * invHeight, 0, -invHeight, 0, invHeight, 0, 2 * invHeight};
    std::copy(h, h + 8, horizontal);
    std::copy(v, v + 8, vertical);
}

} // namespace engine
