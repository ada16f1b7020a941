// The light buffer of the light pre-pass, read back as floats: every light against a CPU
// oracle of N.L x colour x falloff (within 2/255), small lights without their stencil volumes
// against the same lights with them, the stencil volumes and their reset, and the reconstruction
// in a sub-viewport.
#include "core/src/Exception"
#include "engine/gl/LightRenderersGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/scene/Node.h"
#include "support/gl/GLCallCounter.h"
#include "support/gl/LightPrePassTest.h"
#include "support/render/SmallLights.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using core::Vec3;
using engine::LightEntity;
using testing_support::Rgba;

namespace {

const float kTolerance = 2.0f / 255.0f;

class LightPassTest : public testing_support::LightPrePassTest
{
protected:
    void expectLight(const Rgba& t, const Vec3& colour, float alpha = 0)
    {
        EXPECT_NEAR(colour.x, t.r, kTolerance);
        EXPECT_NEAR(colour.y, t.g, kTolerance);
        EXPECT_NEAR(colour.z, t.b, kTolerance);
        EXPECT_NEAR(alpha, t.a, kTolerance);
    }
    // N.L x falloff of a point light on the wall z = wallZ at a texel.
    float pointOracle(int x, int yUp, float wallZ, const Vec3& light, float range)
    {
        Vec3 p = wallPoint(x, yUp, wallZ);
        Vec3 toLight = light - p;
        float d = toLight.length();
        return std::max(-toLight.z / d, 0.0f) * testing_support::falloffOracle(d, range);
    }
};

TEST_F(LightPassTest, NoLightsLeaveTheBufferCleared)
{
    addQuad(Vec3(0, 0, 5), 10);
    render();
    expectLight(lightTexel(80, 45), Vec3(0, 0, 0));
}

TEST_F(LightPassTest, DirectionalIsNdotLAgainstTheWayTheLightTravels)
{
    addQuad(Vec3(0, 0, 5), 10);
    LightEntity* light = addLight(LightEntity::Directional, Vec3(), Vec3(1, 0.5f, 0.25f));
    const float angles[] = {0, 1.0471976f, 1.5707964f, 3.1415927f};
    for (float angle : angles) {
        SCOPED_TRACE(angle);
        light->getNode()->setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), angle));
        render();
        const float ndotl = std::max(std::cos(angle), 0.0f);
        expectLight(lightTexel(80, 45), Vec3(1, 0.5f, 0.25f) * ndotl);
    }
}

TEST_F(LightPassTest, AmbientIsAHemisphereAndReadsTheGeometryBuffer)
{
    const Vec3 zenith(0.8f, 0.1f, 0.1f), horizon(0.1f, 0.7f, 0.1f), nadir(0.1f, 0.1f, 0.6f);
    // The camera looking level, down and up: the quad in front of it faces it.
    const core::Mat3 level;
    const core::Mat3 down(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0));
    const core::Mat3 up(Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0));
    const struct
    {
        core::Mat3 rotation;
        Vec3 expected;
    } cases[] = {{level, horizon}, {down, zenith}, {up, nadir}};
    for (const auto& c : cases) {
        SetUp();
        // A red texture on unit 0 when the lights begin: the normals must come from the buffer.
        engine::Material* red = newMaterial(engine::Material::Lighting | engine::Material::DoubleSided);
        red->m_diffuseMap = colourTexture(core::Color(255, 0, 0, 255));
        engine::MeshEntity* quad = addQuad(c.rotation.row(2) * 5, 3, red);
        quad->getNode()->setRotation(c.rotation);
        camera->setRotation(c.rotation);
        for (int i = 0; i < 2; ++i) {
            LightEntity* light = addLight(LightEntity::Ambient, Vec3(), zenith * 0.5f);
            light->m_lightColor2 = horizon * 0.5f;
            light->m_lightColor3 = nadir * 0.5f;
        }
        render();
        expectLight(lightTexel(80, 45), c.expected);
        // Sky pixels have no normal.
        expectLight(lightTexel(2, 2), Vec3(0, 0, 0));
        TearDown();
    }
}

