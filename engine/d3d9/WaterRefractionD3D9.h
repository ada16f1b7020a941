// The refraction buffer of water materials: the frame buffer where the scene lies below the
// clipping plane (a x + b y + c z + d <= 0 in world space), nothing elsewhere. The renderer always
// holds one; the light pre-pass frame calls apply with the refraction buffer as render target 0.
#pragma once

#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/render/RefractionParams.h"

namespace d3d {
class Texture2D;
} // namespace d3d

namespace engine {

class Camera;
class RenderContextD3D9;

class WaterRefractionD3D9 : public RefractionPlane
{
public:
    // "main_vs" and "main_ps" of "shaders/d3d9/water_refraction.hlsl".
    explicit WaterRefractionD3D9(RenderContextD3D9* context);
    ~WaterRefractionD3D9();
    WaterRefractionD3D9(const WaterRefractionD3D9&) = delete;
    WaterRefractionD3D9& operator=(const WaterRefractionD3D9&) = delete;

    // Into the current render target 0 within the current viewport, for the camera; nothing
    // without one.
    void apply(Camera* camera, d3d::Texture2D* geometryBuffer, d3d::Texture2D* frameBuffer);

    RenderContextD3D9* getContext() const { return m_context; }
    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
};

} // namespace engine
