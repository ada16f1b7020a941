/*
 * Implements vector and matrix arithmetic for row vectors: a point stands on the left, p * M, so
 * in A * B the matrix A acts first. Rows lie one after another in m, and Mat4x3 and Mat4 keep the
 * translation in the last row. Mat4x3 leaves out a fourth column taken to be 0, 0, 0, 1. The long
 * float constructors take their arguments column by column, which the Mat4x3 and Mat4 products
 * rely on. Angles are in radians.
 */
#include "core/src/Mat"

#include "core/src/String"

#include <cmath>
#include <cstdio>
#include <utility>

namespace core {

// ---- vectors times matrices: every component is read before any is written ----

Vec3& Vec3::operator*=(const Mat4x3& t)
{
    const float* m = t.m;
    const float px = x, py = y, pz = z;
    x = px * m[0] + py * m[3] + pz * m[6] + m[9];
    y = px * m[1] + py * m[4] + pz * m[7] + m[10];
    z = px * m[2] + py * m[5] + pz * m[8] + m[11];
    return *this;
}

Vec3 operator*(const Vec3& p, const Mat4x3& m)
{
    Vec3 r = p;
    r *= m;
    return r;
}

Vec3 operator*(const Vec3& v, const Mat3& t)
{
    const float* m = t.m;
    return Vec3(v.x * m[0] + v.y * m[3] + v.z * m[6],
                v.x * m[1] + v.y * m[4] + v.z * m[7],
                v.x * m[2] + v.y * m[5] + v.z * m[8]);
}

// No division by w follows: after a perspective matrix the caller has to divide x, y and z by w
// itself.
Vec4& Vec4::operator*=(const Mat4& t)
{
    const float* m = t.m;
    const float px = x, py = y, pz = z, pw = w;
    x = px * m[0] + py * m[4] + pz * m[8] + pw * m[12];
    y = px * m[1] + py * m[5] + pz * m[9] + pw * m[13];
    z = px * m[2] + py * m[6] + pz * m[10] + pw * m[14];
    w = px * m[3] + py * m[7] + pz * m[11] + pw * m[15];
    return *this;
}

Vec4 operator*(const Vec4& v, const Mat4& m)
{
    Vec4 r = v;
    r *= m;
    return r;
}

// Four-dimensional cross product: the result is perpendicular to a, b and c, and swapping two of
// them flips its sign. The unit vectors along x, y and z give (0, 0, 0, -1); linearly dependent
// inputs give a zero vector. Mat4x3::invert builds its columns with it.
Vec4 cross4(const Vec4& a, const Vec4& b, const Vec4& c)
{
    // 2x2 minors of b and c
    const float zw = b.z * c.w - b.w * c.z;
    const float yw = b.y * c.w - b.w * c.y;
    const float yz = b.y * c.z - b.z * c.y;
    const float xw = b.x * c.w - b.w * c.x;
    const float xz = b.x * c.z - b.z * c.x;
    const float xy = b.x * c.y - b.y * c.x;
    return Vec4(a.y * zw - a.z * yw + a.w * yz,
                -(a.x * zw - a.z * xw + a.w * xz),
                a.x * yw - a.y * xw + a.w * xy,
                -(a.x * yz - a.y * xz + a.z * xy));
}

// ---- Mat3 ----

Mat3::Mat3() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

Mat3::Mat3(const Vec3& row0, const Vec3& row1, const Vec3& row2)
    : m{row0.x, row0.y, row0.z, row1.x, row1.y, row1.z, row2.x, row2.y, row2.z}
{
}

Mat3 Mat3::operator*(const Mat3& other) const
{
    const float* a = m;
    const float* b = other.m;
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        const float* ai = a + i * 3;
        r.m[i * 3 + 0] = ai[0] * b[0] + ai[1] * b[3] + ai[2] * b[6];
        r.m[i * 3 + 1] = ai[0] * b[1] + ai[1] * b[4] + ai[2] * b[7];
        r.m[i * 3 + 2] = ai[0] * b[2] + ai[1] * b[5] + ai[2] * b[8];
    }
    return r;
}

Mat3& Mat3::operator*=(float s)
{
    for (float& v : m)
        v *= s;
    return *this;
}

void Mat3::transpose()
{
    std::swap(m[1], m[3]);
    std::swap(m[2], m[6]);
    std::swap(m[5], m[7]);
}

