// The compiler's front and its API: the profiles, HLSL through glslang to SPIR-V with the
// syntax-tree checks and mends, compileHlsl and compileShader.

#include "platform/d3dx9/ShaderCompiler.h"

#include "platform/d3dx9/ConstantTable.h"
#include "platform/d3dx9/InstructionSlots.h"
#include "platform/d3dx9/ShaderCompilerInternal.h"
#include "platform/shaderhelper/SourceGuard.h"
#include "platform/d3dx9/SourceIncluder.h"
#include "platform/d3dx9/SpirvPatch.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/SpvTools.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace d3dx9 {

namespace {

// Turns HLSL source into a shader blob, with compileShader at the outside and Compilation::run at
// the core. prepareCompile clears the outputs and fills a CompileRequest whose profile points into
// this table; compileHlsl runs the stages on it, and compiledOutputs hands the bytes and the
// constant table to the caller. Within run, toSpirv guards, parses, links, checks and mends the
// source, then the SPIR-V is patched, measured against the profile's limits and translated to
// GLSL. A failing stage ends the run, so later stages may rely on what earlier ones checked.
// Diagnostics gather in one message string, which is handed out on success too.
const ShaderProfile kProfiles[] = {
    {"vs_2_0", false, d3d9::vsVersion(2, 0), 256, 4, d3d9::VertexShader20InstructionSlots, 0, 0,
     d3d9::Shader20Temporaries},
    {"vs_3_0", false, d3d9::vsVersion(3, 0), 256, 4, d3d9::VertexShader30InstructionSlots, 0, 0,
     d3d9::Shader30Temporaries},
    {"ps_2_0", true, d3d9::psVersion(2, 0), 32, 16, d3d9::PixelShader20ArithmeticSlots + d3d9::PixelShader20TextureSlots,
     d3d9::PixelShader20ArithmeticSlots, d3d9::PixelShader20TextureSlots, d3d9::Shader20Temporaries},
    {"ps_3_0", true, d3d9::psVersion(3, 0), 224, 16, d3d9::PixelShader30InstructionSlots, 0, 0,
     d3d9::Shader30Temporaries},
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

// glslang needs its process-wide setup before the first TShader is made, so toSpirv calls this
// ahead of everything else; the flag makes later calls do nothing.
void initializeGlslang()
{
    static bool initialized = false;
    if (!initialized) {
        glslang::InitializeProcess();
        initialized = true;
    }
}

// The fewest registers a constant can take whatever its packing, in 64 bits. An unread constant
// takes none, so one past the budget is refused only when read, after the register walk; one
// past this many is refused at once, before anything is reserved for it.
const uint64_t kMostRegistersDeclared = 65536;
// A matrix counts the smaller of its two dimensions and anything else counts one, times the outer
// array size: a 4x3 matrix in an array of 10 gives 3 * 10 = 30. An array with no size yet counts
// as one element. The factors are widened before the product so that a huge array cannot wrap
// round to a small count.
uint64_t leastRegisters(const glslang::TType& type)
{
    uint64_t elements = type.isArray() ? uint64_t(std::max(1, type.getOuterArraySize())) : 1;
    uint64_t perElement = type.isMatrix() ? uint64_t(std::min(type.getMatrixCols(), type.getMatrixRows())) : 1;
    return elements * perElement;
}

// The dialect checks glslang leaves to us, and the register(cN) offsets that SPIR-V cannot tell
// from packed ones.
bool inspectAst(const glslang::TIntermediate& ast, const ShaderProfile& profile, const char* sourceName,
                AstFacts& facts, std::string& messages)
{
    bool ok = true;
    // A failed check is noted and the walk goes on, so one compile lists the problems of all the
    // globals; only the result remembers that there was one.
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
            // The tests run from the most basic property to the most specific, and each member
            // gets at most one error. The register test comes after the array-of-arrays test
            // because leastRegisters looks at the outer dimension only. 65536 registers still pass
            // here, 65537 do not. An offset is recorded only for a member that passed every test
            // before it.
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
        // Only samplers that combine texture and state, as sampler2D does, get through. The
        // continue keeps samplers out of the input and output test below.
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
        // Anything else at the shader's interface, such as an int, an array or a matrix, is
        // refused. The message names the HLSL semantic where there is one, else the variable.
        if (type.getBasicType() != glslang::EbtFloat || type.isArray() || type.isMatrix() || type.isStruct() ||
            type.getVectorSize() < 1 || type.getVectorSize() > 4) {
            const char* semantic = qualifier.semanticName ? qualifier.semanticName : symbol->getName().c_str();
            fail(symbol->getLoc(), format("%s %s: only float1 to float4 are supported", input ? "input" : "output", semantic));
        }
    }
    return ok;
}

// Builds the index operands that rewriteMatrixSwizzle puts in the tree. glslang allocates its
// nodes from its own pool, so the node is not deleted here.
glslang::TIntermConstantUnion* intConstant(int value, const glslang::TSourceLoc& loc)
{
    glslang::TConstUnionArray array(1);
    array[0].setIConst(value);
    auto* node = new glslang::TIntermConstantUnion(array, glslang::TType(glslang::EbtInt, glslang::EvqConst));
    node->setLoc(loc);
    return node;
}

// Both ranges lean on the order of glslang's TOperator enumeration: the first runs from plain
// assignment through the compound ones, the second covers the four increments and decrements. A
// glslang that reorders these would change what counts as a write.
bool isAssignment(glslang::TOperator op)
{
    return (op >= glslang::EOpAssign && op <= glslang::EOpRightShiftAssign) ||
           (op >= glslang::EOpPostIncrement && op <= glslang::EOpPreDecrement);
}

// Accepts null, so callers can pass an operand without testing it first.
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
    // The opening bracket added to the entry's name matches the start of glslang's mangled
    // function names, so entry "main" matches "main(..." but not "mainShadow(...". places and
    // messages are the caller's and must outlive the traversal.
    AstMends(const char* sourceName, const char* entry, std::map<std::string, std::string>& places,
             std::string& messages)
        : m_sourceName(sourceName), m_entry(std::string(entry) + "("), m_places(places), m_messages(messages)
    {
    }

