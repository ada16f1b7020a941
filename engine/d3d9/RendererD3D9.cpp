#include "engine/d3d9/RendererD3D9.h"

#include "core/src/Exception"
#include "core/src/Geometry"
#include "core/src/Profiler"
#include "core/src/Window"
#include "d3d/Device.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/TextureAssetProcessorD3DX.h"
#include "engine/d3d9/FXAAFilterD3D9.h"
#include "engine/d3d9/FogFilterD3D9.h"
#include "engine/d3d9/GraphicsD3D9.h"
#include "engine/d3d9/ImmediateModeD3D9.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/NotebookRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/d3d9/SSAOFilterD3D9.h"
#include "engine/d3d9/StaticShadowBakeD3D9.h"
#include "engine/d3d9/TonemapperD3D9.h"
#include "engine/d3d9/VPXPlayerD3D9.h"
#include "engine/d3d9/WaterRefractionD3D9.h"
#include "engine/render/FrameCulling.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

const char* const kNotInitialized = "Direct3D 9 renderer not initialized";

Renderer* createRendererD3D9()
{
    return new RendererD3D9();
}

bool windowHandle(const RendererSettings& settings, d3d9::WindowHandle& handle)
{
    if (!settings.window || settings.window->nativeWindow() == 0)
        return false;
    handle.display = settings.window->nativeDisplay();
    handle.window = settings.window->nativeWindow();
    return true;
}

// The 2D texture of a renderable texture; null for none, a cube or a volume.
d3d::Texture2D* texture2D(RenderableTexture* texture)
{
    return texture ? static_cast<RenderableTextureD3D9*>(texture)->getTexture2D() : nullptr;
}

// The tonemapper's target when FXAA is on; the device-lost protocol re-creates it after a reset.
d3d::Texture2D* newFXAAIntermediate(int width, int height)
{
    return new d3d::Texture2D(width, height, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
}

void checkCapabilities(const d3d9::Caps9& caps)
{
    if (caps.vertexShaderVersion < d3d9::vsVersion(2, 0))
        throw core::Exception("Vertex shader version 2.0 or higher required");
    if (caps.pixelShaderVersion < d3d9::psVersion(3, 0))
        throw core::Exception("Pixel shader version 3.0 or higher required");
    if (caps.maxTextureWidth < 1024 || caps.maxTextureHeight < 1024)
        throw core::Exception("Support for texture size 1024x1024 pixels or higher required");
    if (caps.numSimultaneousRTs < 2)
        throw core::Exception("Device doesn't support multiple render targets");
    d3d9::Direct3D9* d3d = d3d::Direct3D::getInstance()->getD3D();
    if (d3d9::failed(d3d->checkDeviceFormat(0, d3d9::DevType::Hal, d3d9::Format::X8R8G8B8, d3d9::Usage::RenderTarget,
                                            d3d9::ResourceType::Texture, d3d9::Format::A16B16G16R16F)))
        throw core::Exception("Device can't render to D3DFMT_A16B16G16R16F");
}

} // namespace

// The end every renderScene shares, also when a pass throws: full-size viewport and scissor,
// no scene or camera, and no declaration or shaders left bound.
class RendererD3D9::CommonEnd
{
public:
    explicit CommonEnd(RendererD3D9& renderer) : m_renderer(renderer) {}
    ~CommonEnd()
    {
        RenderContextD3D9& context = *m_renderer.m_context;
        const RendererSettings& settings = m_renderer.m_settings;
        context.m_currentScene = nullptr;
        if (context.getDevice()->isLost())
            return;
        d3d9::Device9* device = context.getDevice9();
        m_renderer.setTargetViewport(0, 0, settings.width, settings.height);
        const d3d9::Rect9 scissor = {0, 0, settings.width, settings.height};
        device->setScissorRect(&scissor);
        if (context.getVertexDeclaration())
            context.setVertexDeclaration(nullptr);
        context.setVertexShader(nullptr);
        context.setPixelShader(nullptr);
    }
    CommonEnd(const CommonEnd&) = delete;
    CommonEnd& operator=(const CommonEnd&) = delete;

private:
    RendererD3D9& m_renderer;
};

