// The separable 7-tap box blur of a shadow map, in place through a temporary of the same size:
// horizontally into the temporary, vertically back. Each pass selects its target, which sets the
// viewport to the whole texture.
#pragma once

#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"

namespace d3d {
class Texture2D;
} // namespace d3d

namespace engine {

class RenderContextD3D9;

class BlurFilterD3D9
{
public:
    // "blur_vs" and "blur_ps" of "shaders/d3d9/post.hlsl".
    explicit BlurFilterD3D9(RenderContextD3D9* context);
    BlurFilterD3D9(const BlurFilterD3D9&) = delete;
    BlurFilterD3D9& operator=(const BlurFilterD3D9&) = delete;

    // Throws "Blur temporary texture must be %dx%d" when temporary is missing or of another size.
    void apply(d3d::Texture2D* texture, d3d::Texture2D* temporary);

    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

private:
    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
};

} // namespace engine
