// The light pass's shared arithmetic: the tangent-plane scissor, the spot volume and falloff,
// and which lights are drawn at all.
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "engine/render/LightMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the light pass's arithmetic against worked numbers: pixel rectangles around a sphere, the
// cone that encloses a spot light, its falloff cosines, and a table of lights that are or are not
// drawn. The scissor and spot tests pass plain values or a camera's matrix, while the last test
// builds a scene for each row, because a light takes its position and rotation from a node. The
// focal factors are 16:9 apart (1.732051 / 0.974279 = 1.7778), which matches the shape of the
// viewports in the cases.
const core::Vec2 kFocal(0.974279f, 1.732051f);

struct ScissorCase
{
    core::Vec3 centre;
    float radius;
    int width, height;
    int area, left, bottom, w, h;
    // True in the case with the eye inside the sphere; a sphere that merely fills the height, such
    // as the one at z = 1.5, still expects false.
    bool whole;
};

TEST(LightScissor, TangentPlanesBoundTheSphere)
{
    // First row: a sphere of radius 1 at depth 10 has tangent slope 1 / sqrt(99) = 0.1005. Times
    // the focal x and half the width that is 62.67 pixels, so the edges are 640 - 62.67 = 577.33
    // and 702.67. Both round down, to 577 and 702, which gives the width of 125.
    const ScissorCase cases[] = {
        {{0, 0, 10}, 1, 1280, 720, 15625, 577, 297, 125, 125, false},
        {{3, 0, 10}, 1, 1280, 720, 131 * 125, 763, 297, 131, 125, false},
        {{0, 0, 1.5f}, 1, 1280, 720, 1115 * 720, 82, 0, 1115, 720, false},
        {{20, 0, 10}, 1, 1280, 720, 0, 0, 0, 0, 0, false},
        // The eye inside the sphere: the whole viewport.
        {{0, 0, 0.5f}, 1, 1280, 720, 1280 * 720, 0, 0, 1280, 720, true},
        // Measured in the viewport, which the caller offsets.
        {{0, 0, 10}, 1, 640, 360, 63 * 63, 288, 148, 63, 63, false},
    };
    for (const ScissorCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.centre.x << " " << c.centre.z << " in " << c.width);
        engine::LightScissor s = engine::computeLightScissor(kFocal, c.centre, c.radius, c.width, c.height);
        EXPECT_EQ(c.area, s.area);
        // An empty scissor is judged by its area alone; its other fields are not compared.
        if (c.area == 0)
            continue;
        EXPECT_EQ(c.left, s.left);
        EXPECT_EQ(c.bottom, s.bottom);
        EXPECT_EQ(c.w, s.width);
        EXPECT_EQ(c.h, s.height);
        EXPECT_EQ(c.whole, s.whole);
    }
}

TEST(LightScissor, UnboundedTangentsStayInsideTheViewport)
{
    // Lz = r puts a tangent plane through the eye's axis: t grows without bound.
    const float nearly = std::nextafter(1.0f, 2.0f);
    // The radius is 1 throughout, so a centre at z = 1 has a tangent plane that never meets the
    // image plane. The last two entries add a NaN and a centre whose squared length overflows a
    // float. No exact rectangle is expected, only one that stays within bounds.
    const core::Vec3 centres[] = {{0, 0, 1}, {0.5f, 0.25f, 1}, {0, 0, nearly}, {0.3f, 0, 1.000001f},
                                  {std::numeric_limits<float>::quiet_NaN(), 0, 5}, {1e30f, 1e30f, 1e30f}};
    for (const core::Vec3& centre : centres) {
        engine::LightScissor s = engine::computeLightScissor(kFocal, centre, 1, 1280, 720);
        EXPECT_GE(s.left, 0);
        EXPECT_GE(s.bottom, 0);
        EXPECT_LE(s.left + s.width, 1280);
        EXPECT_LE(s.bottom + s.height, 720);
        EXPECT_EQ(s.width * s.height, s.area);
    }
}

