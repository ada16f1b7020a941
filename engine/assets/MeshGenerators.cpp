// Simple shapes, wound so that (p1 - p0) x (p2 - p0) points out of the solid. Angles and
// coordinates are computed in single precision.
#include "engine/assets/Mesh.h"

#include "core/src/Exception"
#include "core/src/ScopedPtr"

#include <cmath>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {

const float kPi = 3.1415927f;
const float kHalfPi = 1.5707964f;
const float kTwoPi = 6.2831855f;
const int kMaxSphereSubdivisions = 10;

// A new mesh of the positions, the texcoords when given, the indices and one "default"
// triangle segment over all of them.
Mesh* newMesh(const std::vector<core::Vec3>& positions, const std::vector<core::Vec2>* texcoords,
              const std::vector<uint32_t>& indices)
{
    // Until release() the scoped pointer owns the mesh, so an exception below deletes it, and its
    // destructor also takes it out of g_meshes.
    core::ScopedPtr<Mesh> mesh(new Mesh(static_cast<int>(positions.size())));
    mesh->setVertexArray(Mesh::Position, Float, 3, positions.data());
    // The list must have one entry per position, since setVertexArray() reads vertex count x 8
    // bytes from it.
    if (texcoords)
        mesh->setVertexArray(Mesh::Texcoord, Float, 2, texcoords->data());
    mesh->setIndices(indices.data(), static_cast<int>(indices.size()));
    // Counted in triangles: 6 indices give 2. The other fields keep the defaults from
    // addSegment().
    mesh->addSegment().primitiveCount = static_cast<int32_t>(indices.size() / 3);
    return mesh.release();
}

// Takes ownership at once, so the mesh is deleted if computing the normals throws. Normals are per
// vertex, so faces that should look flat must not share vertices.
Mesh* withNormals(Mesh* mesh)
{
    core::ScopedPtr<Mesh> owned(mesh);
    owned->computeVertexNormals();
    return owned.release();
}

// The smaller index goes in the high half, so direction does not matter: (7, 3) and (3, 7) give
// the same key. Two triangles sharing an edge run along it in opposite directions and must still
// find one midpoint.
uint64_t edgeKey(uint32_t a, uint32_t b)
{
    return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

// One pass: a midpoint per edge, numbered by first appearance in triangle order, and every
// triangle split in four (the middle one in place, the corners appended).
void subdivide(std::vector<core::Vec3>& positions, std::vector<uint32_t>& indices)
{
    // Taken before the list grows, so the last loop visits the old triangles and not the appended
    // ones.
    const size_t triangles = indices.size() / 3;
    std::unordered_map<uint64_t, uint32_t> edges;
    // On a closed surface each edge belongs to two triangles, so 60 indices mean 30 edges.
    edges.reserve(indices.size() / 2 + 1);
    std::vector<uint32_t> ends;
    std::vector<uint32_t> edgeOf(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        // The edge runs from this corner to the next of the same triangle, wrapping at the third:
        // i = 5 pairs with 3.
        const uint32_t a = indices[i], b = indices[i % 3 == 2 ? i - 2 : i + 1];
        // The number offered is the next free one; emplace() ignores it when the edge is known and
        // yields the earlier number.
        auto inserted = edges.emplace(edgeKey(a, b), static_cast<uint32_t>(ends.size() / 2));
        if (inserted.second) {
            ends.push_back(a);
            ends.push_back(b);
        }
        edgeOf[i] = inserted.first->second;
    }
    // Midpoint e becomes vertex base + e, which holds because the midpoints are appended in edge
    // order.
    const uint32_t base = static_cast<uint32_t>(positions.size());
    positions.reserve(positions.size() + ends.size() / 2);
    for (size_t e = 0; e < ends.size(); e += 2) {
        core::Vec3 m = (positions[ends[e]] + positions[ends[e + 1]]) * 0.5f;
        // Pushes the midpoint out to the unit sphere, so this pass suits only shapes whose
        // vertices lie on it.
        m.normalize();
        positions.push_back(m);
    }
    indices.reserve(indices.size() * 4);
    for (size_t t = 0; t < triangles; ++t) {
        // The old corners are copied out because the triangle's three entries are overwritten
        // next. m1 lies on edge jk, m2 on kl and m3 on lj.
        const uint32_t j = indices[3 * t], k = indices[3 * t + 1], l = indices[3 * t + 2];
        const uint32_t m1 = base + edgeOf[3 * t], m2 = base + edgeOf[3 * t + 1], m3 = base + edgeOf[3 * t + 2];
        indices[3 * t] = m1;
        indices[3 * t + 1] = m2;
        indices[3 * t + 2] = m3;
        // Each corner triangle starts at an old vertex and keeps the winding. The first pass on
        // the icosahedron turns 12 vertices and 20 triangles into 42 and 80.
        const uint32_t corners[9] = {j, m1, m3, k, m2, m1, l, m3, m2};
        indices.insert(indices.end(), corners, corners + 9);
    }
}

core::Vec2 sphereTexcoord(const core::Vec3& p)
{
    // At the poles x / z is 0 / 0; the angle is taken as 0 there.
    const float angle = p.x == 0 && p.z == 0 ? 0.0f : std::atan(p.x / p.z);
    // atan() covers half a turn, and the sign of z selects the half. Thus u runs from -1.25 to
    // -0.25: (0, 0, 1) gives a = pi/2 and u = -1, while (0, 0, -1) gives -0.5. v goes from 0 at
    // the top pole to 1 at the bottom.
    const float a = p.z > 0 ? angle + kHalfPi : angle - kHalfPi;
    return core::Vec2(-(a / kTwoPi + 0.75f), 0.5f - std::atan(p.y / std::sqrt(p.x * p.x + p.z * p.z)) / kPi);
}

} // namespace

