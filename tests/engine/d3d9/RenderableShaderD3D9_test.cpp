// The light pre-pass mesh shaders against their contract, every variant compiled through the
// D3DX subset, and the shader set over the real layer.
#include "core/src/Exception"
#include "core/src/FileResource"
#include "core/src/FileSystem"
#include "d3d/ShaderConstantTable.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "core/src/Image"
#include "support/DebugCapture.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/d3d9renderer/WrapperDeviceTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using engine::RenderableShaderD3D9;

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

// The constants that the four mesh.hlsl variants in the rows below share; the skinned ones add
// g_skinningMatrices through the helper in the test.
const char* const kVertexMatrices[] = {"g_viewProjMatrix", "g_viewMatrix", "g_normalMatrix", "g_texcoordScaleOffset"};

// Each row is compiled on its own, so a pass that writes a constant by name finds it in whichever
// variant it binds. The 20 rows are the same 20 variants the light pre-pass fill builds, a count
// the cache test below relies on too.
TEST(MeshShaderContract, EveryVariantHoldsTheNamesItsPassWrites)
{
    const std::vector<std::string> vertex(std::begin(kVertexMatrices), std::end(kVertexMatrices));
    // Takes the list by value, so appending to it leaves the shared vertex list as it was for the
    // rows that follow.
    auto with = [](std::vector<std::string> names, std::initializer_list<const char*> more) {
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    // A row gives file, entry point, profile, macros and the names that must be present.
    // ALPHA_TEST adds g_diffuseMap to the geometry and shadow pixel shaders, which otherwise do
    // not list it, while the material and unlit shaders list it either way, so their two rows
    // match. The plain shadow pixel shaders list no names, which leaves the compile itself as
    // their check.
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
    // EXPECT rather than ASSERT, so one bad variant does not hide the result of the rows after it.
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row));
}

// The check itself: a misspelt name and an entry point the file lacks both fail.
TEST(MeshShaderContract, AMisspeltNameFails)
{
    // File, entry point and profile are those of a passing row above, so the misspelt constant is
    // the one thing that can fail here.
    EXPECT_FALSE(meetsShaderContract({"mesh.hlsl", "main", "vs_3_0", {}, {"g_viewProjMatirx"}}));
    // The name list is empty, so the failure has to come from the entry point and not from a
    // constant lookup.
    EXPECT_FALSE(meetsShaderContract({"mesh_unlit.hlsl", "mian", "ps_3_0", {}, {}}));
}

// The registers the shadow renderers upload from register 0.
TEST(MeshShaderContract, ShadowConstantsSitOnTheirFixedRegisters)
{
    std::map<std::string, testing_support::ContractConstant> constants;
    uint32_t registers = 0;
    std::string messages;
    // The skinned shadow_vs is the variant that holds all four constants at once. No names are
    // asked for, because the test reads the constants itself; ASSERT stops it here if the compile
    // fails, with the compiler's messages, since the lookups below would have nothing to read.
    ASSERT_TRUE(testing_support::compileForContract({"mesh_shadow.hlsl", "shadow_vs", "vs_3_0", {"SKINNING"}, {}},
                                                    constants, registers, messages))
        << messages;
    // Nine registers, 0 to 8, come before the skinning matrices and 192 belong to them, so the
    // last one used is 200 and the count is 201.
    EXPECT_EQ(registers, 9u + 192u);
    // An upload that starts at register 0 and runs on relies on these offsets: one register for
    // g_texcoordScaleOffset, four from 1 for g_shadowViewProj, four from 5 for
    // g_shadowViewOverRange, then the matrices from 9. Reordering the constants in the shader
    // would put the uploaded values in the wrong places.
    const std::pair<const char*, uint32_t> fixed[] = {{"g_texcoordScaleOffset", 0}, {"g_shadowViewProj", 1},
                                                      {"g_shadowViewOverRange", 5}, {"g_skinningMatrices", 9}};
    for (const auto& f : fixed)
        EXPECT_EQ(constants[f.first].registerIndex, f.second) << f.first;
}

} // namespace

