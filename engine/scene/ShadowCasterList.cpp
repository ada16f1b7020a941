/*
 * Selects the meshes that may cast into a shadow map and builds the planes that bound the search
 * for them. The gathering half empties both lists, walks the scene's candidates against the given
 * planes and keeps the meshes that pass the flag and distance tests. The plane half is a free
 * function that shares no state with the lists; its output can serve as the planes of a gathering.
 */
#include "engine/scene/ShadowCasterList.h"

#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/Profiler"
#include "engine/scene/Camera.h"
#include "engine/scene/CandidateWalk.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/ViewDistance.h"

namespace engine {

namespace {

const int kReserved = 2048;

// The cascade box's faces as corner indices (corners 0-3 on the near side, 4-7 on the far).
const int kFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 4, 5, 1}, {6, 7, 3, 2}, {7, 4, 0, 3}, {1, 5, 6, 2}};
// Edges: first corner, second corner, and the two faces that meet there.
const int kEdges[12][4] = {{0, 1, 0, 2}, {1, 2, 0, 5}, {2, 3, 0, 3}, {3, 0, 0, 4}, {4, 5, 1, 2}, {5, 6, 1, 5},
                           {6, 7, 1, 3}, {7, 4, 1, 4}, {0, 4, 2, 4}, {1, 5, 2, 5}, {2, 6, 3, 5}, {3, 7, 3, 4}};

} // namespace

ShadowCasterList::ShadowCasterList()
{
    for (core::Array<RenderEntity*>& list : m_lists)
        list.reserve(kReserved);
}

void ShadowCasterList::_GatherEntities(Scene* scene, Camera* camera, const core::Plane* planes, int planeCount)
{
    core::ProfilerScope scope("_GatherEntities");
    // Emptied before the null test, so a call without a scene or camera does not leave the
    // previous casters behind.
    m_lists[Candidates].resize(0);
    m_lists[Casters].resize(0);
    if (!scene || !camera)
        return;
    const auto list = [&](RenderEntity* entity, const ViewDistance& view) {
        if (entity->getEntityType() != RenderEntity::TypeMesh)
            return;
        // Valid only because the entity type was tested just above.
        MeshEntity* mesh = static_cast<MeshEntity*>(entity);
        if (!mesh->getMesh() || !mesh->getFlag(MeshEntity::CastShadow) || mesh->getHidden())
            return;
        // Must come before the range test, which reads the squared distance stored here.
        view.measure(*mesh);
        const float d2 = mesh->m_viewDistanceSquared;
        const float lo = mesh->m_shadowMinDistance, hi = mesh->m_shadowMaxDistance;
        // Comparing squares avoids a root. With a range of 5 to 20, a squared distance of 25 is
        // kept and 400 is not.
        if (lo * lo <= d2 && d2 < hi * hi)
            m_lists[Casters].push_back(mesh);
    };
    walkCandidates(*scene, *camera, planes, planeCount, m_lists[Candidates], list);
}

void computeShadowCasterPlanes(const LightEntity* light, Camera* camera, float cascadeNear, float cascadeFar,
                               const core::Mat4& lightViewProjection, core::Plane* planes, int capacity, int& count)
{
    (void)lightViewProjection;
    count = 0;
    if (!camera || !planes)
        return;
    Node* lightNode = light ? light->getNode() : nullptr;
    // Without a light or its node the direction falls back to world +Z.
    const core::Vec3 L = lightNode ? lightNode->getLocalToWorldMatrix().row(2) : core::Vec3(0, 0, 1);

    for (int i = 0; i < 6 && count < capacity; ++i) {
        const core::Plane& plane = camera->getPlane(i);
        // The inside is a plane's positive side. Where the dot product is negative, a shadow cast
        // from outside only travels farther out, so the plane can reject such casters; where it is
        // positive, the shadow could still enter.
        if (core::dot(plane.normal, L) < 0)
            planes[count++] = plane;
    }

    // Without a near distance the corners would divide by zero; fewer planes only keep more.
    const float n = camera->getNear();
    // Written as a negation so that a NaN near distance also stops here, with the planes found so
    // far already counted.
    if (!(n > 0))
        return;
    static const core::Vec4 kNearCorners[4] = {core::Vec4(-1, 1, 0, 1), core::Vec4(1, 1, 0, 1),
                                               core::Vec4(1, -1, 0, 1), core::Vec4(-1, -1, 0, 1)};
    const core::Mat4& inverseProjection = camera->getInverseProjectionMatrix();
    const core::Mat4x3& world = camera->getLocalToWorldMatrix();
    core::Vec3 V[8];
    for (int i = 0; i < 4; ++i) {
        const core::Vec4 v = kNearCorners[i] * inverseProjection;
        const core::Vec3 p(v.x / v.w, v.y / v.w, v.z / v.w);
        // In view space the eye is the origin, so scaling a near-plane point slides it along its
        // eye ray: near 0.5 and cascade depth 10 give a factor of 20. This has to happen before
        // the world transform.
        V[i] = (p * (cascadeNear / n)) * world;
        V[i + 4] = (p * (cascadeFar / n)) * world;
    }

    core::Vec3 faceNormals[6];
    for (int f = 0; f < 6; ++f) {
        const int* c = kFaces[f];
        // The six corner lists wind the same way, so all normals point to the same side of the
        // box; the sign comparison below depends on that.
        faceNormals[f] = core::cross(V[c[3]] - V[c[2]], V[c[1]] - V[c[2]]).normalized();
    }
    // Corners 0 and 6 are diagonally opposite, so their midpoint lies inside the box.
    const core::Vec3 centre = (V[0] + V[6]) * 0.5f;

    for (const int* edge : kEdges) {
        if (count >= capacity)
            return;
        const float u = core::dot(faceNormals[edge[2]], L);
        const float w = core::dot(faceNormals[edge[3]], L);
        // A silhouette edge joins a face with a positive dot product to one without. Zero counts
        // as not positive: for a straight box lit along its depth, far 1, sides 0 and near -1
        // leave just the four far edges.
        if (!((u > 0 && w <= 0) || (u <= 0 && w > 0)))
            continue;
        const core::Vec3& P = V[edge[0]];
        const core::Vec3& Q = V[edge[1]];
        const core::Vec3 normal = core::cross(Q - P, (P + L) - P);
        // An edge parallel to the light spans no plane, and its zero normal cannot be normalized.
        if (normal.x == 0 && normal.y == 0 && normal.z == 0)
            continue;
        core::Plane plane(normal.normalized(), 0);
        plane.d = core::dot(plane.normal, P);
        // Negating both normal and d keeps the plane but swaps its sides. Normal (0, 0, -1) with d
        // = -3 puts a centre at z = 5 at -2; flipped, it is at +2.
        if (core::dot(plane.normal, centre) - plane.d < 0)
            plane = core::Plane(-plane.normal, -plane.d);
        planes[count++] = plane;
    }
}

} // namespace engine
