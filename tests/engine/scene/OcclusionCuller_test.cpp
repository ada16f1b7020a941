#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/OcclusionCuller.h"
#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using engine::OcclusionCuller;
using testing_support::TestEntity;

namespace {

const int W = OcclusionCuller::kWidth;
const int H = OcclusionCuller::kHeight;

std::vector<float> bufferOf(const OcclusionCuller& culler)
{
    return std::vector<float>(culler.getDepthBuffer(), culler.getDepthBuffer() + W * H);
}

int coveredCount(const OcclusionCuller& culler)
{
    int n = 0;
    for (float d : bufferOf(culler))
        n += d < 1.0f;
    return n;
}

// A camera at the origin looking along +Z: a quarter turn of view, near 1, far 100.
core::ScopedPtr<engine::Camera> makeCamera()
{
    return core::ScopedPtr<engine::Camera>(new engine::Camera(static_cast<float>(M_PI) / 2, 70.0f / 128, 1, 100));
}

// Depth of view distance z with that camera.
float depthAt(float z)
{
    return 100 * (z - 1) / (99 * z);
}

engine::Mesh* triangleMesh(const std::vector<core::Vec3>& points)
{
    engine::Mesh* mesh = new engine::Mesh(static_cast<int>(points.size()));
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, points.data());
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < points.size(); ++i)
        indices.push_back(static_cast<uint32_t>(i));
    mesh->setIndices(indices.data(), static_cast<int>(indices.size()));
    return mesh;
}

// The full buffer at the depth, in two clockwise triangles.
void fillScreen(OcclusionCuller& culler, float depth)
{
    culler.rasterizeTriangle(core::Vec3(-10, -10, depth), core::Vec3(200, -10, depth), core::Vec3(200, 100, depth));
    culler.rasterizeTriangle(core::Vec3(-10, -10, depth), core::Vec3(200, 100, depth), core::Vec3(-10, 100, depth));
}

int cull(OcclusionCuller& culler, std::vector<engine::RenderEntity*>& list, engine::Camera* camera)
{
    return culler._OcclusionCullTestAABBs(list.data(), static_cast<int>(list.size()), camera);
}

class OcclusionCullerTest : public ::testing::Test
{
protected:
    OcclusionCullerTest() : camera(makeCamera()) { culler.beginOccluders(camera.get()); }

    OcclusionCuller culler;
    core::ScopedPtr<engine::Camera> camera;
};

} // namespace

TEST_F(OcclusionCullerTest, RandomTrianglesCoverExactlyThePixelsOfTheirEdgeTests)
{
    std::mt19937 random(20);
    std::uniform_real_distribution<float> coordinate(-40, 170);
    std::uniform_real_distribution<float> depth(0, 0.9f);
    for (int t = 0; t < 3000; ++t) {
        core::Vec3 p[3];
        for (core::Vec3& v : p)
            v = core::Vec3(coordinate(random), coordinate(random) * 0.6f, depth(random));
        culler.beginOccluders(camera.get());
        culler.rasterizeTriangle(p[0], p[1], p[2]);

        int64_t x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = static_cast<int64_t>(p[i].x + 0.5f);
            y[i] = static_cast<int64_t>(p[i].y + 0.5f);
        }
        const int64_t e = (y[2] - y[0]) * (x[1] - x[0]) - (x[0] - x[2]) * (y[0] - y[1]);
        const int64_t minX = std::max<int64_t>(0, std::min({x[0], x[1], x[2]})) & ~1;
        const int64_t maxX = std::min<int64_t>(W, std::max({x[0], x[1], x[2]}));
        const int64_t minY = std::max<int64_t>(0, std::min({y[0], y[1], y[2]})) & ~1;
        const int64_t maxY = std::min<int64_t>(H, std::max({y[0], y[1], y[2]}));
        const float lo = std::min({p[0].z, p[1].z, p[2].z});
        const float hi = std::max({p[0].z, p[1].z, p[2].z});
        for (int py = 0; py < H; ++py) {
            for (int px = 0; px < W; ++px) {
                // From scratch at every pixel, exactly.
                int64_t w0 = (y[1] - y[2]) * px + (x[2] - x[1]) * py + (y[2] * x[1] - x[2] * y[1]);
                int64_t w1 = (y[2] - y[0]) * px + (x[0] - x[2]) * py + (x[2] * y[0] - y[2] * x[0]);
                int64_t w2 = (y[0] - y[1]) * px + (x[1] - x[0]) * py + (x[0] * y[1] - x[1] * y[0]);
                bool inside = e > 0 && px >= minX && px < maxX && py >= minY && py < maxY && w0 >= 0 && w1 >= 0 &&
                              w2 >= 0;
                float d = culler.getDepth(px, py);
                ASSERT_EQ(inside, d < 1.0f) << "triangle " << t << " pixel " << px << "," << py;
                if (inside) {
                    ASSERT_GE(d, lo - 1e-5f) << t;
                    ASSERT_LE(d, hi + 1e-5f) << t;
                }
            }
        }
    }
}

