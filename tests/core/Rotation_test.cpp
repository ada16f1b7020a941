/*
 * Checks the rotation builders of Mat3 and Mat4x3 for row vectors, which stand to the left of the
 * matrix. The single-axis builders are tied to known quarter turns, the axis-angle builder is then
 * shown to turn the opposite way, and the Euler builder is compared with products of axis-angle
 * matrices. The last tests cover the methods that change a matrix in place. A tolerance of 0 asks
 * for equal elements, while 1e-6 leaves room for float rounding.
 */
#include "core/src/Mat"

#include "support/VecChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using core::Mat3;
using core::Mat4x3;
using core::Vec3;
using testing_support::expectVec;
using testing_support::kPi;

namespace {

void expectMat(const Mat3& actual, const Mat3& expected, float tolerance)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

// Tests the three row lengths and the row pairs (0, 1), (0, 2) and (1, 2). A mirrored basis meets
// these conditions too, so where handedness matters the rows themselves have to be compared.
void expectOrthonormal(const Mat3& m)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(m.row(i).length(), 1, 1e-6f) << "row " << i;
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NEAR(core::dot(m.row(i), m.row(j)), 0, 1e-6f) << "rows " << i << ", " << j;
    }
}

} // namespace

TEST(Rotation, SingleAxisTurnsOnePositiveAxisToTheNext)
{
    const float tolerance = 1e-6f;
    expectVec(Vec3(0, 1, 0) * Mat3::makeRotationX(kPi / 2), Vec3(0, 0, 1), tolerance);
    expectVec(Vec3(0, 0, 1) * Mat3::makeRotationY(kPi / 2), Vec3(1, 0, 0), tolerance);
    expectVec(Vec3(1, 0, 0) * Mat3::makeRotationZ(kPi / 2), Vec3(0, 1, 0), tolerance);
}

TEST(Rotation, AxisAngleTurnsTheOtherWay)
{
    expectVec(Vec3(0, 1, 0) * Mat3::makeRotation(Vec3(1, 0, 0), kPi / 2), Vec3(0, 0, -1), 1e-6f);

    for (float t : {0.3f, -1.2f, 2.9f}) {
        expectMat(Mat3::makeRotation(Vec3(1, 0, 0), t), Mat3::makeRotationX(-t), 1e-6f);
        expectMat(Mat3::makeRotation(Vec3(0, 1, 0), t), Mat3::makeRotationY(-t), 1e-6f);
        expectMat(Mat3::makeRotation(Vec3(0, 0, 1), t), Mat3::makeRotationZ(-t), 1e-6f);
    }
}

TEST(Rotation, AxisAngleKeepsTheAxisAndTurnsByTheAngle)
{
    // The vector has length 3, so the axis is (1/3, -2/3, 2/3), which lies along none of the
    // coordinate axes.
    const Vec3 axis = Vec3(1, -2, 2).normalized();
    const float angle = 0.8f;
    const Mat3 m = Mat3::makeRotation(axis, angle);
    expectOrthonormal(m);
    expectVec(axis * m, axis, 1e-6f);

    // A vector perpendicular to the axis turns by the angle, clockwise about the axis for row
    // vectors (the sense opposite to the single-axis builders).
    const Vec3 p = core::cross(axis, Vec3(0, 0, 1)).normalized();
    const Vec3 q = p * m;
    EXPECT_NEAR(core::dot(p, q), std::cos(angle), 1e-6f);
    // The dot product is the same for +angle and -angle; the sign of the cross product tells the
    // sense of the turn.
    expectVec(core::cross(p, q), -std::sin(angle) * axis, 1e-6f);
}

TEST(Rotation, EulerOrdersEqualTheProductOfAxisRotations)
{
    const Vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const float triples[][3] = {{0.3f, 0.5f, 0.7f}, {-1.1f, 2.4f, 0.2f}, {3.0f, -0.6f, -2.2f}, {0, 0, 0}};
    for (const auto& a : triples) {
        const Mat3 ax = Mat3::makeRotation(x, a[0]);
        const Mat3 ay = Mat3::makeRotation(y, a[1]);
        const Mat3 az = Mat3::makeRotation(z, a[2]);
        // The index is the order code given to makeEulerRotation. A row vector meets the left
        // factor first, so order 0 turns about x, then y, then z, and order 5 goes the other way
        // round.
        const Mat3 products[6] = {ax * ay * az, ax * az * ay, ay * ax * az,
                                  ay * az * ax, az * ax * ay, az * ay * ax};
        for (int order = 0; order < 6; ++order) {
            SCOPED_TRACE(testing::Message() << "order " << order << " angles " << a[0] << " " << a[1] << " " << a[2]);
            expectMat(Mat3::makeEulerRotation(a[0], a[1], a[2], order), products[order], 1e-6f);
        }
    }
}

