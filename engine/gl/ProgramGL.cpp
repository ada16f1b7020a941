/*
 * Turns shader files into linked GL programs and keeps a registry of them. A file has its includes
 * expanded and its defines inserted, passes a check by a helper, and is then compiled by the
 * driver. Outside a batch this happens at once and errors are thrown on the spot. Inside a
 * ShaderBatchGL the check is started and the stage queued, and programs made from such stages wait
 * until finish or their first use completes them. The queue is a single global, shared by stages,
 * programs and the batch object.
 */
#include "engine/gl/ProgramGL.h"

#include "engine/gl/ShaderCheckGL.h"
#include "engine/gl/ShaderVerdictGL.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/GamePath"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace engine {

// The index of a name is the attribute location that build binds it to. Renderers use these
// numbers directly, so reordering the list breaks their vertex layouts.
const char* const glAttributeNames[kGLAttributeCount] = {
    "position", "normal", "tangent", "bitangent", "texcoord",
    "color", "boneIndices", "boneWeights", "velocity", "particleParms",
};

// lookUpUniforms stores the location of entry j at index j, so the order here must match the
// constants used to ask for a location.
const char* const glUniformNames[kGLUniformCount] = {
    "g_modelViewProj", "g_modelView", "g_model", "g_proj", "g_texture", "g_diffuseMap", "g_normalMap",
    "g_specularMap", "g_emissiveMap", "g_dissolveMap", "g_dissolve", "g_glossiness", "g_texOffset",
    "g_texcoordScaleOffset", "g_skinningMatrices", "g_localToWorld", "g_fadeParms", "g_textureAnimParms",
    "g_gravity", "g_airResistance", "g_rotationParams", "g_clampToGroundPlane", "g_depthBias", "g_colorTable",
    "g_opacity", "g_lightColor", "g_invLightRange", "g_emissiveColor", "g_invScreenSize", "g_lightBuffer",
    "g_geometryBuffer",
};

// Each program stores its own place in this array as a 16-bit index. Destroying a program moves
// the last one into the gap, so an index is not a lasting identity.
core::Array<ProgramGL*> g_glPrograms;

namespace {

// Counts the includes of the whole expansion, not the nesting depth. The first file is number 0,
// so 100 includes pass and the next one throws.
const int kMaxIncludes = 100;
// Bounds the expanded text of one stage, whatever its includes repeat.
const int kMaxExpandedBytes = kMaxStageBytes;

// The include parser looks for the closing delimiter in the last character of a line, which a
// carriage return would occupy.
void removeCarriageReturns(core::String& text)
{
    text.replace("\r", "");
}

// A GL program object that deletes itself unless released.
class ProgramObject
{
public:
    ProgramObject() : m_program(glCreateProgram()) {}
    ~ProgramObject()
    {
        if (m_program)
            glDeleteProgram(m_program);
    }
    ProgramObject(const ProgramObject&) = delete;
    ProgramObject& operator=(const ProgramObject&) = delete;
    GLuint get() const { return m_program; }
    // Hands the name to the caller, and the destructor then finds 0 and deletes nothing.
    GLuint release()
    {
        GLuint program = m_program;
        m_program = 0;
        return program;
    }

private:
    GLuint m_program;
};

} // namespace

GLuint ShaderStageGL::release()
{
    GLuint shader = m_shader;
    m_shader = 0;
    return shader;
}

// Setting the name already held must not delete it, hence the comparison.
void ShaderStageGL::reset(GLuint shader)
{
    if (m_shader && m_shader != shader)
        glDeleteShader(m_shader);
    m_shader = shader;
}

namespace {

// The define lines follow the version line, in list order.
void insertDefines(core::String& text, const char* const* defines)
{
    if (!defines)
        return;
    // GLSL wants the version directive ahead of other code, so the defines go on the lines after
    // it. A text that begins with "#version 330" and is given HEIGHTMAP gets "#define HEIGHTMAP 1"
    // as its second line. A text without a version line gets them at the very top.
    int pos = text.find("#version");
    if (pos >= 0) {
        int newline = text.find("\n", pos);
        pos = newline >= 0 ? newline + 1 : text.length();
    } else {
        pos = 0;
    }
    for (const char* const* define = defines; *define; ++define) {
        core::String line = core::String::format("#define %s 1\n", *define);
        text.insert(pos, line);
        // Moving past the inserted line keeps the defines in list order; without it they would
        // come out reversed.
        pos += line.length();
    }
}

// The driver's compile of the text as it is into the shader; false with its log.
bool compileInto(GLuint shader, const core::String& text, core::String& log)
{
    const GLchar* sources[1] = {text.c_str()};
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);

    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The log is read on success too, so driver warnings get printed. The spare zeroed byte
    // guarantees a terminated string.
    if (logLength > 0) {
        std::vector<char> buffer(size_t(logLength) + 1, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, buffer.data());
        debugPrint("%s", buffer.data());
        log = buffer.data();
    }
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status != 0;
}

