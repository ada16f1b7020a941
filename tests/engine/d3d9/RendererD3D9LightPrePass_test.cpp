// The light pre-pass frame of RendererD3D9 beyond its passes: the debug views that flags 1 and 4
// (RendererD3D9Frame_test.cpp) leave, the transparent layers chosen by the render-hack bits, and
// the golden scene. The layer's strict mode pads lock pitches, so a view written without the
// pitch comes out sheared.
#include "core/src/Geometry"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/RenderQueue.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/gl/GLTest.h"
#include "support/render/GoldenScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using core::Vec3;
using engine::Material;
using testing_support::channel;

class RendererD3D9LightPrePassTest : public testing_support::RendererD3D9Test
{
protected:
    RendererD3D9LightPrePassTest() { notebookMode = false; }

    // The pixel of a world point.
    void pixelOf(const Vec3& p, int& x, int& y) const
    {
        const core::Vec4 clip = core::Vec4(p, 1) * camera->getViewProjectionMatrix();
        x = int((clip.x / clip.w + 1) * 0.5f * kWidth);
        y = int((1 - clip.y / clip.w) * 0.5f * kHeight);
    }

    void expectColour(const Vec3& point, const core::Color& expected, const char* what)
    {
        int x = 0, y = 0;
        pixelOf(point, x, y);
        EXPECT_NEAR(expected.r, channel(m_frame, x, y, 0), 2) << what;
        EXPECT_NEAR(expected.g, channel(m_frame, x, y, 1), 2) << what;
        EXPECT_NEAR(expected.b, channel(m_frame, x, y, 2), 2) << what;
    }

    // Unlit, in one flat colour.
    Material* flat(const core::Color& colour, uint16_t flags)
    {
        Material* m = newMaterial(flags);
        m->m_diffuseMap = solidTexture(colour);
        return m;
    }
    Material* translucent(const core::Color& colour)
    {
        return flat(colour, uint16_t(engine::BlendMode::Translucent) | Material::DoubleSided);
    }

    core::Image m_frame;
};

// A wall of half-size 30 at depth 10 under a directional light, its material's glossiness 0.5.
TEST_F(RendererD3D9LightPrePassTest, DebugViewsOfGlossinessAndTheOcclusionBuffer)
{
    Material* wall = newMaterial(Material::Lighting | Material::DoubleSided);
    wall->m_glossiness = 0.5f;
    addQuad(Vec3(0, 0, 10), 30, wall);
    addLight(engine::LightEntity::Directional, Vec3(), {0.5f, 0.5f, 0.5f});
    // An occluder over the left half of the view, nearer than the wall.
    const std::vector<Vec3> points = {Vec3(-20, -20, 0), Vec3(0, -20, 0), Vec3(0, 20, 0), Vec3(-20, 20, 0)};
    core::SharedPtr<engine::Mesh> board(new engine::Mesh(4));
    board->setVertexArray(engine::Mesh::Position, engine::Float, 3, points.data());
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    board->setIndices(indices, 12);
    engine::Node* node = scene->addNode();
    node->setPosition(Vec3(0, 0, 4));
    node->setRenderEntity(new engine::OccluderEntity(board.get()));

    const core::Image plain = frame();
    // The culler's buffer for this camera, from a culler of our own.
    renderer->getRenderQueue()->_GatherEntities(scene.get(), camera.get(), -1);
    engine::RenderQueue& queue = *renderer->getRenderQueue();
    engine::OcclusionCuller culler;
    culler._RenderOccluders(queue.getOccluders().data(), int(queue.getOccluders().size()), camera.get());
    ASSERT_LT(culler.getDepth(10, 35), 1.0f);
    ASSERT_EQ(1.0f, culler.getDepth(120, 35));

    struct Row
    {
        int flags;
        bool culling;
        enum
        {
            Frame,
            Glossiness,
            Occlusion
        } shows;
    } rows[] = {
        {2, false, Row::Glossiness},
        // First match only.
        {2 | 16, true, Row::Glossiness},
        {16, true, Row::Occlusion},
        {16, false, Row::Frame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        renderer->m_debugFlags = row.flags;
        renderer->m_occlusionCulling = row.culling;
        const core::Image image = frame();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int expected[3] = {channel(plain, x, y, 0), channel(plain, x, y, 1), channel(plain, x, y, 2)};
                // Nearest sampling of the view stretched over the frame: a pixel centre on a
                // texel edge may take either texel.
                int other = expected[0];
                if (row.shows == Row::Glossiness) {
                    expected[0] = other = 128;
                    expected[1] = expected[2] = 0;
                } else if (row.shows == Row::Occlusion) {
                    auto grey = [&](float bias) {
                        const int u = int((x + 0.5f) * engine::OcclusionCuller::kWidth / kWidth + bias);
                        const int v = int((y + 0.5f) * engine::OcclusionCuller::kHeight / kHeight + bias);
                        return int(std::pow(culler.getDepth(u, v), 8.0f) * 255.0f);
                    };
                    expected[0] = expected[1] = expected[2] = grey(-1e-3f);
                    other = grey(1e-3f);
                }
                for (int c = 0; c < 3; ++c) {
                    const int actual = channel(image, x, y, c);
                    if (std::abs(actual - other) <= 1 && row.shows == Row::Occlusion)
                        continue;
                    ASSERT_NEAR(expected[c], actual, 1) << x << ", " << y << " channel " << c;
                }
            }
    }
}

