// RenderableMeshGL: the packed vertex bytes as GL holds them, index sizes, sub-mesh primitives
// and the refused meshes.
#include "core/src/Exception"
#include "engine/assets/Mesh.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "support/gl/GLCallCounter.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using testing_support::CallCounter;
using testing_support::GLTest;

namespace {

// Builds small meshes, lets RenderableMeshGL::init pack them, and compares what GL then holds with
// bytes worked out by hand. Most tests start from triangleMesh, add or replace arrays and
// segments, call init, and read the vertex or index buffer back through bufferBytes. Draws are
// checked by swapping the DrawElements entry in the shared table engine::g_gl, and failed mappings
// by swapping MapBuffer. Those entries are global, so each test puts back what it replaced. For
// refused meshes the tests also check that no buffer names remain.
std::vector<uint8_t> bufferBytes(GLenum target, GLuint buffer)
{
    // The index buffer binding belongs to the bound vertex array. Unbinding that first keeps the
    // bind and unbind below from changing a mesh's own vertex array.
    glBindVertexArray(0);
    glBindBuffer(target, buffer);
    GLint size = 0;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty buffer has nothing to copy, and data() of an empty vector may be null.
    if (size > 0)
        glGetBufferSubData(target, 0, size, bytes.data());
    glBindBuffer(target, 0);
    return bytes;
}

std::vector<uint8_t> vertexBytes(const engine::RenderableMeshGL& mesh)
{
    return bufferBytes(GL_ARRAY_BUFFER, mesh.getVertexBuffer());
}

// Vertex i lies at (i, 0, 0), so a position read back from GL tells which vertex it was. The
// indices are fixed at 0, 1, 2, so vertices must be at least 3; further vertices are unused but
// still count towards the index size.
std::unique_ptr<engine::Mesh> triangleMesh(int vertices)
{
    std::unique_ptr<engine::Mesh> mesh(new engine::Mesh(vertices));
    std::vector<float> positions(size_t(vertices) * 3);
    for (int i = 0; i < vertices; ++i)
        positions[3 * i] = float(i);
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions.data());
    const uint32_t indices[3] = {0, 1, 2};
    mesh->setIndices(indices, 3);
    // The count is in primitives, not indices: one triangle uses all three indices.
    mesh->addSegment().primitiveCount = 1;
    return mesh;
}

class MeshGLTest : public GLTest
{
};

TEST_F(MeshGLTest, PositionsOnlyHaveStrideTwelveAndOneAttribute)
{
    std::unique_ptr<engine::Mesh> mesh = triangleMesh(3);
    engine::RenderableMeshGL gl;
    gl.init(mesh.get(), false);
    EXPECT_EQ(gl.getStride(), 12);
    EXPECT_FALSE(gl.isSkinned());
    glBindVertexArray(gl.getVertexArray());
    for (GLuint location = 0; location < 10; ++location) {
        GLint enabled = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        // Position is at location 0, and the other nine must stay disabled because this mesh has
        // no data for them.
        EXPECT_EQ(enabled != 0, location == 0) << location;
    }
    glBindVertexArray(0);
    std::vector<uint8_t> bytes = vertexBytes(gl);
    ASSERT_EQ(bytes.size(), 36u);
    float x = 0;
    // Vertex 2 starts at byte 2 x 12 = 24, and its x is 2.
    std::memcpy(&x, bytes.data() + 24, 4);
    EXPECT_EQ(x, 2.0f);
}