TEST(LightScissor, FocalFactorsComeFromTheInverseProjection)
{
    // The first argument is the full horizontal angle and the second is height over width. Half of
    // 1.2 is 0.6, so x is 1 / tan(0.6) = 1.4617 and y is 1.4617 / 0.5625 = 2.5986.
    engine::Camera camera(1.2f, 0.5625f, 0.5f, 100.0f);
    core::Vec2 f = engine::lightScissorFocalFactors(camera.getInverseProjectionMatrix());
    EXPECT_NEAR(1.0f / std::tan(0.6f), f.x, 1e-4);
    EXPECT_NEAR(f.x / 0.5625f, f.y, 1e-3);
}

// Inside the 10-sided cone of the unit cone mesh scaled by the stencil parameters: the polygon's
// flat sides lie at cos 18 degrees of its corner radius.
bool insideSpotVolume(const core::Vec2& params, const core::Vec3& p)
{
    if (p.z < 0 || p.z > params.y)
        return false;
    // The corner radius grows linearly from zero at the apex to params.x * params.y at the far
    // end, so at the apex only the axis itself is inside.
    const float corner = params.x * params.y * (p.z / params.y);
    const float angle = std::atan2(p.y, p.x);
    const float sector = 2.0f * 3.14159265f / 10.0f;
    // Folds the angle into one 36 degree sector and measures it from the middle of that flat side.
    // The cosine of the result then projects the point onto the side's normal, where it can be
    // compared with the apothem. Dropping the sign of the angle is harmless, as the polygon is
    // symmetric about the x axis.
    const float local = std::fmod(std::fabs(angle), sector) - sector * 0.5f;
    const float apothem = corner * std::cos(sector * 0.5f);
    return std::hypot(p.x, p.y) * std::cos(local) <= apothem;
}

