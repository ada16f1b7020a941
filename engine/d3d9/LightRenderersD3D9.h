// The light draws of the Direct3D 9 light pass: each light is the full-screen quad, additively
// blended into the light buffer, its pixel shader rebuilding the lit surface from the geometry
// buffer. Point and spot lights are bounded by the scissor rectangle of their sphere and, when
// the rectangle is large and their volume lies before the far plane, by a two-sided depth-fail
// stencil mark of the volume (lightVolumeUsed); a shadowed directional light is drawn once per
// cascade, each limited to its depth slice by a stencil tag. All shaders come from
// "shaders/d3d9/lights.hlsl".
#pragma once

#include "core/src/Mat"
#include "core/src/Vec"
#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/render/LightMath.h"

namespace d3d {
class BaseTexture;
class Texture2D;
} // namespace d3d

namespace engine {

class Camera;
class LightEntity;
class RenderContextD3D9;

class AmbientLightRendererD3D9
{
public:
    // "ambientlight_vs", "ambientlight_ps".
    explicit AmbientLightRendererD3D9(RenderContextD3D9* context);
    AmbientLightRendererD3D9(const AmbientLightRendererD3D9&) = delete;
    AmbientLightRendererD3D9& operator=(const AmbientLightRendererD3D9&) = delete;

    void render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry);

    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
};

// The shaders every light with a shadow variant and a stencil volume or tag has.
class ShadowingLightRendererD3D9
{
public:
    ShadowingLightRendererD3D9(const ShadowingLightRendererD3D9&) = delete;
    ShadowingLightRendererD3D9& operator=(const ShadowingLightRendererD3D9&) = delete;

    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getLightPixelShader() const { return m_lightPixelShader.get(); }
    d3d::PixelShader* getShadowPixelShader() const { return m_shadowPixelShader.get(); }
    d3d::VertexShader* getStencilVertexShader() const { return m_stencilVertexShader.get(); }
    d3d::PixelShader* getStencilPixelShader() const { return m_stencilPixelShader.get(); }
    // The scissor area in pixels above which point and spot lights draw their stencil volume
    // (kLightVolumeMinArea; 0 draws every volume before the far plane).
    void setVolumeMinArea(int pixels) { m_volumeMinArea = pixels; }

protected:
    // Entry points in the order vertex, light pixel, shadow pixel, stencil vertex, stencil pixel.
    ShadowingLightRendererD3D9(RenderContextD3D9* context, const char* const entryPoints[5]);
    ~ShadowingLightRendererD3D9() = default;

    // The shaders of the light or shadow variant, the two buffers and the constants every
    // shadowing light shares.
    void beginLight(Camera* camera, bool shadow, LightEntity* light, d3d::Texture2D* geometry,
                    d3d::Texture2D* glossiness);
    // Depth-fail counting of the volume mesh drawn with matrix (the spot's parameters set by the
    // caller): 1 exactly at the scene pixels inside it.
    void beginVolumeStencil(Camera* camera);

    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_lightPixelShader;
    DeviceObject<d3d::PixelShader> m_shadowPixelShader;
    DeviceObject<d3d::VertexShader> m_stencilVertexShader;
    DeviceObject<d3d::PixelShader> m_stencilPixelShader;
    int m_volumeMinArea = kLightVolumeMinArea;
};

class PointLightRendererD3D9 : public ShadowingLightRendererD3D9
{
public:
    // "pointlight_vs", "pointlight_ps", "pointlight_shadow_ps", "stencil_vs", "stencil_ps".
    explicit PointLightRendererD3D9(RenderContextD3D9* context);

    // cube: a shadow cube map or null; the viewport bounds the scissor rectangle.
    void render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry, d3d::Texture2D* glossiness,
                d3d::BaseTexture* cube, int x, int y, int width, int height);
    void renderStencil(Camera* camera, LightEntity* light);
};

class SpotLightRendererD3D9 : public ShadowingLightRendererD3D9
{
public:
    // "spotlight_vs", "spotlight_ps", "spotlight_shadow_ps", "stencil_spotlight_vs", "stencil_ps".
    explicit SpotLightRendererD3D9(RenderContextD3D9* context);

    // map: a 2D shadow map (pooled or baked) or null.
    void render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry, d3d::Texture2D* glossiness,
                d3d::Texture2D* map, int x, int y, int width, int height);
    void renderStencil(Camera* camera, LightEntity* light);
};

class DirectionalLightRendererD3D9 : public ShadowingLightRendererD3D9
{
public:
    // "dirlight_vs", "dirlight_ps", "dirlight_shadow_ps", "stencil_vs", "stencil_ps".
    explicit DirectionalLightRendererD3D9(RenderContextD3D9* context);

    // One cascade slice of a shadowed light (count 4), or the whole light without a map
    // (count 0). Always depth-tested; the stencil is cleared afterwards.
    void render(Camera* camera, LightEntity* light, d3d::Texture2D* geometry, d3d::Texture2D* glossiness,
                d3d::Texture2D* map, const core::Mat4& shadowMatrix, int cascade, int count, float start, float end);
};

// The scissor rectangle of a light's sphere (centre in view space) within the viewport, set on
// the device top-down: the whole viewport switches the test off, an empty rectangle changes
// nothing. Returns the pixel area, 0 when nothing is to be drawn.
int computeLightScissorRect(RenderContextD3D9* context, Camera* camera, const core::Vec3& centre, float radius,
                            int x, int y, int width, int height);

} // namespace engine
