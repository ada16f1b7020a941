// The shared packed vertex format: the colour order and bone elements each back end asks for,
// quads split into triangles, and a bad segment refused before anything is packed.
#include "core/src/Exception"
#include "core/src/ScopedPtr"
#include "engine/assets/Mesh.h"
#include "engine/render/PackedMesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds small meshes, packs them and inspects the resulting bytes, offsets and index list. This
// helper supplies a mesh with positions, three indices and one segment, to which a test adds the
// array or segment it is about; the caller owns the result. The options helper then selects the
// layout, so one mesh can be packed both ways and compared.
engine::Mesh* triangle()
{
    engine::Mesh* mesh = new engine::Mesh(3);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
    const uint32_t indices[3] = {0, 1, 2};
    mesh->setIndices(indices, 3);
    engine::MeshSegment& segment = mesh->addSegment();
    segment.primitiveCount = 1;
    return mesh;
}

engine::PackedMeshOptions options(bool d3d9)
{
    engine::PackedMeshOptions o;
    if (d3d9) {
        o.colourOrder = engine::PackedMeshOptions::BlueGreenRedAlpha;
        o.boneElementsTogether = false;
    }
    return o;
}

TEST(PackedMesh, ColourBytesInEachBackEndsOrder)
{
    core::ScopedPtr<engine::Mesh> mesh(triangle());
    const uint8_t colours[12] = {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40};
    mesh->setVertexArray(engine::Mesh::Color, engine::UInt8, 4, colours);
    const struct
    {
        bool d3d9;
        uint8_t bytes[4];
    } rows[] = {{false, {10, 20, 30, 40}}, {true, {30, 20, 10, 40}}};
    for (const auto& row : rows) {
        const engine::PackedMesh packed = engine::packMesh(*mesh, options(row.d3d9));
        const int at = packed.layout.offsets[engine::PackedLayout::Colour];
        // Three position floats take 12 bytes, so the colour starts there and its four bytes bring
        // the stride to 16.
        ASSERT_EQ(12, at);
        ASSERT_EQ(16, packed.layout.stride);
        for (int v = 0; v < 3; ++v)
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(row.bytes[b], packed.vertices[size_t(v * packed.layout.stride + at + b)])
                    << row.d3d9 << " vertex " << v << " byte " << b;
    }
}

TEST(PackedMesh, BoneIndicesWithoutWeightsOnlyWhereEachElementStandsAlone)
{
    core::ScopedPtr<engine::Mesh> mesh(triangle());
    const uint32_t bones[6] = {1, 2, 3, 4, 5, 6};
    mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 2, bones);
    const engine::PackedMesh gl = engine::packMesh(*mesh, options(false));
    // An offset of -1 means the element is absent; without weights the bone indices are dropped
    // and the stride stays at the 12 bytes of the position.
    EXPECT_EQ(-1, gl.layout.offsets[engine::PackedLayout::BoneIndices]);
    EXPECT_EQ(12, gl.layout.stride);
    const engine::PackedMesh d3d9 = engine::packMesh(*mesh, options(true));
    const int at = d3d9.layout.offsets[engine::PackedLayout::BoneIndices];
    ASSERT_EQ(12, at);
    EXPECT_EQ(-1, d3d9.layout.offsets[engine::PackedLayout::BoneWeights]);
    EXPECT_FALSE(d3d9.layout.skinned);
    // Vertex 1, one stride in, holds the second pair of the source array, narrowed to bytes and
    // padded with zeros to four.
    const uint8_t expected[4] = {3, 4, 0, 0};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(expected[b], d3d9.vertices[size_t(d3d9.layout.stride + at + b)]) << b;
}

TEST(PackedMesh, AQuadBecomesTwoTrianglesAfterTheMeshIndices)
{
    engine::Mesh mesh(4);
    const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.setVertexArray(engine::Mesh::Position, engine::Float, 3, positions);
    const uint32_t indices[4] = {0, 1, 2, 3};
    mesh.setIndices(indices, 4);
    engine::MeshSegment& segment = mesh.addSegment();
    segment.primitive = engine::MeshSegment::Quads;
    segment.primitiveCount = 1;
    const engine::PackedMesh packed = engine::packMesh(mesh, engine::PackedMeshOptions());
    ASSERT_EQ(1, packed.subMeshes.size());
    const engine::PackedSubMesh& sub = packed.subMeshes[0];
    EXPECT_EQ(engine::PackedPrimitive::Triangles, sub.kind);
    // The four original indices stay in front, and the split adds 2 * 3 = 6 after them, hence a
    // start of 4 and a total of 10.
    EXPECT_EQ(4, sub.firstIndex);
    EXPECT_EQ(2, sub.primitiveCount);
    ASSERT_EQ(2, packed.layout.indexSize);
    ASSERT_EQ(10, packed.layout.indexCount);
    uint16_t all[10];
    std::memcpy(all, packed.indices.data(), sizeof all);
    const std::vector<uint16_t> split(all + sub.firstIndex, all + sub.firstIndex + sub.indexCount());
    // Both triangles share the quad's first corner and keep its winding.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), split);
}

TEST(PackedMesh, ASegmentPastTheIndexListIsRefused)
{
    core::ScopedPtr<engine::Mesh> mesh(triangle());
    // Segment 0 comes from the helper, so this is segment 1. Two triangles need six indices and
    // the list has three, so it cannot fit wherever it starts.
    mesh->addSegment().primitiveCount = 2;
    try {
        engine::packMesh(*mesh, engine::PackedMeshOptions());
        FAIL() << "no throw";
    } catch (const core::Exception& e) {
        EXPECT_STREQ("Mesh segment 1 is outside the index list", e.getMessage());
    }
}

} // namespace
