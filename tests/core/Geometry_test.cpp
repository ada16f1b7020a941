/*
 * Checks the core geometry functions against cases worked out by hand: overlap tests, ray casts,
 * barycentric weights, and transforms of boxes, planes and frusta. Most tests walk a table of
 * inputs with expected results, chosen at the exact limit where shapes touch and just past it. Ray
 * tests also check the output parameters, which are filled with a marker value before the call, so
 * the tests fix what a miss writes as well as what it returns. The frustum tests rely on the plane
 * convention that the earlier ones set: a point is in front of a plane when dot(normal, point) >=
 * d.
 */
#include "core/src/Geometry"

#include "support/VecChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using core::Box;
using core::Mat4;
using core::Mat4x3;
using core::Plane;
using core::Ray;
using core::Sphere;
using core::Vec2;
using core::Vec3;
using core::Vec4;
using testing_support::expectVec;
using testing_support::kPi;

namespace {

// Every ordered comparison with NaN is false, so a NaN input shows which way round a function
// makes its comparisons.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Put into output parameters before a call; it equals no expected result in the tables, so finding
// it afterwards means the call wrote nothing. It is exact in binary, so it can be compared for
// equality.
const float kUntouched = -1234.5f;

const Box kUnit(Vec3(0, 0, 0), Vec3(1, 1, 1));

// With tolerance 0 the components must match exactly, though 0 and -0 still count as equal. d is
// the dot product of the normal with a point on the plane, not its negative.
void expectPlane(const Plane& p, float nx, float ny, float nz, float d, float tolerance)
{
    EXPECT_NEAR(p.normal.x, nx, tolerance);
    EXPECT_NEAR(p.normal.y, ny, tolerance);
    EXPECT_NEAR(p.normal.z, nz, tolerance);
    EXPECT_NEAR(p.d, d, tolerance);
}

} // namespace

// Boxes are closed: sharing one corner is an overlap, as in the first case at (1, 1, 1). A gap on
// a single axis is enough to separate them, as in the fourth, where b ends at z = -0.01 below the
// unit box's 0.
TEST(Geometry, BoxesOverlapWhenTouching)
{
    struct Case
    {
        Box b;
        bool overlaps;
    };
    const Case cases[] = {
        {Box(Vec3(1, 1, 1), Vec3(2, 2, 2)), true},
        {Box(Vec3(1.01f, 0, 0), Vec3(2, 1, 1)), false},
        {Box(Vec3(0, -2, 0), Vec3(1, 0, 1)), true},
        {Box(Vec3(0, 0, -2), Vec3(1, 1, -0.01f)), false},
        {Box(Vec3(0.2f, 0.2f, 0.2f), Vec3(0.3f, 0.3f, 0.3f)), true},
        {Box(Vec3(-5, -5, -5), Vec3(5, 5, 5)), true},
        {Box(Vec3(0, 1.5f, 0), Vec3(1, 2, 1)), false},
    };
    for (const Case& c : cases) {
        // Run with the arguments both ways round, since the answer must not depend on their order.
        EXPECT_EQ(core::intersects(kUnit, c.b), c.overlaps);
        EXPECT_EQ(core::intersects(c.b, kUnit), c.overlaps);
    }
}

