// The GL 2D drawing object behind g_graphics: render target, viewport, clear, textured
// rectangles and blits through a material whose shader's first program is a post-process one.
#pragma once

#include "core/src/SharedPtr"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/render/MaterialGraphics.h"

namespace engine {

class RenderContextGL;

class GraphicsGL final : public MaterialGraphics
{
public:
    explicit GraphicsGL(RenderContextGL* context);
    ~GraphicsGL();
    GraphicsGL(const GraphicsGL&) = delete;
    GraphicsGL& operator=(const GraphicsGL&) = delete;

    void setRenderTarget(RenderableTexture* target) override;
    void setViewport(int x, int y, int width, int height) override;
    void clear(const core::Color& color) override;

private:
    void drawQuad(Material* material, const core::Mat4& transform) override;

    RenderContextGL* m_context;
    core::SharedPtr<RenderableShaderGL> m_shader;
};

} // namespace engine
