// The notebook cases both back ends share, run over each back end's notebook renderer of
// 160 x 90: the directional light's N.L, the sixteen nearest point lights, the primary light's
// own constants, the ambient term by each back end's rule, the order of the two transparent
// layers and the counters of a known scene. Each back end's own cases (GL's viewports and targets
// and its oblique clip matrix; Direct3D 9's fog clear, sRGB fallback, normal-map rule, device
// alpha test and clip planes) and the golden scenes stay in its NotebookRenderer test file.
#include "core/src/Image"
#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/BackEndHarness.h"
#include "support/render/NotebookScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using core::Vec3;
using engine::LightEntity;
using engine::Material;
using testing_support::BackEnd;
using testing_support::channel;

class NotebookRendererTest : public testing_support::BackEndTest<testing_support::RendererHarness>
{
protected:
    static constexpr int kWidth = testing_support::RendererHarness::kWidth;
    static constexpr int kHeight = testing_support::RendererHarness::kHeight;

    void SetUp() override
    {
        BackEndTest::SetUp();
        if (HasFatalFailure())
            return;
        core::Image texel(1, 1);
        texel.setPixel(0, 0, core::Color(255, 255, 255, 255));
        white = harness->renderer().createRenderableTexture();
        white->createFromImage(texel, false);
    }

    void TearDown() override
    {
        white = nullptr;
        BackEndTest::TearDown();
    }

    // A white double-sided material of the flags.
    Material* material(uint16_t flags = Material::Lighting)
    {
        Material* m = new Material("notebook");
        m->m_flags = flags | Material::DoubleSided;
        m->m_diffuseMap = white;
        return m;
    }

    // A quad of half-size h facing the camera at the position.
    engine::MeshEntity* addQuad(const Vec3& position, float h, Material* m)
    {
        std::unique_ptr<engine::Mesh> mesh(testing_support::facingQuad(h));
        return testing_support::addSceneMesh(harness->renderer(), harness->scene(), *mesh, position, m);
    }

    LightEntity* addLight(int type, const Vec3& position, const Vec3& colour)
    {
        LightEntity* light = testing_support::addSceneLight(harness->scene(), type, position, colour);
        light->m_specular = false;
        return light;
    }

    core::SharedPtr<engine::RenderableTexture> white;
};

TEST_P(NotebookRendererTest, DirectionalLightIsNdotL)
{
    addQuad(Vec3(0, 0, 5), 10, material());
    LightEntity* light = addLight(LightEntity::Directional, Vec3(), Vec3(1, 1, 1));
    // The light shines along its node's z axis: 60 degrees off the quad's normal.
    light->getNode()->setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), float(M_PI / 3)));
    const core::Image image = harness->sceneFrame();
    EXPECT_NEAR(0.5 * 255, channel(image, 80, 45, 0), 2);
    EXPECT_NEAR(0.5 * 255, channel(image, 150, 5, 2), 2);
}

TEST_P(NotebookRendererTest, SixteenNearestPointLightsArePassed)
{
    addQuad(Vec3(0, 0, 5), 10, material());
    // 16 dark lights near the camera, 4 bright ones far behind it: those would show if chosen.
    for (int i = 0; i < 20; ++i) {
        const Vec3 position = i < 16 ? Vec3(0, 0, -1.0f - float(i)) : Vec3(0, 0, -30.0f - float(i));
        addLight(LightEntity::Point, position, Vec3(i < 16 ? 0.0f : 1.0f, 0, 0))->setLightRange(1000);
    }
    const core::Image image = harness->sceneFrame();
    EXPECT_EQ(0, channel(image, 80, 45, 0));
    const engine::NotebookLights& lights = harness->notebookLights();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0.0f, lights.pointColours[3 * i]) << i;
        EXPECT_NEAR(-1.0f - float(i), lights.pointPositions[4 * i + 2], 1e-4) << i;
        EXPECT_NEAR(2.0f / 1000.0f, lights.pointPositions[4 * i + 3], 1e-7) << i;
    }
}

// Fewer lights leave zero slots; a range of 0 sends 0, not infinity.
TEST_P(NotebookRendererTest, FewerPointLightsLeaveZeroSlotsAndRangeZeroSendsZero)
{
    addLight(LightEntity::Point, Vec3(0, 0, 1), Vec3(1, 1, 1))->setLightRange(0);
    addQuad(Vec3(0, 0, 5), 10, material());
    harness->sceneFrame();
    const engine::NotebookLights& lights = harness->notebookLights();
    EXPECT_EQ(0.0f, lights.pointPositions[3]);
    for (int i = 4; i < 16 * 4; ++i)
        EXPECT_EQ(0.0f, lights.pointPositions[i]) << i;
}

