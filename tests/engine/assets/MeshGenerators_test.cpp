/*
 * Checks the meshes built by the static generators of Mesh against known vertex counts, corners,
 * normals and texture coordinates. Each test owns its generated meshes through unique_ptr, passes
 * most of them to a shared helper that checks the single segment and the winding, then reads
 * vertex slots directly for what is special to the shape. Slot 0 is read as positions, slot 1 as
 * normals and slot 5 as texture coordinates. The largest sphere is instead checked for being
 * closed, by pairing up its edges.
 */
#include "engine/assets/Mesh.h"
#include "support/Messages.h"
#include "support/VecChecks.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using engine::Mesh;
using testing_support::expectVec;
using testing_support::messageOf;

namespace {

class MeshGeneratorsTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
};

// Reads the slot as tightly packed triples of floats. The pointer is not tested for null, so the
// slot must be present, and v must be below the vertex count.
core::Vec3 vecAt(const Mesh& m, int slot, int v)
{
    const float* p = static_cast<const float*>(m.getVertexArray(slot, engine::Float, 3));
    return core::Vec3(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
}

// The one "default" triangle segment over all indices, and every face wound outwards
// (against the centre of the bounds).
void expectShape(const Mesh& m, int vertices, int indices)
{
    EXPECT_EQ(vertices, m.getNumVertices());
    // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
    ASSERT_EQ(indices, m.getIndices().size());
    ASSERT_EQ(1, m.getSegments().size());
    const engine::MeshSegment& s = m.getSegments()[0];
    EXPECT_TRUE(s.material->m_name == "default");
    EXPECT_EQ(2, s.primitive);
    EXPECT_EQ(0, s.firstIndex);
    EXPECT_EQ(indices / 3, s.primitiveCount);
    const core::Vec3 centre = (m.getBoundingBox().min + m.getBoundingBox().max) * 0.5f;
    for (int i = 0; i + 2 < indices; i += 3) {
        core::Vec3 a = vecAt(m, 0, m.getIndices()[i]), b = vecAt(m, 0, m.getIndices()[i + 1]);
        core::Vec3 c = vecAt(m, 0, m.getIndices()[i + 2]);
        // The unnormalised face normal is compared with the direction from the centre to the face.
        // The plane passes through its own centre, which gives 0, so the bound cannot be strict.
        EXPECT_GE(dot(cross(b - a, c - a), (a + b + c) * (1.0f / 3) - centre), 0) << "triangle " << i / 3;
    }
}

} // namespace

TEST_F(MeshGeneratorsTest, PlaneBoxTetrahedronCone)
{
    std::unique_ptr<Mesh> plane(Mesh::createPlane(2, 4, 3, 5));
    expectShape(*plane, 4, 6);
    const core::Vec3 corners[] = {{-1, 0, 2}, {1, 0, 2}, {1, 0, -2}, {-1, 0, -2}};
    // The arguments 3 and 5 are the largest u and v, while 2 and 4 are the full sizes, giving x =
    // -1..1 and z = -2..2.
    const float uv[] = {0, 0, 3, 0, 3, 5, 0, 5};
    const float* texcoords = static_cast<const float*>(plane->getVertexArray(5, engine::Float, 2));
    for (int v = 0; v < 4; ++v) {
        expectVec(vecAt(*plane, 0, v), corners[v], 0);
        expectVec(vecAt(*plane, 1, v), core::Vec3(0, 1, 0), 1e-6f);
        EXPECT_EQ(uv[2 * v], texcoords[2 * v]);
        EXPECT_EQ(uv[2 * v + 1], texcoords[2 * v + 1]);
    }
    expectVec(plane->getBoundingBox().min, core::Vec3(-1, 0, -2), 0);
    expectVec(plane->getBoundingBox().max, core::Vec3(1, 0, 2), 0);

    std::unique_ptr<Mesh> box(Mesh::createBox(2, 2, 2));
    expectShape(*box, 24, 36);
    const core::Vec3 faceNormals[] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    // Faces do not share vertices, so v / 4 is the face: vertex 9 belongs to face 2, +X. A dot
    // product of 1 then puts the corner on that face.
    for (int v = 0; v < 24; ++v) {
        core::Vec3 p = vecAt(*box, 0, v);
        EXPECT_TRUE(std::fabs(p.x) == 1 && std::fabs(p.y) == 1 && std::fabs(p.z) == 1) << v;
        expectVec(vecAt(*box, 1, v), faceNormals[v / 4], 1e-6f);
        EXPECT_EQ(1.0f, dot(p, faceNormals[v / 4])) << v;
    }

    std::unique_ptr<Mesh> tetrahedron(Mesh::createTetrahedron());
    expectShape(*tetrahedron, 12, 12);
    core::Vec3 sum;
    for (int v = 0; v < 12; ++v) {
        sum += vecAt(*tetrahedron, 0, v);
        // Steps round the triangle's three vertices and wraps at the last: 3 to 4, 4 to 5, 5 back
        // to 3. Each edge must have length 1.
        core::Vec3 next = vecAt(*tetrahedron, 0, v % 3 == 2 ? v - 2 : v + 1);
        EXPECT_NEAR(1.0f, (next - vecAt(*tetrahedron, 0, v)).length(), 1e-5f) << v;
    }
    expectVec(sum, core::Vec3(), 1e-6f);

    std::unique_ptr<Mesh> cone(Mesh::createCone(8));
    // Eight rim vertices, the apex (8) and the base centre (9) make 10; one side and one base
    // triangle per rim edge make 16 triangles, or 48 indices.
    expectShape(*cone, 10, 48);
    expectVec(vecAt(*cone, 0, 0), core::Vec3(0, 1, 1), 0);
    expectVec(vecAt(*cone, 0, 8), core::Vec3(0, 0, 0), 0);
    expectVec(vecAt(*cone, 0, 9), core::Vec3(0, 0, 1), 0);
    // The base centre only touches base faces.
    expectVec(vecAt(*cone, 1, 9), core::Vec3(0, 0, 1), 1e-6f);
    EXPECT_EQ(nullptr, cone->getRawVertexArray(5).data);
    // Without sides the apex and base centre remain, and the segment still exists with no
    // primitives.
    for (int sides : {0, -3}) {
        std::unique_ptr<Mesh> stub(Mesh::createCone(sides));
        EXPECT_EQ(2, stub->getNumVertices());
        EXPECT_TRUE(stub->getIndices().empty());
        EXPECT_EQ(0, stub->getSegments()[0].primitiveCount);
    }
}

