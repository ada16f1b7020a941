// The fog filter cases both back ends share, run over each, apart from the geometry pass: view
// depths of one value and constant frame buffers of 64 x 64 under a 90-degree square camera,
// probed on the pixels and the frame counters. Each back end's own cases (its programs or
// shaders per mode, its registers, its draws and stream bytes, the batches, a filter that
// outlives its renderer, the fog in the light pre-pass frame) stay in its FogFilter test file.
#include "core/src/Vec"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/BackEndHarness.h"
#include "support/render/FogScenes.h"
#include "support/render/PixelChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using core::Vec3;
using testing_support::BackEnd;
using testing_support::channel;
using testing_support::near;
using testing_support::redBlue;

namespace {

const int kSize = testing_support::kFogFrameSize;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class FogFilterTest : public testing_support::BackEndTest<testing_support::RendererHarness>
{
protected:
    void SetUp() override
    {
        BackEndTest::SetUp();
        if (HasFatalFailure())
            return;
        fog = harness->renderer().getFogFilter();
        testing_support::setRedLinearFog(*fog);
    }

    // The fog pass over depth d onto a blue frame buffer.
    core::Image fogAt(float d)
    {
        harness->setFogDepth(d);
        return harness->fogPass(core::Color(0, 0, 255, 255));
    }

    engine::FogFilter* fog = nullptr;
};

TEST_P(FogFilterTest, LinearFogFollowsTheEyeDistance)
{
    const int c = kSize / 2;
    EXPECT_TRUE(near(redBlue(fogAt(10), c, c), {0, 255}, 1));
    EXPECT_TRUE(near(redBlue(fogAt(30), c, c), {128, 128}, 2));
    EXPECT_TRUE(near(redBlue(fogAt(50), c, c), {255, 0}, 1));
    EXPECT_TRUE(near(redBlue(fogAt(60), c, c), {255, 0}, 0));
    // A corner pixel at depth 30 lies about 52 away: full fog where the centre has half.
    const core::Image corner = fogAt(30);
    EXPECT_TRUE(near(redBlue(corner, 0, 0), {255, 0}, 1));
    EXPECT_TRUE(near(redBlue(corner, kSize - 1, kSize - 1), {255, 0}, 1));
}

TEST_P(FogFilterTest, ExpDenseAndTheLitColour)
{
    const int c = kSize / 2;
    fog->m_fogDensity = 0.05f;
    fog->m_fogMode = int(engine::FogMode::Exp);
    EXPECT_TRUE(near(redBlue(fogAt(10), c, c), {int(0.393f * 255 + 0.5f), int(0.607f * 255 + 0.5f)}, 2));
    fog->m_fogMode = int(engine::FogMode::Dense);
    EXPECT_TRUE(near(redBlue(fogAt(10), c, c), {int(0.221f * 255 + 0.5f), int(0.779f * 255 + 0.5f)}, 2));
    // A non-finite density is no fog.
    fog->m_fogDensity = kNaN;
    EXPECT_TRUE(near(redBlue(fogAt(10), c, c), {0, 255}, 0));

    // linear_lit brightens by the light along the view ray, by the direction's length: the
    // direction is not normalised, and (0, 0, 0) adds nothing.
    fog->m_fogMode = int(engine::FogMode::LinearLit);
    fog->m_fogColor = Vec3(0.4f, 0, 0);
    const struct
    {
        Vec3 light;
        int red;
    } lit[] = {{Vec3(0, 0, 0), 102}, {Vec3(0, 0, 1), 204}, {Vec3(0, 0, 0.5f), 153}, {Vec3(0, 0, -1), 102}};
    for (const auto& row : lit) {
        SCOPED_TRACE(row.light.z);
        fog->m_fogLightDirection = row.light;
        EXPECT_TRUE(near(redBlue(fogAt(60), c, c), {row.red, 0}, 2));
    }
}

// Non-finite density or range and empty ranges fog nothing.
TEST_P(FogFilterTest, NoRangeOrANonFiniteValueChangesNothing)
{
    for (const testing_support::FogSettingsRow& row : testing_support::noFogSettingsRows()) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.start << " " << row.end << " " << row.density);
        testing_support::setFogSettingsRow(*fog, row);
        const core::Image image = fogAt(60);
        EXPECT_TRUE(near(redBlue(image, 32, 32), {0, 255}, 0));
        EXPECT_TRUE(near(redBlue(image, 0, 63), {0, 255}, 0));
    }
}

TEST_P(FogFilterTest, ParticlesFadeIntoTheSceneAndCount)
{
    harness->setFogDepth(5);
    for (const testing_support::FogParticleRow& row : testing_support::fogParticleRows()) {
        SCOPED_TRACE(row.name);
        testing_support::setFogParticleRow(*fog, row);
        engine::g_renderStats = engine::RenderStats();
        const core::Image image = harness->fogPass(core::Color(0, 0, 0, 255));
        EXPECT_EQ(row.segments, engine::g_renderStats.drawSegments);
        EXPECT_EQ(row.triangles, engine::g_renderStats.renderTriangles);
        // No texture draws white.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(row.grey, channel(image, 32, 32, k)) << k;
        // The quad covers its size only: a 2-unit quad at depth 3 spans a third of the view.
        EXPECT_EQ(0, channel(image, 2, 32, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, FogFilterTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
