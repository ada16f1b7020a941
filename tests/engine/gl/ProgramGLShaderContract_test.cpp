// Every program and variant that data/shaders/gl serves, linked and introspected: the uniforms
// the C++ uploads must be active (a misspelt name is silently -1), nothing active may go unset,
// and vertex inputs use the fixed names as float vectors. Later programs add their rows.
#include "core/src/Exception"
#include "engine/gl/ProgramGL.h"
#include "support/DebugCapture.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using testing_support::DebugCapture;
using testing_support::GLTest;

namespace {

// Compiles and links a table of shader pairs, each with its defines, and compares the uniforms GL
// reports as active with the names listed for the row, in both directions. Five functions supply
// the rows and the single test joins and walks them. A listed name that is not active fails unless
// the row excuses it; an active name that is not listed has no excuse. The excuses are derived
// from the defines, so a shader that gains or loses a uniform needs its builder here changed too.
// Vertex inputs are held against engine::glAttributeNames for name, location and type.
struct ProgramRow
{
    // Both paths come from string literals, so the raw pointers stay valid however often a row is
    // copied.
    const char* vertex;
    const char* fragment;
    // Held without a closing null; terminated() adds it just before compiling, and contains()
    // relies on its absence.
    std::vector<const char*> vertexDefines;
    std::vector<const char*> fragmentDefines;
    // Names the C++ uploads to this program.
    std::vector<std::string> uploads;
    // Of those, the ones this variant may leave inactive.
    std::vector<std::string> mayBeInactive;
};

// Built once, on the first call. The two TexturedMesh rows show how the lists work together: both
// upload g_skinningMatrices, the plain one excuses it, and the SKINNING one demands that it be
// active.
const std::vector<ProgramRow>& rows()
{
    static const std::vector<ProgramRow> table = {
        // The renderer's debug views.
        {"shaders/gl/BlitBuffer.vsh", "shaders/gl/BlitBuffer.fsh", {}, {}, {"g_color", "g_diffuseMap"}, {}},
        // Immediate mode, untextured and textured.
        {"shaders/gl/ImmediateMode.vsh", "shaders/gl/ImmediateMode.fsh", {}, {}, {"g_modelViewProj"}, {}},
        {"shaders/gl/ImmediateModeTex.vsh", "shaders/gl/ImmediateModeTex.fsh", {}, {},
         {"g_modelViewProj", "g_texture"}, {}},
        // The harness's own mesh program, plain and skinned, over common.glsl.
        {"shaders/gl/test/TexturedMesh.vsh", "shaders/gl/test/TexturedMesh.fsh", {}, {},
         {"g_modelViewProj", "g_texcoordScaleOffset", "g_diffuseMap", "g_skinningMatrices"},
         {"g_skinningMatrices"}},
        {"shaders/gl/test/TexturedMesh.vsh", "shaders/gl/test/TexturedMesh.fsh", {"SKINNING"}, {},
         {"g_modelViewProj", "g_texcoordScaleOffset", "g_diffuseMap", "g_skinningMatrices"}, {}},
    };
    return table;
}

// The notebook set's 12 programs (slots 128-135 and 144, 145, 148, 149), the post-process
// program and the two particle programs.
std::vector<ProgramRow> rendererRows()
{
    // All 12 notebook variants share this upload list, lit or not; what differs from one to the
    // next is only which names are excused.
    const std::vector<std::string> lit = {"g_proj", "g_invScreenSize", "g_vlightColor", "g_vlightPosition",
                                          "g_lightColor", "g_lightPosition", "g_invLightRange", "g_ambientLight",
                                          "g_dirlightColor", "g_dirlightDirection", "g_fogColor", "g_fogRangeParams",
                                          "g_modelView", "g_skinningMatrices", "g_emissiveColor",
                                          "g_texcoordScaleOffset", "g_glossiness", "g_diffuseMap", "g_specularMap",
                                          "g_normalMap"};
    // Excused in all 12 variants, whatever their defines.
    const std::vector<std::string> neverRead = {"g_invScreenSize", "g_glossiness", "g_specularMap"};
    const std::vector<std::string> lighting = {"g_vlightColor", "g_vlightPosition", "g_lightColor",
                                               "g_lightPosition", "g_invLightRange", "g_ambientLight",
                                               "g_dirlightColor", "g_dirlightDirection", "g_normalMap"};
    std::vector<ProgramRow> out;
    // Eight lit combinations plus the four unlit ones without a normal map make the 12 programs.
    for (int unlit = 0; unlit < 2; ++unlit) {
        for (int bits = 0; bits < 8; ++bits) {
            // Bit 0 is skinning, bit 1 the normal map and bit 2 the alpha test, so 5 means skinned
            // with alpha test. SKINNING goes to the vertex stage, ALPHA_TEST to the fragment stage
            // and NORMAL_MAP to both.
            const bool skinning = bits & 1, normalMap = bits & 2, alphaTest = bits & 4;
            if (unlit && normalMap)
                continue;
            ProgramRow row{"shaders/gl/NotebookRenderer.vsh",
                           unlit ? "shaders/gl/NotebookRendererUnlit.fsh" : "shaders/gl/NotebookRenderer.fsh",
                           {}, {}, lit, neverRead};
            if (normalMap) {
                row.vertexDefines.push_back("NORMAL_MAP");
                row.fragmentDefines.push_back("NORMAL_MAP");
            }
            // A feature that is switched off excuses its uniform; one that is switched on adds no
            // excuse, so the matrices must then be active.
            if (skinning)
                row.vertexDefines.push_back("SKINNING");
            else
                row.mayBeInactive.push_back("g_skinningMatrices");
            if (alphaTest)
                row.fragmentDefines.push_back("ALPHA_TEST");
            if (!normalMap)
                row.mayBeInactive.push_back("g_normalMap");
            // Unlit rows never have a normal map, so g_normalMap is already in the list and goes
            // in a second time. The list is only searched, so the duplicate changes nothing.
            if (unlit)
                row.mayBeInactive.insert(row.mayBeInactive.end(), lighting.begin(), lighting.end());
            out.push_back(row);
        }
    }
    out.push_back({"shaders/gl/PostProcess.vsh", "shaders/gl/PostProcess.fsh", {}, {}, {"g_transform", "g_sourceTex"}, {}});
    const std::vector<std::string> particles = {"g_localToWorld", "g_modelView", "g_proj", "g_fadeParms",
                                                "g_textureAnimParms", "g_gravity", "g_airResistance",
                                                "g_rotationParams", "g_clampToGroundPlane", "g_depthBias",
                                                "g_colorTable", "g_opacity", "g_texture", "g_heightmap"};
    out.push_back({"shaders/gl/ParticleSystem.vsh", "shaders/gl/ParticleSystem.fsh", {}, {}, particles, {"g_heightmap"}});
    // With HEIGHTMAP the excuse list is empty, so g_heightmap has to be active here, unlike in the
    // row above.
    out.push_back({"shaders/gl/ParticleSystem.vsh", "shaders/gl/ParticleSystem.fsh", {"HEIGHTMAP"}, {}, particles, {}});
    // The fog pass in its four variants, each free to leave the others' uniforms inactive, and
    // the fog particles.
    const std::vector<std::string> fog = {"g_depthBuffer", "g_invProjectionMatrix", "g_invNear", "g_far",
                                          "g_invScreenSize", "g_fogColor", "g_fogParams", "g_fogDensity",
                                          "g_lightDirection"};
    // Each entry names the uniforms its variant may drop on top of g_invNear and g_far, which all
    // four may. FOG_LINEAR thus excuses four of the nine names and must use the other five,
    // g_fogParams among them, while FOG_EXP must use g_fogDensity instead.
    const struct
    {
        const char* define;
        std::vector<std::string> unused;
    } fogVariants[] = {{"FOG_LINEAR", {"g_fogDensity", "g_lightDirection"}},
                       {"FOG_LINEAR_LIT", {"g_fogDensity"}},
                       {"FOG_EXP", {"g_fogParams", "g_lightDirection"}},
                       {"FOG_DENSE", {"g_fogParams", "g_lightDirection"}}};
    for (const auto& variant : fogVariants) {
        ProgramRow row{"shaders/gl/Fog.vsh", "shaders/gl/Fog.fsh", {}, {variant.define}, fog, {"g_invNear", "g_far"}};
        row.mayBeInactive.insert(row.mayBeInactive.end(), variant.unused.begin(), variant.unused.end());
        out.push_back(row);
    }
    // No excuses here: all seven names must be active.
    out.push_back({"shaders/gl/FogParticle.vsh", "shaders/gl/FogParticle.fsh", {}, {},
                   {"g_modelView", "g_proj", "g_invScreenSize", "g_particleSize", "g_particleColor", "g_depthBuffer",
                    "g_texture"},
                   {}});
    // The video player; GL needs no half-pixel offset.
    out.push_back({"shaders/gl/Vpx.vsh", "shaders/gl/Vpx.fsh", {}, {},
                   {"g_texY", "g_texU", "g_texV", "g_texcoordOffset"}, {"g_texcoordOffset"}});
    return out;
}

// Compares text, since equal literals need not share an address. A null entry would be undefined
// behaviour in std::string, so only lists that have not been through terminated() may be passed.
bool contains(const std::vector<const char*>& list, const char* name)
{
    return std::find_if(list.begin(), list.end(), [&](const char* d) { return std::string(d) == name; }) != list.end();
}

// The light pre-pass mesh set and the dissolve set, 24 programs each (geometry slots 0-7,
// material 8, 9, 12, 13, unlit 16, 17, 20, 21, shadow 32.. and 64..).
std::vector<ProgramRow> meshSetRows(bool dissolve)
{
    // One upload list per pass, shared by the plain and the dissolve set. Names that matter to one
    // set only are excused in the other.
    const std::vector<std::string> geometry = {"g_proj", "g_modelView", "g_model", "g_skinningMatrices",
                                               "g_texcoordScaleOffset", "g_dissolve", "g_dissolveMap",
                                               "g_glossiness", "g_diffuseMap", "g_normalMap"};
    const std::vector<std::string> material = {"g_proj", "g_invScreenSize", "g_dissolveMap", "g_lightBuffer",
                                               "g_geometryBuffer", "g_modelView", "g_model", "g_skinningMatrices",
                                               "g_emissiveColor", "g_texcoordScaleOffset", "g_dissolve",
                                               "g_glossiness", "g_diffuseMap", "g_specularMap", "g_normalMap",
                                               "g_emissiveMap"};
    const std::vector<std::string> shadow = {"g_invLightRange", "g_proj", "g_modelView", "g_skinningMatrices",
                                             "g_texcoordScaleOffset", "g_diffuseMap"};
    std::vector<ProgramRow> out;
    // The lists are taken by value, so the skinning excuse can be appended here once for the
    // geometry, material, unlit and shadow rows alike.
    auto add = [&](const char* vertex, const char* fragment, std::vector<const char*> vd, std::vector<const char*> fd,
                   const std::vector<std::string>& uploads, std::vector<std::string> inactive) {
        if (!contains(vd, "SKINNING"))
            inactive.push_back("g_skinningMatrices");
        out.push_back({vertex, fragment, vd, fd, uploads, inactive});
    };
    // The bits are those of the notebook set: 1 skinning, 2 normal map, 4 alpha test. These eight
    // rows, four material, four unlit and eight shadow rows make up the 24.
    for (int bits = 0; bits < 8; ++bits) {
        std::vector<const char*> vd, fd;
        if (bits & 2) {
            vd.push_back("NORMAL_MAP");
            fd.push_back("NORMAL_MAP");
        }
        if (bits & 1)
            vd.push_back("SKINNING");
        if (bits & 4)
            fd.push_back("ALPHA_TEST");
        // The geometry and material rows all excuse g_model, with or without dissolve.
        std::vector<std::string> inactive = {"g_model"};
        if (!dissolve)
            inactive.insert(inactive.end(), {"g_dissolve", "g_dissolveMap"});
        if (!(bits & 2))
            inactive.push_back("g_normalMap");
        // In this pass the diffuse map is demanded only with the alpha test.
        if (!(bits & 4))
            inactive.push_back("g_diffuseMap");
        // Texture coordinates are needed as soon as one map is sampled. The mask 6 covers normal
        // map and alpha test: bits 1, skinning alone, excuses the scale and offset in the plain
        // set, while bits 4 or the dissolve set demand them.
        if (!dissolve && !(bits & 6))
            inactive.push_back("g_texcoordScaleOffset");
        add("shaders/gl/Mesh.vsh", dissolve ? "shaders/gl/MeshGeometryDissolve.fsh" : "shaders/gl/MeshGeometry.fsh", vd,
            fd, geometry, inactive);
    }
    for (int unlit = 0; unlit < 2; ++unlit) {
        // Bit 2 is left out because these passes have no NORMAL_MAP variant. Added to the bases 8
        // and 16, the values give the slots 8, 9, 12, 13 and 16, 17, 20, 21.
        for (int bits : {0, 1, 4, 5}) {
            std::vector<const char*> vd, fd;
            if (bits & 1)
                vd.push_back("SKINNING");
            if (bits & 4)
                fd.push_back("ALPHA_TEST");
            std::vector<std::string> inactive = {"g_model", "g_geometryBuffer", "g_glossiness", "g_normalMap"};
            // Unlit wins over dissolve, so the four unlit rows come out the same in both sets. The
            // shadow rows below do not depend on dissolve either.
            const char* fragment = unlit ? "shaders/gl/MeshUnlit.fsh"
                                         : dissolve ? "shaders/gl/MeshMaterialDissolve.fsh" : "shaders/gl/MeshMaterial.fsh";
            if (unlit || !dissolve)
                inactive.insert(inactive.end(), {"g_dissolve", "g_dissolveMap"});
            // The unlit shader takes no lighting result, so the light buffer, the screen size and
            // the specular map are excused.
            if (unlit)
                inactive.insert(inactive.end(), {"g_lightBuffer", "g_invScreenSize", "g_specularMap"});
            add("shaders/gl/Mesh.vsh", fragment, vd, fd, material, inactive);
        }
    }
    // Both shadow kinds use the same two files; SHADOW_DIRLIGHT, given to both stages, picks the
    // directional one. Without it g_invLightRange must be active.
    for (int directional = 0; directional < 2; ++directional) {
        for (int bits : {0, 1, 4, 5}) {
            std::vector<const char*> vd, fd;
            if (directional) {
                vd.push_back("SHADOW_DIRLIGHT");
                fd.push_back("SHADOW_DIRLIGHT");
            }
            if (bits & 1)
                vd.push_back("SKINNING");
            if (bits & 4)
                fd.push_back("ALPHA_TEST");
            std::vector<std::string> inactive;
            if (directional)
                inactive.push_back("g_invLightRange");
            // Without the alpha test no texture has to be read, so the map and its coordinate
            // scale are excused together.
            if (!(bits & 4))
                inactive.insert(inactive.end(), {"g_diffuseMap", "g_texcoordScaleOffset"});
            add("shaders/gl/MeshShadow.vsh", "shaders/gl/MeshShadow.fsh", vd, fd, shadow, inactive);
        }
    }
    return out;
}

// The light programs in their four variants, the stencil programs and the tonemapper.
std::vector<ProgramRow> lightRows()
{
    std::vector<ProgramRow> out;
    out.push_back({"shaders/gl/AmbientLight.vsh", "shaders/gl/AmbientLight.fsh", {}, {},
                   {"g_geometryBuffer", "g_glossinessBuffer", "g_invScreenSize", "g_lightColor", "g_lightColor2",
                    "g_lightColor3", "g_zenith"},
                   {"g_glossinessBuffer"}});
    // Names for all three light types; each type adds its own, and the CAST_SHADOW variants add
    // the shadow names on top.
    const std::vector<std::string> common = {"g_geometryBuffer", "g_glossinessBuffer", "g_invScreenSize", "g_invNear",
                                             "g_invProjectionMatrix", "g_lightColor"};
    const struct
    {
        const char* vertex;
        const char* fragment;
        std::vector<std::string> extra;
        // True for point and spot lights. Those must use g_invNear and g_invProjectionMatrix in
        // all four variants, a directional light only with specular or shadow.
        bool positioned;
        // What the CAST_SHADOW variants read as well.
        std::vector<std::string> shadow;
    } types[] = {{"shaders/gl/DirectionalLight.vsh", "shaders/gl/DirectionalLight.fsh",
                  {"g_lightDirection", "g_cascadeStartZ"}, false,
                  {"g_shadowProjMatrix", "g_shadowMap", "g_rotTex", "g_samples", "g_shadowFade"}},
                 {"shaders/gl/PointLight.vsh", "shaders/gl/PointLight.fsh", {"g_lightPosition", "g_invLightRange"}, true,
                  {"g_shadowProjMatrix", "g_shadowCubeMap"}},
                 {"shaders/gl/SpotLight.vsh", "shaders/gl/SpotLight.fsh",
                  {"g_lightPosition", "g_lightDirection", "g_spotFalloff", "g_invLightRange"}, true,
                  {"g_shadowProjMatrix", "g_shadowMap"}}};
    // These defines reach the fragment stage alone; the vertex list of the light rows stays empty.
    // Three types in four variants give 12 rows.
    const std::vector<std::vector<const char*>> variants = {{}, {"CAST_SHADOW"}, {"SPECULAR"}, {"SPECULAR", "CAST_SHADOW"}};
    for (const auto& type : types) {
        std::vector<std::string> uploads = common;
        uploads.insert(uploads.end(), type.extra.begin(), type.extra.end());
        for (const auto& variant : variants) {
            std::vector<std::string> inactive;
            const bool shadow = contains(variant, "CAST_SHADOW");
            if (!contains(variant, "SPECULAR")) {
                inactive.push_back("g_glossinessBuffer");
                // Directional light step by step: the bare variant excuses the glossiness buffer
                // and both reconstruction names, CAST_SHADOW alone excuses only the glossiness
                // buffer, and the two SPECULAR variants excuse nothing.
                if (!type.positioned && !shadow)
                    inactive.insert(inactive.end(), {"g_invNear", "g_invProjectionMatrix"});
            }
            // A fresh copy for each variant. Were the shadow names added to the type's own list,
            // they would carry over from CAST_SHADOW to the SPECULAR variant that follows, which
            // would then fail for not using them.
            std::vector<std::string> variantUploads = uploads;
            if (shadow)
                variantUploads.insert(variantUploads.end(), type.shadow.begin(), type.shadow.end());
            out.push_back({type.vertex, type.fragment, {}, variant, variantUploads, inactive});
        }
    }
    out.push_back({"shaders/gl/Stencil.vsh", "shaders/gl/Stencil.fsh", {}, {}, {"g_viewProjMatrix"}, {}});
    // Shares its fragment shader with the row above; the vertex stage differs and needs
    // g_spotlightParams as well.
    out.push_back({"shaders/gl/SpotLightStencil.vsh", "shaders/gl/Stencil.fsh", {}, {},
                   {"g_viewProjMatrix", "g_spotlightParams"}, {}});
    out.push_back({"shaders/gl/BlurCubeMap.vsh", "shaders/gl/BlurCubeMap.fsh", {}, {},
                   {"g_tex", "g_samples", "g_faceRot"}, {}});
    out.push_back({"shaders/gl/Blur.vsh", "shaders/gl/Blur.fsh", {}, {}, {"g_tex", "g_invTexRes", "g_samples"}, {}});
    out.push_back({"shaders/gl/Tonemap.vsh", "shaders/gl/Tonemap.fsh", {}, {},
                   {"g_sourceTex", "g_invScreenSize", "g_saturation"}, {}});
    return out;
}

// The ambient-occlusion set (prepared depth, occlusion plain and high quality, the two blurs)
// and the water refraction.
std::vector<ProgramRow> postFilterRows()
{
    // Both quality levels must use all ten names, since neither row excuses one.
    const std::vector<std::string> occlusion = {"g_geometryBuffer", "g_depthBuffer", "g_rotTex", "g_invProjectionMatrix",
                                                "g_invNear", "g_samples", "g_pixRadius", "g_screenToView",
                                                "g_invScreenSize", "g_ssaoIntensity"};
    const std::vector<std::string> blur = {"g_ssaoBuffer", "g_threshold", "g_offset", "g_invScreenSize"};
    // The excuse list is empty in all six rows, so here the upload lists are exact: each name must
    // be active and nothing else may be.
    return {
        {"shaders/gl/AmbientOcclusionPrepareDepth.vsh", "shaders/gl/AmbientOcclusionPrepareDepth.fsh", {}, {},
         {"g_geometryBuffer", "g_invScreenSize"}, {}},
        {"shaders/gl/AmbientOcclusion.vsh", "shaders/gl/AmbientOcclusion.fsh", {}, {}, occlusion, {}},
        {"shaders/gl/AmbientOcclusion.vsh", "shaders/gl/AmbientOcclusion.fsh", {}, {"USE_HIGH_QUALITY"}, occlusion, {}},
        {"shaders/gl/AmbientOcclusionBlur.vsh", "shaders/gl/AmbientOcclusionBlurX.fsh", {}, {}, blur, {}},
        {"shaders/gl/AmbientOcclusionBlur.vsh", "shaders/gl/AmbientOcclusionBlurY.fsh", {}, {}, blur, {}},
        {"shaders/gl/WaterRefraction.vsh", "shaders/gl/WaterRefraction.fsh", {}, {},
         {"g_frameBuffer", "g_geometryBuffer", "g_invProjectionMatrix", "g_invNear", "g_viewToWorldMatrix",
          "g_clippingPlane", "g_invScreenSize"},
         {}},
    };
}

// Works on its own copy, so the row keeps its unterminated list. An empty list becomes a single
// null, which still gives the compiler a valid array to read.
std::vector<const char*> terminated(std::vector<const char*> defines)
{
    defines.push_back(nullptr);
    return defines;
}

// Accepts a scalar float and the float vectors; integer, double and matrix inputs are refused.
bool isFloatType(GLenum type)
{
    return type == GL_FLOAT || type == GL_FLOAT_VEC2 || type == GL_FLOAT_VEC3 || type == GL_FLOAT_VEC4;
}

class ShaderContractTest : public GLTest
{
};

TEST_F(ShaderContractTest, EveryProgramUsesTheUploadedNames)
{
    // The joined table holds 98 rows: 5 from rows(), 21 renderer, 48 from the two mesh sets, 18
    // light and 6 post-filter rows.
    std::vector<ProgramRow> all = rows();
    for (const ProgramRow& row : rendererRows())
        all.push_back(row);
    for (bool dissolve : {false, true})
        for (const ProgramRow& row : meshSetRows(dissolve))
            all.push_back(row);
    for (const ProgramRow& row : lightRows())
        all.push_back(row);
    for (const ProgramRow& row : postFilterRows())
        all.push_back(row);
    for (const ProgramRow& row : all) {
        // Tells variants of one file pair apart in a failure: vertex defines come before the slash
        // and fragment defines after it, as in "shaders/gl/Mesh.vsh + shaders/gl/MeshGeometry.fsh
        // SKINNING / ALPHA_TEST".
        std::string label = std::string(row.vertex) + " + " + row.fragment;
        for (const char* d : row.vertexDefines)
            label += std::string(" ") + d;
        label += " /";
        for (const char* d : row.fragmentDefines)
            label += std::string(" ") + d;
        SCOPED_TRACE(label);
        DebugCapture quiet;
        // Named variables rather than temporaries in the calls, because data() must stay valid
        // while the shader compiles.
        std::vector<const char*> vertexDefines = terminated(row.vertexDefines);
        std::vector<const char*> fragmentDefines = terminated(row.fragmentDefines);
        engine::ShaderStageGL vertex, fragment;
        // Declared outside the try block because the checks after it still read the program.
        std::unique_ptr<engine::ProgramGL> program;
        try {
            vertex.reset(engine::compileShaderFile(row.vertex, GL_VERTEX_SHADER, vertexDefines.data()));
            fragment.reset(engine::compileShaderFile(row.fragment, GL_FRAGMENT_SHADER, fragmentDefines.data()));
            program.reset(new engine::ProgramGL(vertex.get(), fragment.get()));
        } catch (const core::Exception& e) {
            // A shader that does not compile or link is recorded and skipped, so the remaining
            // rows are still checked.
            ADD_FAILURE() << e.getMessage();
            continue;
        }
        GLuint p = program->getProgram();

        std::set<std::string> active;
        GLint count = 0;
        glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i) {
            char name[256];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(p, GLuint(i), sizeof name, &length, &size, &type, name);
            // GL returns the length without the closing null, which is exactly the number of
            // characters wanted.
            std::string n(name, size_t(length));
            // GL reports an array under its first element, so the 21 characters of
            // "g_skinningMatrices[0]" are cut to the 18 of the listed name. Without this, arrays
            // would fail in both directions.
            if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0)
                n.resize(n.size() - 3);
            active.insert(n);
        }
        // First direction: a name the C++ uploads must exist in the program. An excused name may
        // be active or not; both pass.
        for (const std::string& name : row.uploads) {
            bool optional = std::find(row.mayBeInactive.begin(), row.mayBeInactive.end(), name) != row.mayBeInactive.end();
            if (!optional) {
                EXPECT_TRUE(active.count(name)) << name << " is not an active uniform";
            }
        }
        // Second direction: an active uniform that nobody uploads would keep its initial value.
        // Excused names are in the upload list too, so they pass here when active.
        for (const std::string& name : active) {
            EXPECT_NE(std::find(row.uploads.begin(), row.uploads.end(), name), row.uploads.end())
                << name << " is active but never uploaded";
        }

