// The goldens' scenes beyond the notebook one, built through the Renderer interface only so that
// every back end can draw the same ones: the light pre-pass scene, the shadowed scene, the post
// filters' pipeline and the 2D frame. A golden of one back end adds on top what only that back
// end draws, and says so.
#pragma once

#include "core/src/Color"
#include "core/src/Geometry"
#include "core/src/Image"
#include "core/src/Mat"
#include "engine/assets/Font.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "support/render/NotebookScene.h"

namespace testing_support {

// A scene, its camera and everything made for it on one renderer; the owner lets it go before
// the renderer.
struct GoldenScene
{
    // An empty scene and a camera at the origin looking along +z, for width x height.
    void begin(engine::Renderer& r, int width, int height)
    {
        renderer = &r;
        scene.reset(engine::Scene::createSimpleScene());
        camera.reset(new engine::Camera(1.2f, float(height) / float(width), 0.5f, 100.0f));
    }

    // 1 x 1, without mipmaps or the sRGB flag.
    engine::RenderableTexture* colourTexture(const core::Color& colour)
    {
        core::Image image(1, 1);
        image.setPixel(0, 0, colour);
        engine::RenderableTexture* texture = renderer->createRenderableTexture();
        texture->createFromImage(image, false);
        textures.push_back(texture);
        return texture;
    }

    // A white diffuse map unless one is given.
    engine::Material* material(uint16_t flags, engine::RenderableTexture* diffuse = nullptr)
    {
        if (!diffuse && !white)
            white = colourTexture(core::Color(255, 255, 255, 255));
        engine::Material* m = new engine::Material("golden");
        m->m_flags = flags;
        m->m_diffuseMap = diffuse ? diffuse : white;
        materials.push_back(m);
        return m;
    }

    // A quad of half-size h facing the camera, turned about y by angle.
    engine::MeshEntity* addQuad(const core::Vec3& position, float h, engine::Material* m, float angle = 0)
    {
        std::unique_ptr<engine::Mesh> mesh(facingQuad(h));
        engine::MeshEntity* entity = addSceneMesh(*renderer, *scene, *mesh, position, m);
        if (angle != 0)
            entity->getNode()->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), angle));
        return entity;
    }

    // One colour in all three slots, specular off.
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour)
    {
        engine::LightEntity* light = addSceneLight(*scene, type, position, colour);
        light->m_specular = false;
        return light;
    }

    engine::Renderer* renderer = nullptr;
    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;
    engine::RenderableTexture* white = nullptr;
};

// Its face looking back along direction.
inline void face(engine::RenderEntity* entity, const core::Vec3& direction)
{
    core::Mat3 rotation;
    rotation.setFromDirection(direction.normalized());
    entity->getNode()->setRotation(rotation);
}

// 320 x 180: lit quads under an ambient, a directional, a point and a spot light, one
// translucent quad in each transparent layer (render-hack bits 2, 4 and none) and a burst of
// particles, seen by a camera at the origin looking along +z.
struct LightPrePassScene : GoldenScene
{
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    void build(engine::Renderer& r)
    {
        begin(r, kWidth, kHeight);
        engine::RenderableTexture* sand = colourTexture(core::Color(220, 200, 160, 255));
        auto quad = [&](const core::Vec3& position, float h, engine::RenderableTexture* diffuse, uint16_t flags,
                        float angle) {
            engine::Material* m = material(flags, diffuse);
            m->m_glossiness = 30;
            return addQuad(position, h, m, angle);
        };
        const uint16_t lit = engine::Material::Lighting | engine::Material::DoubleSided;
        quad(core::Vec3(0, 0, 12), 8, sand, lit, 0);
        quad(core::Vec3(-2.5f, 0.5f, 7), 1.2f, sand, lit | engine::Material::AmbientOcclusion, 0.6f);
        quad(core::Vec3(2.5f, -0.5f, 7), 1.2f, sand, lit, -0.6f);
        const int hacks[3] = {2, 4, 0};
        const core::Color colours[3] = {core::Color(255, 60, 60, 140), core::Color(60, 255, 60, 140),
                                        core::Color(60, 60, 255, 140)};
        for (int i = 0; i < 3; ++i)
            quad(core::Vec3(-1.5f + 1.5f * i, 1.5f, 5), 0.5f, colourTexture(colours[i]),
                 uint16_t(engine::BlendMode::Translucent) | engine::Material::DoubleSided, 0)
                ->setRenderHack(hacks[i]);

        ambient = addLight(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.2f, 0.2f, 0.25f));
        addLight(engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.3f, 0.28f, 0.25f))
            ->getNode()
            ->setRotation(core::Mat3::makeRotation(core::Vec3(1, 1, 0).normalized(), 0.7f));
        point = addLight(engine::LightEntity::Point, core::Vec3(-1, 1, 9), core::Vec3(1, 0.3f, 0.2f));
        point->setLightRange(6);
        engine::LightEntity* spot =
            addLight(engine::LightEntity::Spot, core::Vec3(3, -1, 6), core::Vec3(0.2f, 0.5f, 1));
        spot->setLightRange(10);
        spot->setSpotAngle(0.8f);
        spot->m_spotSharpness = 0.5f;
        spot->getNode()->setRotation(core::Mat3::makeRotation(core::Vec3(0, 1, 0), 0.3f));
        particles = addSceneParticles(*scene);
    }

    const core::Color clearColor = core::Color(20, 20, 30, 255);
    engine::LightEntity* ambient = nullptr;
    engine::LightEntity* point = nullptr;
    core::SharedPtr<engine::ParticleSystem> particles;
};

