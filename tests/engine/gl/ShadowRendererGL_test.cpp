// ShadowRendererGL in the light pre-pass frame, read back as floats: the spot edge, the
// cascades, the pools and the mended edge cases.
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Node.h"
#include "support/DebugCapture.h"
#include "support/gl/ShadowTest.h"
#include "support/render/GoldenScenes.h"
#include "support/render/ShadowScenes.h"

#include <cmath>
#include <memory>
#include <vector>

using core::Vec3;
using engine::LightEntity;
using testing_support::DebugCapture;
using testing_support::ShadowTest;

namespace {

// The probe scene: a wall at z = 10, a caster at (1, 0, 8) between it and the light at
// (2, 0, 6): the umbra falls on the screen centre, beside the caster as the camera sees it.
const Vec3 kLight(2, 0, 6);
const Vec3 kCaster(1, 0, 8);
const int kUmbra[2] = {80, 45};
const int kLit[2] = {50, 45};

// GL draws each sample of a map at its texel's centre, where the light draw must look it up: with
// a spot map of 16 texels, each some eight pixels wide on the wall, the shadow's edge lands on
// the line of the caster's edge, not half a texel beside it.
TEST_F(ShadowTest, SpotShadowEdgeLandsOnTheCastersLine)
{
    addQuad(Vec3(0, 0, 10), 20);
    // Its right edge on the light's axis, x = -2, where texels 7 and 8 of the map meet.
    addCaster(Vec3(-3, 0, 6), 1);
    LightEntity* light = addShadowLight(LightEntity::Spot, Vec3(-2, 0, 2), Vec3(0, 0, 1), 12, 16);
    light->setSpotAngle(1.2f);
    light->m_castShadow = false;
    render();
    std::vector<float> unshadowed;
    for (int x = 0; x < kWidth; ++x)
        unshadowed.push_back(red(x, kHeight / 2));
    light->m_castShadow = true;
    render();
    // The wall lies 8 from the light.
    const float texel = 2 * std::tan(0.6f) * 8 / 16;
    int left = 0, right = 0;
    for (int x = 0; x < kWidth; ++x) {
        const float fromEdge = wallPoint(x, kHeight / 2, 10).x + 2;
        if (std::fabs(fromEdge) < 0.1f * texel || std::fabs(fromEdge) > texel)
            continue;
        SCOPED_TRACE(::testing::Message() << "x " << x << ", " << fromEdge / texel << " texels from the edge");
        ASSERT_GT(unshadowed[size_t(x)], 0.1f);
        if (fromEdge < 0) {
            EXPECT_LE(red(x, kHeight / 2), 0.1f * unshadowed[size_t(x)]);
            ++left;
        } else {
            EXPECT_NEAR(unshadowed[size_t(x)], red(x, kHeight / 2), kTolerance);
            ++right;
        }
    }
    EXPECT_GE(left, 5);
    EXPECT_GE(right, 5);
}

// Receivers at depths 5, 15, 30 and 70 (cascades 0 to 3 with near 0.5 and far 100), side by
// side, each with a caster above and in front of it; the light falls down and forwards.
TEST_F(ShadowTest, CascadesLightEachPixelOnceAndShadowInEach)
{
    const float depths[4] = {5, 15, 30, 70};
    const float angles[4] = {-0.45f, -0.15f, 0.15f, 0.45f};
    for (int k = 0; k < 4; ++k)
        addQuad(Vec3(depths[k] * std::tan(angles[k]), 0, depths[k]), 0.12f * depths[k]);
    // Just past the near plane: cascade 0 must reach it.
    addQuad(Vec3(-0.3f, 0.15f, 0.6f), 0.05f);
    LightEntity* light = addShadowLight(LightEntity::Directional, Vec3(), Vec3(0, -1, 1), 0, 512);
    light->m_castShadow = false;
    render();
    std::vector<float> plain = testing_support::readFloatTexture(*lpp().getLightBuffer());

    light->m_castShadow = true;
    render();
    std::vector<float> shadowed = testing_support::readFloatTexture(*lpp().getLightBuffer());
    ASSERT_EQ(plain.size(), shadowed.size());
    int differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        differing += std::fabs(plain[i] - shadowed[i]) > kTolerance;
    EXPECT_EQ(0, differing);
    for (uint8_t s : readStencil())
        ASSERT_EQ(0, s);

    for (int k = 0; k < 4; ++k) {
        const float z = depths[k], x = z * std::tan(angles[k]);
        addCaster(Vec3(x, 0.1f * z, 0.8f * z), 0.05f * z);
    }
    render();
    auto probe = [&](int k) {
        const float z = depths[k], x = z * std::tan(angles[k]);
        core::Vec3 screen = camera->projectWorldPoint(Vec3(x, -0.1f * z, z));
        const int px = int(screen.x * kWidth), py = kHeight - 1 - int(screen.y * kHeight);
        return lightTexel(px, py).r;
    };
    const float unshadowed = std::sqrt(0.5f);
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(probe(k), 0.1f * unshadowed) << "cascade " << k;

    // Beyond the maximum shadow distance the receiver is lit.
    light->m_maxShadowDistance = 50;
    render();
    EXPECT_NEAR(unshadowed, probe(3), kTolerance);
    EXPECT_LE(probe(2), 0.1f * unshadowed);
}

TEST_F(ShadowTest, TwoSpotLightsShareOneMapInAFrame)
{
    addQuad(Vec3(0, 0, 10), 20);
    // Mirror images of one light and caster about x = 0; each light reaches the other's umbra.
    const Vec3 lights[2] = {Vec3(-1.5f, 0, 6), Vec3(1.5f, 0, 6)};
    const Vec3 casters[2] = {Vec3(-1.25f, 0, 8), Vec3(1.25f, 0, 8)};
    LightEntity* spots[2];
    for (int i = 0; i < 2; ++i) {
        addCaster(casters[i], 0.3f);
        spots[i] = addShadowLight(LightEntity::Spot, lights[i], Vec3(0, 0, 1), 8, 64);
        spots[i]->setSpotAngle(1.6f);
    }
    int umbra[2];
    for (int i = 0; i < 2; ++i) {
        const Vec3 wall = lights[i] + (casters[i] - lights[i]) * 2.0f;
        umbra[i] = int(camera->projectWorldPoint(wall).x * kWidth);
    }
    render();
    const float both[2] = {red(umbra[0], 45), red(umbra[1], 45)};
    {
        DebugCapture capture;
        render();
        EXPECT_EQ(0, capture.count("alloc"));
    }
    EXPECT_EQ(both[0], red(umbra[0], 45));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Without light i: its own umbra keeps its value, the other umbra loses light i.
        spots[i]->m_lightColor = Vec3(0, 0, 0);
        render();
        EXPECT_NEAR(both[i], red(umbra[i], 45), kTolerance);
        EXPECT_GT(both[1 - i] - red(umbra[1 - i], 45), 0.1f);
        spots[i]->m_lightColor = Vec3(1, 1, 1);
    }
}