void registerRendererD3D9()
{
    registerRendererFactory(Renderer::EngineD3D9, createRendererD3D9);
}

RendererD3D9::RendererD3D9(const d3d::Direct3D::Options& options)
{
    g_currentRenderer = this;
    m_direct3D.reset(new d3d::Direct3D(options));
}

RendererD3D9::~RendererD3D9()
{
    releaseRetainedResources();
    release();
    m_direct3D.reset();
}

// Works from any partial state of init.
void RendererD3D9::release()
{
    if (m_graphics && g_graphics == m_graphics.get())
        g_graphics = nullptr;
    m_initialized = false;
    m_frameActive = false;
    m_refractionBuffer = nullptr;
    m_targetDepthBuffer.reset();
    m_screenDepthBuffer.reset();
    m_occlusionView.reset();
    m_resizeSwapChain.reset();
    m_fxaaIntermediate.reset();
    m_notebookRenderer.reset();
    m_graphics.reset();
    m_immediateMode.reset();
    m_occlusionCuller.reset();
    m_waterRefraction.reset();
    m_fxaaFilter.reset();
    m_fogFilter.reset();
    m_ssaoFilter.reset();
    m_tonemapper.reset();
    m_lightPrePass.reset();
    m_defaults.reset();
    m_renderQueue.reset();
    m_context.reset();
}

RenderContextD3D9& RendererD3D9::context()
{
    if (!m_context)
        throw core::Exception(kNotInitialized);
    return *m_context;
}

RenderContextD3D9& RendererD3D9::frameContext()
{
    if (!m_initialized)
        throw core::Exception(kNotInitialized);
    return *m_context;
}

void RendererD3D9::init(const RendererSettings& settings)
{
    // Whatever an earlier init built goes first, the context last.
    release();
    m_settings = settings;
    m_settings.width = std::max(m_settings.width, 1);
    m_settings.height = std::max(m_settings.height, 1);
    setViewport(0, 0, m_settings.width, m_settings.height);

    try {
        build();
    } catch (...) {
        // A failed init leaves the renderer as it was before any init.
        release();
        throw;
    }
}

void RendererD3D9::build()
{
    m_context.reset(new RenderContextD3D9(m_settings));
    checkCapabilities(m_context->getDevice()->getCaps());
    m_renderQueue.reset(new RenderQueue());
    m_defaults.reset(new RendererDefaultsD3D9());
    if (!m_settings.notebookMode) {
        m_lightPrePass.reset(
            new LightPrePassRendererD3D9(m_context.get(), m_renderQueue.get(), m_settings.multisamples > 0));
        m_ssaoFilter = new SSAOFilterD3D9(m_context.get());
        m_tonemapper = new TonemapperD3D9(m_context.get());
        m_fxaaFilter.reset(new FXAAFilterD3D9(m_context.get()));
        m_fxaaIntermediate.reset(newFXAAIntermediate(m_settings.width, m_settings.height));
    }

    m_notebookRenderer.reset(new NotebookRendererD3D9(m_context.get()));
    m_fogFilter = new FogFilterD3D9(m_context.get());
    m_waterRefraction.reset(new WaterRefractionD3D9(m_context.get()));
    m_occlusionCuller.reset(new OcclusionCuller());
    m_immediateMode.reset(new ImmediateModeD3D9(m_context.get()));
    m_graphics.reset(new GraphicsD3D9(m_context.get()));

    m_screenDepthBuffer.reset(new d3d::DepthBuffer(m_settings.width, m_settings.height, 0, d3d9::Format::D24S8, 0));

    registerAssetProcessor(AssetProcessor::AssetType::Texture, "tga", new TextureAssetProcessorD3DX);
    registerAssetProcessor(AssetProcessor::AssetType::Texture, "dds", "dds");
    g_graphics = m_graphics.get();
    m_initialized = true;
}

void RendererD3D9::getRendererInfo(RendererInfo& info)
{
    info.vendor = "";
    info.renderer = "";
}

