/*
 * Draws source through the antialiasing shaders as one quad over the given viewport. The caller
 * selects render target 0 beforehand, and it must not be source itself, because Direct3D 9 does
 * not define reading a texture while drawing into it.
 */
#include "engine/d3d9/FXAAFilterD3D9.h"

#include "d3d/Textures.h"
#include "engine/d3d9/FullscreenPassD3D9.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"

namespace engine {

FXAAFilterD3D9::FXAAFilterD3D9(RenderContextD3D9* context) : m_context(context)
{
    m_vertexShader.reset(new d3d::VertexShader("shaders/d3d9/post.hlsl", "fxaa_vs", nullptr, d3d::Shader::FromFile));
    m_pixelShader.reset(new d3d::PixelShader("shaders/d3d9/post.hlsl", "fxaa_ps", nullptr, d3d::Shader::FromFile));
}

void FXAAFilterD3D9::apply(d3d::Texture2D* source, int x, int y, int width, int height)
{
    RenderContextD3D9& c = *m_context;
    c.setViewport(x, y, width, height);
    setFullscreenPassStates(c, false, true);
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(m_pixelShader.get());
    c.setTexture("g_tex", plainSampler(source, TextureFilter::Nearest, TextureAddressMode::Clamp));
    // The size of one texel comes from source, not from the viewport, as the shader steps between
    // source texels.
    c.setConstant("g_invTexRes", core::Vec2(1.0f / float(source->getWidth()), 1.0f / float(source->getHeight())));
    c.commitConstants();
    c.drawFullscreenQuad();
}

} // namespace engine
