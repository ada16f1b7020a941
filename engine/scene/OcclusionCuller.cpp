#include "engine/scene/OcclusionCuller.h"

#include "core/src/Geometry"
#include "core/src/Profiler"
#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/RenderEntity.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace engine {

namespace {

const char kRenderOccludersBlock[] = "_RenderOccluders";
const char kTestAABBsBlock[] = "_OcclusionCullTestAABBs";
const char kTestPointLightBlock[] = "_OcclusionCullTestPointLight";

const int kInitialVertices = 8192;
// Projected coordinates are clamped here before they become integers: far beyond the buffer,
// and small enough that the edge functions stay exact in 64 bits.
const float kCoordinateLimit = 16777216.0f;
// How many entities ahead the box test fetches.
const int kFetchAhead = 8;
// A direct-path vertex this close to the camera plane goes through the clipping path instead.
const float kMinW = 1e-6f;

float clampCoordinate(float v)
{
    if (!(v >= -kCoordinateLimit))
        return -kCoordinateLimit;
    if (!(v <= kCoordinateLimit))
        return kCoordinateLimit;
    return v;
}

// (int)(v + 0.5), truncating toward zero as the conversion does.
int toBufferInt(float v)
{
    return static_cast<int>(clampCoordinate(v) + 0.5f);
}

core::Vec3 toBuffer(float x, float y, float z, float w)
{
    return core::Vec3(x / w * 64 + 64, 35 - y / w * 35, z / w);
}

float column(const core::Mat4& m, int c, const core::Vec3& p)
{
    return p.x * m.m[c] + p.y * m.m[4 + c] + p.z * m.m[8 + c] + m.m[12 + c];
}

// (p, 1) x m, spelled out: the tests run it for every corner of every box.
inline core::Vec4 transformPoint(const core::Vec3& p, const core::Mat4& m)
{
    const float* e = m.m;
    return core::Vec4(p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12], p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13],
                      p.x * e[2] + p.y * e[6] + p.z * e[10] + e[14], p.x * e[3] + p.y * e[7] + p.z * e[11] + e[15]);
}

// The longest axis row: how much the world matrix scales a length at most.
float largestScale(const core::Mat4x3& m)
{
    float longest = 0;
    for (int i = 0; i < 3; ++i)
        longest = std::max(longest, m.row(i).length());
    return longest;
}

} // namespace

OcclusionCuller::OcclusionCuller() : m_rowMaxValid(false), m_near(0)
{
    m_depth.resize(kWidth * kHeight, 1.0f);
    // Read four rows at a time, so the last column of the last level is followed by padding.
    m_rowMax.resize(kRowLevels * kWidth * kColumnStride + 4, 1.0f);
    m_vertices.resize(kInitialVertices);
}

void OcclusionCuller::_RenderOccluders(RenderEntity* const* occluders, int count, Camera* camera)
{
    core::ProfilerScope scope(kRenderOccludersBlock);
    beginOccluders(camera);
    for (int i = 0; i < count; ++i) {
        if (occluders[i]->getEntityType() != RenderEntity::TypeOccluder)
            continue;
        OccluderEntity* occluder = static_cast<OccluderEntity*>(occluders[i]);
        if (occluder->getMesh() && occluder->getNode())
            renderOccluder(*occluder->getMesh(), occluder->getNode()->getLocalToWorldMatrix(), occluder->getRadius());
    }
}

void OcclusionCuller::beginOccluders(Camera* camera)
{
    std::fill(m_depth.begin(), m_depth.end(), 1.0f);
    m_rowMaxValid = false;
    m_near = camera->getNear();
    m_view = camera->getWorldToLocalMatrix();
    m_projection = camera->getProjectionMatrix();
    m_viewProjection = camera->getViewProjectionMatrix();
}

void OcclusionCuller::renderOccluder(const Mesh& mesh, const core::Mat4x3& world, float radius)
{
    const core::Vec3* positions = static_cast<const core::Vec3*>(mesh.getVertexArray(Mesh::Position, Float, 3));
    const int vertexCount = mesh.getNumVertices();
    if (!positions || vertexCount <= 0)
        return;
    if (m_vertices.size() < vertexCount)
        m_vertices.resize(vertexCount);
    const uint32_t* indices = mesh.getIndices().data();
    const int indexCount = mesh.getIndices().size() / 3 * 3;

    // The radius is in mesh space; the node may scale it.
    const float z = (world.translation() * m_view).z;
    bool clip = z - radius * largestScale(world) <= m_near;
    if (!clip) {
        const core::Mat4 toClip = core::Mat4(world) * m_viewProjection;
        for (int i = 0; i < vertexCount && !clip; ++i) {
            const core::Vec4 v = transformPoint(positions[i], toClip);
            if (!(v.w > kMinW))
                clip = true;
            else
                m_vertices[i] = toBuffer(v.x, v.y, v.z, v.w);
        }
    }
    if (!clip) {
        for (int i = 0; i < indexCount; i += 3) {
            const uint32_t a = indices[i];
            const uint32_t b = indices[i + 1];
            const uint32_t c = indices[i + 2];
            if (a >= static_cast<uint32_t>(vertexCount) || b >= static_cast<uint32_t>(vertexCount) ||
                c >= static_cast<uint32_t>(vertexCount))
                continue;
            rasterizeTriangle(m_vertices[a], m_vertices[b], m_vertices[c]);
        }
        return;
    }
    const core::Mat4x3 toView = world * m_view;
    for (int i = 0; i < vertexCount; ++i)
        m_vertices[i] = positions[i] * toView;
    rasterizeClipped(indices, indexCount, vertexCount);
}

