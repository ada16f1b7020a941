/*
 * Edits, queries and merges meshes, held as per-slot vertex arrays, one shared index list and
 * segments that each name a range of that list. Segment ranges go through validPrimitives and
 * vertex indices are compared with the vertex count, so ranges that run too far are clipped and
 * indices that name no vertex are skipped or kept out of range. Whole-mesh moves rewrite the
 * arrays and then refresh the bounds, whereas transformRange leaves the bounds to its caller.
 * Welding, unwelding and segment merging build new data from the old and remap or replace the
 * indices last. Merging sizes one mesh for all its sources, fills it slot by slot and then shifts
 * the indices and segments.
 */
#include "engine/assets/Mesh.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/ScopedPtr"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace engine {

namespace {

// The whole primitives of the segment that lie inside an index list of n entries; none for an
// unknown primitive type.
int validPrimitives(const MeshSegment& segment, int n)
{
    // The range check also protects the division below, because primitive + 1 serves as the number
    // of corners per primitive.
    if (segment.primitive < MeshSegment::Points || segment.primitive > MeshSegment::Quads)
        return 0;
    if (segment.firstIndex < 0 || segment.firstIndex > n || segment.primitiveCount <= 0)
        return 0;
    // Rounds down, so a cut-off last primitive is dropped: with n = 12, firstIndex = 2 and three
    // corners, 10 / 3 leaves 3 triangles even if the segment claims 5. A start equal to n is
    // accepted above and gives 0 here.
    int fit = (n - segment.firstIndex) / (segment.primitive + 1);
    return segment.primitiveCount < fit ? segment.primitiveCount : fit;
}

// True for an empty list. The comparison is unsigned, so limit must not be negative, or it would
// turn into a huge bound.
bool allBelow(const uint32_t* indices, int n, int limit)
{
    for (int i = 0; i < n; ++i) {
        if (indices[i] >= static_cast<uint32_t>(limit))
            return false;
    }
    return true;
}

// Calls face(corners, count) for every triangle and quad whose corners name vertices below
// numVertices.
template <typename Face>
void forEachFace(const core::Array<MeshSegment>& segments, const core::Array<uint32_t>& indices, int numVertices,
                 Face face)
{
    for (const MeshSegment& segment : segments) {
        if (segment.primitive != MeshSegment::Triangles && segment.primitive != MeshSegment::Quads)
            continue;
        int corners = segment.primitive + 1;
        int count = validPrimitives(segment, indices.size());
        for (int k = 0; k < count; ++k) {
            // Points straight into the index list, so face must not grow or shrink that list while
            // it runs.
            const uint32_t* q = indices.data() + segment.firstIndex + k * corners;
            if (allBelow(q, corners, numVertices))
                face(q, corners);
        }
    }
}

core::Vec3 vec3At(const float* p, uint32_t i)
{
    return core::Vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
}

// v / |v|, or false when that is not a finite unit vector.
inline bool unit(core::Vec3& v)
{
    // Both tests are negated so that a NaN length fails them too. The bound is the largest finite
    // float, which rejects an overflowed square, and a vector so short that its square underflows
    // to 0 is rejected as well. On false v keeps its old value, so callers must replace or skip
    // it.
    const float length2 = dot(v, v);
    if (!(length2 > 0) || !(length2 <= 3.4028235e38f))
        return false;
    v *= 1.0f / std::sqrt(length2);
    return true;
}

// A sum of zero, from a vertex in no counted face or from faces that cancel out, stays zero
// instead of being divided by a zero length.
void normalizeSums(std::vector<core::Vec3>& sums)
{
    for (core::Vec3& v : sums) {
        if (dot(v, v) > 0)
            v *= 1.0f / v.length();
    }
}

// The inverse transpose, or for a singular part the cofactor matrix, which is the inverse
// transpose times the determinant and so still turns normals the right way where it can.
core::Mat3 normalMatrix(const core::Mat3& m)
{
    const core::Vec3 r0 = m.row(0), r1 = m.row(1), r2 = m.row(2);
    const float det = dot(r0, cross(r1, r2));
    // A nonzero determinant is not enough: at about 1e-39 its reciprocal overflows a float, and
    // the inverse would hold infinities.
    if (det != 0 && std::isfinite(1.0f / det)) {
        core::Mat3 n = m;
        n.invert();
        n.transpose();
        return n;
    }
    // Flattening z with the diagonal (1, 1, 0) has determinant 0; the first two cross products
    // vanish and the third is (0, 0, 1), so a normal (a, b, c) becomes (0, 0, c) and still faces
    // out of the plane. The length is wrong in general, which transformDirections corrects by
    // renormalising.
    return core::Mat3(cross(r1, r2), cross(r2, r0), cross(r0, r1));
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 here.
int compareBytes(const uint8_t* a, const uint8_t* b, size_t n)
{
    int c = memcmp(a, b, n);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// ---- transforms ----

namespace {

// The products are core's vector-times-matrix, spelled out so that they stay in the loop; the
// sums run in the same order, so every value is the same to the bit. from may be to.
// With lo and hi, each value written also widens the box as Mesh::widenBox does.
void transformPositions(const float* from, float* to, int count, const core::Mat4x3& m, core::Vec3* lo = nullptr,
                        core::Vec3* hi = nullptr)
{
    const float* e = m.m;
    // lo alone selects the path, so a caller passes both pointers or neither. In both loops the
    // three inputs are read before the first output is written, which is what makes working in
    // place possible.
    if (!lo) {
        for (int i = 0; i < count; ++i) {
            const float x = from[3 * i], y = from[3 * i + 1], z = from[3 * i + 2];
            to[3 * i] = x * e[0] + y * e[3] + z * e[6] + e[9];
            to[3 * i + 1] = x * e[1] + y * e[4] + z * e[7] + e[10];
            to[3 * i + 2] = x * e[2] + y * e[5] + z * e[8] + e[11];
        }
        return;
    }
    core::Vec3 l = *lo, h = *hi;
    for (int i = 0; i < count; ++i) {
        const float x = from[3 * i], y = from[3 * i + 1], z = from[3 * i + 2];
        const float vx = x * e[0] + y * e[3] + z * e[6] + e[9];
        const float vy = x * e[1] + y * e[4] + z * e[7] + e[10];
        const float vz = x * e[2] + y * e[5] + z * e[8] + e[11];
        to[3 * i] = vx;
        to[3 * i + 1] = vy;
        to[3 * i + 2] = vz;
        // The new value stands on the left of each comparison, so a NaN coordinate compares false
        // and leaves the box as it was.
        l = core::Vec3(vx < l.x ? vx : l.x, vy < l.y ? vy : l.y, vz < l.z ? vz : l.z);
        h = core::Vec3(vx > h.x ? vx : h.x, vy > h.y ? vy : h.y, vz > h.z ? vz : h.z);
    }
    *lo = l;
    *hi = h;
}

// x, y and z of four packed 3-vectors, and back.
inline void unpack4(const float* p, __m128& x, __m128& y, __m128& z)
{
    // The registers hold x0 y0 z0 x1, y1 z1 x2 y2 and z2 x3 y3 z3. The names of the intermediates
    // list their lanes from the lowest up, and each final shuffle picks two lanes from either
    // side.
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8);
    const __m128 x2y2x3y3 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));
    const __m128 y0z0y1z1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));
    x = _mm_shuffle_ps(a, x2y2x3y3, _MM_SHUFFLE(2, 0, 3, 0));
    y = _mm_shuffle_ps(y0z0y1z1, x2y2x3y3, _MM_SHUFFLE(3, 1, 2, 0));
    z = _mm_shuffle_ps(y0z0y1z1, c, _MM_SHUFFLE(3, 0, 3, 1));
}