// On success the caller owns the returned shader. On failure the result is 0 and the log tells
// why.
GLuint compileText(const core::String& text, GLenum type, core::String& log)
{
    ShaderStageGL shader(glCreateShader(type));
    return compileInto(shader.get(), text, log) ? shader.release() : 0;
}

// A stage of the batch in progress, compiled by the driver once the helper answered.
struct BatchStage
{
    // The name is also the key by which batchStage finds the stage.
    GLuint shader = 0;
    core::String path;
    std::unique_ptr<GlslStageCheck> check;
    // Set once the compile was attempted, whatever came of it; success is finished together with
    // an empty failed message.
    bool finished = false;
    core::String failed; // the compile's exception message
};

struct Batch
{
    // The number of nested ShaderBatchGL objects alive. Above 0, compileShaderFile queues its
    // stages instead of compiling them.
    int depth = 0;
    // Every stage is attached to it until the batch ends, so that no stage's name is deleted, and
    // taken again, before the driver compiled it.
    GLuint keeper = 0;
    std::vector<std::unique_ptr<BatchStage>> stages; // in the order given
    // Plain pointers without ownership, so a program destroyed while waiting has to take itself
    // out.
    std::vector<const ProgramGL*> programs;          // waiting, in the order made
};

Batch g_batch;

// Null means the shader is not part of the batch, and callers then treat it as already compiled.
BatchStage* batchStage(GLuint shader)
{
    for (const auto& stage : g_batch.stages)
        if (stage->shader == shader)
            return stage.get();
    return nullptr;
}

// Does the work once and remembers the failure, so that every program sharing a broken stage
// throws the same message.
void finishStage(BatchStage& stage)
{
    if (!stage.finished) {
        stage.finished = true;
        core::String text, log;
        bool compiled = stage.check->finish(text, log);
        stage.check.reset();
        if (compiled) {
            // Drops what the check wrote, so that a failure message from here on holds the
            // driver's words alone.
            log = core::String();
            compiled = compileInto(stage.shader, text, log);
        }
        if (!compiled)
            stage.failed = core::String::format("Failed to compile shader %s:\n%s", stage.path.c_str(), log.c_str());
    }
    if (!stage.failed.isEmpty())
        throw core::Exception("%s", stage.failed.c_str());
}

// Erasing keeps the order of the rest, and a program that is not in the list is no error.
void forgetWaiting(const ProgramGL* program)
{
    auto& programs = g_batch.programs;
    for (size_t i = 0; i < programs.size(); ++i) {
        if (programs[i] == program) {
            programs.erase(programs.begin() + long(i));
            return;
        }
    }
}

} // namespace

// Works on text in memory: includes are not expanded, no helper check is made and a batch does not
// delay it. A null source is taken as empty text, and failure is reported by a result of 0 instead
// of an exception.
GLuint compileShaderStage(const char* source, GLenum type, const char* const* defines, core::String& log)
{
    core::String text(source ? source : "");
    removeCarriageReturns(text);
    insertDefines(text, defines);
    return compileText(text, type, log);
}