// Outside a frame (a bake, a tool) the spot map gathers its casters with the camera it is given.
TEST_F(ShadowTest, ASpotMapOutsideAFrameGathersWithItsCamera)
{
    addQuad(Vec3(0, 0, 10), 20);
    addCaster(Vec3(0, 0, 8), 0.5f);
    LightEntity* light = addShadowLight(LightEntity::Spot, Vec3(0, 0, 6), Vec3(0, 0, 1), 12, 16);
    light->setSpotAngle(1.2f);
    engine::ShadowRendererGL& shadows = *lpp().getShadowRenderer();
    const engine::ShadowMapPair maps = lpp().allocShadowMap(16);
    shadows._RenderSpotLightShadowMap(light, camera.get(), maps.map, lpp().allocShadowDepthBuffer(16), false);
    const std::vector<float> depth = readFace(*maps.map, 0);
    // The caster's centre lies 2 of the range 12 from the light; an empty map reads 1.
    EXPECT_NEAR(2.0f / 12.0f, depth[8 * 16 + 8], 0.01f);
}

TEST_F(ShadowTest, MendedEdgeCases)
{
    addQuad(Vec3(0, 0, 10), 20);
    addCaster(kCaster, 0.4f);
    LightEntity* spot = addShadowLight(LightEntity::Spot, kLight, kCaster - kLight, 12, 64);
    spot->setSpotAngle(1.6f);
    spot->m_castShadow = false;
    render();
    const float umbra = red(kUmbra[0], kUmbra[1]);
    spot->m_castShadow = true;
    // Sizes outside the pools' powers of two round up within 16..4096.
    for (int size : {0, -5, 300, 4096, 1 << 30}) {
        SCOPED_TRACE(size);
        spot->m_shadowMapSize = size;
        render();
        EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * umbra);
    }
    spot->m_shadowMapSize = 64;

    // A map of the wrong kind is not sampled: the light renders a live one.
    core::SharedPtr<engine::RenderableTexture> cube(new engine::RenderableTextureGL(new engine::TextureCubeGL(16, 1, GL_RG16)));
    spot->setStaticShadowMap(cube.get());
    render();
    EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * umbra);
    spot->setStaticShadowMap(nullptr);
    spot->setLightType(LightEntity::Point);
    spot->m_castShadow = false;
    render();
    const float pointUmbra = red(kUmbra[0], kUmbra[1]);
    spot->m_castShadow = true;
    core::SharedPtr<engine::RenderableTexture> flat(new engine::RenderableTextureGL(
        new engine::Texture2DGL(16, 16, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA)));
    spot->setStaticShadowMap(flat.get());
    render();
    EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * pointUmbra);
    spot->setStaticShadowMap(nullptr);
    scene->removeNode(spot->getNode(), false);

    // Inverse culling leaves a single-sided caster its shadow; the cull mode comes back.
    LightEntity* sun = addShadowLight(LightEntity::Directional, Vec3(), kCaster - kLight, 0, 512);
    addCaster(Vec3(-3, 0, 8), 0.4f, Vec3(0, 0, 1), false);
    sun->m_castShadow = false;
    camera->setInverseCulling(true);
    render();
    const float sunPlain = red(kUmbra[0], kUmbra[1]);
    const core::Vec3 behindSingle = camera->projectWorldPoint(Vec3(-4, 0, 10));
    const int singleX = int(behindSingle.x * kWidth);
    const float singlePlain = red(singleX, 45);
    sun->m_castShadow = true;
    render();
    EXPECT_LE(red(singleX, 45), 0.1f * singlePlain);
    EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * sunPlain);
    GLint mode = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &mode);
    EXPECT_EQ(GL_BACK, mode);
    camera->setInverseCulling(false);
    sun->m_castShadow = false;
}

