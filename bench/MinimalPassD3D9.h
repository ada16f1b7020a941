// The baseline of the Direct3D 9 post-filter benchmarks: a minimal full-screen pass written on
// the layer (one fetch, A16B16G16R16F into A16B16G16R16F, the shader pair compiled once), and
// the off-screen light pre-pass renderer the filters run on, the product's shaders mounted
// through the GL test support. Every iteration ends in glFinish on the layer's context.
#pragma once

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "d3d/ComPtr.h"
#include "d3d/Shaders.h"
#include "d3d/Textures.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "platform/d3d9/D3D9.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLEntryPoints.h"
#include "support/gl/GLTest.h"

#include "OffscreenRenderer.h"

#include <memory>
#include <string>

namespace bench {

// A light pre-pass RendererD3D9 of that size, made on first use and kept for the process.
inline engine::RendererD3D9& postFilterRendererD3D9(int width, int height)
{
    static std::unique_ptr<engine::RendererD3D9> renderer;
    if (renderer)
        return *renderer;
    static testing_support::FolderFileSystem shaders("shaders/d3d9",
                                                     std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9");
    core::FileSystem::mount(&shaders, 0);
    d3d::Direct3D::Options options;
    options.library = DELVHOLD_D3D9_MODULE;
    renderer.reset(new engine::RendererD3D9(options));
    initOffscreen(*renderer, width, height, false);
    // The layer's table for glFinish.
    platform::loadGLEntryPoints();
    return *renderer;
}

class MinimalPassD3D9
{
public:
    MinimalPassD3D9(engine::RenderContextD3D9* context, int width, int height)
        : m_context(context),
          m_source(width, height, 1, d3d9::Format::A16B16G16R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default),
          m_target(width, height, 1, d3d9::Format::A16B16G16R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default),
          m_vertexShader(kVertexSource, "main", nullptr, 0),
          m_pixelShader(kPixelSource, "main", nullptr, 0),
          m_targetSurface(m_target.getSurfaceLevel(0))
    {
        m_invSize[0] = 1.0f / float(width);
        m_invSize[1] = 1.0f / float(height);
    }

    // One pass inside its own scene, finished.
    void run()
    {
        d3d9::Device9* device = m_context->getDevice9();
        m_context->beginScene();
        device->setRenderTarget(0, m_targetSurface.get());
        device->setRenderState(d3d9::RenderState::ZEnable, 0);
        device->setRenderState(d3d9::RenderState::AlphaBlendEnable, 0);
        device->setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
        device->setVertexShader(m_vertexShader.getShader());
        device->setPixelShader(m_pixelShader.getShader());
        device->setTexture(0, m_source.getD3DTexture());
        device->setSamplerState(0, d3d9::SamplerState::MinFilter, d3d9::TexFilter::Point);
        device->setSamplerState(0, d3d9::SamplerState::MagFilter, d3d9::TexFilter::Point);
        device->setPixelShaderConstantF(0, m_invSize, 1);
        m_context->drawFullscreenQuad();
        m_context->endScene();
        // The binds went behind the context's back.
        m_context->forgetCaches();
        glFinish();
    }

    d3d::Texture2D* getSource() { return &m_source; }
    d3d::Texture2D* getTarget() { return &m_target; }

private:
    static constexpr const char* kVertexSource =
        "float4 main(float2 position : POSITION) : POSITION { return float4(position, 0.0, 1.0); }\n";
    static constexpr const char* kPixelSource =
        "sampler2D g_source : register(s0);\n"
        "float4 g_invTexRes : register(c0);\n"
        "float4 main(float2 pixel : VPOS) : COLOR0 { return tex2D(g_source, (pixel + 0.5) * g_invTexRes.xy); }\n";

    engine::RenderContextD3D9* m_context;
    d3d::Texture2D m_source;
    d3d::Texture2D m_target;
    d3d::VertexShader m_vertexShader;
    d3d::PixelShader m_pixelShader;
    d3d::ComPtr<d3d9::Surface9> m_targetSurface;
    float m_invSize[4] = {0, 0, 0, 0};
};

} // namespace bench