inline void pack4(__m128 x, __m128 y, __m128 z, float* p)
{
    // Reverses unpack4: the three stores write x0 y0 z0 x1, y1 z1 x2 y2 and z2 x3 y3 z3, twelve
    // floats in all. Each needs lanes from three registers, hence the helper pairs that are
    // shuffled a second time.
    const __m128 x0y0x1y1 = _mm_unpacklo_ps(x, y), x2y2x3y3 = _mm_unpackhi_ps(x, y);
    const __m128 z0z0x1x1 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128 y1y1z1z1 = _mm_shuffle_ps(y, z, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z2z2x3x3 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128 y3y3z3z3 = _mm_shuffle_ps(y, z, _MM_SHUFFLE(3, 3, 3, 3));
    _mm_storeu_ps(p, _mm_shuffle_ps(x0y0x1y1, z0z0x1x1, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(y1y1z1z1, x2y2x3y3, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(p + 8, _mm_shuffle_ps(z2z2x3x3, y3y3z3z3, _MM_SHUFFLE(2, 0, 2, 0)));
}

// Directions by the normal matrix n, renormalised; zero where that is not a finite unit vector.
// Four at a time in SSE2 lanes with the scalar tail's products, sums and roundings in its
// order, so that every value is the same to the bit.
void transformDirections(const float* from, float* to, int count, const core::Mat3& n)
{
    const float* e = n.m;
    const __m128 e0 = _mm_set1_ps(e[0]), e1 = _mm_set1_ps(e[1]), e2 = _mm_set1_ps(e[2]);
    const __m128 e3 = _mm_set1_ps(e[3]), e4 = _mm_set1_ps(e[4]), e5 = _mm_set1_ps(e[5]);
    const __m128 e6 = _mm_set1_ps(e[6]), e7 = _mm_set1_ps(e[7]), e8 = _mm_set1_ps(e[8]);
    const __m128 zero = _mm_setzero_ps(), largest = _mm_set1_ps(3.4028235e38f), one = _mm_set1_ps(1.0f);
    int i = 0;
    // Each step handles twelve floats and loads them all before storing, so from may equal to here
    // as well. With count = 10, two steps cover vectors 0 to 7 and the scalar loop does 8 and 9.
    for (; i + 4 <= count; i += 4) {
        __m128 x, y, z;
        unpack4(from + 3 * i, x, y, z);
        const __m128 vx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, e0), _mm_mul_ps(y, e3)), _mm_mul_ps(z, e6));
        const __m128 vy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, e1), _mm_mul_ps(y, e4)), _mm_mul_ps(z, e7));
        const __m128 vz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, e2), _mm_mul_ps(y, e5)), _mm_mul_ps(z, e8));
        const __m128 length2 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
        // NaN fails both comparisons, as it fails unit's.
        const __m128 finite = _mm_and_ps(_mm_cmpgt_ps(length2, zero), _mm_cmple_ps(length2, largest));
        // A zero length gives infinity here and NaN in the products, but only in its own lane. The
        // and with the mask then clears that lane to zero, matching the scalar loop's fallback.
        const __m128 scale = _mm_div_ps(one, _mm_sqrt_ps(length2));
        pack4(_mm_and_ps(finite, _mm_mul_ps(vx, scale)), _mm_and_ps(finite, _mm_mul_ps(vy, scale)),
              _mm_and_ps(finite, _mm_mul_ps(vz, scale)), to + 3 * i);
    }
    for (; i < count; ++i) {
        const float x = from[3 * i], y = from[3 * i + 1], z = from[3 * i + 2];
        core::Vec3 v(x * e[0] + y * e[3] + z * e[6], x * e[1] + y * e[4] + z * e[7], x * e[2] + y * e[5] + z * e[8]);
        if (!unit(v))
            v = core::Vec3();
        memcpy(to + 3 * i, &v, sizeof(v));
    }
}

