// The render entity that draws a renderable mesh, with its materials, an optional skeleton, the
// shadow and dissolve options that gathering and the back ends read, and optional manual bounds.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/scene/RenderEntity.h"

namespace engine {

class Material;
class RenderableMesh;
class Skeleton;

class MeshEntity : public RenderEntity
{
public:
    // Bits of the flags.
    enum Flag
    {
        CastShadow = 1,
        StaticShadow = 2,
        DrawNormals = 4,
        DrawTangents = 8,
        ManualBoundsNodeSpace = 0x20,
        ManualBoundsWorldSpace = 0x40,
    };

    explicit MeshEntity(RenderableMesh* mesh = nullptr);
    ~MeshEntity() override;

    // A new entity with every field of this one, attached to no node; the renderable mesh,
    // skeleton and materials are shared.
    core::SharedPtr<MeshEntity> copy() const;

    // The material list becomes a copy of the mesh's; without a mesh the entity is unbounded.
    void setMesh(RenderableMesh* mesh);
    RenderableMesh* getMesh() const { return m_mesh.get(); }
    void setSkeleton(Skeleton* skeleton);
    Skeleton* getSkeleton() const { return m_skeleton.get(); }

    // Every element becomes this material; the list keeps its length.
    void setMaterial(Material* material);
    void setMaterials(const core::Array<core::SharedPtr<Material>>& materials);
    const core::Array<core::SharedPtr<Material>>& getMaterials() const { return m_materials; }

    // In world space the box is used as it is, else it follows the node. Each call chooses its
    // space anew.
    void setManualBounds(const core::Box& box, bool worldSpace);
    const core::Box& getManualBounds() const { return m_manualBounds; }

    int getFlags() const { return m_flags; }
    bool getFlag(Flag flag) const { return (m_flags & flag) != 0; }
    // For the single bits CastShadow to DrawTangents.
    void setFlag(Flag flag, bool on);

    core::Box getWorldBounds() const override;
    // The world bounds as a white box.
    void debugDraw() override;

    // The effective dissolve at the last gathered distance: the entity's own dissolve, rising
    // to 1 across the dissolve range (falling from 1 for a range given end first).
    float computeDissolve() const;

    core::Vec3 m_emissiveColor;
    float m_dissolve;
    float m_dissolveStart;
    float m_dissolveEnd;
    float m_shadowMinDistance;
    float m_shadowMaxDistance;
    float m_skinningDistance;
    // Written by gathering every frame.
    bool m_skinning;
    float m_viewDistanceSquared;

private:
    // Field by field, so that copy takes every field there is.
    MeshEntity(const MeshEntity&) = default;

    core::SharedPtr<RenderableMesh> m_mesh;
    core::SharedPtr<Skeleton> m_skeleton;
    core::Array<core::SharedPtr<Material>> m_materials;
    int m_flags;
    core::Box m_manualBounds;
};

} // namespace engine
