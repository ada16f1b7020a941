/*
 * Holds the arithmetic behind shadow maps: pool sizes, cascade ranges, projections, blur
 * directions and usability tests. For a directional light, computeCascadeSplits gives the
 * distances that can serve as cascadeEnd in directionalShadowProjection, and shadowTextureMatrix
 * maps clip space to texture space. The functions change no shared state, so equal inputs give
 * equal results.
 */
#include "engine/render/ShadowMath.h"

#include "core/src/Half"
#include "core/src/MersenneTwister"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>

namespace engine {

// Every row is a signed unit axis and every determinant is -1, so these matrices keep lengths but
// mirror as well as turn.
const core::Mat3 g_cubeBlurFaceRotations[6] = {
    core::Mat3(core::Vec3(0, 0, 1), core::Vec3(0, -1, 0), core::Vec3(-1, 0, 0)),
    core::Mat3(core::Vec3(0, 0, -1), core::Vec3(0, -1, 0), core::Vec3(1, 0, 0)),
    core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, 0, 1), core::Vec3(0, 1, 0)),
    core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, 0, -1), core::Vec3(0, -1, 0)),
    core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, -1, 0), core::Vec3(0, 0, 1)),
    core::Mat3(core::Vec3(-1, 0, 0), core::Vec3(0, -1, 0), core::Vec3(0, 0, -1)),
};

// 17 (x, y) pairs, the same points as kSSAOKernel but ordered from the centre outwards, with
// lengths from about 1 / 18 to 17 / 18.
const float g_directionalShadowSamples[34] = {
    0.041056f,  -0.037428f, 0.010252f,  -0.110637f, -0.100439f, -0.133003f, -0.218438f, -0.040833f,
    -0.236171f, 0.146231f,  -0.091221f, 0.320609f,  0.173343f,  0.348119f,  0.414432f,  0.160552f,
    0.466236f,  -0.180621f, 0.247632f,  -0.497313f, -0.167238f, -0.587782f, -0.566811f, -0.350955f,
    -0.709925f, 0.132708f,  -0.468716f, 0.620680f,  0.076890f,  0.829778f,  0.656897f,  0.598841f,
    0.944444f,  0.0f,
};

// The slot is the size's base-2 logarithm: 1024 gives 10. A size that is no power of two, or is
// above 4096, falls into slot 12.
int shadowPoolSlot(int size)
{
    if (size == 1)
        return 0;
    for (int k = 1; k <= 12; ++k)
        if (size == (1 << k))
            return k;
    return 12;
}

bool isShadowPoolSize(int size)
{
    // A power of two has a single bit set, so size & (size - 1) clears it to 0: 1024 & 1023 is 0,
    // while 1000 & 999 is not. The first test keeps out 0, which would pass the bit test.
    return size >= 1 && size <= kMaxShadowPoolSize && (size & (size - 1)) == 0;
}

int shadowPoolSize(int shadowMapSize, int limit)
{
    int cap = kMaxShadowPoolSize;
    // The cap halves until it fits the limit but stops at the minimum, so a limit below
    // kMinShadowPoolSize still yields that minimum.
    while (cap > kMinShadowPoolSize && cap > limit)
        cap >>= 1;
    int size = kMinShadowPoolSize;
    // Doubling rounds a request between two steps up to the larger one, as far as the cap.
    while (size < cap && size < shadowMapSize)
        size <<= 1;
    return size;
}

bool computeCascadeSplits(float nearZ, float farZ, float maxShadowDistance, float splits[5])
{
    const float n = nearZ;
    const float d = std::min(maxShadowDistance, farZ);
    // The logarithmic part needs a positive near distance, and d > n keeps the splits increasing.
    // On failure splits is left untouched.
    if (!std::isfinite(n) || !std::isfinite(d) || !(n > 0) || !(d > n))
        return false;
    for (int i = 0; i < 5; ++i) {
        const float t = float(i) / 4.0f;
        // 70 percent logarithmic and 30 percent even spacing. For n = 1 and d = 16 the middle
        // split is 0.7 x 4 + 0.3 x 8.5 = 5.35, and the ends are 1 and 16.
        splits[i] = 0.7f * n * std::pow(d / n, t) + 0.3f * (n + (d - n) * t);
    }
    return true;
}

core::Vec2 shadowFadeParams(float maxShadowDistance, float farZ)
{
    const float d = std::min(maxShadowDistance, farZ);
    const float f = 0.8f * d;
    // Distance times x plus y runs from 0 at 80 percent of d to 1 at d. For d = 100 the pair is
    // (0.05, -4): 80 gives 0 and 100 gives 1. A d of 0 gives non-finite values, which
    // chooseLightShadow tests for.
    return core::Vec2(1.0f / (d - f), -f / (d - f));
}