// to[i] = from[i] + base where from[i] is below count, else outside.
void rebaseIndices(const uint32_t* from, uint32_t* to, int n, uint32_t count, uint32_t base, uint32_t outside)
{
    // Unsigned order through signed comparisons of the values with their top bit flipped.
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    // SSE2 compares only signed integers. Unflipped, an index of 0xFFFFFFFF would read as -1 and
    // pass as below the count; flipped it becomes the largest signed value and fails. A count of 3
    // becomes 0x80000003, and only 0, 1 and 2 flip to something smaller.
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(count)), bias);
    const __m128i add = _mm_set1_epi32(static_cast<int>(base)), other = _mm_set1_epi32(static_cast<int>(outside));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i inside = _mm_cmplt_epi32(_mm_xor_si128(v, bias), limit);
        // The mask is all ones or all zeros per lane, so it selects between the two results
        // without a branch. With count 3 and base 100, the indices 0, 2, 3, 7 become 100, 102,
        // outside, outside.
        const __m128i out = _mm_or_si128(_mm_and_si128(inside, _mm_add_epi32(v, add)), _mm_andnot_si128(inside, other));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), out);
    }
    for (; i < n; ++i)
        to[i] = from[i] < count ? base + from[i] : outside;
}

} // namespace

// Works on vertices first to first + count - 1 only, in place. It does not touch the bounds, so
// the caller must refresh them once its last range is done.
void Mesh::transformRange(const core::Mat4x3& m, int first, int count)
{
    if (float* p = static_cast<float*>(getVertexArray(Position, Float, 3)))
        transformPositions(p + 3 * first, p + 3 * first, count, m);
    // Only the 3x3 part matters to directions, since a translation does not turn them. The matrix
    // is worked out once for all the direction slots.
    const core::Mat3 n = normalMatrix(m.axes());
    for (int slot = Normal; slot <= Bitangent; ++slot) {
        if (float* d = static_cast<float*>(getVertexArray(slot, Float, 3)))
            transformDirections(d + 3 * first, d + 3 * first, count, n);
    }
}

void Mesh::transform(const core::Mat4x3& m)
{
    transformRange(m, 0, m_numVertices);
    updateBounds();
}

// Directions do not change under a shift, so only the positions are rewritten before the bounds
// are refreshed.
void Mesh::translate(const core::Vec3& v)
{
    if (float* p = static_cast<float*>(getVertexArray(Position, Float, 3))) {
        for (int i = 0; i < m_numVertices; ++i) {
            p[3 * i] += v.x;
            p[3 * i + 1] += v.y;
            p[3 * i + 2] += v.z;
        }
    }
    updateBounds();
}

// Goes through transform with a zero translation, so direction slots and bounds follow the
// positions.
void Mesh::rotate(const core::Mat3& r)
{
    transform(core::Mat4x3(r, core::Vec3()));
}

// A uniform positive factor leaves unit directions as they are, so only positions and bounds are
// updated.
void Mesh::scale(float s)
{
    if (float* p = static_cast<float*>(getVertexArray(Position, Float, 3))) {
        for (int i = 0; i < 3 * m_numVertices; ++i)
            p[i] *= s;
    }
    updateBounds();
}

// ---- normals and tangents ----

void Mesh::computeVertexNormals()
{
    // One running sum per vertex. A mesh without float positions still gets a Normal slot, filled
    // with zeros.
    std::vector<core::Vec3> sums(static_cast<size_t>(m_numVertices));
    if (const float* p = static_cast<const float*>(getVertexArray(Position, Float, 3))) {
        forEachFace(m_segments, m_indices, m_numVertices, [&](const uint32_t* q, int corners) {
            const core::Vec3 a = vec3At(p, q[0]);
            // The side the normal points to follows the order of the corners: (0,0,0), (1,0,0),
            // (0,1,0) gives (0,0,1). A quad is judged by its first three corners, and the result
            // is added to all four.
            core::Vec3 n = cross(vec3At(p, q[1]) - a, vec3At(p, q[2]) - a);
            // Each face is brought to unit length before it is added, so large and small faces
            // count the same at a shared vertex. Faces without a usable area add nothing.
            if (!unit(n))
                return;
            for (int i = 0; i < corners; ++i)
                sums[q[i]] += n;
        });
    }
    normalizeSums(sums);
    setVertexArray(Normal, Float, 3, sums.data());
}

