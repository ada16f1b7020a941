/*
 * Holds state and value rows that put the device into a known state for a kind of draw. The three
 * pass tables write the same eight states, so applying one fully replaces another, whichever came
 * before.
 */
#include "engine/d3d9/PassStatesD3D9.h"

namespace engine {

using RS = d3d9::RenderState;

const RenderStateRow kOpaquePassStates[8] = {
    {RS::ZEnable, 1},
    {RS::ZFunc, d3d9::Cmp::LessEqual},
    {RS::ZWriteEnable, 1},
    {RS::AlphaBlendEnable, 0},
    {RS::AlphaTestEnable, 0},
    {RS::ColorWriteEnable, 0xF},
    {RS::StencilEnable, 0},
    {RS::FillMode, d3d9::Fill::Solid},
};

const RenderStateRow kDepthEqualPassStates[8] = {
    {RS::ZEnable, 1},
    {RS::ZFunc, d3d9::Cmp::Equal},
    {RS::ZWriteEnable, 0},
    {RS::AlphaBlendEnable, 0},
    {RS::AlphaTestEnable, 0},
    {RS::ColorWriteEnable, 0xF},
    {RS::StencilEnable, 0},
    {RS::FillMode, d3d9::Fill::Solid},
};

const RenderStateRow kTranslucentPassStates[8] = {
    {RS::ZEnable, 1},
    {RS::ZFunc, d3d9::Cmp::LessEqual},
    {RS::ZWriteEnable, 0},
    {RS::AlphaBlendEnable, 1},
    {RS::AlphaTestEnable, 0},
    {RS::ColorWriteEnable, 0xF},
    {RS::StencilEnable, 0},
    {RS::FillMode, d3d9::Fill::Solid},
};

// These rows go on top of a pass's states and leave depth writing as that pass set it.
const RenderStateRow kWireframeOverlayStates[7] = {
    {RS::FillMode, d3d9::Fill::Wireframe},
    {RS::AlphaBlendEnable, 1},
    {RS::SrcBlend, d3d9::Blend::One},
    {RS::DestBlend, d3d9::Blend::One},
    {RS::CullMode, d3d9::Cull::None},
    {RS::DepthBias, 0},
    {RS::ZFunc, d3d9::Cmp::LessEqual},
};

// Blend factors, culling, depth bias and depth function stay as the overlay set them, so later
// draws must set their own.
const RenderStateRow kWireframeOverlayEndStates[2] = {
    {RS::FillMode, d3d9::Fill::Solid},
    {RS::AlphaBlendEnable, 0},
};

} // namespace engine