TEST_F(OcclusionCullerTest, RasteriserBoundsAndWinding)
{
    // Largest x 20: column 20 is never written; beyond 127, the last column is.
    culler.rasterizeTriangle(core::Vec3(0, 0, 0.5f), core::Vec3(20, 0, 0.5f), core::Vec3(0, 40, 0.5f));
    EXPECT_LT(culler.getDepth(19, 0), 1.0f);
    EXPECT_EQ(1.0f, culler.getDepth(20, 0));
    culler.beginOccluders(camera.get());
    culler.rasterizeTriangle(core::Vec3(100, 0, 0.5f), core::Vec3(300, 0, 0.5f), core::Vec3(100, 200, 0.5f));
    EXPECT_LT(culler.getDepth(127, 0), 1.0f);
    EXPECT_LT(culler.getDepth(100, 69), 1.0f);
    culler.beginOccluders(camera.get());
    culler.rasterizeTriangle(core::Vec3(0, 0, 0.5f), core::Vec3(60, 0, 0.5f), core::Vec3(0, 69, 0.5f));
    EXPECT_LT(culler.getDepth(0, 68), 1.0f);
    EXPECT_EQ(1.0f, culler.getDepth(0, 69)) << "the largest row is exclusive";

    // The other winding, and triangles without area (whose depth would divide by zero).
    culler.beginOccluders(camera.get());
    culler.rasterizeTriangle(core::Vec3(0, 0, 0.5f), core::Vec3(0, 40, 0.5f), core::Vec3(20, 0, 0.5f));
    culler.rasterizeTriangle(core::Vec3(10, 10, 0), core::Vec3(20, 20, 0.5f), core::Vec3(30, 30, 1));
    culler.rasterizeTriangle(core::Vec3(5, 5, 0), core::Vec3(5, 5, 0.2f), core::Vec3(5, 5, 0.4f));
    EXPECT_EQ(0, coveredCount(culler));
}

TEST_F(OcclusionCullerTest, HugeCoordinatesAreClamped)
{
    // What W = 1e-30 makes of a vertex: far outside, and past any int.
    culler.rasterizeTriangle(core::Vec3(-1e32f, -1e32f, 0.5f), core::Vec3(1e32f, -1e32f, 0.5f),
                             core::Vec3(1e32f, 1e32f, 0.5f));
    EXPECT_LT(culler.getDepth(127, 0), 1.0f);
    EXPECT_EQ(1.0f, culler.getDepth(0, 69));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    culler.rasterizeTriangle(core::Vec3(nan, 0, 0), core::Vec3(10, nan, 0), core::Vec3(INFINITY, -INFINITY, 0));
}

