/*
 * Exercises the operations that change or query an existing Mesh: welding, segment merging,
 * triangulation, flipping, normals and tangents, transforms, bone weights, ray casts and merging
 * of meshes. Small meshes are built by hand from positions, indices and segments, and seeded
 * random ones cover mixed segment types. Since many operations renumber vertices or reorder
 * segments, the random tests take a snapshot in a form that such changes leave alone, run the
 * operation and compare. Other tests check exact index lists, captured debug text, or an
 * independent calculation such as the ray and box distance.
 */
#include "core/src/Geometry"
#include "engine/assets/Mesh.h"
#include "support/DebugCapture.h"
#include "support/Messages.h"
#include "support/VecChecks.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using engine::Mesh;
using engine::MeshSegment;
using testing_support::DebugCapture;
using testing_support::expectVec;
using testing_support::messageOf;

namespace {

class MeshProcessingTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
};

// Works only for a slot that holds three packed floats per vertex; an absent slot would be read
// through a null pointer.
core::Vec3 vecAt(const Mesh& m, int slot, int v)
{
    const float* p = static_cast<const float*>(m.getVertexArray(slot, engine::Float, 3));
    return core::Vec3(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
}

void addSegment(Mesh& m, engine::Material* material, int primitive, int first, int count)
{
    MeshSegment& s = m.addSegment();
    // With a null material the segment keeps the one it was given on creation.
    if (material)
        s.material = material;
    s.primitive = primitive;
    s.firstIndex = first;
    s.primitiveCount = count;
}

// Every three floats make one vertex, so 12 floats give 4 vertices. The mesh has indices but no
// segments yet; callers add those themselves.
std::unique_ptr<Mesh> meshOf(const std::vector<float>& positions, const std::vector<uint32_t>& indices)
{
    std::unique_ptr<Mesh> m(new Mesh(static_cast<int>(positions.size() / 3)));
    m->setVertexArray(0, engine::Float, 3, positions.data());
    m->setIndices(indices.data(), static_cast<int>(indices.size()));
    return m;
}

// Per index, the bytes of its vertex in every non-empty slot.
std::vector<std::string> vertexBytesPerIndex(const Mesh& m)
{
    // Welding and unwelding change index values, so those cannot be compared before and after. The
    // bytes an index leads to must stay the same, and the result keeps index order.
    std::vector<std::string> out;
    for (uint32_t index : m.getIndices()) {
        std::string bytes;
        for (int slot = 0; slot < Mesh::kNumSlots; ++slot) {
            const engine::VertexArray& a = m.getRawVertexArray(slot);
            if (a.data)
                bytes.append(reinterpret_cast<const char*>(a.data.get()) + index * a.stride, a.stride);
        }
        out.push_back(bytes);
    }
    return out;
}

using Face = std::tuple<const engine::Material*, int, std::vector<uint32_t>>;

// The sorted (material, primitive, corners) of every primitive; quads as their two triangles
// when asked.
std::vector<Face> faces(const Mesh& m, bool quadsAsTriangles)
{
    std::vector<Face> out;
    for (const MeshSegment& s : m.getSegments()) {
        // The primitive value is one less than its corner count: 0 has one corner, 1 two, 2 three
        // and 3, a quad, four.
        int corners = s.primitive + 1;
        for (int k = 0; k < s.primitiveCount; ++k) {
            const uint32_t* q = m.getIndices().data() + s.firstIndex + k * corners;
            // This must be the same split that triangulate makes, along the diagonal from corner 0
            // to corner 2. Cutting the other way would give different faces and fail the
            // comparison.
            if (s.primitive == MeshSegment::Quads && quadsAsTriangles) {
                out.emplace_back(s.material.get(), 2, std::vector<uint32_t>{q[0], q[1], q[2]});
                out.emplace_back(s.material.get(), 2, std::vector<uint32_t>{q[0], q[2], q[3]});
            } else {
                out.emplace_back(s.material.get(), s.primitive, std::vector<uint32_t>(q, q + corners));
            }
        }
    }
    // Sorting makes the result independent of segment order, which optimizeSegments may change.
    // Duplicate faces stay in the list, so a lost or repeated one shows. Materials are ordered by
    // address, which is enough within one run.
    std::sort(out.begin(), out.end());
    return out;
}

// Segments of every primitive type over a random index list, with some duplicate vertices.
std::unique_ptr<Mesh> randomMesh(std::mt19937& random, const std::vector<engine::Material*>& materials)
{
    const int vertices = 12;
    std::unique_ptr<Mesh> m(new Mesh(vertices));
    std::vector<float> p(3 * vertices);
    // With just three values per coordinate here and two per extra byte below, equal vertices turn
    // up by chance among the twelve, which gives welding something to join.
    for (float& f : p)
        f = static_cast<float>(random() % 3);
    m->setVertexArray(0, engine::Float, 3, p.data());
    std::vector<uint8_t> extra(2 * vertices);
    for (uint8_t& b : extra)
        b = static_cast<uint8_t>(random() % 2);
    m->setVertexArray(9, engine::UInt8, 2, extra.data());
    std::vector<uint32_t> indices;
    for (int s = 0; s < 6; ++s) {
        int primitive = static_cast<int>(random() % 4);
        int count = static_cast<int>(random() % 4);
        // The segment is added before its indices, so the current list size is its first index.
        // The count can be 0, which leaves an empty segment in the mix.
        addSegment(*m, materials[random() % materials.size()], primitive, static_cast<int>(indices.size()), count);
        for (int i = 0; i < count * (primitive + 1); ++i)
            indices.push_back(static_cast<uint32_t>(random() % vertices));
    }
    m->setIndices(indices.data(), static_cast<int>(indices.size()));
    return m;
}

} // namespace

