// A node with a projection. Its view transform is the node's world-to-local matrix, so looking
// along the camera is looking along its local +Z. The view-projection, its inverse and the six
// frustum planes are derived lazily, at most once per change of the transform or projection.
#pragma once

#include "core/src/Geometry"
#include "engine/scene/Node.h"

namespace engine {

class Camera : public Node
{
public:
    // fov spans x; aspect is the y extent over the x extent.
    Camera(float fov, float aspect, float nearPlane, float farPlane);

    void setProjectionMatrix(const core::Mat4& projection);
    const core::Mat4& getProjectionMatrix() const { return m_projection; }
    const core::Mat4& getInverseProjectionMatrix() const { return m_inverseProjection; }

    const core::Mat4& getViewProjectionMatrix();
    const core::Mat4& getInverseViewProjectionMatrix();

    // Left, right, bottom, top, near, far; a point p is inside when normal . p >= d. A plane
    // without a direction reads (0, 0, 0), 0 and so contains everything.
    const core::Plane& getPlane(int i);
    float getNear();
    float getFar();

    // Stored as given; they touch no cache.
    void setUserClipPlane(int i, const core::Plane& plane);
    const core::Plane& getUserClipPlane(int i) const;
    void setUserClipPlaneMask(int mask) { m_userClipPlaneMask = mask; }
    int getUserClipPlaneMask() const { return m_userClipPlaneMask; }
    void setInverseCulling(bool inverse) { m_inverseCulling = inverse; }
    bool getInverseCulling() const { return m_inverseCulling; }
    void setLodFactor(float factor) { m_lodFactor = factor; }
    float getLodFactor() const { return m_lodFactor; }

    // Screen points are fractions of the viewport, x to the right and y downwards. The view ray
    // has a unit direction; the world ray's is that turned by the node's world axes, scale
    // included.
    core::Ray getViewRay(const core::Vec2& screen) const;
    core::Ray getWorldRay(const core::Vec2& screen);
    // Screen position and depth; (0, 0, -1) for a point behind or on the camera plane.
    core::Vec3 projectWorldPoint(const core::Vec3& p);

protected:
    void transformChanged() override;

private:
    void updatePlanes();

    core::Mat4 m_projection;
    core::Mat4 m_inverseProjection;
    core::Mat4 m_viewProjection;
    core::Mat4 m_inverseViewProjection;
    bool m_viewProjectionStale;
    core::Plane m_planes[6];
    float m_near;
    float m_far;
    bool m_planesStale;
    core::Plane m_userClipPlanes[6];
    int m_userClipPlaneMask;
    bool m_inverseCulling;
    float m_lodFactor;
};

} // namespace engine
