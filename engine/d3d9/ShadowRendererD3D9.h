// The spot and directional shadow maps of the Direct3D 9 light pre-pass (one instance each):
// the casters of the light's frustum, or of one directional cascade, gathered into the
// renderer's own list, for the camera, and drawn into a fixed map over the shared shadow depth
// buffer. Every pass leaves its map and the shadow depth buffer bound.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "engine/d3d9/ShadowCastersD3D9.h"
#include "engine/scene/ShadowCasterList.h"

namespace d3d {
class DepthBuffer;
class Texture2D;
} // namespace d3d

namespace engine {

class Camera;
class LightEntity;
class RenderContextD3D9;

class ShadowRendererD3D9
{
public:
    // The depth buffer is not owned; it is at least as large as every map drawn into.
    ShadowRendererD3D9(RenderContextD3D9* context, d3d::DepthBuffer* shadowDepthBuffer);
    ShadowRendererD3D9(const ShadowRendererD3D9&) = delete;
    ShadowRendererD3D9& operator=(const ShadowRendererD3D9&) = delete;

    // Into the top-left v x v corner of the map, v = ShadowMapSize clamped to 16..map width.
    void _RenderSpotLightShadowMap(LightEntity* light, Camera* camera, d3d::Texture2D* map, bool staticOnly);
    // The cascade of view depths start..end over the whole map; shadowMatrix receives its light
    // view-projection (Direct3D depth 0..1).
    void _RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, d3d::Texture2D* map,
                                          core::Mat4& shadowMatrix, float start, float end);

    // The viewport edge a spot light of that ShadowMapSize renders into a map of that width.
    static int spotViewportSize(int shadowMapSize, int mapWidth);

    ShadowCasterList* getShadowCasters() const { return m_shadowCasters.get(); }
    const ShadowCastersD3D9& getCasterDraws() const { return m_casterDraws; }

private:
    // States, the map, the depth buffer, then the viewport from the corner, cleared white at
    // depth 1.
    void beginMap(d3d::Texture2D* map, int width, int height);

    RenderContextD3D9* m_context;
    d3d::DepthBuffer* m_shadowDepthBuffer;
    core::ScopedPtr<ShadowCasterList> m_shadowCasters;
    ShadowCastersD3D9 m_casterDraws;
};

// Depth test and writes on, no blending, alpha test, stencil or scissor, all colour channels:
// the states every shadow pass draws its casters with.
void setShadowPassStates(RenderContextD3D9& context);

} // namespace engine