void RendererD3D9::resizeRenderBuffers(int width, int height)
{
    RenderContextD3D9& context = frameContext();
    // A minimised window reports 0 x 0.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (m_lightPrePass)
        m_lightPrePass->createRenderTargets(width, height);
    if (m_ssaoFilter)
        m_ssaoFilter->createBuffers(width, height);
    if (m_fxaaIntermediate) {
        m_fxaaIntermediate.reset();
        m_fxaaIntermediate.reset(newFXAAIntermediate(width, height));
    }
    m_screenDepthBuffer.reset();
    m_screenDepthBuffer.reset(new d3d::DepthBuffer(width, height, 0, d3d9::Format::D24S8, 0));
    m_settings.width = width;
    m_settings.height = height;

    d3d9::WindowHandle handle;
    const bool hasWindow = windowHandle(m_settings, handle);
    m_graphics->setSwapChain(nullptr);
    m_resizeSwapChain.reset();
    m_resizeSwapChain.reset(new d3d::SwapChain(hasWindow ? &handle : nullptr, width, height, 0,
                                               context.getDevice()->getPresentParameters().backBufferFormat));
    m_graphics->setSwapChain(m_resizeSwapChain.get());
    context.setBackBufferSize(width, height);
}

bool RendererD3D9::isReadyToRender()
{
    return context().getDevice()->testCooperativeLevel();
}

void RendererD3D9::setRefractionBuffer(RenderableTexture* texture)
{
    m_refractionBuffer = renderTargetOf(texture, "The refraction buffer");
}

void RendererD3D9::setRefractionClipPlane(const core::Plane& plane)
{
    if (m_waterRefraction)
        m_waterRefraction->setClippingPlane(plane.normal.x, plane.normal.y, plane.normal.z, plane.d);
}

void RendererD3D9::applyBaselineState()
{
    d3d9::Device9* device = m_context->getDevice9();
    device->setRenderState(d3d9::RenderState::ZEnable, 1);
    device->setRenderState(d3d9::RenderState::ZFunc, d3d9::Cmp::LessEqual);
    device->setRenderState(d3d9::RenderState::AlphaFunc, d3d9::Cmp::Greater);
    device->setRenderState(d3d9::RenderState::Lighting, 0);
    device->setRenderState(d3d9::RenderState::ColorWriteEnable, 15);
    device->setRenderState(d3d9::RenderState::ScissorTestEnable, 0);
    device->setRenderState(d3d9::RenderState::StencilEnable, 0);
    device->setRenderState(d3d9::RenderState::FillMode, d3d9::Fill::Solid);
    device->setRenderState(d3d9::RenderState::ClipPlaneEnable, 0);
}

void RendererD3D9::beginRender()
{
    RenderContextD3D9& context = frameContext();
    // Default-pool objects are gone while the device is lost: the frame waits for the reset,
    // which endRender's readiness test drives.
    m_frameActive = !context.getDevice()->isLost() &&
                    context.getDevice9()->testCooperativeLevel() == d3d9::D3D_OK;
    // A frame that draws nothing still starts afresh: no statistics of the last drawn frame.
    g_renderStats = RenderStats();
    if (m_resizeSwapChain)
        immediate::resetState(m_resizeSwapChain->getWidth(), m_resizeSwapChain->getHeight());
    else
        immediate::resetState(m_settings.width, m_settings.height);
    if (!m_frameActive)
        return;
    context.beginScene();
    // Before the clear, which a scissor test left on would narrow.
    applyBaselineState();
    setFrameRenderTarget();
    setTargetViewport(0, 0, m_viewport.width, m_viewport.height);
    const uint8_t colour[4] = {m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a};
    context.getDevice()->clear(colour, 1);
}

void RendererD3D9::setDeviceClipPlanes(Camera* camera)
{
    const int mask = camera->getUserClipPlaneMask() & 0x3F;
    if (mask == 0) {
        enableClipPlanes(camera, false);
        return;
    }
    // Planes go up in clip space: transformed by the transposed inverse view-projection.
    core::Mat4 m = camera->getInverseViewProjectionMatrix();
    m.transpose();
    for (int i = 0; i < 6; ++i) {
        if (!(mask & (1 << i)))
            continue;
        const core::Plane p = core::transformPlane(camera->getUserClipPlane(i), m);
        const float plane[4] = {p.normal.x, p.normal.y, p.normal.z, p.d};
        m_context->getDevice()->setClipPlane(i, plane);
    }
    enableClipPlanes(camera, true);
}

