// Constructs of the Direct3D 9 HLSL that games ship, with the register layout Direct3D 9's
// compiler gives them, or the error that names what the dialect refuses.
#include "platform/d3dx9/D3DX9.h"
#include "platform/d3dx9/ShaderCompile.h"

#include <gtest/gtest.h>

using namespace d3dx9_test;
using d3d9::RegisterSet;

namespace {

// One expected constant table entry: its register set, first register and number of registers. A
// float4x4 at c0 is therefore index 0, count 4.
struct Slot {
    // Uniform parameters of the entry point carry a leading "$" here, as in the compiled table;
    // globals are named as declared.
    const char* name;
    uint32_t set; // RegisterSet
    uint32_t index, count;
};

// One source with its profile and the full outcome expected of it. When compiles is false the
// table is left empty, since the test stops after comparing the error.
struct Construct {
    const char* what;
    const char* source;
    const char* profile;
    // Entries are looked up by name, so their order here does not matter.
    std::vector<Slot> table; // the whole table, by name
    const char* messages;    // the messages exactly (warnings of a success, or the first error line)
    bool compiles;
};

// Short names that keep each row of the table below readable.
const uint32_t F = uint32_t(RegisterSet::Float4), S = uint32_t(RegisterSet::Sampler);

// The textures, in their three spellings, must leave no entry in the table: only k, s and c are
// expected. The sampler s has no register and gets s0, while c stays at its explicit s3.
const char kEffectGlobals[] =
    "texture T;\ntexture2D T2 < string name = \"a.dds\"; >;\ntextureCUBE TC;\nfloat4 k;\n"
    "sampler2D s = sampler_state { Texture = <T>; MinFilter = Linear; AddressU = Clamp; };\n"
    "samplerCUBE c : register(s3) = sampler_state\n{\n    Texture = (TC);\n};\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv) * k + texCUBE(c, uv.xyy); }\n";

// Compiled twice, once per entry point, to show that a register clause counts only for its own
// profile. A lands at c5 for the vertex shader and c2 for the pixel shader, and B, with no clause,
// takes the free c0 in both. C is used only by ps_main, so it is missing from the vertex table.
const char kProfileRegisters[] =
    "float4 A : register(vs, c5) : register(ps, c2);\nfloat4 B;\nfloat4 C : register(ps_3_0, c7);\n"
    "float4 vs_main(float4 p : POSITION) : POSITION { return p + A + B; }\n"
    "float4 ps_main() : COLOR0 { return A + B + C; }\n";

// The rows that compile pin down the register layout and any warnings; those that fail pin down
// the first error line, with its line number in the source. An empty table on a row that compiles
// means that no constant or sampler may be listed.
std::vector<Construct> constructs()
{
    return {
        {"effect globals", kEffectGlobals, "ps_3_0", {{"k", F, 0, 1}, {"s", S, 0, 1}, {"c", S, 3, 1}}, "", true},
        {"SV_Position", "float4 main(float4 p : POSITION) : SV_Position { return p; }\n", "vs_3_0", {}, "", true},
        {"SV_POSITION", "float4 main(float4 p : SV_POSITION) : SV_POSITION { return p; }\n", "vs_2_0", {}, "", true},
        {"SV_Target", "float4 main() : SV_Target { return 1; }\n", "ps_3_0", {}, "", true},
        {"SV_Target0 and 1", "void main(out float4 a : SV_Target0, out float4 b : SV_TARGET1) { a = 1; b = 0; }\n",
         "ps_3_0", {}, "", true},
        {"flat vector array initialiser",
         "static const float2 off[4] = { -0.5, -0.5, 0.5, -0.5,\n -0.5, 0.5, 0.5, 0.5 };\n"
         "float4 main() : COLOR0 { return float4(off[1], off[3]); }\n",
         "ps_2_0", {}, "", true},
        {"flat matrix array initialiser",
         "static const float2x2 m[2] = { 1, 2, 3, 4, 5, 6, 7, 8 };\nfloat4 main() : COLOR0 { return m[1][0].xyxy; }\n",
         "ps_2_0", {}, "", true},
        {"vertex profile register", kProfileRegisters, "vs_3_0", {{"A", F, 5, 1}, {"B", F, 0, 1}}, "", true},
        {"pixel profile register", kProfileRegisters, "ps_3_0", {{"A", F, 2, 1}, {"B", F, 0, 1}, {"C", F, 7, 1}}, "",
         true},
        {"uniform array parameter",
         "sampler2D t;\nfloat4 main(float2 uv : TEXCOORD0, uniform float2 sampleOffsets[4], uniform float k) : COLOR0\n"
         "{ return tex2D(t, uv + sampleOffsets[1]) * k; }\n",
         "ps_2_0", {{"t", S, 0, 1}, {"$sampleOffsets", F, 0, 4}, {"$k", F, 4, 1}}, "", true},
        {"uniform sampler parameter with a register",
         "float4 main(float2 uv : TEXCOORD0, uniform float2 offset, uniform sampler2D inRTT : register(s1)) : COLOR0\n"
         "{ return tex2D(inRTT, uv + offset); }\n",
         "ps_2_0", {{"$offset", F, 0, 1}, {"$inRTT", S, 1, 1}}, "", true},
        {"flat local array initialiser",
         "float4 main(float2 uv : TEXCOORD0) : COLOR0\n{\n"
         "    float2 samples[4] = { -0.326212, -0.405805, -0.840144, -0.07358,\n 0.5, 0.25, 1.0, 0.0 };\n"
         "    float3x2 m[2] = { 1, 2, 3, 4, 5, 6,\n 7, 8, 9, 10, 11, 12 };\n"
         "    return float4(samples[1] + uv, samples[3].x, m[1][2].y);\n}\n",
         "ps_2_0", {}, "", true},
        // mul's sizes are looked up where the language looks names up.
        {"a float1 in another function",
         "float4x4 M;\nfloat f(float1 t) { return t; }\nfloat4 main(float4 t : TEXCOORD0) : COLOR0"
         " { return mul(t, M) + f(t.x); }\n",
         "ps_3_0", {{"M", F, 0, 4}}, "", true},
        {"an array in another function",
         "float4x4 M;\nfloat4 f() { float4 t[2] = { 1, 2, 3, 4, 5, 6, 7, 8 }; return t[1]; }\n"
         "float4 main(float4 t : TEXCOORD0) : COLOR0 { return mul(t, M) + f(); }\n",
         "ps_3_0", {{"M", F, 0, 4}}, "", true},
        {"a parameter named after a global array",
         "float4x4 M;\nfloat4 offsets[4];\nfloat4 f(float4 offsets) { return mul(offsets, M); }\n"
         "float4 main(float4 p : TEXCOORD0) : COLOR0 { return f(p) + offsets[1]; }\n",
         "ps_3_0", {{"M", F, 0, 4}, {"offsets", F, 4, 4}}, "", true},
        {"members of two structs",
         "float4x4 M;\nstruct A { float1 w; };\nstruct B { float4 w; };\n"
         "float4 main(float4 p : TEXCOORD0) : COLOR0 { A a; a.w = p.x; B b; b.w = p; return mul(b.w, M) + a.w.x; }\n",
         "ps_3_0", {{"M", F, 0, 4}}, "", true},
        {"a swizzle of a float1",
         "float4x4 M;\nfloat4 main(float4 position : TEXCOORD0, float1 k : TEXCOORD1) : COLOR0"
         " { return mul(position * k.x, M); }\n",
         "ps_3_0", {{"M", F, 0, 4}}, "", true},
        {"bool constant", "bool UseFog;\nfloat4 main() : COLOR0 { return UseFog ? 1 : 0; }\n", "ps_3_0", {},
         "a.hlsl(1): error: constant UseFog: only float constants are supported\n", false},
        {"int constant", "int n;\nfloat4 main() : COLOR0 { return n; }\n", "ps_3_0", {},
         "a.hlsl(1): error: constant n: only float constants are supported\n", false},
        {"struct constant", "struct L { float4 c; };\nL light;\nfloat4 main() : COLOR0 { return light.c; }\n", "ps_3_0",
         {}, "a.hlsl(2): error: constant light: struct constants are not supported\n", false},
        {"Texture2D object", "Texture2D t;\nSamplerState ss;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0"
                             " { return t.Sample(ss, uv); }\n",
         "ps_3_0", {}, "a.hlsl(1): error: t: Texture and SamplerState objects are not supported; use sampler2D, "
                       "sampler3D or samplerCUBE\n", false},
        {"cbuffer", "\ncbuffer cb { float4 q; };\nfloat4 main() : COLOR0 { return q; }\n", "ps_3_0", {},
         "a.hlsl(2): error: cbuffer cb: only global constants are supported\n", false},
        {"dropped initialisers",
         "float4 g_fog = float4(1, 0, 0, 1);\nstatic const float kHalf = 0.5;\nfloat g_scale : register(c3) = 2.0;\n"
         "float4 main() : COLOR0 { return g_fog * g_scale * kHalf; }\n",
         "ps_3_0", {{"g_fog", F, 0, 1}, {"g_scale", F, 3, 1}},
         "a.hlsl(1): warning: constant g_fog: its initialiser is dropped; the constant starts undefined\n"
         "a.hlsl(3): warning: constant g_scale: its initialiser is dropped; the constant starts undefined\n",
         true},
    };
}

// Picks the entry point from the source text: one that mentions vs_main has two entry points, and
// the first letter of the profile chooses between them. Every other source uses main.
const char* entryOf(const Construct& c)
{
    std::string source = c.source;
    if (source.find("vs_main") != std::string::npos)
        return c.profile[0] == 'v' ? "vs_main" : "ps_main";
    return "main";
}

} // namespace