TEST_F(ShadowTest, DegenerateLightsLightWithoutAMap)
{
    addQuad(Vec3(0, 0, 10), 20);
    addCaster(kCaster, 0.4f);
    const struct
    {
        int type;
        float range, angle, distance;
    } rows[] = {{LightEntity::Directional, 0, 0, 0},      {LightEntity::Directional, 0, 0, -5},
                {LightEntity::Directional, 0, 0, NAN},    {LightEntity::Point, 0.05f, 0, 100},
                {LightEntity::Spot, 0.05f, 1, 100},       {LightEntity::Spot, 12, 0, 100},
                {LightEntity::Spot, 12, 3.1415927f, 100}, {LightEntity::Spot, 12, INFINITY, 100},
                {LightEntity::Point, 1e30f, 0, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.type << " " << row.range << " " << row.angle << " " << row.distance);
        LightEntity* light = addShadowLight(row.type, kLight, kCaster - kLight, row.range, 64);
        light->setSpotAngle(row.angle);
        light->m_maxShadowDistance = row.distance;
        ASSERT_NO_THROW(render());
        for (float v : testing_support::readFloatTexture(*lpp().getLightBuffer()))
            ASSERT_TRUE(std::isfinite(v));
        scene->removeNode(light->getNode(), false);
    }
}

// The golden shadowed scene through a render target.
TEST_F(ShadowTest, GoldenFrame)
{
    const int w = testing_support::ShadowsScene::kWidth, h = testing_support::ShadowsScene::kHeight;
    renderer().resizeRenderBuffers(w, h);
    renderer().setViewport(0, 0, w, h);
    testing_support::ShadowsScene golden;
    golden.build(renderer());
    std::unique_ptr<engine::RenderableTexture> target(renderer().createRenderBuffer(w, h, 0));
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), target.get(), -1);
    EXPECT_TRUE(testing_support::matchesGolden(readTarget(*target), "shadows_scene"));
}

} // namespace
