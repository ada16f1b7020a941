/*
 * Holds the occluder's mesh and what is derived from it: the radius, measured once in setMesh, and
 * the world bounds, worked out on each call.
 */
#include "engine/scene/OccluderEntity.h"

#include "engine/assets/Mesh.h"
#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>

namespace engine {

OccluderEntity::OccluderEntity(Mesh* mesh) : RenderEntity(TypeOccluder), m_radius(0)
{
    setMesh(mesh);
}

OccluderEntity::~OccluderEntity() {}

void OccluderEntity::setMesh(Mesh* mesh)
{
    m_mesh = mesh;
    setUnbounded(mesh == nullptr);
    // Comes after the mesh and the unbounded flag are set, so that the update can read the new
    // state.
    updateSpatialDS();
    m_radius = 0;
    if (!mesh)
        return;
    const float* positions = static_cast<const float*>(static_cast<const Mesh*>(mesh)->getVertexArray(0, Float, 3));
    if (!positions)
        return;
    float largest = 0;
    for (int i = 0; i < mesh->getNumVertices(); ++i) {
        const core::Vec3 v(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        // Squares are compared and the root is taken once: a farthest vertex (3, 4, 0) gives 25,
        // radius 5.
        largest = std::max(largest, core::dot(v, v));
    }
    m_radius = std::sqrt(largest);
}

core::Box OccluderEntity::getWorldBounds() const
{
    if (!m_mesh)
        return core::Box();
    Node* node = getNode();
    return core::transformBox(m_mesh->getBoundingBox(), node ? node->getLocalToWorldMatrix() : core::Mat4x3());
}

} // namespace engine
