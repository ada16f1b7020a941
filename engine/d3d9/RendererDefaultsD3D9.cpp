/*
 * Creates the shared fallback resources in the constructor and drops them in release, which serves
 * both the destructor and a constructor that fails. Each object is first stored in an owning array
 * and, once it is ready, published through a global pointer that owns nothing. The pointers are
 * therefore valid only while the RendererDefaultsD3D9 object lives. One such object should exist
 * at a time: a second would overwrite the pointers, and destroying either would null them for
 * both.
 */
#include "engine/d3d9/RendererDefaultsD3D9.h"

#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/render/DefaultImages.h"

namespace engine {

// These are borrowed pointers, null before construction and after release. Users must not delete
// them or keep copies beyond the owner's life.
RenderableTextureD3D9* g_blackTextureD3D9 = nullptr;
RenderableTextureD3D9* g_greyTextureD3D9 = nullptr;
RenderableTextureD3D9* g_whiteTextureD3D9 = nullptr;
RenderableTextureD3D9* g_flatNormalTextureD3D9 = nullptr;
RenderableTextureD3D9* g_rotationTextureD3D9 = nullptr;
RenderableTextureD3D9* g_noiseTextureD3D9 = nullptr;
RenderableMeshD3D9* g_sphereMeshD3D9 = nullptr;
RenderableMeshD3D9* g_coneMeshD3D9 = nullptr;
Material* g_defaultMaterialD3D9 = nullptr;
RenderableShaderD3D9* g_defaultShaderD3D9 = nullptr;
Font* g_defaultFontD3D9 = nullptr;

RendererDefaultsD3D9::RendererDefaultsD3D9()
{
    try {
        // One level, no mip chain, unlike the GL twin; rows copied at the locked pitch.
        auto texture = [&](const core::Image& image) {
            RenderableTextureD3D9* t = new RenderableTextureD3D9;
            // Owned before it is filled: if createFromImage throws, the array already holds the
            // texture and release drops it.
            m_textures.push_back(core::SharedPtr<RenderableTextureD3D9>(t));
            t->createFromImage(image, false);
            return t;
        };
        // One texel is enough for a constant colour, as sampling gives the same value at any
        // coordinate.
        auto texel = [](const core::Color& color) {
            core::Image image(1, 1);
            image.setPixel(0, 0, color);
            return image;
        };
        g_blackTextureD3D9 = texture(texel(core::Color(0, 0, 0, 255)));
        // 128 where the GL twin uses 64.
        g_greyTextureD3D9 = texture(texel(core::Color(128, 128, 128, 255)));
        g_whiteTextureD3D9 = texture(texel(core::Color(255, 255, 255, 255)));
        g_flatNormalTextureD3D9 = texture(texel(core::Color(0, 128, 0, 128)));
        g_rotationTextureD3D9 = texture(makeRotationImage());
        g_noiseTextureD3D9 = texture(makeNoiseImage());

        auto mesh = [&](Mesh* cpu) {
            // The CPU mesh is just the source for init and is deleted when the lambda ends, also
            // if init throws.
            core::ScopedPtr<Mesh> source(cpu);
            RenderableMeshD3D9* m = new RenderableMeshD3D9;
            m_meshes.push_back(core::SharedPtr<RenderableMeshD3D9>(m));
            m->init(source.get(), false);
            return m;
        };
        g_sphereMeshD3D9 = mesh(Mesh::createSphere(2));
        g_coneMeshD3D9 = mesh(Mesh::createCone(10));

        Material* material = Material::getMaterialByName("default");
        // This material is looked up by name, not created here; the reference in the array keeps
        // it while the global points to it.
        m_materials.push_back(core::SharedPtr<Material>(material));
        g_defaultMaterialD3D9 = material;

        RenderableShaderD3D9* shader = new RenderableShaderD3D9;
        m_shaders.push_back(core::SharedPtr<RenderableShaderD3D9>(shader));
        shader->initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
        g_defaultShaderD3D9 = shader;

        Font* font = new Font(1);
        m_fonts.push_back(core::SharedPtr<Font>(font));
        g_defaultFontD3D9 = font;
    } catch (...) {
        // A destructor does not run for an object whose constructor threw. Without this call the
        // globals set so far would point to resources that the member arrays are about to destroy.
        release();
        throw;
    }
}

RendererDefaultsD3D9::~RendererDefaultsD3D9()
{
    release();
}

void RendererDefaultsD3D9::release()
{
    // The pointers are nulled before the arrays are cleared, so no global refers to a destroyed
    // object at any moment. The arrays are then emptied in the reverse of the order in which they
    // were filled. A partly built set needs no special case, as its remaining pointers are already
    // null and its remaining arrays empty.
    g_defaultFontD3D9 = nullptr;
    g_defaultShaderD3D9 = nullptr;
    g_defaultMaterialD3D9 = nullptr;
    g_sphereMeshD3D9 = g_coneMeshD3D9 = nullptr;
    g_blackTextureD3D9 = g_greyTextureD3D9 = g_whiteTextureD3D9 = g_flatNormalTextureD3D9 = nullptr;
    g_rotationTextureD3D9 = g_noiseTextureD3D9 = nullptr;
    m_fonts.clear();
    m_shaders.clear();
    m_materials.clear();
    m_meshes.clear();
    m_textures.clear();
}

} // namespace engine
