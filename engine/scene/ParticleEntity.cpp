/*
 * Steps a node's particle simulation and keeps a world box around it. Attaching a system builds
 * one state per emitter and copies the system's stamp; update compares the two stamps, then lets
 * the states emit and age before the bounds are refreshed. The bounds work recomputes each sampled
 * position from the record's start position, velocity and age, so nothing is written back to the
 * particles. A counter shared by reset and updateBounds decides whether the box is seeded, grown
 * from samples or rebuilt.
 */
#include "engine/scene/ParticleEntity.h"

#include "core/src/Mat"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/MeshCDF.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Skeleton.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace engine {

namespace {

// Every this many refreshes the bounds are rebuilt from all records.
constexpr int kFullPassPeriod = 100;
// Records a refresh samples per emitter otherwise.
constexpr int kBoundsSamples = 50;
// The empty box a full pass grows from.
constexpr float kBoundsReset = 100000;

// std::min and std::max return their first argument when the comparison fails, so with box passed
// first a non-number in lo or hi leaves box as it was.
void grow(core::Box& box, const core::Vec3& lo, const core::Vec3& hi)
{
    box.min = core::Vec3(std::min(box.min.x, lo.x), std::min(box.min.y, lo.y), std::min(box.min.z, lo.z));
    box.max = core::Vec3(std::max(box.max.x, hi.x), std::max(box.max.y, hi.y), std::max(box.max.z, hi.z));
}

} // namespace

ParticleEntity::ParticleEntity(ParticleSystem* system)
    : RenderEntity(TypeParticles),
      m_groundPlaneY(0),
      m_opacity(1.0f),
      m_distanceFadeStart(0),
      m_distanceFadeEnd(0),
      m_timeStamp(0),
      m_emitting(true),
      m_boundsCounter(-1)
{
    setParticleSystem(system);
}

ParticleEntity::~ParticleEntity()
{
    destroyStates();
}

void ParticleEntity::destroyStates()
{
    for (ParticleEmitterState* state : m_states)
        delete state;
    // Emptied as well as deleted, because setParticleSystem appends the new states to this same
    // array.
    m_states.resize(0);
}

void ParticleEntity::setParticleSystem(ParticleSystem* system)
{
    m_particleSystem = system;
    m_timeStamp = 0;
    destroyStates();
    if (system) {
        // Copied so that update sees equal stamps and leaves the states alone until the system is
        // stamped again.
        m_timeStamp = system->getTimeStamp();
        for (int i = 0; i < system->getEmitterCount(); ++i)
            m_states.push_back(new ParticleEmitterState(this, system->getEmitter(i)));
    }
    reset();
}

void ParticleEntity::setMesh(MeshCDF* mesh)
{
    m_mesh = mesh;
}

void ParticleEntity::setSkeleton(Skeleton* skeleton)
{
    m_skeleton = skeleton;
}

void ParticleEntity::setHeightmap(RenderableTexture* heightmap)
{
    m_heightmap = heightmap;
}

bool ParticleEntity::isAlive() const
{
    for (const ParticleEmitterState* state : m_states) {
        const ParticleEmitter& e = *state->getEmitter();
        // An emitter without an emission time keeps the entity alive for good, unless it spawns a
        // burst; then only the longest lifetime counts. With emission time 2 and longest lifetime
        // 3, the test below fails once 5 have elapsed.
        if (e.m_emissionTime <= 0 && !e.m_spawnBurst)
            return true;
        if (static_cast<double>(e.m_emissionTime + e.m_lifetime.max) > state->getElapsed())
            return true;
    }
    return false;
}

void ParticleEntity::reset()
{
    for (ParticleEmitterState* state : m_states)
        state->reset();
    m_boundsCounter = -1;
    // Without a node there is no position to collapse to, so the old box stays; the counter set
    // above still makes the next refresh with live particles seed a new one.
    if (Node* node = getNode()) {
        const core::Vec3 p = node->getLocalToWorldMatrix().translation();
        m_bounds = core::Box(p, p);
        updateSpatialDS();
    }
}

void ParticleEntity::update(float dt, bool skip)
{
    if (!m_particleSystem)
        return;
    if (!std::isfinite(dt))
        dt = 0;
    // A rebuild replaces the states, so the particles alive at that moment are lost. It comes
    // before the loop, which then runs on the new states.
    if (m_timeStamp != m_particleSystem->getTimeStamp())
        setParticleSystem(m_particleSystem.get());
    for (ParticleEmitterState* state : m_states) {
        if (m_emitting)
            state->emit(dt, skip);
        state->ageParticles(dt);
    }
    if (!skip)
        updateBounds();
}