namespace {

// Small stand-ins for the notebook and post-process files: each variant names its macros in a
// constant of its own, so the table shows which macros a field was built with.
const char* const kVariantVertex =
    "float4 g_plain;\n#ifdef SKINNING\nfloat4 g_skinned;\n#endif\n#ifdef NORMAL_MAP\nfloat4 g_mapped;\n#endif\n"
    "float4 main(float4 p : POSITION) : POSITION {\n  float4 r = p + g_plain;\n"
    "#ifdef SKINNING\n  r += g_skinned;\n#endif\n#ifdef NORMAL_MAP\n  r += g_mapped;\n#endif\n  return r;\n}\n";
// Serves as both the material and the unlit notebook file. Each constant is added into the result
// because the compiler drops unused ones from the constant table, and the markers in the field
// test would then be missing.
const char* const kVariantPixel =
    "float4 g_plain;\n#ifdef NORMAL_MAP\nfloat4 g_mapped;\n#endif\n"
    "float4 main() : COLOR0 {\n  float4 r = g_plain;\n#ifdef NORMAL_MAP\n  r += g_mapped;\n#endif\n  return r;\n}\n";
// Each entry point reads one constant of its own, so the table tells which of the two was
// compiled: g_vs belongs to main_vs and g_ps to main_ps.
const char* const kPostProcess = "float4 g_vs;\nfloat4 g_ps;\n"
                                 "float4 main_vs(float4 p : POSITION) : POSITION { return p + g_vs; }\n"
                                 "float4 main_ps() : COLOR0 { return g_ps; }\n";

// Adds four small shader files to the device fixture, whose folder and compile counter the tests
// use. They sit in a test subfolder, apart from the real mesh shaders, which matters to the
// directory listing below.
class ShaderSetTest : public testing_support::WrapperDeviceTest
{
protected:
    // The base set-up comes first, as the writes below go into the folder it provides.
    void SetUp() override
    {
        WrapperDeviceTest::SetUp();
        folder.write("shaders/d3d9/test/nb.hlsl", kVariantVertex);
        folder.write("shaders/d3d9/test/nb_material.hlsl", kVariantPixel);
        folder.write("shaders/d3d9/test/nb_unlit.hlsl", kVariantPixel);
        folder.write("shaders/d3d9/test/post.hlsl", kPostProcess);
    }

    // Fills all 29 fields in three calls: 20 for the light pre-pass, 7 for the notebook and 2 for
    // post-processing. A null path selects the default file, so the first call builds from the
    // real mesh shaders.
    void fillAll(RenderableShaderD3D9& set)
    {
        set.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
        set.initNotebookRendererShader("shaders/d3d9/test/nb.hlsl", "shaders/d3d9/test/nb_material.hlsl",
                                       "shaders/d3d9/test/nb_unlit.hlsl");
        set.createPostProcessShader("shaders/d3d9/test/post.hlsl");
    }

    // Gives false for a null shader as well as for a missing constant, so a check that a constant
    // is absent means something only once the shader is known to exist.
    static bool holds(d3d::Shader* shader, const char* name)
    {
        return shader && shader->getConstantTable()->find(name) != nullptr;
    }