void OcclusionCuller::rasterizeClipped(const uint32_t* indices, int indexCount, int vertexCount)
{
    for (int i = 0; i < indexCount; i += 3) {
        if (indices[i] >= static_cast<uint32_t>(vertexCount) || indices[i + 1] >= static_cast<uint32_t>(vertexCount) ||
            indices[i + 2] >= static_cast<uint32_t>(vertexCount))
            continue;
        const core::Vec3 triangle[3] = {m_vertices[indices[i]], m_vertices[indices[i + 1]], m_vertices[indices[i + 2]]};
        core::Vec3 clipped[4];
        const int n = clipNear(triangle, 3, m_near, clipped);
        if (n < 3)
            continue;
        core::Vec3 points[4];
        for (int k = 0; k < n; ++k) {
            const float w = column(m_projection, 3, clipped[k]);
            points[k] = toBuffer(column(m_projection, 0, clipped[k]), column(m_projection, 1, clipped[k]),
                                 column(m_projection, 2, clipped[k]), w);
        }
        rasterizeTriangle(points[0], points[1], points[2]);
        if (n == 4)
            rasterizeTriangle(points[0], points[2], points[3]);
    }
}

int OcclusionCuller::clipNear(const core::Vec3* in, int n, float nearZ, core::Vec3* out)
{
    int count = 0;
    core::Vec3 p = in[n - 1];
    for (int i = 0; i < n; ++i) {
        const core::Vec3 q = in[i];
        if (p.z > nearZ) {
            out[count++] = p;
            if (q.z < nearZ) {
                const float t = (nearZ - p.z) / (q.z - p.z);
                out[count++] = core::Vec3(p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, nearZ);
            }
        } else if (q.z > nearZ) {
            const float t = (nearZ - q.z) / (p.z - q.z);
            out[count++] = core::Vec3(q.x + (p.x - q.x) * t, q.y + (p.y - q.y) * t, nearZ);
        }
        p = q;
    }
    return count;
}

void OcclusionCuller::rasterizeTriangle(const core::Vec3& a, const core::Vec3& b, const core::Vec3& c)
{
    const int64_t x0 = toBufferInt(a.x), y0 = toBufferInt(a.y);
    const int64_t x1 = toBufferInt(b.x), y1 = toBufferInt(b.y);
    const int64_t x2 = toBufferInt(c.x), y2 = toBufferInt(c.y);
    const int64_t e = (y2 - y0) * (x1 - x0) - (x0 - x2) * (y0 - y1);
    // One winding only; a triangle without area has no depth to interpolate.
    if (e <= 0)
        return;

    const int minX = static_cast<int>(std::max<int64_t>(0, std::min({x0, x1, x2}))) & ~1;
    const int maxX = static_cast<int>(std::min<int64_t>(kWidth, std::max({x0, x1, x2})));
    const int minY = static_cast<int>(std::max<int64_t>(0, std::min({y0, y1, y2}))) & ~1;
    const int maxY = static_cast<int>(std::min<int64_t>(kHeight, std::max({y0, y1, y2})));
    if (minX >= maxX || minY >= maxY)
        return;
    m_rowMaxValid = false;

    // Edge functions: w = A x + B y + C, stepped across the box.
    const int64_t a0 = y1 - y2, b0 = x2 - x1, c0 = y2 * x1 - x2 * y1;
    const int64_t a1 = y2 - y0, b1 = x0 - x2, c1 = x2 * y0 - y2 * x0;
    const int64_t a2 = y0 - y1, b2 = x1 - x0, c2 = x0 * y1 - x1 * y0;
    const float dz1 = (b.z - a.z) / static_cast<float>(e);
    const float dz2 = (c.z - a.z) / static_cast<float>(e);
    const float dzdx = dz1 * static_cast<float>(a1) + dz2 * static_cast<float>(a2);

    int64_t row0 = a0 * minX + b0 * minY + c0;
    int64_t row1 = a1 * minX + b1 * minY + c1;
    int64_t row2 = a2 * minX + b2 * minY + c2;
    for (int y = minY; y < maxY; ++y, row0 += b0, row1 += b1, row2 += b2) {
        int64_t w0 = row0;
        int64_t w1 = row1;
        int64_t w2 = row2;
        float* depth = m_depth.data() + y * kWidth;
        // A row of a triangle is one run: find its start, then step the depth along it until
        // the run ends.
        int x = minX;
        for (; x < maxX && (w0 | w1 | w2) < 0; ++x, w0 += a0, w1 += a1, w2 += a2) {
        }
        float z = a.z + dz1 * static_cast<float>(w1) + dz2 * static_cast<float>(w2);
        for (; x < maxX && (w0 | w1 | w2) >= 0; ++x, w0 += a0, w1 += a1, w2 += a2, z += dzdx) {
            if (z < depth[x])
                depth[x] = z;
        }
    }
}

