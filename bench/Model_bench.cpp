// Model sources and files beside plain baselines in one run: the OBJ importer against a minimal
// strtof/strtol tokenizer over the same text, the LightWave importer against welding and
// normals of the same unwelded mesh alone (and against itself at twice the points, the
// linearity check of its vertex maps), and the merged MDL1 reader against a raw read of the
// same bytes. Compare the pairs' MB/s or time.
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "core/src/Debug"
#include "core/src/Vec"
#include "engine/assets/LwoImporter.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelFile.h"
#include "engine/assets/ObjImporter.h"
#include "support/LwoBuilder.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures how fast the engine turns model data into meshes, with each importer timed next to
// hand-written or reduced work on the same input. Inputs are built on first use and kept in static
// objects, which the benchmarks ask for ahead of their timed loops, so generating text, grids and
// spheres is not timed. The OBJ and LightWave inputs are files in scratch directories that live as
// long as their fixtures, while the MDL1 input is a byte string in memory. The target and compare
// lines refer to benchmarks by name, so renaming a function means changing those strings too.
void quiet(const char*) {}

// Installs the silent sink for the length of a scope and puts the earlier one back at its end,
// also when an exception leaves the scope. Several of them must end in reverse order of creation,
// as nested scopes do, or a stale sink would be put back.
class QuietDebug
{
public:
    QuietDebug() : m_previous(core::setDebugSink(&quiet)) {}
    ~QuietDebug() { core::setDebugSink(m_previous); }

private:
    core::DebugSink m_previous;
};

