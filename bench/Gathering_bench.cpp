// Entity gathering over a quadtree scene of mesh entities beside the least work it must do: the
// frustum query of the same scene and camera, then one read of every visible entity and its node.
// The bare query stays as a figure. Arguments: entities in total, entities the camera sees
// (about). All report their heap allocations per call and fail when one allocates.
#include "core/src/Geometry"
#include "engine/resources/RenderableMesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Scene.h"

#include "AllocationCounter.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

class BoxMesh : public engine::RenderableMesh
{
public:
    void init(engine::Mesh*, bool) override {}
    engine::Mesh* getSourceData() override { return nullptr; }
    const core::Box& getBoundingBox() override { return m_box; }
    void getMaterials(core::Array<core::SharedPtr<engine::Material>>&) override {}
    int getSubMeshCount() const override { return 0; }

private:
    core::Box m_box{core::Vec3(-0.5f, -0.5f, -0.5f), core::Vec3(0.5f, 0.5f, 0.5f)};
};

// Mesh entities spread over a 1024-unit square world; a camera looking straight down sees a
// square of ground that holds about the visible count.
struct World
{
    std::unique_ptr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    core::Plane planes[6];

    World(int total, int visible)
    {
        scene.reset(engine::Scene::createQuadTreeScene(1024, 6));
        core::SharedPtr<engine::RenderableMesh> mesh(new BoxMesh);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(-512, 512);
        for (int i = 0; i < total; ++i) {
            engine::Node* node = scene->addNode();
            node->setPosition(core::Vec3(across(random), 0, across(random)));
            node->setRenderEntity(new engine::MeshEntity(mesh.get()));
        }
        const float side = 1024.0f * std::sqrt(static_cast<float>(visible) / total);
        const float height = 100;
        const float fov = 2 * std::atan(side / 2 / height);
        camera.reset(new engine::Camera(fov, 1.0f, 1.0f, 5000.0f));
        camera->setPosition(core::Vec3(0, height, 0));
        camera->lookAt(core::Vec3(0, 0, 0.001f));
        for (int i = 0; i < 6; ++i)
            planes[i] = camera->getPlane(i);
    }
};

void BM_GatherEntities(benchmark::State& state)
{
    World world(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine::RenderQueue queue;
    queue._GatherEntities(world.scene.get(), world.camera.get(), -1);
    const long long before = bench::allocationCount();
    for (auto _ : state)
        queue._GatherEntities(world.scene.get(), world.camera.get(), -1);
    bench::reportAllocations(state, before);
    state.counters["visible"] = queue.getMeshes().size();
}

void BM_QueryFrustum(benchmark::State& state)
{
    World world(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    core::Array<engine::RenderEntity*> out;
    out.reserve(2048);
    world.scene->queryFrustum(world.planes, 6, out);
    const long long before = bench::allocationCount();
    for (auto _ : state) {
        out.resize(0);
        world.scene->queryFrustum(world.planes, 6, out);
    }
    bench::reportAllocations(state, before);
    state.counters["visible"] = out.size();
}

struct TouchRecord
{
    engine::RenderEntity* entity;
    core::Box bounds;
    core::Vec3 position;
};

// The query, then a plain loop that reads each visible entity's world bounds and its node's world
// position and appends one record.
void BM_GatherTouchReference(benchmark::State& state)
{
    World world(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    core::Array<engine::RenderEntity*> out;
    out.reserve(2048);
    std::vector<TouchRecord> records;
    records.reserve(2048);
    const auto touch = [&] {
        out.resize(0);
        records.clear();
        world.scene->queryFrustum(world.planes, 6, out);
        for (engine::RenderEntity* entity : out) {
            engine::Node* node = entity->getNode();
            core::Vec3 position = node ? node->getLocalToWorldMatrix().translation() : core::Vec3(0, 0, 0);
            records.push_back({entity, entity->getWorldBounds(), position});
        }
        benchmark::DoNotOptimize(records.data());
    };
    touch();
    const long long before = bench::allocationCount();
    for (auto _ : state)
        touch();
    bench::reportAllocations(state, before);
    state.counters["visible"] = records.size();
}

BENCHMARK(BM_GatherEntities)->Args({100000, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherTouchReference)->Args({100000, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryFrustum)->Args({100000, 10000})->Unit(benchmark::kMicrosecond);
BENCH_TARGET("BM_GatherEntities", "time", "BM_GatherTouchReference", bench::atMost(1.5));
BENCH_COMPARE("BM_GatherTouchReference", "time", "BM_QueryFrustum");

} // namespace
