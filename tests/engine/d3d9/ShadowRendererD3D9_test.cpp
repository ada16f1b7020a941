// The shadows of the Direct3D 9 light pre-pass through the Renderer interface on the layer's
// strict headless device: the cascades with nothing to cast, the fixed pools, oversized
// skeletons, the spot viewport's corner, and the golden shadowed scene.
#include "core/src/Half"
#include "d3d/ComPtr.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/ShadowCastersD3D9.h"
#include "engine/d3d9/ShadowRendererD3D9.h"
#include "engine/scene/Node.h"
#include "engine/scene/Skeleton.h"
#include "support/DebugCapture.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using engine::LightEntity;
using engine::Material;
using testing_support::channel;

class ShadowRendererD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    ShadowRendererD3D9Test() { notebookMode = false; }

    Material* casterMaterial()
    {
        return newMaterial(Material::Lighting | Material::DoubleSided | Material::CastShadow);
    }

    engine::LightPrePassRendererD3D9* lpp() const { return renderer->getLightPrePassRenderer(); }

    // A white wall at depth 10 and a caster quad halfway between the light and the wall's centre;
    // returns the light. The caster stands off the camera's axis, so the centre shows its shadow.
    LightEntity* buildScene(int type)
    {
        addQuad(core::Vec3(0, 0, 10), 30);
        LightEntity* light = nullptr;
        core::Vec3 casterPosition;
        if (type == LightEntity::Directional) {
            light = addLight(LightEntity::Directional, core::Vec3(), {0.8f, 0.8f, 0.8f});
            light->getNode()->setRotation(core::Mat3::makeRotationY(0.5f));
            light->m_maxShadowDistance = 50;
            const core::Vec3 direction = light->getNode()->getLocalToWorldMatrix().row(2);
            casterPosition = core::Vec3(0, 0, 10) - direction * 5.0f;
        } else {
            light = addLight(type, core::Vec3(-4, 0, 2), {0.8f, 0.8f, 0.8f});
            light->getNode()->lookAt(core::Vec3(0, 0, 10));
            light->setLightRange(20);
            light->setSpotAngle(1.0f);
            casterPosition = core::Vec3(-2, 0, 6);
        }
        m_caster = addQuad(casterPosition, 0.8f, casterMaterial());
        return light;
    }

    engine::MeshEntity* m_caster = nullptr;
};

// Quads from just past the near plane to beyond the shadow distance, none casting: the four
// cascades of a shadowed directional light light every pixel once, as the unshadowed light does.
TEST_F(ShadowRendererD3D9Test, ShadowedDirectionalWithoutCastersEqualsUnshadowed)
{
    const float depths[] = {0.52f, 2.0f, 6.0f, 20.0f, 60.0f};
    for (int i = 0; i < 5; ++i) {
        const float z = depths[i];
        const float step = z * 2 * 0.68f / 5;
        addQuad(core::Vec3(-z * 0.68f + step * (float(i) + 0.5f), 0, z), step * 0.45f);
    }
    LightEntity* sun = addLight(LightEntity::Directional, core::Vec3(), {0.25f, 0.5f, 1});
    sun->getNode()->setRotation(core::Mat3::makeRotationY(0.5f));
    sun->m_maxShadowDistance = 40;
    const core::Image unshadowed = frame();
    sun->m_castShadow = true;
    const core::Image shadowed = frame();
    int lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(channel(unshadowed, x, y, c), channel(shadowed, x, y, c), 2) << x << ", " << y;
                lit += channel(unshadowed, x, y, c) > 25;
            }
    EXPECT_GT(lit, 500);
}