// Takes the bytes of one iteration, not of the whole run. The counter flag multiplies by the
// iterations and divides by the time, in units of a million bytes: 50,000,000 bytes over 10
// iterations in 2 seconds show as 250.
void setMegabytes(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(double(bytes) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Gives an empty string when the file can't be opened or comes up short, so a partial text never
// reaches the caller. Binary mode makes the size from ftell agree with the bytes that fread
// delivers.
std::string readWhole(const std::string& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fseek(f, 0, SEEK_END);
        text.resize(static_cast<size_t>(ftell(f)));
        fseek(f, 0, SEEK_SET);
        if (fread(&text[0], 1, text.size(), f) != text.size())
            text.clear();
        fclose(f);
    }
    return text;
}

// ---- OBJ ----

// About 50 MB: vertex lines, then faces whose corners are v/vt/vn triples.
class ObjFixture
{
    // First, so that it exists before the path.
    ScratchDir m_dir;

public:
    ObjFixture() : path(m_dir.file("terrain.obj"))
    {
        // The fixed seed gives the same file on every run of one build, so timings can be compared
        // between runs.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-1000, 1000);
        const int vertices = 900000;
        const int faces = 650000;
        std::string text;
        text.reserve(52u << 20);
        // Large enough for both formats: the longest vertex line is 41 characters, with three
        // numbers like -1000.000000, and the longest face line is 65, with nine six-digit numbers.
        char line[128];
        for (int i = 0; i < vertices; ++i) {
            int n = snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", coordinate(random), coordinate(random),
                             coordinate(random));
            text.append(line, static_cast<size_t>(n));
        }
        for (int i = 0; i < faces; ++i) {
            // OBJ counts vertices from 1, so the remainder 0 to 899999 is moved up to 1 to 900000.
            // Two corners of a face may fall on the same vertex.
            int a = 1 + static_cast<int>(random() % vertices), b = 1 + static_cast<int>(random() % vertices),
                c = 1 + static_cast<int>(random() % vertices);
            int n = snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
            text.append(line, static_cast<size_t>(n));
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a benchmark opens it. Binary mode writes each newline as one byte, which makes
        // the text's size the file's size as well.
        std::ofstream(path, std::ios::binary) << text;
        bytes = text.size();
    }

    std::string path;
    size_t bytes = 0;
};

// The benchmark library may call a benchmark function several times while it looks for an
// iteration count; the static keeps the big file from being written again for each call.
const ObjFixture& objFixture()
{
    static ObjFixture instance;
    return instance;
}

void BM_ImportObj(benchmark::State& state)
{
    const ObjFixture& fixture = objFixture();
    QuietDebug quietly;
    for (auto _ : state) {
        // The path is handed over, so reading the file is part of the time, and so is freeing the
        // mesh at the end of each iteration.
        std::unique_ptr<engine::Mesh> mesh(engine::readObjMesh(fixture.path.c_str()));
        benchmark::DoNotOptimize(mesh->getNumVertices());
    }
    setMegabytes(state, fixture.bytes);
}

// The same file read whole and cut into lines, numbers through strtof and strtol; no mesh.
void BM_ObjTokenizerReference(benchmark::State& state)
{
    const ObjFixture& fixture = objFixture();
    for (auto _ : state) {
        // Read anew in each iteration, both to count the file access and because the loop below
        // overwrites the newlines, which leaves the buffer unusable for a second pass.
        std::string text = readWhole(fixture.path);
        std::vector<core::Vec3> positions;
        std::vector<uint32_t> indices;
        // Far below the final 900,000 positions and 1,950,000 indices, so the growth of the
        // vectors is part of the time.
        positions.reserve(8192);
        indices.reserve(8192);
        char* p = &text[0];
        char* end = p + text.size();
        while (p < end) {
            // Each newline is replaced by a zero because strtof and strtol skip newlines as white
            // space and could otherwise read on into the next line. For a last line without a
            // newline, the zero lands on the string's own terminator.
            char* eol = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!eol)
                eol = end;
            *eol = 0;
            if (p[0] == 'v' && p[1] == ' ') {
                char* q = p + 1;
                core::Vec3 v;
                v.x = strtof(q, &q);
                v.y = strtof(q, &q);
                v.z = strtof(q, &q);
                positions.push_back(v);
            } else if (p[0] == 'f') {
                // Only the first number of each triple is converted. In "f 12/12/12 7/7/7 3/3/3"
                // strtol stops at the slash after 12, 11 is stored, the inner loop runs to the
                // next space, and the next strtol skips that space and reads 7.
                char* q = p + 1;
                for (int k = 0; k < 3; ++k) {
                    indices.push_back(static_cast<uint32_t>(strtol(q, &q, 10) - 1));
                    while (*q && *q != ' ')
                        ++q;
                }
            }
            p = eol + 1;
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(indices.data());
    }
    setMegabytes(state, fixture.bytes);
}

BENCHMARK(BM_ImportObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjTokenizerReference)->Unit(benchmark::kMillisecond);
// The bound is a ratio of the two rates: with the tokenizer at 400 MB/s, the importer has to reach
// 200.
BENCH_TARGET("BM_ImportObj", "MB/s", "BM_ObjTokenizerReference", bench::atLeast(0.5));

// ---- LightWave ----

// A grid of 400 x 250 points (x 2 rows for the doubled one), two triangles per cell, and a
// TXUV map over every point.
class LwoFixture
{
    // First, so that it exists before the path.
    ScratchDir m_dir;

public:
    // Writes the grid file, then loads it once to get the same triangles with every corner as a
    // vertex of its own. 250 rows make 100,000 points and 596,106 corners; 500 rows make 200,000
    // points and 1,194,606 corners, so the work grows by a factor of about 2.004.
    explicit LwoFixture(int rows) : path(m_dir.file("grid.lwo"))
    {
        using testing_support::LwoBuilder;
        const int columns = 400;
        LwoBuilder pnts, pols, txuv;
        txuv.id("TXUV").u2(2).s0("uv");
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // Rows differ in z and the columns of a row differ in x, so no two points coincide
                // and only corners of the same point have equal positions. The height repeats
                // through eleven steps: row 2, column 5 gives 29 % 11 = 7, thus 0.7.
                pnts.vec12(float(c) + float(r) * 1e-3f, float((r * 7 + c * 3) % 11) * 0.1f, float(r));
                txuv.vx(static_cast<uint32_t>(r * columns + c)).f4(float(c) / columns).f4(float(r) / rows);
            }
        }
        pols.id("FACE");
        for (int r = 0; r + 1 < rows; ++r) {
            for (int c = 0; c + 1 < columns; ++c) {
                // In row 1, column 2 the corners are 402, 403, 802 and 803, giving the triangles
                // 402, 802, 403 and 403, 802, 803. They run along their shared edge in opposite
                // directions, so both face the same way. The loops stop one row and one column
                // early to keep d and e inside the grid.
                uint32_t a = static_cast<uint32_t>(r * columns + c), b = a + 1, d = a + columns, e = d + 1;
                pols.u2(3).vx(a).vx(d).vx(b);
                pols.u2(3).vx(b).vx(d).vx(e);
            }
        }
        LwoBuilder chunks;
        chunks.chunk("TAGS", LwoBuilder().s0("Ground"));
        chunks.chunk("LAYR", LwoBuilder().u2(0).u2(0).vec12(0, 0, 0).s0("grid"));
        // The points come before the map and the polygons, which refer to them by index.
        chunks.chunk("PNTS", pnts).chunk("VMAP", txuv).chunk("POLS", pols);
        std::ofstream(path, std::ios::binary) << LwoBuilder::form(chunks);

        QuietDebug quietly;
        // Loaded for what the importer holds afterwards, its points and corner indices; the mesh
        // is kept only to be freed. The importer has to stay alive while the two references below
        // are in use.
        LwoImporter importer;
        std::unique_ptr<engine::Mesh> welded(importer.load(path.c_str(), 0));
        // The same corners before welding, positions only.
        const core::Array<core::Vec3>& points = importer.getPoints();
        const core::Array<uint32_t>& pool = importer.getIndexPool();
        unwelded.reset(new engine::Mesh(pool.size()));
        std::vector<core::Vec3> corners;
        std::vector<uint32_t> indices;
        // Corner i becomes vertex i, a copy of the point it refers to, so the indices simply count
        // up and a point used by six triangles appears six times.
        for (int i = 0; i < pool.size(); ++i) {
            corners.push_back(points[static_cast<int>(pool[i])]);
            indices.push_back(static_cast<uint32_t>(i));
        }
        unwelded->setVertexArray(engine::Mesh::Position, engine::Float, 3, corners.data());
        unwelded->setIndices(indices.data(), static_cast<int>(indices.size()));
        unwelded->addSegment().primitiveCount = static_cast<int>(indices.size() / 3);
    }

    std::string path;
    std::unique_ptr<engine::Mesh> unwelded;
};

