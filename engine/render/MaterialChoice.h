// Which material and which shader set a mesh entity's sub-mesh draws with, on every back end.
#pragma once

#include "engine/assets/Material.h"
#include "engine/scene/MeshEntity.h"

namespace engine {

class RenderableShader;

// The light pre-pass frame's mesh passes by the sub-meshes each draws: the geometry pass every
// opaque one, the material pass's two halves (either side of the ambient occlusion filter) the
// opaque ones with and without ambient occlusion, the transparent layers the translucent ones.
enum MeshPass
{
    MeshPassGeometry = 0,
    MeshPassOccluded = 1,
    MeshPassUnoccluded = 2,
    MeshPassTranslucent = 3,
};

// The entity's material for sub-mesh k, or the back end's fallback where it has none.
inline Material* materialOf(const MeshEntity* entity, int k, Material* fallback)
{
    const auto& materials = entity->getMaterials();
    if (k < materials.size() && materials[k].get())
        return materials[k].get();
    return fallback;
}

// The shader set of a draw: the dissolve set while dissolving, else the material's own, else the
// mesh shaders.
inline RenderableShader* shaderSetOf(const Material* material, float dissolve, RenderableShader* meshShaders,
                                     RenderableShader* dissolveShaders)
{
    if (dissolve > 0)
        return dissolveShaders;
    RenderableShader* own = material->m_shader.get();
    return own ? own : meshShaders;
}

} // namespace engine