void RendererD3D9::enableClipPlanes(Camera* camera, bool on)
{
    const uint32_t mask = on ? uint32_t(camera->getUserClipPlaneMask() & 0x3F) : 0u;
    m_context->getDevice9()->setRenderState(d3d9::RenderState::ClipPlaneEnable, mask);
}

void RendererD3D9::setFrameRenderTarget()
{
    d3d::Device& device = *m_context->getDevice();
    if (m_resizeSwapChain) {
        device.setRenderTarget(0, m_resizeSwapChain.get());
        m_targetWidth = m_resizeSwapChain->getWidth();
        m_targetHeight = m_resizeSwapChain->getHeight();
    } else {
        device.setRenderTarget(0);
        m_targetWidth = m_context->getWidth();
        m_targetHeight = m_context->getHeight();
    }
    bindDepthCovering(m_targetWidth, m_targetHeight);
}

void RendererD3D9::setFinalRenderTarget(RenderableTexture* target)
{
    d3d::Texture2D* texture = texture2D(target);
    if (!texture) {
        setFrameRenderTarget();
        return;
    }
    m_context->getDevice()->setRenderTarget(0, texture, 0);
    m_targetWidth = texture->getWidth();
    m_targetHeight = texture->getHeight();
    bindDepthCovering(m_targetWidth, m_targetHeight);
}

void RendererD3D9::bindDepthCovering(int width, int height)
{
    d3d::Device& device = *m_context->getDevice();
    if (width <= m_screenDepthBuffer->getWidth() && height <= m_screenDepthBuffer->getHeight()) {
        device.setDepthBuffer(m_screenDepthBuffer.get());
        return;
    }
    // Direct3D 9 draws nothing into a target larger than its depth surface.
    if (!m_targetDepthBuffer || m_targetDepthBuffer->getWidth() < width || m_targetDepthBuffer->getHeight() < height) {
        const int w = std::max(width, m_targetDepthBuffer ? m_targetDepthBuffer->getWidth() : 0);
        const int h = std::max(height, m_targetDepthBuffer ? m_targetDepthBuffer->getHeight() : 0);
        m_targetDepthBuffer.reset();
        m_targetDepthBuffer.reset(new d3d::DepthBuffer(w, h, 0, d3d9::Format::D24S8, 0));
    }
    device.setDepthBuffer(m_targetDepthBuffer.get());
}

void RendererD3D9::setTargetViewport(int x, int y, int width, int height)
{
    x = std::min(std::max(x, 0), m_targetWidth);
    y = std::min(std::max(y, 0), m_targetHeight);
    width = std::min(std::max(width, 0), m_targetWidth - x);
    height = std::min(std::max(height, 0), m_targetHeight - y);
    m_context->setViewport(x, y, width, height);
}

void RendererD3D9::renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask)
{
    RenderContextD3D9& context = frameContext();
    renderTargetOf(target, "The render target");
    if (!m_frameActive || context.getDevice()->isLost())
        return;
    applyBaselineState();
    CommonEnd end(*this);
    context.m_currentScene = scene;
    ++context.m_frameStamp;
    m_renderQueue->_GatherEntities(scene, camera, passMask);
    if (!camera)
        return;
    cullGatheredEntities(*m_renderQueue, *m_occlusionCuller, camera, m_occlusionCulling);
    if (m_settings.notebookMode || (m_debugFlags & ForceNotebookMode) || !m_lightPrePass)
        renderNotebook(camera, target);
    else
        renderLightPrePass(camera, target);
}

