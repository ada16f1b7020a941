// The static shadow bake cases both back ends share, run over each on the light pre-pass
// renderer with shadows on: a point light in a six-walled room reports each wall's distance, a
// baked cube replaces the live map, a spot light bakes one map, lights that take no shadow bake
// nothing, and the refused arguments. Each back end's own cases (the kind and pool of what it
// bakes, a failed framebuffer on GL, the blur's samples, a lost device and a throw mid-bake on
// Direct3D 9) stay in its StaticShadowBake test file.
#include "core/src/Exception"
#include "core/src/ScopedPtr"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "support/DebugCapture.h"
#include "support/render/BackEndHarness.h"
#include "support/render/ShadowScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using core::Vec3;
using engine::LightEntity;
using testing_support::BackEnd;
using testing_support::kRoomLight;

const float kTolerance = 2.0f / 255.0f;

class StaticShadowBakeTest : public testing_support::BackEndTest<testing_support::ShadowHarness>
{
protected:
    static constexpr int kWidth = testing_support::ShadowHarness::kWidth;

    void SetUp() override
    {
        BackEndTest::SetUp();
        if (HasFatalFailure())
            return;
        harness->buildRoom();
        roomLight = harness->roomLight();
    }

    // Direct3D 9 takes the blur angle from the caller, GL its own 10 degrees.
    engine::RenderableTexture* bake(LightEntity* light, int size, float* distances)
    {
        return harness->renderer().renderStaticShadowMap(light, size, 10, 0, distances);
    }

    std::string bakeError(LightEntity* light, int size)
    {
        try {
            core::ScopedPtr<engine::RenderableTexture> baked(bake(light, size, nullptr));
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return "no error";
    }

    LightEntity* roomLight = nullptr;
};

TEST_P(StaticShadowBakeTest, PointBakeReportsEachWall)
{
    roomLight->setClipDistance(3, 0);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(bake(roomLight, 64, distances));
    ASSERT_TRUE(baked.get());
    const float expected[6] = {2, 3, 4, 0, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], distances[f], 0.01f * expected[f] + 1e-6f) << f;
    // The face outside the mask is black in the bake.
    for (float v : harness->bakedFace(baked.get(), 3))
        ASSERT_EQ(0.0f, v);

    // A wall without the static flag casts nothing into the bake.
    harness->roomWall(0)->setFlag(engine::MeshEntity::StaticShadow, false);
    core::ScopedPtr<engine::RenderableTexture> again(bake(roomLight, 64, distances));
    EXPECT_NEAR(10.0f, distances[0], 0.1f);
}

// LightEntity.renderStaticShadowMap with replace: the clip distances become the walls', and the
// light then draws from the baked cube without a live shadow render.
TEST_P(StaticShadowBakeTest, BakedCubeReplacesTheLiveMap)
{
    const Vec3 shadow = kRoomLight + (harness->roomPillar()->getNode()->getLocalToWorldMatrix().translation() -
                                      kRoomLight) *
                                         (6.0f / 3.5f);
    const int x = int(harness->camera().projectWorldPoint(shadow).x * kWidth);
    harness->frame();
    const float liveUmbra = harness->lightRed(x, 45), liveLit = harness->lightRed(80, 45);
    ASSERT_LT(liveUmbra, 0.1f * liveLit);

    roomLight->renderStaticShadowMap(64, 0, 0, true);
    ASSERT_TRUE(roomLight->getStaticShadowMap());
    const float expected[6] = {2, 3, 4, 5, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], roomLight->getClipDistance(f), 0.01f * expected[f]) << f;
    testing_support::DebugCapture capture;
    harness->frame();
    EXPECT_EQ(0, capture.count("alloc"));
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
    EXPECT_LT(harness->lightRed(x, 45), 0.1f * liveLit);
    EXPECT_NEAR(liveLit, harness->lightRed(80, 45), kTolerance);
    roomLight->setStaticShadowMap(nullptr);
}

// A spot light bakes one map facing its wall; lights that take no shadow bake nothing and report
// 0; the sizes and a light outside a scene are refused.
TEST_P(StaticShadowBakeTest, SpotBakeDegenerateLightsAndRefusedArguments)
{
    roomLight->setLightType(LightEntity::Spot);
    roomLight->setSpotAngle(1.5707964f);
    roomLight->m_shadowMapSize = 32;
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(bake(roomLight, 32, distances));
    ASSERT_TRUE(baked.get());
    // Texel x of a Direct3D 9 spot map holds NDC 2x / size - 1 (its pixel centres), the search
    // reads it at 2x / (size - 1) - 1: up to 1.5% long at size 32.
    EXPECT_NEAR(6.0f, distances[0], GetParam() == BackEnd::D3D9 ? 0.09f : 0.06f);
    EXPECT_EQ(-1.0f, distances[1]);

    const struct
    {
        int type;
        float range, angle;
    } degenerate[] = {{LightEntity::Point, 0.05f, 1}, {LightEntity::Point, NAN, 1}, {LightEntity::Spot, 10, 0},
                      {LightEntity::Spot, 10, 3.1415927f}, {LightEntity::Spot, -1, 1}};
    for (const auto& row : degenerate) {
        SCOPED_TRACE(::testing::Message() << row.type << " " << row.range << " " << row.angle);
        roomLight->setLightType(row.type);
        roomLight->setLightRange(row.range);
        roomLight->setSpotAngle(row.angle);
        float out[6] = {-1, -1, -1, -1, -1, -1};
        core::ScopedPtr<engine::RenderableTexture> none(bake(roomLight, 16, out));
        ASSERT_TRUE(none.get());
        for (int f = 0; f < (row.type == LightEntity::Point ? 6 : 1); ++f)
            EXPECT_EQ(0.0f, out[f]) << f;
    }

    for (int size : {0, 3, 4096, -2})
        EXPECT_EQ("invalid shadow map size", bakeError(roomLight, size)) << size;
    LightEntity loose(LightEntity::Point);
    EXPECT_EQ("Cannot bake the shadow map of a light outside a scene", bakeError(&loose, 64));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StaticShadowBakeTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
