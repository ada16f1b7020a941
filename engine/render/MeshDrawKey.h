// The sort key of an opaque sub-mesh draw, the same on every back end: program, material, entity
// (its queue position), sub-mesh, compared in that order so that no field can run into the next.
// A back end without linked programs leaves the program 0, or numbers its shader pairs there.
// The one collector of those keys, for every opaque pass and the shadow casters.
#pragma once

#include "core/src/Array"
#include "engine/render/MaterialChoice.h"
#include "engine/resources/RenderableMesh.h"

#include <algorithm>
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

// The program field of a sub-mesh a pass leaves out.
const int kNoDrawProgram = -1;

// Fills keys with the sorted draws of the entities' sub-meshes. An entity without a mesh or a
// node draws nothing. programsOf(entity) is asked once an entity and gives a function
// (sub-mesh k, material) -> the key's program, 0..65535, or kNoDrawProgram to leave the
// sub-mesh out; the material is the entity's for k, else fallback (a null one leaves it out).
template <class ProgramsOf>
void collectMeshDrawKeys(core::Array<MeshDrawKey>& keys, RenderEntity* const* entities, int count, Material* fallback,
                         ProgramsOf&& programsOf)
{
    keys.resize(0);
    for (int j = 0; j < count; ++j) {
        MeshEntity* entity = static_cast<MeshEntity*>(entities[j]);
        RenderableMesh* mesh = entity->getMesh();
        if (!mesh || !entity->getNode())
            continue;
        auto programOf = programsOf(entity);
        const int subMeshes = mesh->getSubMeshCount();
        for (int k = 0; k < subMeshes; ++k) {
            Material* material = materialOf(entity, k, fallback);
            if (!material)
                continue;
            const int program = programOf(k, material);
            if (program < 0)
                continue;
            keys.push_back(MeshDrawKey{uint16_t(program), material->getListIndex(), j, k});
        }
    }
    std::sort(keys.begin(), keys.end());
}

} // namespace engine
