/*
 * Checks the quadtree index against layouts worked out by hand and against a flat list that serves
 * as the reference for what a query must find. The tests add, update and remove entities, then
 * look at the query results and at the slot, entry and box pointer that the tree writes back into
 * its entities. In the tree an update only takes the entity out and queues it; the next query or
 * explicit preparation puts it back, so cells and bounds are current only after one of those.
 * Destroying a tree writes to the entities still in it, so local entities are declared before
 * their tree and outlive it.
 */
#include "engine/scene/Camera.h"
#include "engine/scene/QuadTreeSpatialDS.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SimpleSpatialDS.h"

#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

using core::Box;
using core::Plane;
using core::Vec3;
using engine::QuadTreeSpatialDS;
using engine::RenderEntity;
using engine::SimpleSpatialDS;
using testing_support::TestEntity;

namespace {

// Reaches well past the 20000-wide spread of the random test, but not as far as the boxes at 1e30.
const Box kEverywhere(Vec3(-1e6f, -1e6f, -1e6f), Vec3(1e6f, 1e6f, 1e6f));

Box boxAt(const Vec3& centre, float half)
{
    return Box(centre - Vec3(half, half, half), centre + Vec3(half, half, half));
}

// Orders by address, so that two structures which return the same entities in different orders
// compare equal.
std::vector<RenderEntity*> sorted(const core::Array<RenderEntity*>& found)
{
    std::vector<RenderEntity*> v(found.begin(), found.end());
    std::sort(v.begin(), v.end());
    return v;
}

// Keeps the order of the query, for the checks where the order itself is part of the result.
std::vector<RenderEntity*> inOrder(const core::Array<RenderEntity*>& found)
{
    return std::vector<RenderEntity*>(found.begin(), found.end());
}

// Gives an expected list the same address order as sorted(), because the entities' addresses need
// not follow their declaration order. The parameter is a copy, so callers can pass a braced list.
std::vector<RenderEntity*> setOf(std::vector<RenderEntity*> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Takes the structure by non-const reference because a query may first re-insert pending entities.
// The result is in address order, so expected lists of several entities go through setOf() or are
// sorted too.
std::vector<RenderEntity*> boxQuery(engine::SpatialDS& ds, const Box& box)
{
    core::Array<RenderEntity*> out;
    ds.queryBox(box, out);
    return sorted(out);
}

// Every indexed entry names the entity whose slot points back at it.
void expectSlotsConsistent(const QuadTreeSpatialDS& tree)
{
    // The walk goes from cells to entities, so it says nothing about entities that are pending,
    // unbounded or removed. A failed ASSERT leaves only this helper, and the calling test runs on.
    for (int c = 0; c < tree.getCellCount(); ++c) {
        const auto& entries = tree.getCell(c).entries;
        for (int e = 0; e < entries.size(); ++e) {
            ASSERT_EQ(entries[e].entity->getSpatialSlot(), c);
            ASSERT_EQ(entries[e].entity->getSpatialEntry(), e);
            // The pointer leads into the entry itself, so it has to be renewed whenever an entry
            // changes its place, be it through swap removal or growth of the array.
            ASSERT_EQ(entries[e].entity->getSpatialBox(), &entries[e].box);
        }
    }
}

} // namespace

TEST(SpatialDS, QuadtreeLayout)
{
    TestEntity small(Box(Vec3(-1, 0, -1), Vec3(1, 2, 1)));
    TestEntity large(Box(Vec3(0, 0, 0), Vec3(100, 10, 30)));
    TestEntity outside(boxAt(Vec3(-5000, 0, 9000), 1));
    QuadTreeSpatialDS tree(256, 4);
    // Four levels hold 1 + 4 + 16 + 64 = 85 cells, stored level by level, so the levels start at
    // 0, 1, 5 and 21.
    EXPECT_EQ(tree.getCellCount(), 85);
    const int firsts[] = {0, 1, 5, 21};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(tree.getLevelFirstCell(k), firsts[k]);
    EXPECT_EQ(tree.getCell(0).parent, QuadTreeSpatialDS::kNoCell);
    EXPECT_EQ(tree.getCell(0).firstChild, 1);
    // Cell 6 is number 1 within level 2, which starts at 5. Its parent is 1 + 1 / 4 = 1 and its
    // first child 21 + 1 * 4 = 25. The last cell, 84, is on the last level and has no children.
    EXPECT_EQ(tree.getCell(6).parent, 1);
    EXPECT_EQ(tree.getCell(6).firstChild, 25);
    EXPECT_EQ(tree.getCell(84).firstChild, QuadTreeSpatialDS::kNoCell);

    struct Index
    {
        unsigned x, z, index;
    };
    // The index interleaves the bits of x (even places) and z (odd places). For x 3, z 0 the bits
    // 11 spread to 0101, which is 5; for 4, 4 the x part is 16 and the z part 32, together 48.
    const Index indices[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {3, 0, 5}, {4, 4, 48}, {255, 0, 0x5555}, {255, 255, 0xFFFF}};
    for (const Index& i : indices)
        EXPECT_EQ(QuadTreeSpatialDS::cellIndex(i.x, i.z), i.index);

    tree.add(&small);
    tree.add(&large);
    tree.add(&outside);
    // The last level has 8 by 8 cells, each 32 wide, over a world from -128 to 128. The centre at
    // 0 falls in column and row 128 / 32 = 4, whose index is 48, so the slot is 21 + 48 = 69.
    EXPECT_EQ(small.getSpatialSlot(), 69);
    EXPECT_EQ(small.getSpatialEntry(), 0);
    // The box is 100 wide, too large for the last level; cells 5 to 20 are level 2, where a cell
    // is 64 wide.
    EXPECT_GE(large.getSpatialSlot(), 5);
    EXPECT_LT(large.getSpatialSlot(), 21);
    // The border cell of x 0, z 7 on the last level.
    EXPECT_EQ(outside.getSpatialSlot(), 21 + QuadTreeSpatialDS::cellIndex(0, 7));
    // The entity is far outside the area of its border cell, yet it must be found there, so a
    // query has to go by the bounds of a cell's contents and not by the cell's own square.
    EXPECT_EQ(boxQuery(tree, boxAt(Vec3(-5000, 0, 9000), 2)), std::vector<RenderEntity*>{&outside});
}

TEST(SpatialDS, SwapRemovalAndPending)
{
    TestEntity a(boxAt(Vec3(0, 0, 0), 1)), b(boxAt(Vec3(0, 0, 0), 1)), c(boxAt(Vec3(0, 0, 0), 1));
    TestEntity far(boxAt(Vec3(100, 0, 100), 1));
    QuadTreeSpatialDS tree(256, 4);
    tree.add(&a);
    tree.add(&b);
    tree.add(&c);
    // The last entry goes, so no other entry has to move.
    tree.remove(&c);
    EXPECT_EQ(a.getSpatialEntry(), 0);
    EXPECT_EQ(b.getSpatialEntry(), 1);
    EXPECT_EQ(c.getSpatialSlot(), RenderEntity::kNotIndexed);
    tree.add(&c);
    // The entries are a, b, c at this point. Removing a moves the last one, c, into entry 0 and
    // leaves b at entry 1.
    tree.remove(&a);
    EXPECT_EQ(c.getSpatialEntry(), 0);
    EXPECT_EQ(b.getSpatialEntry(), 1);
    expectSlotsConsistent(tree);
    // A second removal of the same entity must do nothing; the root still counts b and c.
    tree.remove(&a);
    EXPECT_EQ(tree.getCell(0).subtreeCount, 2);

    // Removal only marks the path; the bounds shrink at the next preparation.
    tree.add(&far);
    tree.remove(&far);
    // The box of far ends at 100 + 1 = 101, and this value stays in the root until the bounds are
    // computed anew.
    EXPECT_EQ(tree.getCell(0).bounds.max.x, 101);
    EXPECT_TRUE(tree.getCell(0).dirty);
    tree._PrepareSpatialDS();
    EXPECT_EQ(tree.getCell(0).bounds.max.x, 1);

    // An update takes the entity out once until the next query, which reads its bounds then.
    b.boundsCalls = 0;
    tree.update(&b);
    // The bounds change after b is already queued. Finding it at x 50 with a single bounds call
    // shows that the box is read at the query and not at either update.
    b.setBounds(boxAt(Vec3(50, 0, 0), 1));
    tree.update(&b);
    EXPECT_EQ(b.getSpatialSlot(), RenderEntity::kNotIndexed);
    EXPECT_EQ(tree.getPendingEntities().size(), 1);
    EXPECT_EQ(boxQuery(tree, boxAt(Vec3(50, 0, 0), 2)), std::vector<RenderEntity*>{&b});
    EXPECT_EQ(b.boundsCalls, 1);

    // A pending entity that is removed leaves the pending list.
    tree.update(&c);
    tree.remove(&c);
    EXPECT_EQ(tree.getPendingEntities().size(), 0);
    // Both a and far were removed further up, so b is all that is left.
    EXPECT_EQ(boxQuery(tree, kEverywhere), std::vector<RenderEntity*>{&b});
}

TEST(SpatialDS, NodeMovesReinsertOnceAtTheNextQuery)
{
    std::unique_ptr<engine::Scene> scene(engine::Scene::createQuadTreeScene(256, 5));
    engine::Node* node = scene->addNode();
    auto* entity = new TestEntity(boxAt(Vec3(0, 0, 0), 1), true);
    node->setRenderEntity(entity);
    // Clears whatever calls attaching the entity caused, so that the count covers only the moves
    // and the query.
    entity->boundsCalls = 0;
    node->move(Vec3(10, 0, 0));
    node->move(Vec3(10, 0, 0));
    EXPECT_EQ(entity->boundsCalls, 0);
    core::Array<RenderEntity*> out;
    // The query box starts at x 19.5. After one move the entity would reach only to x 11, so a
    // match needs the position after both moves.
    scene->queryBox(boxAt(Vec3(20, 0, 0), 0.5f), out);
    EXPECT_EQ(inOrder(out), std::vector<RenderEntity*>{entity});
    EXPECT_EQ(entity->boundsCalls, 1);
}

TEST(SpatialDS, UnboundedFirstAndInsertionOrder)
{
    TestEntity a(boxAt(Vec3(0, 0, 0), 1)), b(boxAt(Vec3(-100, 0, 0), 1)), sky;
    QuadTreeSpatialDS tree(256, 4);
    SimpleSpatialDS simple;
    sky.setUnboundedFlag(true);
    for (engine::SpatialDS* ds : {static_cast<engine::SpatialDS*>(&tree), static_cast<engine::SpatialDS*>(&simple)}) {
        ds->add(&a);
        ds->add(&sky);
        ds->add(&b);
    }
    core::Array<RenderEntity*> out;
    tree.querySphere(core::Sphere(Vec3(0, 0, 0), 500), out);
    ASSERT_EQ(out.size(), 3);
    // Only the first place is checked here: a and b lie in different cells, and their order
    // depends on how the tree is walked.
    EXPECT_EQ(out[0], &sky);
    // Queries append to the array, so each one starts with an empty one.
    out = core::Array<RenderEntity*>();
    simple.querySphere(core::Sphere(Vec3(0, 0, 0), 500), out);
    EXPECT_EQ(inOrder(out), (std::vector<RenderEntity*>{&a, &sky, &b}));
    out = core::Array<RenderEntity*>();
    // The ray starts at height 100 and points up, while a and b end at height 1, so only the
    // unbounded entity can be reported.
    tree.queryRay(core::Ray(Vec3(0, 100, 0), Vec3(0, 1, 0)), out);
    EXPECT_EQ(inOrder(out), std::vector<RenderEntity*>{&sky});

    // Becoming bounded moves it out of the unbounded list at the next update.
    sky.setUnboundedFlag(false);
    tree.update(&sky);
    tree._PrepareSpatialDS();
    // Slots from 0 up are cell numbers, so this shows that the entity now sits in a cell.
    EXPECT_GE(sky.getSpatialSlot(), 0);
    EXPECT_EQ(tree.getUnboundedEntities().size(), 0);
}

// Random entities, moves (within their cell, across cell borders and anywhere), adds, removes,
// unbounded switches and far-outside positions; the quadtree must find exactly
// what the flat list finds, with every query kind, also with frustums that hold whole cells.
TEST(SpatialDS, QuadtreeAgreesWithTheFlatList)
{
    const int kEntities = 1000;
    // The fixed seed repeats the same run in the same build, so the step named in a failure
    // message can be reached again.
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> unit(0, 1);
    // About one box in twenty lands up to 10000 from the origin, the others within 200, which
    // still goes past the world border at 128. The half size is 10 to a power between -1.5 and
    // 1.5, about 0.03 to 32, so that different levels of the tree are used.
    auto place = [&] {
        const float spread = unit(random) < 0.05f ? 20000.0f : 400.0f;
        const Vec3 centre((unit(random) - 0.5f) * spread, (unit(random) - 0.5f) * 40, (unit(random) - 0.5f) * spread);
        return boxAt(centre, std::pow(10.0f, 3 * unit(random) - 1.5f));
    };
    // Shifted in X and Z by up to the given distance; the smallest cells of the tree are 8 wide.
    auto shift = [&](const Box& box, float distance) {
        const Vec3 d((unit(random) - 0.5f) * 2 * distance, 0, (unit(random) - 0.5f) * 2 * distance);
        return Box(box.min + d, box.max + d);
    };

    std::vector<std::unique_ptr<TestEntity>> entities;
    QuadTreeSpatialDS tree(256, 6);
    SimpleSpatialDS simple;
    // Tracks which entities are in the structures, so that only indexed ones are updated or
    // removed and only the others added.
    std::vector<bool> indexed(kEntities, false);
    for (int i = 0; i < kEntities; ++i) {
        entities.push_back(std::make_unique<TestEntity>(place()));
        // Half the entities start outside, which leaves some to be added during the steps.
        if (i % 2 == 0) {
            tree.add(entities[i].get());
            simple.add(entities[i].get());
            indexed[i] = true;
        }
    }

    engine::Camera camera(1.2f, 1.0f, 1.0f, 300.0f);
    for (int step = 0; step < 300; ++step) {
        // Now and then a burst of moves, more than the tree re-inserts one cell at a time.
        const int changes = step % 7 == 0 ? 400 : 20;
        for (int change = 0; change < changes; ++change) {
            // The same entity can be drawn several times in one step, so removals, flag changes
            // and further updates also hit entities that are still pending.
            const int i = static_cast<int>(random() % kEntities);
            TestEntity* e = entities[i].get();
            // An entity outside is added for 0 to 2 and otherwise left alone. An indexed one is
            // removed for 0, switches its unbounded flag for 1, moves by up to 0.05 for 2 to 4, by
            // up to 10 (more than a smallest cell) for 5 and 6, and anywhere for 7 to 9.
            const unsigned kind = random() % 10;
            if (!indexed[i]) {
                if (kind < 3) {
                    tree.add(e);
                    simple.add(e);
                    indexed[i] = true;
                }
            } else if (kind == 0) {
                tree.remove(e);
                simple.remove(e);
                indexed[i] = false;
            } else {
                if (kind == 1)
                    e->setUnboundedFlag(!e->isUnbounded());
                else if (kind < 5)
                    e->setBounds(shift(e->getWorldBounds(), 0.05f));
                else if (kind < 7)
                    e->setBounds(shift(e->getWorldBounds(), 10));
                else
                    e->setBounds(place());
                tree.update(e);
                simple.update(e);
                // Moved again before the query: re-inserted once, with the last bounds.
                if (kind == 2) {
                    e->setBounds(shift(e->getWorldBounds(), 0.05f));
                    tree.update(e);
                }
            }
        }

        // Every third step from high above with a wide view, so that whole cells lie inside.
        if (step % 3 == 0) {
            camera.setPosition(Vec3((unit(random) - 0.5f) * 100, 150 + 100 * unit(random), (unit(random) - 0.5f) * 100));
            camera.lookAt(Vec3((unit(random) - 0.5f) * 100, 0, (unit(random) - 0.5f) * 100));
        } else {
            camera.setPosition(Vec3((unit(random) - 0.5f) * 300, 20, (unit(random) - 0.5f) * 300));
            camera.lookAt(Vec3((unit(random) - 0.5f) * 300, 0, (unit(random) - 0.5f) * 300));
        }
        // Both structures get the same six planes, so a difference in the results cannot come from
        // the camera.
        Plane planes[6];
        for (int i = 0; i < 6; ++i)
            planes[i] = camera.getPlane(i);
        const core::Ray ray(Vec3((unit(random) - 0.5f) * 300, 5, (unit(random) - 0.5f) * 300),
                            Vec3(unit(random) - 0.5f, 0.1f * (unit(random) - 0.5f), unit(random) - 0.5f));
        const core::Sphere sphere(Vec3((unit(random) - 0.5f) * 300, 0, (unit(random) - 0.5f) * 300), 60 * unit(random));
        const Box box = boxAt(Vec3((unit(random) - 0.5f) * 300, 0, (unit(random) - 0.5f) * 300), 50 * unit(random));

        int kind = 0;
        // Runs one query on both structures and compares the results as sets. The number in the
        // message is 0 for six planes, 1 for four, 2 for the ray, 3 for the sphere and 4 for the
        // box. ASSERT returns from the enclosing function, so a failure ends this lambda but not
        // the test.
        auto agree = [&](auto query) {
            core::Array<RenderEntity*> fromTree, fromList;
            query(tree, fromTree);
            query(simple, fromList);
            ASSERT_EQ(sorted(fromTree), sorted(fromList)) << "step " << step << " query " << kind;
            ++kind;
        };
        agree([&](engine::SpatialDS& ds, core::Array<RenderEntity*>& out) { ds.queryFrustum(planes, 6, out); });
        // Four planes leave the region open where the last two would close it, and take the tree
        // through its general plane test.
        agree([&](engine::SpatialDS& ds, core::Array<RenderEntity*>& out) { ds.queryFrustum(planes, 4, out); });
        agree([&](engine::SpatialDS& ds, core::Array<RenderEntity*>& out) { ds.queryRay(ray, out); });
        agree([&](engine::SpatialDS& ds, core::Array<RenderEntity*>& out) { ds.querySphere(sphere, out); });
        agree([&](engine::SpatialDS& ds, core::Array<RenderEntity*>& out) { ds.queryBox(box, out); });
        // The queries above have put pending entities back by now. The check visits all 1365
        // cells, so it runs only on every fiftieth step.
        if (step % 50 == 0)
            expectSlotsConsistent(tree);

        // The unrolled six-plane test against the general one with a seventh plane that holds all.
        if (step % 10 == 0) {
            Plane seven[7];
            std::copy(planes, planes + 6, seven);
            // The plane lies 1e9 from the origin, while the boxes stay within about 52 of height
            // 0, so it cuts nothing off.
            seven[6] = Plane(Vec3(0, 1, 0), -1e9f);
            core::Array<RenderEntity*> six, general;
            tree.queryFrustum(planes, 6, six);
            tree.queryFrustum(seven, 7, general);
            // Both results come from the same tree, so here the order has to match as well.
            ASSERT_EQ(inOrder(six), inOrder(general));
        }
    }
}

// Many moves that stay inside a few cells, and then many that spread over the tree: the cell
// bounds come out as the exact union of the boxes either way, and the queries agree.
TEST(SpatialDS, ManyMovesInsideFewCellsAndAcrossMany)
{
    std::mt19937 random(77);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<std::unique_ptr<TestEntity>> entities;
    QuadTreeSpatialDS tree(256, 6);
    SimpleSpatialDS simple;
    for (int i = 0; i < 300; ++i) {
        // The centres lie between 1 and 2 in X and Z, inside the 8-wide cell that runs from 0 to
        // 8, so the entities start out crowded together.
        entities.push_back(std::make_unique<TestEntity>(boxAt(Vec3(1 + unit(random), 0, 1 + unit(random)), 0.2f)));
        tree.add(entities.back().get());
        simple.add(entities.back().get());
    }
    auto expectExact = [&] {
        core::Array<RenderEntity*> fromTree, fromList;
        // This query has to come before the bounds are read, because it re-inserts the pending
        // entities and brings the cells up to date.
        tree.queryBox(kEverywhere, fromTree);
        simple.queryBox(kEverywhere, fromList);
        ASSERT_EQ(sorted(fromTree), sorted(fromList));
        // Starts inside out, so that the first box replaces every side.
        Box all(Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f));
        for (auto& e : entities) {
            const Box b = e->getWorldBounds();
            all = Box(Vec3(std::min(all.min.x, b.min.x), std::min(all.min.y, b.min.y), std::min(all.min.z, b.min.z)),
                      Vec3(std::max(all.max.x, b.max.x), std::max(all.max.y, b.max.y), std::max(all.max.z, b.max.z)));
        }
        const Box& root = tree.getCell(0).bounds;
        // Exact comparison works because minimum and maximum pick one of the given values and
        // round nothing.
        EXPECT_EQ(root.min.x, all.min.x);
        EXPECT_EQ(root.max.x, all.max.x);
        EXPECT_EQ(root.min.z, all.min.z);
        EXPECT_EQ(root.max.z, all.max.z);
        for (int c = 0; c < tree.getCellCount(); ++c)
            ASSERT_FALSE(tree.getCell(c).dirty) << c;
        expectSlotsConsistent(tree);
    };
    for (int round = 0; round < 3; ++round) {
        // Small steps inward: every entity stays in its cell, and the bounds shrink.
        for (auto& e : entities) {
            const Box b = e->getWorldBounds();
            // Each round covers a tenth of the remaining way to 1.5: a centre at 1 goes to 1.05,
            // 1.095 and then 1.1355. Bounds that could only grow would fail here.
            const Vec3 c = (b.min + b.max) * 0.5f, toward = (Vec3(1.5f, 0, 1.5f) - c) * 0.1f;
            e->setBounds(Box(b.min + toward, b.max + toward));
            tree.update(e.get());
        }
        expectExact();
    }
    for (auto& e : entities) {
        // Centres now range up to 125 from the origin on either side, just inside the world border
        // at 128.
        e->setBounds(boxAt(Vec3((unit(random) - 0.5f) * 250, 0, (unit(random) - 0.5f) * 250), 0.2f + unit(random)));
        tree.update(e.get());
    }
    expectExact();
}

