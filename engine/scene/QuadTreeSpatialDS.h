// A loose quadtree over the X/Z plane. Each entity sits in the cell of the level whose size
// matches its largest extent; cells keep the union of their contents' bounds. Moves are cheap:
// update only marks the entity pending, its entry held in place; the next query reads its
// bounds once, stores them in the entry when the cell stays the same (a dirty path), and only
// a change of cell swap-removes the entry and inserts it anew.
#pragma once

#include "engine/scene/SpatialDS.h"

#include <cstdint>

namespace engine {

class QuadTreeSpatialDS : public SpatialDS
{
public:
    static constexpr uint16_t kNoCell = 0xFFFF;

    struct Entry
    {
        RenderEntity* entity;
        // The entity's world bounds when it was inserted.
        core::Box box;
    };

    struct Cell
    {
        // Entities in this cell and all cells below it.
        int subtreeCount = 0;
        // The entry boxes and the children's bounds.
        core::Box bounds;
        core::Array<Entry> entries;
        uint16_t parent = kNoCell;
        uint16_t firstChild = kNoCell;
        bool dirty = true;
    };

    // Covers [-worldSize/2, worldSize/2] in X and Z with levels 1 to 8. Throws "Invalid quadtree
    // level count %d (1 to 8)" or "Invalid quadtree world size" before allocating anything.
    QuadTreeSpatialDS(float worldSize, int levels);
    // Entities still indexed are left with the slot kNotIndexed.
    ~QuadTreeSpatialDS() override;

    void add(RenderEntity* entity) override;
    void remove(RenderEntity* entity) override;
    // Takes an indexed entity out of the queries' sight until the next one; nothing for one
    // that is not indexed or already pending.
    void update(RenderEntity* entity) override;

    void queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out) override;
    void queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out) override;
    void querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out) override;
    void queryBox(const core::Box& box, core::Array<RenderEntity*>& out) override;

    // Re-inserts the pending entities and refreshes the dirty bounds; every query runs it first.
    void _PrepareSpatialDS();

    // Bit i of x at bit 2i, bit i of z at bit 2i + 1.
    static uint16_t cellIndex(unsigned x, unsigned z);
    // The six-plane frustum test, unrolled.
    static bool boxInFrustum(const core::Box& box, const core::Plane* planes);

    float getWorldSize() const { return m_worldSize; }
    int getLevelCount() const { return m_levelCount; }
    int getCellCount() const { return m_cells.size(); }
    const Cell& getCell(int i) const { return m_cells[i]; }
    int getLevelFirstCell(int level) const { return m_levelFirstCell[level]; }
    const core::Array<RenderEntity*>& getUnboundedEntities() const { return m_unbounded; }
    const core::Array<RenderEntity*>& getPendingEntities() const { return m_pending; }

private:
    // The cell the box belongs in.
    int cellFor(const core::Box& box) const;
    void insert(RenderEntity* entity, const core::Box& box, int cell);
    // Swap-removes the entity's entry from the cell and marks the path dirty.
    void takeOut(RenderEntity* entity, int cell);
    void markDirty(int cell);
    void updateBounds(int cell);
    // Refreshes the dirty cells, and with touched also the cells noted there and their paths.
    void sweepBounds(uint8_t* touched);
    // Marks the paths of the cells noted in m_touched and clears the notes.
    void markTouched();
    template <typename Test>
    void query(const Test& test, core::Array<RenderEntity*>& out);
    template <typename Test>
    void walk(int cell, const Test& test, core::Array<RenderEntity*>& out) const;
    // The frustum walk: a cell wholly inside every plane appends its entries untested.
    template <typename Test>
    void walkFrustum(int cell, const Test& test, const core::Plane* planes, int planeCount, bool inside,
                     core::Array<RenderEntity*>& out) const;

    float m_worldSize;
    int m_levelCount;
    // Each level's cell size, and the same for the levels above the last (minus infinity for
    // the others): the placement counts the sizes greater than an entity's extent.
    float m_levelSizes[8];
    float m_levelAbove[8];
    core::Array<Cell> m_cells;
    core::Array<uint16_t> m_levelFirstCell;
    core::Array<RenderEntity*> m_unbounded;
    core::Array<RenderEntity*> m_pending;
    // Cells marked dirty since the last preparation.
    int m_dirtyCount;
    // One byte a cell, set while a preparation notes the cells whose entries changed in place.
    core::Array<uint8_t> m_touched;
};

} // namespace engine
