// What the compiler's source files share: diagnostics, the syntax tree's facts, SPIRV-Cross's
// resource lists and the compilation's stages.
#pragma once

#include "platform/d3dx9/InstructionSlots.h"
#include "platform/d3dx9/ShaderCompiler.h"

#include <glslang/Include/Common.h>
#include <spirv_cross/spirv_cross_c.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace d3dx9 {

std::string format(const char* pattern, ...);

// glslang's info log, "ERROR: a.hlsl:7: text", as "a.hlsl(7): error: text"; its summary lines
// ("1 compilation errors. No code generated.") are dropped.
void appendDiagnostics(const char* log, const char* sourceName, std::string& messages);

std::string locationOf(const glslang::TSourceLoc& loc, const char* sourceName);

struct AstFacts
{
    std::map<std::string, uint32_t> explicitOffsets; // $Global member -> byte offset
    std::set<std::string> entryUniforms;             // named $name in the table
    std::map<std::string, std::string> places;       // globals and entry parameters -> "file(line)"
};

struct Resources
{
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
};

Resources resourcesOf(spvc_resources resources, spvc_resource_type type);

class Compilation
{
public:
    Compilation(const CompileRequest& request, d3d9::ShaderBlob& out, std::string& messages)
        : m_request(request), m_out(out), m_messages(messages), m_name(request.sourceName ? request.sourceName : "memory")
    {
    }

    bool run();

private:
    void error(const std::string& line) { m_messages += line + "\n"; }

    // "file(line)" of a global or an entry parameter, the source's name when it has none.
    std::string where(const AstFacts& facts, const std::string& name) const
    {
        auto found = facts.places.find(name);
        return found == facts.places.end() ? std::string(m_name) : found->second;
    }

    // The profile's slots and temporary registers, or an error naming the count.
    bool withinSlots(const CodeCost& cost);
    std::string preamble() const;
    bool toSpirv(std::vector<uint32_t>& spirv, AstFacts& facts);
    bool toGlsl(const std::vector<uint32_t>& spirv, const AstFacts& facts);

    bool crossFailed(const std::string& why)
    {
        error(format("%s: error: GLSL generation failed: %s", m_name, why.c_str()));
        return false;
    }

    bool layoutConstants(spvc_compiler compiler, spvc_resources resources, const AstFacts& facts, const char* prefix);
    bool bindSamplers(spvc_compiler compiler, spvc_resources resources, const AstFacts& facts, const char* prefix);
    bool nameInterface(spvc_compiler compiler, spvc_resources resources, bool input,
                       std::vector<d3d9::ShaderSemanticRecord>& records);

    const CompileRequest& m_request;
    const AstFacts* m_facts = nullptr;
    d3d9::ShaderBlob& m_out;
    std::string& m_messages;
    const char* m_name;
};

} // namespace d3dx9
