// The states of the full-screen filter passes: no depth, blending, alpha or stencil test, all
// four channels written; culling and fill mode only where the pass sets them.
#pragma once

#include "engine/d3d9/RenderContextD3D9.h"

namespace engine {

inline void setFullscreenPassStates(RenderContextD3D9& c, bool cullNone, bool solidFill)
{
    c.setRenderState(d3d9::RenderState::ZEnable, 0);
    c.setRenderState(d3d9::RenderState::ZWriteEnable, 0);
    c.setRenderState(d3d9::RenderState::AlphaBlendEnable, 0);
    c.setRenderState(d3d9::RenderState::AlphaTestEnable, 0);
    c.setRenderState(d3d9::RenderState::ColorWriteEnable, 0xF);
    c.setRenderState(d3d9::RenderState::StencilEnable, 0);
    if (cullNone)
        c.setRenderState(d3d9::RenderState::CullMode, d3d9::Cull::None);
    if (solidFill)
        c.setRenderState(d3d9::RenderState::FillMode, d3d9::Fill::Solid);
}

} // namespace engine
