// The render entity that runs a particle system on its node: one simulation state per emitter,
// updated by the script once per frame, and world bounds refreshed from a sample of the live
// particles. It is never unbounded.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "engine/scene/ParticleEmitterState.h"
#include "engine/scene/RenderEntity.h"

#include <cstdint>

namespace engine {

class MeshCDF;
class ParticleSystem;
class RenderableTexture;
class Skeleton;

class ParticleEntity : public RenderEntity
{
public:
    explicit ParticleEntity(ParticleSystem* system = nullptr);
    ~ParticleEntity() override;

    // Rebuilds the states, one per emitter of the system in list order, and resets.
    void setParticleSystem(ParticleSystem* system);
    ParticleSystem* getParticleSystem() const { return m_particleSystem.get(); }

    void setMesh(MeshCDF* mesh);
    MeshCDF* getMesh() const { return m_mesh.get(); }
    void setSkeleton(Skeleton* skeleton);
    Skeleton* getSkeleton() const { return m_skeleton.get(); }
    void setHeightmap(RenderableTexture* heightmap);
    RenderableTexture* getHeightmap() const { return m_heightmap.get(); }

    // Spawning on or off; live particles age either way.
    void start() { m_emitting = true; }
    void stop() { m_emitting = false; }
    bool isEmitting() const { return m_emitting; }
    // Some emitter still has particles to give: it never ends, or its emission time plus the
    // longest lifetime lies ahead.
    bool isAlive() const;
    // Empties every state; the bounds collapse to the node's position.
    void reset();
    // The frame's step: rebuild when the system's stamp changed, spawn what is due (with skip
    // only counted), age, then refresh the bounds unless skipping. dt that is not a finite
    // number counts as 0. Without a node the entity stands at the origin.
    void update(float dt, bool skip);

    core::Box getWorldBounds() const override { return m_bounds; }
    // Grows the bounds by up to 50 sampled records per emitter; every hundredth call rebuilds
    // them from all records. Nothing while no particle lives.
    void updateBounds();

    int getStateCount() const { return m_states.size(); }
    ParticleEmitterState* getState(int i) const { return m_states[i]; }
    int getBoundsCounter() const { return m_boundsCounter; }

    // The node's local-to-world and world-to-local matrices; the identity without a node.
    core::Mat4x3 getLocalToWorld() const;
    core::Mat4x3 getWorldToLocal() const;
    // The skeleton's bone matrices for the node, one per bone, in a table reused from call to
    // call; null without a skeleton. count receives the table's size.
    const core::Mat4x3* computeBoneMatrices(int& count);

    float m_groundPlaneY;
    // Gathering skips the entity at 0 or less.
    float m_opacity;
    float m_distanceFadeStart;
    float m_distanceFadeEnd;

private:
    void destroyStates();
    // The record's position at its age, as the bounds see it.
    core::Vec3 particlePosition(const ParticleEmitter& emitter, const Particle& p, const core::Mat4x3& world) const;

    core::SharedPtr<ParticleSystem> m_particleSystem;
    // Owned.
    core::Array<ParticleEmitterState*> m_states;
    int64_t m_timeStamp;
    bool m_emitting;
    core::Box m_bounds;
    // -1: the next refresh starts from scratch.
    int m_boundsCounter;
    core::SharedPtr<MeshCDF> m_mesh;
    core::SharedPtr<Skeleton> m_skeleton;
    core::SharedPtr<RenderableTexture> m_heightmap;
    core::Array<core::Mat4x3> m_boneMatrices;
};

} // namespace engine
