// Index of a scene's render entities by their world bounds. Queries append to out and never
// clear it; unbounded entities are returned by every query. The structure owns no entity.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"

namespace engine {

class RenderEntity;

class SpatialDS
{
public:
    virtual ~SpatialDS() {}

    virtual void add(RenderEntity* entity) = 0;
    // Nothing for an entity that is not indexed.
    virtual void remove(RenderEntity* entity) = 0;
    // The entity's bounds may have changed.
    virtual void update(RenderEntity* entity) = 0;

    // Entities whose bounds are not wholly behind any of the planes.
    virtual void queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out) = 0;
    virtual void queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out) = 0;
    virtual void querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out) = 0;
    virtual void queryBox(const core::Box& box, core::Array<RenderEntity*>& out) = 0;
};

} // namespace engine