namespace {

// The files being expanded, innermost first.
struct IncludeChain
{
    // Borrowed from the expansion that made this link. The links live on the stack of the nested
    // calls and are valid just while those run.
    const char* path;
    const IncludeChain* outer;
};

// Paths are compared as text, so a loop that spells one file in two ways is not seen here and ends
// at the include count instead.
bool onChain(const IncludeChain* chain, const char* path)
{
    for (; chain; chain = chain->outer) {
        if (strcmp(chain->path, path) == 0)
            return true;
    }
    return false;
}

// files, when given, gets each file's path under its number.
// own is the shader file's folder: it and baseFolder are the shader folders an include may lead to.
void expandIncludes(const char* path, const char* own, const char* baseFolder, core::String& out, int& counter,
                    const IncludeChain* outer, core::Array<core::String>* files)
{
    // A file that includes itself, directly or through others, is refused at once rather than
    // copied until the count runs out.
    if (counter > kMaxIncludes || onChain(outer, path))
        throw core::Exception("too many include directives (infinite recursion?)");
    // Pads the list so that its index equals the file number written into the #line directives. A
    // file included twice gets two numbers and two entries.
    if (files) {
        while (files->size() <= counter)
            files->push_back(core::String());
        (*files)[counter] = path;
    }
    const IncludeChain chain{path, outer};
    const core::String folder = core::FileSystem::getPath(path);

    int size = 0;
    // The size is tested before the text is copied or appended, in 64 bits so that the sum cannot
    // overflow.
    std::unique_ptr<char[]> bytes(core::FileSystem::readFile(path, &size));
    if (int64_t(out.length()) + size > kMaxExpandedBytes)
        throw core::Exception("Shader source %s too large: more than %d bytes with its includes", path,
                              kMaxExpandedBytes);
    core::String text(bytes.get(), size);
    // The raw bytes are freed before any nested include is expanded, so a deep chain does not hold
    // each file twice.
    bytes.reset();
    removeCarriageReturns(text);

    // Line by line in place: empty lines count, no line follows a final newline.
    const int fileNumber = counter;
    const int length = text.length();
    for (int start = 0, i = 0; start < length; ++i) {
        int newline = text.find("\n", start);
        int end = newline >= 0 ? newline : length;
        const char* l = text.c_str() + start;
        const int n = end - start;
        start = end + 1;
        // An include is recognised just at the very start of a line; an indented one is passed
        // through as ordinary text.
        if (n < 8 || strncmp(l, "#include", 8) != 0) {
            out.append(l, n);
            out.append("\n");
            continue;
        }
        // "#include", one blank, a delimiter, the name, the matching delimiter.
        bool wellFormed =
            n >= 12 && l[8] == ' ' && ((l[9] == '"' && l[n - 1] == '"') || (l[9] == '<' && l[n - 1] == '>'));
        if (!wellFormed)
            throw core::Exception("Malformed include directive in %s line %d", path, i + 1);
        // For the line #include "a.h" n is 14, and the name starts at 10 and has 14 - 11 = 3
        // characters. The minimum of 12 above ensures at least one.
        core::String name(l + 10, n - 11);
        // Beside the including file (one in the game's folder itself asks the shared folder alone),
        // else in the shared folder; never out of the shader folders.
        const core::String candidate =
            core::findShaderInclude(folder.isEmpty() ? nullptr : folder.c_str(), name.c_str(), own, baseFolder);
        // The counter is shared by the whole recursion and does not go back, so numbers stay
        // unique. That is why this file's own number was saved before the loop.
        ++counter;
        out.append(core::String::format("#line %d %d\n", 1, counter));
        expandIncludes(candidate.c_str(), own, baseFolder, out, counter, &chain, files);
        out.append(core::String::format("#line %d %d\n", i + 1, fileNumber));
    }
}

} // namespace

// Appends to out and counts on from the caller's counter, so text already in out counts towards
// the size limit.
void expandShaderIncludes(const char* path, const char* baseFolder, core::String& out, int& counter)
{
    expandIncludes(path, core::FileSystem::getPath(path).c_str(), baseFolder, out, counter, nullptr, nullptr);
}

// In a batch the returned name is a shader that has no source yet, and its compile errors appear
// when the stage is finished. Missing or malformed includes throw at once in both cases, because
// the expansion comes first.
GLuint compileShaderFile(const char* path, GLenum type, const char* const* defines)
{
    debugPrint("Compiling shader %s\n", path);
    int counter = 0;
    core::String text;
    core::Array<core::String> files;
    expandIncludes(path, core::FileSystem::getPath(path).c_str(), "shaders/gl", text, counter, nullptr, &files);
    insertDefines(text, defines);
    if (g_batch.depth > 0) {
        std::unique_ptr<BatchStage> stage(new BatchStage);
        stage->path = path;
        stage->check.reset(new GlslStageCheck(path, defines, text, type, files, currentGlslStageLimits(type)));
        stage->shader = glCreateShader(type);
        glAttachShader(g_batch.keeper, stage->shader);
        g_batch.stages.push_back(std::move(stage));
        // The local pointer was moved from, so the name is read through the list.
        return g_batch.stages.back()->shader;
    }
    core::String log;
    core::String checked;
    // The driver gets exactly the text the helper passed, as the helper read it.
    if (!checkGlslStageOnce(path, defines, text, type, files, currentGlslStageLimits(type), checked, log))
        throw core::Exception("Failed to compile shader %s:\n%s", path, log.c_str());
    log = core::String();
    text = core::String();
    GLuint shader = compileText(checked, type, log);
    if (!shader)
        throw core::Exception("Failed to compile shader %s:\n%s", path, log.c_str());
    return shader;
}

