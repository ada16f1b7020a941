// The arithmetic of the shadow maps that every back end shares: cascade splits, pool sizes and
// slots, the texel-snapped directional projection, the texture matrix of the light draws (v down,
// with the half-texel term where the map needs it), the cone-blur directions, the face tables
// and the bake's search.
#pragma once

#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/Vec"

#include <cstdint>

namespace engine {

class LightEntity;

const int kShadowPoolSlots = 16;
const int kMinShadowPoolSize = 16;
const int kMaxShadowPoolSize = 4096;

// The cube faces' cameras are g_cubeFaceBases of LightEntity.h.
// M_i with M_i (s, t, 1) the GL cube direction of face coordinates s, t in -1..1.
extern const core::Mat3 g_cubeBlurFaceRotations[6];
// The 17 directional-light sample offsets.
extern const float g_directionalShadowSamples[34];

// Size 1 gives 0, 2^k for k 1..12 gives k, anything else 12.
int shadowPoolSlot(int size);
// Powers of two from 1 to 4096: the sizes the pools accept.
bool isShadowPoolSize(int size);
// The pooled size a light asks for: the next power of two at or above its ShadowMapSize,
// within 16..4096 and at most the largest power of two within limit.
int shadowPoolSize(int shadowMapSize, int limit);

// d0..d4 of the cascades (0.7 logarithmic, 0.3 uniform), D = min(maxShadowDistance, far); false
// when the split is degenerate (D not above near, near not above 0, a value not finite).
bool computeCascadeSplits(float nearZ, float farZ, float maxShadowDistance, float splits[5]);
// (1 / (D - f), -f / (D - f)) with f = 0.8 D.
core::Vec2 shadowFadeParams(float maxShadowDistance, float farZ);

// The light view-projection of one cascade: a box around the sphere of the cascade's far
// corner about the camera, in the light's frame, its translation snapped to whole texels.
core::Mat4 directionalShadowProjection(const core::Mat4x3& lightWorldToLocal, const core::Vec3& cameraPosition,
                                       const core::Mat4& inverseProjection, float cameraNear, float cascadeEnd,
                                       int mapWidth);
// Clip space to texture space (v down), k the fraction of the map filled. A map drawn with pixel
// centres at integer coordinates (Direct3D 9) holds each sample half a texel before the centre a
// lookup reads: halfTexel adds the term of the map's size that moves the lookup there. A GL map
// holds its samples at the texel centres and takes no term.
core::Mat4 shadowTextureMatrix(float k, int mapWidth, int mapHeight, bool halfTexel);

// The 16 directions of the cube blur, within angle / 2 of +Y, the same on every call.
void cubeBlurSamples(float angle, core::Vec3 samples[16]);
// The cone of the blur over a point light's live shadow cube: 3 degrees.
const float kLiveCubeBlurAngle = 0.05235988f;

// How a baked face stores its distances: 16-bit unsigned normalised or half float.
enum class ShadowTexelKind
{
    Unorm16,
    HalfFloat
};

// The largest distance along a baked face's axis: the first channel of size x size texels, row
// by row, each texel stride 16-bit values long (2 for two channels, 4 for four). Size 1 reads
// its texel as the face centre. 0 for a null pointer or a stride below 2.
float bakedFaceDistance(const uint16_t* texels, int size, int stride, ShadowTexelKind kind, float lightRange);

// Whether a light of these values can take a shadow map at all.
bool pointShadowUsable(float lightRange);
bool spotShadowUsable(float lightRange, float spotAngle);

// The six planes of a spot light's shadow frustum: its cone out to its range, or to its first
// clip distance when that is nearer, from the light's node.
void spotShadowFrustumPlanes(const LightEntity& light, core::Plane planes[6]);

} // namespace engine
