// The shadow cases both back ends share, run over each on the light pre-pass renderer with
// shadows on, read in the light buffer: the probes under and beside a caster for every light
// type and switch, and which lights take a shadow pass at all. Each back end's own cases (its
// pools, cascades, spot viewport, skeletons and goldens) stay in its ShadowRenderer test file.
#include "core/src/Mat"
#include "engine/assets/Material.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "support/render/BackEndHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using core::Vec3;
using engine::LightEntity;
using testing_support::BackEnd;

class ShadowRendererTest : public testing_support::BackEndTest<testing_support::ShadowHarness>
{
protected:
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
};

// The probe scene: a wall at z = 10, a caster at (1, 0, 8) between it and the light at
// (2, 0, 6): the umbra falls on the screen centre, beside the caster as the camera sees it.
const Vec3 kLight(2, 0, 6);
const Vec3 kCaster(1, 0, 8);
const int kUmbra[2] = {80, 45};
const int kLit[2] = {50, 45};
const float kTolerance = 2.0f / 255.0f;

// Under the caster at most a tenth of the unshadowed light, beside it the same light; the light's
// CastShadow, the caster's CastShadow flag or the renderer's RenderShadows switch off gives the
// unshadowed light. Blurred (point and spot lights), the umbra stays dark and the penumbra
// changes.
TEST_P(ShadowRendererTest, ProbesUnderAndBesideTheCaster)
{
    const struct
    {
        int type;
        int size;
    } types[] = {{LightEntity::Directional, 512}, {LightEntity::Point, 64}, {LightEntity::Spot, 64}};
    engine::Renderer& renderer = harness->renderer();
    for (const auto& type : types) {
        SCOPED_TRACE(type.type);
        harness->newScene();
        renderer.m_shadowQuality = 0;
        harness->addQuad(Vec3(0, 0, 10), 20);
        engine::MeshEntity* caster = harness->addQuad(kCaster, 0.4f);
        caster->getMaterials()[0]->m_flags |= engine::Material::CastShadow;
        LightEntity* light = harness->addLight(type.type, kLight, Vec3(1, 1, 1));
        light->setLightRange(12);
        light->setSpotAngle(1.6f);
        light->m_shadowMapSize = type.size;
        core::Mat3 rotation;
        rotation.setFromDirection((kCaster - kLight).normalized());
        light->getNode()->setRotation(rotation);
        harness->frame();
        const float umbra = harness->lightRed(kUmbra[0], kUmbra[1]), lit = harness->lightRed(kLit[0], kLit[1]);
        ASSERT_GT(umbra, 0.1f);
        ASSERT_GT(lit, 0.1f);

        const struct
        {
            bool castShadow, casterFlag, renderShadows, shadowed;
        } rows[] = {{true, true, true, true},
                    {false, true, true, false},
                    {true, false, true, false},
                    {true, true, false, false}};
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << "cast " << row.castShadow << " caster " << row.casterFlag
                                              << " render " << row.renderShadows);
            light->m_castShadow = row.castShadow;
            caster->setFlag(engine::MeshEntity::CastShadow, row.casterFlag);
            renderer.m_renderShadows = row.renderShadows;
            harness->frame();
            if (row.shadowed)
                EXPECT_LE(harness->lightRed(kUmbra[0], kUmbra[1]), 0.1f * umbra);
            else
                EXPECT_NEAR(umbra, harness->lightRed(kUmbra[0], kUmbra[1]), kTolerance);
            EXPECT_NEAR(lit, harness->lightRed(kLit[0], kLit[1]), kTolerance);
        }
        renderer.m_renderShadows = true;
        caster->setFlag(engine::MeshEntity::CastShadow, true);
        light->m_castShadow = true;
        if (type.type == LightEntity::Directional)
            continue;
        std::vector<float> sharp, soft;
        for (int quality : {0, 1}) {
            renderer.m_shadowQuality = quality;
            harness->frame();
            EXPECT_LE(harness->lightRed(kUmbra[0], kUmbra[1]), 0.1f * umbra) << quality;
            std::vector<float>& row = quality == 0 ? sharp : soft;
            for (int x = 55; x < 80; ++x)
                row.push_back(harness->lightRed(x, kUmbra[1]));
        }
        float difference = 0;
        for (size_t i = 0; i < sharp.size(); ++i)
            difference = std::max(difference, std::fabs(sharp[i] - soft[i]));
        EXPECT_GT(difference, 0.01f);
    }
}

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
