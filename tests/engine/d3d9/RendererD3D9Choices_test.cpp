// What the light pre-pass frame of RendererD3D9 chooses per draw, seen on the layer's pixels and
// counters: a material's depth bias per sub-mesh and its end with the entity, the wireframe
// overlays of the transparent pass, DebugDraw on the frame's target, alpha-tested casters without
// a diffuse map, the debug tangent and normal lines, skinning at any distance and the
// texture-filter setting.
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Node.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Skeleton.h"
#include "support/d3d9renderer/RendererD3D9Test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using core::Vec3;
using engine::LightEntity;
using engine::Material;
using testing_support::channel;

struct Pixel
{
    int x, y;
};

// A rectangle of half-size hx x hy facing the camera, cut into `strips` columns, one segment each
// (left first); texture coordinates 0..1 over the whole rectangle.
engine::Mesh* stripMesh(float hx, float hy, int strips)
{
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> indices;
    for (int i = 0; i <= strips; ++i) {
        const float u = float(i) / float(strips);
        const float x = -hx + 2 * hx * u;
        for (float v : {0.0f, 1.0f}) {
            positions.insert(positions.end(), {x, hy - 2 * hy * v, 0});
            normals.insert(normals.end(), {0, 0, -1});
            texcoords.insert(texcoords.end(), {u, v});
        }
    }
    engine::Mesh* mesh = new engine::Mesh(int(positions.size() / 3));
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions.data());
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals.data());
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords.data());
    for (uint32_t i = 0; i < uint32_t(strips); ++i) {
        // Top-left, top-right, bottom-right, bottom-left of strip i.
        const uint32_t tl = 2 * i, bl = 2 * i + 1, tr = 2 * i + 2, br = 2 * i + 3;
        indices.insert(indices.end(), {tl, tr, br, tl, br, bl});
    }
    mesh->setIndices(indices.data(), int(indices.size()));
    for (int i = 0; i < strips; ++i) {
        engine::MeshSegment& segment = mesh->addSegment();
        segment.firstIndex = 6 * i;
        segment.primitiveCount = 2;
    }
    return mesh;
}

class RendererD3D9ChoicesTest : public testing_support::RendererD3D9Test
{
protected:
    RendererD3D9ChoicesTest() { notebookMode = false; }

    Pixel pixelOf(const Vec3& p) const
    {
        const core::Vec4 clip = core::Vec4(p.x, p.y, p.z, 1) * camera->getViewProjectionMatrix();
        return Pixel{int((clip.x / clip.w + 1) * 0.5f * float(kWidth)), int((1 - clip.y / clip.w) * 0.5f * float(kHeight))};
    }

    int at(const core::Image& image, const Vec3& p, int c) const
    {
        const Pixel q = pixelOf(p);
        return channel(image, q.x, q.y, c);
    }

    // Unlit (drawn by material half 2, the colour of its diffuse map), double sided.
    Material* unlit(const core::Color& colour, uint16_t blendMode = 0)
    {
        Material* material = newMaterial(uint16_t(Material::DoubleSided | blendMode));
        material->m_diffuseMap = solidTexture(colour);
        return material;
    }

    // An entity of the mesh whose sub-mesh k takes materials[k].
    engine::MeshEntity* addEntity(engine::Mesh* mesh, const Vec3& position, const std::vector<Material*>& list)
    {
        engine::MeshEntity* entity = addMesh(mesh, position, list[0]);
        core::Array<core::SharedPtr<Material>> all;
        for (Material* m : list)
            all.push_back(core::SharedPtr<Material>(m));
        entity->setMaterials(all);
        return entity;
    }

