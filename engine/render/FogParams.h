// The fog filter's shader values and its particle vertices, the same on every back end.
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"

namespace engine {

struct FogParticle;

// The range parameters: (1 / (end - start), -start / (end - start)), so that a distance maps to
// 0 at start and 1 at end; (0, 0), no ramp, unless end > start and both are finite. The notebook
// path sends the same.
core::Vec2 fogRangeParams(float start, float end);
// "g_fogDensity": the density negated; 0, no fog, when it is not finite.
float fogDensityParam(float density);
// The world-space light direction rotated into view space: no translation, not normalised.
core::Vec3 fogLightDirectionInView(const core::Vec3& direction, const core::Mat4x3& worldToView);

// Four per particle: the particle's position and (corner u, corner v, value 4, value 5).
struct FogParticleVertex
{
    float position[3];
    float texcoord[4];
};
static_assert(sizeof(FogParticleVertex) == 28, "the fog particle vertex is 28 bytes");

// The quads of count particles, four vertices each, corners (0, 0), (1, 0), (1, 1), (0, 1).
void fillFogParticleQuads(const FogParticle* particles, int count, FogParticleVertex* out);

} // namespace engine
