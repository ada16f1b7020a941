// RenderableMeshD3D9 over the real layer: the declaration of each array combination, colour
// and index formats as the shaders receive them, quads, buffer reuse, the debug lines and a
// mesh that outlives its device.
#include "core/src/Exception"
#include "d3d/Shaders.h"
#include "engine/assets/Mesh.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/scene/DebugDraw.h"
#include "core/src/FileResource"
#include "core/src/Image"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "support/DebugCapture.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/WrapperDeviceTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using engine::Mesh;
using engine::RenderableMeshD3D9;

// Three vertices of a triangle that covers the whole 64 x 64 target, positions in clip space.
std::unique_ptr<Mesh> screenTriangle()
{
    std::unique_ptr<Mesh> mesh(new Mesh(3));
    // The long edge is the line x + y = 2, which passes through the corner (1, 1), so the whole
    // square from -1 to 1 lies inside the triangle. The vertices reach out to 3 for that reason.
    const float positions[9] = {-1, -1, 0.5f, -1, 3, 0.5f, 3, -1, 0.5f};
    mesh->setVertexArray(Mesh::Position, engine::Float, 3, positions);
    const uint32_t indices[3] = {0, 1, 2};
    mesh->setIndices(indices, 3);
    // The other fields keep their defaults: a triangle list that starts at index 0.
    mesh->addSegment().primitiveCount = 1;
    return mesh;
}

// Draws on the device directly, with only what a RenderableMeshD3D9 exposes after init: its
// declaration, stride, buffers and sub-mesh list. A mistake in packing or layout therefore shows
// in the pixels or in the accessors, without the render context between them. The usual path is to
// build a CPU Mesh, init the Direct3D mesh from it, then compare the accessors or draw and read
// the target.
class MeshD3D9Test : public testing_support::WrapperDeviceTest
{
protected:
    // Binds the mesh's declaration and buffers on the device and draws every sub-mesh with
    // shaders that pass COLOR0 through.
    void drawWithColours(RenderableMeshD3D9& mesh)
    {
        d3d::VertexShader vs("float4 main(float3 p : POSITION, float4 c : COLOR0, out float4 oc : COLOR0) : POSITION"
                             " { oc = c; return float4(p, 1); }\n",
                             "main", nullptr, 0);
        d3d::PixelShader ps("float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n", "main", nullptr, 0);
        draw(mesh, vs.getShader(), ps.getShader());
    }
    void draw(RenderableMeshD3D9& mesh, d3d9::VertexShader9* vs, d3d9::PixelShader9* ps)
    {
        // Depth test and culling are off so that neither old depth values nor a triangle's winding
        // can hide it.
        m_device->setRenderState(d3d9::RenderState::ZEnable, 0);
        m_device->setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
        m_device->setVertexShader(vs);
        m_device->setPixelShader(ps);
        m_device->setVertexDeclaration(mesh.getDeclaration()->getDeclaration());
        // The stride must come from the mesh, since it changes with the arrays present, from 12
        // bytes for positions alone to 24 with normals, texcoords and colours.
        m_device->setStreamSource(0, mesh.getVertexBuffer()->getBuffer(), 0, uint32_t(mesh.getStride()));
        m_device->setIndices(mesh.getIndexBuffer()->getBuffer());
        m_device->beginScene();
        // Indices count from vertex 0 of the buffer, so the base vertex is 0 and the whole vertex
        // count is given as the range each sub-mesh may use.
        for (const engine::SubMeshD3D9& sub : mesh.getSubMeshes())
            EXPECT_EQ(m_device->drawIndexedPrimitive(sub.primitive, 0, 0, uint32_t(mesh.getVertexCount()),
                                                     uint32_t(sub.firstIndex), uint32_t(sub.primitiveCount)),
                      d3d9::D3D_OK);
        m_device->endScene();
    }
};

