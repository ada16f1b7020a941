// The mesh entities that can cast into one shadow map: the candidates of a query with planes
// that the shadow renderer supplies, kept when they cast shadows and lie within their shadow
// distance range of the view camera. For a directional-light cascade the planes come from
// computeShadowCasterPlanes.
#pragma once

#include "core/src/Array"

namespace core {
struct Mat4;
struct Plane;
} // namespace core

namespace engine {

class Camera;
class LightEntity;
class RenderEntity;
class Scene;

class ShadowCasterList
{
public:
    enum List
    {
        Candidates = 0,
        Casters = 1,
        kListCount = 2
    };

    // Each list reserved to 2048 entries.
    ShadowCasterList();

    ShadowCasterList(const ShadowCasterList&) = delete;
    ShadowCasterList& operator=(const ShadowCasterList&) = delete;

    // Keeps the mesh entities with a renderable mesh and the cast-shadow flag that are not
    // hidden (the pass mask is not consulted) and whose view distance lies in [shadow minimum,
    // shadow maximum); stores their view distance and skinning state. A null scene or camera
    // gathers nothing.
    void _GatherEntities(Scene* scene, Camera* camera, const core::Plane* planes, int planeCount);

    core::Array<RenderEntity*>& getCandidates() { return m_lists[Candidates]; }
    core::Array<RenderEntity*>& getCasters() { return m_lists[Casters]; }

private:
    core::Array<RenderEntity*> m_lists[kListCount];
};

// The most planes computeShadowCasterPlanes writes: five kept frustum planes and six silhouette
// planes.
const int kMaxShadowCasterPlanes = 11;

// The planes bounding the space whose objects can cast into one directional-light cascade
// between view depths cascadeNear and cascadeFar: the camera's frustum planes that face away
// from the light's direction (its node's world Z axis), then one plane through each silhouette
// edge of the cascade's box and that direction, facing the box. Writes at most capacity planes
// and sets count to the number written. A camera whose near distance is not above 0 gives the
// frustum planes alone. The light's view-projection is taken for the back ends' sake and not
// read.
void computeShadowCasterPlanes(const LightEntity* light, Camera* camera, float cascadeNear, float cascadeFar,
                               const core::Mat4& lightViewProjection, core::Plane* planes, int capacity, int& count);

} // namespace engine
