/*
 * Builds the shader variants for the mesh and post-process passes and hands them out by field
 * number. Each init method lists its variants as rows of field, shader kind, file, entry point and
 * macros, and passes them to fill, which creates the shaders as one batch and stores them in
 * m_shaders. Fields that no row names keep what they held. The getters and setShader work on the
 * same array, so a shader set by hand is found in the same way as a built one, and is replaced
 * when a later fill covers its field.
 */
#include "engine/d3d9/RenderableShaderD3D9.h"

#include "engine/render/MeshShaderFiles.h"

#include <exception>
#include <memory>
#include <vector>

namespace engine {

namespace {

const char* const kSkinning = "SKINNING";
const char* const kNormalMap = "NORMAL_MAP";
const char* const kAlphaTest = "ALPHA_TEST";

const MeshShaderFiles kLightPrePassFiles = {"shaders/d3d9/mesh.hlsl", "shaders/d3d9/mesh_geometry.hlsl",
                                            "shaders/d3d9/mesh_material.hlsl", "shaders/d3d9/mesh_unlit.hlsl",
                                            "shaders/d3d9/mesh_shadow.hlsl"};
// The null geometry and shadow entries have no rows in initNotebookRendererShader, so no shader is
// built from them.
const MeshShaderFiles kNotebookFiles = {"shaders/d3d9/mesh_notebook.hlsl", nullptr,
                                        "shaders/d3d9/mesh_notebook_material.hlsl",
                                        "shaders/d3d9/mesh_notebook_material_unlit.hlsl", nullptr};

} // namespace

void RenderableShaderD3D9::fill(const Row* rows, int count)
{
    requireDevice();
    // The shaders are made side by side and take their fields in order once created: a fill that
    // throws keeps what it created before the failure and the old shaders from it on.
    d3d::ShaderBatch batch;
    std::vector<std::unique_ptr<d3d::Shader>> made;
    std::exception_ptr failure;
    try {
        for (int i = 0; i < count; ++i) {
            const Row& row = rows[i];
            d3d::ShaderMacros macros;
            // Unused macro slots are null and are skipped, so a row can carry none, one or two
            // defines.
            for (const char* macro : row.macros)
                if (macro)
                    macros.define(macro);
            if (row.pixel)
                made.emplace_back(new d3d::PixelShader(row.file, row.entryPoint, &macros, d3d::Shader::FromFile));
            else
                made.emplace_back(new d3d::VertexShader(row.file, row.entryPoint, &macros, d3d::Shader::FromFile));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The shaders made before a failure are finished first: one of them may fail earlier.
    try {
        // Runs even when a constructor above has thrown, because the shaders already in the list
        // still belong to the batch. An error from here replaces the constructor's, as it concerns
        // an earlier row.
        batch.finish();
    } catch (...) {
        failure = std::current_exception();
    }
    // made[i] always belongs to rows[i], since the rows are added in order and the list just ends
    // early on a throw. With four rows and a failure in row 2, rows 0 and 1 are stored, while
    // fields 2 and 3 keep their old shaders even if row 3 was created; its new shader is freed
    // with the list.
    for (size_t i = 0; i < made.size(); ++i) {
        if (failure && !made[i]->isCreated())
            break;
        m_shaders[rows[i].field].reset(made[i].release());
    }
    // Rethrown only after the fields are filled, so the caller sees the error with the earlier
    // rows already in place.
    if (failure)
        std::rethrow_exception(failure);
}

void RenderableShaderD3D9::initLightPrePassRendererShader(const char* meshShader, const char* geometryShader,
                                                          const char* materialShader, const char* unlitShader,
                                                          const char* shadowShader)
{
    const MeshShaderFiles f = chooseMeshShaderFiles(
        {meshShader, geometryShader, materialShader, unlitShader, shadowShader}, kLightPrePassFiles);
    // The number added to a base field is a sum of feature bits. For mesh vertex shaders skinning
    // adds 1 and normal mapping 2, so kMeshVertex + 3 has both; for geometry pixel shaders alpha
    // test adds 1 and normal mapping 2. A row whose macros disagree with its offset would put the
    // wrong variant in that field.
    const Row rows[] = {
        {kMeshVertex + 0, false, f.mesh, "main", {nullptr, nullptr}},
        {kMeshVertex + 1, false, f.mesh, "main", {kSkinning, nullptr}},
        {kMeshVertex + 2, false, f.mesh, "main", {kNormalMap, nullptr}},
        {kMeshVertex + 3, false, f.mesh, "main", {kNormalMap, kSkinning}},
        {kGeometryPixel + 0, true, f.geometry, "main", {nullptr, nullptr}},
        {kGeometryPixel + 1, true, f.geometry, "main", {kAlphaTest, nullptr}},
        {kGeometryPixel + 2, true, f.geometry, "main", {kNormalMap, nullptr}},
        {kGeometryPixel + 3, true, f.geometry, "main", {kNormalMap, kAlphaTest}},
        {kMaterialPixel + 0, true, f.material, "main", {nullptr, nullptr}},
        {kMaterialPixel + 1, true, f.material, "main", {kAlphaTest, nullptr}},
        {kUnlitPixel + 0, true, f.unlit, "main", {nullptr, nullptr}},
        {kUnlitPixel + 1, true, f.unlit, "main", {kAlphaTest, nullptr}},
        {kShadowVertex + 0, false, f.shadow, "shadow_vs", {nullptr, nullptr}},
        {kShadowVertex + 1, false, f.shadow, "shadow_vs", {kSkinning, nullptr}},
        {kShadowDirlightVertex + 0, false, f.shadow, "shadow_dirlight_vs", {nullptr, nullptr}},
        {kShadowDirlightVertex + 1, false, f.shadow, "shadow_dirlight_vs", {kSkinning, nullptr}},
        {kShadowPixel + 0, true, f.shadow, "shadow_ps", {nullptr, nullptr}},
        {kShadowPixel + 1, true, f.shadow, "shadow_ps", {kAlphaTest, nullptr}},
        {kShadowDirlightPixel + 0, true, f.shadow, "shadow_dirlight_ps", {nullptr, nullptr}},
        {kShadowDirlightPixel + 1, true, f.shadow, "shadow_dirlight_ps", {kAlphaTest, nullptr}},
    };
    fill(rows, int(sizeof(rows) / sizeof(rows[0])));
}

void RenderableShaderD3D9::initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                                      const char* unlitShader)
{
    const MeshShaderFiles f =
        chooseMeshShaderFiles({meshShader, nullptr, materialShader, unlitShader, nullptr}, kNotebookFiles);
    // The vertex rows use the same bits as the light pre-pass ones, but here a pixel offset of 1
    // means normal mapping, not alpha test.
    const Row rows[] = {
        {kNotebookVertex + 0, false, f.mesh, "main", {nullptr, nullptr}},
        {kNotebookVertex + 1, false, f.mesh, "main", {kSkinning, nullptr}},
        {kNotebookVertex + 2, false, f.mesh, "main", {kNormalMap, nullptr}},
        {kNotebookVertex + 3, false, f.mesh, "main", {kNormalMap, kSkinning}},
        {kNotebookPixel + 0, true, f.material, "main", {nullptr, nullptr}},
        {kNotebookPixel + 1, true, f.material, "main", {kNormalMap, nullptr}},
        {kNotebookUnlitPixel, true, f.unlit, "main", {nullptr, nullptr}},
    };
    fill(rows, int(sizeof(rows) / sizeof(rows[0])));
}

// Both shaders come from one file and differ by entry point. If the pixel shader fails after the
// vertex shader was created, the new vertex shader is still stored.
void RenderableShaderD3D9::createPostProcessShader(const char* fileName)
{
    const Row rows[] = {
        {kPostProcessVertex, false, fileName, "main_vs", {nullptr, nullptr}},
        {kPostProcessPixel, true, fileName, "main_ps", {nullptr, nullptr}},
    };
    fill(rows, 2);
}

d3d::VertexShader* RenderableShaderD3D9::getVertexShader(int field) const
{
    if (field < 0 || field >= kFieldCount)
        return nullptr;
    // The cast yields null for an empty field and for one holding a pixel shader, so a wrong field
    // number gives null rather than a mistyped pointer. The object keeps ownership of the result.
    return dynamic_cast<d3d::VertexShader*>(m_shaders[field].get());
}

d3d::PixelShader* RenderableShaderD3D9::getPixelShader(int field) const
{
    if (field < 0 || field >= kFieldCount)
        return nullptr;
    return dynamic_cast<d3d::PixelShader*>(m_shaders[field].get());
}

void RenderableShaderD3D9::setShader(int field, d3d::Shader* shader)
{
    // Ownership is taken before the range check, so a shader passed with an invalid field is
    // deleted on return and the caller must not use it afterwards. A null shader empties a valid
    // field.
    core::ScopedPtr<d3d::Shader> owned(shader);
    if (field >= 0 && field < kFieldCount)
        m_shaders[field].reset(owned.release());
}

} // namespace engine
