/*
 * Ties a renderable mesh to its materials, skeleton and bounds, and works out how far it has
 * dissolved at a given distance. Changes of mesh or manual bounds end in updateSpatialDS, since
 * getWorldBounds depends on both. computeDissolve relies on m_viewDistanceSquared having been
 * written beforehand.
 */
#include "engine/scene/MeshEntity.h"

#include "engine/assets/Material.h"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Node.h"
#include "engine/scene/Skeleton.h"

#include <cmath>

namespace engine {

namespace {

core::Mat4x3 nodeToWorld(Node* node)
{
    return node ? node->getLocalToWorldMatrix() : core::Mat4x3();
}

} // namespace

MeshEntity::MeshEntity(RenderableMesh* mesh)
    : RenderEntity(TypeMesh),
      m_emissiveColor(0, 0, 0),
      m_dissolve(0),
      m_dissolveStart(0),
      m_dissolveEnd(0),
      m_shadowMinDistance(0),
      m_shadowMaxDistance(100000),
      m_skinningDistance(100000),
      m_skinning(false),
      m_viewDistanceSquared(0),
      m_flags(CastShadow)
{
    setMesh(mesh);
}

MeshEntity::~MeshEntity() {}

core::SharedPtr<MeshEntity> MeshEntity::copy() const
{
    return core::SharedPtr<MeshEntity>(new MeshEntity(*this));
}

void MeshEntity::setMesh(RenderableMesh* mesh)
{
    m_mesh = mesh;
    // Materials set earlier do not survive a change of mesh, so setMaterial and setMaterials
    // belong after this call.
    m_materials.clear();
    if (mesh)
        mesh->getMaterials(m_materials);
    setUnbounded(mesh == nullptr);
    updateSpatialDS();
}

void MeshEntity::setSkeleton(Skeleton* skeleton)
{
    m_skeleton = skeleton;
}

void MeshEntity::setMaterial(Material* material)
{
    for (core::SharedPtr<Material>& slot : m_materials)
        slot = material;
}

void MeshEntity::setMaterials(const core::Array<core::SharedPtr<Material>>& materials)
{
    m_materials = materials;
}

void MeshEntity::setManualBounds(const core::Box& box, bool worldSpace)
{
    m_manualBounds = box;
    // Both bits are cleared first so that at most one is set; otherwise an earlier world space
    // choice would win in getWorldBounds.
    m_flags &= ~(ManualBoundsNodeSpace | ManualBoundsWorldSpace);
    m_flags |= worldSpace ? ManualBoundsWorldSpace : ManualBoundsNodeSpace;
    updateSpatialDS();
}

void MeshEntity::setFlag(Flag flag, bool on)
{
    if (on)
        m_flags |= flag;
    else
        m_flags &= ~flag;
}

core::Box MeshEntity::getWorldBounds() const
{
    // Manual bounds take precedence over the mesh's box, and the world space ones skip the node's
    // matrix.
    if (m_flags & ManualBoundsWorldSpace)
        return m_manualBounds;
    if (m_flags & ManualBoundsNodeSpace)
        return core::transformBox(m_manualBounds, nodeToWorld(getNode()));
    if (!m_mesh)
        return core::Box();
    return core::transformBox(m_mesh->getBoundingBox(), nodeToWorld(getNode()));
}

void MeshEntity::debugDraw()
{
    DebugDraw::drawBounds(getWorldBounds(), core::Color(255, 255, 255, 255));
}

float MeshEntity::computeDissolve() const
{
    const float s = m_dissolveStart, e = m_dissolveEnd, d2 = m_viewDistanceSquared;
    if (s == 0 && e == 0)
        return m_dissolve;
    // Comparing squares avoids a square root outside the range. Equal non-zero ends take the else
    // branch, which makes a hard step.
    if (s < e) {
        if (d2 < s * s)
            return m_dissolve;
        if (d2 > e * e)
            return 1.0f;
    } else {
        if (d2 < e * e)
            return 1.0f;
        if (d2 > s * s)
            return m_dissolve;
    }
    // The same formula serves both directions. At distance 15, a range of 10 to 20 gives 5 / 10 =
    // 0.5, and 20 to 10 gives -5 / -10 = 0.5. A dissolve of 0.2 then becomes 0.5, while 0.7 stays.
    const float t = (std::sqrt(d2) - s) / (e - s);
    // Not a number (an empty range) keeps the dissolve.
    return m_dissolve < t ? t : m_dissolve;
}

} // namespace engine
