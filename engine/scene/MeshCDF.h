// The area-weighted distribution of a mesh's triangles that mesh emitters draw from: one
// cumulative area fraction per triangle of the index list, read as consecutive triangles.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"

namespace engine {

class Mesh;

class MeshCDF
{
public:
    // Shares the mesh (null gives an empty distribution). A triangle that names an index past
    // the vertices has no area.
    explicit MeshCDF(Mesh* mesh);
    virtual ~MeshCDF();

    MeshCDF(const MeshCDF&) = delete;
    MeshCDF& operator=(const MeshCDF&) = delete;

    Mesh* getMesh() const { return m_mesh.get(); }
    const core::Array<float>& getCumulativeAreas() const { return m_cumulativeAreas; }

    // Emission needs triangles with a positive total area, and Float x 3 positions and
    // normals.
    bool isUsable() const;
    // The first triangle whose cumulative area exceeds u; 0 when none does.
    int pickTriangle(float u) const;

private:
    core::SharedPtr<Mesh> m_mesh;
    core::Array<float> m_cumulativeAreas;
    bool m_hasArea;
};

} // namespace engine