    // One particle of the size (its edge) at the position, never fading.
    engine::ParticleEntity* addParticle(const Vec3& position, const Vec3& colour, float size = 0.5f)
    {
        engine::ParticleEmitter* emitter = new engine::ParticleEmitter();
        emitter->m_spawnBurst = true;
        emitter->m_maxParticles = 1;
        emitter->m_boxMin = emitter->m_boxMax = position;
        emitter->m_velocity.min = emitter->m_velocity.max = 0;
        emitter->m_sprayAngle.min = emitter->m_sprayAngle.max = 0;
        emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
        emitter->m_size.min = emitter->m_size.max = size;
        emitter->m_gravity = Vec3(0, 0, 0);
        emitter->m_airResistance = 0;
        emitter->m_randomInitialRotation = false;
        emitter->m_color[0] = colour;
        core::SharedPtr<engine::ParticleSystem> system(new engine::ParticleSystem());
        system->addParticleEmitter(emitter);
        systems.push_back(system);
        engine::ParticleEntity* entity = new engine::ParticleEntity(system.get());
        scene->addNode()->setRenderEntity(entity);
        entity->update(0, false);
        return entity;
    }

    void clearScene() { scene.reset(engine::Scene::createSimpleScene()); }

    std::vector<core::SharedPtr<engine::ParticleSystem>> systems;
};

// The wall stands at depth 10; a mesh just behind it (10.01) shows only through a sub-mesh whose
// bias pulls it forward, in the geometry pass and again under the material pass's EQUAL test,
// translucent sub-meshes too. A bias left on after a translucent entity would push the particle
// drawn next (0.01 in front of the wall) behind it.
TEST_F(RendererD3D9ChoicesTest, DepthBiasFollowsEachSubMeshAndEndsWithItsEntity)
{
    const float kForward = -0.001f;
    const Vec3 left(-1, 0, 10), right(1, 0, 10), particle(4, 0, 9.99f);
    struct Case
    {
        const char* name;
        uint16_t blendMode;
        float leftBias, rightBias;
    };
    const Case cases[] = {{"opaque, no bias", 0, 0, 0},
                          {"opaque, left forward", 0, kForward, 0},
                          {"opaque, right forward", 0, 0, kForward},
                          {"translucent, left forward", uint16_t(engine::BlendMode::Additive), kForward, 0},
                          {"translucent, both back, then the particle", uint16_t(engine::BlendMode::Additive), 0.01f,
                           0.01f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScene();
        addQuad(Vec3(0, 0, 10), 30, unlit(core::Color(255, 0, 0, 255)));
        Material* a = unlit(core::Color(0, 255, 0, 255), c.blendMode);
        Material* b = unlit(core::Color(0, 0, 255, 255), c.blendMode);
        a->m_depthBias = c.leftBias;
        b->m_depthBias = c.rightBias;
        addEntity(stripMesh(2, 1, 2), Vec3(0, 0, 10.01f), {a, b});
        addParticle(particle, Vec3(0, 1, 1));
        const core::Image image = frame();
        EXPECT_EQ(c.leftBias < 0 ? 255 : 0, at(image, left, 1)) << "left";
        EXPECT_EQ(c.rightBias < 0 ? 255 : 0, at(image, right, 2)) << "right";
        const bool leftCovers = c.blendMode == 0 && c.leftBias < 0;
        EXPECT_EQ(leftCovers ? 0 : 255, at(image, left, 0)) << "the wall, unless an opaque sub-mesh covers it";
        EXPECT_GT(at(image, particle, 2), 100) << "the particle";
    }
}

// With the wireframe switch on, the transparent pass draws its items again as lines: the
// translucent mesh's outline and the particle's, no filled pixel and nothing elsewhere, one more
// draw each and nothing counted in the statistics.
TEST_F(RendererD3D9ChoicesTest, WireframeOverlaysOutlineTheTranslucentMeshAndTheParticle)
{
    addQuad(Vec3(-2, 0, 10), 1, unlit(core::Color(40, 40, 40, 255), uint16_t(engine::BlendMode::Additive)));
    addParticle(Vec3(2, 0, 10), Vec3(0.15f, 0.15f, 0.15f), 2);
    control()->resetCounters();
    const core::Image plain = frame();
    const uint64_t plainDraws = control()->counter(d3d9::Counter::Draws);
    const engine::RenderStats plainStats = engine::g_renderStats;
    renderer->m_wireframe = true;
    control()->resetCounters();
    const core::Image wire = frame();
    EXPECT_EQ(plainDraws + 2, control()->counter(d3d9::Counter::Draws));
    EXPECT_EQ(plainStats.drawSegments, engine::g_renderStats.drawSegments);
    EXPECT_EQ(plainStats.renderTriangles, engine::g_renderStats.renderTriangles);

    struct Item
    {
        const char* name;
        Vec3 centre;
        float half;
    };
    const Item items[] = {{"translucent mesh", Vec3(-2, 0, 10), 1}, {"particle", Vec3(2, 0, 10), 1}};
    std::vector<int> changed(2, 0);
    int elsewhere = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (channel(plain, x, y, 0) == channel(wire, x, y, 0))
                continue;
            bool inside = false;
            for (int i = 0; i < 2; ++i) {
                const Pixel lo = pixelOf(items[i].centre + Vec3(-items[i].half, items[i].half, 0));
                const Pixel hi = pixelOf(items[i].centre + Vec3(items[i].half, -items[i].half, 0));
                if (x >= lo.x - 1 && x <= hi.x + 1 && y >= lo.y - 1 && y <= hi.y + 1) {
                    ++changed[size_t(i)];
                    inside = true;
                }
            }
            elsewhere += inside ? 0 : 1;
        }
    EXPECT_EQ(0, elsewhere);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(items[i].name);
        EXPECT_GT(changed[size_t(i)], 20) << "its outline";
        // Off both diagonals, inside: lines only, no fill.
        const Vec3 inner = items[i].centre + Vec3(0.5f * items[i].half, 0.1f * items[i].half, 0);
        EXPECT_EQ(at(plain, inner, 0), at(wire, inner, 0)) << "inside";
        EXPECT_GT(at(plain, inner, 0), 0) << "the item itself";
    }
}