// Compiles each construct and compares the result with its row. A failing row is checked by its
// error and skips the table, while an unexpected compile error ends the test, as there would be no
// table to read.
TEST(RealHlsl, ConstructsCompileWithDirect3D9sLayout)
{
    for (const Construct& k : constructs()) {
        SCOPED_TRACE(k.what);
        Compiled c = compile(k.source, entryOf(k), k.profile);
        if (!k.compiles) {
            EXPECT_EQ(d3d9::E_FAIL, c.hr);
            // Keeps the text up to and including the first newline, so errors that follow from the
            // first do not matter. Text without a newline gives an empty string, because npos + 1
            // wraps to 0, and that matches none of the expected errors.
            EXPECT_EQ(k.messages, c.messages.substr(0, c.messages.find('\n') + 1)) << c.messages;
            continue;
        }
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        // The whole text is compared, so a row with empty messages also demands that no warning is
        // given.
        EXPECT_EQ(k.messages, c.messages);
        auto table = byName(c);
        // The size check catches entries that should not be there, and the loop below catches
        // missing or misplaced ones.
        EXPECT_EQ(k.table.size(), table.size());
        for (const Slot& slot : k.table) {
            SCOPED_TRACE(slot.name);
            auto found = table.find(slot.name);
            ASSERT_NE(found, table.end());
            EXPECT_EQ(slot.set, found->second.registerSet);
            EXPECT_EQ(slot.index, found->second.registerIndex);
            EXPECT_EQ(slot.count, found->second.registerCount);
        }
    }
}

