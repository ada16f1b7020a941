// The render component: what makes a node visible to the renderers. It knows its world bounds,
// sits in the scene's spatial structure while its node is in a scene, and carries the options
// that gathering and the back ends read.
#pragma once

#include "core/src/Geometry"
#include "engine/scene/Component.h"

namespace engine {

class RenderEntity : public Component
{
public:
    enum Type
    {
        TypeMesh = 0,
        TypeLight = 1,
        TypeParticles = 2,
        TypeOccluder = 3,
        // Any other render entity (tools, tests): gathered as a candidate only.
        TypeOther = -1
    };

    // Spatial slots owned by the quadtree; any other value is a cell index.
    static constexpr int kNotIndexed = -1;
    static constexpr int kUnboundedList = -2;

    // Enters the spatial structure of the node's scene.
    void onAttach(Node* node) override;
    // Leaves the spatial structure of the node's scene.
    void onDetach() override;

    virtual core::Box getWorldBounds() const = 0;
    virtual void debugDraw() {}

    // Re-indexes the entity after its bounds changed; nothing while it is not indexed.
    void updateSpatialDS();

    int getEntityType() const { return m_entityType; }
    bool isUnbounded() const { return m_unbounded; }

    bool getDrawBoundBox() const { return m_drawBoundBox; }
    void setDrawBoundBox(bool enable) { m_drawBoundBox = enable; }
    bool getHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    float getSortOffset() const { return m_sortOffset; }
    void setSortOffset(float offset) { m_sortOffset = offset; }
    int getPassMask() const { return m_passMask; }
    void setPassMask(int mask) { m_passMask = mask; }
    // The render-hack bits that the transparent passes read.
    enum RenderHack
    {
        HackDepthWrite = 1,
        HackEarlyLayer = 2,   // the first transparent layer; the notebook's fogged one
        HackMiddleLayer = 4,
        HackNoDepthTest = 8,
    };
    int getRenderHack() const { return m_renderHack; }
    void setRenderHack(int bits) { m_renderHack = bits; }

    // The quadtree's bookkeeping: the slot (kNotIndexed, kUnboundedList or a cell index), the
    // entry index inside the cell, whether the entity waits for re-insertion, the cell that
    // still holds its entry while it waits (kNotIndexed when none), and where that entry keeps
    // its box (null when no cell holds one).
    int getSpatialSlot() const { return m_spatialSlot; }
    int getSpatialEntry() const { return m_spatialEntry; }
    bool isSpatialPending() const { return m_spatialPending; }
    int getSpatialHeldCell() const { return m_spatialHeldCell; }
    void setSpatialSlot(int slot, int entry = -1)
    {
        m_spatialSlot = slot;
        m_spatialEntry = entry;
    }
    void setSpatialEntry(int entry) { m_spatialEntry = entry; }
    void setSpatialPending(bool pending) { m_spatialPending = pending; }
    void setSpatialHeldCell(int cell) { m_spatialHeldCell = cell; }
    core::Box* getSpatialBox() const { return m_spatialBox; }
    void setSpatialBox(core::Box* box) { m_spatialBox = box; }

protected:
    // An entity of TypeOther.
    RenderEntity();
    // Every option, the type and the unbounded flag; the copy is in no spatial structure.
    RenderEntity(const RenderEntity& other);

    // Derived setters follow a change with updateSpatialDS.
    void setUnbounded(bool unbounded) { m_unbounded = unbounded; }

private:
    // Gathering casts by the type, so each entity class sets its own in its constructor and no
    // other class can claim one.
    friend class LightEntity;
    friend class MeshEntity;
    friend class OccluderEntity;
    friend class ParticleEntity;
    explicit RenderEntity(Type type);

    core::Box* m_spatialBox;
    int m_spatialSlot;
    int m_spatialEntry;
    int m_spatialHeldCell;
    bool m_spatialPending;
    bool m_unbounded;
    const int m_entityType;
    bool m_drawBoundBox;
    bool m_hidden;
    float m_sortOffset;
    int m_passMask;
    int m_renderHack;
};

} // namespace engine
