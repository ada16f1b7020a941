// The one door of a shader file's text to the GL driver: every stage compileShaderFile builds is
// checked first in the shader compiler's helper process (platform/glslcheck/GlslCheck.h), which
// parses it with glslang and bounds what it declares, so that the driver's compiler, which runs
// in the game's process and sets no bounds of its own, only sees text whose cost is small. The
// engine's built-in texts (compileShaderStage from C++ strings) are not checked.
#pragma once

#include "core/src/Array"
#include "core/src/String"
#include "engine/gl/GL.h"

#include <memory>
#include <thread>

namespace engine {

// What the context allows a stage, the language its driver reads among it; part of the check's
// verdict.
struct GlslStageLimits
{
    int uniformComponents = 0; // GL_MAX_VERTEX_UNIFORM_COMPONENTS or GL_MAX_FRAGMENT_UNIFORM_COMPONENTS
    core::String glslVersion;  // GL_SHADING_LANGUAGE_VERSION
    bool compatibility = false; // a context of the compatibility profile
    core::Array<core::String> extensions; // GL_EXTENSIONS
};

// The current context's limits for a stage of the type.
GlslStageLimits currentGlslStageLimits(GLenum type);

// The next check starts a helper again after one failed to start: each renderer's start tries.
void startGlslChecksOver();

// Starts the helpers and readies their GLSL front end and driver for both stages on threads of
// their own, so that this happens while the renderer makes its context; the first check waits for
// it.
void warmUpGlslChecks();

// Ends the helpers that check side by side once they answered what they were given, freeing their
// memory: a batch that ended is done with them.
void restGlslChecks();

// The checker's identity: a verdict of another build of the helper is no verdict.
const char* glslCheckerIdentity();

// Whether the helper passes the stage, its includes expanded and its defines in; files names the
// files its #line directives number (0 the stage's own, path). True with the text the driver is
// to compile in driverText (the stage as the helper read it: its conditionals decided); false
// with the helper's errors ("file(line): error: ...") or why no helper could answer, in message.
bool checkGlslStage(const char* path, const core::String& text, GLenum type, const core::Array<core::String>& files,
                    const GlslStageLimits& limits, core::String& driverText, core::String& message);

// A check of checkGlslStage's handed to the helpers that check side by side
// (platform/shaderhelper/CompilerPool.h): the caller hands in its other stages before it waits.
class GlslStageAside
{
public:
    GlslStageAside(const char* path, const core::String& text, GLenum type, const core::Array<core::String>& files,
                   const GlslStageLimits& limits);
    ~GlslStageAside();
    GlslStageAside(const GlslStageAside&) = delete;
    GlslStageAside& operator=(const GlslStageAside&) = delete;

    // checkGlslStage's answer; waits for it.
    bool wait(core::String& driverText, core::String& message);

private:
    struct Answer;
    std::unique_ptr<Answer> m_answer;
};

} // namespace engine