// Divides the adjugate by the determinant, which must not be 0. The cofactors of row 0 serve
// twice, for the determinant and as column 0 of the adjugate. For a scale of 2, 4, 5, c00 is 20
// and det is 40, so m[0] becomes 0.5.
void Mat3::invert()
{
    const float* a = m;
    const float c00 = a[4] * a[8] - a[5] * a[7];
    const float c01 = a[5] * a[6] - a[3] * a[8];
    const float c02 = a[3] * a[7] - a[4] * a[6];
    const float det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    const float invDet = 1.0f / det;

    // The pointer a still refers to this matrix's own elements, so the results gather in adj until
    // the last one is computed.
    Mat3 adj;
    adj.m[0] = c00;
    adj.m[1] = a[2] * a[7] - a[1] * a[8];
    adj.m[2] = a[1] * a[5] - a[2] * a[4];
    adj.m[3] = c01;
    adj.m[4] = a[0] * a[8] - a[2] * a[6];
    adj.m[5] = a[2] * a[3] - a[0] * a[5];
    adj.m[6] = c02;
    adj.m[7] = a[1] * a[6] - a[0] * a[7];
    adj.m[8] = a[0] * a[4] - a[1] * a[3];
    adj *= invDet;
    *this = adj;
}

// Each printed line is a column of the matrix, so it appears transposed, as it would be written
// for column vectors.
void Mat3::print() const
{
    for (int i = 0; i < 3; ++i)
        fputs(String::format("%f %f %f\n", m[i], m[3 + i], m[6 + i]).c_str(), stdout);
}

Mat3 Mat3::makeScale(float x, float y, float z)
{
    return Mat3(Vec3(x, 0, 0), Vec3(0, y, 0), Vec3(0, 0, z));
}

// ---- rotations ----

Mat3 Mat3::makeRotationX(float angle)
{
    // For a positive quarter turn, makeRotationX takes +y to +z, makeRotationY takes +z to +x and
    // makeRotationZ takes +x to +y.
    const float c = std::cos(angle), s = std::sin(angle);
    return Mat3(Vec3(1, 0, 0), Vec3(0, c, s), Vec3(0, -s, c));
}

Mat3 Mat3::makeRotationY(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Mat3(Vec3(c, 0, -s), Vec3(0, 1, 0), Vec3(s, 0, c));
}

Mat3 Mat3::makeRotationZ(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Mat3(Vec3(c, s, 0), Vec3(-s, c, 0), Vec3(0, 0, 1));
}

// The axis must have unit length. The sense is opposite to makeRotationX, Y and Z: about (0, 0, 1)
// a quarter turn takes +x to -y, where makeRotationZ takes it to +y. Code that changes from one to
// the other has to negate the angle.
Mat3 Mat3::makeRotation(const Vec3& axis, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float x = axis.x, y = axis.y, z = axis.z;
    const float t = 1 - c;
    return Mat3(Vec3(x * x + c * (1 - x * x), t * x * y - s * z, t * x * z + s * y),
                Vec3(t * x * y + s * z, y * y + c * (1 - y * y), t * y * z - s * x),
                Vec3(t * x * z - s * y, t * y * z + s * x, z * z + c * (1 - z * z)));
}

// A single angle turns in the same sense as makeRotation, opposite to makeRotationX, Y and Z:
// order 0 with only angleX at a quarter turn takes +y to -z.
Mat3 Mat3::makeEulerRotation(float angleX, float angleY, float angleZ, int order)
{
    const float cx = std::cos(angleX), sx = std::sin(angleX);
    const float cy = std::cos(angleY), sy = std::sin(angleY);
    const float cz = std::cos(angleZ), sz = std::sin(angleZ);

    // Closed forms of the three-factor products; the leftmost factor turns the point first.
    switch (static_cast<unsigned>(order)) {
    case 0: // Ax Ay Az
        return Mat3(Vec3(cy * cz, -cy * sz, sy),
                    Vec3(sx * sy * cz + cx * sz, cx * cz - sx * sy * sz, -sx * cy),
                    Vec3(sx * sz - cx * sy * cz, cx * sy * sz + sx * cz, cx * cy));
    case 1: // Ax Az Ay
        return Mat3(Vec3(cy * cz, -sz, cz * sy),
                    Vec3(cx * cy * sz + sx * sy, cx * cz, cx * sz * sy - sx * cy),
                    Vec3(sx * sz * cy - cx * sy, sx * cz, sx * sz * sy + cx * cy));
    case 2: // Ay Ax Az
        return Mat3(Vec3(cy * cz + sy * sx * sz, sy * sx * cz - cy * sz, sy * cx),
                    Vec3(cx * sz, cx * cz, -sx),
                    Vec3(cy * sx * sz - sy * cz, sy * sz + cy * sx * cz, cy * cx));
    case 3: // Ay Az Ax
        return Mat3(Vec3(cy * cz, sy * sx - cy * sz * cx, sy * cx + cy * sz * sx),
                    Vec3(sz, cz * cx, -cz * sx),
                    Vec3(-sy * cz, sy * sz * cx + cy * sx, cy * cx - sy * sz * sx));
    case 4: // Az Ax Ay
        return Mat3(Vec3(cz * cy - sz * sx * sy, -sz * cx, cz * sy + sz * sx * cy),
                    Vec3(sz * cy + cz * sx * sy, cz * cx, sz * sy - cz * sx * cy),
                    Vec3(-cx * sy, sx, cx * cy));
    case 5: // Az Ay Ax
        return Mat3(Vec3(cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx),
                    Vec3(sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx),
                    Vec3(-sy, cy * sx, cy * cx));
    // An order outside 0 to 5, negative ones included, gives the identity rather than an error.
    default:
        return Mat3();
    }
}