// Buffer sizes are counted in 64 bits; one the wrapper cannot make is refused by name, not
// wrapped round into a small buffer that the packing would overrun.
TEST(MeshBufferBytes, CountsIn64BitsAndRefusesWhatNoBufferHolds)
{
    // The limit lies between 603,979,776 and 2^31 bytes. 2^24 * 128 is exactly 2^31, one more than
    // a signed 32-bit size can hold. 2^40 * 2^20 is 2^60, whose low 32 bits are all zero, so a
    // product cut to 32 bits would look like an empty buffer.
    const struct
    {
        int64_t count;
        int elementBytes;
        const char* outcome;
    } cases[] = {
        {0, 36, "0"},
        {3, 12, "36"},
        {int64_t(1) << 24, 36, "603979776"},
        {int64_t(1) << 24, 128, "Mesh m is too large for a vertex buffer (2147483648 bytes)"},
        {int64_t(INT32_MAX), 4, "Mesh m is too large for a vertex buffer (8589934588 bytes)"},
        {int64_t(1) << 40, 1 << 20, "Mesh m is too large for a vertex buffer (1152921504606846976 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.elementBytes));
        std::string outcome;
        try {
            // A size and a refusal both end up as text, so one column of the table can expect
            // either.
            outcome = std::to_string(engine::meshBufferBytes(c.count, c.elementBytes, "vertex", "m"));
        } catch (const core::Exception& e) {
            outcome = e.getMessage();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST_F(MeshD3D9Test, TheDeclarationListsOnlyThePresentArraysInOrder)
{
    using T = d3d9::DeclType;
    using U = d3d9::DeclUsage;
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float tangents[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    const float texcoords[6] = {0, 0, 1, 0, 0, 1};
    // The same values at each vertex are enough here, because this test compares the layout and
    // not the packed contents.
    const uint8_t colours[12] = {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40};
    const uint32_t bones[3] = {1, 2, 3};
    const float weights[3] = {1, 1, 1};
    struct Element
    {
        uint8_t type, usage;
        uint16_t offset;
    };
    // The flags choose the arrays added to the triangle's positions; elements and stride are the
    // layout that must follow. Offsets are running sums: with normals, texcoords and colours they
    // are 0, 12, 12 + 4 = 16 and 16 + 4 = 20, and the last 4 bytes bring the stride to 24.
    struct Case
    {
        const char* what;
        bool normal, tangent, texcoord, colour, boneIndices, boneWeights;
        std::vector<Element> elements;
        int stride;
        // True only when indices and weights are both present; bone indices alone still get their
        // element but do not make the mesh skinned.
        bool skinned;
    } cases[] = {
        {"positions", false, false, false, false, false, false, {{T::Float3, U::Position, 0}}, 12, false},
        {"normals only", true, false, false, false, false, false,
         {{T::Float3, U::Position, 0}, {T::UByte4, U::Normal, 12}}, 16, false},
        {"with tangents", true, true, false, false, false, false,
         {{T::Float3, U::Position, 0}, {T::UByte4, U::Normal, 12}, {T::UByte4, U::Tangent, 16}}, 20, false},
        {"texcoords and colours", true, false, true, true, false, false,
         {{T::Float3, U::Position, 0}, {T::UByte4, U::Normal, 12}, {T::Short2, U::TexCoord, 16},
          {T::D3DColor, U::Color, 20}},
         24, false},
        {"bone indices without weights", false, false, false, false, true, false,
         {{T::Float3, U::Position, 0}, {T::UByte4, U::BlendIndices, 12}}, 16, false},
        {"bone indices and weights", false, false, false, false, true, true,
         {{T::Float3, U::Position, 0}, {T::UByte4, U::BlendIndices, 12}, {T::UByte4N, U::BlendWeight, 16}}, 20,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Mesh> mesh = screenTriangle();
        if (c.normal)
            mesh->setVertexArray(Mesh::Normal, engine::Float, 3, normals);
        if (c.tangent) {
            // Tangent and bitangent are supplied together, yet the expected layout has one 4-byte
            // tangent element and none for the bitangent.
            mesh->setVertexArray(Mesh::Tangent, engine::Float, 3, tangents);
            mesh->setVertexArray(Mesh::Bitangent, engine::Float, 3, tangents);
        }
        if (c.texcoord)
            mesh->setVertexArray(Mesh::Texcoord, engine::Float, 2, texcoords);
        if (c.colour)
            mesh->setVertexArray(Mesh::Color, engine::UInt8, 4, colours);
        if (c.boneIndices)
            mesh->setVertexArray(Mesh::BoneIndices, engine::UInt32, 1, bones);
        if (c.boneWeights)
            mesh->setVertexArray(Mesh::BoneWeights, engine::Float, 1, weights);
        // A new mesh for each case, so no buffer or declaration is carried over from the one
        // before.
        RenderableMeshD3D9 d3d9Mesh;
        d3d9Mesh.init(mesh.get(), false);
        const d3d::VertexDeclaration* declaration = d3d9Mesh.getDeclaration();
        // Fatal on a mismatch, because the loop below reads the declaration by the expected number
        // of elements.
        ASSERT_EQ(declaration->getElementCount(), int(c.elements.size()));
        for (size_t i = 0; i < c.elements.size(); ++i) {
            const d3d9::VertexElement9& e = declaration->getElement(int(i));
            EXPECT_EQ(e.stream, 0u) << i;
            EXPECT_EQ(e.type, c.elements[i].type) << i;
            EXPECT_EQ(e.usage, c.elements[i].usage) << i;
            EXPECT_EQ(e.offset, c.elements[i].offset) << i;
        }
        EXPECT_EQ(d3d9Mesh.getStride(), c.stride);
        EXPECT_EQ(d3d9Mesh.isSkinned(), c.skinned);
        EXPECT_EQ(d3d9Mesh.hasTangents(), c.tangent);
    }
}

TEST_F(MeshD3D9Test, ColourBytesReachTheShaderAsTheirValuesOver255)
{
    std::unique_ptr<Mesh> mesh = screenTriangle();
    // Four different bytes in red, green, blue, alpha order. A D3DCOLOR element lies in memory as
    // blue, green, red, alpha, so packing has to swap red and blue, and a missing swap would read
    // back as 30, 20, 10.
    const uint8_t colours[12] = {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40};
    mesh->setVertexArray(Mesh::Color, engine::UInt8, 4, colours);
    RenderableMeshD3D9 d3d9Mesh;
    d3d9Mesh.init(mesh.get(), false);
    drawWithColours(d3d9Mesh);
    // Any pixel would do: the triangle covers the target and its three vertices share one colour.
    const core::Color c = readTarget().getPixel(20, 40);
    EXPECT_EQ(int(c.r), 10);
    EXPECT_EQ(int(c.g), 20);
    EXPECT_EQ(int(c.b), 30);
    EXPECT_EQ(int(c.a), 40);
}

// From 65,536 vertices on the indices are 32 bits; a quad segment draws as two triangles.
TEST_F(MeshD3D9Test, ManyVerticesTakeThirtyTwoBitIndicesAndAQuadDraws)
{
    const int count = 65536;
    std::unique_ptr<Mesh> mesh(new Mesh(count));
    // The vertices before the quad stay at the origin and no index refers to them; they only raise
    // the count.
    std::vector<float> positions(size_t(count) * 3, 0.0f);
    std::vector<uint8_t> colours(size_t(count) * 4, 255);
    // The last four vertices: a quad over the left half of the target.
    const float quad[12] = {-1, 1, 0.5f, 0, 1, 0.5f, 0, -1, 0.5f, -1, -1, 0.5f};
    std::copy(quad, quad + 12, positions.end() - 12);
    mesh->setVertexArray(Mesh::Position, engine::Float, 3, positions.data());
    mesh->setVertexArray(Mesh::Color, engine::UInt8, 4, colours.data());
    // Indices 65,532 to 65,535, so the drawn quad sits at the very end of the vertex buffer.
    const uint32_t indices[4] = {count - 4, count - 3, count - 2, count - 1};
    mesh->setIndices(indices, 4);
    engine::MeshSegment& segment = mesh->addSegment();
    segment.primitive = engine::MeshSegment::Quads;
    segment.primitiveCount = 1;
    RenderableMeshD3D9 d3d9Mesh;
    d3d9Mesh.init(mesh.get(), false);
    EXPECT_TRUE(d3d9Mesh.getIndexBuffer()->is32Bit());
    // Fatal on a mismatch, because the entry is read just below.
    ASSERT_EQ(d3d9Mesh.getSubMeshes().size(), 1);
    EXPECT_EQ(d3d9Mesh.getSubMeshes()[0].primitive, d3d9::PrimitiveType::TriangleList);
    // Direct3D 9 has no quad primitive, so the four corners become two triangles, and the sub-mesh
    // counts triangles where the segment counted quads.
    EXPECT_EQ(d3d9Mesh.getSubMeshes()[0].primitiveCount, 2);

    const uint8_t black[4] = {0, 0, 0, 255};
    // The 1 is Direct3D's clear flag for the colour target; depth is left as it is.
    device->clear(black, 1);
    drawWithColours(d3d9Mesh);
    const core::Image image = readTarget();
    // Both triangles of the quad, and nothing right of it.
    EXPECT_EQ(int(image.getPixel(2, 2).r), 255);
    // The probes lie near the quad's four corners. Whichever diagonal splits the quad, each of its
    // triangles has a corner of its own, so a missing triangle leaves at least one probe black.
    EXPECT_EQ(int(image.getPixel(29, 61).r), 255);
    EXPECT_EQ(int(image.getPixel(29, 2).r), 255);
    EXPECT_EQ(int(image.getPixel(2, 61).r), 255);
    // The quad ends at column 32 of 64.
    EXPECT_EQ(int(image.getPixel(40, 30).r), 0);

    std::unique_ptr<Mesh> small = screenTriangle();
    // The same object goes back to 16-bit indices, so the choice is made again at each init.
    d3d9Mesh.init(small.get(), false);
    EXPECT_FALSE(d3d9Mesh.getIndexBuffer()->is32Bit());
}

TEST_F(MeshD3D9Test, ReinitKeepsBuffersOfTheSameSizeAndReplacesOthers)
{
    std::unique_ptr<Mesh> mesh = screenTriangle();
    RenderableMeshD3D9 d3d9Mesh;
    // With true the mesh keeps its own copy of the source data, hence a pointer that is neither
    // null nor the caller's mesh; the later init with false drops that copy.
    d3d9Mesh.init(mesh.get(), true);
    ASSERT_NE(d3d9Mesh.getSourceData(), nullptr);
    EXPECT_NE(d3d9Mesh.getSourceData(), mesh.get());
    d3d::VertexBuffer* vertices = d3d9Mesh.getVertexBuffer();
    d3d::IndexBuffer* indices = d3d9Mesh.getIndexBuffer();
    d3d9Mesh.init(mesh.get(), false);
    // The arrays are the same size as before, 3 * 12 bytes of vertices and 3 indices, so both
    // buffers are filled again in place.
    EXPECT_EQ(d3d9Mesh.getVertexBuffer(), vertices);
    EXPECT_EQ(d3d9Mesh.getIndexBuffer(), indices);
    EXPECT_EQ(d3d9Mesh.getSourceData(), nullptr);

    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    // The packed normal adds 4 bytes a vertex and the vertex data grows from 36 to 48 bytes, which
    // forces a new vertex buffer. There are still three indices, so the index buffer stays.
    mesh->setVertexArray(Mesh::Normal, engine::Float, 3, normals);
    d3d9Mesh.init(mesh.get(), false);
    EXPECT_NE(d3d9Mesh.getVertexBuffer(), vertices);
    EXPECT_EQ(d3d9Mesh.getVertexBuffer()->getSize(), 3 * 16);
    EXPECT_EQ(d3d9Mesh.getIndexBuffer(), indices);

    // A segment past the indices is refused before anything changes.
    vertices = d3d9Mesh.getVertexBuffer();
    // Two triangles need six indices and the mesh has three.
    mesh->getSegments()[0].primitiveCount = 2;
    try {
        d3d9Mesh.init(mesh.get(), false);
        ADD_FAILURE() << "accepted a segment past the indices";
    } catch (const core::Exception& e) {
        EXPECT_STREQ(e.getMessage(), "Mesh segment 0 is outside the index list");
    }
    // The segment has to be checked before any buffer, stride or sub-mesh is touched, so after the
    // refusal the mesh still describes its last good init.
    EXPECT_EQ(d3d9Mesh.getVertexBuffer(), vertices);
    EXPECT_EQ(d3d9Mesh.getStride(), 16);
    EXPECT_EQ(d3d9Mesh.getSubMeshCount(), 1);
}

// One white line per vertex, 0.05 long whatever the world scale; none without the element.
TEST_F(MeshD3D9Test, DebugLinesFollowTheNormalsAndTangentsInWorldSpace)
{
    std::unique_ptr<Mesh> mesh(new Mesh(1));
    const float position[3] = {1, 2, 3};
    const float normal[3] = {0, 0, 1};
    const float tangent[3] = {1, 0, 0};
    mesh->setVertexArray(Mesh::Position, engine::Float, 3, position);
    mesh->setVertexArray(Mesh::Normal, engine::Float, 3, normal);
    const uint32_t index = 0;
    // A single index is enough because the segment is made of points; a triangle segment would
    // need three and init would refuse it.
    mesh->setIndices(&index, 1);
    engine::MeshSegment& segment = mesh->addSegment();
    segment.primitive = engine::MeshSegment::Points;
    segment.primitiveCount = 1;
    RenderableMeshD3D9 d3d9Mesh;
    d3d9Mesh.init(mesh.get(), false);

    // Scaled by 2 and turned a quarter about y (z goes to x), then moved by (10, 0, 0).
    const core::Mat4x3 world(core::Vec3(0, 0, -2), core::Vec3(0, 2, 0), core::Vec3(2, 0, 0), core::Vec3(10, 0, 0));
    // The line queue is shared by all of DebugDraw, so lines from earlier code would spoil the
    // counts below.
    engine::DebugDraw::clearQueues();
    d3d9Mesh.drawTangents(world);
    // There is no tangent array yet, so the call must add nothing.
    EXPECT_EQ(engine::DebugDraw::lines().size(), 0);
    d3d9Mesh.drawNormals(world);
    ASSERT_EQ(engine::DebugDraw::lines().size(), 1);
    const engine::DebugDrawLine& line = engine::DebugDraw::lines()[0];
    // The position (1, 2, 3) becomes 1 * (0, 0, -2) + 2 * (0, 2, 0) + 3 * (2, 0, 0) + (10, 0, 0) =
    // (16, 4, -2).
    EXPECT_NEAR(line.from.x, 10 + 6, 1e-4f);
    EXPECT_NEAR(line.from.y, 4, 1e-4f);
    EXPECT_NEAR(line.from.z, -2, 1e-4f);
    // The normal (0, 0, 1) turns into (2, 0, 0). It has to be brought back to unit length before
    // the 0.05 is applied, or the line would be 0.1 long, and the translation must not touch it.
    EXPECT_NEAR(line.to.x - line.from.x, 0.05f, 1e-3f);
    EXPECT_NEAR(line.to.y - line.from.y, 0.0f, 1e-3f);
    EXPECT_NEAR(line.to.z - line.from.z, 0.0f, 1e-3f);
    EXPECT_EQ(line.color.r, 255);
    EXPECT_EQ(line.color.a, 255);

    mesh->setVertexArray(Mesh::Tangent, engine::Float, 3, tangent);
    mesh->setVertexArray(Mesh::Bitangent, engine::Float, 3, normal);
    // Arrays added to the CPU mesh reach the Direct3D mesh only through another init.
    d3d9Mesh.init(mesh.get(), false);
    // Drops the normal's line, so the one counted next is the tangent's. The reference taken to
    // the earlier line must not be used after this.
    engine::DebugDraw::clearQueues();
    d3d9Mesh.drawTangents(world);
    ASSERT_EQ(engine::DebugDraw::lines().size(), 1);
    const engine::DebugDrawLine& tangentLine = engine::DebugDraw::lines()[0];
    // The tangent (1, 0, 0) turns into (0, 0, -2), so its line runs 0.05 along -z.
    EXPECT_NEAR(tangentLine.to.z - tangentLine.from.z, -0.05f, 1e-3f);
    engine::DebugDraw::clearQueues();
}

TEST_F(MeshD3D9Test, AMeshThatOutlivesItsDeviceDrawsNothingAndDiesQuietly)
{
    std::unique_ptr<Mesh> mesh = screenTriangle();
    // Held by pointer so that it can be destroyed at a chosen moment, after the device has ended.
    std::unique_ptr<RenderableMeshD3D9> d3d9Mesh(new RenderableMeshD3D9);
    d3d9Mesh->init(mesh.get(), false);
    endDevice();
    engine::DebugDraw::clearQueues();
    // Nothing is compared from here on: the test passes when this call and the destruction below
    // get through without a device.
    d3d9Mesh->drawNormals(core::Mat4x3());
    d3d9Mesh.reset();
}

// Through the renderer's context: bind sets the declaration, stream and indices once each,
// drawSubMesh draws one segment and ignores numbers outside the list.
class MeshThroughContextTest : public testing_support::RendererD3D9Test
{
};

TEST_F(MeshThroughContextTest, BindAndDrawSubMeshDrawEachSegment)
{
    // Two segments: a triangle over the left half and one over the right half.
    std::unique_ptr<Mesh> mesh(new Mesh(6));
    // Three vertices a triangle with none shared: the first fills the upper left of the left half,
    // the second the upper right of the right half, so a pixel near each top corner belongs to one
    // triangle only.
    const float positions[18] = {-1, 1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f, 0, 1, 0.5f, 1, 1, 0.5f, 1, -1, 0.5f};
    mesh->setVertexArray(Mesh::Position, engine::Float, 3, positions);
    std::vector<uint8_t> colours(24, 255);
    mesh->setVertexArray(Mesh::Color, engine::UInt8, 4, colours.data());
    const uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
    mesh->setIndices(indices, 6);
    mesh->addSegment().primitiveCount = 1;
    engine::MeshSegment& second = mesh->addSegment();
    // The offset counts indices, not triangles: the second triangle begins at index 3 of 6.
    second.firstIndex = 3;
    second.primitiveCount = 1;
    RenderableMeshD3D9 d3d9Mesh;
    d3d9Mesh.init(mesh.get(), false);

    d3d::VertexShader vs("float4 main(float3 p : POSITION, float4 c : COLOR0, out float4 oc : COLOR0) : POSITION"
                         " { oc = c; return float4(p, 1); }\n",
                         "main", nullptr, 0);
    d3d::PixelShader ps("float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n", "main", nullptr, 0);
    const uint8_t black[4] = {0, 0, 0, 255};
    context()->getDevice()->clear(black, 1);
    device()->setRenderState(d3d9::RenderState::ZEnable, 0);
    device()->setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
    context()->beginScene();
    context()->setVertexShader(&vs);
    context()->setPixelShader(&ps);
    // drawSubMesh issues only the draw, so the declaration, stream and indices have to be bound
    // before it.
    d3d9Mesh.bind(context());
    EXPECT_EQ(context()->getVertexDeclaration(), d3d9Mesh.getDeclaration());
    EXPECT_EQ(context()->getIndices(), d3d9Mesh.getIndexBuffer());
    control()->resetCounters();
    // With two segments, 1 is the last valid number, 2 is one past the end and -1 lies below the
    // start. Only the first of these calls may add to the draw counter.
    d3d9Mesh.drawSubMesh(context(), 1);
    d3d9Mesh.drawSubMesh(context(), 2);
    d3d9Mesh.drawSubMesh(context(), -1);
    context()->endScene();
    EXPECT_EQ(control()->counter(d3d9::Counter::Draws), 1u);
    const core::Image image = readBackBuffer();
    EXPECT_EQ(int(image.getPixel(kWidth - 4, 4).r), 255);
    // Segment 0 was never asked for, so the left half keeps the clear colour.
    EXPECT_EQ(int(image.getPixel(4, 4).r), 0);
}

// Lua finalisers may run after the renderer is gone, with the Direct3D module closed: a
// texture, a mesh and a shader set made by the renderer then make no call into it, and a file
// change no longer reaches the shaders.
TEST_F(MeshThroughContextTest, ResourcesThatOutliveTheirRendererTouchNothing)
{
    // The test owns the three resources itself, so releasing the renderer does not destroy them.
    std::unique_ptr<engine::RenderableTexture> texture(renderer->createRenderableTexture());
    core::Image image(4, 4);
    texture->createFromImage(image, true);
    std::unique_ptr<Mesh> cpu = screenTriangle();
    std::unique_ptr<engine::RenderableMesh> d3d9Mesh(renderer->createRenderableMesh());
    d3d9Mesh->init(cpu.get(), false);
    std::unique_ptr<engine::RenderableShader> set(renderer->createRenderableShader());
    {
        // The harness's shader folder takes no cache files.
        testing_support::DebugCapture quiet;
        set->initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    releaseRenderer();
    // Fatal if the module is still open, since the calls below would then prove nothing about
    // resources that outlive it.
    ASSERT_EQ(d3d::Direct3D::getInstance(), nullptr);
    // A shader set that still listened for file changes would try to recompile here with no
    // device.
    core::FileResource::fileChanged("shaders/d3d9/mesh_unlit.hlsl");
    texture->reload();
    static_cast<RenderableMeshD3D9*>(d3d9Mesh.get())->drawNormals(core::Mat4x3());
    // Filling them again has no device to build on.
    const std::string notInitialized = "Direct3D 9 renderer not initialized";
    // Turns the outcome of a call into text. A call that returns normally gives a string of its
    // own, so a missing exception fails the comparison with a readable message.
    auto message = [](auto f) -> std::string {
        try {
            f();
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { texture->createFromImage(image, false); }), notInitialized);
    EXPECT_EQ(message([&] { d3d9Mesh->init(cpu.get(), false); }), notInitialized);
    EXPECT_EQ(message([&] { set->createPostProcessShader("shaders/d3d9/mesh_unlit.hlsl"); }), notInitialized);
    // Destroyed here explicitly, in the reverse order of creation, so that the destructors run
    // inside the test while the module is closed.
    set.reset();
    d3d9Mesh.reset();
    texture.reset();
}

} // namespace
