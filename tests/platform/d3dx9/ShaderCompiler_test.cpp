// compileShader's constant tables against layouts computed by hand, its messages and dialect
// errors, includes and macros, and the compiled code through getShaderConstantTable.
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/d3dx9/ShaderCompile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace d3dx9_test;
using d3d9::ParameterClass;
using d3d9::ParameterType;
using d3d9::RegisterSet;

namespace {

// Checks what compileShader makes of HLSL text: register layouts, messages, include calls and the
// blob read back from the code. A source goes through compile, which hands the raw outputs to
// takeOutputs, and the tests then compare the resulting Compiled with numbers worked out by hand.
// expectTable does this for float constants, looked up by name, while samplers are checked field
// by field. One table of cases also runs through compileInHelper and must give equal outputs, and
// the last tests feed code bytes back to getShaderConstantTable. A Compiled owns the strings its
// descs point to, so it has to outlive their use.
struct Expected {
    const char* name;
    uint32_t index, count, parameterClass, rows, columns, elements;
};

// Accepts only tables made up of float constants, since the register set and type are fixed below;
// a caller with samplers in its table removes them first. The function returns void because the
// fatal assertion inside needs that, and that assertion leaves only this function, not the calling
// test.
void expectTable(const Compiled& compiled, const std::vector<Expected>& expected)
{
    auto table = byName(compiled);
    // Comparing sizes catches constants in the table that the expected list lacks; the loop alone
    // would notice only absent ones.
    EXPECT_EQ(expected.size(), table.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        auto found = table.find(e.name);
        // Stops before found is dereferenced, as the end iterator has no entry behind it.
        ASSERT_NE(found, table.end());
        const d3dx9::ConstantDesc& c = found->second;
        EXPECT_EQ(uint32_t(RegisterSet::Float4), c.registerSet);
        EXPECT_EQ(uint32_t(ParameterType::Float), c.parameterType);
        EXPECT_EQ(e.index, c.registerIndex);
        EXPECT_EQ(e.count, c.registerCount);
        EXPECT_EQ(e.parameterClass, c.parameterClass);
        EXPECT_EQ(e.rows, c.rows);
        EXPECT_EQ(e.columns, c.columns);
        EXPECT_EQ(e.elements, c.elements);
    }
}

// A scalar takes a whole register, and nothing is packed beside it. A matrix takes one register
// per row when stored by rows and one per column when stored by columns, so the 4x3 m43 takes 4
// and its column-major twin m43c takes 3. Arrays multiply that: marr is two 3x4 matrices by rows,
// 2 * 3 = 6 registers.
TEST(ShaderReflection, EveryConstantStartsOnItsOwnRegister)
{
    Compiled c = compile(fixture("layout.hlsl"), "main", "vs_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    const uint32_t S = ParameterClass::Scalar, V = ParameterClass::Vector, R = ParameterClass::MatrixRows,
                   C = ParameterClass::MatrixColumns;
    // Each index is the previous index plus the previous count: m33 at 4 with 3 registers puts m34
    // at 7, and marr at 28 with 6 puts last at 34.
    expectTable(c, {{"a", 0, 1, S, 1, 1, 1},      {"b", 1, 1, V, 1, 2, 1},       {"c", 2, 1, V, 1, 3, 1},
                    {"d", 3, 1, V, 1, 4, 1},      {"m33", 4, 3, R, 3, 3, 1},     {"m34", 7, 3, R, 3, 4, 1},
                    {"m43", 10, 4, R, 4, 3, 1},   {"m43c", 14, 3, C, 4, 3, 1},   {"m44", 17, 4, R, 4, 4, 1},
                    {"arr2", 21, 3, V, 1, 2, 3},  {"arr1", 24, 4, S, 1, 1, 4},   {"marr", 28, 6, R, 3, 4, 2},
                    {"last", 34, 1, S, 1, 1, 1}});
    // The count is the highest register plus one, 34 + 1, and the body must really read that last
    // register.
    EXPECT_EQ(35u, c.blob.registerCount);
    EXPECT_NE(std::string::npos, c.blob.body.find("vs_c[34]")) << c.blob.body;
}

// A constant without a register of its own takes the first free run long enough for it. With 0, 1,
// 5 and 9 taken, free1 and free3 get 2 and 3. free2 needs four registers in a row, but only 4 and
// then 6 to 8 are left below 9, so it starts at 10.
TEST(ShaderReflection, ExplicitRegistersAreKeptAndTheOthersFillTheGaps)
{
    Compiled c = compile(fixture("explicit.hlsl"), "main", "ps_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    const uint32_t V = ParameterClass::Vector, R = ParameterClass::MatrixRows;
    auto table = byName(c);
    // Seven float constants and two samplers. The samplers are taken out next because expectTable
    // insists on float registers.
    ASSERT_EQ(9u, table.size());
    table.erase("later");
    table.erase("fixed3");
    // expectTable reads compiled.table, so the reduced list is put back there. The descs copied
    // into the map still point at the strings in c.names, which stays untouched. The new order is
    // by name, which does not matter to a lookup by name.
    c.table.clear();
    for (auto& entry : table)
        c.table.push_back(entry.second);
    // e9 is never read and keeps its register.
    expectTable(c, {{"e0", 0, 1, V, 1, 4, 1}, {"e1", 1, 1, V, 1, 4, 1},    {"free1", 2, 1, V, 1, 4, 1},
                    {"free3", 3, 1, V, 1, 4, 1}, {"e5", 5, 1, V, 1, 4, 1}, {"e9", 9, 1, V, 1, 4, 1},
                    {"free2", 10, 4, R, 4, 2, 1}});
    // The map's keys are copies, so lookups work after the temporary Compiled is gone. The name
    // fields of these descs pointed into that temporary, so only the numeric fields may be read
    // here.
    auto all = byName(compile(fixture("explicit.hlsl"), "main", "ps_3_0"));
    EXPECT_EQ(uint32_t(RegisterSet::Sampler), all["fixed3"].registerSet);
    // Samplers are numbered apart from float constants: fixed3 is on stage 3 while free3 holds
    // float register 3, and later takes stage 0 although e0 sits on float register 0.
    EXPECT_EQ(3u, all["fixed3"].registerIndex);
    EXPECT_EQ(0u, all["later"].registerIndex);
    EXPECT_EQ(uint32_t(ParameterClass::Object), all["later"].parameterClass);
    EXPECT_EQ(uint32_t(ParameterType::Sampler2D), all["later"].parameterType);
    ASSERT_EQ(2u, c.blob.samplers.size());
}

// The blob's register count reaches to the end of the highest constant, gaps included. Here
// g_worldMatrix covers 4 to 7 and g_dissolve sits on 10, so the count is 11 although only five
// registers hold a constant.
TEST(ShaderReflection, ShadowSizeCoversTheLastRegister)
{
    Compiled c = compile(fixture("registers.hlsl"), "main", "vs_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    expectTable(c, {{"g_worldMatrix", 4, 4, ParameterClass::MatrixRows, 4, 4, 1},
                    {"g_dissolve", 10, 1, ParameterClass::Scalar, 1, 1, 1}});
    EXPECT_EQ(11u, c.blob.registerCount);
}

// Two entry points of one fixture get separate tables. Registers are given out per compile, so an
// index found for one entry point says nothing about the other.
TEST(ShaderReflection, OnlyTheConstantsAnEntryPointReadsGetRegisters)
{
    Compiled stencil = compile(fixture("lights.hlsl"), "stencil_vs", "vs_3_0");
    ASSERT_EQ(d3d9::D3D_OK, stencil.hr) << stencil.messages;
    expectTable(stencil, {{"g_worldViewProj", 0, 4, ParameterClass::MatrixRows, 4, 4, 1}});
    EXPECT_EQ(4u, stencil.blob.registerCount);
    // The matrix fills registers 0 to 3, so a read of register 3 shows that its last row is used.
    EXPECT_NE(std::string::npos, stencil.blob.body.find("vs_c[3]"));

    Compiled point = compile(fixture("lights.hlsl"), "point_vs", "vs_3_0");
    ASSERT_EQ(d3d9::D3D_OK, point.hr) << point.messages;
    EXPECT_EQ(10u, point.table.size());
    // g_invScreenSize is on register 37, the last one, which gives 37 + 1 = 38.
    EXPECT_EQ(38u, point.blob.registerCount);
    EXPECT_EQ(17u, byName(point)["g_shadowMatrices"].registerIndex);
    EXPECT_EQ(37u, byName(point)["g_invScreenSize"].registerIndex);
}

// The palette has 64 matrices. Three registers each make 192 and four make 256, which exactly
// fills vs_3_0 and is still accepted. The same 256 pass the 224 of ps_3_0, and 192 pass the 32 of
// ps_2_0, so those two compiles fail with both numbers in the message.
TEST(ShaderReflection, BonePalettesAndTheRegisterBudget)
{
    struct Case {
        const char* bones;
        const char* profile;
        uint32_t registers;
        uint32_t parameterClass;
        const char* error;
    } cases[] = {
        {"1", "vs_3_0", 192, ParameterClass::MatrixRows, nullptr},
        {"2", "vs_3_0", 192, ParameterClass::MatrixColumns, nullptr},
        {"3", "vs_3_0", 256, ParameterClass::MatrixRows, nullptr},
        {"3", "ps_3_0", 0, 0, "a.hlsl(9): error: constants need 256 registers, ps_3_0 allows 224\n"},
        {"1", "ps_2_0", 0, 0, "a.hlsl(3): error: constants need 192 registers, ps_2_0 allows 32\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.bones) + " " + k.profile);
        // The pair of null pointers ends the macro list; no length is passed, so the list must
        // keep it.
        d3dx9::Macro macros[] = {{"BONES", k.bones}, {nullptr, nullptr}};
        CompileOptions options;
        options.macros = macros;
        Compiled c = compile(fixture("bones.hlsl"), "main", k.profile, options);
        // A failed compile is checked by its result and full message only, as there is no constant
        // to look up afterwards.
        if (k.error) {
            EXPECT_EQ(d3d9::E_FAIL, c.hr);
            EXPECT_EQ(k.error, c.messages);
            continue;
        }
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        auto bones = byName(c)["g_bones"];
        EXPECT_EQ(k.registers, bones.registerCount);
        EXPECT_EQ(64u, bones.elements);
        EXPECT_EQ(k.parameterClass, bones.parameterClass);
    }
}

TEST(ShaderReflection, MatrixPackingFollowsTheFlagUnlessTheSourceSaysOtherwise)
{
    const std::string source = "float4x3 m;\nfloat4 main(float4 p : POSITION) : POSITION { return float4(mul(p, m), 1); }\n";
    struct Case {
        const char* pragma;
        uint32_t flags;
        uint32_t registers;
        uint32_t parameterClass;
    } cases[] = {
        {"", d3dx9::ShaderPackMatrixRowMajor, 4, ParameterClass::MatrixRows},
        {"", 0, 3, ParameterClass::MatrixColumns},
        {"#pragma pack_matrix(column_major)\n", d3dx9::ShaderPackMatrixRowMajor, 3, ParameterClass::MatrixColumns},
        {"#pragma pack_matrix(row_major)\n", 0, 4, ParameterClass::MatrixRows},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.pragma) + std::to_string(k.flags));
        CompileOptions options;
        options.flags = k.flags;
        Compiled c = compile(k.pragma + source, "main", "vs_3_0", options);
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        ASSERT_EQ(1u, c.table.size());
        EXPECT_EQ(k.registers, c.table[0].registerCount);
        EXPECT_EQ(k.parameterClass, c.table[0].parameterClass);
        // Packing changes the registers and the class but not the shape: rows and columns stay 4
        // and 3 as declared.
        EXPECT_EQ(4u, c.table[0].rows);
        EXPECT_EQ(3u, c.table[0].columns);
    }
}

// The table and the blob describe a sampler with different enums, ParameterType and SamplerKind.
// The test joins them through the stage number: a constant's registerIndex must be the stage of
// the blob's record.
TEST(ShaderReflection, SamplerKindsAndStages)
{
    const std::string source = "sampler2D a; samplerCUBE b : register(s5); sampler3D c;\n"
                               "float4 main(float3 t : TEXCOORD0) : COLOR0\n"
                               "{ return tex2D(a, t.xy) + texCUBE(b, t) + tex3D(c, t); }\n";
    Compiled c = compile(source, "main", "ps_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    auto table = byName(c);
    EXPECT_EQ(uint32_t(ParameterType::Sampler2D), table["a"].parameterType);
    EXPECT_EQ(uint32_t(ParameterType::SamplerCube), table["b"].parameterType);
    EXPECT_EQ(5u, table["b"].registerIndex);
    EXPECT_EQ(uint32_t(ParameterType::Sampler3D), table["c"].parameterType);
    // Only b has a fixed stage. The other two just need different ones, so the test does not
    // depend on the order in which they are assigned.
    EXPECT_NE(table["a"].registerIndex, table["c"].registerIndex);
    std::map<uint32_t, uint32_t> kinds;
    for (const d3d9::ShaderSamplerRecord& s : c.blob.samplers)
        kinds[s.stage] = s.kind;
    EXPECT_EQ(uint32_t(d3d9::SamplerKind::Cube), kinds[5]);
    EXPECT_EQ(uint32_t(d3d9::SamplerKind::Texture2D), kinds[table["a"].registerIndex]);
    EXPECT_EQ(uint32_t(d3d9::SamplerKind::Volume), kinds[table["c"].registerIndex]);
}

// Semantics are matched without regard to case, and a missing index counts as 0, so position
// becomes POSITION0 and TEXCOORD becomes TEXCOORD0. Struct members and plain parameters land in
// one input list; the returned struct and the out parameters land in one output list.
TEST(ShaderInterface, SemanticsInEveryFormGoByName)
{
    const std::string source =
        "struct VIn { float4 p : position; float2 uv : TEXCOORD; };\n"
        "struct VOut { float4 p : POSITION; float4 c : COLOR1; };\n"
        "VOut main(VIn i, float3 n : NORMAL0, out float size : PSIZE, out float2 t : TEXCOORD3)\n"
        "{ VOut o; o.p = i.p; o.c = float4(n, 1); size = 2; t = i.uv; return o; }\n";
    Compiled c = compile(source, "main", "vs_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    // Keyed by semantic name so that the order of the records does not matter; the value is the
    // number of components, 1 for the float PSIZE and 2 for a float2.
    std::map<std::string, uint32_t> inputs, outputs;
    for (const d3d9::ShaderSemanticRecord& s : c.blob.inputs)
        inputs[d3d9::semanticName(s.usage, s.index)] = s.components;
    for (const d3d9::ShaderSemanticRecord& s : c.blob.outputs)
        outputs[d3d9::semanticName(s.usage, s.index)] = s.components;
    EXPECT_EQ((std::map<std::string, uint32_t>{{"POSITION0", 4}, {"TEXCOORD0", 2}, {"NORMAL0", 3}}), inputs);
    EXPECT_EQ((std::map<std::string, uint32_t>{{"POSITION0", 4}, {"COLOR1", 4}, {"PSIZE0", 1}, {"TEXCOORD3", 2}}),
              outputs);
    // The body is a piece of GLSL with dx9_main as its function. It has no version line and does
    // not touch gl_Position, so whatever builds a full shader from it has to supply both.
    EXPECT_NE(std::string::npos, c.blob.body.find("void dx9_main()"));
    EXPECT_EQ(std::string::npos, c.blob.body.find("gl_Position"));
    EXPECT_EQ(std::string::npos, c.blob.body.find("#version"));
}

// VPOS and VFACE are recorded as ordinary inputs, here in the order of the parameters, and the
// body does not name gl_FragCoord itself.
TEST(ShaderInterface, PixelInputsVposAndVface)
{
    const std::string source = "float4 main(float2 p : VPOS, float face : VFACE) : COLOR0 { return float4(p, face, 1); }\n";
    Compiled c = compile(source, "main", "ps_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    ASSERT_EQ(2u, c.blob.inputs.size());
    EXPECT_EQ(uint32_t(d3d9::ShaderUsage::VPos), c.blob.inputs[0].usage);
    EXPECT_EQ(uint32_t(d3d9::ShaderUsage::VFace), c.blob.inputs[1].usage);
    EXPECT_EQ(std::string::npos, c.blob.body.find("gl_FragCoord"));
}

// The compile as the game makes it, in the helper process (one for every case): the same
// argument checks, then the request, its includes asked for over the socket.
Compiled compileInHelper(const std::string& source, const char* entry, const char* profile,
                         const CompileOptions& options)
{
    // Built on the first call and kept until the program ends, so later calls talk to the same
    // process and would show state left over from an earlier compile.
    static shaderhelper::CompilerProcess process;
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    d3dx9::CompileRequest request;
    d3d9::HResult hr = d3dx9::prepareCompile(source.data(), uint32_t(source.size()), options.macros, options.include,
                                             entry, profile, options.flags, options.name, &code, &errors, &table,
                                             request);
    // The request is sent only when the argument checks pass. Otherwise their result and whatever
    // they put in the outputs are the answer, and the helper is not asked.
    if (d3d9::succeeded(hr))
        hr = d3dx9::compileContained(process, request, &code, &errors, &table);
    return takeOutputs(hr, code, errors, table);
}

// One table of answers: each source compiled in this process gives the result and the message
// (its first line, or the whole text when it is one line; an error naming a.hlsl where none is
// given), and in the helper process the same result, messages, code and table.
TEST(ShaderAnswers, TheHelperAnswersAsTheInProcessCompileDoes)
{
    // One handler serves the whole table and both ways of compiling, so its count of open files
    // must be back at zero after each compile.
    FolderInclude include;
    include.files["lib/common.hlsl"] = "#include \"lib/deep.hlsl\"\nfloat4 tint(float4 c) { return c * g_k; }\n";
    // common.hlsl lies in lib/ and asks for lib/deep.hlsl, which FolderInclude looks up relative
    // to the including file, hence the doubled folder in the key.
    include.files["lib/lib/deep.hlsl"] = "float4 g_k;\n";
    include.files["empty.hlsl"] = "";
    // NAMED has a null value but is still an entry, since the list ends only where the name is
    // null too. The second case needs both macros: without either one it would take the #else
    // branch.
    const d3dx9::Macro macros[] = {{"TINT", "1"}, {"NAMED", nullptr}, {nullptr, nullptr}};
    // A marker recognised by its address, not its text, so it has to be this one array.
    static const char anError[] = "an error naming a.hlsl";
    // Register messages count up to the highest register used: a single constant on c300 needs 301
    // registers, and a sampler on s4 is already the fifth stage where four are allowed.
    struct Case {
        const char* what;
        std::string source;
        const char* entry;
        const char* profile;
        d3d9::HResult hr;
        // An empty text means there must be no messages at all. A null text leaves the wording
        // unchecked, but the helper must still repeat it exactly.
        const char* text; // anError: an error naming a.hlsl
    } cases[] = {
        {"plain", "float4 g_color;\nfloat4 main() : COLOR0 { return g_color; }\n", "main", "ps_3_0", d3d9::D3D_OK, ""},
        {"includes and macros",
         "#include \"empty.hlsl\"\n#include \"lib/common.hlsl\"\nsampler2D s;\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR0 {\n#if TINT && defined(NAMED)\n return tint(tex2D(s, uv));\n"
         "#else\n return 0;\n#endif\n}\n",
         "main", "ps_3_0", d3d9::D3D_OK, ""},
        {"a vertex shader", fixture("layout.hlsl"), "main", "vs_3_0", d3d9::D3D_OK, ""},
        {"a missing include", "#include \"absent.hlsl\"\nfloat4 main() : COLOR0 { return 1; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl(1): error: cannot open include absent.hlsl\n"},
        {"a dropped initialiser", "static const float4 g_c = 1;\nfloat4 g_w = 2;\nfloat4 main() : COLOR0 { return g_w * g_c; }\n",
         "main", "ps_2_0", d3d9::D3D_OK, nullptr},
        {"an attribute glslang does not know", "[unknownattribute] float4 main() : COLOR0 { return 1; }\n", "main",
         "ps_3_0", d3d9::D3D_OK, "a.hlsl(1): warning: 'unknownattribute' : unrecognized attribute\n"},
        {"unknown identifier", "float4 k;\n\n\n\n\n\nfloat4 main() : COLOR0 { return k + nothing; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl(7): error: 'nothing' : unknown variable\n"},
        {"missing entry point", "float4 main() : COLOR0 { return 1; }\n", "other", "ps_3_0", d3d9::E_FAIL,
         "a.hlsl: error: entry point other not found\n"},
        {"int constant", "float4 f;\nint n;\nfloat4 main() : COLOR0 { return f * n; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl(2): error: constant n: only float constants are supported\n"},
        {"bool constant", "bool b;\nfloat4 main() : COLOR0 { return b ? 1 : 0; }\n", "main", "ps_3_0", d3d9::E_FAIL,
         "a.hlsl(1): error: constant b: only float constants are supported\n"},
        {"struct constant", "struct S { float4 a; };\nS s;\nfloat4 main() : COLOR0 { return s.a; }\n", "main",
         "ps_3_0", d3d9::E_FAIL, "a.hlsl(2): error: constant s: struct constants are not supported\n"},
        {"array of arrays", "float4 x[2][2];\nfloat4 main() : COLOR0 { return x[1][1]; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl(1): error: constant x: arrays of arrays are not supported\n"},
        {"matrix input", "float4 main(float3x3 m : TEXCOORD0) : COLOR0 { return m[0].xyzz; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl: error: input TEXCOORD0: only float1 to float4 are supported\n"},
        {"unknown semantic", "float4 main(float2 uv : FOOBAR) : COLOR0 { return uv.xyxy; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl: error: input uv: unknown semantic FOOBAR\n"},
        {"pixel output beyond the targets", "float4 main() : TEXCOORD0 { return 1; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl: error: output TEXCOORD0: pixel shaders write COLOR0 to COLOR3 and DEPTH0\n"},
        {"vpos in a vertex shader", "float4 main(float2 p : VPOS) : POSITION { return p.xyxy; }\n", "main", "vs_3_0",
         d3d9::E_FAIL, "a.hlsl: error: input p: unknown semantic VPOS\n"},
        {"cbuffer", "cbuffer cb { float4 q; };\nfloat4 main() : COLOR0 { return q; }\n", "main", "ps_3_0",
         d3d9::E_FAIL, "a.hlsl(1): error: cbuffer cb: only global constants are supported\n"},
        {"too many vertex samplers", "sampler2D s : register(s4);\nfloat4 main(float4 p : POSITION) : POSITION"
         " { return tex2Dlod(s, p); }\n", "main", "vs_3_0", d3d9::E_FAIL,
         "a.hlsl(1): error: sampler s needs stage 4, vs_3_0 allows 4\n"},
        {"explicit register beyond the budget", "float4 k : register(c300);\nfloat4 main(float4 p : POSITION) :"
         " POSITION { return k; }\n", "main", "vs_3_0", d3d9::E_FAIL,
         "a.hlsl(1): error: constants need 301 registers, vs_3_0 allows 256\n"},
        {"unknown profile", "float4 main() : COLOR0 { return 1; }\n", "main", "ps_4_0", d3d9::D3DERR_INVALIDCALL,
         "unknown profile ps_4_0\n"},
        {"a Direct3D 10 texture",
         "Texture2D t; SamplerState ss;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return t.Sample(ss, uv); }\n",
         "main", "ps_3_0", d3d9::E_FAIL, anError},
        {"an unclosed body", "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return uv.xyxy\n", "main", "ps_3_0",
         d3d9::E_FAIL, anError},
        {"an entry point twice",
         "float4 main(float4 p : POSITION) : POSITION { return p; }\nfloat4 main(float4 p : POSITION) : POSITION"
         " { return p; }\n",
         "main", "ps_3_0", d3d9::E_FAIL, anError},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CompileOptions options;
        options.include = &include;
        options.macros = macros;
        Compiled here = compile(k.source, k.entry, k.profile, options);
        EXPECT_EQ(k.hr, here.hr);
        // Without a newline find gives npos, npos + 1 wraps to 0 and first is empty, so a message
        // that lacks its line end does not pass for an expected line.
        const std::string first = here.messages.substr(0, here.messages.find('\n') + 1);
        // Compares pointers. The exact wording is left open in these cases; only the file name at
        // the start and an error somewhere in the text are required.
        if (k.text == anError) {
            EXPECT_EQ(0u, here.messages.find("a.hlsl")) << here.messages;
            EXPECT_NE(std::string::npos, here.messages.find(": error: ")) << here.messages;
        } else if (k.text) {
            // For an empty expected text the whole output is compared, because first would also be
            // empty for a message without a newline and would hide it.
            EXPECT_EQ(k.text, *k.text ? first : here.messages) << here.messages;
        }
        // Holds for failed compiles too: a file that was opened is closed even when the compile
        // stops on an error.
        EXPECT_EQ(0, include.openFiles);
        Compiled there = compileInHelper(k.source, k.entry, k.profile, options);
        EXPECT_EQ(here.hr, there.hr);
        EXPECT_EQ(here.messages, there.messages);
        // The code must match byte for byte, so the output may not depend on the process it was
        // made in.
        EXPECT_EQ(here.code, there.code);
        EXPECT_EQ(here.names, there.names);
        EXPECT_EQ(0, include.openFiles);
    }
}

// The source, the entry point and the place for the code are required; the errors buffer and the
// table are optional. Each of the first three calls leaves out one required argument and keeps the
// others.
TEST(ShaderMessages, MissingArgumentsAreInvalidCalls)
{
    d3dx9::Buffer* code = nullptr;
    const char source[] = "float4 main() : COLOR0 { return 1; }";
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, d3dx9::compileShader(nullptr, 0, nullptr, nullptr, "main", "ps_3_0", 0,
                                                             &code, nullptr, nullptr));
    // The length leaves out the array's closing zero, which is not part of the source.
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, d3dx9::compileShader(source, sizeof source - 1, nullptr, nullptr, nullptr,
                                                             "ps_3_0", 0, &code, nullptr, nullptr));
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, d3dx9::compileShader(source, sizeof source - 1, nullptr, nullptr, "main",
                                                             "ps_3_0", 0, nullptr, nullptr, nullptr));
    // The refused calls must not have written to the output pointer.
    EXPECT_EQ(nullptr, code);
    // Without an errors buffer or table the compile still works.
    EXPECT_EQ(d3d9::D3D_OK, d3dx9::compileShader(source, sizeof source - 1, nullptr, nullptr, "main", "ps_3_0", 0,
                                                 &code, nullptr, nullptr));
    ASSERT_NE(nullptr, code);
    // Zero shows that the caller held the only reference.
    EXPECT_EQ(0u, code->release());
}

// Includes from memory: the calls it saw, with the data of the including file as parent.
class MemoryInclude : public d3dx9::Include {
public:
    // Looked up by the bare name, with no folders. The address of a file's text also identifies it
    // as a parent, so the entries must not change during a compile.
    std::map<std::string, std::string> files;
    struct Call {
        uint32_t type;
        std::string name;
        std::string parent; // the including file's name, "" for the source
    };
    std::vector<Call> calls;
    int openFiles = 0;

