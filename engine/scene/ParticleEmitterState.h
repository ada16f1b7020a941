// One emitter's simulation inside one particle entity: the pool of records, the free list of
// retired record indices, the counters and the emitter's running time. The renderers walk the
// pool up to its own size and skip records whose age is negative.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"

#include <cstdint>

namespace engine {

class ParticleEntity;

class ParticleEmitterState
{
public:
    // Spawning works in batches of at most this many records.
    static const int kBatchSize = 1024;

    // Reserves the pool and the free list to the emitter's MaxParticles.
    ParticleEmitterState(ParticleEntity* owner, ParticleEmitter* emitter);

    ParticleEmitterState(const ParticleEmitterState&) = delete;
    ParticleEmitterState& operator=(const ParticleEmitterState&) = delete;

    // Advances the running time and spawns the particles that are due, at most MaxParticles of
    // them; the rest count as emitted. With skip they all count as emitted without being made,
    // except for a burst of long-lived particles, which waits.
    void emit(float dt, bool skip);
    // Ages every live record and retires those past their lifetime.
    void ageParticles(float dt);
    // Empty pool and free list, capacity kept; counters and running time zero.
    void reset();

    ParticleEntity* getOwner() const { return m_owner; }
    ParticleEmitter* getEmitter() const { return m_emitter.get(); }
    const core::Array<Particle>& getParticles() const { return m_particles; }
    const core::Array<int>& getFreeList() const { return m_freeList; }
    int64_t getEmittedCount() const { return m_emitted; }
    int getLiveCount() const { return m_liveCount; }
    double getElapsed() const { return m_elapsed; }

private:
    // Fills indices with the records of the next batch; the random slot choices of a full pool
    // all draw here, before any spawn draw.
    void chooseRecords(int* indices, int count);

    ParticleEntity* m_owner;
    core::SharedPtr<ParticleEmitter> m_emitter;
    core::Array<Particle> m_particles;
    core::Array<int> m_freeList;
    // 64 bits and a double, so that an emitter may run for days.
    int64_t m_emitted;
    int m_liveCount;
    double m_elapsed;
};

} // namespace engine
