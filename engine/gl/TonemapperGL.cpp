/*
 * Draws one full-screen pass that reads the source texture and writes to the given target or to
 * the default one. The target, fixed states, program, texture and uniforms are all set before the
 * quad, and the depth and cull states are not restored afterwards.
 */
#include "engine/gl/TonemapperGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"

namespace engine {

TonemapperGL::TonemapperGL(RenderContextGL* context) : m_context(context)
{
    m_program.reset(new ProgramGL("shaders/gl/Tonemap.vsh", "shaders/gl/Tonemap.fsh"));
}

TonemapperGL::~TonemapperGL() = default;

void TonemapperGL::apply(TextureGL* source, TextureGL* target)
{
    if (target)
        m_context->setRenderTargets(target, nullptr, 0, 0);
    else
        m_context->setDefaultRenderTarget();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    m_context->setBlendMode(0);
    m_context->setProgram(m_program.get());
    m_context->setTexture("g_sourceTex", source, -1, -1, 0);
    // The step is one texel of the source, whatever the target's size, so source must not be null
    // and its sides must not be 0.
    glUniform2f(m_program->getUniformLocation(U_InvScreenSize), 1.0f / float(source->m_width),
                1.0f / float(source->m_height));
    glUniform1f(m_program->findUniform("g_saturation"), m_saturation);
    m_context->drawFullscreenQuad();
}

} // namespace engine