TEST_F(OcclusionCullerTest, NearPlaneClipping)
{
    core::Vec3 out[4];
    // One vertex behind the plane z = 1: two intersections replace it.
    const core::Vec3 one[3] = {core::Vec3(0, 0, 3), core::Vec3(2, 0, 3), core::Vec3(0, 0, -1)};
    ASSERT_EQ(4, OcclusionCuller::clipNear(one, 3, 1, out));
    int onPlane = 0;
    for (const core::Vec3& v : out)
        onPlane += v.z == 1.0f;
    EXPECT_EQ(2, onPlane);
    const core::Vec3 two[3] = {core::Vec3(0, 0, 3), core::Vec3(2, 0, -1), core::Vec3(0, 0, -1)};
    EXPECT_EQ(3, OcclusionCuller::clipNear(two, 3, 1, out));
    const core::Vec3 behind[3] = {core::Vec3(0, 0, 1), core::Vec3(2, 0, 0), core::Vec3(0, 0, -1)};
    EXPECT_EQ(0, OcclusionCuller::clipNear(behind, 3, 1, out)) << "a vertex on the plane counts as outside";

    // Through the mesh path: the straddling triangle draws as the two triangles of its clip.
    core::ScopedPtr<engine::Mesh> mesh(triangleMesh({core::Vec3(-2, -1, 3), core::Vec3(2, -1, 3), core::Vec3(0, 1, -1)}));
    // Clockwise on the buffer: the lower edge (y up becomes rows down) runs left to right.
    culler.renderOccluder(*mesh, core::Mat4x3(), 1);
    if (coveredCount(culler) == 0) {
        core::ScopedPtr<engine::Mesh> flipped(
            triangleMesh({core::Vec3(2, -1, 3), core::Vec3(-2, -1, 3), core::Vec3(0, 1, -1)}));
        culler.renderOccluder(*flipped, core::Mat4x3(), 1);
    }
    EXPECT_GT(coveredCount(culler), 0);
    float nearest = 1;
    for (float d : bufferOf(culler))
        nearest = std::min(nearest, d);
    EXPECT_NEAR(0, nearest, 0.02f) << "the clipped edge lies on the near plane";
}

TEST_F(OcclusionCullerTest, AScaledOccluderCrossingTheNearPlaneIsClipped)
{
    // A slanted floor in both windings, within radius 1.5 of its centre.
    const std::vector<core::Vec3> corners = {core::Vec3(-1, -0.3f, -1), core::Vec3(1, -0.3f, -1),
                                             core::Vec3(1, -0.1f, 1), core::Vec3(-1, -0.1f, 1)};
    auto floor = [&](float scale) {
        std::vector<core::Vec3> points;
        for (int t : {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0})
            points.push_back(corners[t] * scale);
        return triangleMesh(points);
    };
    // In front by its mesh radius, but scaled by 10 it reaches behind the camera.
    core::ScopedPtr<engine::Mesh> small(floor(1));
    core::Mat4x3 world = core::Mat4x3::makeScale(10, 10, 10);
    world.setTranslation(core::Vec3(0, 0, 5));
    culler.renderOccluder(*small, world, 1.5f);
    const std::vector<float> scaled = bufferOf(culler);

    // The same floor with the scale baked into its vertices: the radius knows it.
    core::ScopedPtr<engine::Mesh> big(floor(10));
    culler.beginOccluders(camera.get());
    culler.renderOccluder(*big, core::Mat4x3::makeTranslation(0, 0, 5), 15);
    EXPECT_EQ(bufferOf(culler), scaled);
    EXPECT_GT(coveredCount(culler), W * H / 4);

    // A vertex exactly on the camera plane while the node is in front: W = 0 on the direct path.
    core::ScopedPtr<engine::Mesh> flat(triangleMesh({core::Vec3(-1, -1, -50), core::Vec3(1, -1, 0), core::Vec3(0, 1, 0)}));
    culler.beginOccluders(camera.get());
    culler.renderOccluder(*flat, core::Mat4x3::makeTranslation(0, 0, 50), 0);
    for (float d : bufferOf(culler))
        ASSERT_TRUE(std::isfinite(d));
}