// The first call builds both grids, whichever is asked for. Any row count other than 250 gets the
// doubled one.
const LwoFixture& lwoFixture(int rows)
{
    static LwoFixture single(250);
    static LwoFixture doubled(500);
    return rows == 250 ? single : doubled;
}

// A new importer for each iteration keeps one load from profiting from the last. Items are counted
// as corners before welding, the same unit as in the weld reference, so the two item rates can be
// compared.
void importLwo(benchmark::State& state, int rows)
{
    const LwoFixture& fixture = lwoFixture(rows);
    QuietDebug quietly;
    for (auto _ : state) {
        LwoImporter importer;
        std::unique_ptr<engine::Mesh> mesh(importer.load(fixture.path.c_str(), 0));
        benchmark::DoNotOptimize(mesh->getNumVertices());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fixture.unwelded->getNumVertices());
}

void BM_ImportLwo(benchmark::State& state)
{
    importLwo(state, 250);
}

void BM_ImportLwoDoubled(benchmark::State& state)
{
    importLwo(state, 500);
}

void BM_LwoWeldNormalsReference(benchmark::State& state)
{
    const LwoFixture& fixture = lwoFixture(static_cast<int>(state.range(0)));
    QuietDebug quietly;
    for (auto _ : state) {
        // Welding changes the mesh, so each iteration needs an unwelded copy, made while the clock
        // is stopped. The weld runs before the normals so that these are worked out for the
        // vertices that remain.
        state.PauseTiming();
        engine::Mesh mesh(*fixture.unwelded);
        state.ResumeTiming();
        mesh.weldVertices();
        mesh.computeVertexNormals();
        benchmark::DoNotOptimize(mesh.getNumVertices());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fixture.unwelded->getNumVertices());
}