ProgramGL::ProgramGL(const char* vertexFile, const char* fragmentFile) : m_program(0), m_registryIndex(0)
{
    ShaderStageGL vertex(compileShaderFile(vertexFile, GL_VERTEX_SHADER, nullptr));
    ShaderStageGL fragment(compileShaderFile(fragmentFile, GL_FRAGMENT_SHADER, nullptr));
    build(vertex.get(), fragment.get());
}

ProgramGL::ProgramGL(GLuint vertexShader, GLuint fragmentShader) : m_program(0), m_registryIndex(0)
{
    build(vertexShader, fragmentShader);
}

void ProgramGL::build(GLuint vertexShader, GLuint fragmentShader)
{
    // Owns the program until release at the end. An exception from a constructor skips the
    // destructor of ProgramGL, so this object does the deleting on each throw.
    ProgramObject program;
    m_program = program.get();
    glAttachShader(m_program, vertexShader);
    glAttachShader(m_program, fragmentShader);
    // Attribute and output bindings take effect at the next link, so they have to precede it.
    for (int i = 0; i < kGLAttributeCount; ++i)
        glBindAttribLocation(m_program, GLuint(i), glAttributeNames[i]);
    glBindFragDataLocation(m_program, 0, "fragColor");
    glBindFragDataLocation(m_program, 1, "fragColor2");
    // A batch's stages are the driver's later: the program links when first used.
    bool waiting = false;
    // A stage known to have failed throws right away. One that is still pending makes the program
    // wait, and stages unknown to the batch or finished well allow linking now.
    for (GLuint shader : {vertexShader, fragmentShader}) {
        BatchStage* stage = batchStage(shader);
        if (stage && stage->finished && !stage->failed.isEmpty()) {
            m_program = 0;
            throw core::Exception("%s", stage->failed.c_str());
        }
        waiting = waiting || (stage && !stage->finished);
    }
    if (waiting) {
        m_stages[0] = vertexShader;
        m_stages[1] = fragmentShader;
        m_waiting = true;
        g_batch.programs.push_back(this);
    } else {
        try {
            link();
        } catch (...) {
            m_program = 0;
            throw;
        }
        lookUpUniforms();
    }
    // Reached just by programs that linked or are waiting, so a failed constructor leaves no entry
    // behind. Waiting programs are registered too and have an index before they are linked.
    m_registryIndex = uint16_t(g_glPrograms.size());
    g_glPrograms.push_back(this);
    program.release();
}

// Completes a waiting program, or throws the remembered failure again if an earlier attempt went
// wrong.
void ProgramGL::finishBuild() const
{
    if (!m_failed.isEmpty())
        throw core::Exception("%s", m_failed.c_str());
    // Leaving the queue comes before anything that can throw; the loop in ShaderBatchGL::finish
    // depends on the queue shrinking at each step.
    m_waiting = false;
    forgetWaiting(this);
    try {
        for (GLuint shader : m_stages)
            if (BatchStage* stage = batchStage(shader))
                finishStage(*stage);
        link();
        lookUpUniforms();
    } catch (const core::Exception& e) {
        // The name is zeroed after deletion so that the destructor does not delete it a second
        // time.
        m_failed = e.getMessage();
        glDeleteProgram(m_program);
        m_program = 0;
        throw;
    }
}

// Valid after a successful link, when locations exist. Names the program does not use get -1.
void ProgramGL::lookUpUniforms() const
{
    for (int j = 0; j < kGLUniformCount; ++j)
        m_uniformLocations[j] = glGetUniformLocation(m_program, glUniformNames[j]);
}