    // Turns false at the first problem and stays so. The traversal itself returns nothing, so
    // toSpirv reads this afterwards.
    bool ok = true;

    // Parents are visited before their children, so a write to a matrix swizzle is caught here at
    // the assignment, before its left side could be rewritten into a harmless-looking read.
    // Returning true after a rewrite lets the traversal go down into the new operands, where the
    // matrix expression may hold swizzles of its own.
    bool visitBinary(glslang::TVisit, glslang::TIntermBinary* node) override
    {
        if (isAssignment(node->getOp()) && isMatrixSwizzle(node->getLeft()))
            return fail(node->getLoc(), "a matrix swizzle cannot be written; write its components one by one");
        if (node->getOp() == glslang::EOpMatrixSwizzle)
            return rewriteMatrixSwizzle(node);
        return true;
    }

    // Catches the writes that have a single operand, such as ++ on a matrix swizzle, which never
    // reach visitBinary as an assignment. noise with one argument arrives as a unary node and is
    // refused here too.
    bool visitUnary(glslang::TVisit, glslang::TIntermUnary* node) override
    {
        if (isAssignment(node->getOp()) && isMatrixSwizzle(node->getOperand()))
            return fail(node->getLoc(), "a matrix swizzle cannot be written; write its components one by one");
        if (node->getOp() == glslang::EOpNoise)
            return fail(node->getLoc(), "noise: only texture shaders may call noise");
        return true;
    }

    // Does two jobs: it records where the entry point's parameters stand, and it refuses calls the
    // SPIR-V builder has no code for. emplace leaves a place that is already known alone, so those
    // the source guard supplied win over a parameter of the same name. Parameters without a source
    // line are passed over.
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
            // The name is mangled with its parameter types after a bracket; cutting there leaves
            // the name as the HLSL author wrote it.
            std::string name = node->getName().c_str();
            name = name.substr(0, name.find('('));
            if (name == "noise")
                return fail(node->getLoc(), "noise: only texture shaders may call noise");
            return fail(node->getLoc(), "intrinsic " + name + " is not supported");
        }
        return true;
    }

