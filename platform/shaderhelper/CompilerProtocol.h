// The messages between the game and its shader compiler process. A message is a kind and a
// payload length (both 32-bit little-endian) followed by the payload; a payload is a run of
// 32-bit numbers and length-prefixed byte strings, read back with every length checked.
//
// The helper says Ready once, with the protocol's version and its compiler's identity. Each
// Compile then gets one Result; before it, the helper may send IncludeRequests, each answered by
// one IncludeAnswer: the file's bytes, or a refusal. The game alone reads files. A CheckGlsl
// (a stage of the OpenGL renderer, its includes already expanded) gets one Result whose code,
// when it passed, is the stage's text as the game's driver is to compile it: its conditionals
// decided the way the check read them. A DrawGlsl (the GLSL the Direct3D 9 layer makes of a
// compiled shader) gets one Result, with no code, once the helper's driver built and drew it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shaderhelper {
namespace protocol {

constexpr uint32_t kVersion = 5;
// Sources and includes are bounded at a few MB each before they get here.
constexpr size_t kMostPayload = 64u << 20;
constexpr size_t kHeaderBytes = 8;
// The helper's descriptor of its end of the socket.
constexpr int kChannel = 3;

enum Kind : uint32_t {
    Ready = 1,          // helper -> game, once at start
    Compile = 2,        // game -> helper
    Result = 3,         // helper -> game, the answer to a Compile
    IncludeRequest = 4, // helper -> game, while a Compile is in progress
    IncludeAnswer = 5,  // game -> helper, the answer to an IncludeRequest
    CheckGlsl = 6,      // game -> helper, answered by a Result
    DrawGlsl = 7,       // game -> helper, answered by a Result
};

// The helper's exit status when an allocation failed or its memory bound was reached.
constexpr int kOutOfMemoryStatus = 86;
// The helper's exit status for a message it did not expect or could not read.
constexpr int kProtocolStatus = 2;
// The helper's exit status when its walls (HelperWalls.h) could not be raised.
constexpr int kNoWallsStatus = 87;

struct ReadyMessage {
    uint32_t version = 0;
    std::string identity; // the compiler's build (compilerBuild())
};

struct CompileMessage {
    std::string sourceName;
    std::string source;
    std::string entry;
    std::string profile;
    uint32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> macros;
    // 1: the layer's GLSL of the code is built by the helper's driver before the Result; 0: the
    // game has it built aside (DrawGlsl).
    uint32_t driverTrial = 1;
};

// An include the source names: its kind (IncludeType), its name and the file that names it, as
// the index of an earlier include the game served in this compile (0 the first), -1 for the
// source itself.
struct IncludeRequestMessage {
    uint32_t type = 0;
    int32_t parent = -1;
    std::string name;
};

// A GLSL stage of the OpenGL renderer, its includes expanded and its defines in, and what the
// game's context offers it. Its #line directives number the files it was expanded from:
// files[n] is the name of file n, 0 the stage's own file.
struct CheckGlslMessage {
    std::string source;
    uint32_t fragment = 0;          // 0 a vertex stage, 1 a fragment stage
    uint32_t uniformComponents = 0; // the context's GL_MAX_{VERTEX,FRAGMENT}_UNIFORM_COMPONENTS
    std::string glslVersion;        // the context's GL_SHADING_LANGUAGE_VERSION, as it says it
    uint32_t compatibility = 0;     // 1 when the context is of the compatibility profile
    std::vector<std::string> files;
    std::vector<std::string> extensions; // the context's GL_EXTENSIONS, one name each
};

// The text exactly as the Direct3D 9 layer hands it to its driver.
struct DrawGlslMessage {
    std::string source;
    uint32_t fragment = 0; // 0 a vertex stage, 1 a fragment stage
};

struct IncludeAnswerMessage {
    bool found = false;
    std::string bytes; // empty for a refusal
};

struct ResultMessage {
    bool compiled = false;
    std::string messages;
    std::string code; // the compiled-shader format; of a CheckGlsl, the text the driver compiles
};

// One whole message, header included.
std::string encode(const ReadyMessage& message);
std::string encode(const CompileMessage& message);
std::string encode(const IncludeRequestMessage& message);
std::string encode(const IncludeAnswerMessage& message);
std::string encode(const CheckGlslMessage& message);
std::string encode(const DrawGlslMessage& message);
std::string encode(const ResultMessage& message);

// False for a payload whose lengths do not add up, that has bytes left over or a field out of
// its range.
bool decode(std::string_view payload, ReadyMessage& message);
bool decode(std::string_view payload, CompileMessage& message);
bool decode(std::string_view payload, IncludeRequestMessage& message);
bool decode(std::string_view payload, IncludeAnswerMessage& message);
bool decode(std::string_view payload, CheckGlslMessage& message);
bool decode(std::string_view payload, DrawGlslMessage& message);
bool decode(std::string_view payload, ResultMessage& message);

// The kind and payload length of a header of kHeaderBytes.
void readHeader(const char* header, uint32_t& kind, uint32_t& length);

} // namespace protocol
} // namespace shaderhelper
