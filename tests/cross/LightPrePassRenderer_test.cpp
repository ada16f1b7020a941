// The light pre-pass cases both back ends share, run over each on the renderer with shadows on:
// lights of hostile values leave the light buffer finite, a zero viewport or an empty scene draw
// without harm, and the debug figures go with every scene, also one rendered into a target.
// Each back end's own light-pass cases stay in its test files.
#include "core/src/SharedPtr"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Renderer.h"
#include "support/render/BackEndHarness.h"
#include "support/render/HostileLights.h"
#include "support/render/SmallLights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using core::Vec3;
using engine::LightEntity;
using testing_support::BackEnd;

class LightPrePassRendererTest : public testing_support::BackEndTest<testing_support::ShadowHarness>
{
};

// At shadow quality 0 and at the renderer's default 1, where the shadowed lights blur their maps.
TEST_P(LightPrePassRendererTest, HostileLightValuesLeaveTheLightBufferFinite)
{
    for (int quality : {0, 1}) {
        SCOPED_TRACE(quality);
        harness->renderer().m_shadowQuality = quality;
        harness->newScene();
        harness->addQuad(Vec3(0, 0, 10), 20);
        harness->addLight(LightEntity::Directional, Vec3(), Vec3(0.25f, 0.25f, 0.25f));
        testing_support::addHostileLights(
            [&](int type, const Vec3& at, const Vec3& colour) { return harness->addLight(type, at, colour); });
        harness->frame();
        const std::vector<float> light = harness->lightBuffer();
        EXPECT_EQ(light.size(),
                  size_t(std::count_if(light.begin(), light.end(), [](float v) { return std::isfinite(v); })));
        // The sound lights still light the wall.
        EXPECT_GT(testing_support::texelsAbove(light, 0.2f), 1000);
    }

    // A zero viewport and an empty scene draw nothing and break nothing.
    harness->newScene();
    harness->renderer().setViewport(0, 0, 0, 0);
    harness->frame();
}

// A game that queues its figures every frame and renders its scene only into a target: each
// scene draws what was queued and empties all five queues, so nothing piles up for the next.
TEST_P(LightPrePassRendererTest, EverySceneEmptiesTheDebugQueuesAlsoIntoATarget)
{
    namespace dd = engine::DebugDraw;
    const int w = testing_support::ShadowHarness::kWidth, h = testing_support::ShadowHarness::kHeight;
    core::SharedPtr<engine::RenderableTexture> target(harness->renderer().createRenderBuffer(w, h, 0));
    harness->addQuad(Vec3(0, 0, 10), 20);
    harness->addLight(LightEntity::Ambient, Vec3(), Vec3(0.5f, 0.5f, 0.5f));
    const core::Color white(255, 255, 255, 255);
    dd::clearQueues();
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        for (int i = 0; i < 200; ++i)
            dd::drawLine3(Vec3(-1, float(i) * 0.01f, 5), Vec3(1, float(i) * 0.01f, 5), white);
        dd::drawPoint(Vec3(0, 0, 5), white);
        dd::drawLine2(core::Vec2(10, 10), core::Vec2(100, 10), white);
        dd::drawText("target", core::Vec2(5, 5), white);
        dd::drawText3D("here", Vec3(0, 0, 5), white);
        harness->frameInto(target.get());
        EXPECT_EQ(0, dd::points().size());
        EXPECT_EQ(0, dd::lines().size());
        EXPECT_EQ(0, dd::lines2D().size());
        EXPECT_EQ(0, dd::texts().size());
        EXPECT_EQ(0, dd::texts3D().size());
    }
    dd::clearQueues();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LightPrePassRendererTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
