#include "platform/d3dx9/ShaderCompiler.h"

#include "platform/d3dx9/ConstantTable.h"
#include "platform/d3dx9/SourceGuard.h"
#include "platform/d3dx9/SpirvPatch.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/SpvTools.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace d3dx9 {

namespace {

using d3d9::ParameterClass;
using d3d9::ParameterType;
using d3d9::RegisterSet;

const ShaderProfile kProfiles[] = {
    {"vs_2_0", false, d3d9::vsVersion(2, 0), 256, 4},
    {"vs_3_0", false, d3d9::vsVersion(3, 0), 256, 4},
    {"ps_2_0", true, d3d9::psVersion(2, 0), 32, 16},
    {"ps_3_0", true, d3d9::psVersion(3, 0), 224, 16},
};

// glslang's DX9 mode computes lit's specular as n.h * m, turns fmod into GLSL's floor-based mod
// and emits invalid GLSL for texCUBEproj; these take their names first.
const char kIntrinsicMends[] =
    "float4 dx9_lit(float nl, float nh, float m)\n"
    "{\n"
    "    return float4(1.0, max(nl, 0.0), (nl < 0.0 || nh < 0.0) ? 0.0 : pow(nh, m), 1.0);\n"
    "}\n"
    "float dx9_fmod(float x, float y) { return x - y * trunc(x / y); }\n"
    "float2 dx9_fmod(float2 x, float2 y) { return x - y * trunc(x / y); }\n"
    "float3 dx9_fmod(float3 x, float3 y) { return x - y * trunc(x / y); }\n"
    "float4 dx9_fmod(float4 x, float4 y) { return x - y * trunc(x / y); }\n"
    "float4 dx9_texCUBEproj(samplerCUBE s, float4 t) { return texCUBE(s, t.xyz); }\n"
    "#define lit dx9_lit\n"
    "#define fmod dx9_fmod\n"
    "#define texCUBEproj dx9_texCUBEproj\n"
    // Direct3D 9's compiler reads these system-value semantics as their DX9 names.
    "#define SV_Position POSITION\n#define SV_POSITION POSITION\n"
    "#define SV_Target COLOR0\n#define SV_TARGET COLOR0\n"
    "#define SV_Target0 COLOR0\n#define SV_TARGET0 COLOR0\n#define SV_Target1 COLOR1\n#define SV_TARGET1 COLOR1\n"
    "#define SV_Target2 COLOR2\n#define SV_TARGET2 COLOR2\n#define SV_Target3 COLOR3\n#define SV_TARGET3 COLOR3\n";

std::string format(const char* pattern, ...)
{
    char text[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

void initializeGlslang()
{
    static bool initialized = false;
    if (!initialized) {
        glslang::InitializeProcess();
        initialized = true;
    }
}

// TShader::Includer over the files the source guard opened: glslang reads the bytes the guard
// checked, and the guard closes them when the compile ends.
class SourceIncluder : public glslang::TShader::Includer
{
public:
    explicit SourceIncluder(const SourceGuard& guard) : m_guard(guard) {}

    IncludeResult* includeLocal(const char* header, const char* includer, size_t) override
    {
        return serve(header, includer, false);
    }

    IncludeResult* includeSystem(const char* header, const char* includer, size_t) override
    {
        return serve(header, includer, true);
    }

    void releaseInclude(IncludeResult* result) override { delete result; }

private:
    IncludeResult* serve(const char* header, const char* includer, bool system)
    {
        const SourceGuard::File* file = m_guard.included(includer ? includer : "", header, system);
        return file ? new IncludeResult(header, file->data, file->size, nullptr) : nullptr;
    }

    const SourceGuard& m_guard;
};

// glslang's info log, "ERROR: a.hlsl:7: text", as "a.hlsl(7): error: text"; its summary lines
// ("1 compilation errors. No code generated.") are dropped.
void appendDiagnostics(const char* log, const char* sourceName, std::string& messages)
{
    static const char kIncludeFailure[] = "Could not process include directive for header name: ";
    const char* line = log;
    while (line && *line) {
        const char* end = std::strchr(line, '\n');
        std::string text(line, end ? size_t(end - line) : std::strlen(line));
        line = end ? end + 1 : nullptr;
        const char* kind = nullptr;
        if (text.compare(0, 7, "ERROR: ") == 0 || text.compare(0, 16, "INTERNAL ERROR: ") == 0)
            kind = "error";
        else if (text.compare(0, 9, "WARNING: ") == 0)
            kind = "warning";
        if (!kind)
            continue;
        text = text.substr(text.find(": ") + 2);
        if (text.find("compilation errors.") != std::string::npos && text.find("No code generated") != std::string::npos)
            continue;
        std::string where = sourceName;
        for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
            size_t digits = colon + 1;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
                ++digits;
            if (digits > colon + 1 && text.compare(digits, 2, ": ") == 0) {
                where = text.substr(0, colon) + "(" + text.substr(colon + 1, digits - colon - 1) + ")";
                text = text.substr(digits + 2);
                break;
            }
        }
        size_t include = text.find(kIncludeFailure);
        if (include != std::string::npos)
            text = "cannot open include " + text.substr(include + sizeof kIncludeFailure - 1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        messages += where + ": " + kind + ": " + text + "\n";
    }
}

std::string locationOf(const glslang::TSourceLoc& loc, const char* sourceName)
{
    const char* file = loc.getFilename();
    if (!file || !*file)
        file = sourceName;
    return loc.line > 0 ? format("%s(%d)", file, loc.line) : std::string(file);
}

// The fewest registers a constant can take whatever its packing, in 64 bits. An unread constant
// takes none, so one past the budget is refused only when read, after the register walk; one
// past this many is refused at once, before anything is reserved for it.
const uint64_t kMostRegistersDeclared = 65536;
uint64_t leastRegisters(const glslang::TType& type)
{
    uint64_t elements = type.isArray() ? uint64_t(std::max(1, type.getOuterArraySize())) : 1;
    uint64_t perElement = type.isMatrix() ? uint64_t(std::min(type.getMatrixCols(), type.getMatrixRows())) : 1;
    return elements * perElement;
}

struct AstFacts
{
    std::map<std::string, uint32_t> explicitOffsets; // $Global member -> byte offset
    std::set<std::string> entryUniforms;             // named $name in the table
    std::map<std::string, std::string> places;       // globals and entry parameters -> "file(line)"
};

// The dialect checks glslang leaves to us, and the register(cN) offsets that SPIR-V cannot tell
// from packed ones.
bool inspectAst(const glslang::TIntermediate& ast, const ShaderProfile& profile, const char* sourceName,
                AstFacts& facts, std::string& messages)
{
    bool ok = true;
    auto fail = [&](const glslang::TSourceLoc& loc, const std::string& text) {
        messages += locationOf(loc, sourceName) + ": error: " + text + "\n";
        ok = false;
    };
    glslang::TIntermAggregate* objects = ast.findLinkerObjects();
    if (!objects)
        return true;
    for (TIntermNode* node : objects->getSequence()) {
        glslang::TIntermSymbol* symbol = node->getAsSymbolNode();
        if (!symbol)
            continue;
        const glslang::TType& type = symbol->getType();
        const glslang::TQualifier& qualifier = type.getQualifier();
        if (type.getBasicType() == glslang::EbtBlock && qualifier.storage == glslang::EvqUniform) {
            if (type.getTypeName() != "$Global") {
                fail(symbol->getLoc(), format("cbuffer %s: only global constants are supported", type.getTypeName().c_str()));
                continue;
            }
            for (const glslang::TTypeLoc& member : *type.getStruct()) {
                const glslang::TType& m = *member.type;
                const char* name = m.getFieldName().c_str();
                if (m.isStruct())
                    fail(member.loc, format("constant %s: struct constants are not supported", name));
                else if (m.getBasicType() != glslang::EbtFloat)
                    fail(member.loc, format("constant %s: only float constants are supported", name));
                else if (m.isArray() && m.getArraySizes()->getNumDims() > 1)
                    fail(member.loc, format("constant %s: arrays of arrays are not supported", name));
                else if (uint64_t least = leastRegisters(m); least > kMostRegistersDeclared)
                    fail(member.loc, format("constant %s needs %llu registers, %s allows %d", name,
                                            static_cast<unsigned long long>(least), profile.name,
                                            profile.floatRegisters));
                else if (m.getQualifier().hasOffset())
                    facts.explicitOffsets[name] = uint32_t(m.getQualifier().layoutOffset);
            }
            continue;
        }
        if (qualifier.storage == glslang::EvqUniform && type.getBasicType() == glslang::EbtSampler) {
            const glslang::TSampler& sampler = type.getSampler();
            if (!sampler.isCombined())
                fail(symbol->getLoc(), format("%s: Texture and SamplerState objects are not supported; use "
                                              "sampler2D, sampler3D or samplerCUBE",
                                              symbol->getName().c_str()));
            else if (type.isArray())
                fail(symbol->getLoc(), format("%s: sampler arrays are not supported", symbol->getName().c_str()));
            continue;
        }
        bool input = qualifier.storage == glslang::EvqVaryingIn;
        bool output = qualifier.storage == glslang::EvqVaryingOut;
        if (!input && !output)
            continue;
        if (type.getBasicType() != glslang::EbtFloat || type.isArray() || type.isMatrix() || type.isStruct() ||
            type.getVectorSize() < 1 || type.getVectorSize() > 4) {
            const char* semantic = qualifier.semanticName ? qualifier.semanticName : symbol->getName().c_str();
            fail(symbol->getLoc(), format("%s %s: only float1 to float4 are supported", input ? "input" : "output", semantic));
        }
    }
    return ok;
}

glslang::TIntermConstantUnion* intConstant(int value, const glslang::TSourceLoc& loc)
{
    glslang::TConstUnionArray array(1);
    array[0].setIConst(value);
    auto* node = new glslang::TIntermConstantUnion(array, glslang::TType(glslang::EbtInt, glslang::EvqConst));
    node->setLoc(loc);
    return node;
}

bool isAssignment(glslang::TOperator op)
{
    return (op >= glslang::EOpAssign && op <= glslang::EOpRightShiftAssign) ||
           (op >= glslang::EOpPostIncrement && op <= glslang::EOpPreDecrement);
}

bool isMatrixSwizzle(const TIntermNode* node)
{
    const glslang::TIntermBinary* binary = node ? node->getAsBinaryNode() : nullptr;
    return binary && binary->getOp() == glslang::EOpMatrixSwizzle;
}

// What glslang's SPIR-V builder cannot take. It has no matrix swizzle (it logs the gap and hands
// the optimiser a module that crashes it): each read of M._41_42_43 becomes the swizzle of a
// vector built from M[3][0], M[3][1], M[3][2]. noise has no SPIR-V form at all, and Direct3D 9
// allows it only in texture shaders.
class AstMends : public glslang::TIntermTraverser
{
public:
    AstMends(const char* sourceName, const char* entry, std::map<std::string, std::string>& places,
             std::string& messages)
        : m_sourceName(sourceName), m_entry(std::string(entry) + "("), m_places(places), m_messages(messages)
    {
    }

    bool ok = true;

    bool visitBinary(glslang::TVisit, glslang::TIntermBinary* node) override
    {
        if (isAssignment(node->getOp()) && isMatrixSwizzle(node->getLeft()))
            return fail(node->getLoc(), "a matrix swizzle cannot be written; write its components one by one");
        if (node->getOp() == glslang::EOpMatrixSwizzle)
            return rewriteMatrixSwizzle(node);
        return true;
    }

    bool visitUnary(glslang::TVisit, glslang::TIntermUnary* node) override
    {
        if (isAssignment(node->getOp()) && isMatrixSwizzle(node->getOperand()))
            return fail(node->getLoc(), "a matrix swizzle cannot be written; write its components one by one");
        if (node->getOp() == glslang::EOpNoise)
            return fail(node->getLoc(), "noise: only texture shaders may call noise");
        return true;
    }

    bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate* node) override
    {
        // The entry point's parameters, for the interface's messages.
        if (node->getOp() == glslang::EOpFunction && node->getName().compare(0, m_entry.size(), m_entry.c_str()) == 0 &&
            !node->getSequence().empty() && node->getSequence()[0]->getAsAggregate())
            for (TIntermNode* p : node->getSequence()[0]->getAsAggregate()->getSequence())
                if (glslang::TIntermSymbol* symbol = p->getAsSymbolNode(); symbol && symbol->getLoc().line > 0)
                    m_places.emplace(symbol->getName().c_str(), locationOf(symbol->getLoc(), m_sourceName));
        if (node->getOp() == glslang::EOpNoise)
            return fail(node->getLoc(), "noise: only texture shaders may call noise");
        // A built-in glslang declares but has no code for reaches the builder as a call to a
        // function without a body.
        if (node->getOp() == glslang::EOpFunctionCall && !node->isUserDefined()) {
            std::string name = node->getName().c_str();
            name = name.substr(0, name.find('('));
            if (name == "noise")
                return fail(node->getLoc(), "noise: only texture shaders may call noise");
            return fail(node->getLoc(), "intrinsic " + name + " is not supported");
        }
        return true;
    }

private:
    bool fail(const glslang::TSourceLoc& loc, const std::string& text)
    {
        if (ok)
            m_messages += locationOf(loc, m_sourceName) + ": error: " + text + "\n";
        ok = false;
        return false;
    }

    bool rewriteMatrixSwizzle(glslang::TIntermBinary* node)
    {
        glslang::TIntermTyped* base = node->getLeft();
        glslang::TIntermAggregate* selectors = node->getRight() ? node->getRight()->getAsAggregate() : nullptr;
        const glslang::TType& matrix = base->getType();
        const glslang::TIntermSequence* picks = selectors ? &selectors->getSequence() : nullptr;
        size_t count = picks ? picks->size() / 2 : 0;
        if (matrix.getBasicType() != glslang::EbtFloat || !matrix.isMatrix() || matrix.isArray() || count < 1 ||
            count > 4)
            return fail(node->getLoc(), "matrix swizzles are supported on float matrices only");
        static const glslang::TOperator kConstruct[] = {glslang::EOpConstructFloat, glslang::EOpConstructVec2,
                                                        glslang::EOpConstructVec3, glslang::EOpConstructVec4};
        const glslang::TSourceLoc& loc = node->getLoc();
        auto* vector = new glslang::TIntermAggregate(kConstruct[count - 1]);
        vector->setType(glslang::TType(glslang::EbtFloat, glslang::EvqTemporary, int(count)));
        vector->setLoc(loc);
        auto* identity = new glslang::TIntermAggregate(glslang::EOpSequence);
        identity->setLoc(loc);
        for (size_t k = 0; k < count; ++k) {
            const glslang::TIntermConstantUnion* row = (*picks)[2 * k]->getAsConstantUnion();
            const glslang::TIntermConstantUnion* column = (*picks)[2 * k + 1]->getAsConstantUnion();
            if (!row || !column)
                return fail(loc, "matrix swizzles are supported on float matrices only");
            int r = row->getConstArray()[0].getIConst(), c = column->getConstArray()[0].getIConst();
            // glslang holds an HLSL row as one of its columns.
            if (r < 0 || r >= matrix.getMatrixCols() || c < 0 || c >= matrix.getMatrixRows())
                return fail(loc, "matrix swizzle out of range");
            auto* line = new glslang::TIntermBinary(glslang::EOpIndexDirect);
            line->setLeft(base);
            line->setRight(intConstant(r, loc));
            line->setType(glslang::TType(glslang::EbtFloat, glslang::EvqTemporary, matrix.getMatrixRows()));
            line->setLoc(loc);
            auto* element = new glslang::TIntermBinary(glslang::EOpIndexDirect);
            element->setLeft(line);
            element->setRight(intConstant(c, loc));
            element->setType(glslang::TType(glslang::EbtFloat, glslang::EvqTemporary));
            element->setLoc(loc);
            vector->getSequence().push_back(element);
            identity->getSequence().push_back(intConstant(int(k), loc));
        }
        if (count == 1) {
            node->setOp(glslang::EOpIndexDirect);
            node->setLeft(static_cast<glslang::TIntermBinary*>(vector->getSequence()[0])->getLeft());
            node->setRight(intConstant(static_cast<glslang::TIntermBinary*>(vector->getSequence()[0])
                                           ->getRight()
                                           ->getAsConstantUnion()
                                           ->getConstArray()[0]
                                           .getIConst(),
                                       loc));
            return true;
        }
        node->setOp(glslang::EOpVectorSwizzle);
        node->setLeft(vector);
        node->setRight(identity);
        return true;
    }

    const char* m_sourceName;
    std::string m_entry;
    std::map<std::string, std::string>& m_places;
    std::string& m_messages;
};

struct SpvcContext
{
    spvc_context context = nullptr;
    ~SpvcContext()
    {
        if (context)
            spvc_context_destroy(context);
    }
};

void spvcError(void* userData, const char* error)
{
    *static_cast<std::string*>(userData) = error;
}

struct MemberLayout
{
    uint32_t index;
    std::string name;
    bool active = false;
    bool hasExplicit = false;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
    d3d9::ShaderConstantRecord record;
};

// Rows, columns, class and registers of one $Global member. glslang maps floatRxC to R SPIR-V
// columns of C components; a row_major HLSL matrix is column-major in SPIR-V.
bool describeMember(spvc_compiler compiler, spvc_type_id blockType, uint32_t index, MemberLayout& layout)
{
    spvc_type block = spvc_compiler_get_type_handle(compiler, blockType);
    spvc_type type = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(block, index));
    if (spvc_type_get_basetype(type) != SPVC_BASETYPE_FP32)
        return false;
    uint32_t vector = spvc_type_get_vector_size(type);
    uint32_t columns = spvc_type_get_columns(type);
    uint32_t elements = spvc_type_get_num_array_dimensions(type) > 0 ? spvc_type_get_array_dimension(type, 0) : 1;
    bool hlslColumnMajor = spvc_compiler_has_member_decoration(compiler, blockType, index, SpvDecorationRowMajor);
    d3d9::ShaderConstantRecord& r = layout.record;
    r.name = layout.name;
    r.registerSet = RegisterSet::Float4;
    r.parameterType = ParameterType::Float;
    r.elements = elements;
    uint32_t perElement = 1;
    if (columns > 1) {
        r.parameterClass = hlslColumnMajor ? ParameterClass::MatrixColumns : ParameterClass::MatrixRows;
        r.rows = columns;
        r.columns = vector;
        perElement = hlslColumnMajor ? vector : columns;
    } else {
        r.parameterClass = vector == 1 ? ParameterClass::Scalar : ParameterClass::Vector;
        r.rows = 1;
        r.columns = vector;
    }
    // The budget check has refused counts anywhere near 32 bits; the clamp keeps it that way.
    layout.registerCount = uint32_t(std::min<uint64_t>(uint64_t(elements) * perElement, UINT32_MAX / 2));
    r.registerCount = layout.registerCount;
    return true;
}

// Direct3D 9 gives every constant whole registers: explicit ones keep theirs, then each read
// constant takes the first free run in declaration order; unread ones get none.
uint64_t assignRegisters(std::vector<MemberLayout>& members)
{
    std::vector<bool> used;
    auto reserve = [&](uint32_t first, uint32_t count) {
        if (used.size() < first + count)
            used.resize(first + count, false);
        for (uint32_t r = first; r < first + count; ++r)
            used[r] = true;
    };
    for (MemberLayout& m : members)
        if (m.hasExplicit)
            reserve(m.registerIndex, m.registerCount);
    for (MemberLayout& m : members) {
        if (m.hasExplicit || !m.active)
            continue;
        uint32_t first = 0;
        for (;;) {
            uint32_t r = first;
            while (r < first + m.registerCount && (r >= used.size() || !used[r]))
                ++r;
            if (r == first + m.registerCount)
                break;
            first = r + 1;
        }
        m.registerIndex = first;
        reserve(first, m.registerCount);
    }
    uint64_t total = 0;
    for (const MemberLayout& m : members)
        if (m.hasExplicit || m.active)
            total = std::max(total, uint64_t(m.registerIndex) + m.registerCount);
    return total;
}

struct Resources
{
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
};

Resources resourcesOf(spvc_resources resources, spvc_resource_type type)
{
    Resources r;
    spvc_resources_get_resource_list_for_type(resources, type, &r.list, &r.count);
    return r;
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
    static const char* const kSwizzles[] = {"", ".x", ".xy", ".xyz", ""};
    static const char* const kPadding[] = {"", ", 0.0, 0.0, 0.0", ", 0.0, 0.0", ", 0.0", ""};
    body += "\nvoid dx9_main()\n{\n";
    for (const d3d9::ShaderSemanticRecord& in : blob.inputs) {
        std::string name = d3d9::semanticName(in.usage, in.index);
        body += format("    %s%s = dx9_in_%s%s;\n", kInputPrefix, name.c_str(), name.c_str(), kSwizzles[in.components]);
    }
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

class Compilation
{
public:
    Compilation(const CompileRequest& request, d3d9::ShaderBlob& out, std::string& messages)
        : m_request(request), m_out(out), m_messages(messages), m_name(request.sourceName ? request.sourceName : "memory")
    {
    }

    bool run()
    {
        std::vector<uint32_t> spirv;
        AstFacts facts;
        if (!toSpirv(spirv, facts))
            return false;
        std::vector<std::string> builtIns = patchSemanticBuiltIns(spirv);
        for (const std::string& semantic : builtIns)
            error(format("%s: error: semantic %s is not supported", m_name, semantic.c_str()));
        if (!builtIns.empty())
            return false;
        return toGlsl(spirv, facts);
    }

private:
    void error(const std::string& line) { m_messages += line + "\n"; }

    // "file(line)" of a global or an entry parameter, the source's name when it has none.
    std::string where(const AstFacts& facts, const std::string& name) const
    {
        auto found = facts.places.find(name);
        return found == facts.places.end() ? std::string(m_name) : found->second;
    }

    std::string preamble() const
    {
        std::string text;
        if (m_request.flags & ShaderPackMatrixRowMajor)
            text += "#pragma pack_matrix(row_major)\n";
        for (const Macro* macro = m_request.macros; macro && macro->name; ++macro)
            text += std::string("#define ") + macro->name + " " + (macro->definition ? macro->definition : "") + "\n";
        text += kIntrinsicMends;
        return text;
    }

    bool toSpirv(std::vector<uint32_t>& spirv, AstFacts& facts)
    {
        initializeGlslang();
        const ShaderProfile& profile = *m_request.profile;
        EShLanguage stage = profile.pixel ? EShLangFragment : EShLangVertex;
        SourceGuard guard(m_request.include, m_name);
        if (!guard.check(m_request.source, m_request.length, m_request.macros, m_request.entry, profile.name,
                         m_messages))
            return false;
        facts.entryUniforms = guard.entryUniforms();
        facts.places = guard.places();
        glslang::TShader shader(stage);
        const char* text = guard.source().data();
        int length = int(guard.source().size());
        shader.setStringsWithLengthsAndNames(&text, &length, &m_name, 1);
        std::string pre = preamble();
        shader.setPreamble(pre.c_str());
        shader.setEntryPoint(m_request.entry ? m_request.entry : "main");
        shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        shader.setEnvTargetHlslFunctionality1();
        // Keeps register(sN), numbers the other samplers from 0 and keeps $Global out of them.
        shader.setAutoMapBindings(true);
        shader.setShiftBinding(glslang::EResUbo, 100);
        EShMessages rules = EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
        SourceIncluder includer(guard);
        bool parsed = shader.parse(GetDefaultResources(), 100, false, rules, includer);
        appendDiagnostics(shader.getInfoLog(), m_name, m_messages);
        if (!parsed)
            return false;
        glslang::TProgram program;
        program.addShader(&shader);
        bool linked = program.link(rules) && program.mapIO();
        std::string log = program.getInfoLog();
        // glslang reports a missing entry point as a warning of a failed link.
        if (!linked && log.find("Entry point not found") != std::string::npos)
            error(format("%s: error: entry point %s not found", m_name, m_request.entry ? m_request.entry : "main"));
        else
            appendDiagnostics(log.c_str(), m_name, m_messages);
        if (!linked)
            return false;
        const glslang::TIntermediate& ast = *program.getIntermediate(stage);
        if (!inspectAst(ast, profile, m_name, facts, m_messages))
            return false;
        AstMends mends(m_name, m_request.entry ? m_request.entry : "main", facts.places, m_messages);
        ast.getTreeRoot()->traverse(&mends);
        if (!mends.ok)
            return false;
        // The builder's gaps ("Missing functionality") and internal errors end the compile before
        // the legaliser, which would crash on what they left.
        glslang::SpvOptions options;
        spv::SpvBuildLogger logger;
        glslang::GlslangToSpv(ast, spirv, &logger, &options);
        std::string built = logger.getAllMessages();
        if (spirv.empty() || built.find("Missing functionality") != std::string::npos ||
            built.find("rror") != std::string::npos) {
            while (!built.empty() && std::isspace(static_cast<unsigned char>(built.back())))
                built.pop_back();
            error(format("%s: error: SPIR-V generation failed: %s", m_name, built.c_str()));
            return false;
        }
        // HLSL legalisation: without it samplers passed to functions do not translate.
        options.disableOptimizer = false;
        glslang::SpirvToolsTransform(ast, spirv, &logger, &options);
        if (spirv.empty()) {
            error(format("%s: error: SPIR-V legalisation failed: %s", m_name, logger.getAllMessages().c_str()));
            return false;
        }
        return true;
    }

    bool toGlsl(const std::vector<uint32_t>& spirv, const AstFacts& facts)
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
        m_out = d3d9::ShaderBlob();
        m_out.stage = profile.pixel ? d3d9::ShaderStage::Pixel : d3d9::ShaderStage::Vertex;
        m_out.profile = profile.version;
        const char* prefix = profile.pixel ? "ps" : "vs";
        m_facts = &facts;
        if (!layoutConstants(compiler, resources, facts, prefix) || !bindSamplers(compiler, resources, facts, prefix) ||
            !nameInterface(compiler, resources, true, m_out.inputs) ||
            !nameInterface(compiler, resources, false, m_out.outputs))
            return false;
        spvc_compiler_options options = nullptr;
        if (spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS)
            return crossFailed(crossError);
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 150);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
        spvc_compiler_install_compiler_options(compiler, options);
        const char* glsl = nullptr;
        if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS)
            return crossFailed(crossError);
        m_out.body = rewriteBody(glsl, m_out);
        return true;
    }

    bool crossFailed(const std::string& why)
    {
        error(format("%s: error: GLSL generation failed: %s", m_name, why.c_str()));
        return false;
    }

    bool layoutConstants(spvc_compiler compiler, spvc_resources resources, const AstFacts& facts, const char* prefix)
    {
        Resources blocks = resourcesOf(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER);
        const ShaderProfile& profile = *m_request.profile;
        if (blocks.count == 0)
            return true;
        const spvc_reflected_resource& global = blocks.list[0];
        spvc_type block = spvc_compiler_get_type_handle(compiler, global.base_type_id);
        uint32_t count = spvc_type_get_num_member_types(block);
        std::vector<MemberLayout> members(count);
        for (uint32_t i = 0; i < count; ++i) {
            MemberLayout& m = members[i];
            m.index = i;
            m.name = spvc_compiler_get_member_name(compiler, global.base_type_id, i);
            if (!describeMember(compiler, global.base_type_id, i, m)) {
                error(format("%s: error: constant %s: only float constants are supported", where(facts, m.name).c_str(),
                             m.name.c_str()));
                return false;
            }
            auto offset = facts.explicitOffsets.find(m.name);
            if (offset != facts.explicitOffsets.end()) {
                m.hasExplicit = true;
                m.registerIndex = offset->second / 16;
            }
        }
        const spvc_buffer_range* ranges = nullptr;
        size_t rangeCount = 0;
        spvc_compiler_get_active_buffer_ranges(compiler, global.id, &ranges, &rangeCount);
        for (size_t r = 0; r < rangeCount; ++r)
            if (ranges[r].index < count)
                members[ranges[r].index].active = true;
        for (const MemberLayout& m : members) {
            uint64_t end = uint64_t(m.registerIndex) + m.registerCount;
            if ((m.hasExplicit || m.active) && end > uint64_t(profile.floatRegisters)) {
                error(format("%s: error: constants need %llu registers, %s allows %d", where(facts, m.name).c_str(),
                             static_cast<unsigned long long>(end), profile.name, profile.floatRegisters));
                return false;
            }
        }
        uint64_t total = assignRegisters(members);
        if (total > uint64_t(profile.floatRegisters)) {
            // Named at the constant that ends last.
            std::string last;
            for (const MemberLayout& m : members)
                if ((m.hasExplicit || m.active) && uint64_t(m.registerIndex) + m.registerCount == total)
                    last = m.name;
            error(format("%s: error: constants need %llu registers, %s allows %d", where(facts, last).c_str(),
                         static_cast<unsigned long long>(total), profile.name, profile.floatRegisters));
            return false;
        }
        // Unread members sit beyond the array; nothing reads them, and the module sizes it.
        uint32_t spare = uint32_t(total);
        for (MemberLayout& m : members) {
            bool placed = m.hasExplicit || m.active;
            uint32_t reg = placed ? m.registerIndex : spare;
            if (!placed)
                spare += m.registerCount;
            spvc_compiler_set_member_decoration(compiler, global.base_type_id, m.index, SpvDecorationOffset, reg * 16);
            if (placed) {
                m.record.registerIndex = m.registerIndex;
                if (facts.entryUniforms.count(m.record.name))
                    m.record.name = "$" + m.record.name;
                m_out.constants.push_back(m.record);
            }
        }
        m_out.registerCount = uint32_t(total);
        if (spvc_compiler_flatten_buffer_block(compiler, global.id) != SPVC_SUCCESS)
            return crossFailed("cannot flatten the constants");
        // A flattened block is declared under its type's name.
        std::string name = std::string(prefix) + "_c";
        spvc_compiler_set_name(compiler, global.id, name.c_str());
        spvc_compiler_set_name(compiler, global.base_type_id, name.c_str());
        return true;
    }

    bool bindSamplers(spvc_compiler compiler, spvc_resources resources, const AstFacts& facts, const char* prefix)
    {
        const ShaderProfile& profile = *m_request.profile;
        Resources samplers = resourcesOf(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE);
        std::set<uint32_t> stages;
        for (size_t i = 0; i < samplers.count; ++i) {
            const spvc_reflected_resource& s = samplers.list[i];
            uint32_t stage = spvc_compiler_get_decoration(compiler, s.id, SpvDecorationBinding);
            if (stage >= uint32_t(profile.samplers)) {
                error(format("%s: error: sampler %s needs stage %u, %s allows %d", where(facts, s.name).c_str(), s.name,
                             stage,
                             profile.name, profile.samplers));
                return false;
            }
            if (!stages.insert(stage).second) {
                error(format("%s: error: sampler %s: stage %u is taken", where(facts, s.name).c_str(), s.name, stage));
                return false;
            }
            d3d9::ShaderConstantRecord r;
            r.name = facts.entryUniforms.count(s.name) ? std::string("$") + s.name : std::string(s.name);
            r.registerSet = RegisterSet::Sampler;
            r.registerIndex = stage;
            r.registerCount = 1;
            r.parameterClass = ParameterClass::Object;
            r.rows = 1;
            r.columns = 1;
            r.elements = 1;
            d3d9::ShaderSamplerRecord sampler;
            sampler.stage = stage;
            switch (spvc_type_get_image_dimension(spvc_compiler_get_type_handle(compiler, s.type_id))) {
            case SpvDim2D:
                r.parameterType = ParameterType::Sampler2D;
                sampler.kind = d3d9::SamplerKind::Texture2D;
                break;
            case SpvDim3D:
                r.parameterType = ParameterType::Sampler3D;
                sampler.kind = d3d9::SamplerKind::Volume;
                break;
            case SpvDimCube:
                r.parameterType = ParameterType::SamplerCube;
                sampler.kind = d3d9::SamplerKind::Cube;
                break;
            default:
                error(format("%s: error: sampler %s: only sampler2D, sampler3D and samplerCUBE are supported",
                             where(facts, s.name).c_str(),
                             s.name));
                return false;
            }
            m_out.constants.push_back(r);
            m_out.samplers.push_back(sampler);
            spvc_compiler_set_name(compiler, s.id, format("%s_s%u", prefix, stage).c_str());
        }
        return true;
    }

    bool nameInterface(spvc_compiler compiler, spvc_resources resources, bool input,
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
            spvc_compiler_set_name(compiler, v.id, ((input ? kInputPrefix : kOutputPrefix) + semantic.name).c_str());
        }
        return true;
    }

    const CompileRequest& m_request;
    const AstFacts* m_facts = nullptr;
    d3d9::ShaderBlob& m_out;
    std::string& m_messages;
    const char* m_name;
};

} // namespace