// Every map, depth buffer and cube exists from the start: shadowed frames allocate nothing.
TEST_F(ShadowRendererD3D9Test, ShadowedFramesAllocateNothingAfterTheFirst)
{
    buildScene(LightEntity::Directional)->m_castShadow = true;
    LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(-4, 0, 2), {0.5f, 0.5f, 0.5f});
    spot->getNode()->lookAt(core::Vec3(0, 0, 10));
    spot->setLightRange(20);
    spot->setSpotAngle(1.0f);
    spot->m_castShadow = true;
    spot->m_shadowMapSize = 100;
    renderer->m_shadowQuality = 1;
    frame();
    const uint32_t live = control()->liveObjectCount();
    for (int size : {16, 700, 4096}) {
        spot->m_shadowMapSize = size;
        frame();
        EXPECT_EQ(live, control()->liveObjectCount()) << size;
    }
}

// Skeletons of 83 and 100 bones cast with the first 82 in the 256-register block (the sanitizer
// build watches the block) and warn once per mesh, however many frames draw them.
TEST_F(ShadowRendererD3D9Test, OversizedSkeletonsWarnOnceAndStayInTheBlock)
{
    buildScene(LightEntity::Spot)->m_castShadow = true;
    std::vector<std::string> names;
    for (int bones : {83, 100}) {
        engine::Mesh* mesh = testing_support::facingQuad(0.5f);
        const uint32_t indices[4] = {81, 82, 81, 82};
        const float weights[4] = {1, 1, 1, 1};
        mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 1, indices);
        mesh->setVertexArray(engine::Mesh::BoneWeights, engine::Float, 1, weights);
        engine::MeshEntity* entity = addMesh(mesh, core::Vec3(-2.5f, 0.5f, 6), casterMaterial());
        const std::string name = "skinned" + std::to_string(bones) + ".mesh";
        entity->getMesh()->m_fileName = name.c_str();
        names.push_back("WARNING! " + name + " has " + std::to_string(bones) +
                        " bones, shadow casters use at most 82\n");
        engine::Skeleton* skeleton = new engine::Skeleton();
        for (int i = 0; i < bones; ++i)
            skeleton->addBone(nullptr, core::Mat4x3());
        entity->setSkeleton(skeleton);
    }
    testing_support::DebugCapture capture;
    frame();
    frame();
    for (const std::string& warning : names)
        EXPECT_EQ(1, capture.count(warning)) << capture.text();
    EXPECT_EQ(82, engine::ShadowCastersD3D9::kMaxBones);
    // The two skinned quads' draws, with the skinned opaque pair.
    int skinnedDraws = 0;
    for (const engine::MeshDrawKey& key : lpp()->getSpotShadowRenderer()->getCasterDraws().getDrawKeys())
        skinnedDraws += key.program == 1 ? 1 : 0;
    EXPECT_EQ(2, skinnedDraws);
}

// G16R16 or G16R16F texels of the map's first channel, row 0 on top.
std::vector<float> readRedChannel(d3d9::Device9* device, d3d::Texture2D* map)
{
    d3d::ComPtr<d3d9::Surface9> surface(map->getSurfaceLevel(0));
    d3d::ComPtr<d3d9::Surface9> copy;
    EXPECT_EQ(d3d9::D3D_OK, device->createOffscreenPlainSurface(map->getWidth(), map->getHeight(), map->getFormat(),
                                                                d3d9::Pool::SystemMem, copy.receive(), nullptr));
    EXPECT_EQ(d3d9::D3D_OK, device->getRenderTargetData(surface.get(), copy.get()));
    d3d9::LockedRect9 locked;
    EXPECT_EQ(d3d9::D3D_OK, copy->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly));
    const int stride = map->getFormat() == d3d9::Format::A16B16G16R16F ? 4 : 2;
    const bool half = map->getFormat() != d3d9::Format::G16R16;
    std::vector<float> out;
    for (int y = 0; y < map->getHeight(); ++y) {
        const uint16_t* row =
            reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
        for (int x = 0; x < map->getWidth(); ++x) {
            const uint16_t v = row[x * stride];
            out.push_back(half ? core::Half(v).toFloat() : float(v) / 65535.0f);
        }
    }
    copy->unlockRect();
    return out;
}

