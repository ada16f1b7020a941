/*
 * Creates the textures, meshes, material and font that stand in when a scene brings none, and
 * publishes them as bare globals. The arrays in the class own the objects and the globals merely
 * borrow them, so a global is valid for as long as its owner's array holds the object. The
 * constructor fills both and release empties both, whether from the destructor or from a
 * constructor that fails part way. Passes choose between a material's own texture and one of these
 * through textureOrDefault.
 */
#include "engine/gl/RendererDefaultsGL.h"

#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/DefaultImages.h"

namespace engine {

RenderableTextureGL* g_blackTextureGL = nullptr;
RenderableTextureGL* g_greyTextureGL = nullptr;
RenderableTextureGL* g_whiteTextureGL = nullptr;
RenderableTextureGL* g_flatNormalTextureGL = nullptr;
RenderableTextureGL* g_rotationTextureGL = nullptr;
RenderableTextureGL* g_noiseTextureGL = nullptr;
RenderableMeshGL* g_sphereMeshGL = nullptr;
RenderableMeshGL* g_coneMeshGL = nullptr;
Material* g_defaultMaterialGL = nullptr;
Font* g_defaultFontGL = nullptr;

RendererDefaultsGL::RendererDefaultsGL()
{
    // A destructor does not run for an object whose constructor throws. Without this catch, the
    // globals set so far would outlive the objects they point to.
    try {
        auto texture = [&](const core::Image& image, bool mipmaps) {
            RenderableTextureGL* t = new RenderableTextureGL;
            // Owned before the image is uploaded, so a throw from createFromImage does not leak
            // the texture.
            m_textures.push_back(core::SharedPtr<RenderableTextureGL>(t));
            t->createFromImage(image, mipmaps);
            return t;
        };
        auto texel = [](const core::Color& color) {
            core::Image image(1, 1);
            image.setPixel(0, 0, color);
            return image;
        };
        g_blackTextureGL = texture(texel(core::Color(0, 0, 0, 255)), true);
        g_greyTextureGL = texture(texel(core::Color(64, 64, 64, 255)), true);
        g_whiteTextureGL = texture(texel(core::Color(255, 255, 255, 255)), true);
        g_flatNormalTextureGL = texture(texel(core::Color(0, 128, 0, 128)), true);
        g_rotationTextureGL = texture(makeRotationImage(), true);
        g_noiseTextureGL = texture(makeNoiseImage(), false);

        auto mesh = [&](Mesh* cpu) {
            // The CPU mesh is just the source for init and is deleted when the lambda ends, also
            // on a throw.
            core::ScopedPtr<Mesh> source(cpu);
            RenderableMeshGL* m = new RenderableMeshGL;
            m_meshes.push_back(core::SharedPtr<RenderableMeshGL>(m));
            m->init(source.get(), false);
            return m;
        };
        g_sphereMeshGL = mesh(Mesh::createSphere(2));
        g_coneMeshGL = mesh(Mesh::createCone(10));

        Material* material = Material::getMaterialByName("default");
        m_materials.push_back(core::SharedPtr<Material>(material));
        g_defaultMaterialGL = material;

        Font* font = new Font(1);
        m_fonts.push_back(core::SharedPtr<Font>(font));
        g_defaultFontGL = font;
    } catch (...) {
        release();
        throw;
    }
}

RendererDefaultsGL::~RendererDefaultsGL()
{
    release();
}

void RendererDefaultsGL::release()
{
    // The globals are nulled before the owners let go, so none of them points to a deleted object
    // in between.
    g_defaultFontGL = nullptr;
    g_defaultMaterialGL = nullptr;
    g_sphereMeshGL = g_coneMeshGL = nullptr;
    g_blackTextureGL = g_greyTextureGL = g_whiteTextureGL = g_flatNormalTextureGL = nullptr;
    g_rotationTextureGL = g_noiseTextureGL = nullptr;
    m_fonts.clear();
    m_materials.clear();
    m_meshes.clear();
    m_textures.clear();
}

// The fallback also serves a handle whose getTexture is null. The result is null when the fallback
// is null or empty too, so callers must allow for that. A non-null texture must really be a
// RenderableTextureGL, as the cast is unchecked.
TextureGL* textureOrDefault(RenderableTexture* texture, RenderableTextureGL* fallback, bool use)
{
    TextureGL* chosen = use && texture ? static_cast<RenderableTextureGL*>(texture)->getTexture() : nullptr;
    if (!chosen && fallback)
        chosen = fallback->getTexture();
    return chosen;
}

} // namespace engine
