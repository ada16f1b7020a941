// The flat spatial structure: every entity in insertion order, tested against its current
// bounds on every query.
#pragma once

#include "engine/scene/SpatialDS.h"

namespace engine {

class SimpleSpatialDS : public SpatialDS
{
public:
    // No duplicate check.
    void add(RenderEntity* entity) override;
    // The first equal entry; the order of the others is kept.
    void remove(RenderEntity* entity) override;
    // The list keeps no bounds.
    void update(RenderEntity* entity) override { (void)entity; }

    void queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out) override;
    void queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out) override;
    void querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out) override;
    void queryBox(const core::Box& box, core::Array<RenderEntity*>& out) override;

private:
    template <typename Test>
    void query(const Test& test, core::Array<RenderEntity*>& out) const;

    core::Array<RenderEntity*> m_entities;
};

} // namespace engine
