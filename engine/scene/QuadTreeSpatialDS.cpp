#include "engine/scene/QuadTreeSpatialDS.h"

#include "core/src/Exception"
#include "core/src/Profiler"
#include "engine/scene/RenderEntity.h"

#include <emmintrin.h>

#include <cassert>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

const char* const kPrepareBlock = "_PrepareSpatialDS";
// How many pending entities ahead the re-insertion fetches.
const int kFetchAhead = 8;
// More pending entities than the cells divided by this note their cells first (see
// _PrepareSpatialDS).
const int kDeferDivisor = 16;

const core::Box kEmptyBounds(core::Vec3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f),
                             core::Vec3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));

// Non-numbers in box leave bounds as they are. Written as selects, which become min and max
// instructions.
inline void grow(core::Box& bounds, const core::Box& box)
{
    bounds.min.x = box.min.x < bounds.min.x ? box.min.x : bounds.min.x;
    bounds.min.y = box.min.y < bounds.min.y ? box.min.y : bounds.min.y;
    bounds.min.z = box.min.z < bounds.min.z ? box.min.z : bounds.min.z;
    bounds.max.x = box.max.x > bounds.max.x ? box.max.x : bounds.max.x;
    bounds.max.y = box.max.y > bounds.max.y ? box.max.y : bounds.max.y;
    bounds.max.z = box.max.z > bounds.max.z ? box.max.z : bounds.max.z;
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

// Bit i of x at bit 2i, bit i of z at bit 2i + 1, for eight bits each.
inline uint16_t interleave(unsigned x, unsigned z)
{
    auto spread = [](unsigned v) {
        v &= 0xFFu;
        v = (v | (v << 4)) & 0x0F0Fu;
        v = (v | (v << 2)) & 0x3333u;
        v = (v | (v << 1)) & 0x5555u;
        return v;
    };
    return static_cast<uint16_t>(spread(x) | (spread(z) << 1));
}

// Outside when the box lies wholly behind the plane.
inline bool behind(const core::Plane& p, const core::Vec3& c, const core::Vec3& e)
{
    const float r = std::fabs(p.normal.x) * e.x + std::fabs(p.normal.y) * e.y + std::fabs(p.normal.z) * e.z;
    return core::dot(p.normal, c) - p.d < -r;
}

// Whether the box lies wholly in front of every plane, by a margin that covers the rounding of
// the plane test: then every box inside it passes that test too.
bool whollyInside(const core::Box& box, const core::Plane* planes, int count)
{
    const core::Vec3 c = (box.min + box.max) * 0.5f;
    const core::Vec3 e = box.max - c;
    for (int i = 0; i < count; ++i) {
        const core::Plane& p = planes[i];
        const float r = std::fabs(p.normal.x) * e.x + std::fabs(p.normal.y) * e.y + std::fabs(p.normal.z) * e.z;
        const float scale = std::fabs(p.normal.x * c.x) + std::fabs(p.normal.y * c.y) + std::fabs(p.normal.z * c.z) +
                            std::fabs(p.d) + r;
        if (!(core::dot(p.normal, c) - p.d - r > 1e-5f * scale))
            return false;
    }
    return true;
}

// Not inverted on any axis (and no component a non-number): such a box inside a box that is
// wholly inside the planes is wholly inside them too.
inline bool ordered(const core::Box& box)
{
    return box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z;
}

// An entity's bounds and cell, found a few entities ahead of their use.
struct Placement
{
    core::Box box;
    int cell;
};

} // namespace

QuadTreeSpatialDS::QuadTreeSpatialDS(float worldSize, int levels)
    : m_worldSize(worldSize), m_levelCount(levels), m_dirtyCount(0)
{
    if (levels < 1 || levels > 8)
        throw core::Exception("Invalid quadtree level count %d (1 to 8)", levels);
    if (!(std::isfinite(worldSize) && worldSize > 0))
        throw core::Exception("Invalid quadtree world size");

    // Halved level by level as the placement rule does. Only the levels above the last are
    // compared with an extent; the other slots hold minus infinity, greater than none.
    float size = worldSize;
    for (int k = 0; k < 8; ++k) {
        m_levelSizes[k] = size;
        m_levelAbove[k] = k < levels - 1 ? size : -INFINITY;
        size *= 0.5f;
    }

    int count = 0;
    m_levelFirstCell.reserve(levels);
    for (int k = 0; k < levels; ++k) {
        m_levelFirstCell.push_back(static_cast<uint16_t>(count));
        count += 1 << (2 * k);
    }
    m_cells.resize(count);
    m_touched.resize((count + 7) / 8 * 8, 0);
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
    for (RenderEntity* e : m_pending) {
        e->setSpatialPending(false);
        e->setSpatialHeldCell(RenderEntity::kNotIndexed);
    }
    for (const Cell& cell : m_cells) {
        for (const Entry& entry : cell.entries) {
            entry.entity->setSpatialSlot(RenderEntity::kNotIndexed);
            entry.entity->setSpatialBox(nullptr);
        }
    }
}

