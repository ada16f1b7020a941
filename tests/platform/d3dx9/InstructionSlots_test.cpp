// The instruction slots and array registers of compiled code against each profile's limits, as
// Direct3D 9 counts them: straight-line code at the limit compiles and one slot past it is an
// error naming the count, the profile and the limit; constant loops count once per trip; arrays
// the code keeps take temporary or constant registers.
#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/d3dx9/ShaderCompile.h"

#include <gtest/gtest.h>

#include <string>

using namespace d3dx9_test;

namespace {

std::string repeat(const std::string& text, uint32_t times)
{
    std::string out;
    for (uint32_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// The first line of the messages, or "" for a shader that compiles.
std::string firstError(const Compiled& compiled)
{
    if (d3d9::succeeded(compiled.hr))
        return "";
    return compiled.messages.substr(0, compiled.messages.find('\n') + 1);
}

TEST(InstructionSlots, StraightLineCodeAtEachProfilesLimitCompilesAndOneSlotMoreDoesNot)
{
    struct Case {
        const char* profile;
        bool pixel, texture;
        uint32_t limit;
        const char* kind;
    } cases[] = {
        {"ps_3_0", true, false, d3d9::PixelShader30InstructionSlots, ""},
        {"ps_3_0", true, true, d3d9::PixelShader30InstructionSlots, ""},
        {"vs_3_0", false, false, d3d9::VertexShader30InstructionSlots, ""},
        {"vs_2_0", false, false, d3d9::VertexShader20InstructionSlots, ""},
        {"ps_2_0", true, false, d3d9::PixelShader20ArithmeticSlots, "arithmetic "},
        {"ps_2_0", true, true, d3d9::PixelShader20TextureSlots, "texture "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.texture ? " samples" : " mads"));
        for (uint32_t count : {c.limit - 1, c.limit})
            EXPECT_EQ("", firstError(compile(straightLine(c.pixel, count, c.texture), "main", c.profile)));
        EXPECT_EQ("a.hlsl: error: the code takes " + std::to_string(c.limit + 1) + " " + c.kind +
                      "instruction slots, " + c.profile + " allows " + std::to_string(c.limit) + "\n",
                  firstError(compile(straightLine(c.pixel, c.limit + 1, c.texture), "main", c.profile)));
    }
}

// What the count reads, each case one slot or more past ps_3_0's limit: a loop with a constant
// trip count costs its body per trip (its counter and test vanish with the unrolling), any other
// loop its body once and its flow control, and the costs of the instructions Direct3D 9 expands.
TEST(InstructionSlots, LoopsCountTheirTripsAndMacroInstructionsTheirSize)
{
    const uint32_t limit = d3d9::PixelShader30InstructionSlots;
    const std::string mad = "    x = x * g_k[0] + g_k[1];\n";
    const std::string head = "float4 g_k[2];\nfloat g_n;\nfloat4 main(float4 t : TEXCOORD0) : COLOR0\n{\n"
                             "    float4 x = t;\n";
    auto slots = [&](uint64_t count) {
        return "a.hlsl: error: the code takes " + std::to_string(count) + " instruction slots, ps_3_0 allows " +
               std::to_string(limit) + "\n";
    };
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    } cases[] = {
        {"a constant loop at the limit", "    for (int i = 0; i < " + std::to_string(limit) + "; ++i)\n" + mad, ""},
        {"one trip more", "    for (int i = 0; i < " + std::to_string(limit + 1) + "; ++i)\n" + mad, slots(limit + 1)},
        {"counted down by twos", "    for (int i = " + std::to_string(2 * limit + 2) + "; i > 0; i -= 2)\n" + mad,
         slots(limit + 1)},
        {"a float counter", "    for (float f = 0.5; f < " + std::to_string(limit + 1) + ".0; f += 1.0)\n" + mad,
         slots(limit + 1)},
        {"nested loops multiply", "    for (int i = 0; i < 32; ++i)\n    for (int j = 0; j < 17; ++j)\n" + mad,
         slots(32 * 17)},
        {"a loop of a billion trips", "    for (int i = 0; i < 1000000000; ++i)\n" + mad, slots(uint64_t(1) << 16)},
        // The body once; the loop and its end, the counter's step, its conversion and test, and the
        // exit branch.
        {"a loop of a constant's trips", "    for (int i = 0; i < g_n; ++i) {\n" + repeat(mad, limit) + "    }\n",
         slots(limit + 6)},
        // pow is scalar: three slots per component.
        {"pow", repeat("    x = pow(x, g_k[0]);\n", limit / 12 + 1), slots((limit / 12 + 1) * 12)},
        // saturate is a modifier; nrm takes three.
        {"normalize and saturate", repeat("    x = saturate(normalize(x));\n", limit / 3 + 1),
         slots((limit / 3 + 1) * 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error, firstError(compile(head + c.body + "    return x;\n}\n", "main", "ps_3_0")));
    }
}

// Arrays the code keeps, as Direct3D 9 keeps them in registers: one it writes in temporaries, one
// it only reads among the float constants (one array however many copies the compiler makes of
// it). A huge one is refused at once.
TEST(InstructionSlots, ArraysTheCodeKeepsStayWithinTheProfilesRegisters)
{
    const std::string main = "float4 main(float4 t : TEXCOORD0) : COLOR0\n{\n";
    auto table = [](int count) {
        std::string values;
        for (int i = 0; i < count; ++i)
            values += std::string(i ? ", " : "") + std::to_string(i) + ".0";
        return "static const float k[" + std::to_string(count) + "] = {" + values + "};\n";
    };
    struct Case {
        const char* what;
        std::string source;
        const char* profile;
        std::string error;
    } cases[] = {
        {"32 written registers", main + "    float4 a[32];\n    for (int i = 0; i < 32; ++i) a[i] = t * i;\n"
                                        "    return a[int(t.x)];\n}\n",
         "ps_3_0", ""},
        {"33 written registers", main + "    float4 a[33];\n    for (int i = 0; i < 33; ++i) a[i] = t * i;\n"
                                        "    return a[int(t.x)];\n}\n",
         "ps_3_0", "a.hlsl: error: arrays need 33 temporary registers, ps_3_0 allows 32\n"},
        {"12 on ps_2_0", main + "    float4 a[13];\n    a[int(t.y)] = t;\n    return a[int(t.x)];\n}\n", "ps_2_0",
         "a.hlsl: error: arrays need 13 temporary registers, ps_2_0 allows 12\n"},
        {"a constant table read twice with the constants",
         "float4 g_c[24];\n" + table(200) + main + "    return k[int(t.x)] + k[int(t.y)] + g_c[int(t.z)];\n}\n",
         "ps_3_0", ""},
        {"one register more",
         "float4 g_c[24];\n" + table(201) + main + "    return k[int(t.x)] + k[int(t.y)] + g_c[int(t.z)];\n}\n",
         "ps_3_0", "a.hlsl: error: constants and constant arrays need 225 registers, ps_3_0 allows 224\n"},
        {"a hundred million floats", main + "    float a[100000000];\n    a[int(t.y)] = t.x;\n"
                                            "    return a[int(t.x)];\n}\n",
         "ps_3_0", "a.hlsl: error: arrays need 100000000 temporary registers, ps_3_0 allows 32\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error, firstError(compile(c.source, "main", c.profile)));
    }
}

// A copy within a register array through indices the code computes costs a mov to read through
// relative addressing and one to write, as on Direct3D 9: the copies that cost the driver a minute
// at the first draw cost their slots here. The rest of the shader (its two indices, the final read,
// the array's start) takes 15.
TEST(InstructionSlots, LoadsAndStoresThroughRelativeAddressingTakeAMoveEach)
{
    auto copies = [](uint32_t count) {
        return "float4 main(float4 t : TEXCOORD0) : COLOR0\n{\n    float4 a[8];\n"
               "    for (int k = 0; k < 8; ++k)\n        a[k] = t;\n    int i = int(t.x);\n    int j = int(t.y);\n" +
               repeat("    a[i] = a[j];\n", count) + "    return a[int(t.z)];\n}\n";
    };
    const uint32_t limit = d3d9::PixelShader30InstructionSlots;
    const uint32_t most = (limit - 15) / 2;
    EXPECT_EQ("", firstError(compile(copies(most), "main", "ps_3_0")));
    EXPECT_EQ("a.hlsl: error: the code takes " + std::to_string(2 * (most + 1) + 15) + " instruction slots, ps_3_0 allows " +
                  std::to_string(limit) + "\n",
              firstError(compile(copies(most + 1), "main", "ps_3_0")));
}

} // namespace