void RendererD3D9::renderLightPrePass(Camera* camera, RenderableTexture* target)
{
    LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    lpp.m_sceneDepthBuffer = m_screenDepthBuffer.get();
    // Its passes bind their own targets, all of the frame buffer's size.
    m_targetWidth = lpp.getFrameBuffer()->getWidth();
    m_targetHeight = lpp.getFrameBuffer()->getHeight();
    const int x = std::min(std::max(m_viewport.x, 0), m_targetWidth);
    const int y = std::min(std::max(m_viewport.y, 0), m_targetHeight);
    const int width = std::min(std::max(m_viewport.width, 0), m_targetWidth - x);
    const int height = std::min(std::max(m_viewport.height, 0), m_targetHeight - y);
    lpp.setViewport(x, y, width, height);
    m_passViewport.x = x;
    m_passViewport.y = y;
    m_passViewport.width = width;
    m_passViewport.height = height;
    copyLightPrePassSettings(*this, lpp);
    runLightPrePassFrame(*this, *this, camera, target);
}

// Everything but the light pass and the screen-space passes is clipped: geometry clipped away
// writes no depth, so the material pass finds the depth of what it draws itself.
void RendererD3D9::beginFrame(Camera* camera)
{
    setDeviceClipPlanes(camera);
}

void RendererD3D9::geometryPass(Camera* camera)
{
    m_lightPrePass->_RenderGeometryPass(camera);
}

void RendererD3D9::lightPass(Camera* camera)
{
    enableClipPlanes(camera, false);
    m_lightPrePass->_RenderLightPass(camera);
    enableClipPlanes(camera, true);
}

void RendererD3D9::materialPass(Camera* camera, int half)
{
    m_lightPrePass->_RenderMaterialPass(camera, half);
}

void RendererD3D9::ambientOcclusionPass(Camera* camera, bool apply)
{
    LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    const Viewport& v = m_passViewport;
    enableClipPlanes(camera, false);
    m_ssaoFilter->downscaleDepth(lpp.getGeometryTexture(), v.x, v.y, v.width, v.height);
    if (apply)
        m_ssaoFilter->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer(), v.x, v.y, v.width, v.height);
    enableClipPlanes(camera, true);
}

void RendererD3D9::transparentPass(Camera* camera, int layer)
{
    m_lightPrePass->_RenderTransparentPass(camera, layer);
}

void RendererD3D9::refractionPass(Camera* camera)
{
    enableClipPlanes(camera, false);
    renderRefraction(camera);
    enableClipPlanes(camera, true);
}

void RendererD3D9::fogPass(Camera* camera)
{
    enableClipPlanes(camera, false);
    d3d::Device& device = *m_context->getDevice();
    device.setRenderTarget(0, m_lightPrePass->getFrameBuffer(), 0);
    device.setDepthBuffer(m_screenDepthBuffer.get());
    setTargetViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    m_fogFilter->apply(camera, m_ssaoFilter->getDepthTexture());
    enableClipPlanes(camera, true);
}

void RendererD3D9::endFrame(Camera* camera, RenderableTexture* target)
{
    enableClipPlanes(camera, false);
    tonemapFrame(target);
    drawDebugView();
    setTargetViewport(0, 0, m_settings.width, m_settings.height);
    if (!target)
        DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontD3D9);
}

void RendererD3D9::renderRefraction(Camera* camera)
{
    if (!m_refractionBuffer)
        return;
    LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    d3d::Device& device = *m_context->getDevice();
    device.setRenderTarget(0, m_refractionBuffer, 0);
    m_targetWidth = m_refractionBuffer->getWidth();
    m_targetHeight = m_refractionBuffer->getHeight();
    bindDepthCovering(m_targetWidth, m_targetHeight);
    setTargetViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    m_waterRefraction->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer());
    // The later passes draw into the frame buffer again, with the scene's depth.
    m_targetWidth = lpp.getFrameBuffer()->getWidth();
    m_targetHeight = lpp.getFrameBuffer()->getHeight();
    device.setDepthBuffer(m_screenDepthBuffer.get());
}

void RendererD3D9::tonemapFrame(RenderableTexture* target)
{
    d3d::Texture2D* frameBuffer = m_lightPrePass->getFrameBuffer();
    if (!m_fxaa || !m_fxaaIntermediate) {
        setFinalRenderTarget(target);
        setTargetViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
        const Renderer::Viewport& v = m_context->getViewport();
        m_tonemapper->apply(frameBuffer, v.x, v.y, v.width, v.height);
        return;
    }
    m_context->getDevice()->setRenderTarget(0, m_fxaaIntermediate.get(), 0);
    m_targetWidth = m_fxaaIntermediate->getWidth();
    m_targetHeight = m_fxaaIntermediate->getHeight();
    setTargetViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    const Renderer::Viewport v = m_context->getViewport();
    m_tonemapper->apply(frameBuffer, v.x, v.y, v.width, v.height);
    setFinalRenderTarget(target);
    setTargetViewport(v.x, v.y, v.width, v.height);
    const Renderer::Viewport& f = m_context->getViewport();
    m_fxaaFilter->apply(m_fxaaIntermediate.get(), f.x, f.y, f.width, f.height);
}

