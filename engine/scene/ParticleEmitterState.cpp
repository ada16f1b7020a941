#include "engine/scene/ParticleEmitterState.h"

#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleRandom.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The emission time of an emitter without end.
constexpr double kEndless = 3.4028235e38;
// Counts stay within +-2^61, so that their differences fit in 64 bits.
constexpr double kCountLimit = 2305843009213693952.0;
// A burst of particles living longer than this is not counted away by a skipped update.
constexpr float kLongLivedBurst = 10000;

// The particles owed by now: for a burst the rest of its pool, else the rate times the
// running time up to the emission time, less what has been emitted.
int64_t dueCount(const ParticleEmitter& emitter, double elapsed, int64_t emitted)
{
    if (emitter.m_spawnBurst)
        return static_cast<int64_t>(emitter.m_maxParticles) - emitted;
    const double time = emitter.m_emissionTime > 0 ? emitter.m_emissionTime : kEndless;
    double total = static_cast<double>(emitter.m_emissionRate) * std::min(time, elapsed);
    if (std::isnan(total))
        total = 0;
    total = std::max(-kCountLimit, std::min(kCountLimit, total));
    return static_cast<int64_t>(total) - emitted;
}

} // namespace

ParticleEmitterState::ParticleEmitterState(ParticleEntity* owner, ParticleEmitter* emitter)
    : m_owner(owner), m_emitter(emitter), m_emitted(0), m_liveCount(0), m_elapsed(0)
{
    const int capacity = std::max(emitter->m_maxParticles, 0);
    m_particles.reserve(capacity);
    m_freeList.reserve(capacity);
}

void ParticleEmitterState::emit(float dt, bool skip)
{
    m_elapsed += dt;
    const ParticleEmitter& emitter = *m_emitter;
    int64_t due = dueCount(emitter, m_elapsed, m_emitted);
    if (skip) {
        if (!(emitter.m_spawnBurst && emitter.m_lifetime.max > kLongLivedBurst))
            m_emitted += due;
        return;
    }
    // Without a pool nothing is made; what is due counts as emitted, so that a later pool
    // does not release everything owed at once.
    if (emitter.m_maxParticles <= 0) {
        if (due > 0)
            m_emitted += due;
        return;
    }
    // Records past a pool's worth would only overwrite others at random: at most MaxParticles
    // are made and the rest count as emitted, so the work is bounded by the pool, not the rate.
    int64_t made = std::min<int64_t>(due, emitter.m_maxParticles);
    if (due > made)
        m_emitted += due - made;
    int indices[kBatchSize];
    while (made > 0) {
        const int batch = static_cast<int>(std::min<int64_t>(made, kBatchSize));
        chooseRecords(indices, batch);
        if (emitter.m_emitterShape == ParticleEmitter::MeshShape && m_owner->getMesh())
            emitter.spawnOnMesh(m_owner, m_particles.data(), indices, batch);
        else
            emitter.spawnInBox(m_owner, m_particles.data(), indices, batch);
        m_emitted += batch;
        made -= batch;
    }
}

void ParticleEmitterState::chooseRecords(int* indices, int count)
{
    for (int i = 0; i < count; ++i) {
        const int freeCount = m_freeList.size();
        if (freeCount > 0) {
            indices[i] = m_freeList.data()[freeCount - 1];
            m_freeList.resize(freeCount - 1);
            ++m_liveCount;
        } else if (m_particles.size() < m_emitter->m_maxParticles) {
            indices[i] = m_particles.size();
            m_particles.push_back(Particle());
            ++m_liveCount;
        } else {
            indices[i] = particleRandom() % m_particles.size();
        }
    }
}

void ParticleEmitterState::ageParticles(float dt)
{
    Particle* particles = m_particles.data();
    const int n = m_particles.size();
    for (int i = 0; i < n; ++i) {
        Particle& p = particles[i];
        if (!(p.age >= 0))
            continue;
        p.age += dt;
        if (p.lifetime < p.age) {
            m_freeList.push_back(i);
            p.age = -1;
            --m_liveCount;
        }
    }
}

void ParticleEmitterState::reset()
{
    m_particles.resize(0);
    m_freeList.resize(0);
    m_emitted = 0;
    m_liveCount = 0;
    m_elapsed = 0;
}

} // namespace engine