void Mesh::computeTangentVectors()
{
    const float* uv = static_cast<const float*>(getVertexArray(Texcoord, Float, 2));
    // Thrown before anything is written, so a mesh without texcoords is left unchanged.
    if (!uv)
        throw core::Exception("No texcoords - can't compute tangents");
    // The distance in floats from one vertex's texcoord to the next. It can be more than 2, in
    // which case the further components are skipped over.
    const int c = m_vertexArrays[Texcoord].components;
    std::vector<core::Vec3> tangents(static_cast<size_t>(m_numVertices));
    std::vector<core::Vec3> bitangents(static_cast<size_t>(m_numVertices));
    if (const float* p = static_cast<const float*>(getVertexArray(Position, Float, 3))) {
        forEachFace(m_segments, m_indices, m_numVertices, [&](const uint32_t* q, int corners) {
            const uint32_t a = q[0], b = q[1], d = q[2];
            const core::Vec3 e1 = vec3At(p, b) - vec3At(p, a);
            const core::Vec3 e2 = vec3At(p, d) - vec3At(p, a);
            const float du1 = uv[b * c] - uv[a * c], dv1 = uv[b * c + 1] - uv[a * c + 1];
            const float du2 = uv[d * c] - uv[a * c], dv2 = uv[d * c + 1] - uv[a * c + 1];
            // Twice the signed area of the face in texture space. At zero the corners' texcoords
            // lie on a line and give no direction; the finite test also drops areas whose
            // reciprocal overflows, and NaN.
            const float det = du1 * dv2 - dv1 * du2;
            if (det == 0 || !std::isfinite(1.0f / det))
                return;
            const float r = 1.0f / det;
            // Solves e1 = du1 * t + dv1 * b and e2 = du2 * t + dv2 * b for t, the change of
            // position per unit of u. Edges (2,0,0) and (0,2,0) with uv steps (1,0) and (0,1) give
            // det = 1 and t = (2,0,0). It is summed at that length, so unlike the normals a face
            // with a more stretched texture weighs more.
            const core::Vec3 t = (e1 * dv2 - e2 * dv1) * r;
            const core::Vec3 bt = (e1 * du2 - e2 * du1) * r;
            for (int i = 0; i < corners; ++i) {
                tangents[q[i]] += t;
                bitangents[q[i]] += bt;
            }
        });
    }
    normalizeSums(tangents);
    normalizeSums(bitangents);
    setVertexArray(Tangent, Float, 3, tangents.data());
    setVertexArray(Bitangent, Float, 3, bitangents.data());
}

// ---- welding ----

int compareVertices(const Mesh& mesh, int a, int b)
{
    // The first slot that differs decides the order. Bytes are compared, not numbers, so 0.0 and
    // -0.0 count as different while NaNs with the same bits count as equal.
    for (int slot = 0; slot < Mesh::kNumSlots; ++slot) {
        const VertexArray& array = mesh.getRawVertexArray(slot);
        if (!array.data)
            continue;
        int stored = array.size / array.stride;
        // A slot that has no row for one of the two vertices takes no part in the comparison.
        if (a < 0 || b < 0 || a >= stored || b >= stored)
            continue;
        const uint8_t* base = array.data.get();
        int c = compareBytes(base + static_cast<size_t>(a) * array.stride, base + static_cast<size_t>(b) * array.stride,
                             static_cast<size_t>(array.stride));
        if (c != 0)
            return c;
    }
    return 0;
}

