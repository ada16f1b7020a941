// The particle record that the simulation writes and the particle renderers read, and the
// closed form of its motion. A record keeps its spawn state; its position at any age follows
// from constant gravity and linear air resistance, on the CPU for the bounds and in the
// shaders for drawing.
#pragma once

#include "core/src/Vec"

#include <cstddef>

namespace engine {

struct Particle
{
    // Spawn position: world space, or node space for an object-space emitter.
    core::Vec3 position;
    core::Vec3 velocity;
    // Seconds since spawn; negative (-1) marks a free record.
    float age = -1;
    // The record retires once its age exceeds this.
    float lifetime = 0;
    float size = 0;
    // In 0..1, per particle, for the shaders.
    float random = 0;
};

static_assert(sizeof(Particle) == 40, "the renderers read 40-byte particle records");
static_assert(offsetof(Particle, position) == 0 && offsetof(Particle, velocity) == 12 &&
                  offsetof(Particle, age) == 24 && offsetof(Particle, lifetime) == 28 &&
                  offsetof(Particle, size) == 32 && offsetof(Particle, random) == 36,
              "the renderers read the particle fields at these offsets");

// The displacement after t seconds of a particle launched with velocity v under acceleration g
// and drag -k v: g t / k + (v - g / k) (1 - e^(-k t)) / k. No drag gives v t + g t^2 / 2, and
// a small k t a series that avoids the closed form's cancellation; the closed form itself runs
// in double and takes 1/k from k, since a float 1/k costs digits near the series boundary.
// invK is 1/k as the renderers pass it to their shaders.
core::Vec3 integrateParticleDrag(const core::Vec3& v, const core::Vec3& g, float k, float invK, float t);

} // namespace engine
