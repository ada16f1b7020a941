// The shadow-caster draws every GL shadow pass shares: the casters' shadow sub-meshes sorted by
// program, material, entity and sub-mesh, and the casters whose every sub-mesh is a plain
// triangle list drawn whole, sorted by program and entity, each with the shadow programs of the
// mesh shaders.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "engine/gl/MeshDrawGL.h"

#include <cstdint>

namespace engine {

class RenderContextGL;
class RenderEntity;
class RenderableShaderGL;

class ShadowCastersGL
{
public:
    // The casters draw with the shadow programs of meshShaders, which outlive this object.
    ShadowCastersGL(RenderContextGL* context, RenderableShaderGL* meshShaders);
    ShadowCastersGL(const ShadowCastersGL&) = delete;
    ShadowCastersGL& operator=(const ShadowCastersGL&) = delete;

    // Into the bound shadow target, with the shadow programs from programOffset (32 point and
    // spot, 64 directional); staticOnly keeps the entities with the StaticShadow flag. Counts one
    // shadow segment per draw.
    void draw(RenderEntity* const* casters, int count, const core::Mat4x3& view, const core::Mat4& projection,
              float invLightRange, bool staticOnly, int programOffset);

private:
    // A whole-mesh shadow draw, sorted by program, then entity.
    struct WholeMeshKey
    {
        uint16_t program;
        int32_t entity;

        bool operator<(const WholeMeshKey& other) const
        {
            return program != other.program ? program < other.program : entity < other.entity;
        }
    };

    RenderContextGL* m_context;
    RenderableShaderGL* m_meshShaders;
    // The work lists, emptied and refilled by each draw.
    core::Array<MeshDrawKey> m_shadowKeys;
    core::Array<WholeMeshKey> m_wholeMeshKeys;
};

} // namespace engine