void Mesh::weldVertices()
{
    // The count before welding, needed until the end to tell which old indices named a vertex.
    const int oldCount = m_numVertices;
    // No stored rows: every vertex is the same empty one, with nothing to sort.
    if (!std::any_of(std::begin(m_vertexArrays), std::end(m_vertexArrays),
                     [](const VertexArray& array) { return array.data != nullptr; })) {
        // All vertices collapse into one, so valid indices become 0 and the rest become the new
        // count, the first number that names no vertex.
        const int newCount = oldCount > 0 ? 1 : 0;
        m_numVertices = newCount;
        for (uint32_t& index : m_indices)
            index = index < static_cast<uint32_t>(oldCount) ? 0 : static_cast<uint32_t>(newCount);
        debugPrint("weld vertices %d -> %d\n", oldCount, newCount);
        return;
    }
    // The vertices' bytes of every non-empty slot side by side: since each slot has a fixed
    // width, one memcmp over a row orders as compareVertices does, slot after slot.
    size_t rowBytes = 0;
    // Slots with strides of 12, 12 and 8 give rows of 32 bytes, so 1000 vertices need about 32 KB
    // for the table.
    for (const VertexArray& array : m_vertexArrays)
        rowBytes += array.data ? static_cast<size_t>(array.stride) : 0;
    std::unique_ptr<uint8_t[]> rows(new uint8_t[rowBytes * static_cast<size_t>(oldCount) + 1]);
    size_t offset = 0;
    for (const VertexArray& array : m_vertexArrays) {
        if (!array.data)
            continue;
        for (int v = 0; v < oldCount; ++v)
            memcpy(rows.get() + v * rowBytes + offset, array.data.get() + static_cast<size_t>(v) * array.stride,
                   static_cast<size_t>(array.stride));
        offset += static_cast<size_t>(array.stride);
    }
    auto row = [&](int v) { return rows.get() + static_cast<size_t>(v) * rowBytes; };

    // Sorted by the first eight bytes as a big-endian word, which orders as memcmp does, and by
    // the rest of the row only on a tie.
    struct Key
    {
        uint64_t prefix;
        int32_t vertex;
    };
    // Rows shorter than eight bytes are padded with zeros in head. The padding is the same for
    // every row, so it cannot affect the order, and the tie comparison then covers zero bytes.
    const size_t prefixBytes = rowBytes < 8 ? rowBytes : 8;
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(oldCount));
    for (int v = 0; v < oldCount; ++v) {
        uint8_t head[8] = {};
        memcpy(head, row(v), prefixBytes);
        uint64_t prefix = 0;
        // The first byte ends up most significant: a row starting 01 02 and then zeros gives
        // 0x0102000000000000. Comparing two such words therefore decides at the first differing
        // byte, whatever the byte order of the machine.
        for (uint8_t byte : head)
            prefix = (prefix << 8) | byte;
        keys.push_back(Key{prefix, v});
    }
    // Equal rows may come out in any order, since the sort is not stable. That is harmless,
    // because they are identical in every byte that is kept.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return memcmp(row(a.vertex) + prefixBytes, row(b.vertex) + prefixBytes, rowBytes - prefixBytes) < 0;
    });
    // Each run of equal rows becomes one new vertex, taking the data of the run's first.
    std::unique_ptr<int32_t[]> newIndex(new int32_t[static_cast<size_t>(oldCount) + 1]);
    // Entry k is the old vertex whose data new vertex k takes; newIndex maps the other way, from
    // old to new.
    std::vector<int32_t> firstOfRun;
    for (int i = 0; i < oldCount; ++i) {
        const int32_t v = keys[i].vertex;
        // Equal rows are neighbours after the sort, so comparing with the first of the current run
        // is enough, and the prefix test spares most differing rows the memcmp. If vertices 0 and
        // 2 are equal and sort before 1, newIndex becomes 0, 1, 0 with two new vertices. New
        // vertices are thus numbered in byte order, not in their old order.
        if (i == 0 || keys[i].prefix != keys[i - 1].prefix || memcmp(row(v), row(firstOfRun.back()), rowBytes) != 0)
            firstOfRun.push_back(v);
        newIndex[v] = static_cast<int32_t>(firstOfRun.size()) - 1;
    }
    const int newCount = static_cast<int>(firstOfRun.size());

    debugPrint("weld vertices %d -> %d\n", oldCount, newCount);
    const int32_t* firsts = firstOfRun.data();
    resizeVertexArrays(newCount, [firsts, newCount](const VertexArray& array, uint8_t* block) {
        const size_t stride = static_cast<size_t>(array.stride);
        const uint8_t* from = array.data.get();
        for (int k = 0; k < newCount; ++k)
            memcpy(block + static_cast<size_t>(k) * stride, from + static_cast<size_t>(firsts[k]) * stride, stride);
    });
    // An index that named no vertex still names none.
    for (uint32_t& index : m_indices)
        index = index < static_cast<uint32_t>(oldCount) ? static_cast<uint32_t>(newIndex[index]) : newCount;
}

// Gives each entry of the index list a vertex of its own. Segments stay valid because the list
// keeps its length and order. Indices 0 1 2 2 1 3 over four vertices yield six vertices, with 1
// and 2 stored twice; a vertex no index names is dropped.
void Mesh::unweldVertices()
{
    const int oldCount = m_numVertices;
    const int n = m_indices.size();
    // Read by the copy below, so the indices may be overwritten only after the vertex arrays have
    // been rebuilt.
    const uint32_t* indices = m_indices.data();
    resizeVertexArrays(n, [indices, n, oldCount](const VertexArray& array, uint8_t* block) {
        const size_t stride = static_cast<size_t>(array.stride);
        const uint8_t* from = array.data.get();
        for (int i = 0; i < n; ++i) {
            // An index past the vertices gets a zero vertex.
            if (indices[i] < static_cast<uint32_t>(oldCount))
                memcpy(block + i * stride, from + indices[i] * stride, stride);
            else
                memset(block + i * stride, 0, stride);
        }
    });
    for (int i = 0; i < n; ++i)
        m_indices[i] = static_cast<uint32_t>(i);
    debugPrint("unweld vertices %d -> %d\n", oldCount, n);
}

// ---- segments ----

SegmentMaterialRanks::SegmentMaterialRanks(const core::Array<MeshSegment>& segments)
{
    // Materials are numbered by first appearance: A, B, A gives A rank 0 and B rank 1, as emplace
    // leaves an existing entry alone. The order therefore comes from the segments and not from
    // pointer values. A null material is ranked like any other.
    for (const MeshSegment& segment : segments)
        m_ranks.emplace(segment.material.get(), static_cast<int>(m_ranks.size()));
}

int SegmentMaterialRanks::rank(const Material* material) const
{
    // An unranked material yields -1 and so sorts ahead of the ranked ones.
    auto found = m_ranks.find(material);
    return found == m_ranks.end() ? -1 : found->second;
}

bool compareSegmentMaterials(const MeshSegment& a, const MeshSegment& b, const SegmentMaterialRanks& ranks)
{
    // Looks at materials only, so segments of one material tie even when their primitives differ.
    return ranks.rank(a.material.get()) < ranks.rank(b.material.get());
}

