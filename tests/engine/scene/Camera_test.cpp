/*
 * Checks the camera's frustum planes, screen projection, rays and cached matrices against
 * independently built geometry. Planes keep points whose dot product with the normal is at least
 * d, with index 4 the near plane and 5 the far one. Random placements compare planes with frustum
 * corners and send rays through projection and back. The other tests cover exact edge values,
 * caches that must follow a moved parent, and a projection whose near plane collapses to zero.
 */
#include "engine/scene/Camera.h"

#include "engine/scene/QuadTreeSpatialDS.h"

#include "support/VecChecks.h"
#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using core::Mat3;
using core::Mat4;
using core::Mat4x3;
using core::Plane;
using core::Vec2;
using core::Vec3;
using engine::Camera;
using testing_support::expectVec;
using testing_support::kPi;

namespace {

void expectPlane(const Plane& p, const Plane& e, float tolerance)
{
    expectVec(p.normal, e.normal, tolerance);
    EXPECT_NEAR(p.d, e.d, tolerance * (1 + std::fabs(e.d)));
}

// Through three of the corners, facing the inside point.
Plane planeThrough(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& inside)
{
    Plane p(a, b, c);
    // The corner order may give either facing. Negating both normal and d keeps the same plane but
    // swaps its sides.
    if (core::dot(p.normal, inside) < p.d)
        p = Plane(-p.normal, -p.d);
    return p;
}

} // namespace

TEST(Camera, PlanesMatchFrustumCorners)
{
    const float fov = 1.1f, nearZ = 0.5f, farZ = 80.0f;
    // The fixed seed repeats a run on the same toolchain, but the distribution's values and the
    // evaluation order of constructor arguments may differ on another.
    std::mt19937 random(77);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int round = 0; round < 50; ++round) {
        const Vec3 axis = Vec3(unit(random), unit(random), unit(random)).normalized();
        const Mat4x3 place(Mat3::makeRotation(axis, 3 * unit(random)), Vec3(unit(random), unit(random), unit(random)) * 20);
        Camera camera(fov, 1.0f, nearZ, farZ);
        camera.setTransform(place);

        Vec3 k[8];
        core::computeFrustumCorners(k, fov, nearZ, farZ, place);
        // The mean of the eight corners lies within the convex frustum, so it can orient all six
        // planes. The sum relies on a default Vec3 being zero.
        Vec3 inside;
        for (const Vec3& v : k)
            inside += v * 0.125f;
        // Listed in getPlane's index order. Corners 0 to 3 are near and 4 to 7 far, so a side
        // plane takes two near corners and a far one.
        const Plane expected[6] = {
            planeThrough(k[0], k[3], k[4], inside), planeThrough(k[1], k[2], k[5], inside),
            planeThrough(k[2], k[3], k[6], inside), planeThrough(k[0], k[1], k[4], inside),
            planeThrough(k[0], k[1], k[2], inside), planeThrough(k[4], k[5], k[6], inside),
        };
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            expectPlane(camera.getPlane(i), expected[i], 2e-3f);
        }

        // A point on a world ray projects back to the screen point it came from.
        const Vec2 s((unit(random) + 1) / 2, (unit(random) + 1) / 2);
        const core::Ray ray = camera.getWorldRay(s);
        const Vec3 p = camera.projectWorldPoint(ray.origin + ray.direction * (nearZ + 40 * (unit(random) + 1)));
        EXPECT_NEAR(p.x, s.x, 1e-4f);
        EXPECT_NEAR(p.y, s.y, 1e-4f);
        EXPECT_GT(p.z, 0);
        EXPECT_LT(p.z, 1);
    }
}

