/*
 * Translates between the GL side's types and the messages of the shader compiler's helper
 * processes. The limits are read from the current context once, then travel as plain data with
 * each stage. A stage takes one of two routes: checkGlslStage asks the shared helper process and
 * waits, while GlslStageAside gives it to the pool and collects the answer later. Both build their
 * request with messageOf and unpack the reply with answer, so a field added to the check has to be
 * added only there.
 */
#include "engine/gl/ShaderCheckGL.h"

#include "platform/shaderhelper/CompilerPool.h"
#include "platform/shaderhelper/CompilerProcess.h"
#include "platform/shaderhelper/CompilerVersion.h"

namespace engine {

// Needs a current context on the calling thread. The result is also part of the key of kept
// verdicts, so a change in what is gathered here makes the kept ones stop matching.
GlslStageLimits currentGlslStageLimits(GLenum type)
{
    GlslStageLimits limits;
    GLint components = 0;
    // Any type other than GL_FRAGMENT_SHADER gets the vertex limit. A failed query leaves
    // components at 0.
    glGetIntegerv(type == GL_FRAGMENT_SHADER ? GL_MAX_FRAGMENT_UNIFORM_COMPONENTS : GL_MAX_VERTEX_UNIFORM_COMPONENTS,
                  &components);
    limits.uniformComponents = components > 0 ? components : 0;
    const GLubyte* version = glGetString(GL_SHADING_LANGUAGE_VERSION);
    // glGetString returns null on an error, which becomes an empty version.
    limits.glslVersion = version ? reinterpret_cast<const char*>(version) : "";
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    limits.compatibility = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // Extensions are asked for one by one, since a core profile no longer offers them as a single
    // string.
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (name)
            limits.extensions.push_back(core::String(reinterpret_cast<const char*>(name)));
    }
    return limits;
}

void startGlslChecksOver()
{
    // Both are reset because checkGlslStage uses the single process and GlslStageAside the pool.
    shaderhelper::CompilerProcess::shared().startOver();
    shaderhelper::CompilerPool::shared().startOver();
}

void warmUpGlslChecks()
{
    shaderhelper::CompilerPool::shared().warmUp([](shaderhelper::CompilerProcess& process) {
        // What it answers does not matter; a helper that cannot start is named by the first
        // real check. Both stages readied: the GLSL front end and the driver's first builds.
        for (uint32_t fragment : {0u, 1u}) {
            // Fixed values stand in for the context's limits, so this can run before a context
            // exists. The same minimal source serves both stages; only the fragment flag differs.
            shaderhelper::protocol::CheckGlslMessage stage;
            stage.source = "#version 150\nvoid main() {}\n";
            stage.fragment = fragment;
            stage.uniformComponents = 1024;
            stage.glslVersion = "1.50";
            std::string messages, text;
            // A failure on the vertex stage skips the fragment stage for this helper.
            if (!process.checkGlsl("warm-up", stage, messages, text))
                return;
        }
    });
}

void restGlslChecks()
{
    shaderhelper::CompilerPool::shared().rest();
}

const char* glslCheckerIdentity()
{
    return shaderhelper::kGlslCheckVersion;
}

namespace {

// Every string is copied into the message, so a check handed to the pool does not depend on the
// caller's text staying alive.
shaderhelper::protocol::CheckGlslMessage messageOf(const core::String& text, GLenum type,
                                                   const core::Array<core::String>& files,
                                                   const GlslStageLimits& limits)
{
    shaderhelper::protocol::CheckGlslMessage stage;
    stage.source.assign(text.c_str(), size_t(text.length()));
    stage.fragment = type == GL_FRAGMENT_SHADER ? 1 : 0;
    // Clamped before the cast, as -1 would turn into 4294967295 as an unsigned limit.
    stage.uniformComponents = uint32_t(limits.uniformComponents > 0 ? limits.uniformComponents : 0);
    stage.glslVersion.assign(limits.glslVersion.c_str(), size_t(limits.glslVersion.length()));
    stage.compatibility = limits.compatibility ? 1 : 0;
    // The order is kept because #line directives refer to files by index: files[2] must stay entry
    // 2.
    for (int i = 0; i < files.size(); ++i)
        stage.files.emplace_back(files[i].c_str(), size_t(files[i].length()));
    for (int i = 0; i < limits.extensions.size(); ++i)
        stage.extensions.emplace_back(limits.extensions[i].c_str(), size_t(limits.extensions[i].length()));
    return stage;
}

// Both output strings are overwritten whether or not the stage passed, so the caller has to look
// at the result before using either.
bool answer(bool passed, const std::string& messages, const std::string& compiled, core::String& driverText,
            core::String& message)
{
    message = core::String(messages.data(), int(messages.size()));
    driverText = core::String(compiled.data(), int(compiled.size()));
    return passed;
}

} // namespace

bool checkGlslStage(const char* path, const core::String& text, GLenum type, const core::Array<core::String>& files,
                    const GlslStageLimits& limits, core::String& driverText, core::String& message)
{
    std::string messages, compiled;
    const bool passed = shaderhelper::CompilerProcess::shared().checkGlsl(path, messageOf(text, type, files, limits),
                                                                          messages, compiled);
    return answer(passed, messages, compiled, driverText, message);
}

// Defined here so that the header needs no include of the compiler pool.
struct GlslStageAside::Answer
{
    shaderhelper::CompilerPool::Ticket ticket;
};

// The check is handed over during construction; wait only collects it.
GlslStageAside::GlslStageAside(const char* path, const core::String& text, GLenum type,
                               const core::Array<core::String>& files, const GlslStageLimits& limits)
    : m_answer(new Answer{shaderhelper::CompilerPool::shared().checkGlsl(path, messageOf(text, type, files, limits))})
{
}

// Defaulted here rather than in the header, because unique_ptr can delete an Answer only where its
// type is complete.
GlslStageAside::~GlslStageAside() = default;

bool GlslStageAside::wait(core::String& driverText, core::String& message)
{
    const shaderhelper::CompilerPool::Answer& a = m_answer->ticket.get();
    return answer(a.passed, a.messages, a.text, driverText, message);
}

} // namespace engine