TEST(SpotVolume, EnclosesTheConeOutToTheRange)
{
    for (float angle : {0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(angle);
        const float range = 10;
        core::Vec2 params = engine::spotStencilParams(range, angle);
        EXPECT_FLOAT_EQ(range / std::cos(angle / 4), params.y);
        for (float turn : {0.0f, 0.31f, 0.6283f, 1.7f}) {
            // Just within the cone's half angle, where a volume that is too narrow fails first.
            // Turn 0.31 is almost the middle of a flat side, the tightest spot: with corners only
            // at tan(angle / 2), the side would lie at 0.951 of that and leave this point outside.
            const float theta = 0.99f * angle / 2;
            const float d = 0.9f * range;
            core::Vec3 p(d * std::sin(theta) * std::cos(turn), d * std::sin(theta) * std::sin(turn), d * std::cos(theta));
            EXPECT_TRUE(insideSpotVolume(params, p)) << turn;
        }
    }
}

TEST(SpotFalloff, SharpnessClampsAndOneIsAStep)
{
    const float angle = 1.0f;
    const struct
    {
        // The inner angle is half the cone angle times the sharpness held to 0..1: 0.5 * 0.5 =
        // 0.25, and 2 counts as 1. At 1 the inner and outer cosines are equal, so no band is left
        // between full light and none.
        float sharpness, inner;
    } cases[] = {{-1, 0}, {0.5f, 0.25f}, {2, 0.5f}};
    for (const auto& c : cases) {
        core::Vec2 f = engine::spotFalloffParams(angle, c.sharpness);
        EXPECT_FLOAT_EQ(std::cos(0.5f), f.x);
        EXPECT_FLOAT_EQ(std::cos(c.inner), f.y);
    }
}

// The one rule of both back ends' light passes, by light type.
TEST(LightIsDrawable, EveryValueTheLightUsesMustBeFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using engine::LightEntity;
    const core::Vec3 wall(0, 0, 5);
    const struct
    {
        int type;
        // Point and spot rows need a finite range above zero; ambient and directional rows draw
        // with a range of 0.
        float range;
        core::Vec3 position;
        core::Vec3 colour;
        // Picks which of the three light colours receives the row's value, so that a bad second or
        // third colour is caught as well as a bad first.
        int colourSlot;
        core::Mat3 rotation;
        float angle;
        bool drawn;
    } rows[] = {
        {LightEntity::Point, 5, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, true},
        {LightEntity::Point, 0, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Point, -1, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Point, nan, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Point, inf, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Point, 5, core::Vec3(nan, 0, 5), core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Point, 5, core::Vec3(0, 0, -inf), core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Point, 5, wall, core::Vec3(nan, 0, 0), 0, core::Mat3(), 1, false},
        {LightEntity::Point, 5, wall, core::Vec3(0, inf, 0), 2, core::Mat3(), 1, false},
        {LightEntity::Point, 5, wall, core::Vec3(1, 1, 1), 0, core::Mat3::makeScale(1, nan, 1), 1, false},
        {LightEntity::Ambient, 0, core::Vec3(nan, 0, 0), core::Vec3(1, 1, 1), 0, core::Mat3(), 1, true},
        {LightEntity::Ambient, 0, wall, core::Vec3(0, 0, inf), 1, core::Mat3(), 1, false},
        {LightEntity::Directional, 0, core::Vec3(), core::Vec3(1, 1, 1), 0, core::Mat3(), 1, true},
        {LightEntity::Directional, 0, core::Vec3(), core::Vec3(1, nan, 1), 0, core::Mat3(), 1, false},
        {LightEntity::Directional, 0, core::Vec3(), core::Vec3(1, 1, 1), 0, core::Mat3::makeScale(1, 1, 1e30f), 1,
         true},
        {LightEntity::Directional, 0, core::Vec3(), core::Vec3(1, 1, 1), 0, core::Mat3::makeScale(1, 1, nan), 1,
         false},
        {LightEntity::Spot, 5, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, true},
        {LightEntity::Spot, 5, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), nan, false},
        {LightEntity::Spot, 5, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), inf, false},
        {LightEntity::Spot, 0, wall, core::Vec3(1, 1, 1), 0, core::Mat3(), 1, false},
    };
    for (const auto& row : rows) {
        core::ScopedPtr<engine::Scene> scene(engine::Scene::createSimpleScene());
        LightEntity* light = new LightEntity(row.type);
        light->setLightRange(row.range);
        light->setSpotAngle(row.angle);
        core::Vec3* colours[3] = {&light->m_lightColor, &light->m_lightColor2, &light->m_lightColor3};
        *colours[row.colourSlot] = row.colour;
        engine::Node* node = scene->addNode();
        node->setPosition(row.position);
        node->setRotation(row.rotation);
        node->setRenderEntity(light);
        EXPECT_EQ(row.drawn, engine::lightIsDrawable(*light, core::Mat4x3())) << (&row - rows);
    }
    // Without a node only an ambient light draws.
    engine::LightEntity loose(engine::LightEntity::Point);
    // A valid range, so the missing node is what keeps this light from drawing.
    loose.setLightRange(5);
    EXPECT_FALSE(engine::lightIsDrawable(loose, core::Mat4x3()));
    engine::LightEntity ambient(engine::LightEntity::Ambient);
    EXPECT_TRUE(engine::lightIsDrawable(ambient, core::Mat4x3()));
    // A view that is not finite breaks every light with a position.
    const core::Mat4x3 broken(core::Vec3(1, 0, 0), core::Vec3(0, 1, 0), core::Vec3(0, 0, 1), core::Vec3(nan, 0, 0));
    core::ScopedPtr<engine::Scene> scene(engine::Scene::createSimpleScene());
    LightEntity* point = new LightEntity(LightEntity::Point);
    point->setLightRange(5);
    scene->addNode()->setRenderEntity(point);
    // The same light passes under the default view first, which pins the refusal below on the view
    // alone.
    EXPECT_TRUE(engine::lightIsDrawable(*point, core::Mat4x3()));
    EXPECT_FALSE(engine::lightIsDrawable(*point, broken));
}

} // namespace
