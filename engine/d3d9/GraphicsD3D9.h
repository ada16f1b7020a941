// The Direct3D 9 2D drawing object behind g_graphics: render target, viewport, clear, textured
// rectangles and blits through a material whose shader set's post-process pair draws them.
#pragma once

#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/scene/Graphics.h"

namespace d3d {
class SwapChain;
} // namespace d3d

namespace engine {

class RenderContextD3D9;

class GraphicsD3D9 final : public Graphics
{
public:
    // The built-in pair: a vertex shader that maps the full-screen quad through "g_transform"
    // with texture coordinates 0..1 (v down), and a pixel shader that samples "g_sourceTex".
    static const char* const kVertexShaderSource;
    static const char* const kPixelShaderSource;

    explicit GraphicsD3D9(RenderContextD3D9* context);
    ~GraphicsD3D9();
    GraphicsD3D9(const GraphicsD3D9&) = delete;
    GraphicsD3D9& operator=(const GraphicsD3D9&) = delete;

    using Graphics::drawRect;
    void setRenderTarget(RenderableTexture* target) override;
    void setViewport(int x, int y, int width, int height) override;
    void clear(const core::Color& color) override;
    void drawRect(RenderableTexture* texture, const core::Vec2& position, const core::Vec2& size,
                  Material* material) override;
    void drawRect(Material* material) override;
    void blit(RenderableTexture* source, RenderableTexture* target, Material* material) override;

    // The renderer's resize swap chain (not owned), the window's target while it is set.
    void setSwapChain(d3d::SwapChain* swapChain) { m_swapChain = swapChain; }
    d3d::SwapChain* getSwapChain() const { return m_swapChain; }
    Material* getDefaultMaterial() const { return m_material.get(); }
    RenderableShaderD3D9* getShader() const { return m_shader.get(); }

private:
    void applyMaterial(Material* material, const core::Mat4& transform);
    // Whether the bound depth-stencil surface is at least as large as render target 0.
    bool depthCoversTarget() const;

    RenderContextD3D9* m_context;
    core::SharedPtr<RenderableShaderD3D9> m_shader;
    core::SharedPtr<Material> m_material;
    d3d::SwapChain* m_swapChain = nullptr;
    // The size of the last texture made the target here; 0 while the window's target is set.
    int m_targetWidth = 0;
    int m_targetHeight = 0;
};

} // namespace engine
