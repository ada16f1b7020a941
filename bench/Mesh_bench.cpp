// Mesh operations beside plain baselines in one run: welding against hashing then sorting the
// unique vertices, normals and tangents against loops over float arrays with the same
// formulas, and reading a MESH block against a raw read of its bytes. Compare the pairs'
// items_per_second or bytes_per_second.
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "core/src/Debug"
#include "engine/assets/Mesh.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Runs mesh operations and hand-written counterparts on the same input, so that each pair shows
// what the class costs over plain loops. The inputs are spheres and one serialised block, built on
// first use and kept in function statics. Operations that modify a mesh work on a copy, which
// leaves the shared input intact for the other benchmarks. Debug output goes to an empty sink
// while spheres are prepared and welded, and the previous sink is restored afterwards. Both sides
// of a pair count the same items or bytes, so their rates compare directly.
void quiet(const char*) {}

// An icosphere of the level with one vertex per index: positions, normals and texcoords.
const engine::Mesh& unweldedSphere(int level)
{
    static std::map<int, std::unique_ptr<engine::Mesh>> cache;
    // Looking up a new level inserts a null pointer, which the test below takes as not yet built.
    // References into a std::map stay valid when other levels are added later.
    std::unique_ptr<engine::Mesh>& mesh = cache[level];
    if (!mesh) {
        core::DebugSink previous = core::setDebugSink(&quiet);
        mesh.reset(engine::Mesh::createSphere(level));
        mesh->unweldVertices();
        core::setDebugSink(previous);
    }
    return *mesh;
}

void BM_WeldVertices(benchmark::State& state)
{
    const engine::Mesh& source = unweldedSphere(static_cast<int>(state.range(0)));
    core::DebugSink previous = core::setDebugSink(&quiet);
    for (auto _ : state) {
        // Welding changes the mesh, so each pass needs a fresh unwelded copy. The copy is made
        // with the clock stopped.
        state.PauseTiming();
        engine::Mesh mesh(source);
        state.ResumeTiming();
        mesh.weldVertices();
        benchmark::DoNotOptimize(mesh.getNumVertices());
    }
    core::setDebugSink(previous);
    state.SetItemsProcessed(state.iterations() * source.getNumVertices());
}

// Hash the vertex bytes to find the unique vertices, then sort those: the same output order.
void BM_WeldReference(benchmark::State& state)
{
    const engine::Mesh& source = unweldedSphere(static_cast<int>(state.range(0)));
    const int n = source.getNumVertices();
    const int slots[] = {engine::Mesh::Position, engine::Mesh::Normal, engine::Mesh::Texcoord};
    for (auto _ : state) {
        // A row is position, normal and texcoord as floats: 12 + 12 + 8 = 32 bytes, at offsets 0,
        // 12 and 24. The strides must not add up to more than this, or the copy below would run
        // over into the next row.
        const size_t rowBytes = 32;
        std::vector<uint8_t> rows(rowBytes * n);
        size_t offset = 0;
        for (int slot : slots) {
            const engine::VertexArray& a = source.getRawVertexArray(slot);
            for (int v = 0; v < n; ++v)
                memcpy(&rows[v * rowBytes + offset], a.data.get() + static_cast<size_t>(v) * a.stride, a.stride);
            offset += a.stride;
        }
        // Mixes the row as four 64-bit words. Multiplication carries changes towards the high bits
        // only, so the final shift folds them back into the low ones.
        auto hash = [&](int v) {
            uint64_t h = 1469598103934665603ull;
            const uint64_t* words = reinterpret_cast<const uint64_t*>(&rows[v * rowBytes]);
            for (int i = 0; i < 4; ++i)
                h = (h ^ words[i]) * 1099511628211ull;
            return static_cast<size_t>(h ^ (h >> 29));
        };
        // Compares bits, not numbers: 0.0 and -0.0 count as different vertices, while NaNs with
        // equal bits count as the same.
        auto equal = [&](int a, int b) { return memcmp(&rows[a * rowBytes], &rows[b * rowBytes], rowBytes) == 0; };
        // The keys are vertex numbers, but hashing and comparing look through them into rows, so
        // rows must stay unchanged while the map is in use.
        std::unordered_map<int, int, decltype(hash), decltype(equal)> unique(n / 4, hash, equal);
        std::vector<int> firsts;
        std::vector<int> slotOf(n);
        for (int v = 0; v < n; ++v) {
            // emplace keeps the existing entry for a repeated row. Rows A, B, A, C give firsts {0,
            // 1, 3} and slotOf {0, 1, 0, 2}.
            auto inserted = unique.emplace(v, static_cast<int>(firsts.size()));
            if (inserted.second)
                firsts.push_back(v);
            slotOf[v] = inserted.first->second;
        }
        std::vector<int> order(firsts.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return memcmp(&rows[firsts[a] * rowBytes], &rows[firsts[b] * rowBytes], rowBytes) < 0;
        });
        // rank is the inverse of order, from unique number to sorted place. An order of {2, 0, 1}
        // gives a rank of {1, 2, 0}.
        std::vector<int> rank(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            rank[order[i]] = static_cast<int>(i);
        std::vector<uint32_t> indices(source.getIndices().begin(), source.getIndices().end());
        // Goes from old vertex to unique number to sorted place. With the two examples above,
        // index 3 has unique number 2 and becomes 0.
        for (uint32_t& index : indices)
            index = static_cast<uint32_t>(rank[slotOf[index]]);
        std::vector<uint8_t> welded(rowBytes * order.size());
        for (size_t k = 0; k < order.size(); ++k)
            memcpy(&welded[k * rowBytes], &rows[firsts[order[k]] * rowBytes], rowBytes);
        benchmark::DoNotOptimize(welded.data());
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_WeldVertices)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldReference)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_WeldVertices", "time", "BM_WeldReference", bench::atMost(3.0));

