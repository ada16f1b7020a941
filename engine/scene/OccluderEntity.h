// The render entity whose mesh the occlusion culler rasterises into its depth buffer. It is not
// drawn.
#pragma once

#include "core/src/SharedPtr"
#include "engine/scene/RenderEntity.h"

namespace engine {

class Mesh;

class OccluderEntity : public RenderEntity
{
public:
    explicit OccluderEntity(Mesh* mesh = nullptr);
    ~OccluderEntity() override;

    // Without a mesh the entity is unbounded. The radius becomes the largest distance of a
    // vertex position from the node origin, 0 for a mesh without Float x 3 positions.
    void setMesh(Mesh* mesh);
    Mesh* getMesh() const { return m_mesh.get(); }
    float getRadius() const { return m_radius; }

    // The mesh's bounds through the node's world transform.
    core::Box getWorldBounds() const override;

private:
    core::SharedPtr<Mesh> m_mesh;
    float m_radius;
};

} // namespace engine
