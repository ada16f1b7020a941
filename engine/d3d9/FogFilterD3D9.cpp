/*
 * Lays fog over a rendered scene and then, if there are any, draws glowing particles into it. The
 * fog is one fullscreen quad whose pixel shader is chosen by the fog mode and reads the scene's
 * depth texture; blending mixes its colour with the picture already in the target. Particles
 * follow as camera-space quads, sent in batches through the context's dynamic vertex buffer. Both
 * steps draw into the target the caller has bound, and both do nothing without a camera and a
 * depth texture.
 */
#include "engine/d3d9/FogFilterD3D9.h"

#include "d3d/Textures.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/render/FogParams.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Renderer.h"

#include <algorithm>

namespace engine {

namespace {

const char kFogFile[] = "shaders/d3d9/fog.hlsl";
const char kParticleFile[] = "shaders/d3d9/fog_particle.hlsl";
// The order must follow PixelShaderIndex: the constructor stores each shader at its place here,
// and apply looks it up by that enum.
const char* const kPixelEntryPoints[FogFilterD3D9::PixelShaderCount] = {"fog_linear_ps", "fog_linear_lit_ps",
                                                                         "fog_exp_ps", "fog_dense_ps"};

// Each particle is drawn as a quad of four vertices.
const int kParticleBytes = 4 * int(sizeof(FogParticleVertex));

static_assert(RenderContextD3D9::kDynamicBufferSize / kParticleBytes <= RenderContextD3D9::kMaxQuads,
              "a fog particle batch fits the quad index buffer");

// The lower bound of 1 keeps a zero-sized texture from causing a division by zero.
core::Vec2 invSize(const d3d::Texture2D* texture)
{
    return core::Vec2(1.0f / float(std::max(texture->getWidth(), 1)), 1.0f / float(std::max(texture->getHeight(), 1)));
}

} // namespace

// The division rounds down, so a full batch of whole particles never exceeds the dynamic buffer.
const int FogFilterD3D9::kBatchParticles = RenderContextD3D9::kDynamicBufferSize / kParticleBytes;

FogFilterD3D9::FogFilterD3D9(RenderContextD3D9* context) : m_context(context)
{
    m_vertexShader.reset(new d3d::VertexShader(kFogFile, "fog_vs", nullptr, d3d::Shader::FromFile));
    for (int i = 0; i < PixelShaderCount; ++i)
        m_pixelShaders[i].reset(new d3d::PixelShader(kFogFile, kPixelEntryPoints[i], nullptr, d3d::Shader::FromFile));
    m_particleDeclaration.reset(new d3d::VertexDeclaration());
    // These elements describe FogParticleVertex, three floats of position and then four more, 28
    // bytes in all. They must change together with that struct.
    m_particleDeclaration->addElement(0, d3d::VertexElementType::Float3, d3d::VertexElementUsage::Position);
    m_particleDeclaration->addElement(0, d3d::VertexElementType::Float4, d3d::VertexElementUsage::TexCoord);
    m_particleDeclaration->create();
    m_particleVertexShader.reset(
        new d3d::VertexShader(kParticleFile, "fog_particle_vs", nullptr, d3d::Shader::FromFile));
    m_particlePixelShader.reset(new d3d::PixelShader(kParticleFile, "fog_particle_ps", nullptr, d3d::Shader::FromFile));
}

FogFilterD3D9::~FogFilterD3D9() = default;

// An unknown mode does not fail: it falls back to LinearLit.
FogFilterD3D9::PixelShaderIndex FogFilterD3D9::pixelShaderForMode(int mode)
{
    switch (mode) {
    case int(FogMode::Linear): return Linear;
    case int(FogMode::Exp): return Exp;
    case int(FogMode::Dense): return Dense;
    default: return LinearLit;
    }
}

void FogFilterD3D9::apply(Camera* camera, d3d::Texture2D* depthTexture)
{
    if (!camera || !depthTexture)
        return;
    RenderContextD3D9& c = *m_context;
    // The quad has to reach each pixel whatever its depth, so the depth test is off; the shader
    // gets the scene's depth from the texture instead.
    c.setRenderState(d3d9::RenderState::ZEnable, 0);
    c.setRenderState(d3d9::RenderState::ZWriteEnable, 0);
    c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 1);
    // The shader's alpha is the share of fog: at 0.25 the result is a quarter fog colour and three
    // quarters scene.
    c.setRenderState(d3d9::RenderState::SrcBlend, d3d9::Blend::SrcAlpha);
    c.setRenderState(d3d9::RenderState::DestBlend, d3d9::Blend::InvSrcAlpha);
    c.setRenderState(d3d9::RenderState::AlphaTestEnable, 0);
    c.setRenderState(d3d9::RenderState::ColorWriteEnable, 0xF);
    c.setRenderState(d3d9::RenderState::StencilEnable, 0);
    c.setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(m_pixelShaders[pixelShaderForMode(m_fogMode)].get());
    c.setTexture("g_depthBuffer", plainSampler(depthTexture, TextureFilter::Nearest, TextureAddressMode::Clamp));