TEST_F(MeshProcessingTest, WeldingIsByBytesInAscendingOrder)
{
    DebugCapture debug;
    std::unique_ptr<Mesh> box(Mesh::createBox(2, 2, 2));
    box->weldVertices();
    // Each corner of the box is stored once per adjoining face with a different normal, so nothing
    // can be joined yet.
    EXPECT_EQ(24, box->getNumVertices());
    // A null pointer removes the array. With normals and texture coordinates gone only positions
    // tell vertices apart, and the 24 collapse to the 8 corners.
    box->setVertexArray(1, engine::Float, 3, nullptr);
    box->setVertexArray(5, engine::Float, 2, nullptr);
    debug.clear();
    box->weldVertices();
    EXPECT_EQ(8, box->getNumVertices());
    EXPECT_EQ("weld vertices 24 -> 8\n", debug.text());
    // A result of -1 for each neighbouring pair means strictly ascending order, which also rules
    // out duplicates.
    for (int v = 1; v < 8; ++v)
        EXPECT_EQ(-1, engine::compareVertices(*box, v - 1, v)) << v;
    // The faces still name the same corners.
    EXPECT_EQ(36, box->getIndices().size());
    expectVec(vecAt(*box, 0, box->getIndices()[0]), core::Vec3(-1, -1, -1), 0);

    std::unique_ptr<Mesh> two = meshOf({1, 2, 3, 1, 2, 3}, {0, 1});
    // The positions are equal, so this one byte decides: vertex 0 has 1 and vertex 1 has 0. Both
    // survive, but sorting puts the old vertex 1 first, so index 0, which named vertex 0, now
    // names vertex 1.
    two->setVertexArray(9, engine::UInt8, 1, "\x01\x00");
    EXPECT_EQ(1, engine::compareVertices(*two, 0, 1));
    two->weldVertices();
    EXPECT_EQ(2, two->getNumVertices());
    EXPECT_EQ(1u, two->getIndices()[0]);

    // A mesh without vertices, indices or segments must pass through all three operations, and
    // each still reports its zero counts.
    Mesh empty(0);
    debug.clear();
    empty.weldVertices();
    empty.unweldVertices();
    empty.optimizeSegments();
    EXPECT_EQ("weld vertices 0 -> 0\nunweld vertices 0 -> 0\noptimize segments 0 -> 0\n", debug.text());
}