// 320 x 180 with shadows at quality 1: a floor running through three cascades with a caster in
// each, a point light and a spot light with their own casters, all shadowed and blurred, seen
// from above the floor looking down a little.
struct ShadowsScene : GoldenScene
{
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    void build(engine::Renderer& r)
    {
        begin(r, kWidth, kHeight);
        r.m_renderShadows = true;
        r.m_shadowQuality = 1;
        camera->setPosition(core::Vec3(0, 1, 0));
        camera->setRotation(core::Mat3::makeRotation(core::Vec3(1, 0, 0), -0.25f));
        const uint16_t lit = engine::Material::Lighting | engine::Material::DoubleSided;
        engine::MeshEntity* floor = addQuad(core::Vec3(0, -1.5f, 20), 20, material(lit));
        floor->getNode()->setRotation(core::Mat3(core::Vec3(1, 0, 0), core::Vec3(0, 0, 1), core::Vec3(0, -1, 0)));
        const core::Vec3 casters[5] = {core::Vec3(0.5f, -0.7f, 4), core::Vec3(-2, -0.5f, 12), core::Vec3(3, 0, 28),
                                       core::Vec3(-2.5f, -0.8f, 6), core::Vec3(2.5f, -0.8f, 8)};
        const float sizes[5] = {0.5f, 1, 1.5f, 0.4f, 0.4f};
        for (int i = 0; i < 5; ++i)
            face(addQuad(casters[i], sizes[i], material(lit | engine::Material::CastShadow)), core::Vec3(0.2f, 0, 1));
        engine::LightEntity* ambient =
            addLight(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.08f, 0.08f, 0.1f));
        ambient->m_lightColor2 = ambient->m_lightColor3 = core::Vec3(0.04f, 0.04f, 0.05f);
        shadowLight(engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.4f, -1, 0.7f), 0, 1024,
                    core::Vec3(0.45f, 0.42f, 0.36f));
        shadowLight(engine::LightEntity::Point, core::Vec3(-3.5f, 0.2f, 4.5f), core::Vec3(0, 0, 1), 6, 256,
                    core::Vec3(1, 0.45f, 0.25f));
        shadowLight(engine::LightEntity::Spot, core::Vec3(3.5f, 1.5f, 6), core::Vec3(-0.3f, -0.6f, 1), 12, 256,
                    core::Vec3(0.3f, 0.55f, 1))
            ->setSpotAngle(1.1f);
    }

    engine::LightEntity* shadowLight(int type, const core::Vec3& position, const core::Vec3& direction, float range,
                                     int size, const core::Vec3& colour)
    {
        engine::LightEntity* light = addLight(type, position, colour);
        light->setLightRange(range);
        light->m_castShadow = true;
        light->m_shadowMapSize = size;
        face(light, direction);
        return light;
    }
};

