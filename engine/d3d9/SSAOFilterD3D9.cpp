/*
 * Darkens a frame buffer by ambient occlusion worked out from the geometry buffer. downscaleDepth
 * fills m_depthTexture and must run before apply, which samples it. apply draws the occlusion into
 * m_occlusionTexture, blurs it along one axis into m_blurTexture and along the other straight into
 * the frame buffer, where blending multiplies it in. Each of these draws starts with beginPass,
 * then sets its textures and constants, commits them and draws a full-screen quad. createBuffers
 * must be called again when the screen size changes; the shaders and the rotation texture do not
 * depend on it.
 */
#include "engine/d3d9/SSAOFilterD3D9.h"

#include "d3d/RenderTargetFormat.h"
#include "engine/d3d9/FullscreenPassD3D9.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/render/SSAOParams.h"
#include "engine/scene/Camera.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

const char* const kFile = "shaders/d3d9/ssao.hlsl";
// Indexed by the Shader enumeration, like kVertexStage below, so the three orders must change
// together. Index 4, for example, is ssao_high_ps and is marked false, a pixel shader.
const char* const kEntryPoints[SSAOFilterD3D9::ShaderCount] = {
    "downscale_depth_vs", "downscale_depth_ps", "ssao_vs", "ssao_ps", "ssao_high_ps", "blur_vs", "blurX_ps",
    "blurY_ps"};
const bool kVertexStage[SSAOFilterD3D9::ShaderCount] = {true, false, true, false, false, true, false, false};

// Candidate formats from the narrowest to the widest, 16, 32 and 64 bits a texel, with 0 ending
// the list. The occlusion list starts at two channels.
const uint32_t kDepthFormats[] = {d3d9::Format::R16F, d3d9::Format::G16R16F, d3d9::Format::A16B16G16R16F, 0};
const uint32_t kOcclusionFormats[] = {d3d9::Format::G16R16F, d3d9::Format::A16B16G16R16F, 0};

d3d::Texture2D* newTarget(int width, int height, d3d9::Format::Type format)
{
    return new d3d::Texture2D(width, height, 1, format, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
}

// The size of one texel in texture coordinates: 1280 x 720 gives about 0.00078 and 0.00139. The
// texture must not be null.
core::Vec2 inverseSizeOf(const d3d::Texture2D* texture)
{
    return core::Vec2(1.0f / float(texture->getWidth()), 1.0f / float(texture->getHeight()));
}

} // namespace

SSAOFilterD3D9::SSAOFilterD3D9(RenderContextD3D9* context) : m_context(context)
{
    createBuffers(context->getWidth(), context->getHeight());
    // Each index fills a slot in just one of the two arrays; the slot with the same index in the
    // other stays null.
    for (int s = 0; s < ShaderCount; ++s) {
        if (kVertexStage[s])
            m_vertexShaders[s].reset(new d3d::VertexShader(kFile, kEntryPoints[s], nullptr, d3d::Shader::FromFile));
        else
            m_pixelShaders[s].reset(new d3d::PixelShader(kFile, kEntryPoints[s], nullptr, d3d::Shader::FromFile));
    }
    createRotationTexture();
}

// Members go in reverse declaration order: the textures, then the shaders.
SSAOFilterD3D9::~SSAOFilterD3D9() = default;

void SSAOFilterD3D9::createBuffers(int width, int height)
{
    // A minimised window may ask for 0 x 0, and a texture needs at least one texel each way.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // All three are made before an old one goes: a throw part-way keeps the old set.
    const d3d9::Format::Type depthFormat = d3d::chooseRenderTargetFormat(kDepthFormats, d3d9::Usage::RenderTarget);
    const d3d9::Format::Type occlusionFormat =
        d3d::chooseRenderTargetFormat(kOcclusionFormats, d3d9::Usage::RenderTarget);
    core::ScopedPtr<d3d::Texture2D> depth(newTarget(width, height, depthFormat));
    core::ScopedPtr<d3d::Texture2D> occlusion(newTarget(width, height, occlusionFormat));
    core::ScopedPtr<d3d::Texture2D> blur(newTarget(width, height, occlusionFormat));
    m_depthTexture.reset(depth.release());
    m_occlusionTexture.reset(occlusion.release());
    m_blurTexture.reset(blur.release());
}

