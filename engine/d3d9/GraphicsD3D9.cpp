/*
 * Draws 2D rectangles through a material and keeps track of the size of the target it last set.
 * setRenderTarget records a texture's size, or zero for the window, and depthCoversTarget reads
 * that record so that clear knows whether depth may be cleared along with colour. drawQuad sets
 * its render states, picks a shader pair and sends the constants before it draws. The built-in
 * pair is compiled in the constructor and stands in for materials that bring no pair of their own.
 */
#include "engine/d3d9/GraphicsD3D9.h"

#include "core/src/Color"
#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"

namespace engine {

// The texture coordinates come from the position before g_transform, so the transform moves the
// rectangle without changing the part of the texture it shows: corner (-1, 1) gives (0, 0) and
// corner (1, -1) gives (1, 1).
const char* const GraphicsD3D9::kVertexShaderSource =
    "float4x4 g_transform;\n"
    "void main(float2 position : POSITION, out float4 outPosition : POSITION,\n"
    "          out float2 outTexcoord : TEXCOORD0)\n"
    "{\n"
    "    outPosition = mul(g_transform, float4(position, 0.0, 1.0));\n"
    "    outTexcoord = position * float2(0.5, -0.5) + 0.5;\n"
    "}\n";

const char* const GraphicsD3D9::kPixelShaderSource =
    "sampler2D g_sourceTex;\n"
    "float4 main(float2 texcoord : TEXCOORD0) : COLOR0\n"
    "{\n"
    "    return tex2D(g_sourceTex, texcoord);\n"
    "}\n";

GraphicsD3D9::GraphicsD3D9(RenderContextD3D9* context) : MaterialGraphics("g_sourceTex"), m_context(context)
{
    m_shader = new RenderableShaderD3D9();
    m_shader->setShader(RenderableShaderD3D9::kPostProcessVertex,
                        new d3d::VertexShader(kVertexShaderSource, "main", nullptr, 0));
    m_shader->setShader(RenderableShaderD3D9::kPostProcessPixel,
                        new d3d::PixelShader(kPixelShaderSource, "main", nullptr, 0));
    m_material = new Material("");
    m_material->m_shader = m_shader.get();
}

GraphicsD3D9::~GraphicsD3D9()
{
    // The material points at the shader set, so it goes first.
    m_material.reset();
    m_shader.reset();
}

void GraphicsD3D9::setRenderTarget(RenderableTexture* target)
{
    d3d::Device* device = m_context->getDevice();
    if (target) {
        // The early returns leave both the old target and its recorded size in place, so the two
        // stay in step.
        d3d::Texture2D* texture = renderTargetOf(target, "The render target");
        // A default-pool target has no surface while the device is lost.
        if (!texture->getD3DTexture2D())
            return;
        device->setRenderTarget(0, texture, 0);
        m_targetWidth = texture->getWidth();
        m_targetHeight = texture->getHeight();
        return;
    }
    if (m_swapChain) {
        if (!m_swapChain->getSwapChain())
            return;
        device->setRenderTarget(0, m_swapChain);
    } else {
        device->setRenderTarget(0);
    }
    // Zero marks the window's target and makes depthCoversTarget compare with the back buffer
    // instead.
    m_targetWidth = 0;
    m_targetHeight = 0;
}

void GraphicsD3D9::setViewport(int x, int y, int width, int height)
{
    m_context->setViewport(x, y, width, height);
}

void GraphicsD3D9::clear(const core::Color& color)
{
    const uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
    // Clearing depth without a depth surface that covers the target is an invalid call.
    m_context->getDevice()->clear(bytes, depthCoversTarget() ? d3d9::Clear::Target | d3d9::Clear::ZBuffer
                                                             : d3d9::Clear::Target);
}

bool GraphicsD3D9::depthCoversTarget() const
{
    // getDepthStencilSurface adds a reference to the surface; the ComPtr gives it back on each way
    // out.
    d3d::ComPtr<d3d9::Surface9> depth;
    if (d3d9::failed(m_context->getDevice9()->getDepthStencilSurface(depth.receive())) || !depth)
        return false;
    d3d9::SurfaceDesc9 desc;
    if (d3d9::failed(depth->getDesc(&desc)))
        return false;
    // With a 1280x720 depth surface, a 512x512 target passes and a 1024x1024 one fails on height,
    // so clear then leaves depth alone.
    const int width = m_targetWidth ? m_targetWidth : m_context->getBackBufferWidth();
    const int height = m_targetWidth ? m_targetHeight : m_context->getBackBufferHeight();
    return int64_t(desc.width) >= width && int64_t(desc.height) >= height;
}

void GraphicsD3D9::drawQuad(Material* material, const core::Mat4& transform)
{
    using d3d9::RenderState;
    m_context->setRenderState(RenderState::ZEnable, 0);
    m_context->setRenderState(RenderState::ZWriteEnable, 0);
    m_context->setRenderState(RenderState::AlphaTestEnable, 0);
    m_context->setRenderState(RenderState::ColorWriteEnable, 15);
    m_context->setRenderState(RenderState::StencilEnable, 0);
    m_context->setRenderState(RenderState::CullMode,
                              (material->m_flags & Material::DoubleSided) ? d3d9::Cull::None : d3d9::Cull::Ccw);
    // A mode outside the table draws opaque, as on OpenGL.
    const int blend = material->m_flags & Material::BlendModeMask;
    // Mode 0 is opaque and turns blending off, so it needs no blend pair.
    const bool blends = blend >= 1 && blend <= 6;
    m_context->setRenderState(RenderState::AlphaBlendEnable, blends ? 1 : 0);
    if (blends)
        m_context->setBlendPair(blend);

    RenderableShaderD3D9* shader = static_cast<RenderableShaderD3D9*>(material->m_shader.get());
    // The two stages are replaced together: if either is missing, both come from the built-in set,
    // since a vertex shader's outputs must match the pixel shader's inputs.
    d3d::VertexShader* vertexShader = shader ? shader->getVertexShader(RenderableShaderD3D9::kPostProcessVertex) : nullptr;
    d3d::PixelShader* pixelShader = shader ? shader->getPixelShader(RenderableShaderD3D9::kPostProcessPixel) : nullptr;
    // A material without a post-process pair draws with the built-in one.
    if (!vertexShader || !pixelShader) {
        vertexShader = m_shader->getVertexShader(RenderableShaderD3D9::kPostProcessVertex);
        pixelShader = m_shader->getPixelShader(RenderableShaderD3D9::kPostProcessPixel);
    }
    m_context->setVertexShader(vertexShader);
    m_context->setPixelShader(pixelShader);
    m_context->setMaterialParameters(material);
    m_context->setMatrix("g_transform", transform);
    // Sends the values set by name above, so it stays after the last of them and before the draw.
    m_context->commitConstants();
    m_context->drawFullscreenQuad();
}

} // namespace engine