        glGetProgramiv(p, GL_ACTIVE_ATTRIBUTES, &count);
        for (GLint i = 0; i < count; ++i) {
            char name[256];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveAttrib(p, GLuint(i), sizeof name, &length, &size, &type, name);
            std::string n(name, size_t(length));
            // Built-in inputs such as gl_VertexID can be reported as active attributes, but they
            // have no location that could be checked.
            if (n.compare(0, 3, "gl_") == 0)
                continue;
            // The position in the name table doubles as the expected location: the third name must
            // be bound to location 2.
            const char* const* known = std::find_if(engine::glAttributeNames, engine::glAttributeNames + engine::kGLAttributeCount,
                                                    [&](const char* a) { return n == a; });
            // An unknown name leaves no table position to compare with. Unlike the failures above,
            // this ends the whole test, so later rows are not checked.
            ASSERT_NE(known, engine::glAttributeNames + engine::kGLAttributeCount) << n;
            EXPECT_EQ(glGetAttribLocation(p, n.c_str()), int(known - engine::glAttributeNames)) << n;
            // Arrays set with glVertexAttribPointer feed float inputs; an integer input would need
            // glVertexAttribIPointer.
            EXPECT_TRUE(isFloatType(type)) << n << " must be a float vector";
        }
    }
}

} // namespace
