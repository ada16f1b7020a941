// The shadow maps' shared arithmetic: cascade splits, pool sizes and slots, the snapped
// directional projection, the cone-blur directions, the bake's face search, and the face tables
// against OpenGL's cube-map selection rule.
#include "core/src/Half"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

using core::Vec3;

namespace {

// OpenGL's rule: face coordinates (s, t) in -1..1 of face i give this direction.
Vec3 glCubeDirection(int face, float s, float t)
{
    switch (face) {
    case 0: return Vec3(1, -t, -s);
    case 1: return Vec3(-1, -t, s);
    case 2: return Vec3(s, 1, t);
    case 3: return Vec3(s, -1, -t);
    case 4: return Vec3(s, -t, 1);
    default: return Vec3(-s, -t, -1);
    }
}

TEST(ShadowMathTest, CascadeSplits)
{
    float d[5];
    ASSERT_TRUE(engine::computeCascadeSplits(1, 5000, 1000, d));
    const float expected[5] = {1, 79.16f, 172.29f, 349.55f, 1000};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(expected[i], d[i], 0.01f) << i;
    // Beyond the far plane the distance is cut to it.
    ASSERT_TRUE(engine::computeCascadeSplits(1, 1000, 5000, d));
    EXPECT_NEAR(349.55f, d[3], 0.01f);
    EXPECT_EQ(1000.0f, d[4]);

    const struct
    {
        float nearZ, farZ, distance;
    } degenerate[] = {{1, 100, 1}, {1, 100, 0}, {1, 0.5f, 100}, {0, 100, 50}, {-1, 100, 50},
                      {NAN, 100, 50}, {1, 100, NAN}, {1, INFINITY, INFINITY}};
    for (const auto& c : degenerate)
        EXPECT_FALSE(engine::computeCascadeSplits(c.nearZ, c.farZ, c.distance, d))
            << c.nearZ << " " << c.farZ << " " << c.distance;

    const core::Vec2 fade = engine::shadowFadeParams(1000, 100);
    EXPECT_NEAR(0.0f, 80 * fade.x + fade.y, 1e-5f);
    EXPECT_NEAR(1.0f, 100 * fade.x + fade.y, 1e-5f);
}

TEST(ShadowMathTest, PoolSizesAndSlots)
{
    const struct
    {
        int requested, limit, size, slot;
    } cases[] = {{0, 16384, 16, 4},       {-5, 16384, 16, 4},    {15, 16384, 16, 4},  {16, 16384, 16, 4},
                 {300, 16384, 512, 9},    {512, 16384, 512, 9},  {1024, 16384, 1024, 10},
                 {4096, 16384, 4096, 12}, {INT_MAX, 16384, 4096, 12}, {4096, 2048, 2048, 11},
                 {4096, 3000, 2048, 11},  {64, 8, 16, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.requested << " limit " << c.limit);
        const int size = engine::shadowPoolSize(c.requested, c.limit);
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.slot, engine::shadowPoolSlot(size));
        EXPECT_TRUE(engine::isShadowPoolSize(size));
    }
    EXPECT_EQ(0, engine::shadowPoolSlot(1));
    EXPECT_EQ(12, engine::shadowPoolSlot(300));
    for (int size : {0, -4, 3, 300, 8192, INT_MAX, INT_MIN})
        EXPECT_FALSE(engine::isShadowPoolSize(size)) << size;
    for (int size : {1, 2, 16, 2048, 4096})
        EXPECT_TRUE(engine::isShadowPoolSize(size)) << size;
}

TEST(ShadowMathTest, DirectionalProjectionIgnoresTurnsAndSnapsToTexels)
{
    engine::Camera camera(1.2f, 0.5625f, 0.5f, 100);
    core::Mat3 light;
    light.setFromDirection(Vec3(0.3f, -1, 0.5f).normalized());
    core::Mat4x3 worldToLight(light, Vec3(5, 20, -3));
    worldToLight.invertRigid();
    const int width = 512;
    const float h = float(width / 2);
    auto projection = [&] {
        return engine::directionalShadowProjection(worldToLight, camera.getLocalToWorldMatrix().translation(),
                                                   camera.getInverseProjectionMatrix(), camera.getNear(), 20,
                                                   width);
    };
    camera.setPosition(Vec3(1, 2, 3));
    const core::Mat4 before = projection();
    camera.setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), 1.0f));
    const core::Mat4 turned = projection();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(before.m[i], turned.m[i]) << i;

    for (float step : {0.001f, 0.013f, 0.05f, 0.37f}) {
        camera.setPosition(Vec3(1 + step, 2 - step, 3 + 2 * step));
        const core::Mat4 moved = projection();
        for (int c = 0; c < 2; ++c) {
            const float texels = moved(3, c) * h;
            EXPECT_NEAR(std::round(texels), texels, 1e-3f) << step;
        }
        // The camera stays inside the box.
        const core::Vec4 p = core::Vec4(camera.getLocalToWorldMatrix().translation(), 1) * moved;
        EXPECT_LT(std::fabs(p.x), 1.0f);
        EXPECT_LT(std::fabs(p.y), 1.0f);
        EXPECT_GT(p.z, 0.0f);
        EXPECT_LT(p.z, 1.0f);
    }
}

TEST(ShadowMathTest, BlurDirectionsStayInTheConeAndRepeat)
{
    for (float angle : {0.01f, 0.05235988f, 0.17453294f}) {
        Vec3 first[16], second[16];
        engine::cubeBlurSamples(angle, first);
        engine::cubeBlurSamples(angle, second);
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(1.0f, first[k].length(), 1e-5f);
            EXPECT_LE(std::acos(std::min(first[k].y, 1.0f)), angle / 2 + 1e-3f);
            EXPECT_EQ(first[k].x, second[k].x);
            EXPECT_EQ(first[k].y, second[k].y);
            EXPECT_EQ(first[k].z, second[k].z);
        }
    }
}