Mesh* Mesh::createPlane(float width, float depth, float uScale, float vScale)
{
    const float hw = width * 0.5f, hd = depth * 0.5f;
    const std::vector<core::Vec3> positions = {{-hw, 0, hd}, {hw, 0, hd}, {hw, 0, -hd}, {-hw, 0, -hd}};
    const std::vector<core::Vec2> texcoords = {{0, 0}, {uScale, 0}, {uScale, vScale}, {0, vScale}};
    // With width and depth 2 the first triangle's cross product is (0, 4, 0), hence +Y. A negative
    // value for just one of them turns the plane over.
    return withNormals(newMesh(positions, &texcoords, {0, 1, 2, 0, 2, 3}));
}

Mesh* Mesh::createTetrahedron()
{
    const float s3 = std::sqrt(3.0f), s6 = std::sqrt(6.0f);
    core::Vec3 p[4] = {{s3 * 0.33333334f, 0, 0},
                       {s3 * -0.16666667f, 0, 0.5f},
                       {s3 * -0.16666667f, 0, -0.5f},
                       {0, s6 * 0.33333334f, 0}};
    // The base lies at y = 0 and the top at about 0.816, so the mean is about (0, 0.204, 0).
    const core::Vec3 mean = (p[0] + p[1] + p[2] + p[3]) * 0.25f;
    for (core::Vec3& corner : p)
        corner -= mean;
    const int faces[4][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 0}, {3, 1, 0}};
    std::vector<core::Vec3> positions;
    std::vector<core::Vec2> texcoords;
    std::vector<uint32_t> indices;
    // Each face gets its own three corners, 12 vertices in all, so that the computed normals stay
    // flat and each face has its own texcoords.
    for (const auto& face : faces) {
        for (int corner : face) {
            indices.push_back(static_cast<uint32_t>(positions.size()));
            positions.push_back(p[corner]);
        }
        texcoords.insert(texcoords.end(), {{0, 0}, {1, 0}, {0, 1}});
    }
    return withNormals(newMesh(positions, &texcoords, indices));
}

