// The fog filter's shared values and its particle quads.
#include "core/src/Mat"
#include "engine/render/FogParams.h"
#include "engine/scene/Camera.h"
#include "engine/scene/FogFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using core::Vec3;

namespace {

const float kPi = 3.14159265f;

TEST(FogParamsTest, RangeDensityAndLightDirection)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The pair maps a distance d to d * x + y, running from 0 at start to 1 at end. For 10 to 50,
    // x is 1/40 = 0.025 and y is -10/40 = -0.25, so 30 gives 0.5. Empty, reversed and non-finite
    // ranges give 0, 0, and so does -3e38 to 3e38, whose ends are finite but whose difference
    // overflows a float.
    struct Range
    {
        float start, end, x, y;
    } ranges[] = {{10, 50, 0.025f, -0.25f}, {0, 0, 0, 0},   {50, 10, 0, 0},  {10, 10, 0, 0},
                  {nan, 50, 0, 0},          {10, nan, 0, 0}, {10, inf, 0, 0}, {-inf, 10, 0, 0},
                  {-3e38f, 3e38f, 0, 0},    {20, 10, 0, 0},  {10, 20, 0.1f, -1.0f}, {0, 4, 0.25f, 0}};
    for (const Range& r : ranges) {
        core::Vec2 p = engine::fogRangeParams(r.start, r.end);
        EXPECT_FLOAT_EQ(p.x, r.x) << r.start << " " << r.end;
        EXPECT_FLOAT_EQ(p.y, r.y) << r.start << " " << r.end;
    }
    // The density comes back negated, and a value that is not finite becomes 0.
    EXPECT_EQ(engine::fogDensityParam(0.5f), -0.5f);
    EXPECT_EQ(engine::fogDensityParam(nan), 0.0f);
    EXPECT_EQ(engine::fogDensityParam(-inf), 0.0f);

    // A camera at (5, 6, 7) turned 90 degrees about Y: the direction turns, keeps its length 2
    // and takes no translation.
    engine::Camera camera(1.0f, 1.0f, 0.5f, 100.0f);
    camera.setPosition(Vec3(5, 6, 7));
    camera.setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), kPi / 2));
    const core::Mat4x3& view = camera.getWorldToLocalMatrix();
    const Vec3 direction(2, 0, 0);
    const Vec3 turned = engine::fogLightDirectionInView(direction, view);
    // Transforms two points that differ by the direction and subtracts them, so the camera's
    // translation cancels out.
    const Vec3 expected = (Vec3(1, 1, 1) + direction) * view - Vec3(1, 1, 1) * view;
    EXPECT_NEAR(turned.x, expected.x, 1e-5f);
    EXPECT_NEAR(turned.y, expected.y, 1e-5f);
    EXPECT_NEAR(turned.z, expected.z, 1e-5f);
    EXPECT_NEAR(std::sqrt(turned.x * turned.x + turned.y * turned.y + turned.z * turned.z), 2.0f, 1e-5f);
    // A quarter turn about Y carries the x axis onto the z axis; the sign is left open here and
    // settled by the comparison above.
    EXPECT_NEAR(std::fabs(turned.z), 2.0f, 1e-5f);
}

TEST(FogParticleQuads, FourCornersPerParticle)
{
    const engine::FogParticle particles[2] = {{1, 2, 3, 0.25f, 0.75f}, {-4, 5, -6, 1, 2}};
    engine::FogParticleVertex out[8];
    engine::fillFogParticleQuads(particles, 2, out);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 2; ++i)
        for (int v = 0; v < 4; ++v) {
            const engine::FogParticleVertex& vertex = out[4 * i + v];
            const engine::FogParticle& p = particles[i];
            // The four vertices share the particle's position and its a and b; only the first two
            // texture coordinates tell the corners apart. Exact comparison works because the
            // values are copied, not computed.
            const float expected[7] = {p.x, p.y, p.z, corners[v][0], corners[v][1], p.a, p.b};
            const float got[7] = {vertex.position[0], vertex.position[1], vertex.position[2], vertex.texcoord[0],
                                  vertex.texcoord[1], vertex.texcoord[2], vertex.texcoord[3]};
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ(expected[k], got[k]) << i << " " << v << " " << k;
        }
}

} // namespace
