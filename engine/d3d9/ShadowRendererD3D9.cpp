/*
 * Renders a light's shadow map in three steps: gather the casters inside a set of planes, prepare
 * and clear the map, then draw the casters. Spot lights and directional cascades differ in their
 * planes, their matrices and how much of the map they cover. The gathered list belongs to the
 * renderer and is refilled by each pass, so it describes only the latest one.
 */
#include "engine/d3d9/ShadowRendererD3D9.h"

#include "core/src/Geometry"
#include "core/src/Profiler"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"

#include <algorithm>

namespace engine {

namespace {
using RS = d3d9::RenderState;
} // namespace

void setShadowPassStates(RenderContextD3D9& c)
{
    c.setRenderState(RS::ZEnable, 1);
    c.setRenderState(RS::ZFunc, d3d9::Cmp::LessEqual);
    c.setRenderState(RS::ZWriteEnable, 1);
    c.setRenderState(RS::AlphaBlendEnable, 0);
    c.setRenderState(RS::AlphaTestEnable, 0);
    c.setRenderState(RS::ColorWriteEnable, 0xF);
    c.setRenderState(RS::StencilEnable, 0);
    c.setRenderState(RS::FillMode, d3d9::Fill::Solid);
    // A clear honours the scissor rectangle a light draw may have left.
    c.setRenderState(RS::ScissorTestEnable, 0);
}

ShadowRendererD3D9::ShadowRendererD3D9(RenderContextD3D9* context, d3d::DepthBuffer* shadowDepthBuffer)
    : m_context(context), m_shadowDepthBuffer(shadowDepthBuffer), m_shadowCasters(new ShadowCasterList()),
      m_casterDraws(context)
{
}

int ShadowRendererD3D9::spotViewportSize(int shadowMapSize, int mapWidth)
{
    // The lower bound is itself limited by the map, so the result never exceeds its width. For a
    // map 1024 wide, 512 stays 512, 4 becomes 16 and 2048 becomes 1024; a map 8 wide always gives
    // 8.
    return std::max(std::min(shadowMapSize, mapWidth), std::min(16, mapWidth));
}

void ShadowRendererD3D9::beginMap(d3d::Texture2D* map, int width, int height)
{
    RenderContextD3D9& c = *m_context;
    setShadowPassStates(c);
    d3d::Device& device = *c.getDevice();
    device.setRenderTarget(0, map, 0);
    // Direct3D 9 resets the viewport to the whole target when render target 0 is set, so this must
    // follow that call. The clear below is confined to the viewport, leaving texels outside a
    // smaller spot viewport untouched.
    c.setViewport(0, 0, width, height);
    device.setDepthBuffer(m_shadowDepthBuffer);
    const uint8_t white[4] = {255, 255, 255, 255};
    device.clear(white, d3d9::Clear::Target | d3d9::Clear::ZBuffer);
}

void ShadowRendererD3D9::_RenderSpotLightShadowMap(LightEntity* light, Camera* camera, d3d::Texture2D* map,
                                                   bool staticOnly)
{
    core::ProfilerScope profile("_RenderSpotLightShadowMap");
    Node* node = light->getNode();
    const float range = light->getLightRange();
    const float angle = light->getSpotAngle();
    core::Plane planes[6];
    spotShadowFrustumPlanes(*light, planes);
    m_shadowCasters->_GatherEntities(node->getScene(), camera, planes, 6);

    const int v = spotViewportSize(light->m_shadowMapSize, map->getWidth());
    beginMap(map, v, v);
    // The light node's inverse transform serves as the view matrix. The range must lie beyond the
    // 0.1 near plane, as neither the projection nor the division is guarded here.
    m_casterDraws.draw(m_shadowCasters->getCasters(), node->getWorldToLocalMatrix(),
                       core::Mat4::makePerspective(angle, 1.0f, 0.1f, range), 1.0f / range, staticOnly, false);
}

void ShadowRendererD3D9::_RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, d3d::Texture2D* map,
                                                          core::Mat4& shadowMatrix, float start, float end)
{
    core::ProfilerScope profile("_RenderDirectionalLightShadowMap");
    Node* node = light->getNode();
    // The projection is built from the camera's near distance and end; start only affects which
    // casters are gathered below.
    const core::Mat4 lp =
        directionalShadowProjection(node->getWorldToLocalMatrix(), camera->getLocalToWorldMatrix().translation(),
                                    camera->getInverseProjectionMatrix(), camera->getNear(), end, map->getWidth());
    shadowMatrix = lp;

    core::Plane planes[16];
    int count = 0;
    computeShadowCasterPlanes(light, camera, start, end, lp, planes, 16, count);
    m_shadowCasters->_GatherEntities(node->getScene(), camera, planes, count);

    beginMap(map, map->getWidth(), map->getHeight());
    // lp already contains the world-to-light transform, hence the identity view. The zero range
    // factor is not read for directional casters.
    m_casterDraws.draw(m_shadowCasters->getCasters(), core::Mat4x3(), lp, 0.0f, false, true);
}

} // namespace engine
