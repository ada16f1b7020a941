/*
 * Measures how far entities stand from one camera, decides from that whether they are skinned, and
 * warms the cache for the loop that measures them. The eye and the inverse factor are read once,
 * in the constructor, so a later camera move needs a new object.
 */
#include "engine/scene/ViewDistance.h"

#include "engine/scene/Camera.h"
#include "engine/scene/MeshEntity.h"

#include <cmath>

namespace engine {

namespace {

const int kFetchDistance = 16;
const size_t kCacheLine = 64;

void fetch(const void* object, size_t bytes)
{
    const char* p = static_cast<const char*>(object);
    for (size_t offset = 0; offset < bytes; offset += kCacheLine)
        __builtin_prefetch(p + offset);
}

} // namespace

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
    // The factor divides the squared distance: at factor 4, an entity 10 units away gives 100 / 4
    // = 25, as if it stood 5 away.
    return (dx * dx + dy * dy + dz * dz) * m_inverseLodFactor;
}

void ViewDistance::measure(MeshEntity& entity) const
{
    const float d2 = squared(entity);
    entity.m_viewDistanceSquared = d2;
    entity.m_skinning = entity.getSkeleton() && entity.m_skinningDistance * entity.m_skinningDistance > d2;
}

void ViewDistance::fetchAhead(RenderEntity* const* candidates, int i, int count)
{
    if (i + 2 * kFetchDistance < count)
        fetch(candidates[i + 2 * kFetchDistance], sizeof(MeshEntity));
    // This entity was itself requested 16 steps earlier, so reading its node pointer should no
    // longer wait for memory.
    if (i + kFetchDistance < count) {
        if (const Node* node = candidates[i + kFetchDistance]->getNode())
            node->prefetchWorldPosition();
    }
}

} // namespace engine
