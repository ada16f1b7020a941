// The shadow cases both back ends share, run over each on the light pre-pass renderer with
// shadows on: which lights take a shadow pass at all.
#include "core/src/Mat"
#include "engine/assets/Material.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "support/render/BackEndHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using core::Vec3;
using engine::LightEntity;
using testing_support::BackEnd;

class ShadowRendererTest : public ::testing::TestWithParam<BackEnd>
{
protected:
    void SetUp() override
    {
        harness = testing_support::ShadowHarness::make(GetParam());
        ASSERT_NE(nullptr, harness);
    }

    void TearDown() override { harness.reset(); }

    // A wall at depth 10, a caster before it and a shadowed light of the type shining on both.
    LightEntity* buildScene(int type)
    {
        harness->newScene();
        harness->addQuad(Vec3(0, 0, 10), 30);
        engine::MeshEntity* caster = harness->addQuad(Vec3(-2, 0, 6), 0.8f);
        caster->getMaterials()[0]->m_flags |= engine::Material::CastShadow;
        LightEntity* light = harness->addLight(type, Vec3(-4, 0, 2), Vec3(0.8f, 0.8f, 0.8f));
        if (type == LightEntity::Directional) {
            light->getNode()->setPosition(Vec3());
            light->getNode()->setRotation(core::Mat3::makeRotationY(0.5f));
            light->m_maxShadowDistance = 50;
        } else {
            light->getNode()->lookAt(Vec3(0, 0, 10));
            light->setLightRange(20);
            light->setSpotAngle(1.0f);
        }
        light->m_castShadow = true;
        return light;
    }

    std::unique_ptr<testing_support::ShadowHarness> harness;
};

// A shadowed light whose node transform is not finite takes no shadow pass: its casters'
// constants would be NaN, and the light itself is not drawn. The same light with a finite
// transform draws its caster.
TEST_P(ShadowRendererTest, NonFiniteLightTransformsTakeNoShadowPass)
{
    const float nan = std::nanf("");
    for (int type : {int(LightEntity::Directional), int(LightEntity::Spot), int(LightEntity::Point)}) {
        SCOPED_TRACE(type);
        LightEntity* light = buildScene(type);
        harness->frame();
        EXPECT_GT(engine::g_renderStats.shadowSegments, 0);
        light->getNode()->setRotation(core::Mat3::makeScale(nan, nan, nan));
        harness->frame();
        EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
        if (type != LightEntity::Directional) {
            light->getNode()->setRotation(core::Mat3());
            light->getNode()->setPosition(Vec3(nan, 0, 2));
            harness->frame();
            EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ShadowRendererTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
