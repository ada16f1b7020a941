// Every entry point of the light pre-pass's own HLSL (the dissolve pair, the light pass, the
// post filters and the built-in fill pair) compiles and declares the names the C++ writes.
#include "engine/d3d9/FillFilterD3D9.h"
#include "support/d3d9renderer/ShaderContract.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

using Names = std::vector<std::string>;

// Takes the base list by value and returns the extended copy, so several rows can grow the same
// shared list without changing it for the rows that follow. Nothing is sorted or deduplicated: a
// name present in both lists appears twice.
Names with(Names names, const Names& more)
{
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Expected names depend on the macros for the geometry shader but not for the material one, so a
// new variant in the geometry table needs its own extension.
TEST(LightPrePassShaderContract, DissolvePairReadsTheDissolveNames)
{
    const Names geometry = {"g_glossiness", "g_dissolve", "g_dissolveMap"};
    // g_diffuseMap is already in this list, which is why the ALPHA_TEST row of the material shader
    // reuses it unchanged, while the geometry rows have to add that name.
    const Names material = {"g_invScreenSize", "g_emissiveColor", "g_dissolve", "g_lightBuffer", "g_diffuseMap",
                            "g_specularMap", "g_emissiveMap", "g_dissolveMap"};
    const ShaderContractRow rows[] = {
        {"mesh_geometry_dissolve.hlsl", "main", "ps_3_0", {}, geometry},
        {"mesh_geometry_dissolve.hlsl", "main", "ps_3_0", {"ALPHA_TEST"}, with(geometry, {"g_diffuseMap"})},
        {"mesh_geometry_dissolve.hlsl", "main", "ps_3_0", {"NORMAL_MAP"}, with(geometry, {"g_normalMap"})},
        {"mesh_geometry_dissolve.hlsl", "main", "ps_3_0", {"NORMAL_MAP", "ALPHA_TEST"},
         with(geometry, {"g_normalMap", "g_diffuseMap"})},
        {"mesh_material_dissolve.hlsl", "main", "ps_3_0", {}, material},
        {"mesh_material_dissolve.hlsl", "main", "ps_3_0", {"ALPHA_TEST"}, material},
    };
    // The empty check guards macros[0]. Only the first macro is printed, so a failure labelled
    // NORMAL_MAP may come from either the plain row or the one that adds ALPHA_TEST.
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row)) << row.file << " " << (row.macros.empty() ? "" : row.macros[0]);
}

// The names each light entry point reads; the quad stages of ambient, point and spot read none,
// and the light pixel stages lack the shadow names.
TEST(LightPrePassShaderContract, FourteenLightEntryPoints)
{
    const Names common = {"g_geometryBuffer", "g_invScreenSize", "g_lightColor"};
    // The lists build on each other: 3 common names, 7 with the positional ones, 9 for a spot
    // light and 11 for its shadowed row. A name added to common therefore becomes required in
    // every light pixel row below, though not in stencil_ps.
    const Names positional =
        with(common, {"g_invNear", "g_invProjectionMatrix", "g_lightPosition", "g_invLightRange"});
    const Names spot = with(positional, {"g_lightDirection", "g_spotFalloff"});
    // The directional rows extend common rather than positional, so the shadowed one has to list
    // g_invNear and g_invProjectionMatrix itself.
    const ShaderContractRow rows[] = {
        {"lights.hlsl", "ambientlight_vs", "vs_3_0", {}, {}},
        {"lights.hlsl", "pointlight_vs", "vs_3_0", {}, {}},
        {"lights.hlsl", "spotlight_vs", "vs_3_0", {}, {}},
        {"lights.hlsl", "dirlight_vs", "vs_3_0", {}, {"g_cascadeStartZ"}},
        {"lights.hlsl", "stencil_vs", "vs_3_0", {}, {"g_viewProjMatrix"}},
        {"lights.hlsl", "stencil_spotlight_vs", "vs_3_0", {}, {"g_viewProjMatrix", "g_spotlightParams"}},
        {"lights.hlsl", "stencil_ps", "ps_3_0", {}, {}},
        {"lights.hlsl", "ambientlight_ps", "ps_3_0", {}, with(common, {"g_lightColor2", "g_lightColor3", "g_zenith"})},
        {"lights.hlsl", "pointlight_ps", "ps_3_0", {}, positional},
        {"lights.hlsl", "pointlight_shadow_ps", "ps_3_0", {}, with(positional, {"g_shadowProjMatrix", "g_shadowCubeMap"})},
        {"lights.hlsl", "spotlight_ps", "ps_3_0", {}, spot},
        {"lights.hlsl", "spotlight_shadow_ps", "ps_3_0", {}, with(spot, {"g_shadowProjMatrix", "g_shadowMap"})},
        {"lights.hlsl", "dirlight_ps", "ps_3_0", {}, with(common, {"g_lightDirection"})},
        {"lights.hlsl", "dirlight_shadow_ps", "ps_3_0", {},
         with(common, {"g_lightDirection", "g_invNear", "g_invProjectionMatrix", "g_shadowProjMatrix", "g_shadowMap",
                       "g_rotTex", "g_samples", "g_shadowFade"})},
    };
    // All rows share one file, so the entry point is what identifies a failure.
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row)) << row.entryPoint;
    // Neither light variant samples a shadow texture it is not given.
    EXPECT_FALSE(meetsShaderContract({"lights.hlsl", "pointlight_ps", "ps_3_0", {}, {"g_shadowCubeMap"}}));
    // The table expects this same entry point, profile and macro set to pass, so the rejection
    // here comes down to the name.
    EXPECT_FALSE(meetsShaderContract({"lights.hlsl", "dirlight_ps", "ps_3_0", {}, {"g_shadowMap"}}));
}

TEST(LightPrePassShaderContract, PostFiltersAndTheFillPair)
{
    // The fill rows pass their HLSL text from the engine class in a sixth field, so they check the
    // strings that class holds rather than a copy.
    const ShaderContractRow rows[] = {
        {"post.hlsl", "tonemap_vs", "vs_3_0", {}, {}},
        {"post.hlsl", "tonemap_ps", "ps_3_0", {}, {"g_tex", "g_invTexRes", "g_saturation"}},
        {"post.hlsl", "blur_vs", "vs_3_0", {}, {}},
        {"post.hlsl", "blur_ps", "ps_3_0", {}, {"g_tex", "g_invTexRes", "g_samples"}},
        {"", "main", "vs_3_0", {}, {}, engine::FillFilterD3D9::kVertexSource},
        {"", "main", "ps_3_0", {}, {"g_value"}, engine::FillFilterD3D9::kPixelSource},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row)) << row.entryPoint;
}

} // namespace