void RendererD3D9::drawDebugView()
{
    const LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    d3d::BaseTexture* texture = nullptr;
    if (m_debugFlags & DrawNormalBuffer)
        texture = lpp.getGeometryTexture();
    else if (m_debugFlags & DrawGlossinessBuffer)
        texture = lpp.getGlossinessBuffer();
    else if (m_debugFlags & DrawLightBuffer)
        texture = lpp.getLightBuffer();
    else if (m_debugFlags & DrawAmbientOcclusionBuffer)
        texture = m_ssaoFilter->getOcclusionTexture();
    if (texture)
        m_context->drawTexture(texture, TextureFilter::Linear);
    else if (m_occlusionCulling && (m_debugFlags & DrawOcclusionCullingBuffer))
        drawOcclusionView();
}

void RendererD3D9::drawOcclusionView()
{
    const int width = OcclusionCuller::kWidth;
    const int height = OcclusionCuller::kHeight;
    if (!m_occlusionView)
        m_occlusionView.reset(new d3d::Texture2D(width, height, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed));
    const d3d9::LockedRect9 locked = m_occlusionView->lockRect(0);
    for (int y = 0; y < height; ++y) {
        // Rows lie Pitch bytes apart, which may be more than a row of texels.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + size_t(y) * locked.pitch);
        for (int x = 0; x < width; ++x) {
            const float d = std::max(0.0f, std::min(m_occlusionCuller->getDepth(x, y), 1.0f));
            const uint32_t grey = uint32_t(std::pow(d, 8.0f) * 255.0f);
            row[x] = 0x80000000u | grey << 16 | grey << 8 | grey;
        }
    }
    m_occlusionView->unlockRect(0);
    m_context->drawTexture(m_occlusionView.get(), TextureFilter::Nearest);
}

SSAOFilter* RendererD3D9::getSSAOFilter()
{
    return m_ssaoFilter.get();
}

Tonemapper* RendererD3D9::getTonemapper()
{
    return m_tonemapper.get();
}

RenderableTexture* RendererD3D9::getGeometryBuffer()
{
    return m_lightPrePass ? m_lightPrePass->getGeometryBuffer() : nullptr;
}

void RendererD3D9::renderNotebook(Camera* camera, RenderableTexture* target)
{
    setFinalRenderTarget(target);
    setTargetViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    setDeviceClipPlanes(camera);

    NotebookRendererD3D9& notebook = *m_notebookRenderer;
    notebook.m_diffuseMapping = m_diffuseMapping;
    notebook.m_normalMapping = m_normalMapping;
    notebook.m_textureFilter = m_textureFilter;
    notebook.m_fogColor = m_fogFilter->m_fogColor;
    notebook.m_fogStart = m_fogFilter->m_fogRange.x;
    notebook.m_fogEnd = m_fogFilter->m_fogRange.y;
    notebook._RenderOpaquePass(camera, *m_renderQueue);
    notebook._RenderTransparentPass(camera, *m_renderQueue, kNotebookLayerFogged);
    notebook.m_fogColor = core::Vec3(0, 0, 0);
    notebook._RenderTransparentPass(camera, *m_renderQueue, kNotebookLayerUnfogged);

    setTargetViewport(0, 0, m_settings.width, m_settings.height);
    enableClipPlanes(camera, false);
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontD3D9);
}

