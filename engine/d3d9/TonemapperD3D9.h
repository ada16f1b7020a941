// The last pass of the light pre-pass frame: the floating-point frame buffer into render target 0
// within the caller's viewport, saturation about the luminance and clamped to 0..1.
#pragma once

#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/scene/Tonemapper.h"

namespace d3d {
class Texture2D;
} // namespace d3d

namespace engine {

class RenderContextD3D9;

class TonemapperD3D9 : public Tonemapper
{
public:
    // "tonemap_vs" and "tonemap_ps" of "shaders/d3d9/post.hlsl".
    explicit TonemapperD3D9(RenderContextD3D9* context);
    ~TonemapperD3D9() override = default;
    TonemapperD3D9(const TonemapperD3D9&) = delete;
    TonemapperD3D9& operator=(const TonemapperD3D9&) = delete;

    // Sets the viewport, then draws source into the current render target 0.
    void apply(d3d::Texture2D* source, int x, int y, int width, int height);

    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
};

} // namespace engine
