// The shadow scenes of both back ends' shadow tests, over each back end's renderer fixture (its
// addQuad, newMaterial and addLight): casters and shadowed lights turned along a direction, and
// the room of the static bake cases.
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"
#include "engine/assets/Material.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"

namespace testing_support {

// The cube rule of Direct3D and OpenGL alike: face coordinates (s, t) in -1..1, t growing with
// the row number, give this direction.
inline core::Vec3 cubeDirection(int face, float s, float t)
{
    switch (face) {
    case 0: return core::Vec3(1, -t, -s);
    case 1: return core::Vec3(-1, -t, s);
    case 2: return core::Vec3(s, 1, t);
    case 3: return core::Vec3(s, -1, -t);
    case 4: return core::Vec3(s, -t, 1);
    default: return core::Vec3(-s, -t, -1);
    }
}

const core::Vec3 kCubeAxes[6] = {core::Vec3(1, 0, 0), core::Vec3(-1, 0, 0), core::Vec3(0, 1, 0),
                                 core::Vec3(0, -1, 0), core::Vec3(0, 0, 1),  core::Vec3(0, 0, -1)};

// The point light of the bake room.
const core::Vec3 kRoomLight(1, 0, 5);

template <typename Fixture>
class ShadowSceneTest : public Fixture
{
protected:
    engine::Material* casterMaterial(bool doubleSided = true)
    {
        return this->newMaterial(engine::Material::Lighting | engine::Material::CastShadow |
                                 (doubleSided ? engine::Material::DoubleSided : 0));
    }

    // A square caster of half-size h whose face looks back along direction.
    engine::MeshEntity* addCaster(const core::Vec3& position, float h,
                                  const core::Vec3& direction = core::Vec3(0, 0, 1), bool doubleSided = true)
    {
        engine::MeshEntity* caster = this->addQuad(position, h, casterMaterial(doubleSided));
        core::Mat3 rotation;
        rotation.setFromDirection(direction.normalized());
        caster->getNode()->setRotation(rotation);
        return caster;
    }

    engine::LightEntity* addShadowLight(int type, const core::Vec3& position, const core::Vec3& direction, float range,
                                        int size)
    {
        engine::LightEntity* light = this->addLight(type, position, core::Vec3(1, 1, 1));
        light->setLightRange(range);
        light->m_castShadow = true;
        light->m_shadowMapSize = size;
        core::Mat3 rotation;
        rotation.setFromDirection(direction.normalized());
        light->getNode()->setRotation(rotation);
        return light;
    }

    // Walls 2 to 7 away along +X, -X, +Y, -Y, +Z, -Z and a pillar whose shadow the camera sees on
    // the far wall, all static casters, around a point light of range 10 at kRoomLight.
    void buildRoom()
    {
        const float distances[6] = {2, 3, 4, 5, 6, 7};
        for (int f = 0; f < 6; ++f) {
            roomWalls[f] = addCaster(kRoomLight + kCubeAxes[f] * distances[f], 10, kCubeAxes[f]);
            roomWalls[f]->setFlag(engine::MeshEntity::StaticShadow, true);
        }
        roomPillar = addCaster(core::Vec3(-0.5f, 0, 8.5f), 0.3f, core::Vec3(-0.5f, 0, 8.5f) - kRoomLight);
        roomPillar->setFlag(engine::MeshEntity::StaticShadow, true);
        roomLight = addShadowLight(engine::LightEntity::Point, kRoomLight, core::Vec3(0, 0, 1), 10, 64);
    }

    engine::MeshEntity* roomWalls[6] = {};
    engine::MeshEntity* roomPillar = nullptr;
    engine::LightEntity* roomLight = nullptr;
};

} // namespace testing_support
