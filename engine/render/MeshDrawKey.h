// The sort key of an opaque sub-mesh draw, the same on every back end: program, material, entity
// (its queue position), sub-mesh, compared in that order so that no field can run into the next.
// A back end without linked programs leaves the program 0.
#pragma once

#include <cstdint>

namespace engine {

struct MeshDrawKey
{
    uint16_t program;
    int32_t material;
    int32_t entity;
    int32_t subMesh;

    bool operator<(const MeshDrawKey& other) const
    {
        if (program != other.program)
            return program < other.program;
        if (material != other.material)
            return material < other.material;
        if (entity != other.entity)
            return entity < other.entity;
        return subMesh < other.subMesh;
    }
};

} // namespace engine
