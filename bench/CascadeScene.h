// The cascade benchmarks' casters, the same on every back end: 1,000 entities of one mesh in a
// 10 x 10 x 10 block 2.5 apart, and a directional light shining down through it at a slant.
#pragma once

#include "core/src/Mat"
#include "engine/assets/Material.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"

#include <vector>

namespace bench {

// The cascade of these bounds covers the whole block seen from (0, 0, -30).
const float kCascadeStart = 0.5f;
const float kCascadeEnd = 60.0f;

inline void addCascadeCasters(engine::Scene& scene, engine::RenderableMesh* mesh, engine::Material* material,
                              std::vector<engine::MeshEntity*>& entities)
{
    for (int i = 0; i < 1000; ++i) {
        engine::MeshEntity* entity = new engine::MeshEntity(mesh);
        entity->setMaterial(material);
        engine::Node* node = scene.addNode();
        node->setPosition(core::Vec3(float(i % 10) - 4.5f, float(i / 10 % 10) - 4.5f, float(i / 100)) * 2.5f);
        node->setRenderEntity(entity);
        entities.push_back(entity);
    }
}

inline engine::LightEntity* addCascadeLight(engine::Scene& scene)
{
    engine::LightEntity* light = new engine::LightEntity(engine::LightEntity::Directional);
    light->m_castShadow = true;
    engine::Node* node = scene.addNode();
    core::Mat3 rotation;
    rotation.setFromDirection(core::Vec3(0.3f, -1, 0.5f).normalized());
    node->setRotation(rotation);
    node->setRenderEntity(light);
    return light;
}

} // namespace bench