// A 2D debug line lands on the frame renderScene draws, its target or the back buffer, on the
// light pre-pass path as on the notebook path (debug flag 32).
TEST_F(RendererD3D9ChoicesTest, DebugDrawReachesTheFramesTarget)
{
    core::SharedPtr<engine::RenderableTexture> target(renderer->createRenderBuffer(kWidth, kHeight, 0));
    struct Case
    {
        const char* name;
        int debugFlags;
        bool withTarget;
        bool lineOnTarget;
    };
    const Case cases[] = {{"light pre-pass, no target", 0, false, true},
                          {"light pre-pass, a target", 0, true, true},
                          {"notebook, a target", 32, true, true}};
    const int row = kHeight / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->m_debugFlags = c.debugFlags;
        engine::DebugDraw::clearQueues();
        renderer->beginRender();
        engine::DebugDraw::drawLine2(core::Vec2(10, float(row) + 0.5f), core::Vec2(150, float(row) + 0.5f),
                                     core::Color(0, 255, 0, 255));
        renderer->renderScene(scene.get(), camera.get(), c.withTarget ? target.get() : nullptr, -1);
        const core::Image drawn = c.withTarget ? readRenderBuffer(target.get()) : readBackBuffer();
        const core::Image back = readBackBuffer();
        renderer->endRender();
        int onTarget = 0, onBack = 0;
        for (int y = row - 1; y <= row + 1; ++y) {
            onTarget += channel(drawn, kWidth / 2, y, 1) > 200 ? 1 : 0;
            onBack += channel(back, kWidth / 2, y, 1) > 200 ? 1 : 0;
        }
        EXPECT_EQ(c.lineOnTarget, onTarget > 0);
        if (c.withTarget) {
            EXPECT_EQ(0, onBack) << "the back buffer";
        }
    }
    engine::DebugDraw::clearQueues();
}