// Over an unlit white wall (material half 2), a red translucent item X at depth 6 and a green
// reference R at depth 4 in layer 1 (bit 4), overlapping at one probe. Layer 0 draws before half 2,
// which paints the wall over it; layer 1 sorts X (farther) before R; layer 2 draws after layer 1.
TEST_F(RendererD3D9LightPrePassTest, RenderHackBitsChooseTheTransparentLayer)
{
    const core::Color white(255, 255, 255, 255), red(255, 0, 0, 255), green(0, 255, 0, 255);
    const Vec3 alone(1, 0, 6), overlap(-1.2f, 0, 8);
    enum Item
    {
        Quad,
        SecondSlot,
        Particles
    };
    struct Row
    {
        const char* what;
        Item item;
        int hack;
        core::Color alone, overlap;
    } rows[] = {
        {"bit 2: layer 0", Quad, 2, white, green},
        {"bit 4: layer 1", Quad, 4, red, green},
        {"bits 2 + 4: layer 0", Quad, 2 + 4, white, green},
        {"none: layer 2", Quad, 0, red, red},
        {"bit 8 as none", Quad, 8, red, red},
        {"second slot, bit 4", SecondSlot, 4, red, green},
        {"second slot, none", SecondSlot, 0, red, red},
        // Whatever their entity's bits: particles draw in layer 2 only.
        {"particles, bit 4", Particles, 4, white, red},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        scene.reset(engine::Scene::createSimpleScene());
        addQuad(Vec3(0, 0, 10), 30, flat(white, Material::DoubleSided));
        addQuad(Vec3(-0.6f, 0, 4), 0.5f, translucent(green))->setRenderHack(4);
        core::SharedPtr<engine::ParticleSystem> system;
        if (row.item == Quad) {
            addQuad(Vec3(0, 0, 6), 1.5f, translucent(red))->setRenderHack(row.hack);
        } else if (row.item == SecondSlot) {
            // Slot 0 an opaque strip below the probes, slot 1 the translucent quad.
            engine::Mesh* mesh = new engine::Mesh(8);
            const float positions[24] = {-0.2f, -1.2f, 0, 0.2f, -1.2f, 0, 0.2f, -1.5f, 0, -0.2f, -1.5f, 0,
                                         -1.5f, 1.5f,  0, 1.5f, 1.5f,  0, 1.5f, -1.5f, 0, -1.5f, -1.5f, 0};
            float normals[24], texcoords[16];
            for (int v = 0; v < 8; ++v) {
                normals[v * 3] = normals[v * 3 + 1] = 0;
                normals[v * 3 + 2] = -1;
                texcoords[v * 2] = float(v & 1);
                texcoords[v * 2 + 1] = float((v >> 1) & 1);
            }
            mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
            mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals);
            mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
            const uint32_t indices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
            mesh->setIndices(indices, 12);
            mesh->addSegment().primitiveCount = 2;
            engine::MeshSegment& second = mesh->addSegment();
            second.firstIndex = 6;
            second.primitiveCount = 2;
            engine::MeshEntity* entity = addMesh(mesh, Vec3(0, 0, 6), flat(white, Material::DoubleSided));
            core::Array<core::SharedPtr<Material>> slots;
            slots.push_back(entity->getMaterials()[0]);
            slots.push_back(translucent(red));
            entity->setMaterials(slots);
            entity->setRenderHack(row.hack);
        } else {
            engine::ParticleEmitter* emitter = new engine::ParticleEmitter();
            emitter->m_spawnBurst = true;
            emitter->m_maxParticles = 1;
            emitter->m_boxMin = emitter->m_boxMax = overlap;
            emitter->m_velocity.min = emitter->m_velocity.max = 0;
            emitter->m_lifetime.min = emitter->m_lifetime.max = 100;
            emitter->m_size.min = emitter->m_size.max = 0.5f;
            emitter->m_randomInitialRotation = false;
            emitter->m_color[0] = Vec3(1, 0, 0);
            system = new engine::ParticleSystem();
            system->addParticleEmitter(emitter);
            engine::ParticleEntity* entity = new engine::ParticleEntity(system.get());
            entity->setRenderHack(row.hack);
            scene->addNode()->setRenderEntity(entity);
            entity->update(0, false);
        }
        m_frame = frame();
        expectColour(alone, row.alone, "alone");
        expectColour(overlap, row.overlap, "overlap");
    }
}

