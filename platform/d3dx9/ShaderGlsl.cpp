// SPIR-V to GLSL: SPIRV-Cross's text, the interface named by semantic, and the body of the
// compiled-shader format.

#include "platform/d3dx9/ShaderCompilerInternal.h"
#include "platform/d3dx9/SpirvPatch.h"

#include <set>

namespace d3dx9 {

namespace {

// Destroying the context frees everything made from it: the parsed module, the compiler, the
// resource lists and the GLSL text. Every early return in toGlsl relies on this, and so
// rewriteBody has to copy the text into m_out.body before the context goes.
struct SpvcContext
{
    spvc_context context = nullptr;
    ~SpvcContext()
    {
        if (context)
            spvc_context_destroy(context);
    }
};

// Each call overwrites the text, so toGlsl reports the latest message only.
void spvcError(void* userData, const char* error)
{
    *static_cast<std::string*>(userData) = error;
}

// SPIRV-Cross's names for the interface variables; the module's are dx9_in_ / dx9_out_, always vec4.
const char kInputPrefix[] = "dx9_vi_";
const char kOutputPrefix[] = "dx9_vo_";

// "layout(location = 0) flat in vec2 dx9_vi_X;" -> "vec2 dx9_vi_X;"; other lines unchanged.
std::string privateGlobal(const std::string& line)
{
    static const char* const kQualifiers[] = {"flat", "noperspective", "centroid", "smooth", "invariant"};
    std::string rest = line;
    if (rest.compare(0, 7, "layout(") == 0) {
        size_t close = rest.find(") ");
        if (close == std::string::npos)
            return line;
        rest = rest.substr(close + 2);
    }
    // A line is changed only if it had in or out among its qualifiers and names one of the two
    // prefixes. A line such as "uniform vec4 x;" stops at its first word with neither seen and is
    // returned as it was, as is any line that runs out of spaces.
    bool interface = false;
    for (;;) {
        size_t space = rest.find(' ');
        if (space == std::string::npos)
            return line;
        std::string word = rest.substr(0, space);
        bool qualifier = word == "in" || word == "out";
        interface = interface || qualifier;
        for (const char* q : kQualifiers)
            qualifier = qualifier || word == q;
        if (!qualifier)
            break;
        rest = rest.substr(space + 1);
    }
    bool ours = rest.find(std::string(" ") + kInputPrefix) != std::string::npos ||
                rest.find(std::string(" ") + kOutputPrefix) != std::string::npos;
    return interface && ours ? rest : line;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The body of the compiled-shader format from SPIRV-Cross's text, which writes one declaration
// per line: the declarations the module makes (registers, samplers) go, interface variables
// become private globals, and dx9_main copies the module's vec4 interface into them and back.
std::string rewriteBody(const std::string& glsl, const d3d9::ShaderBlob& blob)
{
    const char* stage = blob.stage == d3d9::ShaderStage::Pixel ? "ps" : "vs";
    std::string registers = std::string("uniform vec4 ") + stage + "_c[";
    std::string samplerSuffix = std::string(" ") + stage + "_s";
    std::string body;
    // Counts the braces open before the current line. Declarations and the header of main stand at
    // depth 0 and may be dropped or changed; lines inside a function or struct are copied
    // untouched, even if they begin with the same words. The count is updated after the tests, so
    // a line that opens a brace is still judged as outside it.
    int depth = 0;
    size_t at = 0;
    while (at < glsl.size()) {
        size_t end = glsl.find('\n', at);
        if (end == std::string::npos)
            end = glsl.size();
        std::string line = glsl.substr(at, end - at);
        at = end + 1;
        if (depth == 0) {
            if (startsWith(line, "#version") || startsWith(line, registers))
                continue;
            if (startsWith(line, "uniform sampler") && line.find(samplerSuffix) != std::string::npos)
                continue;
            if (line == "void main()")
                line = "void dx9_entry()";
            line = privateGlobal(line);
        }
        depth += int(std::count(line.begin(), line.end(), '{')) - int(std::count(line.begin(), line.end(), '}'));
        body += line + "\n";
    }
    // Both tables are indexed by component count, 0 to 4. A two-component input is read as
    // dx9_in_NAME.xy, and a two-component output is written as vec4(dx9_vo_NAME, 0.0, 0.0), so the
    // module's vec4 is filled whatever the shader declared.
    static const char* const kSwizzles[] = {"", ".x", ".xy", ".xyz", ""};
    static const char* const kPadding[] = {"", ", 0.0, 0.0, 0.0", ", 0.0, 0.0", ", 0.0", ""};
    body += "\nvoid dx9_main()\n{\n";
    for (const d3d9::ShaderSemanticRecord& in : blob.inputs) {
        std::string name = d3d9::semanticName(in.usage, in.index);
        body += format("    %s%s = dx9_in_%s%s;\n", kInputPrefix, name.c_str(), name.c_str(), kSwizzles[in.components]);
    }
    // The inputs must be copied before this call and the outputs after it, since dx9_entry sees
    // only the private globals.
    body += "    dx9_entry();\n";
    for (const d3d9::ShaderSemanticRecord& out : blob.outputs) {
        std::string name = d3d9::semanticName(out.usage, out.index);
        if (out.components == 4)
            body += format("    dx9_out_%s = %s%s;\n", name.c_str(), kOutputPrefix, name.c_str());
        else
            body += format("    dx9_out_%s = vec4(%s%s%s);\n", name.c_str(), kOutputPrefix, name.c_str(),
                           kPadding[out.components]);
    }
    body += "}\n";
    return body;
}

} // namespace

bool Compilation::toGlsl(const std::vector<uint32_t>& spirv, const AstFacts& facts)
{
    SpvcContext owner;
    std::string crossError;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_resources resources = nullptr;
    if (spvc_context_create(&owner.context) != SPVC_SUCCESS)
        return crossFailed("cannot create a context");
    spvc_context_set_error_callback(owner.context, spvcError, &crossError);
    if (spvc_context_parse_spirv(owner.context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(owner.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS)
        return crossFailed(crossError);
    const ShaderProfile& profile = *m_request.profile;
    // Starts from an empty blob, so that records of an earlier run cannot mix with those the steps
    // below append.
    m_out = d3d9::ShaderBlob();
    m_out.stage = profile.pixel ? d3d9::ShaderStage::Pixel : d3d9::ShaderStage::Vertex;
    m_out.profile = profile.version;
    const char* prefix = profile.pixel ? "ps" : "vs";
    // Only the address is kept: nameInterface reads the facts through it to place its errors, so
    // they must outlive these calls.
    m_facts = &facts;
    // Registers, sampler names and interface names all have to be set before
    // spvc_compiler_compile, because the text is written from them and rewriteBody recognises its
    // lines by those names.
    if (!layoutConstants(compiler, resources, facts, prefix) || !bindSamplers(compiler, resources, facts, prefix) ||
        !nameInterface(compiler, resources, true, m_out.inputs) ||
        !nameInterface(compiler, resources, false, m_out.outputs))
        return false;
    spvc_compiler_options options = nullptr;
    if (spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS)
        return crossFailed(crossError);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 150);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    // With the extension off, sampler declarations carry no binding qualifier and start with
    // "uniform sampler", which is how rewriteBody finds them. The stage number survives in the
    // name, as in ps_s3.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    spvc_compiler_install_compiler_options(compiler, options);
    const char* glsl = nullptr;
    if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS)
        return crossFailed(crossError);
    m_out.body = rewriteBody(glsl, m_out);
    return true;
}

bool Compilation::nameInterface(spvc_compiler compiler, spvc_resources resources, bool input,
                                std::vector<d3d9::ShaderSemanticRecord>& records)
{
    Resources list = resourcesOf(resources, input ? SPVC_RESOURCE_TYPE_STAGE_INPUT : SPVC_RESOURCE_TYPE_STAGE_OUTPUT);
    const char* kind = input ? "input" : "output";
    std::set<std::string> seen;
    for (size_t i = 0; i < list.count; ++i) {
        const spvc_reflected_resource& v = list.list[i];
        const char* written = spvc_compiler_get_decoration_string(compiler, v.id, SpvDecorationUserSemantic);
        Semantic semantic;
        bool pixelOnly = false;
        // A missing or unreadable semantic ends up with an empty name, which is refused below.
        // VPOS and VFACE are accepted only as inputs of a pixel shader.
        if (parseSemantic(written ? written : "", semantic))
            pixelOnly = semantic.usage == d3d9::ShaderUsage::VPos || semantic.usage == d3d9::ShaderUsage::VFace;
        else
            semantic.name.clear();
        if (semantic.name.empty() || (pixelOnly && !(input && m_request.profile->pixel))) {
            error(format("%s: error: %s %s: unknown semantic %s", where(*m_facts, v.name).c_str(), kind, v.name,
                         written && *written ? written : "(none)"));
            return false;
        }
        bool pixelOutput = !input && m_request.profile->pixel;
        bool colorOrDepth = (semantic.usage == d3d9::DeclUsage::Color && semantic.index < d3d9::MaxRenderTargets) ||
                            (semantic.usage == d3d9::DeclUsage::Depth && semantic.index == 0);
        if (pixelOutput && !colorOrDepth) {
            error(format("%s: error: output %s: pixel shaders write COLOR0 to COLOR3 and DEPTH0",
                         where(*m_facts, v.name).c_str(),
                         semantic.name.c_str()));
            return false;
        }
        // Two variables of one semantic would get the same GLSL name and the same slot of the
        // module's interface, so the second is refused. Inputs and outputs are checked apart, as
        // each call has its own set.
        if (!seen.insert(semantic.name).second) {
            error(format("%s: error: %s semantic %s is used twice", where(*m_facts, v.name).c_str(), kind,
                         semantic.name.c_str()));
            return false;
        }
        spvc_type type = spvc_compiler_get_type_handle(compiler, v.type_id);
        d3d9::ShaderSemanticRecord record;
        record.usage = semantic.usage;
        record.index = semantic.index;
        record.components = spvc_type_get_vector_size(type);
        records.push_back(record);
        // rewriteBody spells the same variable again from the record's usage and index through
        // semanticName, so semantic.name must match that spelling, or dx9_main would copy to a
        // name that isn't declared.
        spvc_compiler_set_name(compiler, v.id, ((input ? kInputPrefix : kOutputPrefix) + semantic.name).c_str());
    }
    return true;
}

} // namespace d3dx9
