/*
 * Pins down the conventions and the arithmetic of the 3x3, 4x3 and 4x4 matrices. They act on row
 * vectors, so a product applies its left factor first and a translation sits in the last row. The
 * tests take irregular matrices from the helpers below and compare results with written-out
 * element lists, a plain triple loop or the identity. Where both sides do the same additions in
 * the same order the comparison is exact; inverses and regrouped products get a small tolerance
 * because their rounding differs. Singular matrices and zero vectors must give non-finite numbers,
 * not an error.
 */
#include "core/src/Mat"

#include "support/VecChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using core::Mat3;
using core::Mat4;
using core::Mat4x3;
using core::Vec3;
using core::Vec4;
using testing_support::kPi;

namespace {

// Takes both arrays by reference so that N is deduced from each: comparing a 9-element matrix with
// a 12-element list does not compile. The tolerance is absolute and applies to each element
// separately.
template <size_t N>
void expectNear(const float (&actual)[N], const float (&expected)[N], float tolerance)
{
    for (size_t i = 0; i < N; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// Exact comparison, for results that involve no rounding or that repeat the same operations in the
// same order. 0 and -0 count as equal, while a NaN fails even against another NaN.
template <size_t N>
void expectEqual(const float (&actual)[N], const float (&expected)[N])
{
    for (size_t i = 0; i < N; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "element " << i;
}

// With the default tolerance of 0 the difference must be exactly 0, so callers whose values are
// rounded have to pass a tolerance.
void expectVec(const Vec3& v, float x, float y, float z, float tolerance = 0)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// A general affine transform: rotation, shear, non-uniform scale and translation.
Mat4x3 generalAffine()
{
    return Mat4x3(Vec3(1.5f, 0.2f, -0.3f), Vec3(0.4f, 2.0f, 0.1f), Vec3(-0.2f, 0.7f, 0.9f), Vec3(3, -4, 5));
}

// The values go in row by row. The last column (0.25, -0.4, 0.5, 1.5) is not (0, 0, 0, 1), so code
// that wrongly treats a 4x4 matrix as affine gives a different result.
Mat4 general4x4()
{
    Mat4 m;
    const float v[16] = {2, 0.5f, -1, 0.25f, 0.3f, 1.7f, 0.2f, -0.4f, -0.6f, 0.1f, 3, 0.5f, 4, -2, 1, 1.5f};
    memcpy(m.m, v, sizeof v);
    return m;
}

Mat3 general3x3()
{
    return Mat3(Vec3(2, 0.5f, -1), Vec3(0.3f, 1.7f, 0.2f), Vec3(-0.6f, 0.1f, 3));
}

// The product by its definition, element (i, j) summed over k in index order.
Mat4 naiveProduct(const Mat4& a, const Mat4& b)
{
    Mat4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Starting at 0 and adding k = 0 to 3 in turn fixes the rounding. The exact
            // comparisons against this function hold only while the real product adds its terms in
            // an equivalent order.
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a(i, k) * b(k, j);
            r(i, j) = s;
        }
    }
    return r;
}

} // namespace

TEST(Mat, DefaultsAreIdentityAndIdentityIsNeutral)
{
    const Mat3 i3;
    const Mat4x3 i43;
    const Mat4 i4;
    const float e3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float e43[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float e4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectEqual(i3.m, e3);
    expectEqual(i43.m, e43);
    expectEqual(i4.m, e4);

    const Mat3 a3 = general3x3();
    // Multiplying by 1 and adding zeros does not round, so the neutral products can be compared
    // exactly, on both sides.
    expectEqual((i3 * a3).m, a3.m);
    expectEqual((a3 * i3).m, a3.m);
    const Mat4x3 a43 = generalAffine();
    expectEqual((i43 * a43).m, a43.m);
    expectEqual((a43 * i43).m, a43.m);
    const Mat4 a4 = general4x4();
    expectEqual((i4 * a4).m, a4.m);
    expectEqual((a4 * i4).m, a4.m);
}

TEST(Mat, ProductsAreApplyLeftFirst)
{
    const Mat4x3 a = Mat4x3::makeTranslation(1, 0, 0);
    const Mat4x3 b = Mat4x3::makeScale(2, 2, 2);
    // a * b moves the origin to x = 1 and then doubles it to 2; b * a doubles 0, which stays 0,
    // and then moves it to 1.
    expectVec(Vec3(0, 0, 0) * (a * b), 2, 0, 0);
    expectVec(Vec3(0, 0, 0) * (b * a), 1, 0, 0);

    // (p x A) x B = p x (A x B)
    const Mat4x3 c = generalAffine();
    const Mat4x3 d = Mat4x3::makeRotation(Vec3(0, 0.6f, 0.8f), 0.7f) * Mat4x3::makeTranslation(-1, 2, 0.5f);
    const Vec3 p(0.3f, -1.2f, 2.5f);
    const Vec3 stepwise = (p * c) * d;
    // The two groupings round at different points, hence the tolerance.
    expectVec(p * (c * d), stepwise.x, stepwise.y, stepwise.z, 1e-5f);
}

TEST(Mat, ProductsMatchTheirDefinition)
{
    const Mat4 a = general4x4();
    Mat4 b = general4x4();
    b.transpose();
    // A matrix times its own transpose is symmetric, which would hide a product with rows and
    // columns swapped. Changing this one element breaks the symmetry.
    b(3, 1) = 7;
    expectEqual((a * b).m, naiveProduct(a, b).m);

    // The affine product is the 4x4 product with the fourth column (0, 0, 0, 1).
    const Mat4x3 c = generalAffine();
    const Mat4x3 d = Mat4x3::makeEulerRotation(0.3f, -0.4f, 1.1f, 2) * Mat4x3::makeTranslation(1, 2, 3);
    // Exact equality also fixes where the affine product adds its translation. In the 4x4 sum the
    // last row of c contributes 1 * d(3, j) as the final term, so the 4x3 code has to add it last
    // too; for the other rows that term is 0.
    expectEqual(Mat4(c * d).m, naiveProduct(Mat4(c), Mat4(d)).m);

    const Mat3 e = general3x3();
    const Mat3 f = Mat3::makeRotation(Vec3(0.6f, 0, 0.8f), 0.9f);
    Mat3 expected;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected(i, j) = e(i, 0) * f(0, j) + e(i, 1) * f(1, j) + e(i, 2) * f(2, j);
    expectEqual((e * f).m, expected.m);
}

TEST(Mat, InPlaceFormsEqualOutOfPlaceForms)
{
    const Mat4x3 b = Mat4x3::makeEulerRotation(0.5f, 0.2f, -0.8f, 0);
    Mat4x3 a = generalAffine();
    const Mat4x3 product = a * b;
    // The destination is also the left operand here, so the result must not depend on elements
    // that have already been overwritten.
    a = a * b;
    expectEqual(a.m, product.m);

    Mat4 m4 = general4x4();
    // The same matrix is both operands and then the destination as well.
    const Mat4 square = m4 * m4;
    m4 = m4 * m4;
    expectEqual(m4.m, square.m);

    // p x M = p.x * row0 + p.y * row1 + p.z * row2 + row3
    const Mat4x3 m = generalAffine();
    Vec3 p(0.5f, -2, 3);
    // Worked out: x = 0.75 - 0.8 - 0.6 + 3 = 2.35, y = 0.1 - 4 + 2.1 - 4 = -5.8, z = -0.15 - 0.2 +
    // 2.7 + 5 = 7.35.
    const Vec3 expected = 0.5f * m.row(0) + -2.0f * m.row(1) + 3.0f * m.row(2) + m.row(3);
    p *= m;
    expectVec(p, expected.x, expected.y, expected.z, 1e-5f);

    const Mat4 g = general4x4();
    Vec4 v(1, 2, -1, 0.5f);
    float w[4];
    // Each component needs all four old components of v, so the in-place product may not store x
    // before y, z and w are computed. For j = 0 the sum is 2 + 0.6 + 0.6 + 2 = 5.2.
    for (int j = 0; j < 4; ++j)
        w[j] = 1 * g(0, j) + 2 * g(1, j) + -1 * g(2, j) + 0.5f * g(3, j);
    v *= g;
    EXPECT_EQ(v.x, w[0]);
    EXPECT_EQ(v.y, w[1]);
    EXPECT_EQ(v.z, w[2]);
    EXPECT_EQ(v.w, w[3]);
}

TEST(Mat, ColumnConstructorsStoreTransposed)
{
    // The arguments run down the columns while storage runs along the rows: the first four, 0 to
    // 3, land in elements 0, 4, 8 and 12.
    const Mat4 m16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const float e16[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    expectEqual(m16.m, e16);

    // Values 0..3 are the x components of X, Y, Z axes and translation.
    const Mat4x3 m12(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    const float e12[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    expectEqual(m12.m, e12);
    expectVec(m12.translation(), 3, 7, 11);
}

TEST(Mat, Mat4FromMat4x3AddsTheFourthColumn)
{
    const Mat4 m(generalAffine());
    const float e[16] = {1.5f, 0.2f, -0.3f, 0, 0.4f, 2.0f, 0.1f, 0, -0.2f, 0.7f, 0.9f, 0, 3, -4, 5, 1};
    expectEqual(m.m, e);
}

TEST(Mat, InversesGiveTheIdentity)
{
    const float e3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float e43[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float e4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    const Mat4x3 a = generalAffine();
    Mat4x3 ai = a;
    ai.invert();
    // Both orders are tried because the rounding errors of a * ai and ai * a differ.
    expectNear((a * ai).m, e43, 1e-5f);
    expectNear((ai * a).m, e43, 1e-5f);

    const Mat4 b = general4x4();
    Mat4 bi = b;
    bi.invert();
    expectNear((b * bi).m, e4, 1e-5f);
    expectNear((bi * b).m, e4, 1e-5f);

    // A projection has 0 in its last diagonal element, so a general inverse cannot count on
    // dividing by that element.
    const Mat4 p = Mat4::makePerspective(1.2f, 0.75f, 0.5f, 100);
    Mat4 pi = p;
    pi.invert();
    expectNear((p * pi).m, e4, 1e-5f);

    const Mat3 c = general3x3();
    Mat3 ci = c;
    ci.invert();
    expectNear((c * ci).m, e3, 1e-5f);
    expectNear((ci * c).m, e3, 1e-5f);
}

TEST(Mat, InvertRigidAgreesWithInvert)
{
    // The cases combine rotations and translations only, without scale or shear. The axis (0, 0.6,
    // 0.8) already has length 1, since 0.36 + 0.64 = 1.
    const Mat4x3 cases[] = {
        Mat4x3::makeRotation(Vec3(0, 0.6f, 0.8f), 1.1f) * Mat4x3::makeTranslation(3, -2, 7),
        Mat4x3::makeEulerRotation(0.3f, 1.2f, -2.5f, 5) * Mat4x3::makeTranslation(-10, 0.5f, 4),
        Mat4x3::makeTranslation(1, 2, 3),
    };
    for (const Mat4x3& m : cases) {
        Mat4x3 general = m, rigid = m;
        general.invert();
        rigid.invertRigid();
        expectNear(rigid.m, general.m, 1e-5f);
    }
}

TEST(Mat, SingularInversesGiveNonNumbersWithoutFailing)
{
    // Each matrix flattens a different axis, and the element checked below is that axis's own
    // diagonal: y is m[4] with three elements a row, x is m[0] and z is m[8]. isfinite is false
    // for infinities and for NaN, so either result passes.
    Mat4x3 a = Mat4x3::makeScale(1, 0, 1);
    a.invert();
    Mat4 b(Mat4x3::makeScale(0, 1, 1));
    b.invert();
    Mat3 c = Mat3::makeScale(1, 1, 0);
    c.invert();
    EXPECT_FALSE(std::isfinite(a.m[4]));
    EXPECT_FALSE(std::isfinite(b.m[0]));
    EXPECT_FALSE(std::isfinite(c.m[8]));
}

TEST(Mat, TransposeAndScalarOperations)
{
    // Built from columns, the matrix stores 0, 4, 8 and so on; transposing it brings the elements
    // back into counting order.
    Mat4 m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    m.transpose();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], i);

    Mat3 r = general3x3();
    const Mat3 original = r;
    r.transpose();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(r(i, j), original(j, i));

    m *= 2;
    EXPECT_EQ(m.m[15], 30);
    m /= 4;
    EXPECT_EQ(m.m[15], 7.5f);
    // Transposing left the diagonal alone, so r(0, 0) is still 2 and halves to 1.
    r *= 0.5f;
    EXPECT_EQ(r(0, 0), 1);

    // The scalar multiplies all twelve stored elements, translation included: (1, 2, 3) becomes
    // (3, 6, 9).
    const Mat4x3 s = Mat4x3::makeTranslation(1, 2, 3) * 3;
    const float e[12] = {3, 0, 0, 0, 3, 0, 0, 0, 3, 3, 6, 9};
    expectEqual(s.m, e);
}

TEST(Mat, PerspectiveMapsDepthAndSpansXWithFov)
{
    const Mat4 p = Mat4::makePerspective(kPi / 2, 1, 1, 2);
    // Near is 1 and far is 2, and each pair is a depth with its expected z / w. The matrix puts
    // the depth itself into w, so at depth 2 both z and w come out as 2 and the quotient is 1.
    for (const auto& c : {std::make_pair(1.0f, 0.0f), std::make_pair(2.0f, 1.0f)}) {
        const Vec4 v = Vec4(0, 0, c.first, 1) * p;
        EXPECT_EQ(v.w, c.first);
        EXPECT_NEAR(v.z / v.w, c.second, 1e-6f);
    }

    // aspect is y extent over x extent: at depth z, x reaches z * t and y z * t * aspect.
    const float fov = 1.0f, aspect = 2.0f, z = 3.0f;
    // Half the field of view gives t = tan(0.5), about 0.546. At z = 3 the corner is therefore
    // near x = 1.64 and y = 3.28, and both must land on 1 after the division by w.
    const float t = std::tan(fov * 0.5f);
    const Mat4 q = Mat4::makePerspective(fov, aspect, 0.1f, 10);
    const Vec4 corner = Vec4(z * t, z * t * aspect, z, 1) * q;
    EXPECT_NEAR(corner.x / corner.w, 1, 1e-6f);
    EXPECT_NEAR(corner.y / corner.w, 1, 1e-6f);
    EXPECT_EQ(q(0, 1), 0);
    EXPECT_EQ(q(3, 3), 0);
}

TEST(Mat, OrthoMapsTheBox)
{
    // The box is off centre on each axis, so no translation term is 0: x gives -(4 - 2) / 6 =
    // -1/3, y gives -(3 - 1) / 4 = -0.5, and z runs from 0 to 1, giving -0.5 / 9.5.
    const Vec3 min(-2, -1, 0.5f), max(4, 3, 10);
    const Mat4 o = Mat4::makeOrtho(min, max);
    EXPECT_FLOAT_EQ(o(3, 0), -1.0f / 3);
    EXPECT_FLOAT_EQ(o(3, 1), -0.5f);
    EXPECT_FLOAT_EQ(o(3, 2), -0.5f / 9.5f);
    EXPECT_EQ(o(3, 3), 1);

    const Vec4 lo = Vec4(min, 1) * o, hi = Vec4(max, 1) * o;
    EXPECT_NEAR(lo.x, -1, 1e-6f);
    EXPECT_NEAR(lo.y, -1, 1e-6f);
    EXPECT_NEAR(lo.z, 0, 1e-6f);
    EXPECT_NEAR(hi.x, 1, 1e-6f);
    EXPECT_NEAR(hi.y, 1, 1e-6f);
    EXPECT_NEAR(hi.z, 1, 1e-6f);
    EXPECT_EQ(lo.w, 1);
}

TEST(Mat, NormalizingZeroGivesNonNumbers)
{
    Vec3 v(0, 0, 0);
    // The length is 0, and 0 / 0 is NaN in each component. Code that may hold a zero vector has to
    // test for it before normalizing.
    v.normalize();
    EXPECT_TRUE(std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z));

    const Vec3 u = Vec3(3, 0, -4).normalized();
    expectVec(u, 0.6f, 0, -0.8f, 1e-7f);
}

TEST(Mat, PrintsColumnsAsLines)
{
    const Mat4x3 m(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9), Vec3(10, 11, 12.5f));
    testing::internal::CaptureStdout();
    m.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.000000 4.000000 7.000000 10.000000\n"
              "2.000000 5.000000 8.000000 11.000000\n"
              "3.000000 6.000000 9.000000 12.500000\n");

    testing::internal::CaptureStdout();
    // axes() leaves out the translation, so the last number of each line above disappears.
    m.axes().print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.000000 4.000000 7.000000\n"
              "2.000000 5.000000 8.000000\n"
              "3.000000 6.000000 9.000000\n");
}