TEST_F(LightPassTest, PointFalloffReachesZeroAtTheRange)
{
    addQuad(Vec3(0, 0, 10), 20);
    LightEntity* light = addLight(LightEntity::Point, Vec3(), Vec3(1, 0.8f, 0.6f));
    const float range = 4;
    light->setLightRange(range);
    for (float fraction : {0.02f, 0.5f, 0.98f, 1.5f}) {
        SCOPED_TRACE(fraction);
        const Vec3 position(0, 0, 10 - fraction * range);
        light->getNode()->setPosition(position);
        render();
        for (int x : {80, 100, 130}) {
            const float f = pointOracle(x, 45, 10, position, range);
            expectLight(lightTexel(x, 45), Vec3(1, 0.8f, 0.6f) * f);
        }
    }
}

TEST_F(LightPassTest, RangesOfZeroOrLessLightNothing)
{
    addQuad(Vec3(0, 0, 10), 20);
    for (float range : {0.0f, -1.0f}) {
        addLight(LightEntity::Point, Vec3(0, 0, 9), Vec3(1, 1, 1))->setLightRange(range);
        LightEntity* spot = addLight(LightEntity::Spot, Vec3(0, 0, 9), Vec3(1, 1, 1));
        spot->setLightRange(range);
        spot->setSpotAngle(1.0f);
    }
    render();
    for (int x : {2, 80, 157})
        for (int y : {2, 45, 87})
            expectLight(lightTexel(x, y), Vec3(0, 0, 0));
}

TEST_F(LightPassTest, SpotConeAndSharpness)
{
    addQuad(Vec3(0, 0, 10), 20);
    const Vec3 position(0, 0, 8);
    const Vec3 colour(0.9f, 0.7f, 0.5f);
    const struct
    {
        float angle, sharpness, theta;
        bool lit;
    } cases[] = {
        {1.0f, 1, 0.0f, true}, {1.0f, 1, 0.45f, true}, {1.0f, 1, 0.55f, false},
        // Near the wide cone's edge, which a volume with only its corners on the cone would cut.
        {2.0f, 1, 0.97f, true},
    };
    LightEntity* light = addLight(LightEntity::Spot, position, colour);
    light->setLightRange(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.angle << " " << c.theta);
        light->setSpotAngle(c.angle);
        light->m_spotSharpness = c.sharpness;
        render();
        // The wall texel nearest the direction theta to the right of the axis.
        const Vec3 target(2 * std::tan(c.theta), 0, 10);
        core::Vec3 screen = camera->projectWorldPoint(target);
        int x = int(screen.x * kWidth);
        Vec3 p = wallPoint(x, 45, 10);
        float theta = std::atan2(p.x, 2.0f);
        ASSERT_NEAR(c.theta, theta, 0.045f);
        float f = pointOracle(x, 45, 10, position, 5);
        expectLight(lightTexel(x, 45), c.lit ? colour * f : Vec3(0, 0, 0));
    }
}

TEST_F(LightPassTest, SpecularAlphaAtTheMirrorPixel)
{
    engine::Material* glossy = newMaterial(engine::Material::Lighting | engine::Material::DoubleSided);
    glossy->m_glossiness = 20;
    addQuad(Vec3(0, 0, 10), 20, glossy);
    LightEntity* light = addLight(LightEntity::Point, Vec3(0, 0, 6), Vec3(1, 0.5f, 0.25f));
    light->setLightRange(8);
    light->m_specular = true;
    render();
    const float f = pointOracle(80, 45, 10, Vec3(0, 0, 6), 8);
    const float luminance = 0.2126f * 1 + 0.7152f * 0.5f + 0.0722f * 0.25f;
    // The texel beside the axis sees a half vector within a degree of the normal.
    Rgba t = lightTexel(80, 45);
    EXPECT_NEAR(luminance * f, t.a, 0.02f);
    light->m_specular = false;
    render();
    EXPECT_EQ(0.0f, lightTexel(80, 45).a);
}

