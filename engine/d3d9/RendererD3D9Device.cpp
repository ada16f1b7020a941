/*
 * Opens, closes and presents a Direct3D 9 frame and binds what it draws into. beginRender records
 * in m_frameActive whether the device can draw, and endRender ends the scene and presents only
 * while that flag is still set, so the two calls belong in pairs around the drawing.
 * resizeRenderBuffers puts a swap chain in place of the device's own back buffer; from then on
 * bindTarget selects it for a null texture and endRender presents it. bindTarget ties a colour
 * target to a depth buffer that covers it, notes the size in m_target and sets the viewport last.
 */
#include "engine/d3d9/RendererD3D9.h"

#include "core/src/Window"
#include "d3d/Device.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/GraphicsD3D9.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/SSAOFilterD3D9.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Immediate.h"

#include <algorithm>

namespace engine {

namespace {

// Writes to the handle only on success. On false it is left as it was, and the callers pass a null
// pointer instead of it.
bool windowHandle(const RendererSettings& settings, d3d9::WindowHandle& handle)
{
    if (!settings.window || settings.window->nativeWindow() == 0)
        return false;
    handle.display = settings.window->nativeDisplay();
    handle.window = settings.window->nativeWindow();
    return true;
}

} // namespace

d3d::Texture2D* RendererD3D9::newFXAAIntermediate(int width, int height)
{
    return new d3d::Texture2D(width, height, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
}

// The FXAA intermediate, the screen depth buffer and the swap chain are each dropped before the
// replacement is made, so the old and new ones never take memory together. If a constructor
// throws, that pointer is left null.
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
    // Remade only if there is one already: a resize does not create an intermediate for a renderer
    // that runs without it.
    if (m_fxaaIntermediate) {
        m_fxaaIntermediate.reset();
        m_fxaaIntermediate.reset(newFXAAIntermediate(width, height));
    }
    m_screenDepthBuffer.reset();
    m_screenDepthBuffer.reset(new d3d::DepthBuffer(width, height, 0, d3d9::Format::D24S8, 0));
    // The settings take the clamped size, so a 0 x 0 request is stored as 1 x 1.
    m_settings.width = width;
    m_settings.height = height;

    d3d9::WindowHandle handle;
    const bool hasWindow = windowHandle(m_settings, handle);
    // Detached before the old swap chain is deleted, so that the graphics object is not left with
    // a pointer to it if creating the new one throws.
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

// Called by beginRender once the device has been found ready, to undo states that the previous
// frame may have left behind.
void RendererD3D9::applyBaselineState()
{
    d3d9::Device9* device = m_context->getDevice9();
    device->setRenderState(d3d9::RenderState::ZEnable, 1);
    device->setRenderState(d3d9::RenderState::ZFunc, d3d9::Cmp::LessEqual);
    device->setRenderState(d3d9::RenderState::AlphaFunc, d3d9::Cmp::Greater);
    device->setRenderState(d3d9::RenderState::Lighting, 0);
    // The four channel bits together: red 1 + green 2 + blue 4 + alpha 8 = 15.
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
    // The size follows what a null target binds: the swap chain if there is one, otherwise the
    // back buffer the settings describe.
    if (m_resizeSwapChain)
        immediate::resetState(m_resizeSwapChain->getWidth(), m_resizeSwapChain->getHeight());
    else
        immediate::resetState(m_settings.width, m_settings.height);
    // Started for an undrawn frame too, because endRender calls DebugDraw::endFrame before it
    // looks at m_frameActive.
    DebugDraw::beginFrame();
    // beginScene is reached only with the flag set, and endRender skips endScene when it is clear,
    // so a device that was not ready sees neither call.
    if (!m_frameActive)
        return;
    context.beginScene();
    // Before the clear, which a scissor test left on would narrow.
    applyBaselineState();
    // Direct3D clears inside the current viewport only, so this rectangle also decides which
    // pixels the clear below reaches.
    bindTarget(nullptr, Viewport{0, 0, m_viewport.width, m_viewport.height});
    const uint8_t colour[4] = {m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a};
    context.getDevice()->clear(colour, 1);
}

void RendererD3D9::endRender()
{
    RenderContextD3D9& context = frameContext();
    d3d::Device& device = *context.getDevice();
    DebugDraw::endFrame();
    if (!m_frameActive || device.isLost()) {
        // Nothing was drawn; the readiness test moves a lost device on towards its reset.
        m_frameActive = false;
        device.testCooperativeLevel();
        return;
    }
    // Cleared before the calls that can fail. A renderScene that comes after this point returns
    // early instead of drawing outside the scene.
    m_frameActive = false;
    context.endScene();
    retainPendingResources();

    d3d9::WindowHandle handle;
    const d3d9::WindowHandle* window = windowHandle(m_settings, handle) ? &handle : nullptr;
    // With a swap chain the frame goes out without source or destination rectangles; the viewport
    // scaling below concerns the device's own back buffer.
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
    // Equal source and destination rectangles copy pixels one to one; without a destination
    // rectangle the picture would be stretched over the window's client area.
    if (m_settings.windowed) {
        const d3d9::Rect9 rect = {0, 0, m_settings.width, m_settings.height};
        device.present(&rect, &rect, nullptr);
    } else {
        device.present(nullptr, nullptr, nullptr);
    }
}

// A null texture means the swap chain, or the back buffer if there is none. The order matters:
// selecting render target 0 resets the viewport in Direct3D 9, so the viewport has to come after
// it.
void RendererD3D9::bindTarget(d3d::Texture2D* texture, const Viewport& viewport)
{
    d3d::Device& device = *m_context->getDevice();
    if (texture) {
        device.setRenderTarget(0, texture, 0);
        m_target = TargetSize{texture->getWidth(), texture->getHeight()};
    } else if (m_resizeSwapChain) {
        device.setRenderTarget(0, m_resizeSwapChain.get());
        m_target = TargetSize{m_resizeSwapChain->getWidth(), m_resizeSwapChain->getHeight()};
    } else {
        device.setRenderTarget(0);
        m_target = TargetSize{m_context->getWidth(), m_context->getHeight()};
    }
    bindDepthCovering(m_target.width, m_target.height);
    setTargetViewport(viewport);
}

// Prefers the screen depth buffer, whose contents the passes share, and turns to
// m_targetDepthBuffer only for a target that is larger in at least one dimension.
void RendererD3D9::bindDepthCovering(int width, int height)
{
    d3d::Device& device = *m_context->getDevice();
    if (width <= m_screenDepthBuffer->getWidth() && height <= m_screenDepthBuffer->getHeight()) {
        device.setDepthBuffer(m_screenDepthBuffer.get());
        return;
    }
    // Direct3D 9 draws nothing into a target larger than its depth surface.
    if (!m_targetDepthBuffer || m_targetDepthBuffer->getWidth() < width || m_targetDepthBuffer->getHeight() < height) {
        // Each side keeps the larger of the old and the requested size: a buffer of 1024 x 512
        // asked to cover 512 x 1024 becomes 1024 x 1024. Targets of different shapes used in turn
        // therefore do not force a new buffer each time. Both sizes must be read before the reset
        // below.
        const int w = std::max(width, m_targetDepthBuffer ? m_targetDepthBuffer->getWidth() : 0);
        const int h = std::max(height, m_targetDepthBuffer ? m_targetDepthBuffer->getHeight() : 0);
        m_targetDepthBuffer.reset();
        m_targetDepthBuffer.reset(new d3d::DepthBuffer(w, h, 0, d3d9::Format::D24S8, 0));
    }
    device.setDepthBuffer(m_targetDepthBuffer.get());
}

// The origin is moved into the target first, then the size is cut to what remains. On a target 100
// wide, x 80 with width 50 gives width 20, and x 130 gives x 100 with width 0. Negative sizes
// become 0.
Renderer::Viewport RendererD3D9::clipViewport(const Viewport& viewport, int width, int height)
{
    Viewport v;
    v.x = std::min(std::max(viewport.x, 0), width);
    v.y = std::min(std::max(viewport.y, 0), height);
    v.width = std::min(std::max(viewport.width, 0), width - v.x);
    v.height = std::min(std::max(viewport.height, 0), height - v.y);
    return v;
}

void RendererD3D9::setTargetViewport(const Viewport& viewport)
{
    const Viewport v = clipToTarget(viewport);
    m_context->setViewport(v.x, v.y, v.width, v.height);
}

} // namespace engine