Mesh* Mesh::createBox(float sizeX, float sizeY, float sizeZ)
{
    const float hx = sizeX * 0.5f, hy = sizeY * 0.5f, hz = sizeZ * 0.5f;
    const core::Vec3 c[8] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                             {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
    // Corners are listed so that each face winds outwards: 4, 5, 6 spans +X then +Y and so faces
    // +Z. The faces come in the order -Z, +Z, +X, +Y, -X, -Y.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {6, 5, 1, 2}, {7, 6, 2, 3}, {0, 4, 7, 3}, {0, 1, 5, 4}};
    std::vector<core::Vec3> positions;
    std::vector<core::Vec2> texcoords;
    std::vector<uint32_t> indices;
    for (const auto& face : faces) {
        // First vertex of this face; corners are repeated per face, giving 24 vertices. The second
        // face has k = 4 and the triangles 4, 5, 6 and 4, 6, 7.
        const uint32_t k = static_cast<uint32_t>(positions.size());
        for (int corner : face)
            positions.push_back(c[corner]);
        texcoords.insert(texcoords.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        indices.insert(indices.end(), {k, k + 1, k + 2, k, k + 2, k + 3});
    }
    return withNormals(newMesh(positions, &texcoords, indices));
}

Mesh* Mesh::createSphere(int subdivisions)
{
    if (subdivisions > kMaxSphereSubdivisions)
        throw core::Exception("Too many sphere subdivisions (%d)", subdivisions);
    // The golden ratio, about 1.618, places the twelve corners; s, about 0.526, scales them to
    // unit length.
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    const float s = 1.0f / std::sqrt(t * t + 1.0f);
    std::vector<core::Vec3> positions = {{t, 1, 0},  {-t, 1, 0},  {t, -1, 0},  {-t, -1, 0},
                                         {1, 0, t},  {1, 0, -t},  {-1, 0, t},  {-1, 0, -t},
                                         {0, t, 1},  {0, -t, 1},  {0, t, -1},  {0, -t, -1}};
    for (core::Vec3& p : positions) {
        p *= s;
        p.normalize();
    }
    std::vector<uint32_t> indices = {0, 8, 4,  0, 5, 10, 2, 4, 9,  2, 11, 5, 1, 6, 8,  1, 10, 7, 3, 9, 6,
                                     3, 7, 11, 0, 10, 8, 1, 8, 10, 2, 9, 11, 3, 11, 9, 4, 2, 0,  5, 0, 2,
                                     6, 1, 3,  7, 3, 1,  8, 6, 4,  9, 4, 6,  10, 5, 7, 11, 7, 5};
    for (int pass = 0; pass < subdivisions; ++pass)
        subdivide(positions, indices);

    std::vector<core::Vec2> texcoords;
    texcoords.reserve(positions.size());
    // Done after the passes, since they append vertices that need texcoords too.
    for (const core::Vec3& p : positions)
        texcoords.push_back(sphereTexcoord(p));
    core::ScopedPtr<Mesh> mesh(newMesh(positions, &texcoords, indices));
    // The normal of a unit sphere is its position.
    mesh->setVertexArray(Normal, Float, 3, positions.data());
    return mesh.release();
}

Mesh* Mesh::createCone(int sides)
{
    if (sides < 0)
        sides = 0;
    // Each side needs two triangles, so 6 indices. Testing their bytes here stops a huge count
    // before the loops allocate; newMesh() applies the tighter count limits later.
    checkedMeshBytes(6 * static_cast<int64_t>(sides), sizeof(uint32_t));
    std::vector<core::Vec3> positions;
    for (int i = 0; i < sides; ++i) {
        const float angle = (static_cast<float>(i) * kPi * 2.0f) / static_cast<float>(sides);
        positions.push_back(core::Vec3(std::sin(angle), std::cos(angle), 1));
    }
    // The apex follows the ring and the base centre follows the apex: with 4 sides they are
    // vertices 4 and 5.
    const uint32_t apex = static_cast<uint32_t>(sides), centre = apex + 1;
    positions.push_back(core::Vec3(0, 0, 0));
    positions.push_back(core::Vec3(0, 0, 1));
    std::vector<uint32_t> indices;
    // The remainder closes the ring: with 4 sides the last triangle is 3, 0, 4. With no sides the
    // loop body never runs, so there is no division by zero.
    for (uint32_t i = 0; i < apex; ++i)
        indices.insert(indices.end(), {i, (i + 1) % apex, apex});
    // The centre comes second, which turns the winding so that the base faces +Z. Sides and base
    // share the ring vertices, so their normals blend there.
    for (uint32_t i = 0; i < apex; ++i)
        indices.insert(indices.end(), {i, centre, (i + 1) % apex});
    return withNormals(newMesh(positions, nullptr, indices));
}

} // namespace engine