TEST_F(MeshGLTest, FullyAttributedVertexPacksIntoThirtySixBytes)
{
    std::unique_ptr<engine::Mesh> mesh = triangleMesh(3);
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float tangents[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    // Vertex 0 and 1 right-handed (+1), vertex 2 left-handed (-1).
    const float bitangents[9] = {0, 1, 0, 0, 1, 0, 0, -1, 0};
    const float texcoords[6] = {0, 0, 1, 1, 0.5f, 0.25f};
    const uint8_t colours[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Three indices per vertex, stored as one byte each: 260 keeps only its low byte and arrives
    // as 260 - 256 = 4.
    const uint32_t bones[9] = {1, 2, 3, 260, 0, 0, 7, 0, 0};
    // Weights become bytes by truncating w x 255: 0.5 gives 127 and 0.25 gives 63. The last
    // nonzero weight takes what is missing from 255, so vertex 0 ends with 255 - 127 - 63 = 65.
    const float weights[9] = {0.5f, 0.25f, 0.25f, 1.0f, 0, 0, 0.2f, 0.2f, 0.2f};
    mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, normals);
    mesh->setVertexArray(engine::Mesh::Tangent, engine::Float, 3, tangents);
    mesh->setVertexArray(engine::Mesh::Bitangent, engine::Float, 3, bitangents);
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
    mesh->setVertexArray(engine::Mesh::Color, engine::UInt8, 4, colours);
    mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 3, bones);
    mesh->setVertexArray(engine::Mesh::BoneWeights, engine::Float, 3, weights);
    engine::RenderableMeshGL gl;
    // Passing true makes the renderable keep source data. The checks below want it to be an object
    // of its own and not the caller's mesh.
    gl.init(mesh.get(), true);
    ASSERT_EQ(gl.getStride(), 36);
    EXPECT_TRUE(gl.isSkinned());
    ASSERT_NE(gl.getSourceData(), nullptr);
    EXPECT_NE(gl.getSourceData(), mesh.get());
    EXPECT_FLOAT_EQ(gl.getTexcoordScale()[0], 1.0f / 65535.0f);
    // The range 0 to 1 is spread over the 65536 values of an int16, and the offset is 32768 /
    // 65535 = 0.5000076. Packing computes (uv - offset) / scale, so 0 becomes -32768 and 1 becomes
    // 32767.
    EXPECT_NEAR(gl.getTexcoordOffset()[0], 0.5000076f, 1e-7);

    std::vector<uint8_t> b = vertexBytes(gl);
    ASSERT_EQ(b.size(), 108u);
    struct Expected
    {
        // Each component is stored as v x 127 + 127, so -1, 0 and 1 become 0, 127 and 254. The
        // tangent's fourth byte holds the handedness in the same coding: 254 for +1, 0 for -1. The
        // normal's fourth byte is 0.
        uint8_t normal[4], tangent[4];
        int16_t uv[2];
        uint8_t colour[4], bones[4], weights[4];
    } expected[3] = {
        {{127, 127, 254, 0}, {254, 127, 127, 254}, {-32768, -32768}, {10, 20, 30, 40}, {1, 2, 3, 0}, {127, 63, 65, 0}},
        {{127, 127, 254, 0}, {254, 127, 127, 254}, {32767, 32767}, {50, 60, 70, 80}, {4, 0, 0, 0}, {255, 0, 0, 0}},
        // 0.2 x 3 truncates to 51 each: the last nonzero byte takes the missing 102.
        {{127, 127, 254, 0}, {254, 127, 127, 0}, {0, -16384}, {90, 100, 110, 120}, {7, 0, 0, 0}, {51, 51, 153, 0}},
    };
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        // Layout of the 36 bytes: position at 0, normal at 12, tangent at 16, texture coordinates
        // at 20, colour at 24, bone indices at 28, weights at 32.
        const uint8_t* vertex = b.data() + 36 * v;
        EXPECT_EQ(std::memcmp(vertex + 12, expected[v].normal, 4), 0);
        EXPECT_EQ(std::memcmp(vertex + 16, expected[v].tangent, 4), 0);
        int16_t uv[2];
        std::memcpy(uv, vertex + 20, 4);
        EXPECT_EQ(uv[0], expected[v].uv[0]);
        // 0.25 packs to about -16384.25, so float error or the way of rounding may shift the
        // result by one step.
        EXPECT_NEAR(uv[1], expected[v].uv[1], 1);
        EXPECT_EQ(std::memcmp(vertex + 24, expected[v].colour, 4), 0);
        EXPECT_EQ(std::memcmp(vertex + 28, expected[v].bones, 4), 0);
        EXPECT_EQ(std::memcmp(vertex + 32, expected[v].weights, 4), 0)
            << int(vertex[32]) << " " << int(vertex[33]) << " " << int(vertex[34]) << " " << int(vertex[35]);
    }
}

TEST_F(MeshGLTest, EqualTexcoordsScaleOneAndEncodeZero)
{
    std::unique_ptr<engine::Mesh> mesh = triangleMesh(3);
    // Far beyond the old seeds of +-100000.
    const float texcoords[6] = {250000.0f, -3.0f, 250000.0f, -3.0f, 250000.0f, -3.0f};
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, texcoords);
    engine::RenderableMeshGL gl;
    gl.init(mesh.get(), false);
    // With all values equal the range is zero and would give a scale of zero to divide by. Scale 1
    // and the value itself as offset avoid that: (250000 - 250000) / 1 = 0, which decodes to
    // exactly 250000.
    EXPECT_EQ(gl.getTexcoordScale()[0], 1.0f);
    EXPECT_EQ(gl.getTexcoordOffset()[0], 250000.0f);
    EXPECT_EQ(gl.getTexcoordOffset()[1], -3.0f);
    std::vector<uint8_t> b = vertexBytes(gl);
    for (int v = 0; v < 3; ++v) {
        int16_t uv[2];
        // Without the other attributes a vertex is 16 bytes: 12 of position, then 4 of texture
        // coordinates.
        std::memcpy(uv, b.data() + 16 * v + 12, 4);
        EXPECT_EQ(uv[0], 0);
        EXPECT_EQ(uv[1], 0);
    }
}

