// A render entity for the scene tests, of a type of its own (TypeOther): settable bounds and
// unbounded flag, and counts of its hook calls.
#pragma once

#include "engine/scene/Node.h"
#include "engine/scene/RenderEntity.h"

namespace testing_support {

class TestEntity : public engine::RenderEntity
{
public:
    // With nodeSpace, the bounds are given in the node's frame and follow its world transform.
    explicit TestEntity(const core::Box& bounds = core::Box(), bool nodeSpace = false)
        : m_bounds(bounds), m_nodeSpace(nodeSpace)
    {
    }

    core::Box getWorldBounds() const override
    {
        ++boundsCalls;
        if (m_nodeSpace && getNode())
            return core::transformBox(m_bounds, getNode()->getLocalToWorldMatrix());
        return m_bounds;
    }

    void onAttach(engine::Node* node) override
    {
        ++attachCalls;
        RenderEntity::onAttach(node);
    }

    void onDetach() override
    {
        ++detachCalls;
        RenderEntity::onDetach();
    }

    void setBounds(const core::Box& bounds)
    {
        m_bounds = bounds;
        updateSpatialDS();
    }

    void setUnboundedFlag(bool unbounded)
    {
        setUnbounded(unbounded);
        updateSpatialDS();
    }

    int attachCalls = 0;
    int detachCalls = 0;
    mutable int boundsCalls = 0;

private:
    core::Box m_bounds;
    bool m_nodeSpace;
};

} // namespace testing_support