TEST_F(MeshProcessingTest, WeldThenUnweldKeepsTheVertexOfEveryIndex)
{
    DebugCapture quiet;
    // A fixed seed makes the engine give the same numbers in each run, so a failing round can be
    // repeated.
    std::mt19937 random(3);
    std::vector<engine::Material*> materials = {nullptr};
    for (int round = 0; round < 10; ++round) {
        std::unique_ptr<Mesh> m = randomMesh(random, materials);
        const std::vector<std::string> before = vertexBytesPerIndex(*m);
        m->weldVertices();
        EXPECT_EQ(before, vertexBytesPerIndex(*m));
        m->unweldVertices();
        EXPECT_EQ(before, vertexBytesPerIndex(*m));
        // After unwelding each index has a vertex of its own, so the two counts agree.
        EXPECT_EQ(m->getIndices().size(), m->getNumVertices());
    }

    quiet.clear();
    // Seven indices use four vertices, so unwelding grows the mesh to seven and renumbers the
    // indices 0 to 6. Index 5 named old vertex 3, so new vertex 5 must be (1, 1, 0).
    std::unique_ptr<Mesh> four = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3, 3});
    four->unweldVertices();
    EXPECT_EQ("unweld vertices 4 -> 7\n", quiet.text());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(static_cast<uint32_t>(i), four->getIndices()[i]);
    expectVec(vecAt(*four, 0, 5), core::Vec3(1, 1, 0), 0);
}