// Unorm16 texels as the first channel of stride-2 pairs, the second channel a decoy.
std::vector<uint16_t> pairs(const std::vector<uint16_t>& first)
{
    std::vector<uint16_t> texels(2 * first.size(), 7);
    for (size_t i = 0; i < first.size(); ++i)
        texels[2 * i] = first[i];
    return texels;
}

float unormDistance(const std::vector<uint16_t>& first, int size, float range)
{
    return engine::bakedFaceDistance(pairs(first).data(), size, 2, engine::ShadowTexelKind::Unorm16, range);
}

TEST(ShadowMathTest, FaceSearch)
{
    std::vector<uint16_t> clear(256 * 256, 65535);
    EXPECT_NEAR(0.9999846f * 10, unormDistance(clear, 256, 10), 1e-4f);
    EXPECT_NEAR(7 * 32768.0f / 65535.0f, unormDistance({32768}, 1, 7), 1e-5f);
    std::vector<uint16_t> empty(64 * 64, 0);
    EXPECT_EQ(0.0f, unormDistance(empty, 64, 10));
    // A flat wall at distance 3 of range 10: every texel holds |p| / r, the search finds 3.
    const int size = 64;
    std::vector<uint16_t> wall(size * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = 2.0f * x / (size - 1) - 1, v = 2.0f * y / (size - 1) - 1;
            wall[y * size + x] = uint16_t(std::lround(0.3f * std::sqrt(u * u + v * v + 1) * 65535));
        }
    EXPECT_NEAR(3.0f, unormDistance(wall, size, 10), 1e-3f);
}

TEST(ShadowMathTest, FaceSearchOfFourChannelHalfFloatsAndBadInput)
{
    // RGBA16F texels of 0.5 with 1.0 in the other channels: only the first is read.
    core::Half half, one;
    half.fromFloat(0.5f);
    one.fromFloat(1.0f);
    std::vector<uint16_t> texels;
    for (int i = 0; i < 4; ++i)
        texels.insert(texels.end(), {half.bits, one.bits, one.bits, one.bits});
    EXPECT_FLOAT_EQ(0.5f * 8, engine::bakedFaceDistance(texels.data(), 1, 4, engine::ShadowTexelKind::HalfFloat, 8));
    // Size 2: four corner texels at (+-1, +-1), each 0.5 / sqrt(3) along the axis.
    EXPECT_NEAR(0.5f / std::sqrt(3.0f) * 8,
                engine::bakedFaceDistance(texels.data(), 2, 4, engine::ShadowTexelKind::HalfFloat, 8), 1e-5f);
    EXPECT_EQ(0.0f, engine::bakedFaceDistance(nullptr, 1, 4, engine::ShadowTexelKind::HalfFloat, 8));
    EXPECT_EQ(0.0f, engine::bakedFaceDistance(texels.data(), 1, 1, engine::ShadowTexelKind::HalfFloat, 8));
}

// The shadow pass renders face i with g_cubeFaceBases[i] and a y flip; the light pass looks the
// same direction up by OpenGL's rule: both must land on the same texel. The blur's M_i must
// give OpenGL's direction of a face coordinate.
TEST(ShadowMathTest, FaceTablesFollowTheGLCubeLayout)
{
    const float coords[][2] = {{0, 0}, {0.5f, 0}, {0, 0.5f}, {-0.3f, 0.7f}, {0.9f, -0.6f}};
    for (int face = 0; face < 6; ++face) {
        for (const auto& st : coords) {
            SCOPED_TRACE(::testing::Message() << "face " << face << " s " << st[0] << " t " << st[1]);
            const Vec3 d = glCubeDirection(face, st[0], st[1]);
            const Vec3 blurred = Vec3(st[0], st[1], 1) * [&] {
                core::Mat3 m = engine::g_cubeBlurFaceRotations[face];
                m.transpose();
                return m;
            }();
            EXPECT_NEAR(d.x, blurred.x, 1e-6f);
            EXPECT_NEAR(d.y, blurred.y, 1e-6f);
            EXPECT_NEAR(d.z, blurred.z, 1e-6f);
            // Into the face camera's view; x / z and the flipped y / z are the window's s, t.
            const core::Mat3& basis = engine::g_cubeFaceBases[face];
            const Vec3 view(core::dot(d, basis.row(0)), core::dot(d, basis.row(1)), core::dot(d, basis.row(2)));
            ASSERT_GT(view.z, 0.0f);
            EXPECT_NEAR(st[0], view.x / view.z, 1e-6f);
            EXPECT_NEAR(st[1], -view.y / view.z, 1e-6f);
        }
    }
}

TEST(ShadowMathTest, DegenerateLightsTakeNoMap)
{
    EXPECT_TRUE(engine::pointShadowUsable(0.2f));
    for (float range : {0.0f, 0.05f, 0.1f, -1.0f, NAN, INFINITY})
        EXPECT_FALSE(engine::pointShadowUsable(range)) << range;
    EXPECT_TRUE(engine::spotShadowUsable(5, 1.0f));
    for (float angle : {0.0f, -0.5f, 3.1415927f, 4.0f, NAN})
        EXPECT_FALSE(engine::spotShadowUsable(5, angle)) << angle;
    EXPECT_FALSE(engine::spotShadowUsable(0.05f, 1.0f));
}

} // namespace
