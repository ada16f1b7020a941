/*
 * Answers each spatial query with a linear scan over one array of entity pointers. The four public
 * queries differ only in the box test they hand to the shared template, so the rule for unbounded
 * entities lives in one place.
 */
#include "engine/scene/SimpleSpatialDS.h"

#include "engine/scene/RenderEntity.h"

namespace engine {

void SimpleSpatialDS::add(RenderEntity* entity)
{
    // An entity added twice is reported twice by a matching query and needs two removals.
    m_entities.push_back(entity);
}

void SimpleSpatialDS::remove(RenderEntity* entity)
{
    int i = m_entities.indexOf(entity);
    if (i >= 0)
        m_entities.removeAt(i);
}

template <typename Test>
void SimpleSpatialDS::query(const Test& test, core::Array<RenderEntity*>& out) const
{
    for (RenderEntity* e : m_entities) {
        // The unbounded check comes first, so such an entity's bounds are never tested.
        if (e->isUnbounded() || test(e->getWorldBounds()))
            out.push_back(e);
    }
}

void SimpleSpatialDS::queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out)
{
    query([&](const core::Box& b) { return core::intersects(b, planes, planeCount); }, out);
}

void SimpleSpatialDS::queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out)
{
    query([&](const core::Box& b) { return core::intersectRayBox(ray, b); }, out);
}

void SimpleSpatialDS::querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out)
{
    query([&](const core::Box& b) { return core::intersects(sphere, b); }, out);
}

void SimpleSpatialDS::queryBox(const core::Box& box, core::Array<RenderEntity*>& out)
{
    query([&](const core::Box& b) { return core::intersects(box, b); }, out);
}

} // namespace engine
