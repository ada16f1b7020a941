/*
 * Turns fog settings into shader values and expands particles into quad vertices. Unusable ranges
 * and densities become zeros here, so no infinity or NaN from them reaches a shader.
 */
#include "engine/render/FogParams.h"

#include "engine/scene/FogFilter.h"

#include <cmath>

namespace engine {

namespace {

const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

} // namespace

core::Vec2 fogRangeParams(float start, float end)
{
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start))
        return core::Vec2(0, 0);
    const float range = end - start;
    // Used as distance * x + y: start 10 and end 50 give (0.025, -0.25), so distance 30 maps to
    // 0.5.
    const core::Vec2 params(1.0f / range, -start / range);
    // A tiny range can pass the first test and still overflow: start 0 and end 1e-40 make 1 /
    // range infinite.
    if (!std::isfinite(params.x) || !std::isfinite(params.y))
        return core::Vec2(0, 0);
    return params;
}

float fogDensityParam(float density)
{
    return std::isfinite(density) ? -density : 0.0f;
}

core::Vec3 fogLightDirectionInView(const core::Vec3& direction, const core::Mat4x3& worldToView)
{
    return direction * worldToView.axes();
}

void fillFogParticleQuads(const FogParticle* particles, int count, FogParticleVertex* out)
{
    for (int i = 0; i < count; ++i) {
        const FogParticle& p = particles[i];
        for (int v = 0; v < 4; ++v) {
            // Particle i fills out[4 * i] to out[4 * i + 3], so out needs room for 4 * count
            // vertices.
            FogParticleVertex& vertex = out[4 * i + v];
            vertex.position[0] = p.x;
            vertex.position[1] = p.y;
            vertex.position[2] = p.z;
            vertex.texcoord[0] = kCorners[v][0];
            vertex.texcoord[1] = kCorners[v][1];
            vertex.texcoord[2] = p.a;
            vertex.texcoord[3] = p.b;
        }
    }
}

} // namespace engine
