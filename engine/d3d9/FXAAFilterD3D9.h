// The antialiasing pass after tonemapping: a luma-edge filter of source into the current render
// target 0 within the caller's viewport (see data/shaders/d3d9/README.md). Flat regions pass
// unchanged; across a luma edge each pixel is blended towards its neighbourhood.
#pragma once

#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"

namespace d3d {
class Texture2D;
} // namespace d3d

namespace engine {

class RenderContextD3D9;

class FXAAFilterD3D9
{
public:
    // "fxaa_vs" and "fxaa_ps" of "shaders/d3d9/post.hlsl".
    explicit FXAAFilterD3D9(RenderContextD3D9* context);
    FXAAFilterD3D9(const FXAAFilterD3D9&) = delete;
    FXAAFilterD3D9& operator=(const FXAAFilterD3D9&) = delete;

    // Sets the viewport, then filters source into the current render target 0.
    void apply(d3d::Texture2D* source, int x, int y, int width, int height);

    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
};

} // namespace engine