TEST_F(MeshGLTest, IndexSizeSwitchesAtSixtyFiveThousandFiveHundredThirtySix)
{
    for (int vertices : {65535, 65536}) {
        SCOPED_TRACE(vertices);
        std::unique_ptr<engine::Mesh> mesh = triangleMesh(vertices);
        // Replaces the helper's indices so that the last one names the highest vertex, the value
        // at risk if the index size were too small.
        const uint32_t indices[3] = {0, 1, uint32_t(vertices - 1)};
        mesh->setIndices(indices, 3);
        engine::RenderableMeshGL gl;
        gl.init(mesh.get(), false);
        // 65535 vertices have 65534 as highest index and use two bytes. With 65536 vertices the
        // highest index, 65535, would still fit in two bytes, but four are already used.
        int size = vertices == 65535 ? 2 : 4;
        EXPECT_EQ(gl.getIndexSize(), size);
        std::vector<uint8_t> b = bufferBytes(GL_ELEMENT_ARRAY_BUFFER, gl.getIndexBuffer());
        ASSERT_EQ(b.size(), size_t(3 * size));
        uint32_t last = 0;
        // Copies two or four bytes into the low end of a zeroed value, which gives the index
        // itself on a little-endian host.
        std::memcpy(&last, b.data() + 2 * size, size_t(size));
        EXPECT_EQ(last, uint32_t(vertices - 1));
    }
}

TEST_F(MeshGLTest, SubMeshesKeepTheirPrimitiveAndQuadsBecomeTriangles)
{
    std::unique_ptr<engine::Mesh> mesh = triangleMesh(8);
    const uint32_t indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3};
    mesh->setIndices(indices, 12);
    // Drops the triangle segment that triangleMesh added, so the three below are the only ones.
    mesh->clearSegments();
    engine::MeshSegment& quads = mesh->addSegment();
    quads.primitive = engine::MeshSegment::Quads;
    // Two quads use the first 8 indices.
    quads.primitiveCount = 2;
    engine::MeshSegment& lines = mesh->addSegment();
    lines.primitive = engine::MeshSegment::Lines;
    lines.firstIndex = 8;
    lines.primitiveCount = 2;
    engine::MeshSegment& points = mesh->addSegment();
    points.primitive = engine::MeshSegment::Points;
    // The points cover indices 9 to 11, which the lines (8 to 11) use as well; segments may
    // overlap.
    points.firstIndex = 9;
    points.primitiveCount = 3;
    engine::RenderableMeshGL gl;
    gl.init(mesh.get(), false);

    const core::Array<engine::SubMeshGL>& subs = gl.getSubMeshes();
    ASSERT_EQ(subs.size(), 3);
    EXPECT_EQ(subs[0].primitive, GLenum(GL_TRIANGLES));
    EXPECT_EQ(subs[0].primitiveCount, 4);
    // The split triangles go behind the 12 original indices, so the offsets of the lines and
    // points stay valid. Two quads make 4 triangles or 12 more indices, 24 in total at two bytes
    // each.
    EXPECT_EQ(subs[0].firstIndex, 12);
    std::vector<uint8_t> b = bufferBytes(GL_ELEMENT_ARRAY_BUFFER, gl.getIndexBuffer());
    ASSERT_EQ(b.size(), size_t(24 * 2));
    std::vector<uint16_t> all(24);
    std::memcpy(all.data(), b.data(), b.size());
    std::vector<uint16_t> split(all.begin() + 12, all.end());
    // A quad a, b, c, d becomes a, b, c and a, c, d, so 4, 5, 6, 7 turns into 4, 5, 6 and 4, 6, 7.
    EXPECT_EQ(split, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));

    core::Array<core::SharedPtr<engine::Material>> materials;
    gl.getMaterials(materials);
    // One entry per sub-mesh, even though no segment was given a material here.
    EXPECT_EQ(materials.size(), 3);

    // Each sub-mesh draws with its own mode and index count.
    struct Draw
    {
        GLenum mode;
        GLsizei count;
    };
    // Static, because only a lambda without captures converts to the plain function pointer in the
    // table. It outlives the test, so it is cleared before use.
    static std::vector<Draw> draws;
    draws.clear();
    CallCounter calls;
    // Saves the entry in place while the CallCounter is alive, so that exactly this one is
    // restored before the counter is destroyed.
    PFNGLDRAWELEMENTSPROC counting = engine::g_gl.DrawElements;
    engine::g_gl.DrawElements = [](GLenum mode, GLsizei count, GLenum type, const void* offset) {
        draws.push_back({mode, count});
        CallCounter::realDrawElements(mode, count, type, offset);
    };
    engine::ProgramGL* none = nullptr;
    context().setProgram(none);
    context().drawMesh(&gl);
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the replacement installed.
    engine::g_gl.DrawElements = counting;
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].mode, GLenum(GL_TRIANGLES));
    EXPECT_EQ(draws[0].count, 12);
    EXPECT_EQ(draws[1].mode, GLenum(GL_LINES));
    // Two lines of two indices each.
    EXPECT_EQ(draws[1].count, 4);
    EXPECT_EQ(draws[2].mode, GLenum(GL_POINTS));
    EXPECT_EQ(draws[2].count, 3);
    glBindVertexArray(0);
}