// Three alpha-tested casters between a spot light and the wall: one whose diffuse map is wholly
// transparent casts nothing, one with an opaque map and one without a map cast a full shadow.
// The transparent one draws first, so a caster that kept its predecessor's texture would cast
// nothing either.
TEST_F(RendererD3D9ChoicesTest, AnAlphaTestedCasterWithoutADiffuseMapCastsAFullShadow)
{
    renderer->m_renderShadows = true;
    renderer->m_shadowQuality = 0;
    addQuad(Vec3(0, 0, 10), 30);
    LightEntity* light = addLight(LightEntity::Spot, Vec3(-4, 0, 2), {0.8f, 0.8f, 0.8f});
    light->getNode()->lookAt(Vec3(0, 0, 10));
    light->setLightRange(20);
    light->setSpotAngle(1.0f);
    struct Case
    {
        const char* name;
        const char* map;
        bool shadowed;
    };
    const Case cases[] = {{"transparent map", "clear", false}, {"no map", nullptr, true}, {"opaque map", "white", true}};
    std::vector<Vec3> shadows;
    for (int i = 0; i < 3; ++i) {
        const float y = 1.5f - 1.5f * float(i);
        Material* material = newMaterial(Material::Lighting | Material::DoubleSided | Material::CastShadow |
                                         Material::AlphaTest);
        const Case& c = cases[i];
        material->m_diffuseMap = !c.map ? nullptr
                                 : std::string(c.map) == "clear" ? solidTexture(core::Color(255, 255, 255, 0))
                                                                 : solidTexture(core::Color(255, 255, 255, 255));
        addQuad(Vec3(-2, y, 6), 0.5f, material);
        // Halfway from the light to the wall: the shadow's centre lies twice as far off the axis.
        shadows.push_back(Vec3(0, 2 * y, 10));
    }
    const core::Image reference = frame();
    light->m_castShadow = true;
    const core::Image image = frame();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        const int unshadowed = at(reference, shadows[size_t(i)], 0);
        ASSERT_GT(unshadowed, 40);
        if (cases[i].shadowed)
            EXPECT_LE(at(image, shadows[size_t(i)], 0), unshadowed / 10);
        else
            EXPECT_NEAR(unshadowed, at(image, shadows[size_t(i)], 0), 2);
    }
}

