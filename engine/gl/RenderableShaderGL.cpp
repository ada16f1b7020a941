/*
 * Fills the program table with the shader variants that a renderer needs. The two renderer fills
 * compile each stage variant once into Stages, pair vertex and fragment stages into programs
 * collected by Made, and let Made::finish complete the batch and move the programs into their
 * slots. One stage serves several programs, so the stages are kept until the fill ends. The
 * post-process fill takes the same route with a single program built straight from two files.
 */
#include "engine/gl/RenderableShaderGL.h"

#include "engine/render/MeshShaderFiles.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Define lists for the stage variants; each ends with a null pointer because it is passed without
// a length.
const char* const kNone[] = {nullptr};
const char* const kSkinning[] = {"SKINNING", nullptr};
const char* const kNormalMap[] = {"NORMAL_MAP", nullptr};
const char* const kNormalMapSkinning[] = {"NORMAL_MAP", "SKINNING", nullptr};
const char* const kAlphaTest[] = {"ALPHA_TEST", nullptr};
const char* const kNormalMapAlphaTest[] = {"NORMAL_MAP", "ALPHA_TEST", nullptr};
const char* const kDirlight[] = {"SHADOW_DIRLIGHT", nullptr};
const char* const kDirlightSkinning[] = {"SHADOW_DIRLIGHT", "SKINNING", nullptr};
const char* const kDirlightAlphaTest[] = {"SHADOW_DIRLIGHT", "ALPHA_TEST", nullptr};

// The compiled stages of one fill; every stage is deleted when the fill ends, thrown or not.
class Stages
{
public:
    // The returned shader name is valid only while this object lives, as the stage stays owned
    // here.
    GLuint add(const char* path, GLenum type, const char* const* defines)
    {
        m_stages.emplace_back(new ShaderStageGL(compileShaderFile(path, type, defines)));
        return m_stages.back()->get();
    }

private:
    std::vector<std::unique_ptr<ShaderStageGL>> m_stages;
};

