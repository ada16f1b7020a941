// What the render queue and the shadow-caster list share: the planes a camera culls with and
// the walk over the candidates of a frustum query.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/ViewDistance.h"

namespace engine {

class RenderEntity;

// Six frustum planes and up to six user clip planes.
const int kMaxCullPlanes = 12;

// The camera's six frustum planes, then each user clip plane its mask enables, turned to keep
// what lies on its positive side. Returns the count.
inline int cameraCullPlanes(Camera& camera, core::Plane (&planes)[kMaxCullPlanes])
{
    int count = 0;
    for (int i = 0; i < 6; ++i)
        planes[count++] = camera.getPlane(i);
    const int userMask = camera.getUserClipPlaneMask();
    for (int i = 0; i < 6; ++i) {
        if (userMask & (1 << i)) {
            const core::Plane& user = camera.getUserClipPlane(i);
            planes[count++] = core::Plane(user.normal, -user.d);
        }
    }
    return count;
}

// Queries the scene with the planes into candidates (appended) and calls visit(entity, view)
// for each in the structure's order, fetching ahead; view measures distances from the camera.
template <typename Visit>
void walkCandidates(Scene& scene, Camera& camera, const core::Plane* planes, int planeCount,
                    core::Array<RenderEntity*>& candidates, Visit visit)
{
    scene.queryFrustum(planes, planeCount, candidates);
    const ViewDistance view(camera);
    RenderEntity* const* entities = candidates.data();
    const int count = candidates.size();
    for (int i = 0; i < count; ++i) {
        ViewDistance::fetchAhead(entities, i, count);
        visit(entities[i], view);
    }
}

} // namespace engine