const ShaderProfile* findShaderProfile(const char* name)
{
    if (!name)
        return nullptr;
    for (const ShaderProfile& profile : kProfiles)
        if (std::strcmp(profile.name, name) == 0)
            return &profile;
    return nullptr;
}

bool compileHlsl(const CompileRequest& request, d3d9::ShaderBlob& out, std::string& messages)
{
    if (!request.profile) {
        messages += "unknown profile\n";
        return false;
    }
    return Compilation(request, out, messages).run();
}

} // namespace d3dx9

namespace d3dx9 {

namespace {

// The text as a zero-terminated buffer, as D3DX hands out its messages.
HResult textBuffer(const std::string& text, Buffer** buffer)
{
    HResult hr = createBuffer(uint32_t(text.size() + 1), buffer);
    if (d3d9::succeeded(hr))
        std::memcpy((*buffer)->getBufferPointer(), text.c_str(), text.size() + 1);
    return hr;
}

} // namespace

HResult compileShader(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                      const char* functionName, const char* profile, uint32_t flags, Buffer** shader,
                      Buffer** errorMessages, ConstantTable** constantTable, const char* sourceName)
{
    if (shader)
        *shader = nullptr;
    if (errorMessages)
        *errorMessages = nullptr;
    if (constantTable)
        *constantTable = nullptr;
    if (!source || !functionName || !shader || sourceLength > uint32_t(INT32_MAX))
        return d3d9::D3DERR_INVALIDCALL;
    CompileRequest request;
    request.source = source;
    request.length = sourceLength;
    request.macros = defines;
    request.include = include;
    request.entry = functionName;
    request.profile = findShaderProfile(profile);
    request.flags = flags;
    request.sourceName = sourceName ? sourceName : "memory";
    if (!request.profile) {
        if (errorMessages)
            textBuffer(std::string("unknown profile ") + (profile ? profile : "(null)") + "\n", errorMessages);
        return d3d9::D3DERR_INVALIDCALL;
    }
    d3d9::ShaderBlob blob;
    std::string messages;
    bool compiled = compileHlsl(request, blob, messages);
    if (errorMessages && !messages.empty())
        textBuffer(messages, errorMessages);
    if (!compiled)
        return d3d9::E_FAIL;
    std::vector<uint8_t> bytes = d3d9::writeShaderBlob(blob);
    HResult hr = createBuffer(uint32_t(bytes.size()), shader);
    if (d3d9::failed(hr))
        return hr;
    std::memcpy((*shader)->getBufferPointer(), bytes.data(), bytes.size());
    if (constantTable) {
        hr = createConstantTable(blob, constantTable);
        if (d3d9::failed(hr)) {
            (*shader)->release();
            *shader = nullptr;
            return hr;
        }
    }
    return d3d9::D3D_OK;
}

} // namespace d3dx9
