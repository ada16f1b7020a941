// RenderableMeshGL::init of a fully attributed 1M-vertex mesh against glBufferData of the same
// packed bytes prepared beforehand, on an off-screen EGL context (Mesa's llvmpipe). Compare
// items_per_second (vertices).
#include "core/src/Debug"
#include "engine/assets/Mesh.h"
#include "engine/gl/RenderContextEGL.h"
#include "engine/gl/RenderableMeshGL.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Measures how long 1,048,576 vertices take to reach GL buffers, once through the mesh class and
// once as bare uploads of ready bytes. Both benchmarks call context() before any GL call, and both
// share the single context it creates. The source mesh is built on first use, outside the timed
// loops. Iterations end their uploads with glFinish, so pending driver work is counted, and both
// report the same number of items.
const int kVertices = 1 << 20;

// Drops debug messages while the context is created. context() puts the previous sink back
// afterwards.
void quiet(const char*) {}

engine::RenderContextGL& context()
{
    static std::unique_ptr<engine::RenderContextEGL> context;
    if (!context) {
        core::DebugSink previous = core::setDebugSink(&quiet);
        context.reset(new engine::RenderContextEGL(nullptr, 16, 16, false, 0));
        core::setDebugSink(previous);
    }
    return *context;
}

// Positions, normals, tangents, bitangents, texcoords, colours and two bone influences.
const engine::Mesh& fullMesh()
{
    static std::unique_ptr<engine::Mesh> mesh;
    if (mesh)
        return *mesh;
    mesh.reset(new engine::Mesh(kVertices));
    std::vector<float> p(kVertices * 3), n(kVertices * 3), t(kVertices * 3), b(kVertices * 3), uv(kVertices * 2);
    std::vector<uint8_t> c(kVertices * 4);
    std::vector<uint32_t> bones(kVertices * 2);
    std::vector<float> weights(kVertices * 2);
    for (int v = 0; v < kVertices; ++v) {
        float a = v * 0.001f;
        // The points follow a helix of radius 1. The normal points outwards, the tangent runs
        // around the circle and the bitangent along z, so the three are unit length and at right
        // angles to one another.
        p[3 * v] = std::cos(a), p[3 * v + 1] = std::sin(a), p[3 * v + 2] = a;
        n[3 * v] = std::cos(a), n[3 * v + 1] = std::sin(a), n[3 * v + 2] = 0;
        t[3 * v] = -std::sin(a), t[3 * v + 1] = std::cos(a), t[3 * v + 2] = 0;
        b[3 * v] = 0, b[3 * v + 1] = 0, b[3 * v + 2] = 1;
        uv[2 * v] = a, uv[2 * v + 1] = 1 - a;
        // The cast wraps at 256: vertex 255 gets the bytes 255, 0, 1 and 2.
        for (int k = 0; k < 4; ++k)
            c[4 * v + k] = uint8_t(v + k);
        // Bone numbers stay in 0 to 63, so vertex 63 uses bones 63 and 0. The two weights add up
        // to 1.
        bones[2 * v] = uint32_t(v % 64), bones[2 * v + 1] = uint32_t((v + 1) % 64);
        weights[2 * v] = 0.75f, weights[2 * v + 1] = 0.25f;
    }
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, p.data());
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, n.data());
    mesh->setVertexArray(engine::Mesh::Tangent, engine::Float, 3, t.data());
    mesh->setVertexArray(engine::Mesh::Bitangent, engine::Float, 3, b.data());
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, uv.data());
    mesh->setVertexArray(engine::Mesh::Color, engine::UInt8, 4, c.data());
    mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 2, bones.data());
    mesh->setVertexArray(engine::Mesh::BoneWeights, engine::Float, 2, weights.data());
    std::vector<uint32_t> indices(kVertices);
    for (int i = 0; i < kVertices; ++i)
        indices[i] = uint32_t(i);
    mesh->setIndices(indices.data(), kVertices);
    // The division rounds down: 1,048,576 / 3 is 349,525 triangles, which use 1,048,575 indices
    // and leave the last one out.
    mesh->addSegment().primitiveCount = kVertices / 3;
    return *mesh;
}

void BM_RenderableMeshGLInit(benchmark::State& state)
{
    context();
    // init takes a mutable mesh while fullMesh() returns a const reference. The cast is allowed
    // because the object itself was not created const.
    engine::Mesh& mesh = const_cast<engine::Mesh&>(fullMesh());
    // One object is initialised again on each pass, so replacing its earlier contents is part of
    // the measured time.
    engine::RenderableMeshGL gl;
    for (auto _ : state) {
        gl.init(&mesh, false);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// The same packed vertex and index bytes, prepared outside the loop, uploaded as they are.
void BM_PackedBufferData(benchmark::State& state)
{
    context();
    const int stride = 36;
    // That is 37,748,736 vertex bytes, with 4,194,304 index bytes below. Their values do not
    // matter, because nothing is drawn from them.
    std::vector<uint8_t> vertices(size_t(kVertices) * stride, 7);
    std::vector<uint32_t> indices(kVertices);
    for (int i = 0; i < kVertices; ++i)
        indices[i] = uint32_t(i);
    for (auto _ : state) {
        GLuint buffers[2];
        GLuint vertexArray = 0;
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glGenVertexArrays(1, &vertexArray);
        // Waits for the uploads before the objects are deleted, so that the copying cannot be
        // skipped or pushed out of this iteration.
        glFinish();
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteBuffers(2, buffers);
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

BENCHMARK(BM_RenderableMeshGLInit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedBufferData)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_RenderableMeshGLInit", "time", "BM_PackedBufferData", bench::atMost(2.0));

} // namespace