TEST(Rotation, EulerEdgeCases)
{
    // Two angles of 0 make their factors identities, so the order cannot matter here.
    for (int order = 0; order < 6; ++order)
        expectMat(Mat3::makeEulerRotation(0.9f, 0, 0, order), Mat3::makeRotation(Vec3(1, 0, 0), 0.9f), 1e-6f);

    // For angles a, b, c, order 0 gives row 0 as (cos b cos c, -cos b sin c, sin b). With b = 0.5
    // and c = 0.7 that is 0.8776 * 0.7648 = 0.6712, then -0.8776 * 0.6442 = -0.5654, then 0.4794.
    const Mat3 r = Mat3::makeEulerRotation(0.3f, 0.5f, 0.7f, 0);
    expectVec(r.row(0), Vec3(0.6712f, -0.5654f, 0.4794f), 0.00005f);

    for (int order : {-1, 6, 7, INT_MIN, INT_MAX})
        expectMat(Mat3::makeEulerRotation(0.3f, 0.5f, 0.7f, order), Mat3(), 0);

    const Mat4x3 m = Mat4x3::makeEulerRotation(0.3f, 0.5f, 0.7f, 3);
    expectMat(m.axes(), Mat3::makeEulerRotation(0.3f, 0.5f, 0.7f, 3), 0);
    expectVec(m.translation(), Vec3(0, 0, 0), 0);
    const Mat4x3 a = Mat4x3::makeRotation(Vec3(0, 0.6f, 0.8f), 1.3f);
    expectMat(a.axes(), Mat3::makeRotation(Vec3(0, 0.6f, 0.8f), 1.3f), 0);
    expectVec(a.translation(), Vec3(0, 0, 0), 0);
}

TEST(Rotation, SetFromDirection)
{
    struct Case
    {
        Vec3 direction, row0, row1, row2;
    };
    // Row 2 is the normalized direction, so (0, -2, 0) gives (0, -1, 0). A vertical direction has
    // no horizontal part to derive row 0 from, so row 0 is then expected at (1, 0, 0).
    const Case cases[] = {
        {Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)},
        {Vec3(0, -2, 0), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)},
        {Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},
        {Vec3(0, 0, 3), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},
        // x and z are compared with 0 exactly: these take the general path
        {Vec3(0, 0.5f, 0.0001f), Vec3(1, 0, 0), Vec3(0, 0.0002f, -1), Vec3(0, 1, 0.0002f)},
        {Vec3(0.0001f, 0.5f, 0), Vec3(0, 0, -1), Vec3(-1, 0.0002f, 0), Vec3(0.0002f, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction.x << " " << c.direction.y << " "
                                        << c.direction.z);
        // Starting from a scale matrix exposes any element that setFromDirection fails to
        // overwrite.
        Mat3 m = Mat3::makeScale(5, 5, 5);
        m.setFromDirection(c.direction);
        expectVec(m.row(0), c.row0, 1e-6f);
        expectVec(m.row(2), c.row2, 1e-6f);
        expectVec(m.row(1), c.row1, 1e-6f);
        expectOrthonormal(m);
    }

    // Not vertical: X stays horizontal, Y leans towards +Y, Z along the direction.
    Mat3 m;
    m.setFromDirection(Vec3(1, 2, -3));
    EXPECT_EQ(m(0, 1), 0);
    EXPECT_GT(m(1, 1), 0);
    expectVec(m.row(2), Vec3(1, 2, -3).normalized(), 1e-6f);
}

TEST(Rotation, OrthonormalizeKeepsRow0AndStraightensTheRest)
{
    Mat3 m = Mat3::makeEulerRotation(0.4f, -1.0f, 2.0f, 4);
    const Mat3 rotation = m;
    m.orthonormalize();
    expectMat(m, rotation, 1e-6f);

    // These rows have unequal lengths and are not perpendicular. Row 0 keeps its direction and is
    // the reference for the others.
    m = Mat3(Vec3(2, 0.1f, 0), Vec3(0.3f, 1.5f, 0.2f), Vec3(0.1f, -0.2f, 0.8f));
    m.orthonormalize();
    expectOrthonormal(m);
    expectVec(m.row(0), Vec3(2, 0.1f, 0).normalized(), 1e-6f);
    // Row 1 stays in the plane of the old rows 0 and 1, on the same side of row 0.
    EXPECT_NEAR(core::dot(m.row(1), core::cross(Vec3(2, 0.1f, 0), Vec3(0.3f, 1.5f, 0.2f))), 0, 1e-6f);
    EXPECT_GT(core::dot(m.row(1), Vec3(0.3f, 1.5f, 0.2f)), 0);
}

TEST(Rotation, RotateAboutRow)
{
    Mat3 m;
    m.rotateAboutRow(2, 0.6f);
    expectMat(m, Mat3::makeRotation(Vec3(0, 0, 1), 0.6f), 0);

    // A basis turned about its own row keeps that row.
    const Mat3 basis = Mat3::makeEulerRotation(0.3f, 0.5f, 0.7f, 1);
    // The turn is multiplied on the right because the basis vectors are rows, and its axis is the
    // row as it stood before the turn.
    for (int i = 0; i < 3; ++i) {
        Mat3 r = basis;
        r.rotateAboutRow(i, 1.1f);
        expectVec(r.row(i), basis.row(i), 1e-6f);
        expectMat(r, basis * Mat3::makeRotation(basis.row(i), 1.1f), 0);
    }

    // A row index outside 0 to 2 must leave the matrix as it was.
    Mat3 unchanged = basis;
    unchanged.rotateAboutRow(3, 1.0f);
    unchanged.rotateAboutRow(-1, 1.0f);
    expectMat(unchanged, basis, 0);
}