TEST_F(MeshProcessingTest, SegmentOptimisationAndTriangulation)
{
    DebugCapture debug;
    core::SharedPtr<engine::Material> a(new engine::Material("A")), b(new engine::Material("B"));
    // The three nines lie between the segments and belong to none, so optimising drops them and 12
    // indices become 9. The two A segments join at the place of the first, giving 0 1 2 2 3 0, and
    // B follows with 1 2 3.
    std::unique_ptr<Mesh> m = meshOf(std::vector<float>(12), {0, 1, 2, 9, 9, 9, 1, 2, 3, 2, 3, 0});
    addSegment(*m, a.get(), 2, 0, 1);
    addSegment(*m, b.get(), 2, 6, 1);
    addSegment(*m, a.get(), 2, 9, 1);
    m->optimizeSegments();
    EXPECT_EQ("optimize segments 3 -> 2\n", debug.text());
    ASSERT_EQ(2, m->getSegments().size());
    EXPECT_EQ(a, m->getSegments()[0].material);
    EXPECT_EQ(2, m->getSegments()[0].primitiveCount);
    EXPECT_EQ(b, m->getSegments()[1].material);
    const uint32_t expected[] = {0, 1, 2, 2, 3, 0, 1, 2, 3};
    ASSERT_EQ(9, m->getIndices().size());
    EXPECT_EQ(0, memcmp(expected, m->getIndices().data(), sizeof(expected)));

    // The same material is not enough to join segments: triangles and quads read a different
    // number of indices per primitive, so these two stay apart.
    std::unique_ptr<Mesh> mixed = meshOf(std::vector<float>(12), {0, 1, 2, 0, 1, 2, 3});
    addSegment(*mixed, a.get(), 2, 0, 1);
    addSegment(*mixed, a.get(), 3, 3, 1);
    mixed->optimizeSegments();
    EXPECT_EQ(2, mixed->getSegments().size());

    std::unique_ptr<Mesh> quad = meshOf(std::vector<float>(12), {0, 1, 2, 3});
    addSegment(*quad, nullptr, 3, 0, 1);
    quad->triangulate();
    const uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(0, memcmp(triangles, quad->getIndices().data(), sizeof(triangles)));
    EXPECT_EQ(2, quad->getSegments()[0].primitive);
    EXPECT_EQ(2, quad->getSegments()[0].primitiveCount);

    // A triangle segment, then two quad segments: each ends up with exactly its own triangles.
    std::unique_ptr<Mesh> three = meshOf(std::vector<float>(33), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    addSegment(*three, a.get(), 2, 0, 1);
    addSegment(*three, b.get(), 3, 3, 1);
    addSegment(*three, nullptr, 3, 7, 1);
    three->triangulate();
    const uint32_t all[] = {0, 1, 2, 3, 4, 5, 3, 5, 6, 7, 8, 9, 7, 9, 10};
    ASSERT_EQ(15, three->getIndices().size());
    EXPECT_EQ(0, memcmp(all, three->getIndices().data(), sizeof(all)));
    // The triangle keeps its 3 indices and the first quad grows from 4 to 6, so the last segment
    // moves from 7 to 3 + 6 = 9.
    const int firsts[] = {0, 3, 9};
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(firsts[s], three->getSegments()[s].firstIndex) << s;
}

TEST_F(MeshProcessingTest, RandomSegmentsKeepTheirFaces)
{
    DebugCapture quiet;
    core::SharedPtr<engine::Material> a(new engine::Material("A")), b(new engine::Material("B"));
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<Mesh> m = randomMesh(random, {a.get(), b.get(), nullptr});
        const std::vector<uint32_t> original(m->getIndices().begin(), m->getIndices().end());
        // Both snapshots are taken before any change. The plain one is compared after optimising,
        // while quads still exist, and the split one after triangulating.
        const std::vector<Face> plain = faces(*m, false), split = faces(*m, true);
        // Flipping swaps two corners, so doing it twice must restore the exact index list, not
        // just the same set of faces.
        m->flipFaces();
        m->flipFaces();
        EXPECT_EQ(original, std::vector<uint32_t>(m->getIndices().begin(), m->getIndices().end()));
        m->optimizeSegments();
        EXPECT_EQ(plain, faces(*m, false));
        m->triangulate();
        EXPECT_EQ(split, faces(*m, true));
        for (const MeshSegment& s : m->getSegments())
            EXPECT_NE(MeshSegment::Quads, s.primitive);
    }

    // Flipping swaps the first two corners of triangles and the first and third of quads.
    std::unique_ptr<Mesh> m = meshOf(std::vector<float>(15), {0, 1, 2, 0, 1, 2, 3, 4});
    addSegment(*m, nullptr, 2, 0, 1);
    addSegment(*m, nullptr, 3, 3, 1);
    addSegment(*m, nullptr, 0, 7, 1);
    m->flipFaces();
    // The triangle 0 1 2 becomes 1 0 2, the quad 0 1 2 3 becomes 2 1 0 3, and the point 4 has
    // nothing to swap.
    const uint32_t flipped[] = {1, 0, 2, 2, 1, 0, 3, 4};
    EXPECT_EQ(0, memcmp(flipped, m->getIndices().data(), sizeof(flipped)));
}

TEST_F(MeshProcessingTest, OutOfRangeIndicesAndSegmentsAreSkipped)
{
    DebugCapture quiet;
    // Three vertices and eight indices, so the 7 names no vertex. Of the segments below, the first
    // has one good triangle and one using that 7, the second needs 15 indices from position 6, the
    // third starts before the list, and the last has a primitive value outside 0 to 3.
    std::unique_ptr<Mesh> m = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 7, 0, 1});
    m->setVertexArray(5, engine::Float, 2, std::vector<float>(6, 0.5f).data());
    addSegment(*m, nullptr, 2, 0, 2);
    addSegment(*m, nullptr, 2, 6, 5);
    addSegment(*m, nullptr, 3, -4, 1);
    addSegment(*m, nullptr, 7, 0, 1);
    m->computeVertexNormals();
    // The good triangle must still be processed although its neighbour in the same segment is
    // skipped.
    expectVec(vecAt(*m, 1, 2), core::Vec3(0, 0, 1), 1e-6f);
    m->computeTangentVectors();
    m->flipFaces();
    EXPECT_EQ(1u, m->getIndices()[0]);
    EXPECT_EQ(7u, m->getIndices()[5]);
    float distance = -1;
    // Triangle 0 has just been flipped to 1 0 2 and now faces -Z, the way the ray travels, so this
    // hit is on its back. The triangle and normal outputs are optional and may be null.
    EXPECT_TRUE(m->raycast(core::Ray(core::Vec3(0.2f, 0.2f, 1), core::Vec3(0, 0, -1)), distance, nullptr, nullptr));
    m->triangulate();
    m->optimizeSegments();
    for (const MeshSegment& s : m->getSegments())
        EXPECT_LE(s.firstIndex + s.primitiveCount * (s.primitive + 1), m->getIndices().size());
    // No result is checked here: the two calls only have to finish on what the earlier steps left.
    m->weldVertices();
    m->unweldVertices();
}

