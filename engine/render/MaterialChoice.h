// Which material and which shader set a mesh entity's sub-mesh draws with, on every back end.
#pragma once

#include "engine/assets/Material.h"
#include "engine/scene/MeshEntity.h"

namespace engine {

class RenderableShader;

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
