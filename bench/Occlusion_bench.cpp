// The occlusion culler's rasteriser beside a brute-force one that evaluates the three edge
// functions from scratch at every pixel of the triangle's box, with the same coverage rule;
// and the box test over many entities. Argument: triangles, or boxes.
#include "core/src/Mat"
#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderEntity.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times the two stages of occlusion culling, drawing occluder triangles into a depth buffer and
// testing boxes against it, first each alone and then together as one frame. Each stage has a
// plain scalar counterpart that gets the same camera and the same seeded random scene, so a pair
// differs only in how the work is done. The culler is used in a fixed order: beginOccluders with
// the camera, then renderOccluder, then the box test, which reads what was drawn. Scenes are built
// before the timed loops.
const int kW = engine::OcclusionCuller::kWidth;
const int kH = engine::OcclusionCuller::kHeight;

// Returns a stored box, so the box tests spend their time on testing and not on working out
// bounds.
class BoxEntity : public engine::RenderEntity
{
public:
    core::Box getWorldBounds() const override { return box; }
    core::Box box;
};

std::unique_ptr<engine::Camera> makeCamera()
{
    return std::make_unique<engine::Camera>(1.4f, 70.0f / 128, 1.0f, 200.0f);
}

// The occluder's node sits 100 units ahead, so the culler takes its direct path.
const core::Mat4x3 kPlacement = core::Mat4x3::makeTranslation(0, 0, 100);

// Random triangles of a few units, 5 to 60 units in front of the camera once placed, in view.
std::unique_ptr<engine::Mesh> randomTriangles(int count)
{
    // The same count gives the same triangles, so the culler and the reference draw identical
    // scenes.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-1, 1), depth(5, 60), corner(-2.5f, 2.5f);
    std::vector<core::Vec3> points;
    for (int i = 0; i < count; ++i) {
        const float z = depth(random);
        // The sideways spread grows with the depth, which spreads the centres evenly over the view
        // at any distance: up to 8 units across and 4 up or down at depth 10, ten times that at
        // 100.
        const core::Vec3 centre(across(random) * z * 0.8f, across(random) * z * 0.4f, z);
        // The -100 cancels kPlacement: a triangle at depth 10 is stored around -90 and lands at 10
        // again once placed. Its corners stray at most half a unit in depth.
        for (int k = 0; k < 3; ++k)
            points.push_back(centre + core::Vec3(corner(random), corner(random), corner(random) * 0.2f - 100));
    }
    auto mesh = std::make_unique<engine::Mesh>(static_cast<int>(points.size()));
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, points.data());
    std::vector<uint32_t> indices(points.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint32_t>(i);
    mesh->setIndices(indices.data(), static_cast<int>(indices.size()));
    return mesh;
}

// The reference: projection as the culler's direct path, then every pixel of the box tested
// from scratch.
void referenceRasterise(std::vector<float>& depth, const engine::Mesh& mesh, const core::Mat4& viewProjection)
{
    // 1 is the farthest depth, so the first triangle over a pixel replaces it and an uncovered
    // pixel keeps it. The clearing is part of the timed work.
    std::fill(depth.begin(), depth.end(), 1.0f);
    const core::Vec3* positions = static_cast<const core::Vec3*>(mesh.getVertexArray(0, engine::Float, 3));
    const core::Array<uint32_t>& indices = mesh.getIndices();
    for (int t = 0; t + 2 < indices.size(); t += 3) {
        int64_t x[3], y[3];
        float z[3];
        for (int k = 0; k < 3; ++k) {
            core::Vec4 v = core::Vec4(positions[indices[t + k]], 1) * viewProjection;
            // Maps -1 to 1 onto 0 to 128 across and, flipped, onto 70 to 0 down; x = 0.25 gives
            // 80.5 and is cut to 80. The 0.5 turns the cut into rounding. Dividing by w needs
            // every corner in front of the camera, which the generated depths provide.
            x[k] = static_cast<int64_t>(v.x / v.w * 64 + 64 + 0.5f);
            y[k] = static_cast<int64_t>(35 - v.y / v.w * 35 + 0.5f);
            z[k] = v.z / v.w;
        }
        // Twice the signed area. Zero or less means a triangle that is flat or turned away;
        // skipping it also keeps the divisions by e below from dividing by zero. The corners
        // (0,0), (4,0), (0,4) give 16.
        const int64_t e = (y[2] - y[0]) * (x[1] - x[0]) - (x[0] - x[2]) * (y[0] - y[1]);
        if (e <= 0)
            continue;
        // The box is clipped to the buffer and its start lowered to an even pixel, 5 becoming 4;
        // the added pixels fail the edge tests. The upper limits are exclusive.
        const int64_t minX = std::max<int64_t>(0, std::min({x[0], x[1], x[2]})) & ~1;
        const int64_t maxX = std::min<int64_t>(kW, std::max({x[0], x[1], x[2]}));
        const int64_t minY = std::max<int64_t>(0, std::min({y[0], y[1], y[2]})) & ~1;
        const int64_t maxY = std::min<int64_t>(kH, std::max({y[0], y[1], y[2]}));
        for (int64_t py = minY; py < maxY; ++py) {
            for (int64_t px = minX; px < maxX; ++px) {
                // The three values add up to e, so w1 / e and w2 / e are the weights of corners 1
                // and 2. In the triangle above, pixel (1,1) gives 8, 4 and 4, thus a quarter for
                // each of those corners.
                int64_t w0 = (y[1] - y[2]) * px + (x[2] - x[1]) * py + (y[2] * x[1] - x[2] * y[1]);
                int64_t w1 = (y[2] - y[0]) * px + (x[0] - x[2]) * py + (x[2] * y[0] - y[2] * x[0]);
                int64_t w2 = (y[0] - y[1]) * px + (x[1] - x[0]) * py + (x[0] * y[1] - x[1] * y[0]);
                // Zero counts as inside, so a pixel on an edge shared by two triangles is drawn by
                // both. Keeping the smaller depth makes their order irrelevant.
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                float d = z[0] + (z[1] - z[0]) * static_cast<float>(w1) / static_cast<float>(e) +
                          (z[2] - z[0]) * static_cast<float>(w2) / static_cast<float>(e);
                float& stored = depth[static_cast<size_t>(py * kW + px)];
                stored = std::min(stored, d);
            }
        }
    }
}

