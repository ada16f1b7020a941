// The built-in resources that the GL passes fall back on, each published in a process-wide
// pointer while its owner lives.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"

namespace engine {

class Font;
class Material;
class RenderableMeshGL;
class RenderableTexture;
class RenderableTextureGL;
class TextureGL;

extern RenderableTextureGL* g_blackTextureGL;
extern RenderableTextureGL* g_greyTextureGL;
extern RenderableTextureGL* g_whiteTextureGL;
extern RenderableTextureGL* g_flatNormalTextureGL;
extern RenderableTextureGL* g_rotationTextureGL;
extern RenderableTextureGL* g_noiseTextureGL;
extern RenderableMeshGL* g_sphereMeshGL;
extern RenderableMeshGL* g_coneMeshGL;
extern Material* g_defaultMaterialGL;
extern Font* g_defaultFontGL;

// A material's texture, or the fallback when it has none or its switch (use) is off.
TextureGL* textureOrDefault(RenderableTexture* texture, RenderableTextureGL* fallback, bool use);

class RendererDefaultsGL
{
public:
    // Needs a current GL context; creation failures propagate.
    RendererDefaultsGL();
    // Releases fonts, materials, meshes, textures in that order and nulls every pointer.
    ~RendererDefaultsGL();
    RendererDefaultsGL(const RendererDefaultsGL&) = delete;
    RendererDefaultsGL& operator=(const RendererDefaultsGL&) = delete;

private:
    void release();

    core::Array<core::SharedPtr<RenderableTextureGL>> m_textures;
    core::Array<core::SharedPtr<RenderableMeshGL>> m_meshes;
    core::Array<core::SharedPtr<Material>> m_materials;
    core::Array<core::SharedPtr<Font>> m_fonts;
};

} // namespace engine
