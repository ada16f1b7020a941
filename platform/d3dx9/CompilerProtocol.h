// The messages between the game and its shader compiler process. A message is a kind and a
// payload length (both 32-bit little-endian) followed by the payload; a payload is a run of
// 32-bit numbers and length-prefixed byte strings, read back with every length checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d3dx9 {
namespace protocol {

constexpr uint32_t kVersion = 1;
// Sources and includes are bounded at a few MB each before they get here.
constexpr size_t kMostPayload = 64u << 20;
constexpr size_t kHeaderBytes = 8;

enum Kind : uint32_t {
    Ready = 1,   // helper -> game, once at start: the version
    Compile = 2, // game -> helper
    Result = 3,  // helper -> game
};

// The helper's exit status when an allocation failed or its memory bound was reached.
constexpr int kOutOfMemoryStatus = 86;

// What the helper does instead of compiling; honoured only by a helper started for tests.
enum class Fault : uint32_t {
    None = 0,
    Crash = 1,    // a signal
    Exhaust = 2,  // allocate without end
    Hang = 3,     // sleep without end
    Garbage = 4,  // answer with a length past the bound
    Overflow = 5, // recurse without end
    Spin = 6,     // work without end
    Work = 7,     // work 0.7 s of processor time, then compile
};

// An include as the game's pre-check opened it: parent is the index of the including file in
// the list, -1 for the source itself.
struct Included {
    uint32_t type = 0;
    int32_t parent = -1;
    std::string name;
    std::string bytes;
};

struct CompileMessage {
    std::string sourceName;
    std::string source;
    std::string entry;
    std::string profile;
    uint32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> macros;
    std::vector<Included> includes;
    Fault fault = Fault::None;
};

struct ResultMessage {
    bool compiled = false;
    std::string messages;
    std::string code; // the compiled-shader format
};

// One whole message, header included.
std::string encode(const CompileMessage& message);
std::string encode(const ResultMessage& message);
std::string encodeReady();

// False for a payload whose lengths do not add up or that has bytes left over.
bool decode(std::string_view payload, CompileMessage& message);
bool decode(std::string_view payload, ResultMessage& message);
bool decodeReady(std::string_view payload, uint32_t& version);

// The kind and payload length of a header of kHeaderBytes.
void readHeader(const char* header, uint32_t& kind, uint32_t& length);

} // namespace protocol
} // namespace d3dx9
