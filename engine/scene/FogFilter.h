// The fog settings that the renderer applies between its transparent sub-passes when the fog
// switch is on. The back ends add their shaders.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/resources/RenderableTexture.h"

#include <cstdint>

namespace engine {

enum class FogMode : int32_t
{
    Linear = 0,
    Exp = 1,
    LinearLit = 2,
    Dense = 3,
};

// Handed to the fog-particle shader as it is: a position and two values of the shader's own.
struct FogParticle
{
    float x, y, z, a, b;
};

class FogFilter
{
public:
    FogFilter();
    virtual ~FogFilter();

    core::Array<FogParticle> m_particles;
    int32_t m_fogMode;
    core::Vec3 m_fogColor;
    core::Vec2 m_fogRange;  // start, end
    float m_fogDensity;
    core::Vec3 m_fogLightDirection;
    core::SharedPtr<RenderableTexture> m_particleTexture;
    float m_particleSize;
    core::Vec3 m_particleColor;
};

} // namespace engine
