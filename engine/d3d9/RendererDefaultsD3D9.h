// The built-in resources that the Direct3D 9 passes fall back on, each published in a
// process-wide pointer while its owner lives: six managed one-level textures, the light
// volumes, the "default" material, the default light pre-pass shader set and font 1.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"

namespace engine {

class Font;
class Material;
class RenderableMeshD3D9;
class RenderableShaderD3D9;
class RenderableTextureD3D9;

extern RenderableTextureD3D9* g_blackTextureD3D9;
extern RenderableTextureD3D9* g_greyTextureD3D9;
extern RenderableTextureD3D9* g_whiteTextureD3D9;
extern RenderableTextureD3D9* g_flatNormalTextureD3D9;
extern RenderableTextureD3D9* g_rotationTextureD3D9;
extern RenderableTextureD3D9* g_noiseTextureD3D9;
extern RenderableMeshD3D9* g_sphereMeshD3D9;
extern RenderableMeshD3D9* g_coneMeshD3D9;
extern Material* g_defaultMaterialD3D9;
extern RenderableShaderD3D9* g_defaultShaderD3D9;
extern Font* g_defaultFontD3D9;

class RendererDefaultsD3D9
{
public:
    // Needs the current device; compiles the default light pre-pass set (20 shaders). Failures
    // propagate with nothing left behind.
    RendererDefaultsD3D9();
    // Releases fonts, shaders, materials, meshes, textures in that order and nulls every pointer.
    ~RendererDefaultsD3D9();
    RendererDefaultsD3D9(const RendererDefaultsD3D9&) = delete;
    RendererDefaultsD3D9& operator=(const RendererDefaultsD3D9&) = delete;

private:
    void release();

    core::Array<core::SharedPtr<RenderableTextureD3D9>> m_textures;
    core::Array<core::SharedPtr<RenderableMeshD3D9>> m_meshes;
    core::Array<core::SharedPtr<Material>> m_materials;
    core::Array<core::SharedPtr<RenderableShaderD3D9>> m_shaders;
    core::Array<core::SharedPtr<Font>> m_fonts;
};

} // namespace engine
