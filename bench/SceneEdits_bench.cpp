// Scene edits one node at a time, at 10,000 and 100,000 nodes: removing every node of a scene,
// moving every node to another scene, and building a chain top-down (each new node added to
// the last). Beside them, the same pointers taken out of a flat array in one ordered pass, the
// least any order-keeping removal costs. items_per_second counts nodes: its inverse, the cost
// per node, should not grow with the scene.
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using engine::Node;
using engine::Scene;

std::vector<Node*> fill(Scene& scene, int n)
{
    std::vector<Node*> nodes;
    nodes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        nodes.push_back(scene.addNode());
    return nodes;
}

void BM_RemoveEachNode(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Scene> scene(Scene::createSimpleScene());
        std::vector<Node*> nodes = fill(*scene, n);
        state.ResumeTiming();
        for (Node* node : nodes)
            scene->removeNode(node, false);
        benchmark::DoNotOptimize(scene->getNodeCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_MoveEachNode(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Scene> from(Scene::createSimpleScene());
        std::unique_ptr<Scene> to(Scene::createSimpleScene());
        std::vector<Node*> nodes = fill(*from, n);
        state.ResumeTiming();
        for (Node* node : nodes)
            node->setScene(to.get());
        benchmark::DoNotOptimize(to->getNodeCount());
        state.PauseTiming();
        from.reset();
        to.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_BuildChain(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Scene> scene(Scene::createSimpleScene());
        Node* last = scene->addNode();
        for (int i = 1; i < n; ++i) {
            Node* next = scene->addNode();
            next->addTo(last);
            last = next;
        }
        benchmark::DoNotOptimize(last);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The baseline: every pointer marked, then one pass that keeps the order of the rest.
void BM_FlatArrayRemoval(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<Scene> scene(Scene::createSimpleScene());
    const std::vector<Node*> nodes = fill(*scene, n);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Node*> list = nodes;
        std::vector<bool> removed(static_cast<size_t>(n), false);
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            removed[static_cast<size_t>(i)] = true;
        size_t i = 0;
        list.erase(std::remove_if(list.begin(), list.end(), [&](Node*) { return removed[i++]; }), list.end());
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_FlatArrayRemoval)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEachNode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveEachNode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildChain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCH_COMPARE("BM_RemoveEachNode", "time", "BM_FlatArrayRemoval");
BENCH_COMPARE("BM_MoveEachNode", "time", "BM_FlatArrayRemoval");
BENCH_COMPARE("BM_BuildChain", "time", "BM_FlatArrayRemoval");

} // namespace