void BM_RenderOccluders(benchmark::State& state)
{
    auto camera = makeCamera();
    auto mesh = randomTriangles(static_cast<int>(state.range(0)));
    engine::OcclusionCuller culler;
    for (auto _ : state) {
        // Starting the occluders is timed along with drawing them, just as the reference clears
        // its buffer in each pass.
        culler.beginOccluders(camera.get());
        culler.renderOccluder(*mesh, kPlacement, 0);
        benchmark::DoNotOptimize(culler.getDepthBuffer());
    }
}
BENCHMARK(BM_RenderOccluders)->Arg(100)->Arg(1000)->Arg(5000);

void BM_RasteriseReference(benchmark::State& state)
{
    auto camera = makeCamera();
    auto mesh = randomTriangles(static_cast<int>(state.range(0)));
    std::vector<float> depth(kW * kH);
    // The placement comes first because vectors are multiplied from the left as rows.
    const core::Mat4 viewProjection = core::Mat4(kPlacement) * camera->getViewProjectionMatrix();
    for (auto _ : state) {
        referenceRasterise(depth, *mesh, viewProjection);
        benchmark::DoNotOptimize(depth.data());
    }
}
BENCHMARK(BM_RasteriseReference)->Arg(100)->Arg(1000)->Arg(5000);

struct Boxes
{
    std::vector<std::unique_ptr<BoxEntity>> entities;
    // Plain pointers into entities, which owns the objects. They stay good while that vector
    // grows, since each entity has its own allocation.
    std::vector<engine::RenderEntity*> list;

    explicit Boxes(int count)
    {
        std::mt19937 random(9);
        std::uniform_real_distribution<float> across(-1, 1), depth(4, 150), size(0.2f, 2.0f);
        for (int i = 0; i < count; ++i) {
            auto e = std::make_unique<BoxEntity>();
            const float z = depth(random);
            const core::Vec3 c(across(random) * z * 0.8f, across(random) * z * 0.4f, z);
            // Half the edge length. The nearest case, depth 4 with 2 here, still starts at depth
            // 2.
            const float h = size(random);
            e->box = core::Box(c - core::Vec3(h, h, h), c + core::Vec3(h, h, h));
            list.push_back(e.get());
            entities.push_back(std::move(e));
        }
    }
};