    // Moves the file's date on, as an edit does.
    void touch(const char* path)
    {
        // Counts on from the file's present date instead of reading the clock, so the date differs
        // even straight after a write.
        core::FileSystem::setFileDate(path, core::FileSystem::fileDate(path) + 10);
    }
};

// Callers fetch shaders by position, so a field that moves or is built with the wrong macros would
// bind the wrong shader without any error. The test pins each position by file, entry point and
// the constants its macros bring in or leave out.
TEST_F(ShaderSetTest, TheTwentyNinePositionsHoldTheirFilesEntryPointsAndVariants)
{
    RenderableShaderD3D9 set;
    fillAll(set);
    // One expected position; the pixel flag says which of the two getters must return it.
    struct Field
    {
        int field;
        bool pixel;
        const char* file;
        const char* entry;
        const char* marker; // a constant only this variant holds, or null
        const char* absent; // a constant this variant must lack, or null
    };
    const char* const mesh = "shaders/d3d9/mesh.hlsl";
    const char* const geometry = "shaders/d3d9/mesh_geometry.hlsl";
    const char* const shadow = "shaders/d3d9/mesh_shadow.hlsl";
    const char* const nb = "shaders/d3d9/test/nb.hlsl";
    const char* const post = "shaders/d3d9/test/post.hlsl";
    // Marker and absent together single out a variant: field 7 has g_diffuseMap but not
    // g_normalMap, so it was built with ALPHA_TEST alone. Where a macro changes no listed constant
    // the rows look alike, as 2 and 4 do for NORMAL_MAP in mesh.hlsl; the cache names further down
    // show that both variants were built.
    const Field fields[] = {
        {0, false, post, "main_vs", "g_vs", nullptr},
        {1, true, post, "main_ps", "g_ps", nullptr},
        {2, false, mesh, "main", nullptr, "g_skinningMatrices"},
        {3, false, mesh, "main", "g_skinningMatrices", nullptr},
        {4, false, mesh, "main", nullptr, "g_skinningMatrices"},
        {5, false, mesh, "main", "g_skinningMatrices", nullptr},
        {6, true, geometry, "main", nullptr, "g_diffuseMap"},
        {7, true, geometry, "main", "g_diffuseMap", "g_normalMap"},
        {8, true, geometry, "main", "g_normalMap", "g_diffuseMap"},
        {9, true, geometry, "main", "g_normalMap", nullptr},
        {10, true, "shaders/d3d9/mesh_material.hlsl", "main", "g_lightBuffer", nullptr},
        {11, true, "shaders/d3d9/mesh_material.hlsl", "main", "g_lightBuffer", nullptr},
        {12, true, "shaders/d3d9/mesh_unlit.hlsl", "main", "g_emissiveMap", nullptr},
        {13, true, "shaders/d3d9/mesh_unlit.hlsl", "main", "g_emissiveMap", nullptr},
        {14, false, shadow, "shadow_vs", "g_shadowViewOverRange", "g_skinningMatrices"},
        {15, false, shadow, "shadow_vs", "g_skinningMatrices", nullptr},
        {16, false, shadow, "shadow_dirlight_vs", nullptr, "g_skinningMatrices"},
        {17, false, shadow, "shadow_dirlight_vs", "g_skinningMatrices", nullptr},
        {18, true, shadow, "shadow_ps", nullptr, "g_diffuseMap"},
        {19, true, shadow, "shadow_ps", "g_diffuseMap", nullptr},
        {20, true, shadow, "shadow_dirlight_ps", nullptr, "g_diffuseMap"},
        {21, true, shadow, "shadow_dirlight_ps", "g_diffuseMap", nullptr},
        {22, false, nb, "main", "g_plain", "g_skinned"},
        {23, false, nb, "main", "g_skinned", "g_mapped"},
        {24, false, nb, "main", "g_mapped", "g_skinned"},
        {25, false, nb, "main", "g_skinned", nullptr},
        {26, true, "shaders/d3d9/test/nb_material.hlsl", "main", "g_plain", "g_mapped"},
        {27, true, "shaders/d3d9/test/nb_material.hlsl", "main", "g_mapped", nullptr},
        {28, true, "shaders/d3d9/test/nb_unlit.hlsl", "main", "g_plain", "g_mapped"},
    };
    // Ties the table to the field count, so a field added to the class stops the test until it has
    // a row here.
    ASSERT_EQ(sizeof(fields) / sizeof(fields[0]), size_t(RenderableShaderD3D9::kFieldCount));
    for (const Field& f : fields) {
        SCOPED_TRACE(f.field);
        d3d::Shader* shader = f.pixel ? static_cast<d3d::Shader*>(set.getPixelShader(f.field))
                                      : static_cast<d3d::Shader*>(set.getVertexShader(f.field));
        // Has to stop the test on null: the lines below call through the pointer, and the absence
        // check would pass for a shader that does not exist.
        ASSERT_NE(shader, nullptr);
        // Both getters share one index range, so the getter of the other kind must return null
        // instead of a shader cast to the wrong type.
        EXPECT_EQ(f.pixel ? static_cast<d3d::Shader*>(set.getVertexShader(f.field))
                          : static_cast<d3d::Shader*>(set.getPixelShader(f.field)),
                  nullptr);
        EXPECT_STREQ(shader->getFileName().c_str(), f.file);
        EXPECT_STREQ(shader->getEntryPoint().c_str(), f.entry);
        if (f.marker) {
            EXPECT_TRUE(holds(shader, f.marker)) << f.marker;
        }
        if (f.absent) {
            EXPECT_FALSE(holds(shader, f.absent)) << f.absent;
        }
    }
    // Indexes just outside the range, -1 and 29, give null.
    EXPECT_EQ(set.getVertexShader(-1), nullptr);
    EXPECT_EQ(set.getPixelShader(RenderableShaderD3D9::kFieldCount), nullptr);

    // The cache names spell every variant's macros in table order.
    std::vector<std::string> caches;
    // The iterator does not descend into subfolders, so nothing under shaders/d3d9/test gets into
    // the list.
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("shaders/d3d9")))
        if (entry.path().extension() == ".d3d9_shader")
            caches.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(caches.begin(), caches.end());
    // A name is the file's stem, the entry point and the macros in lower case: mesh_geometry.hlsl,
    // main, NORMAL_MAP and ALPHA_TEST give mesh_geometry_main_normal_map_alpha_test. Comparing
    // whole lists makes an extra cache file fail as well as a missing one.
    const std::vector<std::string> expected = {
        "mesh_geometry_main.d3d9_shader",
        "mesh_geometry_main_alpha_test.d3d9_shader",
        "mesh_geometry_main_normal_map.d3d9_shader",
        "mesh_geometry_main_normal_map_alpha_test.d3d9_shader",
        "mesh_main.d3d9_shader",
        "mesh_main_normal_map.d3d9_shader",
        "mesh_main_normal_map_skinning.d3d9_shader",
        "mesh_main_skinning.d3d9_shader",
        "mesh_material_main.d3d9_shader",
        "mesh_material_main_alpha_test.d3d9_shader",
        "mesh_shadow_shadow_dirlight_ps.d3d9_shader",
        "mesh_shadow_shadow_dirlight_ps_alpha_test.d3d9_shader",
        "mesh_shadow_shadow_dirlight_vs.d3d9_shader",
        "mesh_shadow_shadow_dirlight_vs_skinning.d3d9_shader",
        "mesh_shadow_shadow_ps.d3d9_shader",
        "mesh_shadow_shadow_ps_alpha_test.d3d9_shader",
        "mesh_shadow_shadow_vs.d3d9_shader",
        "mesh_shadow_shadow_vs_skinning.d3d9_shader",
        "mesh_unlit_main.d3d9_shader",
        "mesh_unlit_main_alpha_test.d3d9_shader",
    };
    EXPECT_EQ(caches, expected);
}