// The geometry pass queues one debug line per vertex: along the tangent when the entity asks
// for tangents, whether or not it asks for normals too; along the normal for normals alone. The
// pass runs alone, as the frame would draw and drop the lines at its end.
TEST_F(RendererD3D9ChoicesTest, TangentLinesWinOverNormalLines)
{
    engine::MeshEntity* entity = addMesh(testing_support::facingQuad(1, true), Vec3(0, 0, 10), unlit(core::Color(255, 255, 255, 255)));
    engine::LightPrePassRendererD3D9& lpp = *renderer->getLightPrePassRenderer();
    engine::RenderQueue& queue = *renderer->getRenderQueue();
    struct Case
    {
        const char* name;
        bool normals, tangents;
        int lines;
        Vec3 direction;
    };
    const Case cases[] = {{"neither", false, false, 0, Vec3()},
                          {"normals", true, false, 4, Vec3(0, 0, -1)},
                          {"tangents", false, true, 4, Vec3(1, 0, 0)},
                          {"both", true, true, 4, Vec3(1, 0, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entity->setFlag(engine::MeshEntity::DrawNormals, c.normals);
        entity->setFlag(engine::MeshEntity::DrawTangents, c.tangents);
        renderer->beginRender();
        engine::DebugDraw::clearQueues();
        queue._GatherEntities(scene.get(), camera.get(), -1);
        lpp.m_sceneDepthBuffer = renderer->getScreenDepthBuffer();
        lpp.setViewport(0, 0, kWidth, kHeight);
        lpp._RenderGeometryPass(camera.get(), queue);
        context()->setVertexShader(nullptr);
        context()->setPixelShader(nullptr);
        // Read before the frame ends: a frame without a scene drops its queues.
        const core::Array<engine::DebugDrawLine> lines = engine::DebugDraw::lines();
        renderer->endRender();
        ASSERT_EQ(c.lines, lines.size());
        for (const engine::DebugDrawLine& line : lines) {
            const Vec3 d = (line.to - line.from).normalized();
            EXPECT_NEAR(c.direction.x, d.x, 1e-4);
            EXPECT_NEAR(c.direction.y, d.y, 1e-4);
            EXPECT_NEAR(c.direction.z, d.z, 1e-4);
        }
    }
    engine::DebugDraw::clearQueues();
}

// A quad skinned to a bone 3 to the right of its node is drawn there however short its skinning
// distance: Direct3D 9 skins every entity with a skeleton.
TEST_F(RendererD3D9ChoicesTest, SkinningHoldsAtAnyDistance)
{
    engine::Mesh* mesh = testing_support::facingQuad(1);
    const uint32_t bones[4] = {0, 0, 0, 0};
    const float weights[4] = {1, 1, 1, 1};
    mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 1, bones);
    mesh->setVertexArray(engine::Mesh::BoneWeights, engine::Float, 1, weights);
    engine::MeshEntity* entity = addMesh(mesh, Vec3(0, 0, 10), unlit(core::Color(255, 255, 255, 255)));
    engine::Node* bone = scene->addNode();
    bone->setPosition(Vec3(3, 0, 10));
    engine::Skeleton* skeleton = new engine::Skeleton();
    skeleton->addBone(bone, core::Mat4x3());
    entity->setSkeleton(skeleton);
    for (float distance : {100000.0f, 1.0f}) {
        SCOPED_TRACE(distance);
        entity->m_skinningDistance = distance;
        const core::Image image = frame();
        EXPECT_EQ(255, at(image, Vec3(3, 0, 10), 0)) << "at the bone";
        EXPECT_EQ(0, at(image, Vec3(0, 0, 10), 0)) << "at the node";
    }
}

// A texture whose levels differ (0 red, 1 green, 2 blue, then white), on a rectangle 64 texels
// wide drawn 27 pixels wide (level 1.25): setting 0 takes level 1 alone, setting 1 blends in
// level 2. Squashed to 27 x 13.5 pixels (level 2.25 across its height), settings 0 and 1 fall to
// the blue level, and only anisotropic filtering (setting 2) keeps level 1. Settings outside
// 0..2 read as 0.
TEST_F(RendererD3D9ChoicesTest, TheTextureFilterSettingPicksTheMaterialSampling)
{
    const core::Color levels[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    d3d::Texture2D* texture = new d3d::Texture2D(64, 64, 7, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
    for (int level = 0; level < 7; ++level) {
        const int size = 64 >> level;
        const core::Color c = levels[std::min(level, 3)];
        const d3d9::LockedRect9 locked = texture->lockRect(level);
        for (int y = 0; y < size; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + size_t(y) * locked.pitch);
            for (int x = 0; x < size; ++x)
                row[x] = uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
        texture->unlockRect(level);
    }
    engine::RenderableTexture* mipmapped = new engine::RenderableTextureD3D9(texture);
    textures.push_back(mipmapped);
    Material* material = unlit(core::Color(255, 255, 255, 255));
    material->m_diffuseMap = mipmapped;

    // The depth at which 2 world units span 64 / 2^1.25 pixels across.
    const float projectionX = camera->getProjectionMatrix()(0, 0);
    const float depth = 2 * projectionX * 0.5f * float(kWidth) / (64.0f / std::pow(2.0f, 1.25f));
    struct Case
    {
        const char* name;
        int setting;
        float hy;  // half the rectangle's height
        // 0: below 12; 1: above 150; 2: above 40; 3: any (how far an anisotropic sample blends
        // its levels is the driver's)
        int red, green, blue;
    };
    const Case cases[] = {{"0, square", 0, 1, 0, 1, 0},
                          {"1, square", 1, 1, 0, 1, 2},
                          {"2, square", 2, 1, 0, 1, 3},
                          {"0, squashed", 0, 0.5f, 0, 0, 1},
                          {"1, squashed", 1, 0.5f, 2, 2, 1},
                          {"2, squashed", 2, 0.5f, 0, 1, 3},
                          {"7, squashed", 7, 0.5f, 0, 0, 1},
                          {"-1, squashed", -1, 0.5f, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScene();
        addEntity(stripMesh(1, c.hy, 1), Vec3(0, 0, depth), {material});
        renderer->m_textureFilter = c.setting;
        const core::Image image = frame();
        const int expected[3] = {c.red, c.green, c.blue};
        for (int ch = 0; ch < 3; ++ch) {
            const int value = channel(image, kWidth / 2 + 3, kHeight / 2 + 2, ch);
            if (expected[ch] == 0) {
                EXPECT_LT(value, 12) << ch;
            } else if (expected[ch] == 1) {
                EXPECT_GT(value, 150) << ch;
            } else if (expected[ch] == 2) {
                EXPECT_GT(value, 40) << ch;
            }
        }
    }
}

} // namespace
