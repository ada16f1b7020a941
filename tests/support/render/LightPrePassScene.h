// The golden light pre-pass scene, built through the Renderer interface only so that every back
// end draws the same one at 320 x 180: lit quads under an ambient, a directional, a point and a
// spot light, one translucent quad in each transparent layer (render-hack bits 2, 4 and none) and
// a burst of particles, seen by a camera at the origin looking along +z.
#pragma once

#include "support/render/NotebookScene.h"

namespace testing_support {

// Building fills one struct with a complete test picture that a caller can then render: the scene
// graph and camera, plus the counted references that keep materials, textures and the particle
// system held after building ends. Two local helpers make the resources through the renderer
// passed in, and each quad ends up as a mesh entity on a scene node of its own. Nothing is drawn
// here and the renderer's own settings stay as they were, so the caller chooses the render path.
struct LightPrePassScene
{
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    void build(engine::Renderer& renderer)
    {
        scene.reset(engine::Scene::createSimpleScene());
        // Height over width, 180 / 320 = 0.5625; the casts come first because integer division
        // would give 0.
        camera.reset(new engine::Camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f));
        auto colourTexture = [&](const core::Color& colour) {
            core::Image image(1, 1);
            image.setPixel(0, 0, colour);
            engine::RenderableTexture* texture = renderer.createRenderableTexture();
            texture->createFromImage(image, false);
            textures.push_back(texture);
            return texture;
        };
        // Returns the entity so that a caller can still set it up, as the translucent quads do
        // with their render hack. The source mesh lives only until this lambda returns.
        auto quad = [&](const core::Vec3& position, float h, engine::RenderableTexture* diffuse, uint16_t flags,
                        float angle) {
            std::unique_ptr<engine::Mesh> mesh(facingQuad(h));
            engine::RenderableMesh* renderable = renderer.createRenderableMesh();
            renderable->init(mesh.get(), false);
            engine::Material* material = new engine::Material("scene");
            material->m_flags = flags;
            material->m_diffuseMap = diffuse;
            material->m_glossiness = 30;
            materials.push_back(material);
            engine::MeshEntity* entity = new engine::MeshEntity(renderable);
            entity->setMaterial(material);
            engine::Node* node = scene->addNode();
            node->setPosition(position);
            node->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), angle));
            node->setRenderEntity(entity);
            return entity;
        };
        engine::RenderableTexture* sand = colourTexture(core::Color(220, 200, 160, 255));
        const uint16_t lit = engine::Material::Lighting | engine::Material::DoubleSided;
        // At depth 12 the 1.2 radian view is about 8.2 units wide to each side, so this wall of
        // half-size 8 leaves a thin strip of background at the left and right.
        quad(core::Vec3(0, 0, 12), 8, sand, lit, 0);
        quad(core::Vec3(-2.5f, 0.5f, 7), 1.2f, sand, lit | engine::Material::AmbientOcclusion, 0.6f);
        quad(core::Vec3(2.5f, -0.5f, 7), 1.2f, sand, lit, -0.6f);
        const int hacks[3] = {2, 4, 0};
        const core::Color colours[3] = {core::Color(255, 60, 60, 140), core::Color(60, 255, 60, 140),
                                        core::Color(60, 60, 255, 140)};
        // Centres at x = -1.5, 0 and 1.5 with half-size 0.5 leave gaps of 0.5, so no translucent
        // quad blends over another.
        for (int i = 0; i < 3; ++i)
            quad(core::Vec3(-1.5f + 1.5f * i, 1.5f, 5), 0.5f, colourTexture(colours[i]),
                 uint16_t(engine::BlendMode::Translucent) | engine::Material::DoubleSided, 0)
                ->setRenderHack(hacks[i]);

        engine::Scene& s = *scene;
        addSceneLight(s, engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.2f, 0.2f, 0.25f));
        addSceneLight(s, engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.3f, 0.28f, 0.25f))
            ->getNode()
            ->setRotation(core::Mat3::makeRotation(core::Vec3(1, 1, 0).normalized(), 0.7f));
        // Three units before the wall with a range of 6, so its sphere meets the wall in a circle
        // of radius sqrt(36 - 9), about 5.2.
        addSceneLight(s, engine::LightEntity::Point, core::Vec3(-1, 1, 9), core::Vec3(1, 0.3f, 0.2f))->setLightRange(6);
        engine::LightEntity* spot =
            addSceneLight(s, engine::LightEntity::Spot, core::Vec3(3, -1, 6), core::Vec3(0.2f, 0.5f, 1));
        spot->setLightRange(10);
        spot->setSpotAngle(0.8f);
        spot->m_spotSharpness = 0.5f;
        spot->getNode()->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), 0.3f));
        particles = addSceneParticles(s);
    }

    // Not applied by build: the caller has to hand it to the renderer.
    const core::Color clearColor = core::Color(20, 20, 30, 255);
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    // Appended to and not cleared by build, so a second call keeps the first one's materials and
    // textures too.
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;
    core::SharedPtr<engine::ParticleSystem> particles;
};

} // namespace testing_support