// Row 2 takes the direction, and row 1 leans as close to +y as it can. The direction need not have
// unit length but must not be zero. (0, 0, 2) gives r0 (2, 0, 0) and r1 (0, 4, 0), which the final
// scaling turns into the identity.
void Mat3::setFromDirection(const Vec3& direction)
{
    Vec3 r0, r1;
    const Vec3 r2 = direction;
    if (r2.x != 0 || r2.z != 0) {
        r1 = Vec3(0, 1, 0);
        r0 = cross(r1, r2);
        r1 = cross(r2, r0);
    } else {
        // Straight up or down, the cross product with +y would be zero and could not be scaled to
        // unit length, so x serves as the starting axis.
        r0 = Vec3(1, 0, 0);
        r1 = cross(r2, r0);
        r0 = cross(r1, r2);
    }
    setRow(0, r0 * (1.0f / r0.length()));
    setRow(1, r1 * (1.0f / r1.length()));
    setRow(2, r2 * (1.0f / r2.length()));
}

// Gram-Schmidt in row order: row 0 keeps its direction, row 1 loses its part along row 0, and row
// 2 loses its parts along both. A row has to be normalized before others are projected on it,
// because the dot products are not divided by its length. The rows must be independent.
void Mat3::orthonormalize()
{
    Vec3 r0 = row(0), r1 = row(1), r2 = row(2);
    r0.normalize();
    r1 -= r0 * dot(r1, r0);
    r1.normalize();
    r2 -= r0 * dot(r2, r0);
    r2 -= r1 * dot(r2, r1);
    r2.normalize();
    *this = Mat3(r0, r1, r2);
}

// The factor on the right acts last, so the chosen row, being the axis, stays put while the other
// two turn around it. That row must have unit length, as makeRotation needs; an index outside 0 to
// 2 changes nothing.
void Mat3::rotateAboutRow(int index, float angle)
{
    if (index < 0 || index > 2)
        return;
    *this = *this * makeRotation(row(index), angle);
}

// ---- Mat4x3 ----

Mat4x3::Mat4x3() : m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0} {}

Mat4x3::Mat4x3(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, const Vec3& translation)
    : m{xAxis.x, xAxis.y, xAxis.z, yAxis.x, yAxis.y, yAxis.z,
        zAxis.x, zAxis.y, zAxis.z, translation.x, translation.y, translation.z}
{
}

Mat4x3::Mat4x3(const Mat3& a, const Vec3& t)
    : m{a.m[0], a.m[1], a.m[2], a.m[3], a.m[4], a.m[5], a.m[6], a.m[7], a.m[8], t.x, t.y, t.z}
{
}

// Arguments run down the columns: a0 to a3 go to m[0], m[3], m[6] and m[9], so the translation is
// a3, a7, a11.
Mat4x3::Mat4x3(float a0, float a1, float a2, float a3,
               float a4, float a5, float a6, float a7,
               float a8, float a9, float a10, float a11)
    : m{a0, a4, a8, a1, a5, a9, a2, a6, a10, a3, a7, a11}
{
}

