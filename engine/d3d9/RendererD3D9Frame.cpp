/*
 * Renders a scene by supplying the Direct3D 9 steps to shared frame runners. renderScene checks
 * that the frame is active and hands this object to runSceneFrame; renderLightPrePass prepares the
 * viewport and settings and hands it to runLightPrePassFrame, with the pass methods below as its
 * steps. User clip planes are on between most of these steps, and a step that must not be clipped
 * switches them off for its own work. The lit picture gathers in the light pre-pass frame buffer
 * until endFrame tonemaps it into the target, whereas renderNotebook draws into the target
 * directly.
 */
#include "engine/d3d9/RendererD3D9.h"

#include "core/src/Geometry"
#include "d3d/Device.h"
#include "d3d/Textures.h"
#include "engine/d3d9/FXAAFilterD3D9.h"
#include "engine/d3d9/FogFilterD3D9.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/NotebookRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/d3d9/SSAOFilterD3D9.h"
#include "engine/d3d9/TonemapperD3D9.h"
#include "engine/d3d9/WaterRefractionD3D9.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The 2D texture of a renderable texture; null for none, a cube or a volume.
d3d::Texture2D* texture2D(RenderableTexture* texture)
{
    // The cast is unchecked: the texture passed in has to be one of the Direct3D 9 kind.
    return texture ? static_cast<RenderableTextureD3D9*>(texture)->getTexture2D() : nullptr;
}

} // namespace

// The end every renderScene shares, also when a pass throws: full-size viewport and scissor,
// and no declaration or shaders left bound.
class RendererD3D9::CommonEnd
{
public:
    explicit CommonEnd(RendererD3D9& renderer) : m_renderer(renderer) {}
    ~CommonEnd()
    {
        RenderContextD3D9& context = *m_renderer.m_context;
        const RendererSettings& settings = m_renderer.m_settings;
        // A device lost during the frame is left alone; beginRender sets the baseline states again
        // once it is back.
        if (context.getDevice()->isLost())
            return;
        d3d9::Device9* device = context.getDevice9();
        m_renderer.setTargetViewport(Viewport{0, 0, settings.width, settings.height});
        const d3d9::Rect9 scissor = {0, 0, settings.width, settings.height};
        device->setScissorRect(&scissor);
        if (context.getVertexDeclaration())
            context.setVertexDeclaration(nullptr);
        context.setVertexShader(nullptr);
        context.setPixelShader(nullptr);
    }
    // A copy would run the closing steps a second time.
    CommonEnd(const CommonEnd&) = delete;
    CommonEnd& operator=(const CommonEnd&) = delete;

private:
    // Not owned. The guard is a local of renderScene, so the renderer outlives it.
    RendererD3D9& m_renderer;
};

void RendererD3D9::renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask)
{
    RenderContextD3D9& context = frameContext();
    // The result is not used here. The call stands before the early return, so it is made for
    // frames that are not drawn as well.
    renderTargetOf(target, "The render target");
    if (!m_frameActive || context.getDevice()->isLost())
        return;
    // Declared after the early return, so the closing steps run only for a frame that is drawn,
    // and after runSceneFrame has returned or thrown.
    CommonEnd end(*this);
    // The last entry is true in notebook mode and also when there is no light pre-pass renderer,
    // since renderLightPrePass needs m_lightPrePass to be set.
    const SceneFrameParts parts = {*m_renderQueue, *m_occlusionCuller, context.m_frameStamp,
                                   m_settings.notebookMode || !m_lightPrePass};
    runSceneFrame(*this, *this, parts, scene, camera, target, passMask);
}

void RendererD3D9::renderLightPrePass(Camera* camera, RenderableTexture* target)
{
    LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    // Handed over on each call, because resizeRenderBuffers deletes the screen depth buffer and
    // makes another.
    lpp.m_sceneDepthBuffer = m_screenDepthBuffer.get();
    // Its passes bind their own targets, all of the frame buffer's size.
    const d3d::Texture2D& frameBuffer = *lpp.getFrameBuffer();
    m_target = TargetSize{frameBuffer.getWidth(), frameBuffer.getHeight()};
    // Kept for ambientOcclusionPass, which must work on the same rectangle as the passes given
    // this viewport below.
    m_passViewport = clipToTarget(m_viewport);
    const Viewport& v = m_passViewport;
    lpp.setViewport(v.x, v.y, v.width, v.height);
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
    m_lightPrePass->_RenderGeometryPass(camera, *m_renderQueue);
}