TEST(Geometry, SpheresAgainstBoxesAndSpheres)
{
    struct Case
    {
        Sphere s;
        bool overlaps;
    };
    // Sphere tests compare the squared distance to the nearest box point with the squared radius.
    // At 1.6 on each axis that is 3 * 0.36 = 1.08, more than 1, though each face is just 0.6 away;
    // at 1.5 it is 0.75, a hit.
    const Case cases[] = {
        {Sphere(Vec3(2, 0.5f, 0.5f), 1), true},
        {Sphere(Vec3(2.01f, 0.5f, 0.5f), 1), false},
        {Sphere(Vec3(0.5f, 0.5f, 0.5f), 0.1f), true},
        // beyond a corner: the distance is to the corner, not the faces
        {Sphere(Vec3(1.6f, 1.6f, 1.6f), 1), false},
        {Sphere(Vec3(1.5f, 1.5f, 1.5f), 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::intersects(c.s, kUnit), c.overlaps);

    // Each axis adds the square of its overshoot: x is 1 below the minimum, y is within the box
    // and adds 0, z is 2 above the maximum.
    EXPECT_FLOAT_EQ(core::squaredDistancePointBox(Vec3(-1, 0.5f, 3), kUnit), 1 + 4);

    // The radii add up to 3, exactly the centre distance, so the spheres touch. Moving one by 0.1
    // in y makes the squared distance 9.01 against 9.
    EXPECT_TRUE(core::intersects(Sphere(Vec3(0, 0, 0), 1), Sphere(Vec3(3, 0, 0), 2)));
    EXPECT_FALSE(core::intersects(Sphere(Vec3(0, 0, 0), 1), Sphere(Vec3(3, 0.1f, 0), 2)));
}

// A plane stands for a half-space here, so a box wholly in front also overlaps. Only the corner
// farthest along the normal decides: for (0.6, 0.8, 0) it is at 1.4, beyond d = 0.5.
TEST(Geometry, BoxAgainstPlanes)
{
    struct Case
    {
        Plane p;
        bool overlaps;
    };
    const Case cases[] = {
        {Plane(Vec3(1, 0, 0), 1), true},      // touching the face x = 1
        {Plane(Vec3(1, 0, 0), 1.01f), false}, // wholly behind
        {Plane(Vec3(-1, 0, 0), 0), true},     // touching from the other side
        {Plane(Vec3(-1, 0, 0), 0.01f), false},
        {Plane(Vec3(0.6f, 0.8f, 0), 0.5f), true}, // straddling
        {Plane(Vec3(0, 0, 1), -5), true},         // wholly in front
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::intersects(kUnit, c.p), c.overlaps);

    // The unit box passes the first and third planes and fails the second, which needs x >= 2. A
    // count of 1 therefore passes and 2 fails, and the passing third plane must not undo that
    // failure. With a count of zero or less no plane can reject the box.
    const Plane planes[3] = {Plane(Vec3(0, 0, 1), -5), Plane(Vec3(1, 0, 0), 2), Plane(Vec3(0, 1, 0), 0)};
    EXPECT_TRUE(core::intersects(kUnit, planes, 0));
    EXPECT_TRUE(core::intersects(kUnit, planes, -1));
    EXPECT_TRUE(core::intersects(kUnit, planes, 1));
    EXPECT_FALSE(core::intersects(kUnit, planes, 2));
    EXPECT_FALSE(core::intersects(kUnit, planes, 3));
}

// The box test rejects on a comparison that finds a gap, which NaN never satisfies, while the
// plane test accepts on a comparison that NaN fails. Rewriting either condition as its logical
// opposite looks equivalent but changes these results.
TEST(Geometry, NonNumberBoxesPassTheBoxTestAndFailThePlaneTests)
{
    const Box nan(Vec3(kNaN, kNaN, kNaN), Vec3(kNaN, kNaN, kNaN));
    EXPECT_TRUE(core::intersects(nan, kUnit));
    EXPECT_TRUE(core::intersects(kUnit, nan));

    // Any ordinary box near the origin passes y >= -100, so a false result here comes from the NaN
    // alone.
    const Plane plane(Vec3(0, 1, 0), -100);
    EXPECT_FALSE(core::intersects(nan, plane));
    EXPECT_FALSE(core::intersects(nan, &plane, 1));
    EXPECT_TRUE(core::intersects(nan, &plane, 0));
}

TEST(Geometry, TwoDimensionalForms)
{
    // Rectangles are packed as minimum x, minimum y, maximum x, maximum y, and circles as centre
    // x, centre y, radius.
    const Vec4 rect(0, 0, 1, 1);
    EXPECT_TRUE(core::rectsOverlap(rect, Vec4(1, 1, 2, 2)));
    EXPECT_FALSE(core::rectsOverlap(rect, Vec4(1.01f, 0, 2, 1)));
    EXPECT_FALSE(core::rectsOverlap(rect, Vec4(0, -2, 1, -0.5f)));
    EXPECT_TRUE(core::circlesOverlap(Vec3(0, 0, 1), Vec3(3, 0, 2)));
    EXPECT_FALSE(core::circlesOverlap(Vec3(0, 0, 1), Vec3(3, 0.1f, 2)));
    EXPECT_FLOAT_EQ(core::squaredDistancePointRect(Vec2(3, -1), rect), 4 + 1);
    EXPECT_TRUE(core::circleOverlapsRect(Vec3(2, 0.5f, 1), rect));
    // The corner (1, 1) is 0.8 away on each axis, so the squared distance is 1.28 against a
    // squared radius of 1.
    EXPECT_FALSE(core::circleOverlapsRect(Vec3(1.8f, 1.8f, 1), rect));
}

TEST(Geometry, SlabRayBox)
{
    const Box box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    struct Case
    {
        Vec3 origin, direction;
        float tStart;
        bool hit;
        float t;
    };
    // The ray hits when its intervals inside the three slabs and the range from tStart on share a
    // value, and t is the first such value. From (-5, -2.9, 0) along (1, 1, 0), y is left at t =
    // 3.9 before x is entered at 4, so it misses. A direction of 1e-7 would reach the box at t =
    // 4e7, but so small a component is treated as parallel.
    const Case cases[] = {
        {Vec3(-5, 0, 0), Vec3(1, 0, 0), 0, true, 4},
        {Vec3(-5, 1, 0), Vec3(1, 0, 0), 0, true, 4}, // grazing the face y = 1
        {Vec3(-5, 1, 1), Vec3(1, 0, 0), 0, true, 4}, // grazing an edge
        {Vec3(0, 0, 0), Vec3(1, 0, 0), 0, true, 0},  // starting inside
        {Vec3(0, 0, 0), Vec3(1, 0, 0), 0.5f, true, 0.5f},
        {Vec3(5, 0, 0), Vec3(1, 0, 0), 0, false, 0}, // box behind
        {Vec3(-5, 0, 0), Vec3(1, 0, 0), 10, false, 0},
        {Vec3(-5, 0, 0), Vec3(1e-7f, 0, 0), 0, false, 0}, // parallel, outside the slab
        {Vec3(0, 0, 0), Vec3(1e-7f, 0, 0), 0, true, 0},   // parallel, inside the slab
        {Vec3(-5, 0, 0), Vec3(2, 0, 0), 0, true, 2},      // t in units of the direction
        {Vec3(-5, -5, 0), Vec3(1, 1, 0), 0, true, 4},
        {Vec3(-5, -2.9f, 0), Vec3(1, 1, 0), 0, false, 0},
        {Vec3(3, 3, 3), Vec3(-1, -1, -1), 0, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin.x << " " << c.origin.y << " " << c.origin.z
                                        << " tStart " << c.tStart);
        const Ray ray(c.origin, c.direction);
        float t = kUntouched;
        EXPECT_EQ(core::intersectRayBoxDistance(ray, box, t, c.tStart), c.hit);
        EXPECT_FLOAT_EQ(t, c.hit ? c.t : kUntouched);
        // The form without a distance takes no start value, so it can be compared only where
        // tStart is 0.
        if (c.tStart == 0) {
            EXPECT_EQ(core::intersectRayBox(ray, box), c.hit);
        }
    }
}

TEST(Geometry, RayTriangle)
{
    const Vec3 t0(0, -1, -1), t1(0, 1, -1), t2(0, 0, 1);
    // What a failed test has written: nothing, u, or u and v.
    enum Writes { kNothing, kU, kUV, kAll };
    struct Case
    {
        Vec3 origin, direction;
        bool hit;
        Writes writes;
        float t, u, v;
    };
    // u weights t1 and v weights t2. The first ray meets the plane at the origin: z gives -1 + 2v
    // = 0, so v = 0.5, and y gives -1 + 2u + v = 0, so u = 0.25. Zeros in the columns of values
    // not written are fillers and are not compared.
    const Case cases[] = {
        {Vec3(-5, 0, 0), Vec3(1, 0, 0), true, kAll, 5, 0.25f, 0.5f},
        {Vec3(-5, 0, 0), Vec3(-1, 0, 0), false, kAll, -5, 0.25f, 0.5f}, // behind the origin
        {Vec3(5, 0, 0), Vec3(-1, 0, 0), true, kAll, 5, 0.25f, 0.5f},    // the back face counts
        {Vec3(-5, 0, 0), Vec3(0, 1, 0), false, kNothing, 0, 0, 0},      // parallel
        {Vec3(-5, 0, -1), Vec3(1, 0, 0), true, kAll, 5, 0.5f, 0},       // on the edge t0-t1
        {Vec3(-5, 0, 1), Vec3(1, 0, 0), true, kAll, 5, 0, 1},           // on the corner t2
        {Vec3(-5, 3, 0), Vec3(1, 0, 0), false, kU, 0, 1.75f, 0},        // u > 1
        {Vec3(-5, 0.9f, 0.5f), Vec3(1, 0, 0), false, kUV, 0, 0.575f, 0.75f}, // u + v > 1
        {Vec3(-5, -1.5f, 0), Vec3(1, 0, 0), false, kU, 0, -0.5f, 0},         // u < 0
        {Vec3(-5, 0, -1.5f), Vec3(1, 0, 0), false, kUV, 0, 0.625f, -0.25f},  // v < 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin.x << " " << c.origin.y << " " << c.origin.z);
        const Ray ray(c.origin, c.direction);
        float t = kUntouched, u = kUntouched, v = kUntouched;
        EXPECT_EQ(core::intersectRayTriangleUV(ray, t0, t1, t2, t, u, v, 0), c.hit);
        // These comparisons depend on the enumerators being in the order of writing: u first, then
        // v, then t. Callers may use the outputs only after a hit, since a miss can leave some of
        // them changed.
        EXPECT_FLOAT_EQ(u, c.writes >= kU ? c.u : kUntouched);
        EXPECT_FLOAT_EQ(v, c.writes >= kUV ? c.v : kUntouched);
        EXPECT_FLOAT_EQ(t, c.writes >= kAll ? c.t : kUntouched);

        float tOnly = kUntouched;
        EXPECT_EQ(core::intersectRayTriangle(ray, t0, t1, t2, tOnly, 0), c.hit);
        EXPECT_FLOAT_EQ(tOnly, c.writes >= kAll ? c.t : kUntouched);
    }

    // The hit point is t0 + u e1 + v e2.
    const Ray oblique(Vec3(-3, 0.2f, -0.4f), Vec3(1, 0.05f, 0.1f));
    float t, u, v;
    // ASSERT rather than EXPECT, because t, u and v have no initial value and must not be read
    // after a miss.
    ASSERT_TRUE(core::intersectRayTriangleUV(oblique, t0, t1, t2, t, u, v, 0));
    expectVec(oblique.origin + t * oblique.direction, t0 + u * (t1 - t0) + v * (t2 - t0), 1e-5f);

    // The determinant band is strict: a determinant of exactly +-1e-5 is not parallel.
    const Vec3 o(0, 0, 0), top(0, 0, 1);
    // The edges (0, -1e-5, 0) and (0, 0, 1) give a determinant of 1e-5 for this direction. The
    // ray's tiny y offset is a quarter of the short edge, so u and v are both about 0.25 and only
    // the determinant can cause a rejection.
    const Ray along(Vec3(-1, -0.0000025f, 0.25f), Vec3(1, 0, 0));
    EXPECT_TRUE(core::intersectRayTriangle(along, o, Vec3(0, -0.00001f, 0), top, t, 0));
    EXPECT_NEAR(t, 1, 1e-6f);
    // Mirroring both the edge and the ray in y flips the determinant to -1e-5 and leaves u at
    // 0.25.
    EXPECT_TRUE(core::intersectRayTriangle(Ray(Vec3(-1, 0.0000025f, 0.25f), Vec3(1, 0, 0)), o,
                                           Vec3(0, 0.00001f, 0), top, t, 0));
    t = kUntouched;
    EXPECT_FALSE(core::intersectRayTriangle(along, o, Vec3(0, -0.0000099f, 0), top, t, 0));
    EXPECT_EQ(t, kUntouched);
}

TEST(Geometry, RaySphereAndRayPlane)
{
    const Sphere sphere(Vec3(0, 0, 5), 1);
    float t = kUntouched;
    EXPECT_TRUE(core::intersectRaySphere(Ray(Vec3(0, 0, 0), Vec3(0, 0, 1)), sphere, t, 0));
    EXPECT_FLOAT_EQ(t, 4);
    t = kUntouched;
    EXPECT_FALSE(core::intersectRaySphere(Ray(Vec3(0, 0, 0), Vec3(0, 0, -1)), sphere, t, 0));
    EXPECT_EQ(t, kUntouched);
    EXPECT_FALSE(core::intersectRaySphere(Ray(Vec3(0, 2, 0), Vec3(0, 0, 1)), sphere, t, 0));
    EXPECT_EQ(t, kUntouched);
    // from inside: t < 0, so no hit with tMin = 0
    EXPECT_FALSE(core::intersectRaySphere(Ray(Vec3(0, 0, 5), Vec3(0, 0, 1)), sphere, t, 0));
    // The nearer crossing, at z = 4, is one unit behind the origin. Unlike the two misses above,
    // this one does write t, so the return value must be checked first.
    EXPECT_FLOAT_EQ(t, -1);

    const Plane plane(Vec3(0, 1, 0), 2);
    t = kUntouched;
    EXPECT_TRUE(core::intersectRayPlane(Ray(Vec3(0, 0, 0), Vec3(0, 2, 0)), plane, t));
    EXPECT_FLOAT_EQ(t, 1);
    // The plane test has no lower limit on t: the plane y = 2 lies 3 behind the origin at y = 5
    // and is still reported as a hit.
    EXPECT_TRUE(core::intersectRayPlane(Ray(Vec3(0, 5, 0), Vec3(0, 1, 0)), plane, t));
    EXPECT_FLOAT_EQ(t, -3);
    t = kUntouched;
    EXPECT_FALSE(core::intersectRayPlane(Ray(Vec3(0, 0, 0), Vec3(1, 0, 0)), plane, t));
    EXPECT_EQ(t, kUntouched);
}

TEST(Geometry, BarycentricInEveryProjectionPlane)
{
    // Triangles whose normals lie along x, y and z, and a tilted one.
    const Vec3 triangles[][3] = {
        {Vec3(2, 0, 0), Vec3(2, 3, 0), Vec3(2, 0, 4)},
        {Vec3(0, -1, 0), Vec3(0, -1, 3), Vec3(4, -1, 0)},
        {Vec3(0, 0, 7), Vec3(3, 0, 7), Vec3(0, 4, 7)},
        {Vec3(1, 0, 0), Vec3(0, 2, 0.5f), Vec3(0.5f, 0.3f, 3)},
    };
    // Each row adds up to 1, so the point built from it lies in the triangle's plane. Rows with a
    // zero lie on an edge or corner and count as inside; the last row, with its negative weight,
    // lies outside.
    const float weights[][3] = {{0.2f, 0.3f, 0.5f}, {1, 0, 0}, {0.5f, 0.5f, 0}, {-0.5f, 1.2f, 0.3f}};
    for (const auto& tri : triangles) {
        for (const auto& w : weights) {
            const Vec3 p = w[0] * tri[0] + w[1] * tri[1] + w[2] * tri[2];
            float b0, b1, b2;
            core::barycentric(tri[0], tri[1], tri[2], p, b0, b1, b2);
            EXPECT_NEAR(b0, w[0], 1e-5f);
            EXPECT_NEAR(b1, w[1], 1e-5f);
            EXPECT_NEAR(b2, w[2], 1e-5f);
            const bool inside = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
            EXPECT_EQ(core::pointInTriangle(tri[0], tri[1], tri[2], p), inside);
        }
    }

    // A point off the plane is taken as its projection along the dropped axis.
    float b0, b1, b2;
    // This triangle lies in a plane of constant z, so z is dropped and the 100 has no effect. What
    // remains, (1.5, 0), is halfway from the first corner to the second.
    core::barycentric(Vec3(0, 0, 7), Vec3(3, 0, 7), Vec3(0, 4, 7), Vec3(1.5f, 0, 100), b0, b1, b2);
    EXPECT_NEAR(b1, 0.5f, 1e-6f);
    EXPECT_NEAR(b2, 0, 1e-6f);
}

TEST(Geometry, TransformBoxUnderRotation)
{
    const Box box(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    const Mat4x3 m(core::Mat3::makeRotationZ(kPi / 4), Vec3(10, 0, 5));
    const Box r = core::transformBox(box, m);
    // The rotated rectangle reaches 1 * cos + 2 * sin = 3 / sqrt(2) in x and y.
    const float e = 3 / std::sqrt(2.0f);
    expectVec(r.min, Vec3(10 - e, -e, 2), 1e-5f);
    expectVec(r.max, Vec3(10 + e, e, 8), 1e-5f);

    // A negative scale swaps the ends of the x range, so the result must be put back in order to
    // keep min below max.
    const Box mirrored = core::transformBox(box, Mat4x3::makeScale(-1, 1, 2));
    expectVec(mirrored.min, Vec3(-1, -2, -6), 0);
    expectVec(mirrored.max, Vec3(1, 2, 6), 0);
}

TEST(Geometry, PlanesThroughThreePoints)
{
    expectPlane(Plane(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)), 0, 0, 1, 0, 0);
    // The normal is the normalised cross product of second minus first and third minus first, so
    // the order of the points picks its side. Here (0, 1, 0) x (1, 0, 0) is (0, 0, -1), and its
    // dot product with a point at z = 2 gives d = -2.
    expectPlane(Plane(Vec3(0, 0, 2), Vec3(0, 1, 2), Vec3(1, 0, 2)), 0, 0, -1, -2, 0);
    expectPlane(Plane(Vec3(3, 0, 0), Vec3(3, 0, 5), Vec3(3, 2, 0)), -1, 0, 0, -3, 0);

    // The cross product of collinear edges is zero, and normalising it gives NaN, with no other
    // sign of failure.
    const Plane collinear(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(2, 2, 2));
    EXPECT_TRUE(std::isnan(collinear.normal.x));
    EXPECT_TRUE(std::isnan(collinear.d));
}

TEST(Geometry, TransformPlaneIsARowVectorProduct)
{
    const Plane p(Vec3(0, 1, 0), 5);
    const Plane same = core::transformPlane(p, Mat4());
    expectPlane(same, 0, 1, 0, 5, 0);

    // No renormalising: the scale stays in the normal.
    const Plane scaled = core::transformPlane(p, Mat4(Mat4x3::makeScale(2, 3, 4)));
    expectPlane(scaled, 0, 3, 0, 5, 0);

    // d takes part as the fourth component: (n, d) x M, with M's row 3 weighted by d.
    const Plane moved = core::transformPlane(Plane(Vec3(1, 0, 0), 2), Mat4(Mat4x3::makeTranslation(1, 2, 3)));
    // The result is the bare product, not the plane x = 2 shifted by (1, 2, 3), which would keep
    // its normal and have d = 3.
    expectPlane(moved, 1 + 2 * 1, 2 * 2, 2 * 3, 2, 0);
}

TEST(Geometry, FrustumCornersAndPlanes)
{
    Vec3 corners[8];
    core::computeFrustumCorners(corners, kPi / 2, 1, 5, Mat4x3::makeTranslation(1, 2, 3));
    // Corners run top left, top right, bottom right, bottom left, near face first, looking along
    // +Z. The half size is z * tan(fov / 2), and with a right angle tan is 1, so it equals z.
    const Vec3 expected[8] = {Vec3(-1, 1, 1), Vec3(1, 1, 1), Vec3(1, -1, 1), Vec3(-1, -1, 1),
                              Vec3(-5, 5, 5), Vec3(5, 5, 5), Vec3(5, -5, 5), Vec3(-5, -5, 5)};
    for (int i = 0; i < 8; ++i)
        expectVec(corners[i], expected[i] + Vec3(1, 2, 3), 1e-5f);

    Plane planes[6];
    core::computeFrustumPlanes(planes, kPi / 2, 1, 5, Mat4x3());
    const float h = 0.70710678f;
    // The order is top, right, bottom, left, near, far, with normals pointing inwards. The top
    // plane, for one, keeps points where z >= y.
    expectPlane(planes[0], 0, -h, h, 0, 1e-6f);
    expectPlane(planes[1], -h, 0, h, 0, 1e-6f);
    expectPlane(planes[2], 0, h, h, 0, 1e-6f);
    expectPlane(planes[3], h, 0, h, 0, 1e-6f);
    expectPlane(planes[4], 0, 0, 1, 1, 0);
    expectPlane(planes[5], 0, 0, -1, -5, 0);

    // Under scale the near and far normals keep m's Z axis as it is.
    core::computeFrustumPlanes(planes, kPi / 2, 1, 5, Mat4x3::makeScale(2, 2, 2));
    // The near face is now at z = 2 and its normal has length 2, so d is 2 * 2 = 4. For such
    // planes dot(normal, p) - d is a scaled distance, though its sign still tells the side.
    expectPlane(planes[4], 0, 0, 2, 4, 0);
    expectPlane(planes[5], 0, 0, -2, -20, 0);
}

TEST(Geometry, FrustumPlanesEncloseTheCorners)
{
    const float fov = 1.1f, nearZ = 0.5f, farZ = 20;
    const Mat4x3 m(core::Mat3::makeEulerRotation(0.4f, -1.3f, 2.1f, 0), Vec3(7, -3, 2));
    Vec3 corners[8];
    Plane planes[6];
    core::computeFrustumCorners(corners, fov, nearZ, farZ, m);
    core::computeFrustumPlanes(planes, fov, nearZ, farZ, m);

    for (const Plane& p : planes) {
        EXPECT_NEAR(p.normal.length(), 1, 1e-5f);
        // Each corner lies on three of the planes, where the exact value is 0, so a little
        // rounding below it is allowed.
        for (const Vec3& c : corners)
            EXPECT_GE(core::dot(p.normal, c) - p.d, -1e-3f);
    }

    // The centre is inside; points just past each face are outside exactly one plane.
    const Vec3 centre = Vec3(0, 0, 10) * m;
    // A box of zero size makes this a point test.
    EXPECT_TRUE(core::intersects(Box(centre, centre), planes, 6));
    // Listed in plane order, so point i must fail plane i alone; a swapped plane or flipped normal
    // shows up. At z = 10 the half size is 10 * tan(0.55), about 6.13, so 6.5 is just outside.
    const Vec3 outside[6] = {Vec3(0, 6.5f, 10), Vec3(6.5f, 0, 10), Vec3(0, -6.5f, 10), Vec3(-6.5f, 0, 10),
                             Vec3(0, 0, 0.4f), Vec3(0, 0, 21)};
    for (int i = 0; i < 6; ++i) {
        const Vec3 p = outside[i] * m;
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(core::dot(planes[j].normal, p) >= planes[j].d, i != j) << "point " << i << " plane " << j;
    }
}
