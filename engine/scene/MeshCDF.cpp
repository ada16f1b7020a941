/*
 * Turns a mesh's triangle areas into a running sum from 0 to about 1, so that a uniform random
 * number can be mapped to a triangle in proportion to its area. The constructor does the summing
 * once, and pickTriangle is then a binary search. Callers check isUsable first, since without a
 * finite positive total the array is not normalised.
 */
#include "engine/scene/MeshCDF.h"

#include "engine/assets/Mesh.h"

#include <algorithm>
#include <cmath>

namespace engine {

MeshCDF::MeshCDF(Mesh* mesh) : m_mesh(mesh), m_hasArea(false)
{
    if (!mesh)
        return;
    const core::Array<uint32_t>& indices = mesh->getIndices();
    const int triangles = indices.size() / 3;
    m_cumulativeAreas.resize(triangles, 0.0f);
    const core::Vec3* positions =
        static_cast<const core::Vec3*>(mesh->getVertexArray(Mesh::Position, Float, 3));
    if (!positions || triangles == 0)
        return;
    const uint32_t vertices = static_cast<uint32_t>(mesh->getNumVertices());
    const uint32_t* index = indices.data();
    float* areas = m_cumulativeAreas.data();
    float total = 0;
    for (int i = 0; i < triangles; ++i, index += 3) {
        if (index[0] >= vertices || index[1] >= vertices || index[2] >= vertices)
            continue;
        const core::Vec3& p0 = positions[index[0]];
        // This is twice the triangle's area, but the factor cancels in the division by total.
        // Lengths of 1 and 3 become 0.25 and 1.
        areas[i] = core::cross(positions[index[1]] - p0, positions[index[2]] - p0).length();
        total += areas[i];
    }
    m_hasArea = total > 0 && std::isfinite(total);
    if (!m_hasArea)
        return;
    areas[0] /= total;
    for (int i = 1; i < triangles; ++i)
        areas[i] = areas[i] / total + areas[i - 1];
}

MeshCDF::~MeshCDF() {}

bool MeshCDF::isUsable() const
{
    // m_hasArea is only set for a mesh that exists, so testing it first guards the calls on
    // m_mesh.
    return m_hasArea && m_mesh->getVertexArray(Mesh::Position, Float, 3) &&
           m_mesh->getVertexArray(Mesh::Normal, Float, 3);
}

int MeshCDF::pickTriangle(float u) const
{
    const float* begin = m_cumulativeAreas.data();
    const float* end = begin + m_cumulativeAreas.size();
    // A triangle without area repeats the sum before it, so the search passes over it.
    const float* hit = std::upper_bound(begin, end, u);
    return hit == end ? 0 : static_cast<int>(hit - begin);
}

} // namespace engine