void Mesh::optimizeSegments()
{
    const int oldCount = m_segments.size();
    std::vector<int> order;
    // Segments of an unknown primitive type are left out of the result, since their corner count
    // is not known.
    for (int i = 0; i < oldCount; ++i) {
        int primitive = m_segments[i].primitive;
        if (primitive >= MeshSegment::Points && primitive <= MeshSegment::Quads)
            order.push_back(i);
    }
    const SegmentMaterialRanks ranks(m_segments);
    // Stability keeps segments of one material in their old order, so their primitives are drawn
    // in the same sequence as before.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compareSegmentMaterials(m_segments[a], m_segments[b], ranks); });

    core::Array<MeshSegment> segments;
    core::Array<uint32_t> indices;
    // A starting size only. Entries no segment uses disappear, while entries shared by two
    // segments are copied once for each.
    indices.reserve(m_indices.size());
    for (size_t i = 0; i < order.size();) {
        const MeshSegment& first = m_segments[order[i]];
        MeshSegment merged;
        merged.material = first.material;
        merged.primitive = first.primitive;
        merged.firstIndex = indices.size();
        // Extends the run while both material and primitive match the first segment. Triangles,
        // quads, triangles of one material therefore stay three segments.
        for (; i < order.size(); ++i) {
            const MeshSegment& s = m_segments[order[i]];
            if (s.material != first.material || s.primitive != first.primitive)
                break;
            int count = validPrimitives(s, m_indices.size());
            int n = count * (s.primitive + 1);
            for (int k = 0; k < n; ++k)
                indices.push_back(m_indices[s.firstIndex + k]);
            // Counts only primitives whose indices were really copied, so the merged range matches
            // the new list exactly. The sum relies on a new MeshSegment starting at zero.
            merged.primitiveCount += count;
        }
        segments.push_back(merged);
    }
    debugPrint("optimize segments %d -> %d\n", oldCount, segments.size());
    // Replaced only now, because the loop above reads the old segments and indices through
    // references.
    m_segments = segments;
    m_indices = indices;
}

// Turns one quad segment at a time into triangles by appending the new indices, removing the old
// ones and shifting the other segments. Take one quad at 0 followed by two triangles at 4, ten
// indices in all: appending makes 16 and removal 12, the triangle segment moves from 4 to 0, and
// the former quad segment starts at 12 - 6 = 6 with 2 triangles.
void Mesh::triangulate()
{
    for (int s = 0; s < m_segments.size(); ++s) {
        if (m_segments[s].primitive != MeshSegment::Quads)
            continue;
        const int quads = validPrimitives(m_segments[s], m_indices.size());
        const int first = m_segments[s].firstIndex;
        m_indices.reserve(m_indices.size() + 6 * quads);
        for (int k = 0; k < quads; ++k) {
            // The corners are copied out by value before anything is appended, and the quad is
            // split along its a-c diagonal with both halves keeping its winding.
            const uint32_t a = m_indices[first + 4 * k], b = m_indices[first + 4 * k + 1];
            const uint32_t c = m_indices[first + 4 * k + 2], d = m_indices[first + 4 * k + 3];
            const uint32_t triangles[6] = {a, b, c, a, c, d};
            for (uint32_t index : triangles)
                m_indices.push_back(index);
        }
        // With no valid quad nothing is removed or shifted, and the segment becomes an empty
        // triangle segment at the end of the list.
        const int removed = 4 * quads;
        if (removed > 0)
            m_indices.removeRange(first, first + removed - 1);
        // Every range behind the removed one moves down, the triangles appended so far included.
        for (int t = 0; t < m_segments.size(); ++t) {
            if (t != s && m_segments[t].firstIndex >= first + removed)
                m_segments[t].firstIndex -= removed;
        }
        m_segments[s].firstIndex = m_indices.size() - 6 * quads;
        m_segments[s].primitive = MeshSegment::Triangles;
        m_segments[s].primitiveCount = 2 * quads;
    }
}

void Mesh::flipFaces()
{
    for (const MeshSegment& segment : m_segments) {
        if (segment.primitive != MeshSegment::Triangles && segment.primitive != MeshSegment::Quads)
            continue;
        const int corners = segment.primitive + 1;
        // One swap reverses the winding. A triangle a b c becomes b a c; a quad a b c d becomes c
        // b a d, the same outline walked backwards. Swapping the first two corners of a quad would
        // give b a c d, whose edges cross. Stored normals are not changed.
        const int other = segment.primitive == MeshSegment::Triangles ? 1 : 2;
        const int count = validPrimitives(segment, m_indices.size());
        for (int k = 0; k < count; ++k) {
            uint32_t* q = m_indices.data() + segment.firstIndex + k * corners;
            std::swap(q[0], q[other]);
        }
    }
}

void Mesh::normalizeBoneWeights()
{
    float* w = static_cast<float*>(getVertexArray(BoneWeights, Float, 1));
    if (!w)
        return;
    const int n = m_vertexArrays[BoneWeights].components;
    for (int v = 0; v < m_numVertices; ++v) {
        float* weights = w + static_cast<size_t>(v) * n;
        float sum = 0;
        for (int i = 0; i < n; ++i)
            sum += weights[i];
        // Weights 2, 1, 1, 0 sum to 4 and become 0.5, 0.25, 0.25, 0. A vertex whose sum is zero,
        // negative or NaN gets all zeros.
        const float factor = sum > 0 ? 1.0f / sum : 0.0f;
        for (int i = 0; i < n; ++i)
            weights[i] = sum > 0 ? weights[i] * factor : 0.0f;
    }
}

// ---- ray casts ----

