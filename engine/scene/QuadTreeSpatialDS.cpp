#include "engine/scene/QuadTreeSpatialDS.h"

#include "core/src/Exception"
#include "core/src/Profiler"
#include "engine/scene/RenderEntity.h"

#include <cassert>
#include <cmath>

namespace engine {

namespace {

const char* const kPrepareBlock = "_PrepareSpatialDS";

const core::Box kEmptyBounds(core::Vec3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f),
                             core::Vec3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));

// Non-numbers in box leave bounds as they are.
void grow(core::Box& bounds, const core::Box& box)
{
    if (box.min.x < bounds.min.x) bounds.min.x = box.min.x;
    if (box.min.y < bounds.min.y) bounds.min.y = box.min.y;
    if (box.min.z < bounds.min.z) bounds.min.z = box.min.z;
    if (box.max.x > bounds.max.x) bounds.max.x = box.max.x;
    if (box.max.y > bounds.max.y) bounds.max.y = box.max.y;
    if (box.max.z > bounds.max.z) bounds.max.z = box.max.z;
}

float largestExtent(const core::Box& box)
{
    float extent = box.max.x - box.min.x;
    const float y = box.max.y - box.min.y;
    const float z = box.max.z - box.min.z;
    if (y > extent)
        extent = y;
    if (z > extent)
        extent = z;
    return extent;
}

// Clamped in float, so that huge values and non-numbers never reach the conversion.
unsigned cellCoordinate(float position, float cellSize, float halfWorld, unsigned cellsPerSide)
{
    float c = (halfWorld + position) / cellSize;
    const float last = static_cast<float>(cellsPerSide - 1);
    if (!(c >= 0))
        c = 0;
    if (c > last)
        c = last;
    return static_cast<unsigned>(c);
}

// Outside when the box lies wholly behind the plane.
inline bool behind(const core::Plane& p, const core::Vec3& c, const core::Vec3& e)
{
    const float r = std::fabs(p.normal.x) * e.x + std::fabs(p.normal.y) * e.y + std::fabs(p.normal.z) * e.z;
    return core::dot(p.normal, c) - p.d < -r;
}

} // namespace

QuadTreeSpatialDS::QuadTreeSpatialDS(float worldSize, int levels) : m_worldSize(worldSize), m_levelCount(levels)
{
    if (levels < 1 || levels > 8)
        throw core::Exception("Invalid quadtree level count %d (1 to 8)", levels);
    if (!(std::isfinite(worldSize) && worldSize > 0))
        throw core::Exception("Invalid quadtree world size");

    int count = 0;
    m_levelFirstCell.reserve(levels);
    for (int k = 0; k < levels; ++k) {
        m_levelFirstCell.push_back(static_cast<uint16_t>(count));
        count += 1 << (2 * k);
    }
    m_cells.resize(count);
    for (int k = 0; k < levels; ++k) {
        const int first = m_levelFirstCell[k];
        for (int l = 0; l < (1 << (2 * k)); ++l) {
            Cell& cell = m_cells[first + l];
            if (k > 0)
                cell.parent = static_cast<uint16_t>(m_levelFirstCell[k - 1] + l / 4);
            if (k < levels - 1)
                cell.firstChild = static_cast<uint16_t>(m_levelFirstCell[k + 1] + 4 * l);
        }
    }
}

QuadTreeSpatialDS::~QuadTreeSpatialDS()
{
    for (RenderEntity* e : m_unbounded)
        e->setSpatialSlot(RenderEntity::kNotIndexed);
    for (RenderEntity* e : m_pending)
        e->setSpatialPending(false);
    for (const Cell& cell : m_cells) {
        for (const Entry& entry : cell.entries)
            entry.entity->setSpatialSlot(RenderEntity::kNotIndexed);
    }
}

uint16_t QuadTreeSpatialDS::cellIndex(unsigned x, unsigned z)
{
    unsigned index = 0;
    for (int i = 0; i < 8; ++i) {
        index |= ((x >> i) & 1u) << (2 * i);
        index |= ((z >> i) & 1u) << (2 * i + 1);
    }
    return static_cast<uint16_t>(index);
}

bool QuadTreeSpatialDS::boxInFrustum(const core::Box& box, const core::Plane* planes)
{
    const core::Vec3 c = (box.min + box.max) * 0.5f;
    const core::Vec3 e = box.max - c;
    return !behind(planes[0], c, e) && !behind(planes[1], c, e) && !behind(planes[2], c, e) &&
           !behind(planes[3], c, e) && !behind(planes[4], c, e) && !behind(planes[5], c, e);
}

