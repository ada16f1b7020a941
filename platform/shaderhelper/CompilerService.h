// The shader compiler helper's side of the protocol: the game's HLSL compiles and GLSL checks, one
// request at a time on protocol::kChannel, in a process whose memory, stack and processor time are bounded.
// The source checks and the compile both run here; every include the source names is asked of
// the game, which reads the file after its own checks. A failure of the compiler ends this
// process only; the game words how it ended.
#pragma once

#include "platform/shaderhelper/CompilerProtocol.h"
#include "platform/shaderhelper/SourceInclude.h"

#include <string>

namespace shaderhelper {

// What the helper does with each request, handed in by the program that composes it.
struct CompilerJobs {
    // A Compile's Result; the includes are asked of the game through include.
    protocol::ResultMessage (*compile)(const protocol::CompileMessage& request, Include& include) = nullptr;
    // Whether a CheckGlsl stage passes, its messages in messages; one that passes has its text as
    // the driver is to compile it in text.
    bool (*checkGlsl)(const protocol::CheckGlslMessage& stage, std::string& messages, std::string& text) = nullptr;
};

// Runs before each compile with its request, false when it answered the request itself; null
// for the shipped helper.
using BeforeCompile = bool (*)(const protocol::CompileMessage& request);

// The helper's whole life, the program's exit status: its options (--memory-mb N, the address
// space, the resident memory under the sanitizers, which cannot run with an address-space limit;
// --cpu-seconds N, per request; --driver-cpu-ms N, --driver-memory-mb N, --driver-wall-ms N, the
// GL driver's trial of each stage, DriverTrial.h; --unwalled, no walls, for debugging), its bounds,
// the driver's context, its walls (HelperWalls.h; protocol::kNoWallsStatus when they cannot be
// raised), Ready, then the requests until the game closes its end.
int serveShaderCompiler(int argc, char** argv, const CompilerJobs& jobs, BeforeCompile before = nullptr);

} // namespace shaderhelper