// Bit 1 writes depth: the near red item drawn first (by its sort offset) hides the far green one.
// Bit 8, which turns the depth test off on GL, leaves an item behind an opaque wall hidden.
TEST_F(RendererD3D9LightPrePassTest, RenderHackDepthBits)
{
    const core::Color white(255, 255, 255, 255), red(255, 0, 0, 255), green(0, 255, 0, 255);
    const struct Row
    {
        int hack;
        core::Color expected;
    } rows[] = {{0, green}, {1, red}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hack);
        scene.reset(engine::Scene::createSimpleScene());
        engine::MeshEntity* nearItem = addQuad(Vec3(0, 0, 5), 1, translucent(red));
        nearItem->setSortOffset(10);
        nearItem->setRenderHack(row.hack);
        addQuad(Vec3(0, 0, 6), 1, translucent(green));
        m_frame = frame();
        expectColour(Vec3(0, 0, 5), row.expected, "centre");
    }

    scene.reset(engine::Scene::createSimpleScene());
    addQuad(Vec3(0, 0, 4), 10, flat(white, Material::DoubleSided));
    addQuad(Vec3(0, 0, 6), 1, translucent(red))->setRenderHack(8);
    m_frame = frame();
    expectColour(Vec3(0, 0, 6), white, "behind the wall");
}

// Every light type unshadowed, a translucent quad per layer and particles, 320 x 180.
TEST_F(RendererD3D9LightPrePassTest, GoldenScene)
{
    const int width = testing_support::LightPrePassScene::kWidth;
    const int height = testing_support::LightPrePassScene::kHeight;
    makeRenderer(width, height);
    engine::resetParticleRandom();
    testing_support::LightPrePassScene golden;
    golden.build(*renderer);
    renderer->m_clearColor = golden.clearColor;
    renderer->beginRender();
    renderer->renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    core::Image image = readBackBuffer();
    renderer->endRender();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            core::Color c = image.getPixel(x, y);
            c.a = 255;
            image.setPixel(x, y, c);
        }
    EXPECT_TRUE(testing_support::matchesGolden(image, "d3d9_lightprepass_scene"));
}

} // namespace