uint16_t QuadTreeSpatialDS::cellIndex(unsigned x, unsigned z)
{
    return interleave(x, z);
}

bool QuadTreeSpatialDS::boxInFrustum(const core::Box& box, const core::Plane* planes)
{
    const core::Vec3 c = (box.min + box.max) * 0.5f;
    const core::Vec3 e = box.max - c;
    return !behind(planes[0], c, e) && !behind(planes[1], c, e) && !behind(planes[2], c, e) &&
           !behind(planes[3], c, e) && !behind(planes[4], c, e) && !behind(planes[5], c, e);
}

int QuadTreeSpatialDS::cellFor(const core::Box& box) const
{
    // The level is the first whose cell size is not greater than the extent, or the last: the
    // sizes fall level by level, so the levels above the last whose size is greater are the
    // first bits of the mask (none for a non-number), and the level is their count.
    const __m128 extent = _mm_set1_ps(largestExtent(box));
    const unsigned above = static_cast<unsigned>(
        _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(m_levelAbove), extent)) |
        _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(m_levelAbove + 4), extent)) << 4);
    const int level = __builtin_ctz(~above);

    // (size / 2 + centre) / cell size for x and z side by side, in one division; clamped in
    // float (non-numbers and negatives to 0, the rest at most the last cell), so that huge
    // values and non-numbers never reach the conversion.
    const __m128 centre = _mm_mul_ps(_mm_setr_ps(box.min.x + box.max.x, box.min.z + box.max.z, 0, 0), _mm_set1_ps(0.5f));
    __m128 c = _mm_div_ps(_mm_add_ps(_mm_set1_ps(m_worldSize * 0.5f), centre), _mm_set1_ps(m_levelSizes[level]));
    c = _mm_and_ps(c, _mm_cmpge_ps(c, _mm_setzero_ps()));
    c = _mm_min_ps(c, _mm_set1_ps(static_cast<float>((1u << level) - 1)));
    const __m128i cells = _mm_cvttps_epi32(c);
    const unsigned x = static_cast<unsigned>(_mm_cvtsi128_si32(cells));
    const unsigned z = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(cells, 4)));
    return m_levelFirstCell[level] + interleave(x, z);
}

void QuadTreeSpatialDS::add(RenderEntity* entity)
{
    if (entity->isUnbounded()) {
        entity->setSpatialSlot(RenderEntity::kUnboundedList);
        m_unbounded.push_back(entity);
        return;
    }
    const core::Box box = entity->getWorldBounds();
    insert(entity, box, cellFor(box));
}

void QuadTreeSpatialDS::insert(RenderEntity* entity, const core::Box& box, int c)
{
    Cell& cell = m_cells[c];
    const Entry* before = cell.entries.data();
    entity->setSpatialSlot(c, cell.entries.size());
    cell.entries.push_back(Entry{entity, box});
    if (cell.entries.data() == before) {
        entity->setSpatialBox(&cell.entries[cell.entries.size() - 1].box);
    } else {
        // The entries moved to a larger block: every entity of the cell learns its new place.
        for (Entry& entry : cell.entries)
            entry.entity->setSpatialBox(&entry.box);
    }
    for (int k = c; k != kNoCell; k = m_cells[k].parent) {
        Cell& up = m_cells[k];
        if (up.subtreeCount == 0)
            up.bounds = kEmptyBounds;
        grow(up.bounds, box);
        ++up.subtreeCount;
    }
}

void QuadTreeSpatialDS::takeOut(RenderEntity* entity, int c)
{
    Cell& cell = m_cells[c];
    const int e = entity->getSpatialEntry();
    const int last = cell.entries.size() - 1;
    assert(cell.entries[e].entity == entity);
    if (e != last) {
        // The moved entity keeps its slot: the cell, or kNotIndexed while it is held pending.
        cell.entries[e] = cell.entries[last];
        cell.entries[e].entity->setSpatialEntry(e);
        cell.entries[e].entity->setSpatialBox(&cell.entries[e].box);
    }
    cell.entries.removeAt(last);
    entity->setSpatialSlot(RenderEntity::kNotIndexed);
    entity->setSpatialBox(nullptr);
    for (int k = c; k != kNoCell; k = m_cells[k].parent) {
        Cell& up = m_cells[k];
        --up.subtreeCount;
        m_dirtyCount += !up.dirty;
        up.dirty = true;
    }
}

