// The notebook and particle shaders against their contract: every variant compiled through the
// D3DX subset holds the names the notebook and particle renderers write.
#include "support/d3d9/ShaderContract.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

std::vector<std::string> with(std::vector<std::string> names, std::initializer_list<const char*> more)
{
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

TEST(NotebookShaderContract, EveryVariantHoldsTheNamesItsRendererWrites)
{
    // The notebook stage reads normals through g_viewMatrix, so g_normalMatrix is not among them.
    const std::vector<std::string> vertex = {"g_viewProjMatrix", "g_viewMatrix", "g_texcoordScaleOffset"};
    // g_specularMap, g_glossiness and g_invScreenSize are written where present; the notebook
    // lighting reads none of them, as on GL.
    const std::vector<std::string> lit = {"g_vlightColor",    "g_vlightPosition",   "g_lightColor",   "g_lightPosition",
                                          "g_invLightRange",  "g_ambientLight",     "g_dirlightColor", "g_dirlightDirection",
                                          "g_fogColor",       "g_fogRangeParams",   "g_emissiveColor", "g_diffuseMap"};
    const std::vector<std::string> particle = {"g_localToWorld", "g_modelView",         "g_proj",
                                               "g_fadeParams",    "g_textureAnimParams", "g_gravity",
                                               "g_airResistance", "g_rotationParams",    "g_clampToGroundPlane",
                                               "g_depthBias",     "g_colorTable",        "g_opacity"};
    const ShaderContractRow rows[] = {
        {"mesh_notebook.hlsl", "main", "vs_3_0", {}, vertex},
        {"mesh_notebook.hlsl", "main", "vs_3_0", {"SKINNING"}, with(vertex, {"g_skinningMatrices"})},
        {"mesh_notebook.hlsl", "main", "vs_3_0", {"NORMAL_MAP"}, vertex},
        {"mesh_notebook.hlsl", "main", "vs_3_0", {"NORMAL_MAP", "SKINNING"}, with(vertex, {"g_skinningMatrices"})},
        {"mesh_notebook_material.hlsl", "main", "ps_3_0", {}, lit},
        {"mesh_notebook_material.hlsl", "main", "ps_3_0", {"NORMAL_MAP"}, with(lit, {"g_normalMap"})},
        {"mesh_notebook_material_unlit.hlsl", "main", "ps_3_0", {},
         {"g_fogColor", "g_fogRangeParams", "g_emissiveColor", "g_diffuseMap"}},
        {"particle.hlsl", "particle_vs", "vs_3_0", {}, particle},
        {"particle.hlsl", "particle_vs", "vs_3_0", {"HEIGHTMAP"}, with(particle, {"g_heightmap"})},
        {"particle.hlsl", "particle_ps", "ps_3_0", {}, {"g_texture"}},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row));
}

// The check itself: the GL names of the particle constants are not the Direct3D 9 ones.
TEST(NotebookShaderContract, AMisspeltNameFails)
{
    EXPECT_FALSE(meetsShaderContract({"particle.hlsl", "particle_vs", "vs_3_0", {}, {"g_fadeParms"}}));
    EXPECT_FALSE(meetsShaderContract({"mesh_notebook_material.hlsl", "main", "ps_3_0", {}, {"g_normalMap"}}));
}

} // namespace
