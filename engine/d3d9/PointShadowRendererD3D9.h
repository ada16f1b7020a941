// The point-light shadow cubes of the Direct3D 9 light pre-pass: the six faces rendered with the
// shared caster drawing (faces outside the mask only cleared) and the cone blur of one cube into
// another. Direct3D's depth range and top-down rows need no flip of the face projection.
#pragma once

#include "core/src/ScopedPtr"
#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"

namespace d3d {
class DepthBuffer;
class TextureCube;
} // namespace d3d

namespace engine {

class Camera;
class LightEntity;
class RenderContextD3D9;
class ShadowCasterList;
class ShadowCastersD3D9;

class PointShadowRendererD3D9
{
public:
    // "blur_vs" and "blur_ps" of "shaders/d3d9/blur_cube_map.hlsl"; the depth buffer (not owned)
    // must cover the largest cube.
    PointShadowRendererD3D9(RenderContextD3D9* context, d3d::DepthBuffer* depthBuffer);
    ~PointShadowRendererD3D9();
    PointShadowRendererD3D9(const PointShadowRendererD3D9&) = delete;
    PointShadowRendererD3D9& operator=(const PointShadowRendererD3D9&) = delete;

    // Faces whose mask bit is set are cleared white and receive the casters; the others are
    // cleared opaque black.
    void _RenderPointLightShadowMap(LightEntity* light, Camera* camera, d3d::TextureCube* cube, bool staticOnly,
                                    int faceMask);
    // The masked faces of destination are source blurred over a cone of angle radians; the
    // others are cleared opaque black. Both cubes have the same size.
    void blurCubeMap(d3d::TextureCube* source, d3d::TextureCube* destination, float angle, int faceMask);

    d3d::VertexShader* getBlurVertexShader() const { return m_blurVertexShader.get(); }
    d3d::PixelShader* getBlurPixelShader() const { return m_blurPixelShader.get(); }
    ShadowCasterList* getShadowCasters() const { return m_shadowCasters.get(); }

private:
    RenderContextD3D9* m_context;
    d3d::DepthBuffer* m_depthBuffer;
    DeviceObject<d3d::VertexShader> m_blurVertexShader;
    DeviceObject<d3d::PixelShader> m_blurPixelShader;
    core::ScopedPtr<ShadowCasterList> m_shadowCasters;
    // The four work lists and the register block of the caster draws.
    core::ScopedPtr<ShadowCastersD3D9> m_casterDraw;
};

} // namespace engine