TEST_F(MeshGLTest, EmptyMeshesBuildWithoutMapping)
{
    engine::Mesh empty(0);
    engine::RenderableMeshGL gl;
    gl.init(&empty, false);
    EXPECT_EQ(gl.getVertexCount(), 0);
    EXPECT_EQ(gl.getIndexCount(), 0);
    EXPECT_TRUE(gl.getSubMeshes().empty());
    EXPECT_NO_THROW(engine::checkGLError("empty mesh"));
    // With no sub-meshes there is nothing to draw, and drawMesh has to accept that.
    EXPECT_NO_THROW(context().drawMesh(&gl));
    glBindVertexArray(0);
}

TEST_F(MeshGLTest, SegmentsOutsideTheIndexListAreRefusedLeavingNothing)
{
    struct Case
    {
        // The list has only three indices. Two of the rows use a negative start and a negative
        // count, which a check of the end position alone could let through.
        int primitive, first, count;
    } cases[] = {{2, 0, 2}, {2, -1, 1}, {1, 2, 1}, {3, 0, 1}, {2, 0, -1}, {7, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.primitive << " " << c.first << " " << c.count);
        std::unique_ptr<engine::Mesh> mesh = triangleMesh(3);
        mesh->addSegment();
        // Segment 0 is the valid one from triangleMesh, so the message must name segment 1.
        engine::MeshSegment& bad = mesh->getSegments()[1];
        bad.primitive = c.primitive;
        bad.firstIndex = c.first;
        bad.primitiveCount = c.count;
        engine::RenderableMeshGL gl;
        // A successful first init gives the object buffers, so the refused init that follows has
        // something to release.
        gl.init(triangleMesh(3).get(), false);
        GLuint before = gl.getVertexBuffer();
        try {
            gl.init(mesh.get(), false);
            FAIL() << "accepted";
        } catch (const core::Exception& e) {
            EXPECT_STREQ(e.getMessage(), "Mesh segment 1 is outside the index list");
        }
        // The old buffers went with the new init; nothing new was made.
        EXPECT_FALSE(glIsBuffer(before));
        EXPECT_EQ(gl.getVertexBuffer(), 0u);
    }
}

TEST_F(MeshGLTest, AFailedMappingThrowsAndKeepsNoBuffers)
{
    static PFNGLMAPBUFFERPROC realMapBuffer;
    static GLenum failTarget;
    realMapBuffer = engine::g_gl.MapBuffer;
    // Fails mapping for one target at a time and passes the other through. With the index buffer
    // as target, the vertex buffer has already been made and must be released too, which is why
    // both names are expected to be 0.
    engine::g_gl.MapBuffer = [](GLenum target, GLenum access) -> void* {
        return target == failTarget ? nullptr : realMapBuffer(target, access);
    };
    for (GLenum target : {GLenum(GL_ARRAY_BUFFER), GLenum(GL_ELEMENT_ARRAY_BUFFER)}) {
        failTarget = target;
        std::unique_ptr<engine::Mesh> mesh = triangleMesh(3);
        mesh->setFileName("tri.mesh");
        engine::RenderableMeshGL gl;
        try {
            gl.init(mesh.get(), false);
            // ADD_FAILURE does not return from the test as FAIL would, so the real MapBuffer is
            // still put back after the loop.
            ADD_FAILURE() << "accepted";
        } catch (const core::Exception& e) {
            EXPECT_STREQ(e.getMessage(), target == GL_ARRAY_BUFFER ? "Could not map vertex buffer of mesh tri.mesh"
                                                                   : "Could not map index buffer of mesh tri.mesh");
        }
        EXPECT_EQ(gl.getVertexBuffer(), 0u);
        EXPECT_EQ(gl.getIndexBuffer(), 0u);
    }
    engine::g_gl.MapBuffer = realMapBuffer;
}

} // namespace