    d3d9::HResult open(d3dx9::IncludeType::Type type, const char* name, const void* parent, const void** data,
                       uint32_t* bytes) override
    {
        // Stays empty when the parent pointer matches no listed text, which is how an include made
        // by the source itself is recorded.
        std::string parentName;
        for (auto& f : files)
            if (f.second.data() == parent)
                parentName = f.first;
        // Recorded before the lookup, so calls counts refused opens as well. The test of a missing
        // include relies on that.
        calls.push_back({type, name, parentName});
        auto found = files.find(name);
        if (found == files.end())
            return d3d9::E_FAIL;
        *data = found->second.data();
        *bytes = uint32_t(found->second.size());
        // Raised only on success, because a refused open is not followed by a close.
        ++openFiles;
        return d3d9::D3D_OK;
    }
    // The text belongs to files, so there is nothing to free; closing only balances the count.
    d3d9::HResult close(const void*) override
    {
        --openFiles;
        return d3d9::D3D_OK;
    }
};

// The parent pointer passed to open must be the very data that open returned for the including
// file; that is how the second call is traced to outer.hlsl. Quotes ask for a Local include and
// angle brackets for a System one.
TEST(ShaderIncludes, NestedIncludesSeeTheirParentAndAreClosed)
{
    MemoryInclude include;
    include.files["outer.hlsl"] = "#include \"inner.hlsl\"\nfloat4 outer() { return inner() * 2; }\n";
    include.files["inner.hlsl"] = "float4 k;\nfloat4 inner() { return k; }\n";
    CompileOptions options;
    options.include = &include;
    Compiled c = compile("#include \"outer.hlsl\"\n#include <inner.hlsl>\nfloat4 main() : COLOR0 { return outer(); }\n",
                         "main", "ps_3_0", options);
    // The second include of inner.hlsl re-declares k: the point is the calls, not the code.
    ASSERT_GE(include.calls.size(), 2u);
    EXPECT_EQ(uint32_t(d3dx9::IncludeType::Local), include.calls[0].type);
    EXPECT_EQ("outer.hlsl", include.calls[0].name);
    EXPECT_EQ("", include.calls[0].parent);
    EXPECT_EQ("inner.hlsl", include.calls[1].name);
    EXPECT_EQ("outer.hlsl", include.calls[1].parent);
    // The third call is checked only if it happened, so the test does not depend on how far a
    // compile with a repeated declaration gets.
    if (include.calls.size() > 2) {
        EXPECT_EQ(uint32_t(d3dx9::IncludeType::System), include.calls[2].type);
        EXPECT_EQ("inner.hlsl", include.calls[2].name);
    }
    // Checked whether or not the compile above succeeded; its result is deliberately not asserted.
    EXPECT_EQ(0, include.openFiles);

    // The log is emptied for a second compile without the repeated include. This one must succeed,
    // and its table shows k, which is declared two files deep.
    include.calls.clear();
    Compiled once = compile("#include \"outer.hlsl\"\nfloat4 main() : COLOR0 { return outer(); }\n", "main", "ps_3_0",
                            options);
    ASSERT_EQ(d3d9::D3D_OK, once.hr) << once.messages;
    EXPECT_EQ(std::string("k"), once.table.at(0).name);
    EXPECT_EQ(0, include.openFiles);
}

TEST(ShaderIncludes, AMissingIncludeIsNamedAndOpenedOnce)
{
    MemoryInclude include;
    include.files["present.hlsl"] = "\n#include \"absent.hlsl\"\n";
    CompileOptions options;
    options.include = &include;
    Compiled c = compile("#include \"present.hlsl\"\nfloat4 main() : COLOR0 { return 1; }\n", "main", "ps_3_0", options);
    EXPECT_EQ(d3d9::E_FAIL, c.hr);
    EXPECT_EQ("present.hlsl(2): error: cannot open include absent.hlsl\n", c.messages.substr(0, c.messages.find('\n') + 1));
    // One call for present.hlsl and one refused call for absent.hlsl; the name is not asked for
    // again.
    ASSERT_EQ(2u, include.calls.size());
    EXPECT_EQ("absent.hlsl", include.calls[1].name);
    EXPECT_EQ(0, include.openFiles);

    // With no include handler at all the same message comes out, now blaming the source under its
    // default name.
    Compiled none = compile("#include \"x.hlsl\"\nfloat4 main() : COLOR0 { return 1; }\n", "main", "ps_3_0");
    EXPECT_EQ(d3d9::E_FAIL, none.hr);
    EXPECT_NE(std::string::npos, none.messages.find("a.hlsl(1): error: cannot open include x.hlsl")) << none.messages;
}

// f0 is level 1, so f31 is level 32, the last one allowed. Its include of f32 is refused before
// the handler is called, which makes 32 calls, f0 to f31. The chain is longer than the limit, so
// f32 does exist and the error comes from the depth, not from a missing file.
TEST(ShaderIncludes, AChainOfIncludesStopsAtTheDepthLimit)
{
    MemoryInclude include;
    for (int i = 0; i < 40; ++i)
        include.files["f" + std::to_string(i) + ".hlsl"] = "#include \"f" + std::to_string(i + 1) + ".hlsl\"\n";
    CompileOptions options;
    options.include = &include;
    Compiled c = compile("#include \"f0.hlsl\"\nfloat4 main() : COLOR0 { return 1; }\n", "main", "ps_3_0", options);
    EXPECT_EQ(d3d9::E_FAIL, c.hr);
    EXPECT_EQ("f31.hlsl(1): error: includes nested deeper than 32 levels at f32.hlsl\n", c.messages);
    EXPECT_EQ(32u, include.calls.size());
    EXPECT_EQ(0, include.openFiles);
}

// A name that is not defined counts as 0 in #if, so b is never read and gets no place in the
// table. EMPTY has an empty value but is defined, which is enough for #ifdef, so c stays beside a.
TEST(ShaderMacros, DefinedNamesAndUndefinedOnes)
{
    const std::string source = "float4 a; float4 b; float4 c;\n"
                               "float4 main() : COLOR0 {\n"
                               "  float4 r = 0;\n"
                               "#if ONE\n  r += a;\n#endif\n"
                               "#if UNDEFINED\n  r += b;\n#endif\n"
                               "#ifdef EMPTY\n  r += c;\n#endif\n"
                               "  return r * SCALE; }\n";
    d3dx9::Macro macros[] = {{"ONE", "1"}, {"EMPTY", ""}, {"SCALE", "2.0"}, {nullptr, nullptr}};
    CompileOptions options;
    options.macros = macros;
    Compiled c = compile(source, "main", "ps_3_0", options);
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    auto table = byName(c);
    EXPECT_EQ(2u, table.size());
    EXPECT_EQ(1u, table.count("a"));
    EXPECT_EQ(1u, table.count("c"));
}

// The bytes alone must be enough to rebuild the compiler's table, with the constants in the same
// order and the profile as its version.
TEST(ShaderBlob, TheCodeGivesTheCompilersTable)
{
    Compiled c = compile(fixture("explicit.hlsl"), "main", "ps_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    d3dx9::ConstantTable* table = nullptr;
    ASSERT_EQ(d3d9::D3D_OK, d3dx9::getShaderConstantTable(c.code.data(), c.code.size(), &table));
    d3dx9::ConstantTableDesc desc;
    ASSERT_EQ(d3d9::D3D_OK, table->getDesc(&desc));
    EXPECT_EQ(d3d9::psVersion(3, 0), desc.version);
    ASSERT_EQ(c.table.size(), desc.constants);
    for (uint32_t i = 0; i < desc.constants; ++i) {
        d3dx9::ConstantDesc d;
        // The count goes in as the room available, here one description, and comes back as the
        // number written.
        uint32_t count = 1;
        ASSERT_EQ(d3d9::D3D_OK, table->getConstantDesc(table->getConstant(nullptr, i), &d, &count));
        const d3dx9::ConstantDesc& e = c.table[i];
        // Compared as text, since the two names live in different tables and their addresses
        // differ.
        EXPECT_STREQ(e.name, d.name);
        EXPECT_EQ(std::vector<uint32_t>({e.registerSet, e.registerIndex, e.registerCount, e.parameterClass,
                                         e.parameterType, e.rows, e.columns, e.elements}),
                  std::vector<uint32_t>({d.registerSet, d.registerIndex, d.registerCount, d.parameterClass,
                                         d.parameterType, d.rows, d.columns, d.elements}));
    }
    // Indices run from 0 to constants - 1; the first one past the end gives null.
    EXPECT_EQ(nullptr, table->getConstant(nullptr, desc.constants));
    d3dx9::ConstantDesc d;
    uint32_t count = 1;
    // The address of a local variable is not a handle this table gave out, so it must be refused.
    int foreign = 0;
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, table->getConstantDesc(&foreign, &d, &count));
    // Comes last because the descs read above hold names that point into the table.
    EXPECT_EQ(0u, table->release());
}

// Data that cannot be read and wrong arguments are told apart: damaged bytes, or null data with a
// size, give D3DXERR_INVALIDDATA, while a missing output pointer gives D3DERR_INVALIDCALL.
TEST(ShaderBlob, DamagedCodeIsInvalidData)
{
    Compiled c = compile(fixture("registers.hlsl"), "main", "vs_3_0");
    ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
    auto invalid = [](const std::vector<uint8_t>& bytes) {
        // Starts as a non-null value that is never dereferenced, so the check for null proves that
        // the failing call cleared the output itself.
        d3dx9::ConstantTable* table = reinterpret_cast<d3dx9::ConstantTable*>(1);
        d3d9::HResult hr = d3dx9::getShaderConstantTable(bytes.data(), bytes.size(), &table);
        return hr == d3d9::D3DXERR_INVALIDDATA && table == nullptr;
    };
    // Cut inside every header field and at every field boundary after it.
    for (size_t size = 0; size < 40; ++size)
        EXPECT_TRUE(invalid(std::vector<uint8_t>(c.code.begin(), c.code.begin() + std::min(size, c.code.size()))))
            << size;
    // One byte short is enough: the end of the data is checked as well as the header.
    EXPECT_TRUE(invalid(std::vector<uint8_t>(c.code.begin(), c.code.end() - 1)));
    std::vector<uint8_t> flipped = c.code;
    // Changes a single bit without changing the length, so a check of sizes alone would let it
    // through.
    flipped.back() ^= 0x01;
    EXPECT_TRUE(invalid(flipped));
    std::vector<uint8_t> version = c.code;
    // A blob marked with the next version number is refused, not read as the current one.
    version[4] = uint8_t(d3d9::ShaderBlobVersion + 1);
    EXPECT_TRUE(invalid(version));
    std::vector<uint8_t> body = c.code;
    body[body.size() - 10] ^= 0x20;
    EXPECT_TRUE(invalid(body));
    // Well-formed for the layer, but a name the table could not hand out as a C string.
    d3d9::ShaderBlob named = c.blob;
    // The length is given because a string made from the literal alone would stop at the zero: 7
    // characters, the zero and 6 more make 14. Read as a C string the name would be cut to
    // g_world.
    named.constants[0].name = std::string("g_world\0Matrix", 14);
    EXPECT_TRUE(invalid(d3d9::writeShaderBlob(named)));
    d3dx9::ConstantTable* table = nullptr;
    EXPECT_EQ(d3d9::D3DXERR_INVALIDDATA, d3dx9::getShaderConstantTable(nullptr, 100, &table));
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, d3dx9::getShaderConstantTable(c.code.data(), c.code.size(), nullptr));
}

// A new buffer is filled with zeros and starts with one reference, held by the caller. addRef
// makes it 2, and the two releases give 1 and 0. The bytes are read before that, as the pointer is
// of no use after the last release.
TEST(ShaderBlob, BuffersHoldTheirBytesAndCount)
{
    d3dx9::Buffer* buffer = nullptr;
    ASSERT_EQ(d3d9::D3D_OK, d3dx9::createBuffer(16, &buffer));
    EXPECT_EQ(16u, buffer->getBufferSize());
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer->getBufferPointer());
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(bytes, bytes + 16));
    EXPECT_EQ(2u, buffer->addRef());
    EXPECT_EQ(1u, buffer->release());
    EXPECT_EQ(0u, buffer->release());
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, d3dx9::createBuffer(4, nullptr));
}

} // namespace