// Records the 29 pointers, refills the notebook part and compares, so a fill that rebuilt or
// cleared another pass's shaders would show up by its index.
TEST_F(ShaderSetTest, EachFillReplacesOnlyItsOwnFields)
{
    RenderableShaderD3D9 set;
    fillAll(set);
    d3d::Shader* before[RenderableShaderD3D9::kFieldCount];
    for (int i = 0; i < RenderableShaderD3D9::kFieldCount; ++i)
        before[i] = set.getVertexShader(i) ? static_cast<d3d::Shader*>(set.getVertexShader(i)) : set.getPixelShader(i);
    // The refill takes the default notebook files.
    compiles.reset();
    set.initNotebookRendererShader(nullptr, nullptr, nullptr);
    // Four vertex variants, two material variants and one unlit shader, fields 22 to 28 in the
    // table above.
    EXPECT_EQ(compiles(), 7);
    EXPECT_STREQ(set.getVertexShader(RenderableShaderD3D9::kNotebookVertex)->getFileName().c_str(),
                 "shaders/d3d9/mesh_notebook.hlsl");
    EXPECT_STREQ(set.getPixelShader(RenderableShaderD3D9::kNotebookPixel)->getFileName().c_str(),
                 "shaders/d3d9/mesh_notebook_material.hlsl");
    EXPECT_STREQ(set.getPixelShader(RenderableShaderD3D9::kNotebookUnlitPixel)->getFileName().c_str(),
                 "shaders/d3d9/mesh_notebook_material_unlit.hlsl");
    for (int i = 0; i < RenderableShaderD3D9::kFieldCount; ++i) {
        // A field holds either kind, so the vertex getter is tried first and the pixel getter
        // covers the rest.
        d3d::Shader* now =
            set.getVertexShader(i) ? static_cast<d3d::Shader*>(set.getVertexShader(i)) : set.getPixelShader(i);
        const bool notebook = i >= RenderableShaderD3D9::kNotebookVertex;
        // The comparison works both ways: notebook fields must hold a new object, and fields below
        // them must keep the very same one.
        EXPECT_EQ(now != before[i], notebook) << i;
    }
}

