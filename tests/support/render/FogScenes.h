// The fog filter cases of both back ends: frame buffers of 64 x 64 under a 90-degree square
// camera, red linear fog from 10 to 50, and the particles the particle cases draw.
#pragma once

#include "core/src/Vec"
#include "engine/scene/Camera.h"
#include "engine/scene/FogFilter.h"

#include <cmath>
#include <limits>
#include <vector>

namespace testing_support {

const int kFogFrameSize = 64;

inline engine::Camera* newFogSquareCamera()
{
    return new engine::Camera(3.14159265f / 2, 1.0f, 0.5f, 100.0f);
}

inline void setRedLinearFog(engine::FogFilter& fog)
{
    fog.m_fogColor = core::Vec3(1, 0, 0);
    fog.m_fogRange = core::Vec2(10, 50);
}

// In front of a wall at depth 5, and behind it.
const engine::FogParticle kFogParticleInFront{0, 0, 3, 1, 0};
const engine::FogParticle kFogParticleBehind{0, 0, 8, 1, 0};

// The particle rows: particles over a wall at depth 5 under a black frame buffer, no fog ramp,
// and what each row draws: segments, triangles, and the centre's grey (no texture draws white).
struct FogParticleRow
{
    const char* name;
    std::vector<engine::FogParticle> particles;
    float size;
    int segments, triangles, grey;
};

inline std::vector<FogParticleRow> fogParticleRows()
{
    const engine::FogParticle& front = kFogParticleInFront;
    const engine::FogParticle& behind = kFogParticleBehind;
    return {
        {"in front", {front}, 2, 1, 2, 255},
        {"behind", {behind}, 2, 1, 2, 0},
        {"three", {front, behind, behind}, 2, 1, 6, 255},
        {"size 0", {front}, 0, 0, 0, 0},
        {"negative size", {front}, -1, 0, 0, 0},
        {"NaN size", {front}, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
        {"no particles", {}, 2, 0, 0, 0},
    };
}

// Sets the row's particles and size on the filter, with no fog ramp.
inline void setFogParticleRow(engine::FogFilter& fog, const FogParticleRow& row)
{
    fog.m_fogRange = core::Vec2(0, 0);
    fog.m_particles.resize(0);
    for (const engine::FogParticle& p : row.particles)
        fog.m_particles.push_back(p);
    fog.m_particleSize = row.size;
}

// Settings that must fog nothing: empty ranges, a NaN or infinite range or density.
struct FogSettingsRow
{
    int mode;
    float start, end, density;
};

inline std::vector<FogSettingsRow> noFogSettingsRows()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {{0, 0, 0, 1}, {0, 50, 10, 1}, {0, nan, 50, 1}, {2, 10, INFINITY, 1}, {1, 10, 50, nan}, {3, 10, 50, -INFINITY}};
}

// Sets the row's mode, range and density on the filter.
inline void setFogSettingsRow(engine::FogFilter& fog, const FogSettingsRow& row)
{
    fog.m_fogMode = row.mode;
    fog.m_fogRange = core::Vec2(row.start, row.end);
    fog.m_fogDensity = row.density;
}

// 10,000 particles at depth 10, a grid of 100 x 100 at 0.2 apart from (first, first).
inline void setFogParticleGrid(engine::FogFilter& fog, float first)
{
    fog.m_particles.resize(10000);
    for (int i = 0; i < 10000; ++i) {
        const float x = float(i % 100) * 0.2f + first, y = float(i / 100) * 0.2f + first;
        fog.m_particles[i] = engine::FogParticle{x, y, 10, 1, 0};
    }
}

} // namespace testing_support