TEST_F(MeshGeneratorsTest, SphereLevels)
{
    struct Case
    {
        int subdivisions, vertices, triangles;
    };
    // Each level splits a triangle into four, so level n has 20 * 4^n triangles and 10 * 4^n + 2
    // vertices: 5120 and 2562 at level 4. A negative level counts as 0.
    const Case cases[] = {{-2, 12, 20}, {0, 12, 20}, {1, 42, 80}, {4, 2562, 5120}};
    for (const Case& c : cases) {
        std::unique_ptr<Mesh> sphere(Mesh::createSphere(c.subdivisions));
        expectShape(*sphere, c.vertices, 3 * c.triangles);
        const float* uv = static_cast<const float*>(sphere->getVertexArray(5, engine::Float, 2));
        ASSERT_NE(nullptr, uv);
        for (int v = 0; v < c.vertices; ++v) {
            core::Vec3 p = vecAt(*sphere, 0, v);
            EXPECT_NEAR(1.0f, p.length(), 1e-6f);
            expectVec(vecAt(*sphere, 1, v), p, 0);
            EXPECT_TRUE(std::isfinite(uv[2 * v]) && std::isfinite(uv[2 * v + 1])) << v;
            // The poles take u = -0.5.
            if (p.x == 0 && p.z == 0) {
                EXPECT_EQ(-0.5f, uv[2 * v]);
            }
        }
    }
    // The first corner, (t, 1, 0) made unit: a = atan(inf) - pi/2 = 0, so u = -0.75.
    std::unique_ptr<Mesh> icosahedron(Mesh::createSphere(0));
    const float* uv = static_cast<const float*>(icosahedron->getVertexArray(5, engine::Float, 2));
    EXPECT_NEAR(-0.75f, uv[0], 1e-6f);
    EXPECT_EQ("Too many sphere subdivisions (11)", messageOf([] { delete Mesh::createSphere(11); }));
}

TEST_F(MeshGeneratorsTest, SphereLevelSevenIsClosed)
{
    std::unique_ptr<Mesh> sphere(Mesh::createSphere(7));
    ASSERT_EQ(163842, sphere->getNumVertices());
    for (int v = 0; v < sphere->getNumVertices(); ++v)
        ASSERT_NEAR(1.0f, vecAt(*sphere, 0, v).length(), 1e-6f) << v;
    const core::Array<uint32_t>& indices = sphere->getIndices();
    ASSERT_EQ(60 * 16384, indices.size());
    std::vector<uint64_t> edges;
    edges.reserve(indices.size());
    for (int i = 0; i < indices.size(); ++i) {
        // The smaller index goes in the high half, so both directions of an edge give one key: 7
        // to 3 and 3 to 7 both become (3 << 32) | 7.
        uint64_t a = indices[i], b = indices[i % 3 == 2 ? i - 2 : i + 1];
        edges.push_back(a < b ? (a << 32) | b : (b << 32) | a);
    }
    std::sort(edges.begin(), edges.end());
    // On a closed surface each edge belongs to exactly two triangles. After sorting, the keys must
    // therefore come in equal pairs, and the next pair must differ or an edge would be used more
    // than twice.
    for (size_t i = 0; i < edges.size(); i += 2) {
        ASSERT_EQ(edges[i], edges[i + 1]) << "edge " << i;
        ASSERT_TRUE(i + 2 == edges.size() || edges[i + 2] != edges[i]) << "edge " << i;
    }
}
