/*
 * Keeps the GL state and the buffers in step with the window from frame to frame. beginRender
 * resets the state, clears the window and starts the per-frame counters and debug drawing;
 * endRender closes the debug drawing and swaps. A resize stores the new size in m_settings, which
 * the later viewports are taken from.
 */
#include "engine/gl/RendererGL.h"

#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Immediate.h"

#include <algorithm>

namespace engine {

void RendererGL::applyBaselineState()
{
    RenderContextGL& context = *m_context;
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDepthFunc(GL_LEQUAL);
    int mode = context.getBlendMode();
    // Passing through -1 makes the second call a change of mode and not a repeat, which a context
    // that remembers its mode could skip.
    context.setBlendMode(-1);
    context.setBlendMode(mode);
}

void RendererGL::resizeRenderBuffers(int width, int height)
{
    RenderContextGL& gl = frameContext();
    // A minimised window reports 0 x 0.
    width = std::max(width, 1);
    height = std::max(height, 1);
    m_settings.width = width;
    m_settings.height = height;
    gl.resize(width, height);
    // Null in notebook mode, as is the ambient occlusion filter; the notebook renderer exists in
    // both modes.
    if (m_lightPrePassRenderer)
        m_lightPrePassRenderer->createRenderTargets(width, height);
    if (m_ssaoFilter)
        m_ssaoFilter->createBuffers(width, height);
    m_notebookRenderer->createDepthBuffer(width, height);
}

void RendererGL::beginRender()
{
    RenderContextGL& gl = frameContext();
    // Must precede the clear, because glClear obeys the scissor test and the write masks an
    // earlier frame may have left.
    applyBaselineState();
    gl.setDefaultRenderTarget();
    glViewport(0, 0, m_settings.width, m_settings.height);
    checkGLError("glViewport");
    glDepthMask(GL_TRUE);
    glClearColor(m_clearColor.r / 255.0f, m_clearColor.g / 255.0f, m_clearColor.b / 255.0f, 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    g_renderStats = RenderStats();
    immediate::resetState(m_settings.width, m_settings.height);
    DebugDraw::beginFrame();
}

void RendererGL::endRender()
{
    DebugDraw::endFrame();
    context().swapBuffers();
}

} // namespace engine