// Each block of four lines is one column of the result. Only the last line of a block adds the
// translation of b, because the omitted column is 1 in the last row and 0 in the others.
Mat4x3 Mat4x3::operator*(const Mat4x3& other) const
{
    const float* a = m;
    const float* b = other.m;
    return Mat4x3(a[0] * b[0] + a[1] * b[3] + a[2] * b[6],
                  a[3] * b[0] + a[4] * b[3] + a[5] * b[6],
                  a[6] * b[0] + a[7] * b[3] + a[8] * b[6],
                  a[9] * b[0] + a[10] * b[3] + a[11] * b[6] + b[9],

                  a[0] * b[1] + a[1] * b[4] + a[2] * b[7],
                  a[3] * b[1] + a[4] * b[4] + a[5] * b[7],
                  a[6] * b[1] + a[7] * b[4] + a[8] * b[7],
                  a[9] * b[1] + a[10] * b[4] + a[11] * b[7] + b[10],

                  a[0] * b[2] + a[1] * b[5] + a[2] * b[8],
                  a[3] * b[2] + a[4] * b[5] + a[5] * b[8],
                  a[6] * b[2] + a[7] * b[5] + a[8] * b[8],
                  a[9] * b[2] + a[10] * b[5] + a[11] * b[8] + b[11]);
}

Mat4x3 Mat4x3::operator*(float s) const
{
    Mat4x3 r = *this;
    for (float& v : r.m)
        v *= s;
    return r;
}

void Mat4x3::invert()
{
    const Vec4 r0(row(0), 0), r1(row(1), 0), r2(row(2), 0), t(row(3), 1);

    // Column j of the inverse is perpendicular to every row but row j, and dots with it to 1.
    Vec4 c0 = cross4(t, r2, r1);
    // Dividing by the dot product fixes both length and sign, so the argument order in cross4 does
    // not matter. For a pure translation by (5, 0, 0), c0 is (1, 0, 0, -5), and its last component
    // becomes the inverse's x translation.
    c0 = c0 * (1.0f / dot(c0, r0));
    Vec4 c1 = cross4(r0, t, r2);
    c1 = c1 * (1.0f / dot(c1, r1));
    Vec4 c2 = cross4(r1, r0, t);
    c2 = c2 * (1.0f / dot(c2, r2));

    *this = Mat4x3(c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w);
}

// Holds only when the axis rows are orthonormal, because then the transpose is the inverse; a
// scaled or skewed matrix needs invert. The translation is turned back and negated: a quarter turn
// from makeRotationZ with translation (5, 0, 0) gives (0, 5, 0).
void Mat4x3::invertRigid()
{
    Mat3 r = axes();
    r.transpose();
    *this = Mat4x3(r, -(translation() * r));
}

void Mat4x3::print() const
{
    for (int i = 0; i < 3; ++i)
        fputs(String::format("%f %f %f %f\n", m[i], m[3 + i], m[6 + i], m[9 + i]).c_str(), stdout);
}

Mat4x3 Mat4x3::makeTranslation(float x, float y, float z)
{
    Mat4x3 r;
    r.setTranslation(Vec3(x, y, z));
    return r;
}

Mat4x3 Mat4x3::makeScale(float x, float y, float z)
{
    return Mat4x3(Mat3::makeScale(x, y, z), Vec3());
}

Mat4x3 Mat4x3::makeRotation(const Vec3& axis, float angle)
{
    return Mat4x3(Mat3::makeRotation(axis, angle), Vec3());
}

Mat4x3 Mat4x3::makeEulerRotation(float angleX, float angleY, float angleZ, int order)
{
    return Mat4x3(Mat3::makeEulerRotation(angleX, angleY, angleZ, order), Vec3());
}

// ---- Mat4 ----

Mat4::Mat4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

Mat4::Mat4(float a0, float a1, float a2, float a3,
           float a4, float a5, float a6, float a7,
           float a8, float a9, float a10, float a11,
           float a12, float a13, float a14, float a15)
    : m{a0, a4, a8, a12, a1, a5, a9, a13, a2, a6, a10, a14, a3, a7, a11, a15}
{
}

Mat4::Mat4(const Mat4x3& a)
    : m{a.m[0], a.m[1], a.m[2], 0, a.m[3], a.m[4], a.m[5], 0,
        a.m[6], a.m[7], a.m[8], 0, a.m[9], a.m[10], a.m[11], 1}
{
}

Mat4 Mat4::operator*(const Mat4& other) const
{
    const float* a = m;
    const float* b = other.m;
    // e(i, j) is row i of a times column j of b. The calls below step through i first because the
    // constructor takes columns.
    auto e = [a, b](int i, int j) {
        return a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
    };
    return Mat4(e(0, 0), e(1, 0), e(2, 0), e(3, 0),
                e(0, 1), e(1, 1), e(2, 1), e(3, 1),
                e(0, 2), e(1, 2), e(2, 2), e(3, 2),
                e(0, 3), e(1, 3), e(2, 3), e(3, 3));
}

Mat4& Mat4::operator*=(float s)
{
    for (float& v : m)
        v *= s;
    return *this;
}