TEST_F(LightPassTest, SubViewportReconstructsFromTheQuad)
{
    renderer().setViewport(40, 20, 80, 45);
    addQuad(Vec3(0, 0, 10), 20);
    LightEntity* point = addLight(LightEntity::Point, Vec3(1, 0.5f, 8), Vec3(1, 1, 1));
    point->setLightRange(5);
    render();
    // The viewport's GL rows are 25..69.
    for (int x : {50, 80, 110})
        for (int y : {30, 47, 65}) {
            SCOPED_TRACE(::testing::Message() << x << " " << y);
            float f = pointOracle(x, y, 10, Vec3(1, 0.5f, 8), 5);
            expectLight(lightTexel(x, y), Vec3(f, f, f));
        }
    // Outside the viewport nothing is drawn.
    expectLight(lightTexel(10, 45), Vec3(0, 0, 0));

    point->setLightRange(0);
    LightEntity* sun = addLight(LightEntity::Directional, Vec3(), Vec3(0.5f, 0.5f, 0.5f));
    sun->getNode()->setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), 0.5f));
    render();
    expectLight(lightTexel(80, 47), Vec3(0.5f, 0.5f, 0.5f) * std::cos(0.5f));
}

// Small lights go without their stencil volumes; their light buffer is the one they made
// through the volumes, texel for texel within the tolerance.
TEST_F(LightPassTest, SmallLightsLightTheSameWithoutTheirVolumes)
{
    testing_support::addSmallLightScene([&](const core::Vec3& at, float halfSize) { addQuad(at, halfSize); },
                                        [&](auto type, const core::Vec3& at, const core::Vec3& colour) {
                                            return addLight(type, at, colour);
                                        });
    int meshDraws[2];
    std::vector<float> buffers[2];
    for (int pass = 0; pass < 2; ++pass) {
        lpp().getPointLightRenderer()->setVolumeMinArea(pass == 0 ? 0 : engine::kLightVolumeMinArea);
        lpp().getSpotLightRenderer()->setVolumeMinArea(pass == 0 ? 0 : engine::kLightVolumeMinArea);
        testing_support::CallCounter counter;
        render();
        meshDraws[pass] = counter.drawElements;
        buffers[pass] = testing_support::readFloatTexture(*lpp().getLightBuffer());
    }
    // Each light drew its volume the first time and none the second.
    EXPECT_EQ(int(std::size(testing_support::kSmallLights)), meshDraws[0] - meshDraws[1]);
    EXPECT_GT(testing_support::texelsAbove(buffers[0], 0.05f), 500);
    EXPECT_EQ(0, testing_support::channelsApart(buffers[0], buffers[1], kTolerance));
}

// After the volume pass of one light, before its quad.
class StencilTest : public testing_support::LightPrePassTest
{
protected:
    std::vector<uint8_t> volumeStencil(LightEntity* light)
    {
        render();
        engine::LightPrePassRendererGL& l = lpp();
        renderer().getContext()->setRenderTargets(l.getLightBuffer(), nullptr, l.getDepthStencilBuffer(),
                                                  l.getDepthStencilBuffer());
        glViewport(0, 0, kWidth, kHeight);
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        if (light->getLightType() == LightEntity::Point)
            l.getPointLightRenderer()->renderStencil(camera.get(), light);
        else
            l.getSpotLightRenderer()->renderStencil(camera.get(), light);
        glDisable(GL_STENCIL_TEST);
        return readStencil();
    }
    int at(const std::vector<uint8_t>& s, int x, int yUp) { return s[size_t(yUp) * kWidth + x]; }
    int pixelOf(const Vec3& p)
    {
        return int(camera->projectWorldPoint(p).x * kWidth);
    }
};