BENCHMARK(BM_ImportLwo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportLwoDoubled)->Unit(benchmark::kMillisecond);
// The argument is the row count and becomes part of the benchmark's name, as in the "/250" and
// "/500" used below.
BENCHMARK(BM_LwoWeldNormalsReference)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_ImportLwo", "time", "BM_LwoWeldNormalsReference/250", bench::atMost(1.5));
// Strictly linear work would give about 2.0, and sorting all corners at n log n about 2.1. The
// bound leaves some room above that, while quadratic work, near 4, would miss it.
BENCH_TARGET("BM_ImportLwoDoubled", "time", "BM_ImportLwo", bench::atMost(2.4));
// How much of the doubling the weld's own sort accounts for.
BENCH_COMPARE("BM_LwoWeldNormalsReference/500", "time", "BM_LwoWeldNormalsReference/250");

// ---- MDL1 ----

// Four sphere meshes in a chain of nodes.
const std::string& modelBytes()
{
    static std::string bytes = [] {
        QuietDebug quietly;
        std::vector<std::unique_ptr<engine::Mesh>> meshes;
        engine::ModelFile file;
        for (int i = 0; i < 4; ++i) {
            meshes.emplace_back(engine::Mesh::createSphere(6));
            file.nodes.emplace_back();
            engine::ModelFileNode& node = file.nodes.back();
            node.transform = core::Mat4x3::makeTranslation(float(i), 0, 0);
            // Node 0 gets parent -1 and is the root; each later node hangs from the one before.
            // The offsets 0, 1, 2 and 3 add up along the chain to world positions 0, 1, 3 and 6.
            node.parent = i - 1;
            node.entityType = engine::ModelFileNode::TypeMesh;
            // A plain pointer: the meshes vector owns the sphere and has to outlive the write
            // below.
            node.mesh = meshes.back().get();
        }
        core::ByteArrayOutputStream out;
        file.write(out);
        const core::Array<uint8_t>& data = out.getData();
        return std::string(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()));
    }();
    return bytes;
}

void BM_LoadMergedMesh(benchmark::State& state)
{
    const std::string& bytes = modelBytes();
    QuietDebug quietly;
    for (auto _ : state) {
        // Reading moves the stream's position, so each iteration starts with a new stream over the
        // same bytes.
        core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
        std::unique_ptr<engine::Mesh> mesh(engine::ModelFile::loadMergedMesh(in));
        benchmark::DoNotOptimize(mesh->getNumVertices());
    }
    setMegabytes(state, bytes.size());
}

