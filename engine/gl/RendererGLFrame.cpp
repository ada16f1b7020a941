/*
 * Draws one scene into a target or the window. renderScene records the target's height and hands
 * over to runSceneFrame, which calls back into renderNotebook or renderLightPrePass. The latter
 * gives itself to runLightPrePassFrame, whose steps are the small pass methods here, sharing the
 * render queue and the light pre-pass renderer's buffers. endFrame tonemaps the result into the
 * target and may lay a debug view over the window.
 */
#include "engine/gl/RendererGL.h"

#include "engine/gl/FogFilterGL.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/TonemapperGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"

namespace engine {

namespace {

// Both get the same rectangle, but the scissor has no effect until GL_SCISSOR_TEST is enabled.
void setViewportAndScissor(int x, int y, int width, int height)
{
    glViewport(x, y, width, height);
    checkGLError("glViewport");
    glScissor(x, y, width, height);
    checkGLError("glScissor");
}

// The scene's target height for its passes and the immediate mode's flush, also when a pass
// throws.
class SceneTargetHeight
{
public:
    SceneTargetHeight(int& height, RenderableTexture* target, int windowHeight) : m_height(height)
    {
        m_height = target ? target->getHeight() : windowHeight;
    }
    // Zero is the mark for no scene being drawn, which sends getTargetHeight on to the bound
    // target or the window.
    ~SceneTargetHeight() { m_height = 0; }
    SceneTargetHeight(const SceneTargetHeight&) = delete;
    SceneTargetHeight& operator=(const SceneTargetHeight&) = delete;

private:
    int& m_height;
};

} // namespace

void RendererGL::renderScene(Scene* scene, Camera* camera, RenderableTexture* target, int passMask)
{
    RenderContextGL& gl = frameContext();
    // A named object, so that it lives until runSceneFrame has returned; a temporary would reset
    // the height at once.
    const SceneTargetHeight targetHeight(m_sceneTargetHeight, target, m_settings.height);
    // The last part selects the notebook path, also when there is no light pre-pass renderer to
    // draw with.
    const SceneFrameParts parts = {*m_renderQueue, *m_occlusionCuller, gl.m_frameStamp,
                                   m_settings.notebookMode || !m_lightPrePassRenderer};
    runSceneFrame(*this, *this, parts, scene, camera, target, passMask);
}

int RendererGL::getTargetHeight() const
{
    if (m_sceneTargetHeight > 0)
        return m_sceneTargetHeight;
    // The context is null before init, and then the window's height from the settings answers. The
    // same holds when the bound height is 0.
    const int bound = m_context ? m_context->getBoundTargetHeight() : 0;
    return bound > 0 ? bound : m_settings.height;
}

void RendererGL::renderLightPrePass(Camera* camera, RenderableTexture* target)
{
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    const Viewport& v = m_viewport;
    lpp.setViewport(v.x, v.y, v.width, v.height);
    // Passed on for each scene, as one may draw into a texture and the next into the window, with
    // different heights.
    lpp.setTargetHeight(getTargetHeight());
    copyLightPrePassSettings(*this, lpp);
    runLightPrePassFrame(*this, *this, camera, target);
}

void RendererGL::beginFrame(Camera* camera)
{
    // The baseline culls back faces. A camera with inverse culling swaps that for the whole frame,
    // until endFrame puts it back.
    if (camera->getInverseCulling())
        glCullFace(GL_FRONT);
}

void RendererGL::geometryPass(Camera* camera)
{
    m_lightPrePassRenderer->_RenderGeometryPass(camera, *m_renderQueue);
}

void RendererGL::lightPass(Camera* camera)
{
    m_lightPrePassRenderer->_RenderLightPass(camera, *m_renderQueue);
}

void RendererGL::materialPass(Camera* camera, int half)
{
    m_lightPrePassRenderer->_RenderMaterialPass(camera, *m_renderQueue, half);
}

void RendererGL::ambientOcclusionPass(Camera* camera, bool apply)
{
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    // Runs even when apply is false, because fogPass takes its depth texture from this filter.
    m_ssaoFilter->prepareDepth(lpp.getGeometryTexture());
    if (apply)
        m_ssaoFilter->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer());
}

void RendererGL::transparentPass(Camera* camera, int layer)
{
    m_lightPrePassRenderer->_RenderTransparentPass(camera, *m_renderQueue, layer);
}

void RendererGL::refractionPass(Camera* camera)
{
    // Without a refraction buffer the pass has nothing to draw from, so the frame buffer stays as
    // it was.
    if (!m_refractionBuffer)
        return;
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    m_waterRefraction->apply(camera, lpp.getGeometryTexture(), lpp.getFrameBuffer(), m_refractionBuffer);
}