// Starts the link without asking for its result, since the question could make the caller wait for
// the driver. Nothing happens while a stage is pending or has failed; link and finishBuild deal
// with those later.
void ProgramGL::linkWhenCompiled() const
{
    for (GLuint shader : m_stages) {
        const BatchStage* stage = batchStage(shader);
        if (stage && (!stage->finished || !stage->failed.isEmpty()))
            return;
    }
    glLinkProgram(m_program);
    m_linking = true;
}

void ProgramGL::link() const
{
    // Skips a link that linkWhenCompiled already started and goes on to read its outcome.
    if (!m_linking)
        glLinkProgram(m_program);
    m_linking = false;
    core::String log;
    GLint logLength = 0;
    glGetProgramiv(m_program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
        std::vector<char> buffer(size_t(logLength) + 1, '\0');
        glGetProgramInfoLog(m_program, logLength, nullptr, buffer.data());
        log = buffer.data();
    }
    GLint status = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &status);
    if (!status)
        throw core::Exception("Failed to link shader program\n%s", log.c_str());
}

ProgramGL::~ProgramGL()
{
    if (m_waiting)
        forgetWaiting(this);
    int k = m_registryIndex;
    int last = g_glPrograms.size() - 1;
    // The last program fills the gap. With five programs, destroying number 1 moves number 4 to
    // place 1 and leaves four. If this is the last one it is moved onto itself and then removed.
    if (last >= 0 && k <= last && g_glPrograms[k] == this) {
        ProgramGL* moved = g_glPrograms[last];
        g_glPrograms[k] = moved;
        moved->m_registryIndex = uint16_t(k);
        g_glPrograms.removeRange(last, last);
    }
    // A name from an earlier context may by now belong to some other object, so it is deleted just
    // when the generations agree.
    if (m_program && m_generation == g_glContextGeneration)
        glDeleteProgram(m_program);
}

GLint ProgramGL::findUniform(const char* name) const
{
    // A waiting program is not linked and has no locations, so it must be completed first; this
    // can throw.
    built();
    return glGetUniformLocation(m_program, name ? name : "");
}

// The outermost object creates the keeper program and does the work at the end. Nested ones only
// raise the depth.
ShaderBatchGL::ShaderBatchGL() : m_outer(g_batch.depth == 0)
{
    if (m_outer)
        g_batch.keeper = glCreateProgram();
    ++g_batch.depth;
}

ShaderBatchGL::~ShaderBatchGL()
{
    if (!m_outer) {
        --g_batch.depth;
        return;
    }
    // A depth of 0 on the outermost object means finish has completed and cleaned up.
    if (g_batch.depth == 0)
        return; // finished
    g_batch.depth = 0;
    for (const ProgramGL* program : g_batch.programs) {
        // The general reason is replaced by a stage's own message if one of the program's stages
        // failed. Each waiting program is given its reason here, before the stages that hold the
        // messages are cleared.
        core::String why("Shader program not built: its shaders were left uncompiled");
        for (GLuint shader : program->m_stages) {
            const BatchStage* stage = batchStage(shader);
            if (stage && !stage->failed.isEmpty())
                why = stage->failed;
        }
        program->drop(why);
    }
    g_batch.programs.clear();
    g_batch.stages.clear();
    glDeleteProgram(g_batch.keeper);
    g_batch.keeper = 0;
    restGlslChecks();
}

// A nested batch does nothing here and leaves its stages to the outermost one. If a stage or link
// throws, the depth stays above 0, which tells the destructor to clean up.
void ShaderBatchGL::finish()
{
    if (!m_outer || g_batch.depth == 0)
        return;
    // What fails first throws; the destructor drops the rest.
    for (const auto& stage : g_batch.stages) {
        // A program is offered for linking after each of its stages. With stages A and B, the
        // attempt after A returns because B is pending, and the one after B starts the link.
        finishStage(*stage);
        // The driver links while the helpers answer the next; the link's outcome is read in order.
        for (const ProgramGL* program : g_batch.programs)
            if (!program->m_linking && (program->m_stages[0] == stage->shader || program->m_stages[1] == stage->shader))
                program->linkWhenCompiled();
    }
    // Completing a program takes it off the queue, so the front is a new one each time and the
    // loop ends.
    while (!g_batch.programs.empty())
        g_batch.programs.front()->built();
    // Reset after all programs are built, since finishing them still looks up their stages in the
    // list cleared below.
    g_batch.depth = 0;
    g_batch.stages.clear();
    glDeleteProgram(g_batch.keeper);
    g_batch.keeper = 0;
    restGlslChecks();
}

} // namespace engine