TEST_F(StencilTest, VolumesTagTheScenePixelsInside)
{
    addQuad(Vec3(0, 0, 10), 30);
    // A small quad in front of the sphere, left of the axis.
    addQuad(Vec3(-1, 0, 5), 0.3f);
    LightEntity* light = addLight(LightEntity::Point, Vec3(0, 0, 9.5f), Vec3(1, 1, 1));
    light->setLightRange(2);
    std::vector<uint8_t> s = volumeStencil(light);
    EXPECT_EQ(1, at(s, pixelOf(Vec3(1, 0, 10)), 45));
    EXPECT_EQ(0, at(s, pixelOf(Vec3(-1, 0, 5)), 45));
    EXPECT_EQ(0, at(s, pixelOf(Vec3(2.5f, 0, 10)), 45));

    // The camera inside the sphere.
    light->getNode()->setPosition(Vec3(0, 0, 1));
    light->setLightRange(10);
    s = volumeStencil(light);
    EXPECT_EQ(1, at(s, 80, 45));

    // A mirrored projection with inverse culling counts the same.
    core::Mat4 mirror;
    mirror(0, 0) = -1;
    camera->setProjectionMatrix(camera->getProjectionMatrix() * mirror);
    camera->setInverseCulling(true);
    light->getNode()->setPosition(Vec3(0, 0, 9.5f));
    light->setLightRange(2);
    s = volumeStencil(light);
    EXPECT_EQ(1, at(s, kWidth - 1 - pixelOf(Vec3(1, 0, 10)), 45));
    EXPECT_EQ(0, at(s, kWidth - 1 - pixelOf(Vec3(2.5f, 0, 10)), 45));
}

TEST_F(StencilTest, SpotConeTagsItsCircle)
{
    addQuad(Vec3(0, 0, 10), 30);
    LightEntity* light = addLight(LightEntity::Spot, Vec3(0, 0, 8), Vec3(1, 1, 1));
    light->setLightRange(5);
    light->setSpotAngle(1.0f);
    std::vector<uint8_t> s = volumeStencil(light);
    EXPECT_EQ(1, at(s, pixelOf(Vec3(2 * std::tan(0.45f), 0, 10)), 45));
    EXPECT_EQ(0, at(s, pixelOf(Vec3(2 * std::tan(0.65f), 0, 10)), 45));
}

TEST_F(StencilTest, BeyondTheFarPlaneNoVolumeIsDrawn)
{
    // Every volume before the far plane, whatever its scissor area.
    lpp().getPointLightRenderer()->setVolumeMinArea(0);
    lpp().getSpotLightRenderer()->setVolumeMinArea(0);
    addQuad(Vec3(0, 0, 90), 200);
    LightEntity* light = addLight(LightEntity::Point, Vec3(0, 0, 98), Vec3(1, 1, 1));
    light->setLightRange(10);
    render();
    testing_support::CallCounter counter;
    renderer().getContext()->setRenderTargets(lpp().getLightBuffer(), nullptr, lpp().getDepthStencilBuffer(),
                                              lpp().getDepthStencilBuffer());
    const int32_t* v = lpp().getViewport();
    auto draw = [&] {
        lpp().getPointLightRenderer()->render(camera.get(), light, lpp().getGeometryTexture(),
                                              lpp().getGlossinessBuffer(), nullptr, v[0], v[1], v[2], v[3],
                                              lpp().getTargetHeight());
    };
    draw();
    EXPECT_EQ(0, counter.drawElements);
    // Within the far plane the sphere is drawn.
    light->getNode()->setPosition(Vec3(0, 0, 80));
    draw();
    EXPECT_GT(counter.drawElements, 0);
}

TEST_F(StencilTest, EveryLightLeavesAZeroStencil)
{
    lpp().getPointLightRenderer()->setVolumeMinArea(0);
    lpp().getSpotLightRenderer()->setVolumeMinArea(0);
    addQuad(Vec3(0, 0, 10), 30);
    LightEntity* spot = addLight(LightEntity::Spot, Vec3(0, 0, 8), Vec3(0.25f, 0, 0));
    spot->setLightRange(5);
    spot->setSpotAngle(1.0f);
    LightEntity* point = addLight(LightEntity::Point, Vec3(0, 0, 9), Vec3(0, 0.5f, 0));
    point->setLightRange(3);
    render();
    std::vector<uint8_t> s = readStencil();
    EXPECT_EQ(size_t(std::count(s.begin(), s.end(), 0)), s.size());
    Rgba t = lightTexel(80, 45);
    EXPECT_NEAR(0.25f * testing_support::falloffOracle(2, 5), t.r, kTolerance);
    EXPECT_NEAR(0.5f * testing_support::falloffOracle(1, 3), t.g, kTolerance);
}

} // namespace