void RendererGL::fogPass(Camera* camera)
{
    m_fogFilter->apply(camera, m_ssaoFilter->getDepthTexture(), m_lightPrePassRenderer->getFrameBuffer());
}

void RendererGL::debugDrawPass(Camera* camera)
{
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontGL);
}

void RendererGL::endFrame(Camera* camera, RenderableTexture* target)
{
    LightPrePassRendererGL& lpp = *m_lightPrePassRenderer;
    // Undoes beginFrame's switch before the tonemapper and the debug views draw.
    if (camera->getInverseCulling())
        glCullFace(GL_BACK);
    m_tonemapper->apply(lpp.getFrameBuffer(), target ? static_cast<RenderableTextureGL*>(target)->getTexture() : nullptr);
    setViewportAndScissor(0, 0, m_settings.width, m_settings.height);

    // One view at most is drawn, the first whose flag is set: with both the normal and the light
    // buffer flags on, the normals appear. The glossiness is scaled by 0.01, so a stored 100 shows
    // as full brightness.
    if (m_debugFlags & DrawNormalBuffer)
        drawTexture(lpp.getGeometryTexture(), 1.0f);
    else if (m_debugFlags & DrawGlossinessBuffer)
        drawTexture(lpp.getGlossinessBuffer(), 0.01f);
    else if (m_debugFlags & DrawLightBuffer)
        drawTexture(lpp.getLightBuffer(), 1.0f);
    else if (m_debugFlags & DrawAmbientOcclusionBuffer)
        drawTexture(m_ssaoFilter->getOcclusionTexture(), 1.0f);
    checkGLError("renderScene");
}

void RendererGL::renderNotebook(Camera* camera, RenderableTexture* target)
{
    RenderContextGL& gl = *m_context;
    if (target)
        gl.setRenderTargets(static_cast<RenderableTextureGL*>(target)->getTexture(), nullptr,
                            m_notebookRenderer->getDepthBuffer(), m_notebookRenderer->getDepthBuffer());
    else
        gl.setDefaultRenderTarget();
    const Viewport& v = m_viewport;
    // The viewport's y counts down from the top, GL's up from the bottom. In a target 600 high, a
    // view at y 50 with height 100 starts at 600 - 100 - 50 = 450.
    setViewportAndScissor(v.x, getTargetHeight() - v.height - v.y, v.width, v.height);
    // glClear ignores the viewport but obeys the scissor, so the test is on just for the clear, to
    // keep what lies outside the view.
    glEnable(GL_SCISSOR_TEST);
    glClearColor(m_clearColor.r / 255.0f, m_clearColor.g / 255.0f, m_clearColor.b / 255.0f, m_clearColor.a / 255.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    NotebookRendererGL& notebook = *m_notebookRenderer;
    // Set for each scene, so the notebook renderer follows a resize.
    notebook.m_screenWidth = m_settings.width;
    notebook.m_screenHeight = m_settings.height;
    const bool inverse = camera->getInverseCulling();
    if (inverse)
        glCullFace(GL_FRONT);
    runNotebookPasses(notebook, *this, *m_fogFilter, camera, *m_renderQueue);
    if (inverse)
        glCullFace(GL_BACK);
    DebugDraw::flush(camera->getViewProjectionMatrix(), g_defaultFontGL);
    // Back to the whole window, so later drawing does not inherit this scene's view.
    setViewportAndScissor(0, 0, m_settings.width, m_settings.height);
    checkGLError("renderScene");
}

void RendererGL::drawTexture(TextureGL* texture, float scale)
{
    RenderContextGL& gl = frameContext();
    glDisable(GL_DEPTH_TEST);
    // Depth writes stay off after the blit; applyBaselineState turns them on again for the next
    // frame.
    glDepthMask(GL_FALSE);
    gl.setBlendMode(0);
    // The program has to be current first, since glUniform calls act on the current program.
    gl.setProgram(m_blitProgram.get());
    glUniform4f(m_blitProgram->findUniform("g_color"), scale, scale, scale, 1.0f);
    glActiveTexture(GL_TEXTURE0);
    if (texture)
        glBindTexture(texture->m_target, texture->m_name);
    // The sampler's value is the number of the texture unit, 0 to match GL_TEXTURE0 above, not the
    // texture's name.
    glUniform1i(m_blitProgram->getUniformLocation(U_DiffuseMap), 0);
    gl.drawFullscreenQuad();
}

} // namespace engine
