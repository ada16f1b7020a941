// The GL 2D drawing object behind g_graphics: render target, viewport, clear, textured
// rectangles and blits through a material whose shader's first program is a post-process one.
#pragma once

#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/scene/Graphics.h"

namespace engine {

class RenderContextGL;

class GraphicsGL final : public Graphics
{
public:
    explicit GraphicsGL(RenderContextGL* context);
    ~GraphicsGL();
    GraphicsGL(const GraphicsGL&) = delete;
    GraphicsGL& operator=(const GraphicsGL&) = delete;

    using Graphics::drawRect;
    void setRenderTarget(RenderableTexture* target) override;
    void setViewport(int x, int y, int width, int height) override;
    void clear(const core::Color& color) override;
    void drawRect(RenderableTexture* texture, const core::Vec2& position, const core::Vec2& size,
                  Material* material) override;
    void drawRect(Material* material) override;
    void blit(RenderableTexture* source, RenderableTexture* target, Material* material) override;

    Material* getDefaultMaterial() const { return m_material.get(); }

private:
    void applyMaterial(Material* material, const core::Mat4& transform);

    RenderContextGL* m_context;
    core::SharedPtr<RenderableShaderGL> m_shader;
    core::SharedPtr<Material> m_material;
};

} // namespace engine