TEST_F(OcclusionCullerTest, TinyWFromTheProjection)
{
    // A projection whose w is z x 1e-30: every vertex on the direct path has W near zero.
    core::Mat4 projection = camera->getProjectionMatrix();
    projection.m[11] = 1e-30f;
    camera->setProjectionMatrix(projection);
    culler.beginOccluders(camera.get());
    core::ScopedPtr<engine::Mesh> box(engine::Mesh::createBox(2, 2, 2));
    culler.renderOccluder(*box, core::Mat4x3::makeTranslation(0, 0, 20), box->getBoundingSphere().radius);
    for (float d : bufferOf(culler))
        ASSERT_FALSE(std::isnan(d));
}

TEST_F(OcclusionCullerTest, BadOccluderMeshesAreSkipped)
{
    // Positions as Float x 2, and a triangle naming vertex 7 of 3.
    core::ScopedPtr<engine::Mesh> twoD(new engine::Mesh(3));
    const float xy[] = {-1, -1, 1, -1, 0, 1};
    twoD->setVertexArray(engine::Mesh::Position, engine::Float, 2, xy);
    const uint32_t indices[] = {0, 1, 2};
    twoD->setIndices(indices, 3);
    culler.renderOccluder(*twoD, core::Mat4x3::makeTranslation(0, 0, 5), 1);
    core::ScopedPtr<engine::Mesh> broken(triangleMesh({core::Vec3(-5, -5, 5), core::Vec3(5, -5, 5), core::Vec3(0, 5, 5)}));
    const uint32_t bad[] = {0, 1, 7, 2, 1, 0};
    broken->setIndices(bad, 6);
    culler.renderOccluder(*broken, core::Mat4x3(), 0);
    culler.renderOccluder(*broken, core::Mat4x3::makeTranslation(0, 0, 50), 0);
    const std::vector<float> drawn = bufferOf(culler);
    // Only the good triangle, both ways round, drew anything.
    culler.beginOccluders(camera.get());
    const uint32_t good[] = {2, 1, 0};
    broken->setIndices(good, 3);
    culler.renderOccluder(*broken, core::Mat4x3(), 0);
    culler.renderOccluder(*broken, core::Mat4x3::makeTranslation(0, 0, 50), 0);
    EXPECT_EQ(bufferOf(culler), drawn);
}