namespace {

// Calls hit(triangle number, t) for every triangle of the index list that the ray hits; stops
// when hit returns false.
template <typename Hit>
void castRay(const Mesh& mesh, const core::Ray& ray, Hit hit)
{
    const float* p = static_cast<const float*>(mesh.getVertexArray(Mesh::Position, Float, 3));
    if (!p)
        return;
    const core::Array<uint32_t>& indices = mesh.getIndices();
    // Reads the list as plain triples and does not consult the segments, so the numbers passed to
    // hit are positions in the list. Skipped triples still count, and one or two leftover indices
    // at the end are ignored.
    for (int i = 0; i + 2 < indices.size(); i += 3) {
        const uint32_t* q = indices.data() + i;
        if (!allBelow(q, 3, mesh.getNumVertices()))
            continue;
        float t;
        // hit runs only after a confirmed intersection, so t is set by then.
        if (core::intersectRayTriangle(ray, vec3At(p, q[0]), vec3At(p, q[1]), vec3At(p, q[2]), t, 0.0f) &&
            !hit(i / 3, t))
            return;
    }
}

} // namespace

// Looks at every triangle and keeps the nearest hit. The outputs are written only on a hit, so on
// false the caller's values are untouched.
bool Mesh::raycast(const core::Ray& ray, float& distance, int* triangle, core::Vec3* normal) const
{
    int best = -1;
    float bestT = 0;
    castRay(*this, ray, [&](int number, float t) {
        // The strict comparison lets the earlier triangle win when two hits are equally far, and
        // best < 0 accepts the first hit whatever bestT holds.
        if (best < 0 || t < bestT) {
            best = number;
            bestT = t;
        }
        return true;
    });
    if (best < 0)
        return false;
    distance = bestT;
    if (triangle)
        *triangle = best;
    if (normal) {
        // Positions need no null check here, because castRay reports a hit only when they exist.
        // The hit triple has also passed its index check.
        const float* p = static_cast<const float*>(getVertexArray(Position, Float, 3));
        const uint32_t* q = m_indices.data() + 3 * best;
        const core::Vec3 a = vec3At(p, q[0]);
        core::Vec3 n = cross(vec3At(p, q[1]) - a, vec3At(p, q[2]) - a);
        // A sliver without a usable cross product reports a zero normal. Otherwise the normal
        // follows the corner order and is not turned towards the ray.
        if (!unit(n))
            n = core::Vec3();
        *normal = n;
    }
    return true;
}

// Returning false from the callback ends the search at the first hit found, which need not be the
// nearest.
bool Mesh::raycastAny(const core::Ray& ray) const
{
    bool any = false;
    castRay(*this, ray, [&](int, float) {
        any = true;
        return false;
    });
    return any;
}

// ---- merging ----

Mesh* Mesh::merge(const core::Array<Mesh*>& meshes, const core::Mat4x3* transforms)
{
    // Here the sources are copied first and each one's range of the merged mesh is transformed
    // afterwards, so the sources themselves are not modified.
    return mergeWith(meshes, transforms, nullptr);
}

// Applies the worlds while copying. A source whose layout does not fit that path is transformed in
// place first, so callers must not count on the sources keeping their old vertices.
Mesh* Mesh::mergeTransformed(const core::Array<Mesh*>& meshes, const core::Mat4x3* worlds)
{
    return mergeWith(meshes, nullptr, worlds);
}

