/*
 * Tests boxes, spheres, planes, rectangles, circles, rays and triangles against one another, and
 * computes transformed boxes, planes and frusta. A plane consists of the points where dot(normal,
 * p) equals d, and the side its normal points to counts as inside; the frustum planes and the box
 * tests against planes both depend on this. Shapes that just touch count as overlapping. The
 * functions keep no state, and hits are reported as a distance t in multiples of the ray's
 * direction.
 */
#include "core/src/Geometry"

#include <cmath>
#include <utility>

namespace core {

// The winding sets the side: (0,0,0), (1,0,0), (0,1,0) gives a normal along +z. Since d is
// computed from normal, normal must be declared before d in Plane.
Plane::Plane(const Vec3& p0, const Vec3& p1, const Vec3& p2)
    : normal(cross(p1 - p0, p2 - p0).normalized()), d(dot(normal, p0))
{
}

// ---- overlap tests ----

bool intersects(const Box& a, const Box& b)
{
    if (b.min.x > a.max.x || b.max.x < a.min.x)
        return false;
    if (b.min.y > a.max.y || b.max.y < a.min.y)
        return false;
    if (b.min.z > a.max.z || b.max.z < a.min.z)
        return false;
    return true;
}

// Squared distance from p to the interval, zero within it: 5 against 1 to 3 gives 4. Adding the
// axes gives the squared distance to a box or rectangle without a square root.
static float squaredOutside(float p, float min, float max)
{
    if (p < min)
        return (min - p) * (min - p);
    if (p > max)
        return (p - max) * (p - max);
    return 0;
}

float squaredDistancePointBox(const Vec3& p, const Box& box)
{
    return squaredOutside(p.x, box.min.x, box.max.x) + squaredOutside(p.y, box.min.y, box.max.y) +
           squaredOutside(p.z, box.min.z, box.max.z);
}

bool intersects(const Sphere& sphere, const Box& box)
{
    return squaredDistancePointBox(sphere.center, box) <= sphere.radius * sphere.radius;
}

bool intersects(const Box& box, const Plane& plane)
{
    const Vec3 c = (box.min + box.max) * 0.5f;
    const Vec3 e = box.max - c;
    const Vec3& n = plane.normal;
    const float r = std::fabs(n.x) * e.x + std::fabs(n.y) * e.y + std::fabs(n.z) * e.z;
    const float s = dot(n, c) - plane.d;
    // Here r is the box's reach along the normal and s the centre's signed distance, so only a box
    // entirely behind the plane fails. A box from -1 to 1 against normal +x and d = 1.5 has r = 1
    // and s = -1.5: rejected.
    return -r <= s;
}

// Conservative: a box outside the volume still passes if no single plane has it entirely behind.
// With no planes the answer is true.
bool intersects(const Box& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!intersects(box, planes[i]))
            return false;
    }
    return true;
}

bool intersects(const Sphere& a, const Sphere& b)
{
    const Vec3 d = b.center - a.center;
    const float r = a.radius + b.radius;
    return r * r >= dot(d, d);
}

// A rectangle keeps its minimum corner in x and y and its maximum corner in z and w.
bool rectsOverlap(const Vec4& a, const Vec4& b)
{
    if (b.x > a.z || b.z < a.x)
        return false;
    if (b.y > a.w || b.w < a.y)
        return false;
    return true;
}

// A circle keeps its centre in x and y and its radius in z.
bool circlesOverlap(const Vec3& a, const Vec3& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float r = a.z + b.z;
    return r * r >= dx * dx + dy * dy;
}

float squaredDistancePointRect(const Vec2& p, const Vec4& rect)
{
    return squaredOutside(p.x, rect.x, rect.z) + squaredOutside(p.y, rect.y, rect.w);
}

bool circleOverlapsRect(const Vec3& circle, const Vec4& rect)
{
    return squaredDistancePointRect(Vec2(circle.x, circle.y), rect) <= circle.z * circle.z;
}

// ---- ray tests ----