// A dirty cell's parents are always dirty, so the walk stops at the first one.
void QuadTreeSpatialDS::markDirty(int c)
{
    for (int k = c; k != kNoCell && !m_cells[k].dirty; k = m_cells[k].parent) {
        m_cells[k].dirty = true;
        ++m_dirtyCount;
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

    const int held = entity->getSpatialHeldCell();
    if (held != RenderEntity::kNotIndexed) {
        entity->setSpatialHeldCell(RenderEntity::kNotIndexed);
        takeOut(entity, held);
        return;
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
    takeOut(entity, slot);
}

void QuadTreeSpatialDS::update(RenderEntity* entity)
{
    const int slot = entity->getSpatialSlot();
    if (slot == RenderEntity::kNotIndexed)
        return;
    if (slot == RenderEntity::kUnboundedList) {
        remove(entity);
    } else {
        // The entry stays where it is until the next query knows the entity's new cell.
        entity->setSpatialHeldCell(slot);
        entity->setSpatialSlot(RenderEntity::kNotIndexed, entity->getSpatialEntry());
    }
    m_pending.push_back(entity);
    entity->setSpatialPending(true);
}

void QuadTreeSpatialDS::_PrepareSpatialDS()
{
    core::ProfilerScope scope(kPrepareBlock);
    // Moved entities sit in cells all over the tree, so the loop runs in two stages: a few
    // entities ahead it reads an entity's bounds and finds its cell, and fetches what the
    // entity will touch (its entry when it stays, both cells when it changes); then it stores
    // the box. With many entities, the cells whose entries changed in place are only noted, in
    // a byte a cell, and their paths are marked afterwards in memory order.
    RenderEntity* const* pending = m_pending.data();
    const int count = m_pending.size();
    const bool defer = count > m_cells.size() / kDeferDivisor;
    uint8_t* touched = m_touched.data();
    int touchedCount = 0;
    Placement ahead[kFetchAhead];
    auto place = [&](int j) {
        RenderEntity* e = pending[j];
        Placement& p = ahead[j % kFetchAhead];
        const int held = e->getSpatialHeldCell();
        if (held == RenderEntity::kNotIndexed || e->isUnbounded())
            return;
        p.box = e->getWorldBounds();
        p.cell = cellFor(p.box);
        if (p.cell == held) {
            __builtin_prefetch(e->getSpatialBox(), 1);
        } else {
            __builtin_prefetch(m_cells.data() + held, 1);
            __builtin_prefetch(m_cells.data() + p.cell, 1);
        }
    };
    for (int j = 0; j < kFetchAhead && j < count; ++j)
        place(j);
    for (int i = 0; i < count; ++i) {
        if (i + 2 * kFetchAhead < count)
            __builtin_prefetch(pending[i + 2 * kFetchAhead]);
        RenderEntity* e = pending[i];
        e->setSpatialPending(false);
        const int held = e->getSpatialHeldCell();
        if (held == RenderEntity::kNotIndexed) {
            add(e);
        } else if (e->isUnbounded()) {
            e->setSpatialHeldCell(RenderEntity::kNotIndexed);
            takeOut(e, held);
            add(e);
        } else {
            e->setSpatialHeldCell(RenderEntity::kNotIndexed);
            const Placement& p = ahead[i % kFetchAhead];
            if (p.cell == held) {
                // Same cell: the new box replaces the old one, the bounds follow at the refresh.
                *e->getSpatialBox() = p.box;
                e->setSpatialSlot(held, e->getSpatialEntry());
                if (defer) {
                    touchedCount += touched[held] ? 0 : 1;
                    touched[held] = 1;
                } else {
                    markDirty(held);
                }
            } else {
                takeOut(e, held);
                insert(e, p.box, p.cell);
            }
        }
        // Read after this entity is done with its slot in the ring.
        if (i + kFetchAhead < count)
            place(i + kFetchAhead);
    }
    m_pending.removeRange(0, m_pending.size() - 1);
    // Many dirty cells: one sweep through the cells in memory order, deepest level first, which
    // computes the same unions as the walk from the root; it takes the noted cells along.
    const int many = m_cells.size() / 8;
    if (touchedCount > 0 && m_dirtyCount + touchedCount > many) {
        sweepBounds(touched);
    } else {
        if (touchedCount > 0)
            markTouched();
        if (m_cells[0].dirty) {
            if (m_dirtyCount > many)
                sweepBounds(nullptr);
            else
                updateBounds(0);
        }
    }
    m_dirtyCount = 0;
}

void QuadTreeSpatialDS::markTouched()
{
    // Eight cells a word; the array is padded to whole words.
    uint8_t* touched = m_touched.data();
    const int words = m_touched.size() / 8;
    for (int w = 0; w < words; ++w) {
        uint64_t word;
        std::memcpy(&word, touched + 8 * w, 8);
        if (word == 0)
            continue;
        for (int c = 8 * w; c < 8 * w + 8; ++c) {
            if (touched[c]) {
                touched[c] = 0;
                markDirty(c);
            }
        }
    }
}

void QuadTreeSpatialDS::sweepBounds(uint8_t* touched)
{
    // A noted cell is refreshed like a dirty one and notes its parent in turn, whose level
    // comes later in the sweep; every note is cleared on the way.
    Cell* cells = m_cells.data();
    auto stale = [cells, touched](int c) { return cells[c].dirty || (touched && touched[c]); };
    for (int level = m_levelCount - 1; level >= 0; --level) {
        const int first = m_levelFirstCell[level];
        const int end = first + (1 << (2 * level));
        for (int c = first; c < end; ++c) {
            if (c + kFetchAhead < end && stale(c + kFetchAhead))
                __builtin_prefetch(cells[c + kFetchAhead].entries.data());
            if (!stale(c))
                continue;
            Cell& cell = cells[c];
            if (touched) {
                touched[c] = 0;
                if (cell.parent != kNoCell)
                    touched[cell.parent] = 1;
            }
            core::Box bounds = kEmptyBounds;
            for (const Entry& entry : cell.entries)
                grow(bounds, entry.box);
            if (cell.firstChild != kNoCell) {
                for (int j = 0; j < 4; ++j)
                    grow(bounds, cells[cell.firstChild + j].bounds);
            }
            cell.bounds = bounds;
            cell.dirty = false;
        }
    }
}

void QuadTreeSpatialDS::updateBounds(int index)
{
    Cell& cell = m_cells[index];
    // Grown in a local, which the compiler keeps in registers.
    core::Box bounds = kEmptyBounds;
    for (const Entry& entry : cell.entries)
        grow(bounds, entry.box);
    if (cell.firstChild != kNoCell) {
        for (int j = 0; j < 4; ++j) {
            const int child = cell.firstChild + j;
            if (m_cells[child].dirty)
                updateBounds(child);
            grow(bounds, m_cells[child].bounds);
        }
    }
    cell.bounds = bounds;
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
void QuadTreeSpatialDS::walkFrustum(int index, const Test& test, const core::Plane* planes, int planeCount,
                                    bool inside, core::Array<RenderEntity*>& out) const
{
    const Cell& cell = m_cells[index];
    if (cell.subtreeCount == 0)
        return;
    // Inside a wholly inside parent an ordered cell lies wholly inside too; any other is tested.
    if (!(inside && ordered(cell.bounds))) {
        if (!test(cell.bounds))
            return;
        inside = whollyInside(cell.bounds, planes, planeCount);
        // All of the cell's subtree is about to be handed over: room for it at once.
        if (inside)
            out.reserve(out.size() + cell.subtreeCount);
    }
    if (inside) {
        // Every entry is handed over: the children's entries are fetched while these are read.
        if (cell.firstChild != kNoCell) {
            for (int j = 0; j < 4; ++j) {
                const char* entries = reinterpret_cast<const char*>(m_cells[cell.firstChild + j].entries.data());
                __builtin_prefetch(entries);
                __builtin_prefetch(entries + 64);
                __builtin_prefetch(entries + 128);
            }
        }
        for (const Entry& entry : cell.entries) {
            if (ordered(entry.box) || test(entry.box))
                out.push_back(entry.entity);
        }
    } else {
        for (const Entry& entry : cell.entries) {
            if (test(entry.box))
                out.push_back(entry.entity);
        }
    }
    if (cell.firstChild != kNoCell) {
        for (int j = 0; j < 4; ++j)
            walkFrustum(cell.firstChild + j, test, planes, planeCount, inside, out);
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
    _PrepareSpatialDS();
    for (RenderEntity* e : m_unbounded)
        out.push_back(e);
    if (planeCount == 6)
        walkFrustum(0, [planes](const core::Box& b) { return boxInFrustum(b, planes); }, planes, 6, false, out);
    else
        walkFrustum(
            0, [planes, planeCount](const core::Box& b) { return core::intersects(b, planes, planeCount); }, planes,
            planeCount, false, out);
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