TEST_F(MeshProcessingTest, NormalsAndTangents)
{
    // One quad in the XY plane, u along +X and v along +Y: the fourth corner gets the quad's
    // normal and tangent too.
    std::unique_ptr<Mesh> quad = meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3});
    addSegment(*quad, nullptr, 3, 0, 1);
    // Without slot 5 the call fails with this message, and it must do so before creating the
    // tangent slot.
    EXPECT_EQ("No texcoords - can't compute tangents", messageOf([&] { quad->computeTangentVectors(); }));
    EXPECT_EQ(nullptr, quad->getRawVertexArray(2).data);
    // For corners 0, 1, 2 the edges are e1 = (1, 0, 0) and e2 = (1, 1, 0), with du1 = du2 = 1 and
    // r = 1. The bitangent is then e1 - e2 = (0, -1, 0).
    const float uv[] = {0, 0, 1, 0, 1, 1, 0, 1};
    quad->setVertexArray(5, engine::Float, 2, uv);
    quad->computeVertexNormals();
    quad->computeTangentVectors();
    for (int v = 0; v < 4; ++v) {
        expectVec(vecAt(*quad, 1, v), core::Vec3(0, 0, 1), 1e-6f);
        expectVec(vecAt(*quad, 2, v), core::Vec3(1, 0, 0), 1e-6f);
        // The bitangent is r (du2 e1 - du1 e2), which points against v.
        expectVec(vecAt(*quad, 3, v), core::Vec3(0, -1, 0), 1e-6f);
    }

    // Degenerate faces add nothing: no non-numbers, a zero vector where nothing else reaches.
    std::unique_ptr<Mesh> flat = meshOf({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 3});
    addSegment(*flat, nullptr, 2, 0, 2);
    // Triangle 0 1 2 lies on a line and has no area, so vertex 2, which only it uses, gets a zero
    // normal. Triangle 0 1 3 has a normal of +Z, but its first two texture coordinates coincide,
    // so neither triangle yields a tangent.
    const float sameUv[] = {0, 0, 0, 0, 0, 0, 1, 1};
    flat->setVertexArray(5, engine::Float, 2, sameUv);
    flat->computeVertexNormals();
    flat->computeTangentVectors();
    expectVec(vecAt(*flat, 1, 2), core::Vec3(0, 0, 0), 0);
    expectVec(vecAt(*flat, 1, 3), core::Vec3(0, 0, 1), 1e-6f);
    for (int v = 0; v < 4; ++v) {
        expectVec(vecAt(*flat, 2, v), core::Vec3(0, 0, 0), 0);
        expectVec(vecAt(*flat, 3, v), core::Vec3(0, 0, 0), 0);
    }
}