    c.setMatrix("g_invProjectionMatrix", camera->getInverseProjectionMatrix());
    // The near distance must not be 0, as it is divided by here.
    c.setConstant("g_invNear", 1.0f / camera->getNear());
    c.setConstant("g_far", camera->getFar());
    c.setConstant("g_invScreenSize", invSize(depthTexture));
    c.setConstant("g_fogColor", m_fogColor);
    c.setConstant("g_fogRangeParams", fogRangeParams(m_fogRange.x, m_fogRange.y));
    c.setConstant("g_fogDensity", fogDensityParam(m_fogDensity));
    // The light direction is turned into view space with the camera's matrix, so it has to be set
    // again whenever the camera turns.
    c.setConstant("g_lightDirection", fogLightDirectionInView(m_fogLightDirection, camera->getWorldToLocalMatrix()));
    c.commitConstants();
    c.drawFullscreenQuad();

    // Particles come after the fog quad, so the fog does not cover them. A size of zero or less
    // skips them.
    if (m_particles.size() > 0 && m_particleSize > 0.0f)
        renderParticles(camera, depthTexture);
}

// Alpha test, stencil and colour write states are not set here; apply sets them before its own
// quad, and another caller would have to do the same.
void FogFilterD3D9::renderParticles(Camera* camera, d3d::Texture2D* depthTexture)
{
    if (!camera || !depthTexture)
        return;
    RenderContextD3D9& c = *m_context;
    c.setVertexDeclaration(m_particleDeclaration.get());
    c.setVertexShader(m_particleVertexShader.get());
    c.setPixelShader(m_particlePixelShader.get());
    c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 1);
    c.setRenderState(d3d9::RenderState::SrcBlend, d3d9::Blend::SrcAlpha);
    // Additive blending: a particle value of 0.4 with alpha 0.5 raises a scene value of 0.5 to
    // 0.7. Because light is only added, the particles need no sorting by depth.
    c.setRenderState(d3d9::RenderState::DestBlend, d3d9::Blend::One);
    c.setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
    // Depth writes stay off so that near particles do not hide those behind them.
    c.setRenderState(d3d9::RenderState::ZWriteEnable, 0);
    // Against the scene's depth surface, where GL passes everything and leaves it to the shader.
    c.setRenderState(d3d9::RenderState::ZEnable, 1);
    c.setRenderState(d3d9::RenderState::ZFunc, d3d9::Cmp::LessEqual);

    c.setMatrix("g_modelView", core::Mat4(camera->getWorldToLocalMatrix()));
    c.setMatrix("g_proj", camera->getProjectionMatrix());
    c.setConstant("g_invScreenSize", invSize(depthTexture));
    c.setConstant("g_particleSize", m_particleSize);
    c.setConstant("g_particleColor", m_particleColor);
    c.setTexture("g_depthBuffer", plainSampler(depthTexture, TextureFilter::Nearest, TextureAddressMode::Clamp));
    RenderableTextureD3D9* texture = static_cast<RenderableTextureD3D9*>(m_particleTexture.get());
    // A missing particle texture, or one without a device texture yet, is replaced by the shared
    // white one. If that is absent too, the sampler gets null.
    if (!texture || !texture->getTexture())
        texture = g_whiteTextureD3D9;
    d3d::Sampler sampler =
        plainSampler(texture ? texture->getTexture() : nullptr, TextureFilter::Linear_MipNearest, TextureAddressMode::Clamp);
    // Colour textures are stored in sRGB, so the sampler converts them to linear values before
    // blending; the depth texture above is read as it is.
    sampler.sRGB = true;
    c.setTexture("g_texture", sampler);
    c.commitConstants();

    // In batches that each fill at most the dynamic buffer, so that no count is too many for one
    // allocation.
    const int count = m_particles.size();
    for (int first = 0; first < count; first += kBatchParticles) {
        // The last batch takes what is left: if a batch held 500, then 1200 particles would go out
        // as 500, 500 and 200.
        const int batch = std::min(kBatchParticles, count - first);
        FogParticleVertex* out = static_cast<FogParticleVertex*>(c.allocVertices(batch * kParticleBytes));
        // If no vertex space can be had, the remaining particles are left out for this frame
        // instead of failing the whole pass.
        if (!out)
            break;
        fillFogParticleQuads(m_particles.data() + first, batch, out);
        // The count is in quads, not vertices, which is why the statistics add two triangles per
        // particle.
        c.drawVertices(RenderContextD3D9::kQuadList, batch);
        g_renderStats.drawSegments += 1;
        g_renderStats.renderTriangles += 2 * batch;
    }
}

} // namespace engine
