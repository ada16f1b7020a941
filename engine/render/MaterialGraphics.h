// The 2D draws every back end makes alike: each hands the material (the default one when null)
// its source texture and transform, then covers one full-screen quad with it. A back end gives
// the default material and the quad's draw in its own API's terms.
#pragma once

#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/scene/Graphics.h"

namespace engine {

class MaterialGraphics : public Graphics
{
public:
    using Graphics::drawRect;
    void drawRect(RenderableTexture* texture, const core::Vec2& position, const core::Vec2& size,
                  Material* material) final;
    void drawRect(Material* material) final;
    void blit(RenderableTexture* source, RenderableTexture* target, Material* material) final;

    Material* getDefaultMaterial() const { return m_material.get(); }

protected:
    // blitSampler names the parameter that blit hands its source to; drawRect's is "g_sourceTex".
    explicit MaterialGraphics(const char* blitSampler) : m_blitSampler(blitSampler) {}
    ~MaterialGraphics() = default;

    // The material's states, shaders and parameters with the transform, then the quad.
    virtual void drawQuad(Material* material, const core::Mat4& transform) = 0;

    // Made by the back end over its built-in shader; it goes before that shader.
    core::SharedPtr<Material> m_material;

private:
    const char* m_blitSampler;
};

} // namespace engine