void QuadTreeSpatialDS::add(RenderEntity* entity)
{
    if (entity->isUnbounded()) {
        entity->setSpatialSlot(RenderEntity::kUnboundedList);
        m_unbounded.push_back(entity);
        return;
    }

    const core::Box box = entity->getWorldBounds();
    const float extent = largestExtent(box);
    int level = 0;
    float size = m_worldSize;
    if (size > extent) {
        while (level < m_levelCount - 1) {
            ++level;
            size *= 0.5f;
            if (!(size > extent))
                break;
        }
    }

    const unsigned perSide = 1u << level;
    const float half = m_worldSize * 0.5f;
    const unsigned x = cellCoordinate((box.min.x + box.max.x) * 0.5f, size, half, perSide);
    const unsigned z = cellCoordinate((box.min.z + box.max.z) * 0.5f, size, half, perSide);
    const int c = m_levelFirstCell[level] + cellIndex(x, z);

    Cell& cell = m_cells[c];
    entity->setSpatialSlot(c, cell.entries.size());
    cell.entries.push_back(Entry{entity, box});
    for (int k = c; k != kNoCell; k = m_cells[k].parent) {
        Cell& up = m_cells[k];
        if (up.subtreeCount == 0)
            up.bounds = kEmptyBounds;
        grow(up.bounds, box);
        ++up.subtreeCount;
    }
}

void QuadTreeSpatialDS::remove(RenderEntity* entity)
{
    if (entity->isSpatialPending()) {
        int i = m_pending.indexOf(entity);
        if (i >= 0)
            m_pending.removeAt(i);
        entity->setSpatialPending(false);
    }

    const int slot = entity->getSpatialSlot();
    if (slot == RenderEntity::kNotIndexed)
        return;
    if (slot == RenderEntity::kUnboundedList) {
        entity->setSpatialSlot(RenderEntity::kNotIndexed);
        int i = m_unbounded.indexOf(entity);
        if (i >= 0)
            m_unbounded.removeAt(i);
        return;
    }

    Cell& cell = m_cells[slot];
    const int e = entity->getSpatialEntry();
    const int last = cell.entries.size() - 1;
    assert(cell.entries[e].entity == entity);
    if (e != last) {
        cell.entries[e] = cell.entries[last];
        cell.entries[e].entity->setSpatialSlot(slot, e);
    }
    cell.entries.removeAt(last);
    entity->setSpatialSlot(RenderEntity::kNotIndexed);
    for (int k = slot; k != kNoCell; k = m_cells[k].parent) {
        --m_cells[k].subtreeCount;
        m_cells[k].dirty = true;
    }
}

void QuadTreeSpatialDS::update(RenderEntity* entity)
{
    if (entity->getSpatialSlot() == RenderEntity::kNotIndexed)
        return;
    remove(entity);
    m_pending.push_back(entity);
    entity->setSpatialPending(true);
}

void QuadTreeSpatialDS::_PrepareSpatialDS()
{
    core::ProfilerScope scope(kPrepareBlock);
    for (RenderEntity* e : m_pending) {
        e->setSpatialPending(false);
        add(e);
    }
    m_pending.removeRange(0, m_pending.size() - 1);
    if (m_cells[0].dirty)
        updateBounds(0);
}

void QuadTreeSpatialDS::updateBounds(int index)
{
    Cell& cell = m_cells[index];
    cell.bounds = kEmptyBounds;
    for (const Entry& entry : cell.entries)
        grow(cell.bounds, entry.box);
    if (cell.firstChild != kNoCell) {
        for (int j = 0; j < 4; ++j) {
            const int child = cell.firstChild + j;
            if (m_cells[child].dirty)
                updateBounds(child);
            grow(cell.bounds, m_cells[child].bounds);
        }
    }
    cell.dirty = false;
}

template <typename Test>
void QuadTreeSpatialDS::walk(int index, const Test& test, core::Array<RenderEntity*>& out) const
{
    const Cell& cell = m_cells[index];
    if (cell.subtreeCount == 0 || !test(cell.bounds))
        return;
    for (const Entry& entry : cell.entries) {
        if (test(entry.box))
            out.push_back(entry.entity);
    }
    if (cell.firstChild != kNoCell) {
        for (int j = 0; j < 4; ++j)
            walk(cell.firstChild + j, test, out);
    }
}

template <typename Test>
void QuadTreeSpatialDS::query(const Test& test, core::Array<RenderEntity*>& out)
{
    _PrepareSpatialDS();
    for (RenderEntity* e : m_unbounded)
        out.push_back(e);
    walk(0, test, out);
}

void QuadTreeSpatialDS::queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out)
{
    if (planeCount == 6)
        query([planes](const core::Box& b) { return boxInFrustum(b, planes); }, out);
    else
        query([planes, planeCount](const core::Box& b) { return core::intersects(b, planes, planeCount); }, out);
}

void QuadTreeSpatialDS::queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out)
{
    query([&ray](const core::Box& b) { return core::intersectRayBox(ray, b); }, out);
}

void QuadTreeSpatialDS::querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out)
{
    query([&sphere](const core::Box& b) { return core::intersects(sphere, b); }, out);
}

void QuadTreeSpatialDS::queryBox(const core::Box& box, core::Array<RenderEntity*>& out)
{
    query([&box](const core::Box& b) { return core::intersects(box, b); }, out);
}

} // namespace engine
