// The render states the scene passes start from, as rows the render context applies.
#pragma once

#include "engine/d3d9/RenderContextD3D9.h"

namespace engine {

// Opaque meshes: depth tested (less or equal) and written, no blending, alpha test, stencil or
// wireframe, every colour channel written.
extern const RenderStateRow kOpaquePassStates[8];
// The material pass over the geometry pass's depth: only where the depth is equal, unwritten.
extern const RenderStateRow kDepthEqualPassStates[8];
// Translucent draws: depth tested, unwritten, blended.
extern const RenderStateRow kTranslucentPassStates[8];
// The wireframe overlay drawn again over a pass: added, both faces, no depth bias.
extern const RenderStateRow kWireframeOverlayStates[7];
// After the overlay: solid fill, no blending.
extern const RenderStateRow kWireframeOverlayEndStates[2];

} // namespace engine