core::Mat4 directionalShadowProjection(const core::Mat4x3& lightWorldToLocal, const core::Vec3& cameraPosition,
                                       const core::Mat4& inverseProjection, float cameraNear, float cascadeEnd,
                                       int mapWidth)
{
    const core::Vec3 e = cameraPosition * lightWorldToLocal;
    const core::Vec4 corner = core::Vec4(1, 1, 0, 1) * inverseProjection;
    const core::Vec3 nearCorner(corner.x / corner.w, corner.y / corner.w, corner.z / corner.w);
    // Scaling the near corner by cascadeEnd / cameraNear slides it along its ray to the cascade's
    // end. Its length is the radius of a sphere around the camera that holds the cascade however
    // the camera turns, so the box keeps its size.
    const float radius = (nearCorner * (cascadeEnd / cameraNear)).length();
    // The box reaches 20 units beyond the sphere at its low z end only.
    const core::Vec3 low(e.x - radius, e.y - radius, e.z - radius - 20.0f);
    const core::Vec3 high(e.x + radius, e.y + radius, e.z + radius);
    core::Mat4 lp = core::Mat4(lightWorldToLocal) * core::Mat4::makeOrtho(low, high);
    // Whole texels only, so that shadow edges stay put while the camera moves.
    const float h = float(mapWidth / 2);
    // Clip space is 2 wide, so one texel is 1 / h: 1 / 512 for a 1024 map. The y axis uses the
    // same h, which assumes a cascade as high as it is wide.
    lp(3, 0) = std::floor(lp(3, 0) * h) / h;
    lp(3, 1) = std::floor(lp(3, 1) * h) / h;
    return lp;
}

core::Mat4 shadowTextureMatrix(float k, int mapWidth, int mapHeight, bool halfTexel)
{
    core::Mat4 t;
    // Maps clip x from -1..1 to 0..k and flips y, so that clip y = 1 lands on 0. The optional half
    // texel is added after the scaling by k.
    t(0, 0) = 0.5f * k;
    t(1, 1) = -0.5f * k;
    t(3, 0) = 0.5f * k + (halfTexel ? 0.5f / float(mapWidth) : 0.0f);
    t(3, 1) = 0.5f * k + (halfTexel ? 0.5f / float(mapHeight) : 0.0f);
    return t;
}

void cubeBlurSamples(float angle, core::Vec3 samples[16])
{
    // A fresh generator: every call draws the same cone.
    core::MersenneTwister random;
    for (int k = 0; k < 16; ++k) {
        const float u1 = float(double(random.next()) / 4294967295.0);
        const float phi = u1 * 6.2831855f - 3.1415927f;
        const float u2 = float(double(random.next()) / 4294967295.0);
        // phi covers a full turn while theta stays within half the angle on either side of 0. The
        // draw order of u1 and u2 is part of the result: swapping them changes every sample.
        const float theta = u2 * angle - angle / 2;
        const core::Mat3 r = core::Mat3::makeEulerRotation(theta, phi, 0, 0);
        samples[k] = r.row(1);
    }
}

float bakedFaceDistance(const uint16_t* texels, int size, int stride, ShadowTexelKind kind, float lightRange)
{
    // The stride counts 16-bit values, not bytes, and only the first value of each texel is read.
    if (!texels || stride < 2)
        return 0;
    float m = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const uint16_t texel = texels[(size_t(y) * size_t(size) + size_t(x)) * size_t(stride)];
            const float d =
                kind == ShadowTexelKind::HalfFloat ? core::Half(texel).toFloat() : float(texel) / 65535.0f;
            // The texel's place on the face in -1..1, edge texels exactly on the edges. A face of
            // one texel stays at the centre, which avoids dividing by size - 1 = 0.
            float u = 0, v = 0;
            if (size > 1) {
                u = 2.0f * float(x) / float(size - 1) - 1.0f;
                v = 2.0f * float(y) / float(size - 1) - 1.0f;
            }
            // Dividing by the ray's length turns a distance along the ray into depth along the
            // face axis: 0.9 in a corner becomes 0.9 / 1.732, about 0.52.
            const float q = d / std::sqrt(u * u + v * v + 1.0f);
            if (!(q < m))
                m = q;
        }
    }
    // The negated tests also turn a NaN into 0.
    if (!(m > 0) || !(lightRange > 0))
        return 0;
    return std::min(lightRange * m, lightRange);
}

bool pointShadowUsable(float lightRange)
{
    // The cube's near plane is 0.1.
    return std::isfinite(lightRange) && lightRange > 0.1f;
}

bool spotShadowUsable(float lightRange, float spotAngle)
{
    // An angle of a half turn or more has no finite cone, so both ends of the range are excluded.
    return pointShadowUsable(lightRange) && std::isfinite(spotAngle) && spotAngle > 0 && spotAngle < 3.1415927f;
}

void spotShadowFrustumPlanes(const LightEntity& light, core::Plane planes[6])
{
    Node* node = light.getNode();
    // The smaller of the light's range and its clip distance 0 is used, and the light must have a
    // node, since its transform is read unchecked.
    core::computeFrustumPlanes(planes, light.getSpotAngle(), 0.0f,
                               std::min(light.getLightRange(), light.getClipDistance(0)),
                               node->getLocalToWorldMatrix());
}

} // namespace engine