TEST(Camera, EdgeCases)
{
    Camera camera(kPi / 2, 1.0f, 1.0f, 100.0f);
    EXPECT_NEAR(camera.getNear(), 1, 1e-4f);
    EXPECT_NEAR(camera.getFar(), 100, 1e-2f);
    expectPlane(camera.getPlane(4), Plane(Vec3(0, 0, 1), 1), 1e-5f);
    // The far limit z <= 100 is written as -z >= -100, hence the negative d.
    expectPlane(camera.getPlane(5), Plane(Vec3(0, 0, -1), -100), 1e-5f);

    const Vec3 ahead = camera.projectWorldPoint(Vec3(0, 0, 10));
    EXPECT_NEAR(ahead.x, 0.5f, 1e-6f);
    EXPECT_NEAR(ahead.y, 0.5f, 1e-6f);
    EXPECT_GT(ahead.z, 0);
    EXPECT_LT(ahead.z, 1);
    // A point behind the camera gives this exact value instead of a mirrored screen position; its
    // negative z tells it from a visible point.
    expectVec(camera.projectWorldPoint(Vec3(0, 0, -5)), Vec3(0, 0, -1), 0);
    // Screen y runs downwards.
    EXPECT_LT(camera.projectWorldPoint(Vec3(0, 3, 10)).y, 0.5f);

    const core::Ray centre = camera.getViewRay(Vec2(0.5f, 0.5f));
    expectVec(centre.origin, Vec3(0, 0, 0), 0);
    expectVec(centre.direction, Vec3(0, 0, 1), 1e-6f);
    const core::Ray corner = camera.getViewRay(Vec2(0, 0));
    EXPECT_LT(corner.direction.x, 0);
    EXPECT_GT(corner.direction.y, 0);
    EXPECT_GT(corner.direction.z, 0);
    EXPECT_NEAR(corner.direction.length(), 1, 1e-6f);

    // The world ray's direction is transformed but not normalized again, so a scale of 2 doubles
    // its length.
    camera.setTransform(Mat4x3::makeScale(2, 2, 2));
    EXPECT_NEAR(camera.getWorldRay(Vec2(0.3f, 0.8f)).direction.length(), 2, 1e-5f);
}

TEST(Camera, CachesFollowTheParent)
{
    engine::Node parent;
    Camera camera(1.0f, 0.75f, 1.0f, 50.0f);
    camera.addTo(&parent);
    // Copies, so that later recomputation in the camera cannot change them.
    const Mat4 before = camera.getViewProjectionMatrix();
    const Plane nearBefore = camera.getPlane(4);

    camera.setUserClipPlane(2, Plane(Vec3(0, 2, 0), 3));
    // Mask 4 is 1 << 2, the bit for plane 2. Neither call may alter the view projection, and the
    // plane comes back without being normalized.
    camera.setUserClipPlaneMask(4);
    EXPECT_EQ(camera.getUserClipPlane(2).normal.y, 2);
    EXPECT_EQ(camera.getUserClipPlane(2).d, 3);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(camera.getViewProjectionMatrix().m[i], before.m[i]);

    // The camera itself is not touched; its cached planes must still notice, moving the near plane
    // from d = 1 to 6.
    parent.move(Vec3(0, 0, 5));
    EXPECT_NEAR(camera.getPlane(4).d, nearBefore.d + 5, 1e-5f);
    const Vec3 p = camera.projectWorldPoint(Vec3(0, 0, 10));
    Mat4 inverse = camera.getInverseViewProjectionMatrix();
    // Undoes the screen mapping before the inverse: x = 0.5 returns to 0, and y = 0.25 becomes 0.5
    // because screen y runs down.
    const core::Vec4 back = core::Vec4((p.x - 0.5f) * 2, (0.5f - p.y) * 2, p.z, 1) * inverse;
    expectVec(Vec3(back.x / back.w, back.y / back.w, back.z / back.w), Vec3(0, 0, 10), 1e-3f);
}

TEST(Camera, DegenerateProjectionCullsNothing)
{
    Mat4 projection = Mat4::makePerspective(1.0f, 1.0f, 1.0f, 10.0f);
    // Clip z no longer depends on the point, so the near plane's normal has zero length and cannot
    // be normalized.
    for (int row = 0; row < 3; ++row)
        projection(row, 2) = 0;
    Camera camera(1.0f, 1.0f, 1.0f, 10.0f);
    camera.setProjectionMatrix(projection);
    const Plane& degenerate = camera.getPlane(4);
    expectVec(degenerate.normal, Vec3(0, 0, 0), 0);
    EXPECT_EQ(degenerate.d, 0);

    // Lies behind the camera, where a real near plane would cull it. With a zero plane the test is
    // 0 >= 0, which any box passes.
    testing_support::TestEntity behind(core::Box(Vec3(0, 0, -3), Vec3(1, 1, -2)));
    engine::QuadTreeSpatialDS tree(64, 3);
    tree.add(&behind);
    Plane planes[6];
    for (Plane& plane : planes)
        plane = degenerate;
    core::Array<engine::RenderEntity*> out;
    tree.queryFrustum(planes, 6, out);
    EXPECT_EQ(out.size(), 1);
}