bool intersectRayBoxDistance(const Ray& ray, const Box& box, float& t, float tStart)
{
    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const float min[3] = {box.min.x, box.min.y, box.min.z};
    const float max[3] = {box.max.x, box.max.y, box.max.z};

    // The range tmin to tmax is the part of the ray inside the slabs handled so far, and each axis
    // narrows it. From the origin along +x, a box spanning 2 to 5 in x and containing 0 in y and z
    // gives t = 2. An origin inside the box gives tStart.
    float tmin = tStart;
    float tmax = 3.4028235e38f;
    for (int i = 0; i < 3; ++i) {
        const float p = origin[i], q = direction[i];
        // A ray parallel to the slab would divide by almost zero. It misses if it starts outside
        // the slab; otherwise this axis sets no limit.
        if (std::fabs(q) < 0.000001f) {
            if (p < min[i] || p > max[i])
                return false;
            continue;
        }
        const float ood = 1.0f / q;
        float t1 = (min[i] - p) * ood;
        float t2 = (max[i] - p) * ood;
        // A negative direction meets the max face first, so the two distances arrive swapped.
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > tmin)
            tmin = t1;
        if (t2 < tmax)
            tmax = t2;
        if (tmin > tmax)
            return false;
    }
    t = tmin;
    return true;
}

bool intersectRayBox(const Ray& ray, const Box& box)
{
    float t;
    return intersectRayBoxDistance(ray, box, t, 0);
}

bool intersectRayTriangleUV(const Ray& ray, const Vec3& t0, const Vec3& t1, const Vec3& t2,
                            float& t, float& u, float& v, float tMin)
{
    const Vec3 e1 = t1 - t0;
    const Vec3 e2 = t2 - t0;
    const Vec3 pv = cross(ray.direction, e2);
    const float det = dot(e1, pv);
    // Near zero, the ray is parallel to the triangle or the triangle has almost no area. Both
    // signs of det are accepted, so either face can be hit.
    if (-0.00001f < det && det < 0.00001f)
        return false;

    const float inv = 1.0f / det;
    const Vec3 tv = ray.origin - t0;
    // The hit point is t0 + u * e1 + v * e2, which lies in the triangle while u and v are not
    // negative and sum to at most 1. The outputs may be written even when the result is false.
    u = dot(tv, pv) * inv;
    if (u < 0 || u > 1)
        return false;

    const Vec3 qv = cross(tv, e1);
    v = dot(ray.direction, qv) * inv;
    if (v < 0 || u + v > 1)
        return false;

    t = dot(e2, qv) * inv;
    return t >= tMin;
}

bool intersectRayTriangle(const Ray& ray, const Vec3& t0, const Vec3& t1, const Vec3& t2, float& t,
                          float tMin)
{
    float u, v;
    return intersectRayTriangleUV(ray, t0, t1, t2, t, u, v, tMin);
}

bool intersectRaySphere(const Ray& ray, const Sphere& sphere, float& t, float tMin)
{
    const Vec3 m = ray.origin - sphere.center;
    const float c = dot(m, m) - sphere.radius * sphere.radius;
    const float b = dot(m, ray.direction);
    // The origin is outside the sphere and the ray points away from its centre.
    if (c > 0 && b > 0)
        return false;
    // Needs a unit-length direction, as the quadratic's leading coefficient is taken as 1. A
    // centre 5 ahead with radius 2 gives c = 21, b = -5, disc = 4 and t = 3.
    const float disc = b * b - c;
    if (disc < 0)
        return false;
    // Only the nearer root is used; for an origin inside the sphere it is negative.
    t = -b - std::sqrt(disc);
    return t >= tMin;
}

bool intersectRayPlane(const Ray& ray, const Plane& plane, float& t)
{
    const float denom = dot(plane.normal, ray.direction);
    if (denom == 0)
        return false;
    // A plane behind the origin gives a negative t and still returns true, so callers that care
    // must check the sign.
    t = -(dot(plane.normal, ray.origin) - plane.d) / denom;
    return true;
}

// ---- triangles ----

