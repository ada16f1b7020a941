/*
 * Turns the node's transform and a projection into culling planes, picking rays and screen
 * positions. A change of either only raises two stale flags; the getters then rebuild what they
 * need, the planes from the view-projection and that from the node's matrix. Points are row
 * vectors throughout, so matrices multiply on the right and each clip coordinate is a column.
 */
#include "engine/scene/Camera.h"

#include <cassert>
#include <cmath>

namespace engine {

namespace {

// (a, b, c, w) with a x + b y + c z + w >= 0 inside, as (normal, -w) of unit normal.
core::Plane normalizedPlane(float a, float b, float c, float w)
{
    const float length = std::sqrt(a * a + b * b + c * c);
    if (length == 0)
        return core::Plane(core::Vec3(0, 0, 0), 0);
    const float s = 1.0f / length;
    // The offset changes sign because planes test normal . p >= d: (0, 0, 2, -1) becomes normal
    // (0, 0, 1) with d 0.5.
    return core::Plane(core::Vec3(a * s, b * s, c * s), -w * s);
}

} // namespace

Camera::Camera(float fov, float aspect, float nearPlane, float farPlane)
    : m_viewProjectionStale(true),
      m_near(0),
      m_far(0),
      m_planesStale(true),
      m_userClipPlaneMask(0),
      m_inverseCulling(false),
      m_lodFactor(1.0f)
{
    for (int i = 0; i < 6; ++i) {
        m_planes[i] = core::Plane(core::Vec3(0, 0, 1), 0);
        m_userClipPlanes[i] = core::Plane(core::Vec3(0, 0, 1), 0);
    }
    setProjectionMatrix(core::Mat4::makePerspective(fov, aspect, nearPlane, farPlane));
}

void Camera::setProjectionMatrix(const core::Mat4& projection)
{
    m_projection = projection;
    // Inverted at once rather than lazily, which lets getViewRay stay const.
    m_inverseProjection = projection;
    m_inverseProjection.invert();
    m_viewProjectionStale = true;
    m_planesStale = true;
}

const core::Mat4& Camera::getViewProjectionMatrix()
{
    if (m_viewProjectionStale) {
        m_viewProjection = core::Mat4(getWorldToLocalMatrix()) * m_projection;
        m_inverseViewProjection = m_viewProjection;
        m_inverseViewProjection.invert();
        m_viewProjectionStale = false;
    }
    return m_viewProjection;
}

const core::Mat4& Camera::getInverseViewProjectionMatrix()
{
    // Called for its side effect: the matrix and its inverse share one stale flag.
    getViewProjectionMatrix();
    return m_inverseViewProjection;
}

const core::Plane& Camera::getPlane(int i)
{
    assert(i >= 0 && i < 6);
    updatePlanes();
    return m_planes[i];
}

float Camera::getNear()
{
    updatePlanes();
    return m_near;
}

float Camera::getFar()
{
    updatePlanes();
    return m_far;
}

void Camera::updatePlanes()
{
    if (!m_planesStale)
        return;
    const core::Mat4& m = getViewProjectionMatrix();
    // Column j of the view-projection, (a, b, c, w).
    auto col = [&m](int j, int row) { return m(row, j); };
    // Inside means -w <= x <= w, and likewise for y, so column 3 plus or minus column j gives both
    // sides. Depth runs from 0 to w, which is why the near plane is column 2 alone.
    auto plane = [&](int j, float sign) {
        return normalizedPlane(col(3, 0) + sign * col(j, 0), col(3, 1) + sign * col(j, 1),
                               col(3, 2) + sign * col(j, 2), col(3, 3) + sign * col(j, 3));
    };
    m_planes[0] = plane(0, 1);
    m_planes[1] = plane(0, -1);
    m_planes[2] = plane(1, 1);
    m_planes[3] = plane(1, -1);
    m_planes[4] = normalizedPlane(col(2, 0), col(2, 1), col(2, 2), col(2, 3));
    m_planes[5] = plane(2, -1);

    const core::Mat4& p = m_projection;
    // The same near and far planes taken from the projection alone, hence in view space, give
    // distances from the eye. With p(2,2) = 2, p(3,2) = -2, p(2,3) = 1 and the other entries used
    // 0, near is 2 / 2 = 1 and far is 2 / 1 = 2.
    const float nearLength = core::Vec3(p(0, 2), p(1, 2), p(2, 2)).length();
    const float farLength = core::Vec3(p(0, 3) - p(0, 2), p(1, 3) - p(1, 2), p(2, 3) - p(2, 2)).length();
    m_near = -p(3, 2) / nearLength;
    m_far = (p(3, 3) - p(3, 2)) / farLength;
    m_planesStale = false;
}

void Camera::setUserClipPlane(int i, const core::Plane& plane)
{
    assert(i >= 0 && i < 6);
    m_userClipPlanes[i] = plane;
}

const core::Plane& Camera::getUserClipPlane(int i) const
{
    assert(i >= 0 && i < 6);
    return m_userClipPlanes[i];
}

core::Ray Camera::getViewRay(const core::Vec2& screen) const
{
    // Screen (0, 0) is the top left, clip (-1, 1). Unprojecting at depth 0 and dividing by w gives
    // a view-space point, which is also the direction from the eye at the origin.
    const core::Vec4 v = core::Vec4(2 * screen.x - 1, 1 - 2 * screen.y, 0, 1) * m_inverseProjection;
    core::Vec3 direction(v.x / v.w, v.y / v.w, v.z / v.w);
    direction *= 1.0f / direction.length();
    return core::Ray(core::Vec3(0, 0, 0), direction);
}

core::Ray Camera::getWorldRay(const core::Vec2& screen)
{
    const core::Ray view = getViewRay(screen);
    const core::Mat4x3& world = getLocalToWorldMatrix();
    return core::Ray(world.translation(), view.direction * world.axes());
}

core::Vec3 Camera::projectWorldPoint(const core::Vec3& p)
{
    const core::Vec4 v = core::Vec4(p, 1) * getViewProjectionMatrix();
    if (v.w > 0.000001f)
        return core::Vec3(0.5f + 0.5f * v.x / v.w, 0.5f - 0.5f * v.y / v.w, v.z / v.w);
    return core::Vec3(0, 0, -1);
}

void Camera::transformChanged()
{
    m_viewProjectionStale = true;
    m_planesStale = true;
}

} // namespace engine
