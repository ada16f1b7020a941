// The renderer benchmarks' notebook scene, built through the Renderer interface so that every back
// end draws the same one: N icospheres of 320 triangles, each with its own renderable mesh, in a
// grid that the camera at the origin sees whole; 4 lit materials; an ambient, a directional and a
// point light.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace bench {

const core::Vec3 kSphereAmbient(0.2f, 0.2f, 0.25f);
const core::Vec3 kSphereSun(0.6f, 0.55f, 0.5f);
const core::Vec3 kSphereLamp(1, 0.4f, 0.3f);

// A grid of 16:9 cells at a depth where the narrower half-angle still holds it.
struct SphereGrid
{
    explicit SphereGrid(int count)
    {
        columns = int(std::ceil(std::sqrt(count * 16.0 / 9.0)));
        rows = (count + columns - 1) / columns;
        float half = 0.5f * kSpacing * float(std::max(columns, rows)) + 1;
        depth = half / (std::tan(0.6f) * 0.5f) + 2;
    }
    core::Vec3 at(int i) const
    {
        return core::Vec3((float(i % columns) - 0.5f * float(columns - 1)) * kSpacing,
                          (float(i / columns) - 0.5f * float(rows - 1)) * kSpacing, depth);
    }

    static constexpr float kSpacing = 2.5f;
    int columns = 0, rows = 0;
    float depth = 0;
};

inline engine::Camera* makeSphereCamera(int width, int height)
{
    return new engine::Camera(1.2f, float(height) / float(width), 0.5f, 1000.0f);
}

struct SphereScene
{
    // diffuse null leaves the materials to the back end's fallback.
    SphereScene(engine::Renderer& renderer, int count, int width, int height,
                engine::RenderableTexture* diffuse = nullptr)
    {
        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(makeSphereCamera(width, height));
        for (int m = 0; m < 4; ++m) {
            engine::Material* material = new engine::Material("bench");
            material->m_flags = engine::Material::Lighting;
            material->m_diffuseMap = diffuse;
            material->m_glossiness = 0.2f * float(m + 1);
            materials.push_back(material);
        }
        std::unique_ptr<engine::Mesh> sphere(engine::Mesh::createSphere(2));
        const SphereGrid grid(count);
        for (int i = 0; i < count; ++i) {
            engine::RenderableMesh* mesh = renderer.createRenderableMesh();
            mesh->init(sphere.get(), false);
            engine::MeshEntity* entity = new engine::MeshEntity(mesh);
            entity->setMaterial(materials[i % 4].get());
            engine::Node* node = scene->addNode();
            node->setPosition(grid.at(i));
            node->setRenderEntity(entity);
            meshes.push_back(mesh);
            nodes.push_back(node);
        }
        auto light = [&](int type, const core::Vec3& position, const core::Vec3& colour) {
            engine::LightEntity* l = new engine::LightEntity(type);
            l->m_lightColor = l->m_lightColor2 = l->m_lightColor3 = colour;
            engine::Node* node = scene->addNode();
            node->setPosition(position);
            node->setRenderEntity(l);
            return l;
        };
        light(engine::LightEntity::Ambient, core::Vec3(), kSphereAmbient);
        light(engine::LightEntity::Directional, core::Vec3(), kSphereSun)
            ->getNode()
            ->setRotation(core::Mat3::makeRotation(core::Vec3(1, 1, 0).normalized(), 0.7f));
        light(engine::LightEntity::Point, core::Vec3(0, 0, grid.depth - 4), kSphereLamp)->setLightRange(grid.depth);
    }

    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    // Owned by their entities.
    std::vector<engine::RenderableMesh*> meshes;
    std::vector<engine::Node*> nodes;
};

} // namespace bench