private:
    // Only the first problem is reported, since the traversal still visits the siblings of a
    // refused node and could add more. The false it returns keeps the traversal from going below
    // that node.
    bool fail(const glslang::TSourceLoc& loc, const std::string& text)
    {
        if (ok)
            m_messages += locationOf(loc, m_sourceName) + ": error: " + text + "\n";
        ok = false;
        return false;
    }

    // Changes the node in place, so its parent needs no change and its result type still holds.
    // The new index nodes share one base, which the traversal therefore reaches once per
    // component; a swizzle inside the base has lost its matrix-swizzle operator after the first
    // visit and is not rewritten twice.
    bool rewriteMatrixSwizzle(glslang::TIntermBinary* node)
    {
        glslang::TIntermTyped* base = node->getLeft();
        glslang::TIntermAggregate* selectors = node->getRight() ? node->getRight()->getAsAggregate() : nullptr;
        const glslang::TType& matrix = base->getType();
        const glslang::TIntermSequence* picks = selectors ? &selectors->getSequence() : nullptr;
        // The selectors are a flat list of row and column pairs, counted from zero: _41_42_43 is
        // 3,0, 3,1, 3,2, so six entries make three components.
        size_t count = picks ? picks->size() / 2 : 0;
        if (matrix.getBasicType() != glslang::EbtFloat || !matrix.isMatrix() || matrix.isArray() || count < 1 ||
            count > 4)
            return fail(node->getLoc(), "matrix swizzles are supported on float matrices only");
        static const glslang::TOperator kConstruct[] = {glslang::EOpConstructFloat, glslang::EOpConstructVec2,
                                                        glslang::EOpConstructVec3, glslang::EOpConstructVec4};
        const glslang::TSourceLoc& loc = node->getLoc();
        // The index stays within the four constructors because the count was held to 1 to 4 above.
        auto* vector = new glslang::TIntermAggregate(kConstruct[count - 1]);
        vector->setType(glslang::TType(glslang::EbtFloat, glslang::EvqTemporary, int(count)));
        vector->setLoc(loc);
        // The node is binary and cannot turn into the constructor itself. It becomes a swizzle of
        // the constructor instead, with the selectors 0, 1, 2 and so on, which returns the vector
        // unchanged.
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
            // First the row, as a vector, then one component of it. For a float4x3, getMatrixCols
            // is 4 and getMatrixRows is 3, so the row index runs to 3, the component index to 2,
            // and the row is typed as a vector of 3.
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
        // One component is a scalar, which needs neither constructor nor swizzle: _23 turns the
        // node straight into M[1][2], with the row access on the left and the component index on
        // the right.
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

} // namespace

// The slots are measured on the patched SPIR-V and before toGlsl, so code too long for the profile
// costs no translation.
bool Compilation::run()
{
    std::vector<uint32_t> spirv;
    AstFacts facts;
    if (!toSpirv(spirv, facts))
        return false;
    std::vector<std::string> builtIns = patchSemanticBuiltIns(spirv);
    // Every unsupported semantic gets its own line before the compile is given up.
    for (const std::string& semantic : builtIns)
        error(format("%s: error: semantic %s is not supported", m_name, semantic.c_str()));
    if (!builtIns.empty())
        return false;
    const CodeCost cost = measureCode(spirv);
    if (!withinSlots(cost))
        return false;
    if (!toGlsl(spirv, facts))
        return false;
    // Direct3D 9 keeps a constant array in float registers beside the constants.
    const uint64_t registers = uint64_t(m_out.registerCount) + cost.constantArrays;
    // Tested only when the code has constant arrays. With ps_2_0's 32 registers, 30 for constants
    // and 4 for arrays make 34 and fail, while 28 and 4 just fit.
    if (cost.constantArrays > 0 && registers > uint64_t(m_request.profile->floatRegisters)) {
        error(format("%s: error: constants and constant arrays need %llu registers, %s allows %d", m_name,
                     static_cast<unsigned long long>(registers), m_request.profile->name,
                     m_request.profile->floatRegisters));
        return false;
    }
    return true;
}

// The separate arithmetic and texture limits come before the total, so the message names the kind
// that is over; a limit of 0 means the profile has none. Only the first limit exceeded is
// reported, and a count equal to its limit passes.
bool Compilation::withinSlots(const CodeCost& cost)
{
    const ShaderProfile& profile = *m_request.profile;
    // kind brings its own trailing space, so an empty one leaves no gap in the message.
    auto over = [&](const char* kind, uint64_t count, uint32_t limit) {
        error(format("%s: error: the code takes %llu %sinstruction slots, %s allows %u", m_name,
                     static_cast<unsigned long long>(count), kind, profile.name, limit));
        return false;
    };
    if (profile.arithmeticSlots && cost.arithmetic > profile.arithmeticSlots)
        return over("arithmetic ", cost.arithmetic, profile.arithmeticSlots);
    if (profile.textureSlots && cost.texture > profile.textureSlots)
        return over("texture ", cost.texture, profile.textureSlots);
    if (cost.slots() > profile.instructionSlots)
        return over("", cost.slots(), profile.instructionSlots);
    if (cost.temporaryArrays > profile.temporaries) {
        error(format("%s: error: arrays need %llu temporary registers, %s allows %u", m_name,
                     static_cast<unsigned long long>(cost.temporaryArrays), profile.name, profile.temporaries));
        return false;
    }
    return true;
}