// Direct3D 9 names every uniform parameter of the entry point "$name" and gives them registers in
// the order they are declared, wherever the other parameters stand.
TEST(RealHlsl, EntryUniformParametersKeepTheirOrderAndName)
{
    // Parameters and body are kept apart so that the test can wrap them in the same main with a
    // global g in front.
    struct Order {
        const char* parameters;
        const char* body;
        std::vector<Slot> table; // registers after g's
    };
    // The same uniforms are placed after, between and before the varying parameters, and also with
    // names out of alphabetical order, a matrix, an array and a default value. Wide types push
    // later ones along: c, then a float4x4 b, then a gives offsets 0, 1 and 5.
    const Order orders[] = {
        {"float4 p : POSITION, out float4 o : POSITION, uniform float4 a, uniform float4 b, uniform float4 c",
         "o = p + a + b + c + g;", {{"$a", F, 0, 1}, {"$b", F, 1, 1}, {"$c", F, 2, 1}}},
        {"uniform float4 a, float4 p : POSITION, uniform float4 b, out float4 o : POSITION, uniform float4 c",
         "o = p + a + b + c + g;", {{"$a", F, 0, 1}, {"$b", F, 1, 1}, {"$c", F, 2, 1}}},
        {"uniform float4 c, uniform float4x4 b, uniform float4 a, float4 p : POSITION, out float4 o : POSITION",
         "o = mul(p + a + c + g, b);", {{"$c", F, 0, 1}, {"$b", F, 1, 4}, {"$a", F, 5, 1}}},
        {"float4 p : POSITION, uniform float4 a = float4(1, 2, 3, 4), out float4 o : POSITION, uniform float4 b[2], "
         "uniform float4 c",
         "o = p + a + b[1] + c + g;", {{"$a", F, 0, 1}, {"$b", F, 1, 2}, {"$c", F, 3, 1}}},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.parameters);
        // Each body uses g, and g is expected at c0 ahead of the parameters, which shifts every
        // expected offset by one.
        std::string source = std::string("float4 g;\nvoid main(") + order.parameters +
                             ")\n{\n    " + order.body + "\n}\n";
        Compiled c = compile(source, "main", "vs_3_0");
        ASSERT_EQ(d3d9::D3D_OK, c.hr) << c.messages;
        auto table = byName(c);
        // The one extra entry is g.
        EXPECT_EQ(order.table.size() + 1, table.size());
        EXPECT_EQ(0u, table["g"].registerIndex);
        for (const Slot& slot : order.table) {
            SCOPED_TRACE(slot.name);
            auto found = table.find(slot.name);
            // On failure the message lists every entry of the table as name@register, which shows
            // whether a parameter was dropped or given another name.
            ASSERT_NE(found, table.end()) << [&] { std::string t; for (auto& e : table) t += e.first + "@" + std::to_string(e.second.registerIndex) + " "; return t; }();
            // The offset counts from the register after g. In the third order $c is expected at
            // c1, $b at c2 to c5 and $a at c6.
            EXPECT_EQ(slot.index + 1, found->second.registerIndex);
            EXPECT_EQ(slot.count, found->second.registerCount);
        }
    }
}
