// Fills render target 0 (within the viewport) with one constant value: the geometry buffer's
// clear to (0, 0, 0, far), which a device clear cannot write into a float target.
#pragma once

#include "core/src/Vec"
#include "d3d/Shaders.h"
#include "engine/d3d9/DeviceObjects.h"

namespace d3d {
class BaseTexture;
} // namespace d3d

namespace engine {

class RenderContextD3D9;

class FillFilterD3D9
{
public:
    // Compiles the built-in pair (entry point "main").
    explicit FillFilterD3D9(RenderContextD3D9* context);
    FillFilterD3D9(const FillFilterD3D9&) = delete;
    FillFilterD3D9& operator=(const FillFilterD3D9&) = delete;

    // Fills what the caller bound; target is not used.
    void apply(d3d::BaseTexture* target, const core::Vec4& value);

    d3d::VertexShader* getVertexShader() const { return m_vertexShader.get(); }
    d3d::PixelShader* getPixelShader() const { return m_pixelShader.get(); }

    static const char* const kVertexSource;
    static const char* const kPixelSource;

private:
    RenderContextD3D9* m_context;
    DeviceObject<d3d::VertexShader> m_vertexShader;
    DeviceObject<d3d::PixelShader> m_pixelShader;
};

} // namespace engine