// D3DCOLOR texels A = e(c), R = e(c), G = e(-s), B = e(s), row by row through the pitch the lock
// reports (a row may be longer than its four texels).
void SSAOFilterD3D9::createRotationTexture()
{
    // Sixteen texels of four bytes each.
    uint8_t bytes[64];
    ssaoRotationTexels(bytes);
    m_rotationTexture.reset(new d3d::Texture2D(4, 4, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed));
    const d3d9::LockedRect9 locked = m_rotationTexture->lockRect(0);
    for (int y = 0; y < 4; ++y) {
        uint32_t row[4];
        for (int x = 0; x < 4; ++x) {
            // Four bytes a texel and four texels a row: x 1, y 2 starts at byte 4 * (4 * 2 + 1) =
            // 36.
            const uint8_t* t = bytes + 4 * (4 * y + x);
            // Byte 3 becomes alpha and bytes 0, 1 and 2 become red, green and blue, the channel
            // order of an A8R8G8B8 value.
            row[x] = uint32_t(t[3]) << 24 | uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | uint32_t(t[2]);
        }
        std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, row, sizeof(row));
    }
    m_rotationTexture->unlockRect(0);
}

// Returns null for a value out of range and also for a pixel shader's index, whose slot here was
// never filled. getPixelShader mirrors this.
d3d::VertexShader* SSAOFilterD3D9::getVertexShader(Shader s) const
{
    return s >= 0 && s < ShaderCount ? m_vertexShaders[s].get() : nullptr;
}

d3d::PixelShader* SSAOFilterD3D9::getPixelShader(Shader s) const
{
    return s >= 0 && s < ShaderCount ? m_pixelShaders[s].get() : nullptr;
}

// The target first: selecting it resets the viewport, which the pass then narrows.
void SSAOFilterD3D9::beginPass(d3d::Texture2D* target, Shader vertex, Shader pixel, int x, int y, int width,
                               int height)
{
    // The shaders are fetched without a test, so vertex must name a vertex stage and pixel a pixel
    // stage.
    RenderContextD3D9& c = *m_context;
    c.getDevice()->setRenderTarget(0, target, 0);
    c.setViewport(x, y, width, height);
    setFullscreenPassStates(c, true, false);
    c.setVertexShader(m_vertexShaders[vertex].get());
    c.setPixelShader(m_pixelShaders[pixel].get());
}

