/*
 * Fills the refraction target with one full-screen pass over the frame buffer and the geometry
 * buffer. The camera's inverse projection, near distance and view-to-world matrix go to the shader
 * together with the world-space clipping plane. Depth test, depth writes and culling are switched
 * off and stay off for whatever draws next.
 */
#include "engine/gl/WaterRefractionGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"

#include <algorithm>

namespace engine {

WaterRefractionGL::WaterRefractionGL(RenderContextGL* context) : m_context(context)
{
    m_program.reset(new ProgramGL("shaders/gl/WaterRefraction.vsh", "shaders/gl/WaterRefraction.fsh"));
}

WaterRefractionGL::~WaterRefractionGL() = default;

void WaterRefractionGL::apply(Camera* camera, TextureGL* geometryBuffer, TextureGL* frameBuffer,
                              TextureGL* refractionTarget)
{
    // Returning before any state changes leaves the bound target as it was and the refraction
    // target with its former contents.
    if (!camera || !geometryBuffer || !frameBuffer || !refractionTarget)
        return;
    m_context->setRenderTargets(refractionTarget, nullptr, 0, 0);
    ProgramGL* program = m_program.get();
    // The program has to be current before the uniforms below, since glUniform calls write to the
    // current program.
    m_context->setProgram(program);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    m_context->setBlendMode(0);
    m_context->setTexture("g_frameBuffer", frameBuffer, -1, -1, 0);
    m_context->setTexture("g_geometryBuffer", geometryBuffer, -1, -1, 1);
    glActiveTexture(GL_TEXTURE0);

    glUniformMatrix4fv(program->findUniform("g_invProjectionMatrix"), 1, GL_FALSE,
                       camera->getInverseProjectionMatrix().m);
    glUniform1f(program->findUniform("g_invNear"), 1.0f / camera->getNear());
    // glUniformMatrix4fv reads sixteen floats, hence the full 4 x 4 matrix.
    const core::Mat4 viewToWorld(camera->getLocalToWorldMatrix());
    glUniformMatrix4fv(program->findUniform("g_viewToWorldMatrix"), 1, GL_FALSE, viewToWorld.m);
    glUniform4f(program->findUniform("g_clippingPlane"), m_clippingPlane[0], m_clippingPlane[1], m_clippingPlane[2],
                m_clippingPlane[3]);
    // A side of 0 counts as 1, which avoids a division by zero; a width of 1280 gives 0.00078125.
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(std::max(geometryBuffer->m_width, 1)),
                1.0f / float(std::max(geometryBuffer->m_height, 1)));
    m_context->drawFullscreenQuad();
    checkGLError("WaterRefractionGL::apply");
}

} // namespace engine