// Planes left on would cut the shapes that carry the light, not the scene, so they are off for
// this pass and back on for the geometry that follows.
void RendererD3D9::lightPass(Camera* camera)
{
    enableClipPlanes(camera, false);
    m_lightPrePass->_RenderLightPass(camera, *m_renderQueue);
    enableClipPlanes(camera, true);
}

void RendererD3D9::materialPass(Camera* camera, int half)
{
    m_lightPrePass->_RenderMaterialPass(camera, *m_renderQueue, half);
}

void RendererD3D9::ambientOcclusionPass(Camera* camera, bool apply)
{
    LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    const Viewport& v = m_passViewport;
    enableClipPlanes(camera, false);
    // Runs even when apply is false: fogPass reads the depth texture that this call fills.
    m_ssaoFilter->downscaleDepth(lpp.getGeometryTexture(), v.x, v.y, v.width, v.height);
    if (apply)
        m_ssaoFilter->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer(), v.x, v.y, v.width, v.height);
    enableClipPlanes(camera, true);
}

void RendererD3D9::transparentPass(Camera* camera, int layer)
{
    m_lightPrePass->_RenderTransparentPass(camera, *m_renderQueue, layer);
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
    // The frame buffer has the screen depth buffer's size: the covering depth is the scene's.
    bindTarget(m_lightPrePass->getFrameBuffer(), m_viewport);
    // Relies on ambientOcclusionPass having filled the depth texture earlier in the same frame.
    m_fogFilter->apply(camera, m_ssaoFilter->getDepthTexture());
    enableClipPlanes(camera, true);
}

// The late layer left the frame buffer bound with the scene's depth.
void RendererD3D9::debugDrawPass(Camera* camera)
{
    // The planes are not switched on again here; endFrame wants them off too, and beginFrame sets
    // them up anew.
    enableClipPlanes(camera, false);
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontD3D9);
}

void RendererD3D9::endFrame(Camera* camera, RenderableTexture* target)
{
    enableClipPlanes(camera, false);
    // The debug view comes after the tonemapping, so it lies over the finished picture and is not
    // tonemapped itself.
    tonemapFrame(target);
    drawDebugView();
    setTargetViewport(Viewport{0, 0, m_settings.width, m_settings.height});
}

void RendererD3D9::renderRefraction(Camera* camera)
{
    // Returns before anything is bound, so the target and depth of the previous pass stay in
    // force.
    if (!m_refractionBuffer)
        return;
    LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    bindTarget(m_refractionBuffer, m_viewport);
    m_waterRefraction->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer());
    // The later passes draw into the frame buffer again, with the scene's depth.
    const d3d::Texture2D& frameBuffer = *lpp.getFrameBuffer();
    // bindTarget changed the recorded size and possibly the depth buffer. Just these two are put
    // back; the colour target stays the refraction buffer until something binds another.
    m_target = TargetSize{frameBuffer.getWidth(), frameBuffer.getHeight()};
    m_context->getDevice()->setDepthBuffer(m_screenDepthBuffer.get());
}

// Without FXAA the frame buffer is tonemapped straight into the target. With it the tonemapped
// picture goes to the intermediate first, because the FXAA filter has to sample it while writing
// the target.
void RendererD3D9::tonemapFrame(RenderableTexture* target)
{
    d3d::Texture2D* frameBuffer = m_lightPrePass->getFrameBuffer();
    if (!m_fxaa || !m_fxaaIntermediate) {
        bindTarget(texture2D(target), m_viewport);
        const Renderer::Viewport& v = m_context->getViewport();
        m_tonemapper->apply(frameBuffer, v.x, v.y, v.width, v.height);
        return;
    }
    bindTarget(m_fxaaIntermediate.get(), m_viewport);
    // Taken by value, since the next bindTarget sets a new viewport on the context while it still
    // reads this one. Passing it on makes the filter cover the rectangle that was just filled in
    // the intermediate.
    const Renderer::Viewport v = m_context->getViewport();
    m_tonemapper->apply(frameBuffer, v.x, v.y, v.width, v.height);
    bindTarget(texture2D(target), v);
    const Renderer::Viewport& f = m_context->getViewport();
    m_fxaaFilter->apply(m_fxaaIntermediate.get(), f.x, f.y, f.width, f.height);
}

