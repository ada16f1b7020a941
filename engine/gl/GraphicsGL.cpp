/*
 * Carries out 2D drawing on a GL context: it selects targets, sets the viewport, clears, and draws
 * a transformed quad with a material. The constructor builds a default post-process shader and a
 * material around it, and drawQuad() falls back on that shader when the given material has no
 * usable program.
 */
#include "engine/gl/GraphicsGL.h"

#include "core/src/Color"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"

namespace engine {

GraphicsGL::GraphicsGL(RenderContextGL* context) : MaterialGraphics("sourceTex"), m_context(context)
{
    m_shader = new RenderableShaderGL();
    m_shader->createPostProcessShader("shaders/gl/PostProcess.fsh");
    m_material = new Material("");
    m_material->m_shader = m_shader.get();
}

GraphicsGL::~GraphicsGL()
{
    // The material refers to the shader, so it is let go first.
    m_material.reset();
    m_shader.reset();
}

void GraphicsGL::setRenderTarget(RenderableTexture* target)
{
    if (target)
        m_context->setRenderTargets(static_cast<RenderableTextureGL*>(target)->getTexture(), nullptr, 0, 0);
    else
        m_context->setDefaultRenderTarget();
}

void GraphicsGL::setViewport(int x, int y, int width, int height)
{
    glViewport(x, y, width, height);
    checkGLError("glViewport");
}

void GraphicsGL::clear(const core::Color& color)
{
    // Colour bytes are scaled to the 0 to 1 range GL expects: 128 becomes about 0.502.
    glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GraphicsGL::drawQuad(Material* material, const core::Mat4& transform)
{
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // The blend mode shares m_flags with other bits, so it is masked out.
    m_context->setBlendMode(material->m_flags & Material::BlendModeMask);
    glDisable(GL_CULL_FACE);
    RenderableShaderGL* shader = static_cast<RenderableShaderGL*>(material->m_shader.get());
    ProgramGL* program = shader ? shader->getProgram(0) : nullptr;
    // A material without a post-process program draws with the default one.
    if (!program)
        program = m_shader->getProgram(0);
    // Must come before the parameters and the transform, because glUniform calls write to the
    // program in use.
    m_context->setProgram(program);
    m_context->setMaterialParameters(material, 0);
    glUniformMatrix4fv(program->findUniform("g_transform"), 1, GL_FALSE, transform.m);
    m_context->drawFullscreenQuad();
}

} // namespace engine