// The post filters together under linear_lit fog with six fog particles: ambient occlusion in
// the crease of two walls, a point light whose small cube map throws a tile's shadow, and a
// level water quad showing the refraction buffer (the scene below y = -1.2). The renderer's
// ambient occlusion, fog, shadows and refraction are switched on; the SSAO filter's settings
// are the caller's.
struct PostFiltersScene : GoldenScene
{
    void build(engine::Renderer& r, int width, int height)
    {
        const float kPi = 3.14159265f;
        begin(r, width, height);
        const uint16_t lit =
            engine::Material::Lighting | engine::Material::DoubleSided | engine::Material::AmbientOcclusion;
        engine::Material* stone = material(lit, colourTexture(core::Color(200, 180, 150, 255)));
        addQuad(core::Vec3(0, 0, 8), 10, stone);
        addQuad(core::Vec3(2, 0, 5), 3, stone, -kPi / 2);
        engine::LightEntity* ambient =
            addLight(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.3f, 0.3f, 0.35f));
        ambient->m_lightColor2 = core::Vec3(0.2f, 0.2f, 0.2f);
        ambient->m_lightColor3 = core::Vec3(0.1f, 0.1f, 0.1f);
        const core::Vec3 lamp(-1, 1, 5);
        engine::LightEntity* point = addLight(engine::LightEntity::Point, lamp, core::Vec3(0.9f, 0.6f, 0.4f));
        point->setLightRange(8);
        point->m_castShadow = true;
        point->m_shadowMapSize = 64;
        // Between the light and the back wall: its shadow falls to the left of and below it.
        const core::Vec3 tilePosition(-2.2f, 0.4f, 6.2f);
        engine::Material* tile =
            material(lit | engine::Material::CastShadow, colourTexture(core::Color(140, 90, 60, 255)));
        face(addQuad(tilePosition, 0.35f, tile), tilePosition - lamp);
        r.m_renderShadows = true;

        engine::RenderableTexture* buffer = r.createRenderBuffer(width, height, 1);
        textures.push_back(buffer);
        engine::MeshEntity* water =
            addQuad(core::Vec3(-1, -1.2f, 5), 3,
                    material(uint16_t(engine::BlendMode::Translucent) | engine::Material::DoubleSided, buffer));
        water->getNode()->setRotation(core::Mat3::makeRotation(core::Vec3(1, 0, 0), kPi / 2));
        water->setRenderHack(4);
        r.setRefractionBuffer(buffer);
        r.setRefractionClipPlane(core::Plane(core::Vec3(0, 1, 0), 1.2f));

        engine::FogFilter& fog = *r.getFogFilter();
        fog.m_fogMode = int(engine::FogMode::LinearLit);
        fog.m_fogColor = core::Vec3(0.3f, 0.35f, 0.45f);
        fog.m_fogRange = core::Vec2(3, 16);
        fog.m_fogLightDirection = core::Vec3(0.6f, 0, 0);
        fog.m_particles.clear();
        for (int i = 0; i < 6; ++i)
            fog.m_particles.push_back(engine::FogParticle{-3.0f + 1.2f * float(i), 1.6f - 0.3f * float(i % 3),
                                                          5.0f + 0.4f * float(i), 0.5f, 0.3f * float(i)});
        fog.m_particleSize = 0.8f;
        fog.m_particleColor = core::Vec3(0.3f, 0.3f, 0.35f);

        r.m_clearColor = core::Color(20, 20, 30, 255);
        r.m_ambientOcclusion = true;
        r.m_fog = true;
    }
};

// The golden 2D frame on the current renderer, for a frame of at least 160 x 90: immediate
// shapes and text in font 1, a Graphics drawRect and a blit into a render buffer drawn back.
inline void drawUiFrame()
{
    engine::Renderer* renderer = engine::g_currentRenderer;
    engine::Font font(1);
    engine::immediate::beginDraw();
    engine::immediate::fillRect(core::Vec2(4, 4), core::Vec2(40, 20), core::Color(200, 40, 40, 255));
    engine::immediate::drawRect(core::Vec2(50, 4), core::Vec2(90, 24), core::Color(255, 255, 255, 255));
    engine::immediate::drawLine(core::Vec2(4, 30), core::Vec2(150, 40), core::Color(40, 220, 40, 255));
    const core::Vec2 triangle[3] = {core::Vec2(100, 50), core::Vec2(150, 50), core::Vec2(125, 85)};
    engine::immediate::fillPolygon(triangle, 3, core::Color(60, 60, 240, 160));
    engine::immediate::drawText("Delvhold 38", 6, 70, &font, core::Color(255, 255, 0, 255), 64);
    engine::immediate::flush();
    engine::immediate::endDraw();

    core::SharedPtr<engine::RenderableTexture> checker(notebookCheckerTexture(*renderer));
    engine::g_graphics->drawRect(checker.get(), core::Vec2(60, 40), core::Vec2(32, 16), nullptr);
    // Shared: the default material keeps the last texture it drew.
    core::SharedPtr<engine::RenderableTexture> buffer(renderer->createRenderBuffer(16, 16, 0));
    engine::g_graphics->blit(checker.get(), buffer.get(), nullptr);
    engine::g_graphics->setRenderTarget(nullptr);
    engine::g_graphics->setViewport(0, 0, renderer->m_viewport.width, renderer->m_viewport.height);
    engine::g_graphics->drawRect(buffer.get(), core::Vec2(10, 40), core::Vec2(16, 16), nullptr);
}

} // namespace testing_support