bool OcclusionCuller::mayBeVisible(const core::Vec3* points, int n, const core::Mat4& viewProjection) const
{
    float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY, minZ = INFINITY;
    for (int i = 0; i < n; ++i) {
        const core::Vec4 v = transformPoint(points[i], viewProjection);
        if (!(v.w > 0))
            return true;
        const float x = v.x / v.w;
        const float y = v.y / v.w;
        const float z = v.z / v.w;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return true;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        minZ = std::min(minZ, z);
    }
    return rectangleShows(minX, maxX, minY, maxY, minZ);
}

bool OcclusionCuller::boxMayBeVisible(const core::Box& box, const core::Mat4& viewProjection) const
{
    // The corners in the order of boxCorner, four to a register: corners 0 to 3 have the
    // smallest x, 4 to 7 the largest; y runs min, min, max, max and z min, max, min, max. Each
    // component is summed in the order of transformPoint, so every value is the same to the
    // bit, and so are the quotients.
    const float* e = viewProjection.m;
    const __m128 y = _mm_setr_ps(box.min.y, box.min.y, box.max.y, box.max.y);
    const __m128 z = _mm_setr_ps(box.min.z, box.max.z, box.min.z, box.max.z);
    __m128 v[2][4];
    for (int c = 0; c < 4; ++c) {
        const __m128 yz = _mm_mul_ps(y, _mm_set1_ps(e[4 + c]));
        const __m128 zz = _mm_mul_ps(z, _mm_set1_ps(e[8 + c]));
        const __m128 t = _mm_set1_ps(e[12 + c]);
        v[0][c] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps(box.min.x * e[c]), yz), zz), t);
        v[1][c] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps(box.max.x * e[c]), yz), zz), t);
    }
    // Any w not above 0 (or not a number) keeps the box.
    const __m128 zero = _mm_setzero_ps();
    if ((_mm_movemask_ps(_mm_cmpgt_ps(v[0][3], zero)) & _mm_movemask_ps(_mm_cmpgt_ps(v[1][3], zero))) != 0xF)
        return true;
    __m128 q[2][3];
    for (int h = 0; h < 2; ++h) {
        for (int c = 0; c < 3; ++c)
            q[h][c] = _mm_div_ps(v[h][c], v[h][3]);
    }
    // A quotient that is infinite or not a number keeps the box: x - x is 0 only for finite x.
    __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(q[0][0], q[0][0]), zero);
    for (int h = 0; h < 2; ++h) {
        for (int c = 0; c < 3; ++c)
            finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(q[h][c], q[h][c]), zero));
    }
    if (_mm_movemask_ps(finite) != 0xF)
        return true;

    auto smallest = [](__m128 a) {
        a = _mm_min_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)));
        a = _mm_min_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(a);
    };
    auto largest = [](__m128 a) {
        a = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)));
        a = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(a);
    };
    const float minX = smallest(_mm_min_ps(q[0][0], q[1][0]));
    const float maxX = largest(_mm_max_ps(q[0][0], q[1][0]));
    const float minY = smallest(_mm_min_ps(q[0][1], q[1][1]));
    const float maxY = largest(_mm_max_ps(q[0][1], q[1][1]));
    const float minZ = smallest(_mm_min_ps(q[0][2], q[1][2]));
    return rectangleShows(minX, maxX, minY, maxY, minZ);
}