core::Mat4x3 ParticleEntity::getLocalToWorld() const
{
    Node* node = getNode();
    return node ? node->getLocalToWorldMatrix() : core::Mat4x3();
}

core::Mat4x3 ParticleEntity::getWorldToLocal() const
{
    Node* node = getNode();
    return node ? node->getWorldToLocalMatrix() : core::Mat4x3();
}

const core::Mat4x3* ParticleEntity::computeBoneMatrices(int& count)
{
    count = 0;
    if (!m_skeleton)
        return nullptr;
    count = m_skeleton->getBoneCount();
    m_boneMatrices.resize(count, core::Mat4x3());
    m_skeleton->computeBoneMatrices(getWorldToLocal(), m_boneMatrices.data());
    // Points into m_boneMatrices, so a later call can overwrite or move the table; use it before
    // calling again.
    return m_boneMatrices.data();
}

core::Vec3 ParticleEntity::particlePosition(const ParticleEmitter& emitter, const Particle& p,
                                            const core::Mat4x3& world) const
{
    const float k = emitter.m_airResistance;
    core::Vec3 q = p.position + integrateParticleDrag(p.velocity, emitter.m_gravity, k, 1.0f / k, p.age);
    if (emitter.m_objectSpace)
        q = q * world;
    // The negated test also turns a non-number into 0. It follows the transform, so for
    // object-space emitters it is the world height that is clamped.
    if (emitter.m_clampToGroundPlane && !(q.y > 0))
        q.y = 0;
    return q;
}

void ParticleEntity::updateBounds()
{
    int live = 0;
    for (const ParticleEmitterState* state : m_states)
        live += state->getLiveCount();
    // The last box and the counter stay as they are while nothing lives.
    if (live == 0)
        return;
    const core::Mat4x3 world = getLocalToWorld();
    // After a reset the box is only the node's position; it restarts at the first live particle
    // found. The counter then starts at a random 0 to 32767, which spreads the full passes of
    // different entities over different frames.
    if (m_boundsCounter == -1) {
        for (const ParticleEmitterState* state : m_states) {
            const Particle* first = std::find_if(state->getParticles().begin(), state->getParticles().end(),
                                                 [](const Particle& p) { return p.age >= 0; });
            if (first != state->getParticles().end()) {
                const core::Vec3 q = particlePosition(*state->getEmitter(), *first, world);
                m_bounds = core::Box(q, q);
                break;
            }
        }
        m_boundsCounter = particleRandom() & 0xFFFF;
    }
    const bool fullPass = m_boundsCounter % kFullPassPeriod == 0;
    // Samples only ever grow the box, so this pass is what lets it shrink again after particles
    // have died or moved. The box starts inverted, so the first live record replaces both corners.
    if (fullPass)
        m_bounds = core::Box(core::Vec3(kBoundsReset, kBoundsReset, kBoundsReset),
                             core::Vec3(-kBoundsReset, -kBoundsReset, -kBoundsReset));
    for (const ParticleEmitterState* state : m_states) {
        if (state->getLiveCount() <= 0)
            continue;
        const ParticleEmitter& emitter = *state->getEmitter();
        const Particle* particles = state->getParticles().data();
        const int poolSize = state->getParticles().size();
        if (poolSize == 0)
            continue;
        const float pad = emitter.m_size.max;
        const core::Vec3 padding(pad, pad, pad);
        int index = 0, samples = poolSize, step = 1;
        // The start moves on by one record each refresh. A pool of 1000 gives 50 samples with step
        // 20: counter 7 visits 7, 27, up to 987, and the next refresh starts at 8. A pool of 30 is
        // read whole.
        if (!fullPass) {
            index = m_boundsCounter % poolSize;
            samples = std::min(poolSize, kBoundsSamples);
            step = std::max(poolSize / samples, 1);
        }
        for (int i = 0; i < samples; ++i, index = (index + step) % poolSize) {
            const Particle& p = particles[index];
            // Records with a negative or non-number age are not live and must not widen the box.
            if (!(p.age >= 0))
                continue;
            const core::Vec3 q = particlePosition(emitter, p, world);
            grow(m_bounds, q - padding, q + padding);
        }
    }
    // Wraps to 0 before the increment could overflow; a negative counter would give a negative
    // start index above.
    m_boundsCounter = m_boundsCounter == INT_MAX ? 0 : m_boundsCounter + 1;
    updateSpatialDS();
}

} // namespace engine