const engine::Mesh& sphere()
{
    static std::unique_ptr<engine::Mesh> mesh(engine::Mesh::createSphere(7));
    return *mesh;
}

int triangles()
{
    return sphere().getIndices().size() / 3;
}

void BM_ComputeVertexNormals(benchmark::State& state)
{
    engine::Mesh mesh(sphere());
    for (auto _ : state)
        mesh.computeVertexNormals();
    state.SetItemsProcessed(state.iterations() * triangles());
}

// Vertex arrays are read through a cast to this type, so it must stay three floats with no padding
// or further members.
struct Vec
{
    float x, y, z;
};

// Adds the unit normal of each triangle to its three corners and then normalises the sums. Large
// and small triangles therefore weigh the same.
void BM_NormalsReference(benchmark::State& state)
{
    const engine::Mesh& mesh = sphere();
    const Vec* p = static_cast<const Vec*>(mesh.getVertexArray(0, engine::Float, 3));
    const uint32_t* idx = mesh.getIndices().data();
    const int n = mesh.getNumVertices(), t = triangles();
    std::vector<Vec> out;
    for (auto _ : state) {
        std::vector<Vec> sums(n, Vec{0, 0, 0});
        for (int i = 0; i < t; ++i) {
            const Vec a = p[idx[3 * i]], b = p[idx[3 * i + 1]], c = p[idx[3 * i + 2]];
            const Vec e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            // The cross product of two edges. Edges (1, 0, 0) and (0, 1, 0) give (0, 0, 1), so the
            // corner order decides which side the normal faces.
            Vec f{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            const float len = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
            // Written as a negation so that NaN is skipped as well as zero length, before the
            // division below.
            if (!(len > 0))
                continue;
            const float s = 1.0f / len;
            for (int k = 0; k < 3; ++k) {
                Vec& v = sums[idx[3 * i + k]];
                v.x += f.x * s;
                v.y += f.y * s;
                v.z += f.z * s;
            }
        }
        for (Vec& v : sums) {
            const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
            if (l2 > 0) {
                const float s = 1.0f / std::sqrt(l2);
                v = Vec{v.x * s, v.y * s, v.z * s};
            }
        }
        // Keeps the result past the end of the pass, and the previous one is freed with sums. Each
        // pass thus pays for a new allocation.
        out.swap(sums);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * t);
}

void BM_ComputeTangentVectors(benchmark::State& state)
{
    engine::Mesh mesh(sphere());
    for (auto _ : state)
        mesh.computeTangentVectors();
    state.SetItemsProcessed(state.iterations() * triangles());
}

// A vector whose sum is zero stays zero, as dividing by its length would give NaN.
void normalizeAll(std::vector<Vec>& sums)
{
    for (Vec& v : sums) {
        const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
        if (l2 > 0) {
            const float s = 1.0f / std::sqrt(l2);
            v = Vec{v.x * s, v.y * s, v.z * s};
        }
    }
}

// Solves each triangle's edges against its texcoord differences for the directions of u and v, and
// sums them per vertex without normalising first, so longer vectors weigh more.
void BM_TangentsReference(benchmark::State& state)
{
    const engine::Mesh& mesh = sphere();
    const Vec* p = static_cast<const Vec*>(mesh.getVertexArray(0, engine::Float, 3));
    const float* uv = static_cast<const float*>(mesh.getVertexArray(5, engine::Float, 2));
    const uint32_t* idx = mesh.getIndices().data();
    const int n = mesh.getNumVertices(), t = triangles();
    std::vector<Vec> tangents, bitangents;
    for (auto _ : state) {
        std::vector<Vec> ts(n, Vec{0, 0, 0}), bs(n, Vec{0, 0, 0});
        for (int i = 0; i < t; ++i) {
            const uint32_t ia = idx[3 * i], ib = idx[3 * i + 1], ic = idx[3 * i + 2];
            const Vec a = p[ia], b = p[ib], c = p[ic];
            const Vec e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            const float du1 = uv[2 * ib] - uv[2 * ia], dv1 = uv[2 * ib + 1] - uv[2 * ia + 1];
            const float du2 = uv[2 * ic] - uv[2 * ia], dv2 = uv[2 * ic + 1] - uv[2 * ia + 1];
            const float det = du1 * dv2 - dv1 * du2;
            // A zero determinant means that the texcoords span no area, so no direction can be
            // derived and the triangle adds nothing.
            if (det == 0)
                continue;
            const float r = 1.0f / det;
            // With e1 (2, 0, 0), e2 (0, 2, 0) and texcoord steps (1, 0) and (0, 1), det is 1 and
            // the tangent is (2, 0, 0). The bitangent below comes out as (0, -2, 0), pointing
            // towards falling v.
            const Vec tv{(e1.x * dv2 - e2.x * dv1) * r, (e1.y * dv2 - e2.y * dv1) * r, (e1.z * dv2 - e2.z * dv1) * r};
            const Vec bv{(e1.x * du2 - e2.x * du1) * r, (e1.y * du2 - e2.y * du1) * r, (e1.z * du2 - e2.z * du1) * r};
            for (uint32_t v : {ia, ib, ic}) {
                ts[v] = Vec{ts[v].x + tv.x, ts[v].y + tv.y, ts[v].z + tv.z};
                bs[v] = Vec{bs[v].x + bv.x, bs[v].y + bv.y, bs[v].z + bv.z};
            }
        }
        normalizeAll(ts);
        normalizeAll(bs);
        tangents.swap(ts);
        bitangents.swap(bs);
        benchmark::DoNotOptimize(tangents.data());
        benchmark::DoNotOptimize(bitangents.data());
    }
    state.SetItemsProcessed(state.iterations() * t);
}

BENCHMARK(BM_ComputeVertexNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeTangentVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TangentsReference)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_ComputeVertexNormals", "time", "BM_NormalsReference", bench::atMost(1.5));
BENCH_TARGET("BM_ComputeTangentVectors", "time", "BM_TangentsReference", bench::atMost(1.5));

const core::Array<uint8_t>& block()
{
    static core::ByteArrayOutputStream out;
    // An empty stream means that the sphere has not been written yet. Later calls return the same
    // bytes, which both read benchmarks share.
    if (out.getData().empty())
        sphere().write(out);
    return out.getData();
}

void BM_MeshRead(benchmark::State& state)
{
    const core::Array<uint8_t>& bytes = block();
    for (auto _ : state) {
        // Reading moves the stream forward, so each pass starts a new one at the first byte.
        core::ByteArrayInputStream in(bytes.data(), bytes.size());
        std::unique_ptr<engine::Mesh> mesh(engine::Mesh::read(in));
        benchmark::DoNotOptimize(mesh->getNumVertices());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_RawRead(benchmark::State& state)
{
    const core::Array<uint8_t>& bytes = block();
    for (auto _ : state) {
        core::ByteArrayInputStream in(bytes.data(), bytes.size());
        // Allocated inside the loop so that the baseline also pays for its memory. This form of
        // new leaves the bytes unset, so no time goes into clearing them.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[static_cast<size_t>(bytes.size())]);
        in.read(copy.get(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(BM_MeshRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);
// This pair compares throughput, where higher is better, so the bound is a lower one, unlike the
// time targets above.
BENCH_TARGET("BM_MeshRead", "bytes_per_second", "BM_RawRead", bench::atLeast(0.7));

} // namespace
