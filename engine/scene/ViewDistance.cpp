#include "engine/scene/ViewDistance.h"

#include "engine/scene/Camera.h"
#include "engine/scene/MeshEntity.h"

#include <cmath>

namespace engine {

ViewDistance::ViewDistance(Camera& camera) : m_eye(camera.getLocalToWorldMatrix().translation())
{
    float factor = camera.getLodFactor();
    if (!(std::isfinite(factor) && factor > 0))
        factor = 1.0f;
    m_inverseLodFactor = 1.0f / factor;
}

float ViewDistance::squared(const MeshEntity& entity) const
{
    Node* node = entity.getNode();
    const core::Vec3 p = node ? node->getLocalToWorldMatrix().translation() : core::Vec3();
    const float dx = p.x - m_eye.x, dy = p.y - m_eye.y, dz = p.z - m_eye.z;
    return (dx * dx + dy * dy + dz * dz) * m_inverseLodFactor;
}

void ViewDistance::measure(MeshEntity& entity) const
{
    const float d2 = squared(entity);
    entity.m_viewDistanceSquared = d2;
    entity.m_skinning = entity.getSkeleton() && entity.m_skinningDistance * entity.m_skinningDistance > d2;
}

} // namespace engine
