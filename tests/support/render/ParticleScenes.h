// The particle renderer cases of both back ends: one burst emitter on a node of the scene and
// the pixel a world point lands on.
#pragma once

#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/scene/Camera.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Scene.h"

namespace testing_support {

// A burst of count particles spawned at (0, 0, z) moving up at speed, red, never fading, spawned
// now; system and emitter receive the new system and its one emitter.
inline engine::ParticleEntity* addBurstEmitter(engine::Scene& scene, core::SharedPtr<engine::ParticleSystem>& system,
                                               engine::ParticleEmitter*& emitter, int count, float speed,
                                               const core::Vec3& gravity, float airResistance, float z)
{
    emitter = new engine::ParticleEmitter();
    emitter->m_spawnBurst = true;
    emitter->m_maxParticles = count;
    emitter->m_boxMin = emitter->m_boxMax = core::Vec3(0, 0, z);
    emitter->m_velocity.min = emitter->m_velocity.max = speed;
    emitter->m_sprayAngle.min = emitter->m_sprayAngle.max = 0;
    emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
    emitter->m_size.min = emitter->m_size.max = 0.5f;
    emitter->m_gravity = gravity;
    emitter->m_airResistance = airResistance;
    emitter->m_randomInitialRotation = false;
    emitter->m_color[0] = core::Vec3(1, 0, 0);
    system = new engine::ParticleSystem();
    system->addParticleEmitter(emitter);
    engine::ParticleEntity* entity = new engine::ParticleEntity(system.get());
    scene.addNode()->setRenderEntity(entity);
    entity->update(0, false);
    return entity;
}

// The pixel of a world point in a width x height frame, top-left origin.
inline void pixelOf(engine::Camera& camera, const core::Vec3& p, int width, int height, int& x, int& y)
{
    const core::Vec4 clip = core::Vec4(p, 1) * camera.getViewProjectionMatrix();
    x = int((clip.x / clip.w + 1) * 0.5f * float(width));
    y = int((1 - clip.y / clip.w) * 0.5f * float(height));
}

} // namespace testing_support