// Builds the text glslang reads ahead of the source. The macro list ends at the first entry with a
// null name, and a null definition makes an empty macro: N with "4" becomes "#define N 4".
std::string Compilation::preamble() const
{
    std::string text;
    if (m_request.flags & ShaderPackMatrixRowMajor)
        text += "#pragma pack_matrix(row_major)\n";
    for (const Macro* macro = m_request.macros; macro && macro->name; ++macro)
        text += std::string("#define ") + macro->name + " " + (macro->definition ? macro->definition : "") + "\n";
    text += kIntrinsicMends;
    return text;
}

// Leaves legalised SPIR-V in spirv and fills facts for the later stages. The order matters: the
// guard sees the source before glslang does, the tree is inspected and mended before the builder
// reads it, and the builder's log is checked before the legaliser runs.
bool Compilation::toSpirv(std::vector<uint32_t>& spirv, AstFacts& facts)
{
    initializeGlslang();
    const ShaderProfile& profile = *m_request.profile;
    EShLanguage stage = profile.pixel ? EShLangFragment : EShLangVertex;
    SourceGuard guard(m_request.include, m_name);
    if (!guard.check(m_request.source, m_request.length, m_request.macros, m_request.entry, profile.name,
                     m_messages))
        return false;
    facts.entryUniforms = guard.entryUniforms();
    // Taken before AstMends runs, which adds the entry's parameters to this same map.
    facts.places = guard.places();
    glslang::TShader shader(stage);
    const char* text = guard.source().data();
    int length = int(guard.source().size());
    // glslang keeps these pointers rather than copying the text. The guard, the length and the
    // preamble below must therefore be named locals that live until parse has returned; a
    // temporary would dangle.
    shader.setStringsWithLengthsAndNames(&text, &length, &m_name, 1);
    // Handed over apart from the source, so the line numbers in diagnostics remain those of the
    // source.
    std::string pre = preamble();
    shader.setPreamble(pre.c_str());
    shader.setEntryPoint(m_request.entry ? m_request.entry : "main");
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Makes glslang write the HLSL semantics into the SPIR-V as decorations, which plain SPIR-V
    // has no place for.
    shader.setEnvTargetHlslFunctionality1();
    // Keeps register(sN), numbers the other samplers from 0 and keeps $Global out of them.
    shader.setAutoMapBindings(true);
    // No profile has more than 16 samplers, so a uniform block moved up by 100 stays clear of
    // their numbers.
    shader.setShiftBinding(glslang::EResUbo, 100);
    EShMessages rules = EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
    SourceIncluder includer(guard);
    bool parsed = shader.parse(GetDefaultResources(), 100, false, rules, includer);
    // Runs before the result is tested, so that warnings of a good parse reach the caller as well.
    appendDiagnostics(shader.getInfoLog(), m_name, m_messages);
    if (!parsed)
        return false;
    // Declared after the shader so that it is destroyed first; glslang requires a program to go
    // before the shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    // mapIO hands out the bindings asked for above and runs only on a program that linked.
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
    // The tree is reached through a const reference, yet its nodes are changed in place, and
    // GlslangToSpv below reads the mended ones.
    ast.getTreeRoot()->traverse(&mends);
    if (!mends.ok)
        return false;
    // The builder's gaps ("Missing functionality") and internal errors end the compile before
    // the legaliser, which would crash on what they left.
    glslang::SpvOptions options;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(ast, spirv, &logger, &options);
    std::string built = logger.getAllMessages();
    // The builder can log a failure and still return words, so an output that is not empty proves
    // nothing by itself. "rror" matches both "Error" and "error".
    if (spirv.empty() || built.find("Missing functionality") != std::string::npos ||
        built.find("rror") != std::string::npos) {
        // error() adds its own line end, so the log's trailing ones are dropped. The cast is
        // needed because isspace is undefined for negative char values.
        while (!built.empty() && std::isspace(static_cast<unsigned char>(built.back())))
            built.pop_back();
        error(format("%s: error: SPIR-V generation failed: %s", m_name, built.c_str()));
        return false;
    }
    // HLSL legalisation: without it samplers passed to functions do not translate.
    options.disableOptimizer = false;
    // Replaces the module in place; an empty one afterwards means the legaliser failed.
    glslang::SpirvToolsTransform(ast, spirv, &logger, &options);
    if (spirv.empty()) {
        error(format("%s: error: SPIR-V legalisation failed: %s", m_name, logger.getAllMessages().c_str()));
        return false;
    }
    return true;
}

