/*
 * Builds GL programs on demand and keeps them in two maps, one of linked programs and one of
 * compiled pixel stages that several programs can share. A lookup that misses finds or compiles
 * the pixel stage, links it with the vertex shader's ready stage, then records uniform locations
 * and assigns sampler units. The maps own those GL names until forget or clear deletes them, so
 * the context must be current for both.
 */
#include "platform/d3d9/Programs9.h"

#include "platform/d3d9/StageSource.h"

#include "platform/d3d9/Resources9.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLInfoLog.h"

#include <algorithm>

namespace d3d9 {

namespace {

// Sorting makes the key independent of declaration order: COLOR1 then COLOR0 gives
// "COLOR0,COLOR1,", the same as the reverse.
std::string outputsKey(const std::vector<ShaderSemanticRecord>& outputs)
{
    std::vector<std::string> names;
    for (const ShaderSemanticRecord& o : outputs)
        if (isVaryingSemantic(o))
            names.push_back(semanticName(o.usage, o.index));
    std::sort(names.begin(), names.end());
    std::string key;
    for (const std::string& n : names)
        key += n + ",";
    return key;
}

} // namespace

uint32_t compileStage(uint32_t type, const std::string& source, std::string& log)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The log belongs to the shader object, so it is read before the delete.
        log = platform::glInfoLog(shader, false);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

LinkedProgram* ProgramCache::program(const ShaderObject& vs, const ShaderObject& ps, bool alphaTest, std::string& log,
                                     bool& linkedNow)
{
    // Stays false for a cached program, which is returned without being made current; after a
    // fresh link it is true and the new program is left in use.
    linkedNow = false;
    auto key = std::make_tuple(vs.shaderId(), ps.shaderId(), alphaTest);
    auto found = m_programs.find(key);
    if (found != m_programs.end())
        return &found->second;

    const ShaderBlob& vb = vs.blob();
    const ShaderBlob& pb = ps.blob();
    // The pixel stage's source depends on which varyings the vertex shader writes, so the key
    // holds their names rather than the vertex shader's id. Vertex shaders with the same outputs
    // share one stage.
    auto stageKey = std::make_tuple(ps.shaderId(), outputsKey(vb.outputs), alphaTest);
    uint32_t pixelStage = 0;
    auto stage = m_pixelStages.find(stageKey);
    if (stage != m_pixelStages.end()) {
        pixelStage = stage->second;
    } else {
        pixelStage = compileStage(GL_FRAGMENT_SHADER, pixelStageSource(pb, &vb.outputs, alphaTest), log);
        if (!pixelStage)
            return nullptr;
        m_pixelStages[stageKey] = pixelStage;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, vs.stage());
    glAttachShader(program, pixelStage);
    // Attribute and fragment output locations take effect at link time, so both loops must run
    // before glLinkProgram.
    for (size_t i = 0; i < vb.inputs.size(); ++i)
        glBindAttribLocation(program, GLuint(i), ("a_" + semanticName(vb.inputs[i].usage, vb.inputs[i].index)).c_str());
    for (const ShaderSemanticRecord& out : pb.outputs)
        if (out.usage == DeclUsage::Color)
            glBindFragDataLocation(program, out.index, ("o_" + semanticName(out.usage, out.index)).c_str());
    glLinkProgram(program);
    // GL defers deleting a shader while it is attached; detaching lets a later glDeleteShader free
    // it at once. The linked program no longer needs it.
    glDetachShader(program, vs.stage());
    glDetachShader(program, pixelStage);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        log = platform::glInfoLog(program, true);
        glDeleteProgram(program);
        return nullptr;
    }

    LinkedProgram linked;
    linked.program = program;
    // glUniform1i writes to the program in use, so this must precede the sampler loops. Sampler
    // units are program state and need setting only once per link.
    glUseProgram(program);
    linked.vsConstants = glGetUniformLocation(program, "vs_c");
    linked.psConstants = glGetUniformLocation(program, "ps_c");
    linked.viewport = glGetUniformLocation(program, "dx9_viewport");
    linked.clipMask = glGetUniformLocation(program, "dx9_clipMask");
    linked.clipPlanes = glGetUniformLocation(program, "dx9_clipPlanes");
    linked.alphaTest = glGetUniformLocation(program, "dx9_alphaTest");
    // Pixel stages on units 0-15, vertex stages on 16-19.
    for (const ShaderSamplerRecord& s : pb.samplers) {
        GLint at = glGetUniformLocation(program, ("ps_s" + std::to_string(s.stage)).c_str());
        if (at >= 0)
            glUniform1i(at, GLint(s.stage));
    }
    for (const ShaderSamplerRecord& s : vb.samplers) {
        GLint at = glGetUniformLocation(program, ("vs_s" + std::to_string(s.stage)).c_str());
        if (at >= 0)
            glUniform1i(at, GLint(PixelSamplerCount + s.stage));
    }
    linkedNow = true;
    // Map nodes do not move, so the pointer survives later insertions, until forget or clear
    // erases the entry.
    return &(m_programs[key] = linked);
}

void ProgramCache::forget(uint64_t shaderId)
{
    for (auto it = m_programs.begin(); it != m_programs.end();) {
        if (std::get<0>(it->first) == shaderId || std::get<1>(it->first) == shaderId) {
            glDeleteProgram(it->second.program);
            it = m_programs.erase(it);
        } else {
            ++it;
        }
    }
    // Only the pixel shader's id counts here. Stages built against a forgotten vertex shader's
    // outputs stay, since another vertex shader with the same outputs can use them.
    for (auto it = m_pixelStages.begin(); it != m_pixelStages.end();) {
        if (std::get<0>(it->first) == shaderId) {
            glDeleteShader(it->second);
            it = m_pixelStages.erase(it);
        } else {
            ++it;
        }
    }
}

void ProgramCache::clear()
{
    for (auto& p : m_programs)
        glDeleteProgram(p.second.program);
    for (auto& s : m_pixelStages)
        glDeleteShader(s.second);
    m_programs.clear();
    m_pixelStages.clear();
}

} // namespace d3d9