TEST_F(OcclusionCullerTest, BoxesAgainstTheBuffer)
{
    TestEntity inFront(core::Box(core::Vec3(-1, -1, 1.2f), core::Vec3(1, 1, 1.5f)));
    TestEntity behind(core::Box(core::Vec3(-1, -1, 10), core::Vec3(1, 1, 11)));
    TestEntity straddling(core::Box(core::Vec3(-1, -1, -1), core::Vec3(1, 1, 30)));
    TestEntity unbounded;
    unbounded.setUnboundedFlag(true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TestEntity broken(core::Box(core::Vec3(nan, 0, 10), core::Vec3(1, nan, 11)));
    TestEntity huge(core::Box(core::Vec3(-1e30f, -1e30f, 10), core::Vec3(1e30f, 1e30f, 11)));

    // An empty buffer keeps every box in front of the camera.
    std::vector<engine::RenderEntity*> list = {&inFront, &behind, &straddling, &broken, &huge};
    EXPECT_EQ(5, cull(culler, list, camera.get()));

    fillScreen(culler, depthAt(5));
    list = {&behind, &inFront, &unbounded, &straddling, &broken};
    ASSERT_EQ(4, cull(culler, list, camera.get()));
    EXPECT_EQ((std::vector<engine::RenderEntity*>{&inFront, &unbounded, &straddling, &broken, &behind}), list)
        << "survivors first in their order, the dropped one kept behind them";

    list = {&huge};
    EXPECT_EQ(0, cull(culler, list, camera.get())) << "clamped to the whole buffer, all of it nearer";

    // P hidden, Q visible, R unbounded.
    culler.beginOccluders(camera.get());
    culler.rasterizeTriangle(core::Vec3(0, 0, 0.1f), core::Vec3(64, 0, 0.1f), core::Vec3(0, 70, 0.1f));
    culler.rasterizeTriangle(core::Vec3(64, 0, 0.1f), core::Vec3(64, 70, 0.1f), core::Vec3(0, 70, 0.1f));
    TestEntity p(core::Box(core::Vec3(-4, -1, 10), core::Vec3(-3, 1, 11)));
    TestEntity q(core::Box(core::Vec3(3, -1, 10), core::Vec3(4, 1, 11)));
    list = {&p, &q, &unbounded};
    ASSERT_EQ(2, cull(culler, list, camera.get()));
    EXPECT_EQ(&q, list[0]);
    EXPECT_EQ(&unbounded, list[1]);
}

// The box test against the eight corners taken one by one, each product summed in the order
// x, y, z, translation, and every pixel of the rectangle read: random boxes in view, off to the
// sides, crossing the near plane and behind the camera, over a buffer of random occluders at
// random depths.
TEST_F(OcclusionCullerTest, BoxTestAgreesWithTheEightCornerTest)
{
    auto cornerTest = [&](const core::Box& box) {
        const float* m = camera->getViewProjectionMatrix().m;
        float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY, minZ = INFINITY;
        for (int k = 0; k < 8; ++k) {
            const core::Vec3 c(k & 4 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                               k & 1 ? box.max.z : box.min.z);
            const float x = c.x * m[0] + c.y * m[4] + c.z * m[8] + m[12];
            const float y = c.x * m[1] + c.y * m[5] + c.z * m[9] + m[13];
            const float z = c.x * m[2] + c.y * m[6] + c.z * m[10] + m[14];
            const float w = c.x * m[3] + c.y * m[7] + c.z * m[11] + m[15];
            if (!(w > 0) || !std::isfinite(x / w) || !std::isfinite(y / w) || !std::isfinite(z / w))
                return true;
            minX = std::min(minX, x / w);
            maxX = std::max(maxX, x / w);
            minY = std::min(minY, y / w);
            maxY = std::max(maxY, y / w);
            minZ = std::min(minZ, z / w);
        }
        const int left = std::clamp(static_cast<int>(minX * 64 + 64 + 0.5f) - 1, 0, W - 1);
        const int right = std::clamp(static_cast<int>(maxX * 64 + 64 + 0.5f) + 1, 0, W - 1);
        const int top = std::clamp(static_cast<int>(35 - maxY * 35 + 0.5f) - 1, 0, H - 1);
        const int bottom = std::clamp(static_cast<int>(35 - minY * 35 + 0.5f) + 1, 0, H - 1);
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                if (culler.getDepth(x, y) > minZ)
                    return true;
            }
        }
        return false;
    };

    std::mt19937 random(41);
    std::uniform_real_distribution<float> unit(0, 1);
    auto between = [&](float a, float b) { return a + (b - a) * unit(random); };
    int kept = 0, dropped = 0, nearCrossing = 0;
    for (int round = 0; round < 40; ++round) {
        culler.beginOccluders(camera.get());
        for (int t = 0; t < 30; ++t) {
            const core::Vec3 c(between(-20, 150), between(-20, 90), between(0.02f, 0.9f));
            const float r = between(5, 60);
            culler.rasterizeTriangle(c + core::Vec3(-r, -r, 0), c + core::Vec3(r, -r, 0.02f),
                                     c + core::Vec3(0, r, -0.01f));
        }
        std::vector<std::unique_ptr<TestEntity>> entities;
        std::vector<engine::RenderEntity*> list;
        for (int i = 0; i < 250; ++i) {
            const float z = between(-5, 90);
            const float spread = (z > 0 ? z : 5) * between(0.2f, 2.5f);
            const core::Vec3 c(between(-1, 1) * spread, between(-1, 1) * spread * 0.6f, z);
            const float size = std::pow(10.0f, between(-2, 1.3f));
            const core::Vec3 h(size * between(0.2f, 1), size * between(0.2f, 1), size * between(0.2f, 1));
            entities.push_back(std::make_unique<TestEntity>(core::Box(c - h, c + h)));
            list.push_back(entities.back().get());
            nearCrossing += c.z - h.z < 1 && c.z + h.z > 1;
        }
        std::vector<engine::RenderEntity*> expected, hidden;
        for (engine::RenderEntity* e : list)
            (cornerTest(e->getWorldBounds()) ? expected : hidden).push_back(e);
        const int survivors = cull(culler, list, camera.get());
        ASSERT_EQ(static_cast<int>(expected.size()), survivors) << "round " << round;
        ASSERT_EQ(expected, std::vector<engine::RenderEntity*>(list.begin(), list.begin() + survivors))
            << "round " << round;
        kept += survivors;
        dropped += static_cast<int>(hidden.size());
    }
    // Both answers, and boxes across the near plane, were well represented.
    EXPECT_GT(kept, 1000);
    EXPECT_GT(dropped, 1000);
    EXPECT_GT(nearCrossing, 200);
}

