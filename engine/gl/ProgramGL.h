// GLSL programs: sources read through the file system with their include lines expanded and
// variant defines inserted after the version line, attributes and fragment outputs bound to
// fixed locations by name, and the locations of the standard uniforms looked up once at link
// time. Every live program is listed in g_glPrograms under its registry index.
#pragma once

#include "core/src/Array"
#include "core/src/String"
#include "engine/gl/GL.h"

#include <cstdint>

namespace engine {

const int kGLAttributeCount = 10;
const int kGLUniformCount = 31;
extern const char* const glAttributeNames[kGLAttributeCount];
extern const char* const glUniformNames[kGLUniformCount];

// Slots of glUniformNames.
enum GLUniform
{
    U_ModelViewProj = 0,
    U_ModelView,
    U_Model,
    U_Proj,
    U_Texture,
    U_DiffuseMap,
    U_NormalMap,
    U_SpecularMap,
    U_EmissiveMap,
    U_DissolveMap,
    U_Dissolve,
    U_Glossiness,
    U_TexOffset,
    U_TexcoordScaleOffset,
    U_SkinningMatrices,
    U_LocalToWorld,
    U_FadeParms,
    U_TextureAnimParms,
    U_Gravity,
    U_AirResistance,
    U_RotationParams,
    U_ClampToGroundPlane,
    U_DepthBias,
    U_ColorTable,
    U_Opacity,
    U_LightColor,
    U_InvLightRange,
    U_EmissiveColor,
    U_InvScreenSize,
    U_LightBuffer,
    U_GeometryBuffer,
};

// A shader stage object that deletes itself unless released.
class ShaderStageGL
{
public:
    explicit ShaderStageGL(GLuint shader = 0) : m_shader(shader) {}
    ~ShaderStageGL() { reset(); }
    ShaderStageGL(const ShaderStageGL&) = delete;
    ShaderStageGL& operator=(const ShaderStageGL&) = delete;

    GLuint get() const { return m_shader; }
    GLuint release();
    void reset(GLuint shader = 0);

private:
    GLuint m_shader;
};

// The shader, or 0 when it does not compile; the compiler's log (printed too) goes to log.
// defines is a null-terminated list of macro names or null.
GLuint compileShaderStage(const char* source, GLenum type, const char* const* defines, core::String& log);
// Appends the text of the file at path with its includes expanded and #line directives around
// them. An include is looked for beside the including file, then in baseFolder, and must lie in
// the shader file's folder or baseFolder (core::findShaderInclude: "Include outside the shader
// folders: %s"). Throws "too many include directives (infinite recursion?)" past 100 includes or for a
// file that includes itself through any chain, "File not found: %s", "Malformed include
// directive in %s line %d", and "Shader source %s too large: ..." past 16 MB of expanded text.
void expandShaderIncludes(const char* path, const char* baseFolder, core::String& out, int& counter);
// A compiled stage owned by the caller, its text (includes and defines in) passed first by the
// shader compiler's helper (ShaderCheckGL.h); throws "Failed to compile shader %s:\n%s" with the
// helper's or the driver's messages. Within a ShaderBatchGL the stage is the driver's to compile
// once the helper answered, and that throw comes from the batch's finish or the first use of a
// program of the stage.
GLuint compileShaderFile(const char* path, GLenum type, const char* const* defines);

// While one lives, the stages compileShaderFile is given are checked by the helpers side by side
// (CompilerPool.h): each returns a stage the driver compiles later, and a ProgramGL of such a
// stage links when first used. finish() compiles and links them all in the order given, throwing
// the first failure with the message an unbatched compile throws. A batch within another is the
// outer one's. What is left unfinished when it ends is dropped: its stages and programs stay
// unbuilt, and a program's use throws. Once the batch ended its helpers end too (restGlslChecks).
class ShaderBatchGL
{
public:
    ShaderBatchGL();
    ~ShaderBatchGL();
    ShaderBatchGL(const ShaderBatchGL&) = delete;
    ShaderBatchGL& operator=(const ShaderBatchGL&) = delete;

    void finish();

private:
    bool m_outer;
};

class ProgramGL
{
public:
    // Compiles both files without defines; the stages are deleted once linked.
    ProgramGL(const char* vertexFile, const char* fragmentFile);
    // From the caller's stages, which stay the caller's.
    ProgramGL(GLuint vertexShader, GLuint fragmentShader);
    // Leaves the registry (the last entry takes its index) and deletes the GL program.
    ~ProgramGL();
    ProgramGL(const ProgramGL&) = delete;
    ProgramGL& operator=(const ProgramGL&) = delete;

    GLuint getProgram() const
    {
        built();
        return m_program;
    }
    GLint getUniformLocation(int slot) const
    {
        built();
        return m_uniformLocations[slot];
    }
    // Looked up now, for the names outside the standard table.
    GLint findUniform(const char* name) const;
    uint16_t getRegistryIndex() const { return m_registryIndex; }

    // Whether it is linked: not waiting for a batch, nor failed.
    bool isBuilt() const { return !m_waiting && m_failed.isEmpty(); }

    // Compiles the stages a batch left to the driver and links; throws what failed.
    void built() const
    {
        if (m_waiting || !m_failed.isEmpty())
            finishBuild();
    }

private:
    void build(GLuint vertexShader, GLuint fragmentShader);
    void finishBuild() const;
    friend class ShaderBatchGL;
    // Left unbuilt by a batch that ended unfinished.
    void drop(const core::String& why) const
    {
        m_waiting = false;
        m_failed = why;
    }
    // Hands the driver the link once the batch compiled both stages; link() reads its outcome.
    void linkWhenCompiled() const;
    // Throws "Failed to link shader program\n%s".
    void link() const;
    void lookUpUniforms() const;

    mutable GLuint m_program;
    mutable GLint m_uniformLocations[kGLUniformCount];
    // Linked when first used: its stages are a batch's, not compiled yet.
    mutable bool m_waiting = false;
    mutable core::String m_failed;  // why it could not be built
    mutable bool m_linking = false; // linked by the driver, its outcome not read yet
    GLuint m_stages[2] = {0, 0};
    uint16_t m_registryIndex;
    int m_generation = g_glContextGeneration;
};

extern core::Array<ProgramGL*> g_glPrograms;

} // namespace engine
