// The parameters of one particle effect layer. Scripts set the fields directly; the entities
// that run the emitter read them on every update, so a change takes effect for new particles
// at once. Shared through core::SharedPtr by particle systems and the entities' states.
#pragma once

#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/scene/Particle.h"

namespace engine {

class ParticleEntity;
class RenderableTexture;

// Min then max; a value drawn from it is min + (max - min) r, r in 0..1. A range given the
// wrong way round is used as it is.
struct ParticleRange
{
    float min = 0;
    float max = 0;

    float pick(float r) const { return min + (max - min) * r; }
};

class ParticleEmitter
{
public:
    enum Shape
    {
        BoxShape = 0,
        MeshShape = 1
    };

    enum BlendMode
    {
        Translucent = 0,
        Additive = 1
    };

    static const int kColorKeys = 4;

    ParticleEmitter();
    virtual ~ParticleEmitter();

    ParticleEmitter(const ParticleEmitter&) = delete;
    ParticleEmitter& operator=(const ParticleEmitter&) = delete;

    // Initialise the records particles[indices[0..count)]. In a box, with nine draws per
    // record: position x, y and z, azimuth, spray angle, speed, lifetime, size, random.
    void spawnInBox(ParticleEntity* entity, Particle* particles, const int* indices, int count) const;
    // On the triangles of the entity's mesh distribution, with seven draws per record:
    // triangle, two barycentric draws, lifetime, size, random, speed. A distribution that
    // cannot be used spawns in the box instead.
    void spawnOnMesh(ParticleEntity* entity, Particle* particles, const int* indices, int count) const;

    int m_emitterShape;
    // Particles per second of a continuous emitter.
    float m_emissionRate;
    // Seconds a continuous emitter emits; 0 or less: without end.
    float m_emissionTime;
    // The size of each entity's pool for this emitter.
    int m_maxParticles;
    // Emit MaxParticles at once, once per reset, instead of at a rate.
    bool m_spawnBurst;
    // Spawn box of a box emitter, in node space.
    core::Vec3 m_boxMin;
    core::Vec3 m_boxMax;
    // Spawn speed.
    ParticleRange m_velocity;
    // Degrees from +Y of a box emitter's spawn direction.
    ParticleRange m_sprayAngle;
    core::SharedPtr<RenderableTexture> m_texture;
    float m_frameRate;
    int m_frameSize;
    int m_frameCount;
    // Seconds.
    ParticleRange m_lifetime;
    core::Vec3 m_color[kColorKeys];
    // The back ends use the four keys; else key 0 for all four.
    bool m_colorAnimation;
    // Multiplied with the entity's opacity by the back ends.
    float m_opacity;
    float m_fadeIn;
    float m_fadeOut;
    // Its maximum pads the bounds.
    ParticleRange m_size;
    core::Vec3 m_gravity;
    // The linear drag coefficient.
    float m_airResistance;
    float m_rotationSpeed;
    bool m_randomInitialRotation;
    int m_blendMode;
    // Particles live in node space: spawned untransformed, transformed when drawn.
    bool m_objectSpace;
    bool m_clampToGroundPlane;
    float m_depthBias;
};

} // namespace engine