// The match is exact, case included. The result points into the static table, so it stays valid
// and is not the caller's to free.
const ShaderProfile* findShaderProfile(const char* name)
{
    if (!name)
        return nullptr;
    for (const ShaderProfile& profile : kProfiles)
        if (std::strcmp(profile.name, name) == 0)
            return &profile;
    return nullptr;
}

// The stages read the profile without testing it, so a null one has to end here. messages is
// appended to, not cleared.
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

// The extra byte takes the terminator that c_str() supplies, so even an empty text gives a buffer
// of one byte. If the buffer cannot be made, nothing is copied and the failure is returned.
HResult textBuffer(const std::string& text, Buffer** buffer)
{
    HResult hr = createBuffer(uint32_t(text.size() + 1), buffer);
    if (d3d9::succeeded(hr))
        std::memcpy((*buffer)->getBufferPointer(), text.c_str(), text.size() + 1);
    return hr;
}

// request only borrows the pointers it is given, so the source, macros and names must outlive the
// compile.
HResult prepareCompile(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                       const char* functionName, const char* profile, uint32_t flags, const char* sourceName,
                       Buffer** shader, Buffer** errorMessages, ConstantTable** constantTable,
                       CompileRequest& request)
{
    // The outputs are cleared before any argument is judged, so a refused call leaves null in them
    // and not a stale pointer.
    if (shader)
        *shader = nullptr;
    if (errorMessages)
        *errorMessages = nullptr;
    if (constantTable)
        *constantTable = nullptr;
    // glslang takes its lengths as int, hence the upper bound. The error and table outputs may be
    // null, but the shader output may not.
    if (!source || !functionName || !shader || sourceLength > uint32_t(INT32_MAX))
        return d3d9::D3DERR_INVALIDCALL;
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
    return d3d9::D3D_OK;
}

// shader must not be null here; prepareCompile has seen to that for compileShader.
HResult compiledOutputs(const d3d9::ShaderBlob& blob, const void* code, size_t size, Buffer** shader,
                        ConstantTable** constantTable)
{
    HResult hr = createBuffer(uint32_t(size), shader);
    if (d3d9::failed(hr))
        return hr;
    std::memcpy((*shader)->getBufferPointer(), code, size);
    if (constantTable) {
        hr = createConstantTable(blob, constantTable);
        // The caller gets both outputs or neither, so the shader buffer already made is released
        // and its pointer cleared.
        if (d3d9::failed(hr)) {
            (*shader)->release();
            *shader = nullptr;
            return hr;
        }
    }
    return d3d9::D3D_OK;
}

HResult compileShader(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                      const char* functionName, const char* profile, uint32_t flags, Buffer** shader,
                      Buffer** errorMessages, ConstantTable** constantTable, const char* sourceName)
{
    CompileRequest request;
    HResult hr = prepareCompile(source, sourceLength, defines, include, functionName, profile, flags, sourceName,
                                shader, errorMessages, constantTable, request);
    if (d3d9::failed(hr))
        return hr;
    d3d9::ShaderBlob blob;
    std::string messages;
    bool compiled = compileHlsl(request, blob, messages);
    // Comes before the result is tested, so errors and the warnings of a successful compile leave
    // by the same way. With nothing to say, errorMessages stays null.
    if (errorMessages && !messages.empty())
        textBuffer(messages, errorMessages);
    if (!compiled)
        return d3d9::E_FAIL;
    // The caller's buffer gets the serialised form, while the constant table is built from the
    // blob itself.
    std::vector<uint8_t> bytes = d3d9::writeShaderBlob(blob);
    return compiledOutputs(blob, bytes.data(), bytes.size(), shader, constantTable);
}

} // namespace d3dx9
