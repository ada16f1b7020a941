// In-place edits of glslang's SPIR-V that keep its word count.
#pragma once

#include "platform/d3d9/ShaderBlob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace d3dx9 {

// Turns every BuiltIn decoration of a variable whose UserSemantic is POSITION, VPOS, DEPTH or
// PSIZE into a Location, so that every stage input and output goes by its semantic. glslang's
// DX9 mode makes only some forms of these built-ins (and gives VPOS a vec2 gl_FragCoord), so its
// choice is undone for all of them. Returns the semantics of variables still built-in.
std::vector<std::string> patchSemanticBuiltIns(std::vector<uint32_t>& words);

struct Semantic {
    uint32_t usage = 0; // d3d9::DeclUsage or d3d9::ShaderUsage
    uint32_t index = 0;
    std::string name;   // d3d9::semanticName: "TEXCOORD0", "VPOS"
};

// "texcoord" is TEXCOORD0, "Color1" COLOR1; false for a semantic the layer does not know.
bool parseSemantic(const std::string& semantic, Semantic& out);

} // namespace d3dx9