TEST_F(MeshProcessingTest, Transforms)
{
    // The standard fixes the engine's numbers but not those of the distribution, so the checks
    // compare with an untouched copy instead of literal values.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unitRange(-1, 1);
    const int n = 16;
    std::unique_ptr<Mesh> m(new Mesh(n));
    std::vector<float> p(3 * n), normals(3 * n);
    for (int i = 0; i < 3 * n; ++i) {
        p[i] = unitRange(random);
        normals[i] = unitRange(random);
    }
    for (int v = 0; v < n; ++v) {
        core::Vec3 nv = core::Vec3(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]).normalized();
        // Writes the unit normal back over its three floats, which relies on Vec3 being exactly
        // three floats. The length checks after rotating need unit input.
        memcpy(&normals[3 * v], &nv, sizeof(nv));
    }
    m->setVertexArray(0, engine::Float, 3, p.data());
    m->setVertexArray(1, engine::Float, 3, normals.data());
    std::unique_ptr<Mesh> original(new Mesh(*m));

    m->rotate(core::Mat3::makeRotation(core::Vec3(1, 2, 3).normalized(), 0.7f));
    for (int a = 0; a < n; ++a) {
        EXPECT_NEAR(1.0f, vecAt(*m, 1, a).length(), 1e-5f);
        EXPECT_NEAR(vecAt(*original, 0, a).length(), vecAt(*m, 0, a).length(), 1e-5f);
        // A rotation keeps the angle between any two normals, so comparing the dot products of all
        // pairs checks them without repeating the matrix arithmetic.
        for (int b = a + 1; b < n; ++b)
            EXPECT_NEAR(dot(vecAt(*original, 1, a), vecAt(*original, 1, b)), dot(vecAt(*m, 1, a), vecAt(*m, 1, b)),
                        1e-5f);
    }

    // Non-uniform scale: positions scaled, normals by the inverse transpose.
    std::unique_ptr<Mesh> s(new Mesh(*original));
    // The translation runs along y, where the scale is 1, so the expected positions are the same
    // whichever factor is applied first.
    s->transform(core::Mat4x3::makeScale(2, 1, 1) * core::Mat4x3::makeTranslation(0, 5, 0));
    for (int v = 0; v < n; ++v) {
        core::Vec3 q = vecAt(*original, 0, v), nv = vecAt(*original, 1, v);
        expectVec(vecAt(*s, 0, v), core::Vec3(2 * q.x, q.y + 5, q.z), 1e-5f);
        // The inverse transpose of the scale (2, 1, 1) is (0.5, 1, 1), and the result is made unit
        // again. A normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0) and then about (0.351, 0.936, 0).
        // The translation plays no part.
        expectVec(vecAt(*s, 1, v), core::Vec3(nv.x * 0.5f, nv.y, nv.z).normalized(), 1e-5f);
    }
    EXPECT_NEAR(s->getBoundingBox().min.y, original->getBoundingBox().min.y + 5, 1e-5f);

    // A singular scale keeps every normal finite; those it flattens become zero.
    std::unique_ptr<Mesh> flat(new Mesh(*original));
    flat->transform(core::Mat4x3::makeScale(1, 0, 1));
    for (int v = 0; v < n; ++v) {
        core::Vec3 nv = vecAt(*flat, 1, v);
        EXPECT_TRUE(std::isfinite(nv.x) && std::isfinite(nv.y) && std::isfinite(nv.z)) << v;
        EXPECT_NEAR(0.0f, vecAt(*flat, 0, v).y, 0);
    }
    // A normal along the flattened axis is the case that survives: +Y is still exactly
    // perpendicular to the squashed surface and must come out unchanged.
    std::unique_ptr<Mesh> up = meshOf({0, 0, 0}, {});
    up->setVertexArray(1, engine::Float, 3, std::vector<float>{0, 1, 0}.data());
    up->transform(core::Mat4x3::makeScale(1, 0, 1));
    expectVec(vecAt(*up, 1, 0), core::Vec3(0, 1, 0), 0);

    std::unique_ptr<Mesh> moved(new Mesh(*original));
    moved->translate(core::Vec3(1, 2, 3));
    moved->scale(2);
    // The order matters: moving first and then scaling gives (p + t) * 2, so the offset is doubled
    // too. The bounds follow the same rule, and the normals do not change at all.
    expectVec(vecAt(*moved, 0, 3), (vecAt(*original, 0, 3) + core::Vec3(1, 2, 3)) * 2, 1e-6f);
    expectVec(vecAt(*moved, 1, 3), vecAt(*original, 1, 3), 0);
    EXPECT_NEAR((original->getBoundingBox().max.z + 3) * 2, moved->getBoundingBox().max.z, 1e-5f);
}

