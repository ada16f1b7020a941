// Frustum queries of the quadtree and the flat list beside a brute-force loop over a plain
// array of boxes with the same plane test, over entities spread across a 1024-unit world.
// Arguments: entity count, frustum (0 narrow, about 1 % visible; 1 wide, all visible), percent
// of the entities moved by update before each query. Compare the times of the three sides.
#include "engine/scene/Camera.h"
#include "engine/scene/Node.h"
#include "engine/scene/QuadTreeSpatialDS.h"
#include "engine/scene/RenderEntity.h"
#include "engine/scene/SimpleSpatialDS.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

class BoxEntity : public engine::RenderEntity
{
public:
    core::Box getWorldBounds() const override { return box; }
    core::Box box;
};

struct World
{
    std::vector<std::unique_ptr<BoxEntity>> entities;
    std::vector<core::Box> boxes;
    core::Plane planes[6];

    World(int count, bool wide)
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> across(-512, 512), size(0.5f, 2.0f);
        for (int i = 0; i < count; ++i) {
            auto e = std::make_unique<BoxEntity>();
            const core::Vec3 c(across(random), size(random), across(random));
            const float h = size(random);
            e->box = core::Box(c - core::Vec3(h, h, h), c + core::Vec3(h, h, h));
            boxes.push_back(e->box);
            entities.push_back(std::move(e));
        }
        // Looking straight down: about 102 x 102 units of ground from 100 up, or all of it.
        engine::Camera camera(wide ? 2.4f : 0.94f, 1.0f, 1.0f, 5000.0f);
        camera.setPosition(core::Vec3(0, wide ? 1000.0f : 100.0f, 0));
        camera.lookAt(core::Vec3(0, 0, 0.001f));
        for (int i = 0; i < 6; ++i)
            planes[i] = camera.getPlane(i);
    }

    // Moves the first n entities back and forth by a small step.
    void move(int n, int round, engine::SpatialDS* ds)
    {
        const float step = round % 2 ? 0.5f : -0.5f;
        for (int i = 0; i < n; ++i) {
            BoxEntity* e = entities[i].get();
            e->box.min.x += step;
            e->box.max.x += step;
            boxes[i] = e->box;
            if (ds)
                ds->update(e);
        }
    }
};

template <typename DS>
void queryStructure(benchmark::State& state, DS* ds)
{
    World world(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto& e : world.entities)
        ds->add(e.get());
    const int moving = static_cast<int>(world.entities.size() * state.range(2) / 100);
    core::Array<engine::RenderEntity*> out;
    int round = 0;
    for (auto _ : state) {
        world.move(moving, round++, ds);
        out = core::Array<engine::RenderEntity*>();
        ds->queryFrustum(world.planes, 6, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = out.size();
    delete ds;
}

void BM_QuadTree(benchmark::State& state)
{
    queryStructure(state, new engine::QuadTreeSpatialDS(1024, 8));
}

void BM_Simple(benchmark::State& state)
{
    queryStructure(state, new engine::SimpleSpatialDS());
}

void BM_BruteForce(benchmark::State& state)
{
    World world(static_cast<int>(state.range(0)), state.range(1) != 0);
    const int moving = static_cast<int>(world.entities.size() * state.range(2) / 100);
    std::vector<int> out;
    int round = 0;
    for (auto _ : state) {
        world.move(moving, round++, nullptr);
        out.clear();
        for (size_t i = 0; i < world.boxes.size(); ++i) {
            if (core::intersects(world.boxes[i], world.planes, 6))
                out.push_back(static_cast<int>(i));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = out.size();
}

void queryArguments(benchmark::internal::Benchmark* b)
{
    for (int count : {1000, 10000, 100000})
        for (int wide : {0, 1})
            for (int moving : {0, 10, 100})
                b->Args({count, wide, moving});
}

BENCHMARK(BM_QuadTree)->Apply(queryArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Simple)->Apply(queryArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForce)->Apply(queryArguments)->Unit(benchmark::kMicrosecond);
// The targets differ by case (narrow, wide, moving): the largest world has its own, the
// smaller ones show the ratios alone.
BENCH_COMPARE("BM_QuadTree", "time", "BM_BruteForce");
BENCH_TARGET("BM_QuadTree/100000/0/0", "time", "BM_BruteForce/100000/0/0", bench::atMost(0.5));
BENCH_TARGET("BM_QuadTree/100000/0/10", "time", "BM_BruteForce/100000/0/10", bench::atMost(0.5));
BENCH_TARGET("BM_QuadTree/100000/0/100", "time", "BM_BruteForce/100000/0/100", bench::atMost(2));
BENCH_TARGET("BM_QuadTree/100000/1/0", "time", "BM_BruteForce/100000/1/0", bench::atMost(1.3));
BENCH_TARGET("BM_QuadTree/100000/1/10", "time", "BM_BruteForce/100000/1/10", bench::atMost(2.5));
BENCH_TARGET("BM_QuadTree/100000/1/100", "time", "BM_BruteForce/100000/1/100", bench::atMost(2.5));
// The flat list is the brute-force loop with a virtual call for each entity's bounds.
BENCH_TARGET("BM_Simple", "time", "BM_BruteForce", bench::atMost(1.5));

// Dirtying walks every node, already stale or not.
void BM_MarkDirtyChain(benchmark::State& state)
{
    std::vector<std::unique_ptr<engine::Node>> nodes;
    for (int i = 0; i < 100; ++i) {
        nodes.push_back(std::make_unique<engine::Node>());
        if (i > 0)
            nodes[i]->addTo(nodes[i - 1].get());
    }
    for (auto _ : state)
        nodes[0]->markTransformDirty();
    while (!nodes.empty())
        nodes.pop_back();
}

void BM_MarkDirtyFan(benchmark::State& state)
{
    engine::Node root;
    std::vector<std::unique_ptr<engine::Node>> children;
    for (int i = 0; i < 1000; ++i) {
        children.push_back(std::make_unique<engine::Node>());
        children.back()->addTo(&root);
    }
    for (auto _ : state)
        root.markTransformDirty();
}

BENCHMARK(BM_MarkDirtyChain);
BENCHMARK(BM_MarkDirtyFan);

} // namespace