// A cell wholly inside the frustum hands over its entries untested, but not an inverted box:
// its centre sits too close to the near plane for its (negative) extent, as the flat list says.
TEST(SpatialDS, InvertedBoxInACellWhollyInsideTheFrustum)
{
    TestEntity ordered(boxAt(Vec3(0, 0, 0), 1));
    Box flipped = boxAt(Vec3(0, 0, 0), 1);
    // With the two heights swapped the centre stays at 0, but the half height becomes -99.5. From
    // the camera at height 100 the near plane is 1 away, so the centre lies 99 behind it, and 99 -
    // 99.5 is below zero: the plane test rejects the box.
    flipped.min.y = 99.5f;
    flipped.max.y = -99.5f;
    TestEntity inverted(flipped);
    QuadTreeSpatialDS tree(256, 4);
    SimpleSpatialDS simple;
    for (engine::SpatialDS* ds : {static_cast<engine::SpatialDS*>(&tree), static_cast<engine::SpatialDS*>(&simple)}) {
        ds->add(&ordered);
        ds->add(&inverted);
    }
    // The comparison means something only if both boxes share a cell, since it is the wholesale
    // acceptance of that cell's entries that is tested.
    ASSERT_EQ(ordered.getSpatialSlot(), inverted.getSpatialSlot());

    engine::Camera camera(1.2f, 1.0f, 1.0f, 300.0f);
    camera.setPosition(Vec3(0, 100, 0));
    // The small Z offset keeps the view direction from being exactly vertical.
    camera.lookAt(Vec3(0, 0, 0.001f));
    Plane planes[6];
    for (int i = 0; i < 6; ++i)
        planes[i] = camera.getPlane(i);
    core::Array<RenderEntity*> fromTree, fromList;
    tree.queryFrustum(planes, 6, fromTree);
    simple.queryFrustum(planes, 6, fromList);
    EXPECT_EQ(inOrder(fromList), std::vector<RenderEntity*>{&ordered});
    EXPECT_EQ(inOrder(fromTree), std::vector<RenderEntity*>{&ordered});
}