void BM_Mdl1RawRead(benchmark::State& state)
{
    const std::string& bytes = modelBytes();
    // Allocated once outside the loop, which leaves little more than the copying of the bytes to
    // be timed.
    std::vector<char> buffer(bytes.size());
    for (auto _ : state) {
        core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
        in.read(buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    setMegabytes(state, bytes.size());
}

// What the merge must do beyond reading: every mesh's vertices, as the model file holds them,
// with the world transform of its node.
struct MergeSource
{
    // The slot pointers refer to arrays of the meshes held by the enclosing object, so a part is
    // usable only as long as that object lives.
    struct Part
    {
        core::Mat4x3 world;
        core::Mat3 normals;   // the inverse transpose of world's axes
        int vertices = 0;
        std::vector<const float*> slots;   // position first, then each direction slot
    };

    MergeSource()
    {
        for (int i = 0; i < 4; ++i) {
            meshes.emplace_back(engine::Mesh::createSphere(6));
            engine::Mesh* mesh = meshes.back().get();
            Part part;
            part.world = core::Mat4x3();
            // Vectors are rows here, so a node's own transform comes first and its ancestors'
            // follow, down to node 0. For node 3 the offsets add up to 3 + 2 + 1 + 0 = 6.
            for (int node = i; node >= 0; --node)
                part.world = part.world * core::Mat4x3::makeTranslation(float(node), 0, 0);
            part.normals = part.world.axes();
            part.normals.invert();
            part.normals.transpose();
            part.vertices = mesh->getNumVertices();
            // Empty slots are skipped, so an index into slots is not a slot number. All four
            // spheres come from the same call and yield the same list, which lets the merge size
            // its output by the first part.
            for (int slot = engine::Mesh::Position; slot <= engine::Mesh::Bitangent; ++slot) {
                if (const void* data = mesh->getVertexArray(slot, engine::Float, 3))
                    part.slots.push_back(static_cast<const float*>(data));
            }
            total += part.vertices;
            parts.push_back(part);
        }
    }

    std::vector<std::unique_ptr<engine::Mesh>> meshes;
    std::vector<Part> parts;
    int total = 0;
};

// The model's bytes read, then a plain loop that transforms every position and direction into
// one array per slot, in the sums' own order, and bounds the positions.
void BM_MergeReference(benchmark::State& state)
{
    const std::string& bytes = modelBytes();
    QuietDebug quietly;
    static const MergeSource source;
    std::vector<char> buffer(bytes.size());
    std::vector<std::vector<float>> merged(source.parts[0].slots.size(), std::vector<float>(3 * size_t(source.total)));
    for (auto _ : state) {
        core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
        in.read(buffer.data(), static_cast<int>(buffer.size()));
        // The bounds start inside out, so the first vertex replaces both.
        core::Vec3 low(3.4e38f, 3.4e38f, 3.4e38f), high(-3.4e38f, -3.4e38f, -3.4e38f);
        // Counts floats, not vertices: after a part of 100 vertices the next one starts at 300, in
        // every output array alike.
        size_t at = 0;
        for (const MergeSource::Part& part : source.parts) {
            const float* e = part.world.m;
            const float* p = part.slots[0];
            float* out = merged[0].data() + at;
            for (int i = 0; i < part.vertices; ++i) {
                const float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
                core::Vec3 v(x * e[0] + y * e[3] + z * e[6] + e[9], x * e[1] + y * e[4] + z * e[7] + e[10],
                             x * e[2] + y * e[5] + z * e[8] + e[11]);
                low = core::Vec3(std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z));
                high = core::Vec3(std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z));
                out[3 * i] = v.x;
                out[3 * i + 1] = v.y;
                out[3 * i + 2] = v.z;
            }
            const float* n = part.normals.m;
            for (size_t slot = 1; slot < part.slots.size(); ++slot) {
                const float* d = part.slots[slot];
                float* w = merged[slot].data() + at;
                for (int i = 0; i < part.vertices; ++i) {
                    const float x = d[3 * i], y = d[3 * i + 1], z = d[3 * i + 2];
                    // Directions take no translation. They are brought back to length one
                    // afterwards, since an inverse transpose can change their length; this needs a
                    // direction that isn't zero.
                    core::Vec3 v(x * n[0] + y * n[3] + z * n[6], x * n[1] + y * n[4] + z * n[7],
                                 x * n[2] + y * n[5] + z * n[8]);
                    v *= 1.0f / std::sqrt(dot(v, v));
                    w[3 * i] = v.x;
                    w[3 * i + 1] = v.y;
                    w[3 * i + 2] = v.z;
                }
            }
            at += 3 * size_t(part.vertices);
        }
        benchmark::DoNotOptimize(low);
        benchmark::DoNotOptimize(high);
        for (std::vector<float>& slot : merged)
            benchmark::DoNotOptimize(slot.data());
    }
    setMegabytes(state, bytes.size());
}

BENCHMARK(BM_LoadMergedMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mdl1RawRead)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_LoadMergedMesh", "time", "BM_MergeReference", bench::atMost(1.3));
BENCH_COMPARE("BM_MergeReference", "MB/s", "BM_Mdl1RawRead");

} // namespace