RenderableTexture* RendererD3D9::renderStaticShadowMap(LightEntity* light, int size, float blurAngle, int,
                                                      float* faceDistances)
{
    RenderContextD3D9& c = context();
    if (size < 1 || size > 2048 || (size & (size - 1)) != 0)
        throw core::Exception("invalid shadow map size");
    if (m_settings.notebookMode || !m_lightPrePass)
        return nullptr;
    if (!light || !light->getNode() || !light->getNode()->getScene())
        throw core::Exception("Cannot bake the shadow map of a light outside a scene");
    if (c.getDevice()->isLost())
        return nullptr;
    return bakeStaticShadowMap(c, *m_lightPrePass, light, size, blurAngle, faceDistances, !m_frameActive);
}

void RendererD3D9::endRender()
{
    RenderContextD3D9& context = frameContext();
    d3d::Device& device = *context.getDevice();
    if (!m_frameActive || device.isLost()) {
        // Nothing was drawn; the readiness test moves a lost device on towards its reset. What
        // was queued for the frame's debug drawing goes with it, or a script that keeps drawing
        // through a loss would pile it up until the reset.
        m_frameActive = false;
        DebugDraw::clearQueues();
        device.testCooperativeLevel();
        return;
    }
    m_frameActive = false;
    context.endScene();
    retainPendingResources();

    d3d9::WindowHandle handle;
    const d3d9::WindowHandle* window = windowHandle(m_settings, handle) ? &handle : nullptr;
    if (m_resizeSwapChain) {
        device.present(m_resizeSwapChain.get(), nullptr, nullptr, window);
        return;
    }
    // A viewport differing in either dimension is presented scaled to the window, as far as
    // the back buffer reaches; an empty one presents as a full one.
    const int sourceWidth = std::min(m_viewport.width, context.getWidth());
    const int sourceHeight = std::min(m_viewport.height, context.getHeight());
    if ((m_viewport.width != m_settings.width || m_viewport.height != m_settings.height) && sourceWidth > 0 &&
        sourceHeight > 0) {
        const d3d9::Rect9 source = {0, 0, sourceWidth, sourceHeight};
        device.present(&source, nullptr, nullptr);
        return;
    }
    if (m_settings.windowed) {
        const d3d9::Rect9 rect = {0, 0, m_settings.width, m_settings.height};
        device.present(&rect, &rect, nullptr);
    } else {
        device.present(nullptr, nullptr, nullptr);
    }
}

void RendererD3D9::saveScreenShot(const char* fileName)
{
    context().saveScreenShot(fileName);
}

RenderableMesh* RendererD3D9::createRenderableMesh()
{
    context();
    return new RenderableMeshD3D9();
}

RenderableTexture* RendererD3D9::createRenderableTexture()
{
    context();
    return new RenderableTextureD3D9();
}

RenderableShader* RendererD3D9::createRenderableShader()
{
    context();
    return new RenderableShaderD3D9();
}

RenderWindow* RendererD3D9::createRenderWindow(core::Window*)
{
    return new RenderWindowD3D9();
}

RenderableTexture* RendererD3D9::createRenderBuffer(int width, int height, int format)
{
    context();
    const d3d9::Format::Type d3dFormat = format == 1 ? d3d9::Format::A16B16G16R16F : d3d9::Format::A8R8G8B8;
    return new RenderableTextureD3D9(new d3d::Texture2D(std::max(width, 1), std::max(height, 1), 1, d3dFormat,
                                                        d3d9::Usage::RenderTarget, d3d9::Pool::Default));
}

VPXPlayer* RendererD3D9::createVPXPlayer()
{
    return new VPXPlayerD3D9(&context());
}

FogFilter* RendererD3D9::getFogFilter()
{
    return m_fogFilter.get();
}

void RendererD3D9::enumerateResolutions(core::Array<Resolution>& out)
{
    // The wrapper merges into the list it is given and sorts the whole: hand it what out holds.
    core::Array<d3d::DisplaySize> sizes;
    for (const Resolution& r : out)
        sizes.push_back(d3d::DisplaySize{r.width, r.height});
    m_direct3D->enumerateResolutions(sizes);
    out.clear();
    for (const d3d::DisplaySize& size : sizes)
        out.push_back(Resolution{size.width, size.height});
}

unsigned RendererD3D9::getAvailableTextureMemory()
{
    return context().getDevice9()->getAvailableTextureMem();
}

} // namespace engine