// The cache follows the sources' bytes: a new date alone compiles nothing.
TEST_F(ShaderSetTest, TheCacheSkipsUnchangedSourcesAndAnEditedFileRecompilesOnlyItsVariants)
{
    RenderableShaderD3D9 first;
    first.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Nothing is cached yet, so each of the 20 variants is compiled once.
    EXPECT_EQ(compiles(), 20);

    compiles.reset();
    // A separate set, so its shaders cannot be carried over from the first one and have to come
    // from the cache.
    RenderableShaderD3D9 second;
    second.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(compiles(), 0);

    touch("shaders/d3d9/mesh_unlit.hlsl");
    RenderableShaderD3D9 touched;
    touched.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(compiles(), 0);

    // Adding a comment leaves the shader's meaning alone but changes its bytes, and that is enough
    // to make the cached code stale.
    folder.write("shaders/d3d9/mesh_unlit.hlsl", folder.read("shaders/d3d9/mesh_unlit.hlsl") + "\n// edited\n");
    RenderableShaderD3D9 third;
    third.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    // The plain and ALPHA_TEST variants of mesh_unlit.hlsl; the other 18 still come from the
    // cache. The counter was last reset before the second set and stood at 0 until here.
    EXPECT_EQ(compiles(), 2);
}

// A failing fill keeps what it built before the failure and the old shaders after it.
TEST_F(ShaderSetTest, AFailingFillKeepsTheFieldsItDidNotReach)
{
    RenderableShaderD3D9 set;
    set.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    d3d::PixelShader* oldUnlit = set.getPixelShader(RenderableShaderD3D9::kUnlitPixel);
    d3d::VertexShader* oldMesh = set.getVertexShader(RenderableShaderD3D9::kMeshVertex);
    folder.write("shaders/d3d9/test/broken.hlsl", "float4 main() : COLOR0 { return undefined_name; }\n");
    {
        // Collects the debug output of the expected compile error for the length of this block.
        testing_support::DebugCapture quiet;
        // The broken file is the third argument, which puts the failure after the mesh vertex
        // shaders are built and before the unlit ones are reached.
        EXPECT_THROW(set.initLightPrePassRendererShader(nullptr, nullptr, "shaders/d3d9/test/broken.hlsl", nullptr,
                                                        nullptr),
                     core::Exception);
    }
    // There is no rollback: after a failed fill the set mixes new and old shaders. The old mesh
    // pointer is just compared here, not followed, as its field now holds another shader.
    EXPECT_NE(set.getVertexShader(RenderableShaderD3D9::kMeshVertex), oldMesh);
    EXPECT_EQ(set.getPixelShader(RenderableShaderD3D9::kUnlitPixel), oldUnlit);
}

