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
// Patched variables get locations no other interface variable of glslang uses.
const uint32_t kPatchedLocationBase = 1000;

// The literal string of an instruction from word `first` on, bounded by the instruction.
std::string literalString(const uint32_t* words, size_t first, size_t count)
{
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

std::string canonicalSemantic(const std::string& semantic)
{
    static const char* const kIndexed[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                           "TEXCOORD", "TANGENT", "BINORMAL", "TESSFACTOR", "COLOR",
                                           "FOG", "DEPTH", "SAMPLE"};
    static const char* const kPlain[] = {"POSITIONT", "VFACE", "VPOS"};
    std::string name = upper(semantic);
    for (const char* plain : kPlain)
        if (name == plain)
            return name;
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    std::string base = name.substr(0, digits);
    std::string index = digits < name.size() ? name.substr(digits) : "0";
    if (index.size() > 2)
        return std::string();
    for (const char* kind : kIndexed)
        if (base == kind)
            return base + std::to_string(std::stoi(index));
    return std::string();
}

std::vector<std::string> patchSemanticBuiltIns(std::vector<uint32_t>& words)
{
    std::map<uint32_t, std::string> semantics;
    forEachInstruction(words, [&](uint32_t op, uint32_t* ins, uint32_t count) {
        if (op == kOpDecorateString && count >= 4 && ins[2] == kDecorationUserSemantic)
            semantics[ins[1]] = canonicalSemantic(literalString(ins, 3, count));
    });
    std::vector<std::string> remaining;
    uint32_t nextLocation = kPatchedLocationBase;
    forEachInstruction(words, [&](uint32_t op, uint32_t* ins, uint32_t count) {
        if (op != kOpDecorate || count != 4 || ins[2] != kDecorationBuiltIn)
            return;
        auto found = semantics.find(ins[1]);
        if (found == semantics.end())
            return;
        const std::string& name = found->second;
        std::string base = name.substr(0, name.find_first_of("0123456789"));
        if (base == "POSITION" || base == "VPOS" || base == "DEPTH" || base == "PSIZE") {
            ins[2] = kDecorationLocation;
            ins[3] = nextLocation++;
        } else {
            remaining.push_back(name);
        }
    });
    return remaining;
}

} // namespace d3dx9