TEST_F(OcclusionCullerTest, PointLightFacesBehindAnOccluder)
{
    // Looking along +X at a light at the origin: its -Z face lies to one side of the screen.
    camera->setPosition(core::Vec3(-20, 0, 0));
    camera->lookAt(core::Vec3(0, 0, 0));
    engine::LightEntity light(engine::LightEntity::Point);
    light.setLightRange(5);
    EXPECT_EQ(63, culler._OcclusionCullTestPointLight(&light, camera.get())) << "an empty buffer hides nothing";

    core::Vec4 side = core::Vec4(core::Vec3(0, 0, -5), 1) * camera->getViewProjectionMatrix();
    const bool left = side.x / side.w < 0;
    // The -Z pyramid's half of the screen, a little past the centre, nearer than the light.
    const float x0 = left ? -10.0f : 60.0f;
    const float x1 = left ? 68.0f : 200.0f;
    culler.beginOccluders(camera.get());
    culler.rasterizeTriangle(core::Vec3(x0, -10, 0), core::Vec3(x1, -10, 0), core::Vec3(x1, 100, 0));
    culler.rasterizeTriangle(core::Vec3(x0, -10, 0), core::Vec3(x1, 100, 0), core::Vec3(x0, 100, 0));
    EXPECT_EQ(31, culler._OcclusionCullTestPointLight(&light, camera.get()));

    light.setLightRange(0.5f);
    camera->setPosition(core::Vec3(0, 0, -0.1f));
    EXPECT_EQ(63, culler._OcclusionCullTestPointLight(&light, camera.get())) << "corners behind the camera keep every face";
}

TEST_F(OcclusionCullerTest, OccluderEntitiesRenderTheirMeshesAtTheirNodes)
{
    // Shared: the entity holds the mesh too.
    core::SharedPtr<engine::Mesh> mesh(engine::Mesh::createBox(4, 4, 1));
    engine::Node node;
    core::SharedPtr<engine::OccluderEntity> occluder(new engine::OccluderEntity(mesh.get()));
    node.setRenderEntity(occluder.get());
    node.setPosition(core::Vec3(1, 0, 10));
    engine::OccluderEntity empty;
    TestEntity other(core::Box(core::Vec3(-9, -9, 2), core::Vec3(9, 9, 3)));
    engine::RenderEntity* list[] = {occluder.get(), &empty, &other};
    culler._RenderOccluders(list, 3, camera.get());
    const std::vector<float> drawn = bufferOf(culler);
    EXPECT_GT(coveredCount(culler), 0);

    culler.beginOccluders(camera.get());
    culler.renderOccluder(*mesh, core::Mat4x3::makeTranslation(1, 0, 10), occluder->getRadius());
    EXPECT_EQ(bufferOf(culler), drawn);
    node.setRenderEntity(nullptr);
}