TEST_F(MeshProcessingTest, BoneWeights)
{
    struct Case
    {
        std::vector<float> weights, expected;
    };
    // Weights are divided by their sum: 1, 3, 4, 0 add up to 8 and become 0.125, 0.375, 0.5, 0. A
    // sum of zero stays as it is, with no division. These fractions are exact in binary, so plain
    // equality works.
    const Case cases[] = {{{2, 2, 0, 0}, {0.5f, 0.5f, 0, 0}},
                          {{0, 0, 0, 0}, {0, 0, 0, 0}},
                          {{1, 3, 4, 0}, {0.125f, 0.375f, 0.5f, 0}}};
    for (const Case& c : cases) {
        Mesh m(1);
        m.setVertexArray(14, engine::Float, 4, c.weights.data());
        m.normalizeBoneWeights();
        const float* w = static_cast<const float*>(m.getVertexArray(14, engine::Float, 4));
        EXPECT_EQ(c.expected, std::vector<float>(w, w + 4));
    }
    // A mesh without a weight array must be accepted too.
    Mesh none(1);
    none.normalizeBoneWeights();
}

TEST_F(MeshProcessingTest, RayCastsMatchTheBoxSlabs)
{
    std::unique_ptr<Mesh> box(Mesh::createBox(2, 4, 6));
    // The same box as a pair of corners, half of 2, 4 and 6 each way, so the slab test can serve
    // as the reference for the triangle test.
    const core::Box bounds(core::Vec3(-1, -2, -3), core::Vec3(1, 2, 3));
    std::mt19937 random(13);
    std::uniform_real_distribution<float> range(-8, 8);
    int hits = 0;
    for (int i = 0; i < 200; ++i) {
        core::Vec3 origin(range(random), range(random), range(random));
        // Skips origins inside the box or within half a unit of it. A ray from inside hits the far
        // side instead, which is checked separately below.
        if (origin.x > -1.5f && origin.x < 1.5f && origin.y > -2.5f && origin.y < 2.5f && origin.z > -3.5f &&
            origin.z < 3.5f)
            continue;
        // Targets reach 1.6, 2.4 and 3.2 from the centre, slightly past the half sizes 1, 2 and 3,
        // so rays can pass by the box as well as hit it.
        core::Vec3 target(range(random) * 0.2f, range(random) * 0.3f, range(random) * 0.4f);
        core::Ray ray(origin, (target - origin).normalized());
        float slab = 0;
        bool expected = core::intersectRayBoxDistance(ray, bounds, slab, 0);
        float distance = -1;
        int triangle = -1;
        core::Vec3 normal;
        ASSERT_EQ(expected, box->raycast(ray, distance, &triangle, &normal)) << i;
        EXPECT_EQ(expected, box->raycastAny(ray));
        if (!expected)
            continue;
        ++hits;
        EXPECT_NEAR(slab, distance, 1e-4f);
        core::Vec3 at = ray.origin + ray.direction * distance;
        // The normal is the axis of the face hit, pointing outwards.
        EXPECT_NEAR(1.0f, normal.length(), 1e-5f);
        // On an outward face this product is the half size, 1, 2 or 3; a normal pointing inwards
        // would make it negative.
        EXPECT_GT(dot(normal, at), 0.9f);
        EXPECT_TRUE(triangle >= 0 && triangle < 12);
    }
    // Guards against a run in which nearly all rays miss and the distance and normal checks hardly
    // execute.
    EXPECT_GT(hits, 50);

    // From inside, the far side; pointing away, nothing, and the outputs stay as they were.
    float distance = -1;
    EXPECT_TRUE(box->raycast(core::Ray(core::Vec3(0, 0, 0), core::Vec3(0, 0, 1)), distance, nullptr, nullptr));
    EXPECT_FLOAT_EQ(3.0f, distance);
    // Marker values that no hit would produce, so any write to the outputs on a miss is noticed.
    distance = -7;
    int triangle = -7;
    core::Vec3 normal(9, 9, 9);
    EXPECT_FALSE(box->raycast(core::Ray(core::Vec3(0, 0, 5), core::Vec3(0, 0, 1)), distance, &triangle, &normal));
    EXPECT_FALSE(box->raycastAny(core::Ray(core::Vec3(0, 0, 5), core::Vec3(0, 0, 1))));
    EXPECT_EQ(-7.0f, distance);
    EXPECT_EQ(-7, triangle);
    expectVec(normal, core::Vec3(9, 9, 9), 0);
}