TEST(SpatialDS, OneCellHoldsMoreThan65535Entries)
{
    // More than 16 bits can count, so an entry number held in 16 bits would wrap around and point
    // at the wrong entity.
    const int kCount = 70000;
    // The structure keeps pointers to the entities, and a deque leaves its elements where they are
    // when it grows at the end.
    std::deque<TestEntity> entities;
    QuadTreeSpatialDS tree(256, 4);
    for (int i = 0; i < kCount; ++i)
        entities.emplace_back(boxAt(Vec3(1, 0, 1), 0.01f));
    for (TestEntity& e : entities)
        tree.add(&e);
    EXPECT_EQ(entities.back().getSpatialEntry(), kCount - 1);
    // Each removal pulls the last entry into the gap: removing 0 brings 69999 to entry 0, then
    // removing 2 brings 69998 to entry 2. When 69998 is removed later, it has to be found at its
    // new entry.
    for (int i = 0; i < kCount; i += 2)
        tree.remove(&entities[i]);
    expectSlotsConsistent(tree);

    std::vector<RenderEntity*> expected;
    for (int i = 1; i < kCount; i += 2)
        expected.push_back(&entities[i]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(boxQuery(tree, boxAt(Vec3(1, 0, 1), 1)), expected);
    // This box lies in the same 32-wide cell, from 0 to 32, but touches none of the entities, so
    // sharing a cell is not enough to be found.
    EXPECT_EQ(boxQuery(tree, boxAt(Vec3(10, 0, 10), 1)).size(), 0u);
}

TEST(SpatialDS, NonNumbersAndHugeCentres)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    TestEntity normal(boxAt(Vec3(3, 0, 3), 1));
    TestEntity nan(Box(Vec3(kNaN, 0, kNaN), Vec3(kNaN, 1, kNaN)));
    TestEntity nanX(Box(Vec3(kNaN, 0, 0), Vec3(kNaN, 1, 1)));
    TestEntity huge(boxAt(Vec3(1e30f, 0, -1e30f), 1));
    // The corners are finite, but the width of 6e38 exceeds the largest float, about 3.4e38, and
    // overflows to infinity when computed.
    TestEntity infinite(Box(Vec3(-3e38f, -3e38f, -3e38f), Vec3(3e38f, 3e38f, 3e38f)));
    QuadTreeSpatialDS tree(256, 8);
    for (TestEntity* e : {&nan, &normal, &nanX, &huge, &infinite})
        tree.add(e);

    EXPECT_EQ(nan.getSpatialSlot(), 0);
    // Non-numbers pass the box test wherever the cell is visited, as in the flat list.
    EXPECT_EQ(boxQuery(tree, boxAt(Vec3(1e30f, 0, -1e30f), 1e25f)), setOf({&nan, &huge, &infinite}));
    // Whether the non-number boxes show up here depends on the cells visited, so only normal and
    // huge are checked.
    const std::vector<RenderEntity*> nearNormal = boxQuery(tree, boxAt(Vec3(3, 0, 3), 0.5f));
    EXPECT_TRUE(std::find(nearNormal.begin(), nearNormal.end(), &normal) != nearNormal.end());
    EXPECT_TRUE(std::find(nearNormal.begin(), nearNormal.end(), &huge) == nearNormal.end());

    for (TestEntity* e : {&nan, &nanX, &huge}) {
        // The update comes before the new bounds are set, so the entity must leave its old cell
        // while its box is still a non-number or huge one.
        tree.update(e);
        e->setBounds(boxAt(Vec3(-3, 0, -3), 1));
    }
    // This box overlaps any finite query and would otherwise appear in the next result.
    tree.remove(&infinite);
    EXPECT_EQ(boxQuery(tree, boxAt(Vec3(-3, 0, -3), 0.5f)), setOf({&nan, &nanX, &huge}));
    expectSlotsConsistent(tree);
}