bool OcclusionCuller::rectangleShows(float minX, float maxX, float minY, float maxY, float minZ) const
{
    const int left = std::clamp(toBufferInt(minX * 64 + 64) - 1, 0, kWidth - 1);
    const int right = std::clamp(toBufferInt(maxX * 64 + 64) + 1, 0, kWidth - 1);
    const int top = std::clamp(toBufferInt(35 - maxY * 35) - 1, 0, kHeight - 1);
    const int bottom = std::clamp(toBufferInt(35 - minY * 35) + 1, 0, kHeight - 1);
    if (left > right || top > bottom)
        return false;
    // Each row's largest value from left to right: the larger of two runs of the largest power
    // of two that fits, one from each end. The runs' maxima are stored a column at a time, so
    // four rows are compared at once.
    const int span = right - left + 1;
    const int level = 31 - __builtin_clz(static_cast<unsigned>(span));
    const float* columns = m_rowMax.data() + level * kWidth * kColumnStride;
    const float* first = columns + left * kColumnStride;
    const float* second = columns + (right - (1 << level) + 1) * kColumnStride;
    const __m128 depth = _mm_set1_ps(minZ);
    for (int y = top; y <= bottom; y += 4) {
        int behind = _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(first + y), depth),
                                               _mm_cmpgt_ps(_mm_loadu_ps(second + y), depth)));
        if (bottom - y < 3)
            behind &= (1 << (bottom - y + 1)) - 1;
        if (behind)
            return true;
    }
    return false;
}

void OcclusionCuller::updateRowMaxima()
{
    if (m_rowMaxValid)
        return;
    // Level 0 is the buffer turned to columns; level k holds at column x the largest of the
    // 2^k values from x on, the larger of two columns of level k - 1 (in the comparison the
    // row-major build made: four at a time, then one by one for the last columns).
    float* columns = m_rowMax.data();
    const float* depth = m_depth.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            columns[x * kColumnStride + y] = depth[y * kWidth + x];
    }
    for (int level = 1; level < kRowLevels; ++level) {
        const float* below = m_rowMax.data() + (level - 1) * kWidth * kColumnStride;
        float* out = m_rowMax.data() + level * kWidth * kColumnStride;
        const int half = 1 << (level - 1);
        const int count = kWidth - (1 << level) + 1;
        const int fours = count / 4 * 4;
        for (int x = 0; x < count; ++x) {
            const float* a = below + x * kColumnStride;
            const float* b = a + half * kColumnStride;
            float* to = out + x * kColumnStride;
            if (x < fours) {
                for (int y = 0; y < kColumnStride; y += 4)
                    _mm_storeu_ps(to + y, _mm_max_ps(_mm_loadu_ps(a + y), _mm_loadu_ps(b + y)));
            } else {
                for (int y = 0; y < kHeight; ++y)
                    to[y] = std::max(a[y], b[y]);
            }
        }
    }
    m_rowMaxValid = true;
}

namespace {

// Corner k of the box: bit 2 picks max x, bit 1 max y, bit 0 max z.
core::Vec3 boxCorner(const core::Box& box, int k)
{
    return core::Vec3(k & 4 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 1 ? box.max.z : box.min.z);
}

} // namespace

int OcclusionCuller::_OcclusionCullTestPointLight(LightEntity* light, Camera* camera)
{
    core::ProfilerScope scope(kTestPointLightBlock);
    updateRowMaxima();
    // The pyramids from each face of the light's box to its centre, in the order +X, -X, +Y,
    // -Y, +Z, -Z.
    static const int kFaces[6][4] = {{4, 5, 6, 7}, {0, 1, 2, 3}, {2, 3, 6, 7}, {0, 1, 4, 5}, {1, 3, 5, 7}, {0, 2, 4, 6}};
    const core::Box box = light->getWorldBounds();
    const core::Vec3 centre = (box.min + box.max) * 0.5f;
    const core::Mat4& viewProjection = camera->getViewProjectionMatrix();
    int mask = 0;
    for (int face = 0; face < 6; ++face) {
        core::Vec3 points[5];
        for (int k = 0; k < 4; ++k)
            points[k] = boxCorner(box, kFaces[face][k]);
        points[4] = centre;
        if (mayBeVisible(points, 5, viewProjection))
            mask |= 1 << face;
    }
    return mask;
}

int OcclusionCuller::_OcclusionCullTestAABBs(RenderEntity** entities, int count, Camera* camera)
{
    core::ProfilerScope scope(kTestAABBsBlock);
    updateRowMaxima();
    const core::Mat4& viewProjection = camera->getViewProjectionMatrix();
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        // The entities lie all over the heap; their first lines are fetched a few steps ahead.
        if (i + kFetchAhead < count) {
            const char* ahead = reinterpret_cast<const char*>(entities[i + kFetchAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        RenderEntity* entity = entities[i];
        bool visible = entity->isUnbounded();
        if (!visible)
            visible = boxMayBeVisible(entity->getWorldBounds(), viewProjection);
        // Swapped rather than overwritten, so the dropped entities stay in the list behind.
        if (visible)
            std::swap(entities[kept++], entities[i]);
    }
    return kept;
}

} // namespace engine