void RendererD3D9::drawDebugView()
{
    const LightPrePassRendererD3D9& lpp = *m_lightPrePass;
    d3d::BaseTexture* texture = nullptr;
    // The first flag set in this order wins: with both the normal and the light buffer requested,
    // the normal buffer is shown. The occlusion culling view comes last, when no texture was
    // chosen, and needs culling to be on.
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
    // Made on first use and then rewritten on each call. The managed pool lets it survive a device
    // reset, so it needs no handling in resizeRenderBuffers.
    if (!m_occlusionView)
        m_occlusionView.reset(new d3d::Texture2D(width, height, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed));
    const d3d9::LockedRect9 locked = m_occlusionView->lockRect(0);
    for (int y = 0; y < height; ++y) {
        // Rows lie Pitch bytes apart, which may be more than a row of texels.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + size_t(y) * locked.pitch);
        for (int x = 0; x < width; ++x) {
            // The clamp keeps grey within 0 to 255, so that it cannot spill into the neighbouring
            // channel when shifted.
            const float d = std::max(0.0f, std::min(m_occlusionCuller->getDepth(x, y), 1.0f));
            // The eighth power spreads out depths close to 1, where they would otherwise look
            // alike: 0.5 gives 0, 0.9 gives 109 and 0.99 gives 235.
            const uint32_t grey = uint32_t(std::pow(d, 8.0f) * 255.0f);
            // Alpha is fixed at 128 and the grey is repeated in red, green and blue: 109, or 0x6D,
            // becomes 0x806D6D6D.
            row[x] = 0x80000000u | grey << 16 | grey << 8 | grey;
        }
    }
    m_occlusionView->unlockRect(0);
    m_context->drawTexture(m_occlusionView.get(), TextureFilter::Nearest);
}

void RendererD3D9::renderNotebook(Camera* camera, RenderableTexture* target)
{
    bindTarget(texture2D(target), m_viewport);
    setDeviceClipPlanes(camera);

    // Copied on each call, so a filter changed on the renderer takes effect in the next notebook
    // frame.
    m_notebookRenderer->m_textureFilter = m_textureFilter;
    runNotebookPasses(*m_notebookRenderer, *this, *m_fogFilter, camera, *m_renderQueue);

    // Debug drawing gets the full-size viewport and no clip planes, so neither limits its lines
    // and text.
    setTargetViewport(Viewport{0, 0, m_settings.width, m_settings.height});
    enableClipPlanes(camera, false);
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontD3D9);
}

void RendererD3D9::setDeviceClipPlanes(Camera* camera)
{
    // Keeps the six low bits, one for each plane that the loop below can upload.
    const int mask = camera->getUserClipPlaneMask() & 0x3F;
    if (mask == 0) {
        enableClipPlanes(camera, false);
        return;
    }
    // Planes go up in clip space: transformed by the transposed inverse view-projection.
    core::Mat4 m = camera->getInverseViewProjectionMatrix();
    m.transpose();
    // Plane i of the camera goes to device plane i, with no packing. A mask of 5 uploads planes 0
    // and 2, and the same mask can then serve as the enable state.
    for (int i = 0; i < 6; ++i) {
        if (!(mask & (1 << i)))
            continue;
        const core::Plane p = core::transformPlane(camera->getUserClipPlane(i), m);
        const float plane[4] = {p.normal.x, p.normal.y, p.normal.z, p.d};
        m_context->getDevice()->setClipPlane(i, plane);
    }
    // Enabled last, when each selected plane holds this camera's values.
    enableClipPlanes(camera, true);
}

// Switches planes without uploading them. The mask is read from the camera again, so it must be
// the camera last given to setDeviceClipPlanes, or planes with old values would be turned on.
void RendererD3D9::enableClipPlanes(Camera* camera, bool on)
{
    const uint32_t mask = on ? uint32_t(camera->getUserClipPlaneMask() & 0x3F) : 0u;
    m_context->getDevice9()->setRenderState(d3d9::RenderState::ClipPlaneEnable, mask);
}

} // namespace engine
