/*
 * Renders the distance range around a point light into the six faces of a cube map and blurs one
 * cube into another. For each wanted face the casters inside that face's frustum are gathered into
 * a list shared with the shadow renderer and drawn at once, before the next face gathers its own.
 * Both operations take a face mask and still visit unwanted faces to clear them, so no face keeps
 * old contents. The blur reads the cube that an earlier shadow pass rendered.
 */
#include "engine/gl/PointShadowRendererGL.h"

#include "core/src/Profiler"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/ShadowCastersGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/ShadowCasterList.h"

#include <algorithm>

namespace engine {

PointShadowRendererGL::PointShadowRendererGL(RenderContextGL* context, ShadowRendererGL* shadows)
    : m_context(context), m_shadowCasters(shadows->getShadowCasters()), m_casterDraws(shadows->getCasterDraws())
{
    m_cubeBlurProgram.reset(new ProgramGL("shaders/gl/BlurCubeMap.vsh", "shaders/gl/BlurCubeMap.fsh"));
}

PointShadowRendererGL::~PointShadowRendererGL() = default;

// The light must be attached to a node, whose scene supplies the casters. The list belongs to the
// shadow renderer, so its contents have to be used before anything else gathers into it.
void PointShadowRendererGL::gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count)
{
    m_shadowCasters->_GatherEntities(light->getNode()->getScene(), camera, planes, count);
}

void PointShadowRendererGL::_RenderPointLightShadowMap(LightEntity* light, Camera* camera, TextureCubeGL* cube,
                                                        GLuint depthBuffer, bool staticOnly, int faceMask)
{
    core::ProfilerScope profile("_RenderPointLightShadowMap");
    beginShadowPass(m_context);
    const float r = light->getLightRange();
    // A 90 degree view with aspect 1 makes the six faces meet at their edges without gaps or
    // overlap. The range must be above the near distance of 0.1, and it is also the divisor of the
    // scale passed to the draw.
    const core::Mat4 projection = core::Mat4::makePerspective(1.5707964f, 1.0f, 0.1f, r) * flippedDepthRange();
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    {
        BackFaceCulling culling;
        FlippedWinding winding;
        for (int face = 0; face < 6; ++face) {
            m_context->setCubeFaceRenderTarget(cube, face, depthBuffer, 0);
            mapViewport(cube);
            // Bit n stands for face n: a mask of 5 renders faces 0 and 2 and clears the other
            // four. The target is bound before this test because glClear acts on the bound one.
            if (!(faceMask & (1 << face))) {
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                continue;
            }
            clearShadowTarget();
            // This is first the face's placement in the world, which the frustum planes need. It
            // is inverted for drawing after the gathering, and swapping these steps would cull
            // against the wrong volume.
            core::Mat4x3 view(g_cubeFaceBases[face], position);
            core::Plane planes[6];
            // Culling may stop short of the light's range at the face's clip distance, but the
            // projection keeps the full range, so depths stay comparable between faces.
            core::computeFrustumPlanes(planes, 1.5707964f, 0.1f, std::min(r, light->getClipDistance(face)), view);
            gatherCasters(light, camera, planes, 6);
            view.invertRigid();
            auto& casters = m_shadowCasters->getCasters();
            m_casterDraws->draw(casters.data(), casters.size(), view, projection, 1.0f / r, staticOnly, 32);
        }
    }
    checkGLError("pointlight shadow");
}

// The two cubes must differ, since sampling a texture while rendering into it is undefined in GL.
// The depth, stencil, scissor and culling states set here are not restored.
void PointShadowRendererGL::blurCubeMap(TextureCubeGL* source, TextureCubeGL* destination, float angle, int faceMask)
{
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    m_context->setBlendMode(0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    ProgramGL* program = m_cubeBlurProgram.get();
    m_context->setProgram(program);

    core::Vec3 samples[16];
    cubeBlurSamples(angle, samples);
    float packed[48];
    for (int k = 0; k < 16; ++k) {
        packed[3 * k] = samples[k].x;
        packed[3 * k + 1] = samples[k].y;
        packed[3 * k + 2] = samples[k].z;
    }
    m_context->setTexture("g_tex", source, -1, -1, 0);
    // Uniform values stay with the program, so the samples are uploaded once and the loop changes
    // just the rotation.
    glUniform3fv(program->findUniform("g_samples"), 16, packed);
    const GLint faceRot = program->findUniform("g_faceRot");
    for (int face = 0; face < 6; ++face) {
        m_context->setCubeFaceRenderTarget(destination, face, 0, 0);
        mapViewport(destination);
        if (!(faceMask & (1 << face))) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            continue;
        }
        // Column by column, so that the GLSL matrix equals M_i.
        const core::Mat3& m = g_cubeBlurFaceRotations[face];
        // GL reads the nine floats as columns, so element (r, c) goes to 3 * c + r; m(1, 2) lands
        // at index 7.
        float columns[9];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                columns[3 * c + r] = m(r, c);
        glUniformMatrix3fv(faceRot, 1, GL_FALSE, columns);
        m_context->drawFullscreenQuad();
    }
}

} // namespace engine