// A broken edit keeps the running shader; the next good edit replaces it; both leave the
// unlit stage drawing.
TEST_F(ShaderSetTest, ABrokenReloadKeepsTheOldShaderAndItStillDraws)
{
    RenderableShaderD3D9 set;
    set.initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Two levels matter here: the wrapper that callers hold stays the same object across a reload,
    // while the device shader inside it is swapped when a compile succeeds.
    d3d::PixelShader* unlit = set.getPixelShader(RenderableShaderD3D9::kUnlitPixel);
    d3d9::PixelShader9* code = unlit->getShader();

    // Opaque black for both maps, so they add nothing to the colour and the pixel read back shows
    // the emissive constant alone.
    engine::RenderableTextureD3D9 black;
    core::Image texel(1, 1);
    texel.setPixel(0, 0, core::Color(0, 0, 0, 255));
    black.createFromImage(texel, false);
    auto draw = [&](const float emissive[4]) {
        // The table and its registers are looked up on every draw, because a recompiled shader may
        // place its constants elsewhere.
        d3d::ShaderConstantTable* table = unlit->getConstantTable();
        for (const char* name : {"g_diffuseMap", "g_emissiveMap", "g_emissiveColor"})
            if (!table->find(name)) {
                // ASSERT macros return void and cannot be used in a lambda that returns a colour,
                // so the failure is added by hand and a default colour returned before the missing
                // entry is followed.
                ADD_FAILURE() << "no " << name;
                return core::Color();
            }
        for (const char* name : {"g_diffuseMap", "g_emissiveMap"})
            m_device->setTexture(uint32_t(table->find(name)->registerIndex), black.getTexture()->getD3DTexture());
        m_device->setPixelShaderConstantF(uint32_t(table->find("g_emissiveColor")->registerIndex), emissive, 1);
        // With the depth test off, nothing left in the depth buffer can reject the quad.
        m_device->setRenderState(d3d9::RenderState::ZEnable, 0);
        drawQuad(-1, 1, 1, -1, 0.5f, unlit->getShader());
        return readTarget().getPixel(kWidth / 2, kHeight / 2);
    };
    const float teal[4] = {0.0f, 0.5f, 0.75f, 0.0f};
    core::Color c = draw(teal);
    // 0.5 of 255 is 127.5 and 0.75 is 191.25; the tolerance of 2 absorbs rounding.
    EXPECT_NEAR(c.g, 128, 2);
    EXPECT_NEAR(c.b, 191, 2);

    folder.write("shaders/d3d9/mesh_unlit.hlsl", "float4 main() : COLOR0 { return broken; }\n");
    touch("shaders/d3d9/mesh_unlit.hlsl");
    {
        testing_support::DebugCapture capture;
        // This notice drives the reload. A failed compile must come out as debug text that names
        // the file, not as an exception, which would end the test here.
        core::FileResource::fileChanged("shaders/d3d9/mesh_unlit.hlsl");
        EXPECT_NE(capture.text().find("mesh_unlit.hlsl"), std::string::npos) << capture.text();
    }
    EXPECT_EQ(set.getPixelShader(RenderableShaderD3D9::kUnlitPixel), unlit);
    EXPECT_EQ(unlit->getShader(), code);
    // A different colour from the first draw, so a frame left over from teal, with red at 0,
    // cannot pass for a working shader.
    const float orange[4] = {1.0f, 0.5f, 0.0f, 0.0f};
    c = draw(orange);
    EXPECT_NEAR(c.r, 255, 2);
    EXPECT_NEAR(c.g, 128, 2);

    // The good edit swaps red and blue to make the new code visible: orange (1, 0.5, 0) comes out
    // as (0, 0.5, 1). It still reads both maps, since the draw helper looks all three names up.
    folder.write("shaders/d3d9/mesh_unlit.hlsl",
                 "float3 g_emissiveColor;\nsampler2D g_diffuseMap;\nsampler2D g_emissiveMap;\n"
                 "float4 main(float2 t : TEXCOORD0) : COLOR0 { return float4(g_emissiveColor.bgr, 1)"
                 " + tex2D(g_diffuseMap, t) + tex2D(g_emissiveMap, t); }\n");
    touch("shaders/d3d9/mesh_unlit.hlsl");
    core::FileResource::fileChanged("shaders/d3d9/mesh_unlit.hlsl");
    // The wrapper fetched at the start is used again here, so code that kept the pointer gets the
    // new shader without asking the set for it.
    EXPECT_NE(unlit->getShader(), code);
    c = draw(orange);
    EXPECT_NEAR(c.r, 0, 2);
    EXPECT_NEAR(c.b, 255, 2);
}

// A shader set that outlives its device makes no layer call: neither a file change nor its
// destruction reaches the closed module.
TEST_F(ShaderSetTest, ASetThatOutlivesItsDeviceTouchesNothing)
{
    // Held by pointer so that the test picks the moment of destruction, which has to come after
    // the device is gone.
    std::unique_ptr<RenderableShaderD3D9> set(new RenderableShaderD3D9);
    set->initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    endDevice();
    touch("shaders/d3d9/mesh_unlit.hlsl");
    // The set is still alive at this point, so the notice arrives while its shaders exist but
    // their device does not.
    core::FileResource::fileChanged("shaders/d3d9/mesh_unlit.hlsl");
    // There is no expectation to check; the test passes if the notice above and this destruction
    // both return normally.
    set.reset();
}

} // namespace