// The target has the full size given to createBuffers, so the rectangle is in the same pixels as
// the one apply takes; nothing is halved here.
void SSAOFilterD3D9::downscaleDepth(d3d::Texture2D* geometryBuffer, int x, int y, int width, int height)
{
    if (!geometryBuffer)
        return;
    RenderContextD3D9& c = *m_context;
    beginPass(m_depthTexture.get(), DownscaleDepthVS, DownscaleDepthPS, x, y, width, height);
    c.setTexture("g_geometryBuffer", plainSampler(geometryBuffer, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setConstant("g_invScreenSize", inverseSizeOf(geometryBuffer));
    c.commitConstants();
    c.drawFullscreenQuad();
}

void SSAOFilterD3D9::apply(Camera* camera, d3d::Texture2D* geometryBuffer, d3d::Texture2D* frameBuffer, int x, int y,
                           int width, int height)
{
    RenderContextD3D9& c = *m_context;
    // With an input missing nothing is drawn, and the frame buffer keeps its undarkened picture.
    if (!camera || !geometryBuffer || !frameBuffer)
        return;
    // Both values come from the geometry buffer's size, not from the viewport, since the shaders
    // address the whole texture even when a smaller rectangle is drawn.
    const core::Vec2 invSize = inverseSizeOf(geometryBuffer);
    const core::Vec2 screenToView = ssaoScreenToView(camera->getInverseProjectionMatrix(), geometryBuffer->getWidth(),
                                                     geometryBuffer->getHeight());

    // Any quality above 0 selects the high-quality pixel shader; the vertex shader and the inputs
    // stay the same.
    beginPass(m_occlusionTexture.get(), OcclusionVS, m_quality > 0 ? HighQualityOcclusionPS : OcclusionPS, x, y, width,
              height);
    c.setTexture("g_geometryBuffer", plainSampler(geometryBuffer, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setTexture("g_depthBuffer",
                 plainSampler(m_depthTexture.get(), TextureFilter::Nearest, TextureAddressMode::Clamp));
    // Wrapped, unlike the screen-sized inputs, so that the 4 x 4 texture can repeat across the
    // screen.
    c.setTexture("g_rotTex", plainSampler(m_rotationTexture.get(), TextureFilter::Nearest, TextureAddressMode::Wrap));
    c.setMatrix("g_invProjectionMatrix", camera->getInverseProjectionMatrix());
    // The near distance must not be zero; 0.1 gives 10.
    c.setConstant("g_invNear", 1.0f / camera->getNear());
    core::Vec2 samples[kSSAOKernelSize];
    for (int i = 0; i < kSSAOKernelSize; ++i)
        samples[i] = core::Vec2(kSSAOKernel[i][0], kSSAOKernel[i][1]);
    c.setConstantArray("g_samples", samples, kSSAOKernelSize);
    c.setConstant("g_pixRadius", kSSAOPixelRadius);
    c.setConstant("g_screenToView", screenToView);
    c.setConstant("g_invScreenSize", invSize);
    // The shader declares it, so the intensity means what it means on GL.
    c.setConstant("g_ssaoIntensity", ssaoIntensityParam(m_intensity));
    c.commitConstants();
    c.drawFullscreenQuad();

    // Eight floats hold four x, y pairs for each direction.
    float horizontal[8], vertical[8];
    ssaoBlurOffsets(invSize.x, invSize.y, horizontal, vertical);
    // Two targets are needed because Direct3D 9 cannot reliably sample a texture while drawing
    // into it. The second blur writes to the frame buffer itself, which saves a separate pass to
    // combine the two.
    blurPass(BlurXPS, m_occlusionTexture.get(), m_blurTexture.get(), horizontal, invSize, x, y, width, height);
    blurPass(BlurYPS, m_blurTexture.get(), frameBuffer, vertical, invSize, x, y, width, height);
}

void SSAOFilterD3D9::blurPass(Shader pixel, d3d::Texture2D* source, d3d::Texture2D* target, const float offsets[8],
                              const core::Vec2& invSize, int x, int y, int width, int height)
{
    RenderContextD3D9& c = *m_context;
    beginPass(target, BlurVS, pixel, x, y, width, height);
    // Set after beginPass, so that its full-screen states cannot override the blending. Only the
    // last blur blends; the first has to replace what m_blurTexture held.
    if (pixel == BlurYPS) {
        // The frame buffer times the visibility.
        c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 1);
        // Source times destination plus zero: a visibility of 0.5 over a frame buffer value of 0.8
        // leaves 0.4, and a visibility of 1 changes nothing.
        c.setRenderState(d3d9::RenderState::SrcBlend, d3d9::Blend::DestColor);
        c.setRenderState(d3d9::RenderState::DestBlend, d3d9::Blend::Zero);
    }
    c.setTexture("g_ssaoBuffer", plainSampler(source, TextureFilter::Nearest, TextureAddressMode::Clamp));
    c.setConstant("g_threshold", kSSAOBlurThreshold);
    // Packs the flat pairs for the shader: floats 0 and 1 form the first offset, floats 6 and 7
    // the last.
    core::Vec2 offset[4];
    for (int i = 0; i < 4; ++i)
        offset[i] = core::Vec2(offsets[2 * i], offsets[2 * i + 1]);
    c.setConstantArray("g_offset", offset, 4);
    c.setConstant("g_invScreenSize", invSize);
    c.commitConstants();
    c.drawFullscreenQuad();
}

} // namespace engine