// The programs of one fill, which take their slots once built, in order: a fill that throws
// leaves the slots from the first program it could not build on as they were.
class Made
{
public:
    explicit Made(core::ScopedPtr<ProgramGL>* slots) : m_slots(slots) {}
    // Takes ownership of the program at once, but the table does not change until finish.
    void set(int slot, ProgramGL* program) { m_made.emplace_back(slot, std::unique_ptr<ProgramGL>(program)); }
    void finish(ShaderBatchGL& batch)
    {
        // The exception is held back so that programs built before the failure can still take
        // their slots, then it is thrown on.
        std::exception_ptr failure;
        try {
            batch.finish();
        } catch (...) {
            failure = std::current_exception();
        }
        for (auto& made : m_made) {
            // If the first two programs were built and the third was not, two slots are replaced.
            // Later programs are dropped even if they were built, and are deleted with m_made.
            if (failure && !made.second->isBuilt())
                break;
            m_slots[made.first].reset(made.second.release());
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    core::ScopedPtr<ProgramGL>* m_slots;
    std::vector<std::pair<int, std::unique_ptr<ProgramGL>>> m_made;
};

// Vertex stage index of variant bits: skinning and normal map.
int vertexIndex(int bits)
{
    // The alpha test bit is ignored because it affects only the fragment stage: bits 3 and 7 both
    // give index 3.
    return ((bits & RenderableShaderGL::NormalMap) ? 2 : 0) + ((bits & RenderableShaderGL::Skinning) ? 1 : 0);
}

const MeshShaderFiles kLightPrePassFiles = {"shaders/gl/Mesh.vsh", "shaders/gl/MeshGeometry.fsh",
                                            "shaders/gl/MeshMaterial.fsh", "shaders/gl/MeshUnlit.fsh",
                                            "shaders/gl/MeshShadow.fsh"};
// The null entries are the geometry and shadow files, for which the notebook fill compiles no
// stages.
const MeshShaderFiles kNotebookFiles = {"shaders/gl/NotebookRenderer.vsh", nullptr, "shaders/gl/NotebookRenderer.fsh",
                                        "shaders/gl/NotebookRendererUnlit.fsh", nullptr};
} // namespace

void RenderableShaderGL::initLightPrePassRendererShader(const char* meshShader, const char* geometryShader,
                                                        const char* materialShader, const char* unlitShader,
                                                        const char* shadowShader)
{
    const MeshShaderFiles files = chooseMeshShaderFiles(
        {meshShader, geometryShader, materialShader, unlitShader, shadowShader}, kLightPrePassFiles);

    ShaderBatchGL batch;
    Stages stages;
    Made made(m_programs);
    GLuint vertex[4], geometry[4], material[2], unlit[2], shadowVertex[4], shadowFragment[4];
    // The order must match vertexIndex: 1 for skinning plus 2 for the normal map.
    vertex[0] = stages.add(files.mesh, GL_VERTEX_SHADER, kNone);
    vertex[1] = stages.add(files.mesh, GL_VERTEX_SHADER, kSkinning);
    vertex[2] = stages.add(files.mesh, GL_VERTEX_SHADER, kNormalMap);
    vertex[3] = stages.add(files.mesh, GL_VERTEX_SHADER, kNormalMapSkinning);
    // Here the normal map counts 1 and the alpha test 2, unlike the vertex array above, so the two
    // need separate index formulas.
    geometry[0] = stages.add(files.geometry, GL_FRAGMENT_SHADER, kNone);
    geometry[1] = stages.add(files.geometry, GL_FRAGMENT_SHADER, kNormalMap);
    geometry[2] = stages.add(files.geometry, GL_FRAGMENT_SHADER, kAlphaTest);
    geometry[3] = stages.add(files.geometry, GL_FRAGMENT_SHADER, kNormalMapAlphaTest);
    material[0] = stages.add(files.material, GL_FRAGMENT_SHADER, kNone);
    material[1] = stages.add(files.material, GL_FRAGMENT_SHADER, kAlphaTest);
    unlit[0] = stages.add(files.unlit, GL_FRAGMENT_SHADER, kNone);
    unlit[1] = stages.add(files.unlit, GL_FRAGMENT_SHADER, kAlphaTest);
    // The vertex file of the shadow pass is fixed; only its fragment file comes from the caller's
    // choice. In both shadow arrays the directional variants start at index 2, with skinning or
    // alpha test adding 1.
    shadowVertex[0] = stages.add("shaders/gl/MeshShadow.vsh", GL_VERTEX_SHADER, kNone);
    shadowVertex[1] = stages.add("shaders/gl/MeshShadow.vsh", GL_VERTEX_SHADER, kSkinning);
    shadowVertex[2] = stages.add("shaders/gl/MeshShadow.vsh", GL_VERTEX_SHADER, kDirlight);
    shadowVertex[3] = stages.add("shaders/gl/MeshShadow.vsh", GL_VERTEX_SHADER, kDirlightSkinning);
    shadowFragment[0] = stages.add(files.shadow, GL_FRAGMENT_SHADER, kNone);
    shadowFragment[1] = stages.add(files.shadow, GL_FRAGMENT_SHADER, kAlphaTest);
    shadowFragment[2] = stages.add(files.shadow, GL_FRAGMENT_SHADER, kDirlight);
    shadowFragment[3] = stages.add(files.shadow, GL_FRAGMENT_SHADER, kDirlightAlphaTest);

    // All eight variants exist for this group. Bits 5, skinned with alpha test, pair vertex[1]
    // with geometry[2] in slot 5.
    for (int bits = 0; bits < 8; ++bits)
        made.set(GroupGeometry + bits,
                 new ProgramGL(vertex[vertexIndex(bits)],
                               geometry[((bits & AlphaTest) ? 2 : 0) + ((bits & NormalMap) ? 1 : 0)]));
    // The variants without the normal map bit; slots 2, 3, 6 and 7 of these groups are not filled.
    // With that bit clear, bits >> 2 is 1 for alpha test and 0 otherwise: bits 5 put vertex[1] and
    // material[1] in slot 13.
    const int noNormalMap[] = {0, 1, 4, 5};
    for (int bits : noNormalMap)
        made.set(GroupMaterialLit + bits, new ProgramGL(vertex[vertexIndex(bits)], material[bits >> 2]));
    for (int bits : noNormalMap)
        made.set(GroupMaterialUnlit + bits, new ProgramGL(vertex[vertexIndex(bits)], unlit[bits >> 2]));
    for (int bits : noNormalMap)
        made.set(GroupShadow + bits, new ProgramGL(shadowVertex[bits & 1], shadowFragment[bits >> 2]));
    // Bits 4 give slot 68, with shadowVertex[2] and shadowFragment[3].
    for (int bits : noNormalMap)
        made.set(GroupShadowDirectional + bits,
                 new ProgramGL(shadowVertex[2 + (bits & 1)], shadowFragment[2 + (bits >> 2)]));
    // The table is untouched up to this point, so an exception while compiling stages leaves every
    // slot as it was.
    made.finish(batch);
}

void RenderableShaderGL::initNotebookRendererShader(const char* meshShader, const char* materialShader,
                                                    const char* unlitShader)
{
    const MeshShaderFiles files =
        chooseMeshShaderFiles({meshShader, nullptr, materialShader, unlitShader, nullptr}, kNotebookFiles);

    ShaderBatchGL batch;
    Stages stages;
    Made made(m_programs);
    GLuint vertex[4], lit[4], unlit[2];
    vertex[0] = stages.add(files.mesh, GL_VERTEX_SHADER, kNone);
    vertex[1] = stages.add(files.mesh, GL_VERTEX_SHADER, kSkinning);
    vertex[2] = stages.add(files.mesh, GL_VERTEX_SHADER, kNormalMap);
    vertex[3] = stages.add(files.mesh, GL_VERTEX_SHADER, kNormalMapSkinning);
    // The normal map is a variant of the lit fragment stage here, while the light pre-pass fill
    // has it in the geometry stage.
    lit[0] = stages.add(files.material, GL_FRAGMENT_SHADER, kNone);
    lit[1] = stages.add(files.material, GL_FRAGMENT_SHADER, kNormalMap);
    lit[2] = stages.add(files.material, GL_FRAGMENT_SHADER, kAlphaTest);
    lit[3] = stages.add(files.material, GL_FRAGMENT_SHADER, kNormalMapAlphaTest);
    unlit[0] = stages.add(files.unlit, GL_FRAGMENT_SHADER, kNone);
    unlit[1] = stages.add(files.unlit, GL_FRAGMENT_SHADER, kAlphaTest);

    // Bits 6, normal map with alpha test, pair vertex[2] with lit[3] in slot 134.
    for (int bits = 0; bits < 8; ++bits)
        made.set(
            GroupNotebookLit + bits,
            new ProgramGL(vertex[vertexIndex(bits)], lit[((bits & AlphaTest) ? 2 : 0) + ((bits & NormalMap) ? 1 : 0)]));
    const int noNormalMap[] = {0, 1, 4, 5};
    // The highest slot filled is 144 + 5 = 149, the last of the table, so kSlotCount must grow
    // with any variant added after it.
    for (int bits : noNormalMap)
        made.set(GroupNotebookUnlit + bits, new ProgramGL(vertex[vertexIndex(bits)], unlit[bits >> 2]));
    made.finish(batch);
}

void RenderableShaderGL::createPostProcessShader(const char* fileName)
{
    ShaderBatchGL batch;
    Made made(m_programs);
    // Slot 0 is also the first geometry slot, so on an object already filled for the light
    // pre-pass this replaces that program.
    made.set(0, new ProgramGL("shaders/gl/PostProcess.vsh", fileName));
    made.finish(batch);
}

} // namespace engine
