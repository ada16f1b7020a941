// A shader file's stage that the helper passed is not sent to it again while nothing it depends
// on changed: the verdict is kept beside the source, as the Direct3D 9 renderer keeps its compiled
// code, so that a start whose verdicts all hold starts no helper. A verdict is a proven derived
// record (core/src/DerivedRecord) of this user's installation: its key holds the checker's
// identity, the stage's type, the context's limits and language and the text's digest, its body
// the SHA-256 of the whole text that passed (defines and includes in), so that no other text is
// served it, and the text the driver is to compile. One without this installation's proof, or of
// another text, limit, context or checker, is none.
#pragma once

#include "core/src/Array"
#include "core/src/DerivedRecord"
#include "core/src/String"
#include "engine/gl/GL.h"
#include "engine/gl/ShaderCheckGL.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

// "<source without extension>_<vertex|fragment><_define...>.glsl_verdict" beside the path as the
// lookup finds the source, the defines in lower case. Empty for a source outside the game's
// folders (core::foundInGame): it is checked at every start and no verdict is kept for it.
core::String glslVerdictName(const char* path, GLenum type, const char* const* defines);

// The most bytes of a stage's expanded text (its includes and defines in).
constexpr int kMaxStageBytes = 16 << 20;

// checkGlslStage, unless the verdict kept under the stage's name passed this very text for these
// limits and this checker: then driverText is the text it passed for the driver. A stage that
// passes gets its verdict written, where its folder can be written: a folder that cannot be
// written warns once, and its stages are checked at every start.
bool checkGlslStageOnce(const char* path, const char* const* defines, const core::String& text, GLenum type,
                        const core::Array<core::String>& files, const GlslStageLimits& limits,
                        core::String& driverText, core::String& message);

// checkGlslStageOnce in two steps, so that the helpers check a start's stages side by side: the
// check begins with the kept verdict, or hands the stage to the helpers (GlslStageAside), and
// finishes when its answer is asked for, writing the verdict of a stage that passed.
class GlslStageCheck
{
public:
    GlslStageCheck(const char* path, const char* const* defines, const core::String& text, GLenum type,
                   const core::Array<core::String>& files, const GlslStageLimits& limits);
    ~GlslStageCheck();
    GlslStageCheck(const GlslStageCheck&) = delete;
    GlslStageCheck& operator=(const GlslStageCheck&) = delete;

    // checkGlslStageOnce's answer; waits for the helper's.
    bool finish(core::String& driverText, core::String& message);

private:
    core::String m_name;
    core::DerivedRecord m_record;
    std::vector<uint8_t> m_body;
    core::String m_keptText;
    bool m_kept = false;
    std::unique_ptr<GlslStageAside> m_aside;
};

// Whether a verdict of this installation lies under the stage's name, whatever text it passed: a
// start that finds one for its first stage will likely ask the helper nothing.
bool keptGlslVerdict(const char* path, GLenum type, const char* const* defines);

// The checks this process asked the helper for; a start whose verdicts all hold adds none.
int glslStageCheckCount();

} // namespace engine
