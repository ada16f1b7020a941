// The particle renderer cases both back ends share, run over each through the notebook path: a
// particle where the CPU closed form puts it, and a big emitter drawn whole in batches. Each back
// end's own cases (the ground clamp, the blend pairs, its draws and the shaders' names) stay in
// its ParticleRenderer test file.
#include "core/src/SharedPtr"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/BackEndHarness.h"
#include "support/render/ParticleScenes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using core::Vec3;
using testing_support::BackEnd;
using testing_support::channel;

class ParticleRendererTest : public testing_support::BackEndTest<testing_support::RendererHarness>
{
protected:
    static constexpr int kWidth = testing_support::RendererHarness::kWidth;
    static constexpr int kHeight = testing_support::RendererHarness::kHeight;

    void TearDown() override
    {
        system = nullptr;
        BackEndTest::TearDown();
    }

    // A burst of count particles spawned at (0, 0, 5) moving up at speed, red, never fading.
    engine::ParticleEntity* addEmitter(int count, float speed, const Vec3& gravity, float airResistance)
    {
        return testing_support::addBurstEmitter(harness->scene(), system, emitter, count, speed, gravity,
                                                airResistance, 5);
    }

    // The pixel of a world point.
    void pixelOf(const Vec3& p, int& x, int& y)
    {
        testing_support::pixelOf(harness->camera(), p, kWidth, kHeight, x, y);
    }

    core::SharedPtr<engine::ParticleSystem> system;
    engine::ParticleEmitter* emitter = nullptr;
};

TEST_P(ParticleRendererTest, ParticleSitsWhereTheClosedFormPutsIt)
{
    for (float k : {0.0f, 0.8f}) {
        SCOPED_TRACE(k);
        harness->newScene();
        engine::ParticleEntity* entity = addEmitter(1, 1.5f, Vec3(1.0f, -0.5f, 0), k);
        entity->update(1.0f, false);
        ASSERT_EQ(1, entity->getState(0)->getLiveCount());
        const engine::Particle& p = entity->getState(0)->getParticles()[0];
        Vec3 where = p.position + engine::integrateParticleDrag(p.velocity, emitter->m_gravity, k, k != 0 ? 1 / k : 0,
                                                                 p.age);
        int x = 0, y = 0;
        pixelOf(where, x, y);
        core::Image image = harness->sceneFrame();
        EXPECT_EQ(255, channel(image, x, y, 0));
        EXPECT_EQ(0, channel(image, x, y, 1));
        // Well outside the 0.5-unit quad: the clear colour.
        EXPECT_EQ(0, channel(image, x + 12, y, 0));
        EXPECT_EQ(0, channel(image, x, y + 12, 0));
    }
}

TEST_P(ParticleRendererTest, SixThousandParticlesAreAllDrawn)
{
    engine::ParticleEntity* entity = addEmitter(6000, 0, Vec3(), 0);
    ASSERT_EQ(6000, entity->getState(0)->getLiveCount());
    harness->sceneFrame();
    EXPECT_EQ(12000, engine::g_renderStats.renderTriangles);
    // One segment per batch drawn: 5,461 quads fill a batch, the rest go in a second.
    EXPECT_EQ(2, engine::g_renderStats.drawSegments);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ParticleRendererTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