Mesh* Mesh::mergeWith(const core::Array<Mesh*>& meshes, const core::Mat4x3* transforms, const core::Mat4x3* worlds)
{
    // Summed in 64 bits, so that many large meshes cannot wrap around before the totals are
    // checked and narrowed to int.
    int64_t totalVertices = 0, totalIndices = 0;
    for (const Mesh* mesh : meshes) {
        totalVertices += mesh->m_numVertices;
        totalIndices += mesh->m_indices.size();
    }
    checkedMeshCount(totalVertices);
    checkedMeshCount(totalIndices);
    core::ScopedPtr<Mesh> merged(new Mesh(static_cast<int>(totalVertices)));

    // Bone slots are not carried over.
    const VertexArray* layouts[BoneIndices] = {};
    // The last mesh that has data in a slot sets that slot's merged layout. If one mesh has 8-byte
    // texcoords and a later one 12-byte, the merged stride is 12.
    for (int slot = 0; slot < BoneIndices; ++slot) {
        for (const Mesh* mesh : meshes) {
            if (mesh->m_vertexArrays[slot].data)
                layouts[slot] = &mesh->m_vertexArrays[slot];
        }
    }

    // A world is written as its mesh's positions and directions are copied, which gives the
    // values transformVertices gives; a mesh with a transformed slot whose merged layout is
    // not its own is transformed in place first, so that the partial copy sees the same bytes.
    std::vector<core::Mat3> normals;
    std::vector<bool> fused;
    if (worlds) {
        for (int j = 0; j < meshes.size(); ++j) {
            Mesh* mesh = meshes[j];
            bool whole = true;
            // layouts[slot] cannot be null when it is read, since a mesh that has this array has
            // already set it. A stride of 12 is three packed floats, which is what the transform
            // loops write.
            for (int slot = Position; slot <= Bitangent; ++slot)
                whole = whole && (!mesh->getVertexArray(slot, Float, 3) || layouts[slot]->stride == 12);
            if (!whole)
                mesh->transformVertices(worlds[j]);
            fused.push_back(whole);
            normals.push_back(normalMatrix(worlds[j].axes()));
        }
    }

    // The box of the merged positions as they are written, where no later transform moves them.
    bool boxed = false;
    core::Vec3 lo(kEmptyLow, kEmptyLow, kEmptyLow), hi(kEmptyHigh, kEmptyHigh, kEmptyHigh);
    for (int slot = 0; slot < BoneIndices; ++slot) {
        const VertexArray* last = layouts[slot];
        if (!last)
            continue;
        const size_t stride = static_cast<size_t>(last->stride);
        VertexArray& to = merged->m_vertexArrays[slot];
        to.type = last->type;
        to.components = last->components;
        to.stride = last->stride;
        uint8_t* out = merged->allocateSlot(slot, checkedMeshBytes(totalVertices, last->stride));
        // Later transforms would move the positions and make the box stale, so it is gathered only
        // without them and only for plain float triples.
        const bool box = slot == Position && !transforms && to.type == Float && to.components == 3;
        boxed = boxed || box;
        for (int j = 0; j < meshes.size(); ++j) {
            const Mesh* mesh = meshes[j];
            const VertexArray& from = mesh->m_vertexArrays[slot];
            const size_t range = static_cast<size_t>(mesh->m_numVertices) * stride;
            const int stored = from.data ? from.size / from.stride : 0;
            // Stays null for a slot that is not made of float triples, even in a fused mesh, so
            // such a slot is copied unchanged below.
            const float* transformed =
                worlds && fused[static_cast<size_t>(j)] && slot <= Bitangent
                    ? static_cast<const float*>(mesh->getVertexArray(slot, Float, 3))
                    : nullptr;
            // A slot of the same layout that covers every vertex is one copy; anything else
            // starts from zeros.
            if (transformed && slot == Position) {
                transformPositions(transformed, reinterpret_cast<float*>(out), mesh->m_numVertices, worlds[j],
                                   box ? &lo : nullptr, box ? &hi : nullptr);
            } else if (transformed) {
                transformDirections(transformed, reinterpret_cast<float*>(out), mesh->m_numVertices,
                                    normals[static_cast<size_t>(j)]);
            } else if (from.data && static_cast<size_t>(from.stride) == stride && stored >= mesh->m_numVertices) {
                memcpy(out, from.data.get(), range);
            } else {
                memset(out, 0, range);
                if (from.data) {
                    const size_t own = static_cast<size_t>(from.stride);
                    // Where strides differ, the common leading bytes are kept: an 8-byte row in a
                    // 12-byte slot leaves its last 4 bytes zero, and a longer row is cut off.
                    const size_t bytes = own < stride ? own : stride;
                    const int count = stored < mesh->m_numVertices ? stored : mesh->m_numVertices;
                    for (int v = 0; v < count; ++v)
                        memcpy(out + v * stride, from.data.get() + v * own, bytes);
                }
            }
            // transformPositions has already widened the box for the values it wrote; copied or
            // zero-filled positions are added here.
            if (box && !(transformed && slot == Position))
                widenBox(reinterpret_cast<const float*>(out), mesh->m_numVertices, lo, hi);
            // Advances even when the mesh lacks this slot, so that its rows stay in line with
            // vertexBase in every slot.
            out += range;
        }
    }

    uint32_t vertexBase = 0;
    int indexBase = 0;
    // The new entries need no initial value, because the rebasing below writes each mesh's stretch
    // and together these fill the list.
    merged->m_indices.resizeForOverwrite(static_cast<int>(totalIndices));
    uint32_t* outIndex = merged->m_indices.data();
    for (int j = 0; j < meshes.size(); ++j) {
        const Mesh* mesh = meshes[j];
        // With meshes of 4 and 3 vertices, index 2 of the second becomes 6, while its index 9
        // becomes 7, the total, which names no vertex.
        const uint32_t count = static_cast<uint32_t>(mesh->m_numVertices);
        // An index past its own mesh's vertices must not land on another mesh's.
        rebaseIndices(mesh->m_indices.data(), outIndex + indexBase, mesh->m_indices.size(), count, vertexBase,
                      static_cast<uint32_t>(totalVertices));
        for (const MeshSegment& segment : mesh->m_segments) {
            MeshSegment copy = segment;
            // Clipped against the mesh's own list. Left as it was, an overlong count would run on
            // into the indices of the next mesh once the lists are joined.
            copy.primitiveCount = validPrimitives(segment, mesh->m_indices.size());
            // A start outside its own list would land in another mesh's indices.
            bool inside = segment.firstIndex >= 0 && segment.firstIndex <= mesh->m_indices.size();
            // For a start outside the list validPrimitives has already given a count of 0, so the
            // replacement start only has to be a legal position.
            copy.firstIndex = indexBase + (inside ? segment.firstIndex : 0);
            merged->m_segments.push_back(copy);
        }
        // Must run before vertexBase advances, as it still marks the first vertex of this mesh.
        if (transforms)
            merged->transformRange(transforms[j], static_cast<int>(vertexBase), mesh->m_numVertices);
        vertexBase += count;
        indexBase += mesh->m_indices.size();
    }
    if (boxed)
        merged->boundAround(static_cast<const float*>(merged->getVertexArray(Position, Float, 3)), lo, hi);
    else
        merged->updateBounds();
    // Ownership passes to the caller. Until this point the scoped pointer frees the mesh if
    // anything throws.
    return merged.release();
}

} // namespace engine