TEST_F(MeshProcessingTest, Merging)
{
    std::unique_ptr<Mesh> a = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    a->setVertexArray(4, engine::UInt8, 4, "rgbargbargba");
    // Slot 13 exists in this mesh only and is dropped by the merge, whereas the colours in slot 4,
    // also found only here, are kept and padded with zeros for the other mesh.
    a->setVertexArray(13, engine::UInt32, 1, std::vector<uint32_t>(3).data());
    a->setVertexArray(7, engine::Float, 3, std::vector<float>(9, 1.0f).data());
    addSegment(*a, nullptr, 2, 0, 1);
    std::unique_ptr<Mesh> b = meshOf({5, 5, 5, 6, 5, 5}, {1, 0});
    b->setVertexArray(7, engine::Float, 4, std::vector<float>(8, 2.0f).data());
    addSegment(*b, nullptr, 1, 0, 1);

    core::Array<Mesh*> meshes;
    meshes.push_back(a.get());
    meshes.push_back(b.get());
    std::unique_ptr<Mesh> m(Mesh::merge(meshes, nullptr));
    EXPECT_EQ(5, m->getNumVertices());
    const uint8_t* colours = static_cast<const uint8_t*>(m->getVertexArray(4, engine::UInt8, 4));
    ASSERT_NE(nullptr, colours);
    EXPECT_EQ(0, memcmp("rgbargbargba\0\0\0\0\0\0\0\0", colours, 20));
    EXPECT_EQ(nullptr, m->getRawVertexArray(13).data);
    // Slot 7: the last mesh's layout, Float x 4; the first mesh's 12 bytes, then zeros.
    const float* seven = static_cast<const float*>(m->getVertexArray(7, engine::Float, 4));
    ASSERT_NE(nullptr, seven);
    const float expected[20] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2};
    EXPECT_EQ(0, memcmp(expected, seven, sizeof(expected)));
    // The second mesh's vertices follow the first one's three, so its indices 1, 0 become 4, 3.
    // Its segment likewise moves from index 0 to 3.
    const uint32_t indices[] = {0, 1, 2, 4, 3};
    EXPECT_EQ(0, memcmp(indices, m->getIndices().data(), sizeof(indices)));
    ASSERT_EQ(2, m->getSegments().size());
    EXPECT_EQ(3, m->getSegments()[1].firstIndex);
    EXPECT_EQ(1, m->getSegments()[1].primitive);
    EXPECT_EQ(6.0f, m->getBoundingBox().max.x);

    // The reverse order: the 16-byte stride of the first mesh fills the merged 12 bytes only.
    meshes[0] = b.get();
    meshes[1] = a.get();
    // One transform per mesh, in the order of the list: the first moves b by 10 along z and the
    // second leaves a in place.
    const core::Mat4x3 transforms[2] = {core::Mat4x3::makeTranslation(0, 0, 10), core::Mat4x3()};
    m.reset(Mesh::merge(meshes, transforms));
    seven = static_cast<const float*>(m->getVertexArray(7, engine::Float, 3));
    ASSERT_NE(nullptr, seven);
    // The layout is now three floats, so float 3 starts b's second vertex and float 6 starts a's
    // first. Copying b's full 16 bytes would have run into the next vertex.
    EXPECT_EQ(2.0f, seven[3]);
    EXPECT_EQ(1.0f, seven[6]);
    expectVec(vecAt(*m, 0, 0), core::Vec3(5, 5, 15), 0);
    expectVec(vecAt(*m, 0, 2), core::Vec3(0, 0, 0), 0);
    EXPECT_EQ(15.0f, m->getBoundingBox().max.z);
    expectVec(vecAt(*a, 0, 0), core::Vec3(0, 0, 0), 0);
}