TEST(SpatialDS, DestroyingAStructureResetsTheSlots)
{
    TestEntity bounded(boxAt(Vec3(0, 0, 0), 1)), pending(boxAt(Vec3(5, 0, 0), 1)), unbounded;
    unbounded.setUnboundedFlag(true);
    {
        QuadTreeSpatialDS tree(64, 3);
        tree.add(&bounded);
        tree.add(&pending);
        tree.add(&unbounded);
        // No query follows, so the tree is destroyed while this entity is queued and in no cell.
        // Together the three entities cover the cell, pending and unbounded states.
        tree.update(&pending);
        EXPECT_TRUE(pending.isSpatialPending());
    }
    for (TestEntity* e : {&bounded, &pending, &unbounded}) {
        EXPECT_EQ(e->getSpatialSlot(), RenderEntity::kNotIndexed);
        EXPECT_FALSE(e->isSpatialPending());
        EXPECT_EQ(e->getSpatialHeldCell(), RenderEntity::kNotIndexed);
        EXPECT_EQ(e->getSpatialBox(), nullptr);
    }
    // The entities can join another structure and leave it again.
    QuadTreeSpatialDS other(64, 3);
    // Adding them again works only if no stale slot or pending mark from the first tree is left.
    for (TestEntity* e : {&bounded, &pending, &unbounded})
        other.add(e);
    other.remove(&pending);
    expectSlotsConsistent(other);
    EXPECT_EQ(boxQuery(other, kEverywhere), setOf({&bounded, &unbounded}));
}