Mat4& Mat4::operator/=(float s)
{
    const float inv = 1.0f / s;
    return *this *= inv;
}

void Mat4::transpose()
{
    // j starts past the diagonal so that each pair is swapped once; a second swap would undo the
    // first.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            std::swap(m[i * 4 + j], m[j * 4 + i]);
}

// Expands the determinant over pairs of rows, so the twelve minors serve both it and the
// cofactors. The determinant must not be 0. For a scale of 2, 4, 5, s0 is 8, c5 is 5 and det is
// 40; b[0] is 20, which ends as 0.5.
void Mat4::invert()
{
    const float* a = m;
    // 2x2 minors of rows 0 and 1 (s) and of rows 2 and 3 (c), by column pair
    const float s0 = a[0] * a[5] - a[1] * a[4];
    const float s1 = a[0] * a[6] - a[2] * a[4];
    const float s2 = a[0] * a[7] - a[3] * a[4];
    const float s3 = a[1] * a[6] - a[2] * a[5];
    const float s4 = a[1] * a[7] - a[3] * a[5];
    const float s5 = a[2] * a[7] - a[3] * a[6];
    const float c0 = a[8] * a[13] - a[9] * a[12];
    const float c1 = a[8] * a[14] - a[10] * a[12];
    const float c2 = a[8] * a[15] - a[11] * a[12];
    const float c3 = a[9] * a[14] - a[10] * a[13];
    const float c4 = a[9] * a[15] - a[11] * a[13];
    const float c5 = a[10] * a[15] - a[11] * a[14];
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;

    Mat4 adj;
    float* b = adj.m;
    b[0] = a[5] * c5 - a[6] * c4 + a[7] * c3;
    b[1] = -a[1] * c5 + a[2] * c4 - a[3] * c3;
    b[2] = a[13] * s5 - a[14] * s4 + a[15] * s3;
    b[3] = -a[9] * s5 + a[10] * s4 - a[11] * s3;
    b[4] = -a[4] * c5 + a[6] * c2 - a[7] * c1;
    b[5] = a[0] * c5 - a[2] * c2 + a[3] * c1;
    b[6] = -a[12] * s5 + a[14] * s2 - a[15] * s1;
    b[7] = a[8] * s5 - a[10] * s2 + a[11] * s1;
    b[8] = a[4] * c4 - a[5] * c2 + a[7] * c0;
    b[9] = -a[0] * c4 + a[1] * c2 - a[3] * c0;
    b[10] = a[12] * s4 - a[13] * s2 + a[15] * s0;
    b[11] = -a[8] * s4 + a[9] * s2 - a[11] * s0;
    b[12] = -a[4] * c3 + a[5] * c1 - a[6] * c0;
    b[13] = a[0] * c3 - a[1] * c1 + a[2] * c0;
    b[14] = -a[12] * s3 + a[13] * s1 - a[14] * s0;
    b[15] = a[8] * s3 - a[9] * s1 + a[10] * s0;

    *this = adj;
    *this *= 1.0f / det;
}

// fov is the full horizontal angle and aspect is height over width, since only the y scale is
// divided by it. The view looks along +z and w receives z, so dividing by w maps nearZ to 0 and
// farZ to 1. With nearZ 1 and farZ 5, q is 1.25: z at 5 gives 6.25 - 1.25 = 5, and 5 / 5 = 1.
Mat4 Mat4::makePerspective(float fov, float aspect, float nearZ, float farZ)
{
    const float t = std::tan(fov * 0.5f);
    const float q = farZ / (farZ - nearZ);
    Mat4 r;
    r.m[0] = 1.0f / t;
    r.m[5] = 1.0f / (t * aspect);
    r.m[10] = q;
    r.m[11] = 1;
    r.m[14] = -q * nearZ;
    r.m[15] = 0;
    return r;
}

// Maps the box to -1..1 in x and y and to 0..1 in z. For x from 2 to 6, sx is 0.5 and m[12] is -2,
// so 2 goes to -1 and 6 to 1. The box needs a nonzero extent on every axis.
Mat4 Mat4::makeOrtho(const Vec3& min, const Vec3& max)
{
    const float sx = 2.0f / (max.x - min.x);
    const float sy = 2.0f / (max.y - min.y);
    const float sz = 1.0f / (max.z - min.z);
    Mat4 r;
    r.m[0] = sx;
    r.m[5] = sy;
    r.m[10] = sz;
    r.m[12] = -min.x * sx - 1;
    r.m[13] = -min.y * sy - 1;
    r.m[14] = -min.z * sz;
    return r;
}

} // namespace core
