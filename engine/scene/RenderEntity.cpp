/*
 * Ties a render entity's time on a node to the spatial structure of that node's scene. Attaching
 * adds the entity, detaching removes it, and a bounds change goes through updateSpatialDS, each
 * finding the structure by way of the node. Without a node, scene or structure nothing happens.
 */
#include "engine/scene/RenderEntity.h"

#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SpatialDS.h"

namespace engine {

namespace {

SpatialDS* spatialDSOf(const Node* node)
{
    Scene* scene = node ? node->getScene() : nullptr;
    return scene ? scene->getSpatialDS() : nullptr;
}

} // namespace

RenderEntity::RenderEntity() : RenderEntity(TypeOther) {}

RenderEntity::RenderEntity(Type type)
    : Component(KindRenderEntity),
      m_spatialBox(nullptr),
      m_spatialSlot(kNotIndexed),
      m_spatialEntry(-1),
      m_spatialHeldCell(kNotIndexed),
      m_spatialPending(false),
      m_unbounded(false),
      m_entityType(type),
      m_drawBoundBox(false),
      m_hidden(false),
      m_sortOffset(0),
      m_passMask(-1),
      m_renderHack(0)
{
}

// The bookkeeping starts afresh: the source's slot and box pointer describe its own entry, and
// copying them would let two entities claim it.
RenderEntity::RenderEntity(const RenderEntity& other)
    : Component(other),
      m_spatialBox(nullptr),
      m_spatialSlot(kNotIndexed),
      m_spatialEntry(-1),
      m_spatialHeldCell(kNotIndexed),
      m_spatialPending(false),
      m_unbounded(other.m_unbounded),
      m_entityType(other.m_entityType),
      m_drawBoundBox(other.m_drawBoundBox),
      m_hidden(other.m_hidden),
      m_sortOffset(other.m_sortOffset),
      m_passMask(other.m_passMask),
      m_renderHack(other.m_renderHack)
{
}

void RenderEntity::onAttach(Node* node)
{
    if (SpatialDS* ds = spatialDSOf(node))
        ds->add(this);
}

void RenderEntity::onDetach()
{
    // The node link must still be in place here, or the entry would stay behind.
    if (SpatialDS* ds = spatialDSOf(getNode()))
        ds->remove(this);
}

void RenderEntity::updateSpatialDS()
{
    // kUnboundedList is -2 and passes this check, so unbounded entities are updated too.
    if (m_spatialSlot == kNotIndexed)
        return;
    if (SpatialDS* ds = spatialDSOf(getNode()))
        ds->update(this);
}

} // namespace engine