// The culler with 1000 occluder triangles in its buffer.
void BM_OcclusionCullTestAABBs(benchmark::State& state)
{
    auto camera = makeCamera();
    auto mesh = randomTriangles(1000);
    engine::OcclusionCuller culler;
    // The occluders are drawn once, ahead of the loop, so only the box test is timed.
    culler.beginOccluders(camera.get());
    culler.renderOccluder(*mesh, kPlacement, 0);
    Boxes boxes(static_cast<int>(state.range(0)));
    int kept = 0;
    for (auto _ : state) {
        // The call gets a pointer it may write through, so each iteration hands it a fresh copy in
        // the original order. Copying the pointers is part of the time.
        std::vector<engine::RenderEntity*> list = boxes.list;
        kept = culler._OcclusionCullTestAABBs(list.data(), static_cast<int>(list.size()), camera.get());
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept_percent"] = 100.0 * kept / static_cast<double>(state.range(0));
}
BENCHMARK(BM_OcclusionCullTestAABBs)->Arg(1000)->Arg(10000);

// The floor of any correct box test: each box's bounds read, its eight corners projected (the
// product written out, as plain scalar code), and their screen rectangle and nearest depth
// taken; nothing is read from a buffer.
void BM_ProjectBoxesReference(benchmark::State& state)
{
    auto camera = makeCamera();
    Boxes boxes(static_cast<int>(state.range(0)));
    const core::Mat4 viewProjection = camera->getViewProjectionMatrix();
    for (auto _ : state) {
        // Gathers something from every box so that the compiler can't drop the projection; the
        // number itself means nothing.
        int sum = 0;
        for (engine::RenderEntity* entity : boxes.list) {
            const core::Box box = entity->getWorldBounds();
            float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY, minZ = INFINITY;
            bool behind = false;
            for (int k = 0; k < 8 && !behind; ++k) {
                // The bits of k choose the corner: 5 is binary 101 and takes max.x, min.y and
                // max.z.
                const core::Vec3 corner(k & 4 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                                        k & 1 ? box.max.z : box.min.z);
                const float* m = viewProjection.m;
                const core::Vec4 v(corner.x * m[0] + corner.y * m[4] + corner.z * m[8] + m[12],
                                   corner.x * m[1] + corner.y * m[5] + corner.z * m[9] + m[13],
                                   corner.x * m[2] + corner.y * m[6] + corner.z * m[10] + m[14],
                                   corner.x * m[3] + corner.y * m[7] + corner.z * m[11] + m[15]);
                // Written as a negation so that a w that is not a number counts as behind too. The
                // loop then ends, and the values divided by this w go unused.
                behind = !(v.w > 0);
                const float x = v.x / v.w, y = v.y / v.w, z = v.z / v.w;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
                minZ = std::min(minZ, z);
            }
            if (behind) {
                ++sum;
                continue;
            }
            // One pixel is added on each side before clamping to the buffer: -0.25 to 0.25 gives
            // pixels 48 to 80, widened to 47 to 81. With y flipped, the largest y makes the top.
            const int left = std::clamp(static_cast<int>(minX * 64 + 64 + 0.5f) - 1, 0, kW - 1);
            const int right = std::clamp(static_cast<int>(maxX * 64 + 64 + 0.5f) + 1, 0, kW - 1);
            const int top = std::clamp(static_cast<int>(35 - maxY * 35 + 0.5f) - 1, 0, kH - 1);
            const int bottom = std::clamp(static_cast<int>(35 - minY * 35 + 0.5f) + 1, 0, kH - 1);
            sum += left + right + top + bottom + (minZ < 0.5f);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ProjectBoxesReference)->Arg(1000)->Arg(10000);

// One frame's worth: 1000 occluder triangles, then 10000 boxes.
void BM_OcclusionFrame(benchmark::State& state)
{
    auto camera = makeCamera();
    auto mesh = randomTriangles(1000);
    engine::OcclusionCuller culler;
    Boxes boxes(10000);
    std::vector<engine::RenderEntity*> list = boxes.list;
    for (auto _ : state) {
        // Every iteration repeats the whole sequence, since the boxes are tested against the
        // depths just drawn.
        culler.beginOccluders(camera.get());
        culler.renderOccluder(*mesh, kPlacement, 0);
        benchmark::DoNotOptimize(
            culler._OcclusionCullTestAABBs(list.data(), static_cast<int>(list.size()), camera.get()));
    }
}
BENCHMARK(BM_OcclusionFrame);

} // namespace

// A bound of two thirds of the reference's time asks the culler to be 1.5 times as fast: 2 ms
// where the reference takes 3.
BENCH_TARGET("BM_RenderOccluders", "time", "BM_RasteriseReference", bench::atMost(1 / 1.5));
BENCH_TARGET("BM_OcclusionCullTestAABBs", "time", "BM_ProjectBoxesReference", bench::atMost(1.5));
// Its target is absolute: under 0.5 ms.
BENCH_FIGURE("BM_OcclusionFrame", "time");
