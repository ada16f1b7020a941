/*
 * Parses semantic strings and rewrites built-in decorations of a SPIR-V module where they stand.
 * One pass collects the semantic of each decorated id, a second looks those ids up at the BuiltIn
 * decorations, so the order in which the two decorations appear does not matter. Both passes use
 * the same instruction walker, and semantics are normalised by the parser before they are
 * compared.
 */
#include "platform/d3dx9/SpirvPatch.h"

#include <cctype>
#include <cstring>
#include <map>

namespace d3dx9 {

namespace {

const uint32_t kOpDecorate = 71;
const uint32_t kOpDecorateString = 5632;
const uint32_t kDecorationBuiltIn = 11;
const uint32_t kDecorationLocation = 30;
const uint32_t kDecorationUserSemantic = 5635;
const size_t kHeaderWords = 5;
const uint32_t kMaxSemanticIndex = 15;
// Patched variables get locations no other interface variable of glslang uses.
const uint32_t kPatchedLocationBase = 1000;

// The literal string of an instruction from word `first` on, bounded by the instruction.
std::string literalString(const uint32_t* words, size_t first, size_t count)
{
    // Characters are packed lowest byte first: the word 0x00434241 yields "ABC" and ends the
    // string.
    std::string text;
    for (size_t i = first; i < count; ++i) {
        for (int b = 0; b < 4; ++b) {
            char c = char((words[i] >> (8 * b)) & 0xFF);
            if (c == 0)
                return text;
            text += c;
        }
    }
    return text;
}

// The high half of an instruction's first word is its length in words, the low half its opcode. A
// zero length would never advance and an overlong one would leave the vector, so either ends the
// walk. The visitor gets a pointer into the vector and must not resize it.
template <typename Visit>
void forEachInstruction(std::vector<uint32_t>& words, Visit visit)
{
    size_t at = kHeaderWords;
    while (at < words.size()) {
        uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size())
            return;
        visit(words[at] & 0xFFFF, &words[at], count);
        at += count;
    }
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// "Color1" is split into "COLOR" and 1, and "COLOR" + "0" is compared with each known name at
// index 0. VPOS and VFACE must match whole, so "VPOS0" fails. An index from 16 to 99 fails after
// out is filled, so go by the result.
bool parseSemantic(const std::string& semantic, Semantic& out)
{
    static const uint32_t kUsages[] = {d3d9::DeclUsage::Position, d3d9::DeclUsage::BlendWeight,
                                       d3d9::DeclUsage::BlendIndices, d3d9::DeclUsage::Normal,
                                       d3d9::DeclUsage::PSize, d3d9::DeclUsage::TexCoord,
                                       d3d9::DeclUsage::Tangent, d3d9::DeclUsage::Binormal,
                                       d3d9::DeclUsage::Color, d3d9::DeclUsage::Fog,
                                       d3d9::DeclUsage::Depth, d3d9::ShaderUsage::VPos,
                                       d3d9::ShaderUsage::VFace};
    std::string name = upper(semantic);
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    // Keeps std::stoi within "99".
    if (name.size() - digits > 2)
        return false;
    uint32_t index = digits < name.size() ? uint32_t(std::stoi(name.substr(digits))) : 0;
    for (uint32_t usage : kUsages) {
        std::string known = d3d9::semanticName(usage, 0);
        bool plain = usage == d3d9::ShaderUsage::VPos || usage == d3d9::ShaderUsage::VFace;
        if (plain ? name == known : name.substr(0, digits) + "0" == known) {
            out.usage = usage;
            out.index = index;
            out.name = d3d9::semanticName(usage, index);
            return index <= kMaxSemanticIndex;
        }
    }
    return false;
}

std::vector<std::string> patchSemanticBuiltIns(std::vector<uint32_t>& words)
{
    std::map<uint32_t, std::string> semantics;
    forEachInstruction(words, [&](uint32_t op, uint32_t* ins, uint32_t count) {
        if (op == kOpDecorateString && count >= 4 && ins[2] == kDecorationUserSemantic) {
            Semantic semantic;
            // An empty name marks a semantic that did not parse; ids with no semantic get no entry
            // and are skipped below.
            semantics[ins[1]] = parseSemantic(literalString(ins, 3, count), semantic) ? semantic.name : "";
        }
    });
    std::vector<std::string> remaining;
    uint32_t nextLocation = kPatchedLocationBase;
    forEachInstruction(words, [&](uint32_t op, uint32_t* ins, uint32_t count) {
        if (op != kOpDecorate || count != 4 || ins[2] != kDecorationBuiltIn)
            return;
        auto found = semantics.find(ins[1]);
        if (found == semantics.end())
            return;
        std::string name = found->second.empty() ? std::string("(unknown)") : found->second;
        std::string base = name.substr(0, name.find_first_of("0123456789"));
        if (base == "POSITION" || base == "VPOS" || base == "DEPTH" || base == "PSIZE") {
            // Both decorations take one literal, so two words change and the instruction keeps its
            // length.
            ins[2] = kDecorationLocation;
            ins[3] = nextLocation++;
        } else {
            remaining.push_back(name);
        }
    });
    return remaining;
}

} // namespace d3dx9
