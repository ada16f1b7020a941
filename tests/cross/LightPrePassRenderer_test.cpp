// The light pre-pass cases both back ends share, run over each on the renderer with shadows on:
// lights of hostile values leave the light buffer finite, and a zero viewport or an empty scene
// draw without harm. Each back end's own light-pass cases stay in its test files.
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

class LightPrePassRendererTest : public ::testing::TestWithParam<BackEnd>
{
protected:
    void SetUp() override
    {
        harness = testing_support::ShadowHarness::make(GetParam());
        ASSERT_NE(nullptr, harness);
    }

    void TearDown() override { harness.reset(); }

    std::unique_ptr<testing_support::ShadowHarness> harness;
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

INSTANTIATE_TEST_SUITE_P(BackEnds, LightPrePassRendererTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
