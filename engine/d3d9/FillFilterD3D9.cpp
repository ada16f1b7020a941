/*
 * Writes one constant to the pixels of the viewport by drawing a quad with a tiny shader pair
 * built from the strings below. Target and viewport are whatever the caller has bound.
 */
#include "engine/d3d9/FillFilterD3D9.h"

#include "engine/d3d9/FullscreenPassD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"

namespace engine {

// Positions arrive in clip space already, so no matrix is needed.
const char* const FillFilterD3D9::kVertexSource =
    "float4 main(float2 position : POSITION) : POSITION\n"
    "{\n"
    "    return float4(position, 0.0, 1.0);\n"
    "}\n";

const char* const FillFilterD3D9::kPixelSource =
    "float4 g_value;\n"
    "float4 main() : COLOR0\n"
    "{\n"
    "    return g_value;\n"
    "}\n";

FillFilterD3D9::FillFilterD3D9(RenderContextD3D9* context) : m_context(context)
{
    // Without the FromFile flag the first argument is the source text itself, not a path.
    m_vertexShader.reset(new d3d::VertexShader(kVertexSource, "main", nullptr, 0));
    m_pixelShader.reset(new d3d::PixelShader(kPixelSource, "main", nullptr, 0));
}

void FillFilterD3D9::apply(d3d::BaseTexture*, const core::Vec4& value)
{
    RenderContextD3D9& c = *m_context;
    c.setVertexShader(m_vertexShader.get());
    c.setPixelShader(m_pixelShader.get());
    setFullscreenPassStates(c, true, false);
    c.setConstant("g_value", value);
    c.commitConstants();
    c.drawFullscreenQuad();
}

} // namespace engine