// A spot light renders into the top-left v x v texels, v = ShadowMapSize within 16..1024: the
// cleared white ends at the corner's edge, the black laid down before stays outside it.
TEST_F(ShadowRendererD3D9Test, SpotLightsRenderIntoTheMapsCorner)
{
    LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(), {1, 1, 1});
    spot->setLightRange(10);
    spot->setSpotAngle(1.0f);
    d3d::Texture2D* map = lpp()->getShadowMap(0);
    const int width = map->getWidth();
    for (int size : {8, 256, 4096}) {
        SCOPED_TRACE(size);
        spot->m_shadowMapSize = size;
        renderer->beginRender();
        engine::RenderContextD3D9& c = *context();
        // The whole map: a smaller depth buffer would bound the clear.
        c.getDevice()->setRenderTarget(0, map, 0);
        c.getDevice()->setDepthBuffer(lpp()->getShadowDepthBuffer());
        const uint8_t black[4] = {0, 0, 0, 0};
        c.getDevice()->clear(black, d3d9::Clear::Target);
        lpp()->getSpotShadowRenderer()->_RenderSpotLightShadowMap(spot, camera.get(), map, false);
        renderer->endRender();
        const std::vector<float> red = readRedChannel(device(), map);
        const int v = size < 16 ? 16 : size > width ? width : size;
        EXPECT_EQ(v, engine::ShadowRendererD3D9::spotViewportSize(size, width));
        EXPECT_FLOAT_EQ(1.0f, red[0]);
        EXPECT_FLOAT_EQ(1.0f, red[size_t(v - 1) * width + size_t(v - 1)]);
        if (v < width) {
            EXPECT_FLOAT_EQ(0.0f, red[size_t(v)]);
            EXPECT_FLOAT_EQ(0.0f, red[size_t(v) * width]);
        }
    }
}

// The three light types shadowed and blurred over a floor that runs through three cascades.
TEST_F(ShadowRendererD3D9Test, ShadowedSceneMatchesItsGolden)
{
    makeRenderer(320, 180);
    renderer->m_shadowQuality = 1;
    camera->setPosition(core::Vec3(0, 2.5f, -2));
    camera->lookAt(core::Vec3(0, -1.5f, 12));
    Material* floor = newMaterial(Material::Lighting | Material::DoubleSided);
    engine::MeshEntity* ground = addQuad(core::Vec3(0, -1.5f, 30), 40, floor);
    ground->getNode()->setRotation(core::Mat3::makeRotationX(1.5707964f));
    // Standing on the floor in the first three cascades.
    const float casters[][3] = {{-0.8f, 4, 0.5f}, {1.5f, 9, 0.8f}, {-2.5f, 22, 1.2f}};
    for (const auto& p : casters)
        addQuad(core::Vec3(p[0], -1.5f + p[2], p[1]), p[2], casterMaterial());

    LightEntity* sun = addLight(LightEntity::Directional, core::Vec3(8, 8, 30), {0.45f, 0.42f, 0.35f});
    sun->getNode()->lookAt(core::Vec3(0, 0, 22));
    sun->m_maxShadowDistance = 60;
    sun->m_castShadow = true;
    LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(1.5f, 1.0f, 3.5f), {0.2f, 0.35f, 0.6f});
    spot->getNode()->lookAt(core::Vec3(-2.5f, -1.5f, 4.5f));
    spot->setLightRange(12);
    spot->setSpotAngle(1.2f);
    spot->m_castShadow = true;
    spot->m_shadowMapSize = 512;
    LightEntity* lamp = addLight(LightEntity::Point, core::Vec3(2.2f, 0.4f, 11), {0.7f, 0.4f, 0.15f});
    lamp->setLightRange(6);
    lamp->m_castShadow = true;
    lamp->m_shadowMapSize = 256;
    addLight(LightEntity::Ambient, core::Vec3(), {0.08f, 0.08f, 0.1f});
    EXPECT_TRUE(testing_support::matchesGolden(frame(), "d3d9_shadows_scene"));
}

} // namespace