// A copy of an indexed entity starts outside every structure, whatever its memory held.
TEST(SpatialDS, ACopyIsInNoStructure)
{
    // The copy constructor is declared here because inheriting the base constructors does not
    // bring in the one that copies the base.
    struct Copyable : TestEntity
    {
        using TestEntity::TestEntity;
        Copyable(const Copyable& other) = default;
    };
    Copyable original(boxAt(Vec3(0, 0, 0), 1));
    QuadTreeSpatialDS tree(64, 3);
    tree.add(&original);
    // Makes the original pending before it is copied, so the check on the copy's pending mark has
    // a set mark to guard against.
    tree.update(&original);
    alignas(Copyable) unsigned char memory[sizeof(Copyable)];
    // Fills the memory with a nonzero pattern, so that a member the copy constructor forgets does
    // not pass by happening to be zero.
    std::fill(std::begin(memory), std::end(memory), 0x55);
    Copyable* copy = new (memory) Copyable(original);
    EXPECT_EQ(copy->getSpatialSlot(), RenderEntity::kNotIndexed);
    EXPECT_EQ(copy->getSpatialHeldCell(), RenderEntity::kNotIndexed);
    EXPECT_EQ(copy->getSpatialBox(), nullptr);
    EXPECT_FALSE(copy->isSpatialPending());
    tree.add(copy);
    // The copy has to leave the tree before its destructor runs below, or the tree would keep a
    // pointer to a dead object. The query then shows that its removal did not take out the
    // original.
    tree.remove(copy);
    EXPECT_EQ(boxQuery(tree, kEverywhere), std::vector<RenderEntity*>{&original});
    expectSlotsConsistent(tree);
    // Placement new does not pair with delete, so the destructor is called by hand while the
    // buffer still exists.
    copy->~Copyable();
}
