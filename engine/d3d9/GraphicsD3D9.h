// The Direct3D 9 2D drawing object behind g_graphics: render target, viewport, clear, textured
// rectangles and blits through a material whose shader set's post-process pair draws them.
#pragma once

#include "core/src/SharedPtr"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/render/MaterialGraphics.h"

namespace d3d {
class SwapChain;
} // namespace d3d

namespace engine {

class RenderContextD3D9;

class GraphicsD3D9 final : public MaterialGraphics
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

    void setRenderTarget(RenderableTexture* target) override;
    void setViewport(int x, int y, int width, int height) override;
    void clear(const core::Color& color) override;

    // The renderer's resize swap chain (not owned), the window's target while it is set.
    void setSwapChain(d3d::SwapChain* swapChain) { m_swapChain = swapChain; }
    d3d::SwapChain* getSwapChain() const { return m_swapChain; }
    RenderableShaderD3D9* getShader() const { return m_shader.get(); }

private:
    void drawQuad(Material* material, const core::Mat4& transform) override;
    // Whether the bound depth-stencil surface is at least as large as render target 0.
    bool depthCoversTarget() const;

    RenderContextD3D9* m_context;
    core::SharedPtr<RenderableShaderD3D9> m_shader;
    d3d::SwapChain* m_swapChain = nullptr;
    // The size of the last texture made the target here; 0 while the window's target is set.
    int m_targetWidth = 0;
    int m_targetHeight = 0;
};

} // namespace engine