void barycentric(const Vec3& t0, const Vec3& t1, const Vec3& t2, const Vec3& p, float& b0, float& b1,
                 float& b2)
{
    const Vec3 n = cross(t1 - t0, t2 - t0);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);

    // Project onto the coordinate plane where the triangle is largest.
    float u[4], v[4];
    const Vec3* points[4] = {&t0, &t1, &t2, &p};
    for (int i = 0; i < 4; ++i) {
        const Vec3& q = *points[i];
        if (ax >= ay && ax >= az) {
            u[i] = q.y;
            v[i] = q.z;
        } else if (ay >= az) {
            u[i] = q.x;
            v[i] = q.z;
        } else {
            u[i] = q.x;
            v[i] = q.y;
        }
    }

    // Doubled signed area of the projected triangle (a, b, c).
    auto area = [&u, &v](int a, int b, int c) {
        return (u[b] - u[a]) * (v[c] - v[a]) - (u[c] - u[a]) * (v[b] - v[a]);
    };
    // Each weight is the area left when p replaces that corner, divided by the whole, so the
    // triangle must have an area. The signs cancel, which makes the winding irrelevant.
    const float inv = 1.0f / area(0, 1, 2);
    b0 = area(3, 1, 2) * inv;
    b1 = area(0, 3, 2) * inv;
    b2 = 1 - b0 - b1;
}

// Only the projection of p is judged, so a point off the triangle's plane can count as inside.
bool pointInTriangle(const Vec3& t0, const Vec3& t1, const Vec3& t2, const Vec3& p)
{
    float b0, b1, b2;
    barycentric(t0, t1, t2, p, b0, b1, b2);
    return b1 >= 0 && b2 >= 0 && b1 + b2 <= 1;
}

// ---- transforms and frusta ----

Box transformBox(const Box& box, const Mat4x3& m)
{
    Box r;
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the corner: 5 takes max x, min y and max z. All eight are needed,
        // since a rotation can make any of them an extreme.
        const Vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                          (i & 4) ? box.max.z : box.min.z);
        const Vec3 p = corner * m;
        if (i == 0) {
            r.min = r.max = p;
            continue;
        }
        if (p.x < r.min.x) r.min.x = p.x;
        if (p.y < r.min.y) r.min.y = p.y;
        if (p.z < r.min.z) r.min.z = p.z;
        if (p.x > r.max.x) r.max.x = p.x;
        if (p.y > r.max.y) r.max.y = p.y;
        if (p.z > r.max.z) r.max.z = p.z;
    }
    return r;
}

Plane transformPlane(const Plane& plane, const Mat4& m)
{
    // Nothing is renormalised, so the new normal has unit length only if m preserves it.
    const Vec4 v = Vec4(plane.normal, plane.d) * m;
    return Plane(Vec3(v.x, v.y, v.z), v.w);
}

void computeFrustumCorners(Vec3* corners, float fov, float nearZ, float farZ, const Mat4x3& m)
{
    // fov is the full angle in radians and serves both axes, so the cross-section is square.
    // Corners run top left, top right, bottom right, bottom left, near face first.
    const float tanHalf = std::tan(fov * 0.5f);
    const float hn = tanHalf * nearZ;
    const float hf = tanHalf * farZ;
    const Vec3 view[8] = {Vec3(-hn, hn, nearZ), Vec3(hn, hn, nearZ), Vec3(hn, -hn, nearZ),
                          Vec3(-hn, -hn, nearZ), Vec3(-hf, hf, farZ), Vec3(hf, hf, farZ),
                          Vec3(hf, -hf, farZ), Vec3(-hf, -hf, farZ)};
    for (int i = 0; i < 8; ++i)
        corners[i] = view[i] * m;
}

void computeFrustumPlanes(Plane* planes, float fov, float nearZ, float farZ, const Mat4x3& m)
{
    const Vec3 e = m.translation();
    const Vec3 x = m.row(0), y = m.row(1), z = m.row(2);
    const float h = std::tan(fov * 0.5f) * farZ;
    auto farPoint = [&](float i, float j) { return e + i * h * x + j * h * y + farZ * z; };

    // The point order turns each side normal inward when the rows of m satisfy cross(x, y) = z;
    // swapping two points would flip the plane and reject what is inside.
    planes[0] = Plane(e, farPoint(1, 1), farPoint(-1, 1));
    planes[1] = Plane(e, farPoint(1, -1), farPoint(1, 1));
    planes[2] = Plane(e, farPoint(-1, -1), farPoint(1, -1));
    planes[3] = Plane(e, farPoint(-1, 1), farPoint(-1, -1));
    planes[4] = Plane(z, dot(z, e + nearZ * z));
    planes[5] = Plane(-z, dot(-z, e + farZ * z));
}

} // namespace core
