// Scenes built through the Renderer interface only, so that every back end draws the same ones:
// the quad mesh of the renderer tests and the golden notebook scene.
#pragma once

#include "core/src/Image"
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
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"

#include <memory>
#include <vector>

namespace testing_support {

// A quad of half-size h in the node's xy plane facing -z (towards a camera at the origin), with
// normals, texture coordinates 0..1 and, optionally, tangents.
inline engine::Mesh* facingQuad(float h, bool tangents = false)
{
    engine::Mesh* mesh = new engine::Mesh(4);
    // Clockwise seen from the camera at the origin looking along +z, x right, y up.
    const float positions[12] = {-h, h, 0, h, h, 0, h, -h, 0, -h, -h, 0};
    const float normals[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals);
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
    if (tangents) {
        const float t[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
        const float b[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        mesh->setVertexArray(engine::Mesh::Tangent, engine::Float, 3, t);
        mesh->setVertexArray(engine::Mesh::Bitangent, engine::Float, 3, b);
    }
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    mesh->setIndices(indices, 6);
    mesh->addSegment().primitiveCount = 2;
    return mesh;
}

// The mesh made renderable on the renderer, as an entity of a new node of the scene at the
// position, with the material.
inline engine::MeshEntity* addSceneMesh(engine::Renderer& renderer, engine::Scene& scene, engine::Mesh& mesh,
                                        const core::Vec3& position, engine::Material* material)
{
    engine::RenderableMesh* renderable = renderer.createRenderableMesh();
    renderable->init(&mesh, false);
    engine::MeshEntity* entity = new engine::MeshEntity(renderable);
    entity->setMaterial(material);
    engine::Node* node = scene.addNode();
    node->setPosition(position);
    node->setRenderEntity(entity);
    return entity;
}

// The 8 x 8 checker of 2 x 2 blocks, yellow and blue, with mipmaps, on the renderer.
inline engine::RenderableTexture* notebookCheckerTexture(engine::Renderer& renderer)
{
    core::Image image(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, ((x / 2 + y / 2) & 1) ? core::Color(240, 200, 40, 255) : core::Color(40, 90, 220, 255));
    engine::RenderableTexture* texture = renderer.createRenderableTexture();
    texture->createFromImage(image, true);
    return texture;
}

// A light with one colour in all three colour slots, at the position.
inline engine::LightEntity* addSceneLight(engine::Scene& scene, int type, const core::Vec3& position,
                                          const core::Vec3& colour)
{
    engine::LightEntity* l = new engine::LightEntity(type);
    l->m_lightColor = l->m_lightColor2 = l->m_lightColor3 = colour;
    engine::Node* node = scene.addNode();
    node->setPosition(position);
    node->setRenderEntity(l);
    return l;
}

// The golden scenes' burst of eight green particles below the centre, spawned now.
inline engine::ParticleSystem* addSceneParticles(engine::Scene& scene)
{
    engine::ParticleEmitter* emitter = new engine::ParticleEmitter();
    emitter->m_spawnBurst = true;
    emitter->m_maxParticles = 8;
    emitter->m_boxMin = core::Vec3(-1.5f, -1.5f, 6);
    emitter->m_boxMax = core::Vec3(1.5f, -1, 6);
    emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
    emitter->m_size.min = emitter->m_size.max = 0.4f;
    emitter->m_randomInitialRotation = false;
    emitter->m_color[0] = core::Vec3(0.3f, 1, 0.4f);
    engine::ParticleSystem* particles = new engine::ParticleSystem();
    particles->addParticleEmitter(emitter);
    engine::ParticleEntity* entity = new engine::ParticleEntity(particles);
    scene.addNode()->setRenderEntity(entity);
    entity->update(0, false);
    return particles;
}

// The golden notebook scene: lit quads under ambient, directional and point lights, one
// translucent quad and a burst of particles, seen by a camera at the origin looking along +z.
struct NotebookScene
{
    // On the current renderer.
    void build(int width, int height) { build(*engine::g_currentRenderer, width, height); }
    void build(engine::Renderer& renderer, int width, int height)
    {
        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(new engine::Camera(1.2f, float(height) / float(width), 0.5f, 100.0f));
        textures.push_back(notebookCheckerTexture(renderer));
        auto quad = [&](const core::Vec3& position, float h, uint16_t flags, float angle) {
            std::unique_ptr<engine::Mesh> mesh(facingQuad(h));
            engine::Material* material = new engine::Material("scene");
            material->m_flags = flags;
            material->m_diffuseMap = textures[0].get();
            materials.push_back(material);
            engine::MeshEntity* entity = addSceneMesh(renderer, *scene, *mesh, position, material);
            entity->getNode()->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), angle));
            return entity;
        };
        const uint16_t lit = engine::Material::Lighting | engine::Material::DoubleSided;
        quad(core::Vec3(0, 0, 12), 8, lit, 0);
        quad(core::Vec3(-2.5f, 0.5f, 7), 1.2f, lit, 0.6f);
        quad(core::Vec3(2.5f, -0.5f, 7), 1.2f, lit, -0.6f);
        quad(core::Vec3(0.5f, 0, 5), 1, uint16_t(engine::BlendMode::Translucent), 0);
        materials.back()->m_diffuseMap = nullptr;

        engine::Scene& s = *scene;
        addSceneLight(s, engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.15f, 0.15f, 0.2f));
        addSceneLight(s, engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.6f, 0.55f, 0.5f))
            ->getNode()
            ->setRotation(core::Mat3::makeRotation(core::Vec3(1, 1, 0).normalized(), 0.7f));
        addSceneLight(s, engine::LightEntity::Point, core::Vec3(-1, 1, 9), core::Vec3(1, 0.3f, 0.2f))->setLightRange(8);
        particles = addSceneParticles(s);
    }

    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;
    core::SharedPtr<engine::ParticleSystem> particles;
};

} // namespace testing_support