// The primary light is not among the point lights; without one its constants are zero colour,
// the view origin and 1; spot lights light nothing.
TEST_P(NotebookRendererTest, PrimaryLightFeedsOnlyItsOwnConstantsAndSpotsAddNothing)
{
    addQuad(Vec3(0, 0, 5), 10, material());
    LightEntity* primary = addLight(LightEntity::Point, Vec3(0, 0, 3), Vec3(0.5f, 0.25f, 1));
    primary->m_primaryLight = true;
    primary->setLightRange(4);
    addLight(LightEntity::Spot, Vec3(0, 0, 1), Vec3(1, 1, 1))->setLightRange(100);
    core::Image image = harness->sceneFrame();
    const engine::NotebookLights& lights = harness->notebookLights();
    EXPECT_EQ(0.0f, lights.pointColours[0]);
    EXPECT_EQ(0.0f, lights.pointPositions[3]);
    EXPECT_EQ(0.5f, lights.primaryColour.x);
    EXPECT_NEAR(3.0f, lights.primaryPosition.z, 1e-5);
    EXPECT_NEAR(0.25f, lights.primaryInvRange, 1e-7);
    // Straight in front of the light at distance 2 of range 4: N.L 1, falloff (1 - 1/4)^2.
    const float falloff = 0.75f * 0.75f;
    EXPECT_NEAR(0.5 * falloff * 255, channel(image, 80, 45, 0), 2);
    EXPECT_NEAR(1.0 * falloff * 255, channel(image, 80, 45, 2), 2);

    primary->m_primaryLight = false;
    primary->setHidden(true);
    image = harness->sceneFrame();
    EXPECT_EQ(0.0f, lights.primaryColour.x);
    EXPECT_EQ(0.0f, lights.primaryPosition.z);
    EXPECT_EQ(1.0f, lights.primaryInvRange);
    EXPECT_EQ(0, channel(image, 80, 45, 0)) << "the spot light";
}

// Two ambient lights add up, each by its back end's rule: GL takes the mean of a light's three
// colours, Direct3D 9 its first colour.
TEST_P(NotebookRendererTest, AmbientLightsAddUpByEachBackEndsRule)
{
    addQuad(Vec3(0, 0, 5), 10, material());
    for (int i = 0; i < 2; ++i) {
        LightEntity* light = addLight(LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.3f));
        light->m_lightColor2 = Vec3(0.9f, 0.9f, 0.9f);
        light->m_lightColor3 = Vec3(0.0f, 0.0f, 0.0f);
    }
    const float each = GetParam() == BackEnd::GL ? (0.3f + 0.9f + 0.0f) / 3 : 0.3f;
    const core::Image image = harness->sceneFrame();
    EXPECT_NEAR(2 * each * 255, channel(image, 80, 45, 0), 2);
    EXPECT_NEAR(2 * each * 255, channel(image, 10, 80, 2), 2);
    EXPECT_NEAR(2 * each, harness->notebookLights().ambient.y, 1e-5);
}

// Full fog from distance 0 on: every transparent pixel is its layer's fog colour. Layer 2 lies
// near on the left, layer 1 farther on the right, and they overlap in the middle.
TEST_P(NotebookRendererTest, LayerTwoDrawsBeforeLayerOneWhichHasBlackFog)
{
    const bool gl = GetParam() == BackEnd::GL;
    engine::FogFilter* fog = harness->renderer().getFogFilter();
    ASSERT_NE(nullptr, fog);
    // Direct3D 9 clears to the root of the fog colour: a quarter green clears to 127.
    fog->m_fogColor = Vec3(0, gl ? 1.0f : 0.25f, 0);
    fog->m_fogRange = core::Vec2(0, 0.001f);
    harness->renderer().m_clearColor = core::Color(0, 0, 255, 255);
    addQuad(Vec3(-1.5f, 0, 5), 2, material(uint16_t(engine::BlendMode::Translucent)))->setRenderHack(2);
    addQuad(Vec3(1.5f, 0, 6), 2, material(uint16_t(engine::BlendMode::Translucent)));
    const core::Image image = harness->sceneFrame();
    EXPECT_NEAR(gl ? 255 : 64, channel(image, 20, 45, 1), 1);
    EXPECT_EQ(0, channel(image, 140, 45, 1));
    // Layer 1 is drawn last although it is farther.
    EXPECT_EQ(0, channel(image, 80, 45, 1));
    if (gl) {
        for (int x : {20, 140, 80})
            EXPECT_EQ(0, channel(image, x, 45, 2)) << x;
    } else {
        EXPECT_EQ(127, channel(image, 158, 2, 1));
    }
}

// Three quads of two materials: one draw a sub-mesh. GL also counts its switches, drawing in key
// order: one program, each material once.
TEST_P(NotebookRendererTest, CountersOfAKnownScene)
{
    Material* a = material();
    Material* b = material();
    addQuad(Vec3(-2, 0, 5), 1, a);
    addQuad(Vec3(0, 0, 5), 1, b);
    addQuad(Vec3(2, 0, 5), 1, a);
    harness->sceneFrame();
    EXPECT_EQ(3, engine::g_renderStats.drawSegments);
    EXPECT_EQ(6, engine::g_renderStats.renderTriangles);
    if (GetParam() == BackEnd::GL) {
        EXPECT_EQ(1, engine::g_renderStats.bindShader);
        EXPECT_EQ(2, engine::g_renderStats.bindMaterial);
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, NotebookRendererTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
