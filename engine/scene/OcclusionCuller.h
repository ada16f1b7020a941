// A small software depth buffer: the occluders' coarse meshes are rasterised into it, then
// the gathered entities' boxes (and the cube faces of point lights) are tested against it, so
// that hidden ones cost no GPU work. CPU only, main thread, inside renderScene.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/Vec"

#include <cstdint>

namespace engine {

class Camera;
class LightEntity;
class Mesh;
class RenderEntity;

class OcclusionCuller
{
public:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 70;

    OcclusionCuller();
    OcclusionCuller(const OcclusionCuller&) = delete;
    OcclusionCuller& operator=(const OcclusionCuller&) = delete;

    // Clears the buffer and rasterises every occluder entity of the list (the render queue's
    // occluder list) for the camera; other entities and occluders without a mesh or node are
    // passed over.
    void _RenderOccluders(RenderEntity* const* occluders, int count, Camera* camera);
    // Moves the entities that may be visible to the front, in their order, and returns their
    // number; the others follow them. Unbounded entities and boxes reaching behind the camera
    // always stay.
    int _OcclusionCullTestAABBs(RenderEntity** entities, int count, Camera* camera);
    // Bit i set for cube face i (+X, -X, +Y, -Y, +Z, -Z) of the light's box that may be seen.
    int _OcclusionCullTestPointLight(LightEntity* light, Camera* camera);

    // The steps of _RenderOccluders: the buffer cleared to 1.0 and the camera's matrices taken,
    // then one mesh (slot 0 Float x 3, triangle-list indices) placed by its world matrix, its
    // bounding radius in mesh space. Other position layouts and triangles naming a missing
    // vertex are skipped.
    void beginOccluders(Camera* camera);
    void renderOccluder(const Mesh& mesh, const core::Mat4x3& world, float radius);
    // One triangle of buffer points (column, row, depth); only the clockwise winding on the
    // buffer (rows grow downwards) is drawn.
    void rasterizeTriangle(const core::Vec3& a, const core::Vec3& b, const core::Vec3& c);
    // Sutherland-Hodgman against z = nearZ, keeping z > nearZ; out needs n + 1 slots. Returns
    // the output count.
    static int clipNear(const core::Vec3* in, int n, float nearZ, core::Vec3* out);

    // Row-major, row 0 at the top: normalised depth, 1.0 the far plane.
    const float* getDepthBuffer() const { return m_depth.data(); }
    float getDepth(int column, int row) const { return m_depth.data()[row * kWidth + column]; }

private:
    // Row maxima over runs of 1, 2, 4, ... 128 pixels, stored column by column; level 0 holds
    // the buffer itself.
    static constexpr int kRowLevels = 8;
    // Floats from one column of a level to the next: the rows, padded to a multiple of four.
    static constexpr int kColumnStride = 72;

    // Whether the points' screen rectangle shows some buffer value behind their nearest depth.
    bool mayBeVisible(const core::Vec3* points, int n, const core::Mat4& viewProjection) const;
    // The same for the box's eight corners, four at a time.
    bool boxMayBeVisible(const core::Box& box, const core::Mat4& viewProjection) const;
    // Whether the buffer holds a value behind the depth in the rectangle of the normalised
    // coordinates (widened by a pixel on every side).
    bool rectangleShows(float minX, float maxX, float minY, float maxY, float minZ) const;
    // Every row's maxima over runs of each power of two, so that a test reads two values a row.
    void updateRowMaxima();
    void rasterizeClipped(const uint32_t* indices, int indexCount, int vertexCount);

    core::Array<float> m_depth;
    core::Array<float> m_rowMax;
    bool m_rowMaxValid;
    core::Array<core::Vec3> m_vertices;
    float m_near;
    core::Mat4x3 m_view;
    core::Mat4 m_projection;
    core::Mat4 m_viewProjection;
};

} // namespace engine
