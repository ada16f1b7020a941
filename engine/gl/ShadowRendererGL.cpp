/*
 * Renders the depth of shadow casters into a 2D map for one directional cascade or one spot light,
 * and supplies the GL state helpers such passes need. Both passes run the same way: derive planes
 * from the light, gather the casters into one shared list, set state, bind and clear the target,
 * then draw the list through the caster draws. The list is refilled per pass, so gathering and
 * drawing must stay paired. The caller provides the map and depth buffer and must set its own
 * target and viewport again afterwards.
 */
#include "engine/gl/ShadowRendererGL.h"

#include "core/src/Profiler"
#include "core/src/ScopedPtr"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/ShadowCastersGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/ShadowCasterList.h"

#include <algorithm>

namespace engine {

namespace {

// The affine rows of a matrix whose fourth column is (0, 0, 0, 1).
core::Mat4x3 affinePart(const core::Mat4& m)
{
    // Valid for the orthographic light matrix, whose w stays 1; a perspective matrix would lose
    // its w terms.
    return core::Mat4x3(core::Vec3(m(0, 0), m(0, 1), m(0, 2)), core::Vec3(m(1, 0), m(1, 1), m(1, 2)),
                        core::Vec3(m(2, 0), m(2, 1), m(2, 2)), core::Vec3(m(3, 0), m(3, 1), m(3, 2)));
}

} // namespace

// diag(1, -1, 1, 1) x the depth range mapping.
core::Mat4 flippedDepthRange()
{
    core::Mat4 flip;
    flip(1, 1) = -1;
    return flip * g_glDepthRangeMatrix;
}

// Comes before clearShadowTarget, as glClear obeys the write masks and the scissor.
void beginShadowPass(RenderContextGL* context)
{
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    context->setBlendMode(0);
}

void mapViewport(const TextureGL* texture)
{
    glViewport(0, 0, texture->m_width, texture->m_height);
    checkGLError("glViewport");
}

// Texels no caster covers keep white, the largest value of a normalised map.
void clearShadowTarget()
{
    glClearColor(1, 1, 1, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

ShadowRendererGL::ShadowRendererGL(RenderContextGL* context, RenderableShaderGL* meshShaders)
    : m_context(context), m_shadowCasters(new ShadowCasterList()),
      m_casterDraws(new ShadowCastersGL(context, meshShaders))
{
}

// Defined here because the header only forward-declares the two owned classes, and deleting them
// needs their full types.
ShadowRendererGL::~ShadowRendererGL() = default;

void ShadowRendererGL::gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count)
{
    m_shadowCasters->_GatherEntities(light->getNode()->getScene(), camera, planes, count);
}

void ShadowRendererGL::_RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map,
                                                              core::Mat4& shadowMatrix, float start, float end,
                                                              GLuint depthBuffer)
{
    core::ProfilerScope profile("_RenderDirectionalLightShadowMap");
    Node* node = light->getNode();
    const core::Mat4x3& lightWorldToLocal = node->getWorldToLocalMatrix();
    const core::Mat4 lp =
        directionalShadowProjection(lightWorldToLocal, camera->getLocalToWorldMatrix().translation(),
                                    camera->getInverseProjectionMatrix(), camera->getNear(), end, map->m_width);
    // Left without the y flip and depth mapping, which go into the draw's projection alone.
    shadowMatrix = lp;

    core::Plane planes[16];
    int count = 0;
    computeShadowCasterPlanes(light, camera, start, end, lp, planes, 16, count);
    gatherCasters(light, camera, planes, count);

    beginShadowPass(m_context);
    m_context->setRenderTargets(map, nullptr, depthBuffer, 0);
    mapViewport(map);
    clearShadowTarget();
    // The guards hold until the function returns, and so cover the draw below.
    BackFaceCulling culling;
    FlippedWinding winding;
    auto& casters = m_shadowCasters->getCasters();
    // The affine light matrix acts as the view; an inverse range of 0 stands for a light without
    // one.
    m_casterDraws->draw(casters.data(), casters.size(), affinePart(lp), flippedDepthRange(), 0.0f, false, 64);
}

void ShadowRendererGL::_RenderSpotLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map,
                                                       GLuint depthBuffer, bool staticOnly)
{
    core::ProfilerScope profile("_RenderSpotLightShadowMap");
    beginShadowPass(m_context);
    Node* node = light->getNode();
    const float range = light->getLightRange();
    const float angle = light->getSpotAngle();
    core::Plane planes[6];
    spotShadowFrustumPlanes(*light, planes);
    // The gathering uses the camera passed in, so a bake can supply its own without touching the
    // context.
    gatherCasters(light, camera, planes, 6);
    const core::Mat4x3& view = node->getWorldToLocalMatrix();
    const core::Mat4 projection = core::Mat4::makePerspective(angle, 1.0f, 0.1f, range) * flippedDepthRange();

    m_context->setRenderTargets(map, nullptr, depthBuffer, 0);
    mapViewport(map);
    clearShadowTarget();
    {
        BackFaceCulling culling;
        FlippedWinding winding;
        auto& casters = m_shadowCasters->getCasters();
        m_casterDraws->draw(casters.data(), casters.size(), view, projection, 1.0f / range, staticOnly, 32);
    }
    checkGLError("spotlight shadow");
}

} // namespace engine
