// The light pre-pass mesh shaders against their contract, every variant compiled through the
// D3DX subset, and the shader set over the real layer.
#include "support/d3d9/ShaderContract.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

const char* const kVertexMatrices[] = {"g_viewProjMatrix", "g_viewMatrix", "g_normalMatrix", "g_texcoordScaleOffset"};

TEST(MeshShaderContract, EveryVariantHoldsTheNamesItsPassWrites)
{
    const std::vector<std::string> vertex(std::begin(kVertexMatrices), std::end(kVertexMatrices));
    auto with = [](std::vector<std::string> names, std::initializer_list<const char*> more) {
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    const ShaderContractRow rows[] = {
        {"mesh.hlsl", "main", "vs_3_0", {}, vertex},
        {"mesh.hlsl", "main", "vs_3_0", {"SKINNING"}, with(vertex, {"g_skinningMatrices"})},
        {"mesh.hlsl", "main", "vs_3_0", {"NORMAL_MAP"}, vertex},
        {"mesh.hlsl", "main", "vs_3_0", {"NORMAL_MAP", "SKINNING"}, with(vertex, {"g_skinningMatrices"})},
        {"mesh_geometry.hlsl", "main", "ps_3_0", {}, {"g_glossiness"}},
        {"mesh_geometry.hlsl", "main", "ps_3_0", {"ALPHA_TEST"}, {"g_glossiness", "g_diffuseMap"}},
        {"mesh_geometry.hlsl", "main", "ps_3_0", {"NORMAL_MAP"}, {"g_glossiness", "g_normalMap"}},
        {"mesh_geometry.hlsl", "main", "ps_3_0", {"NORMAL_MAP", "ALPHA_TEST"},
         {"g_glossiness", "g_normalMap", "g_diffuseMap"}},
        {"mesh_material.hlsl", "main", "ps_3_0", {},
         {"g_invScreenSize", "g_emissiveColor", "g_lightBuffer", "g_diffuseMap", "g_specularMap", "g_emissiveMap"}},
        {"mesh_material.hlsl", "main", "ps_3_0", {"ALPHA_TEST"},
         {"g_invScreenSize", "g_emissiveColor", "g_lightBuffer", "g_diffuseMap", "g_specularMap", "g_emissiveMap"}},
        {"mesh_unlit.hlsl", "main", "ps_3_0", {}, {"g_emissiveColor", "g_diffuseMap", "g_emissiveMap"}},
        {"mesh_unlit.hlsl", "main", "ps_3_0", {"ALPHA_TEST"}, {"g_emissiveColor", "g_diffuseMap", "g_emissiveMap"}},
        {"mesh_shadow.hlsl", "shadow_vs", "vs_3_0", {}, {"g_texcoordScaleOffset", "g_shadowViewProj",
                                                          "g_shadowViewOverRange"}},
        {"mesh_shadow.hlsl", "shadow_vs", "vs_3_0", {"SKINNING"},
         {"g_texcoordScaleOffset", "g_shadowViewProj", "g_shadowViewOverRange", "g_skinningMatrices"}},
        {"mesh_shadow.hlsl", "shadow_dirlight_vs", "vs_3_0", {}, {"g_texcoordScaleOffset", "g_shadowViewProj"}},
        {"mesh_shadow.hlsl", "shadow_dirlight_vs", "vs_3_0", {"SKINNING"},
         {"g_texcoordScaleOffset", "g_shadowViewProj", "g_skinningMatrices"}},
        {"mesh_shadow.hlsl", "shadow_ps", "ps_3_0", {}, {}},
        {"mesh_shadow.hlsl", "shadow_ps", "ps_3_0", {"ALPHA_TEST"}, {"g_diffuseMap"}},
        {"mesh_shadow.hlsl", "shadow_dirlight_ps", "ps_3_0", {}, {}},
        {"mesh_shadow.hlsl", "shadow_dirlight_ps", "ps_3_0", {"ALPHA_TEST"}, {"g_diffuseMap"}},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row));
}

// The check itself: a misspelt name and an entry point the file lacks both fail.
TEST(MeshShaderContract, AMisspeltNameFails)
{
    EXPECT_FALSE(meetsShaderContract({"mesh.hlsl", "main", "vs_3_0", {}, {"g_viewProjMatirx"}}));
    EXPECT_FALSE(meetsShaderContract({"mesh_unlit.hlsl", "mian", "ps_3_0", {}, {}}));
}

// The registers the shadow renderers upload from register 0.
TEST(MeshShaderContract, ShadowConstantsSitOnTheirFixedRegisters)
{
    std::map<std::string, testing_support::ContractConstant> constants;
    uint32_t registers = 0;
    std::string messages;
    ASSERT_TRUE(testing_support::compileForContract({"mesh_shadow.hlsl", "shadow_vs", "vs_3_0", {"SKINNING"}, {}},
                                                    constants, registers, messages))
        << messages;
    EXPECT_EQ(registers, 9u + 192u);
    const std::pair<const char*, uint32_t> fixed[] = {{"g_texcoordScaleOffset", 0}, {"g_shadowViewProj", 1},
                                                      {"g_shadowViewOverRange", 5}, {"g_skinningMatrices", 9}};
    for (const auto& f : fixed)
        EXPECT_EQ(constants[f.first].registerIndex, f.second) << f.first;
}

} // namespace
