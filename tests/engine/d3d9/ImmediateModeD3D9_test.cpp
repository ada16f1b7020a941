// ImmediateModeD3D9: the shader contract of its built-in sources and of immediate_mode.hlsl.
#include "engine/d3d9/ImmediateModeD3D9.h"
#include "support/d3d9/ShaderContract.h"

#include <gtest/gtest.h>

namespace {

using engine::ImmediateModeD3D9;
using testing_support::ShaderContractRow;

TEST(ImmediateModeD3D9Contract, EveryEntryPointHoldsTheNamesTheBackEndWrites)
{
    const ShaderContractRow rows[] = {
        {"immediate_mode.hlsl", "line_vs", "vs_3_0", {}, {"g_viewProjMatrix", "g_viewMatrix"}},
        {"immediate_mode.hlsl", "line_ps", "ps_3_0", {}, {"g_lineWidth"}},
        {"immediate_mode.hlsl", "rounded_rect_vs", "vs_3_0", {}, {"g_viewProjMatrix"}},
        {"immediate_mode.hlsl", "rounded_rect_ps", "ps_3_0", {}, {"g_rectPos", "g_rectSize", "g_rectRadius", "g_color"}},
        {"", "main", "vs_3_0", {}, {"g_transform"}, ImmediateModeD3D9::kVertexShaderSource},
        {"", "main", "ps_3_0", {}, {}, ImmediateModeD3D9::kColourPixelShaderSource},
        {"", "main", "ps_3_0", {}, {"g_tex"}, ImmediateModeD3D9::kTexturePixelShaderSource},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row));
    // A misspelt name fails the check.
    EXPECT_FALSE(testing_support::meetsShaderContract({"immediate_mode.hlsl", "line_ps", "ps_3_0", {}, {"g_linewidth"}}));
}

} // namespace
