// What the guard rewrites of the Direct3D 9 dialect for glslang, and the globals it refuses.
#include "platform/shaderhelper/SourceGuard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

struct Checked {
    bool ok;
    std::string text, messages;
    std::map<std::string, std::string> places;
    std::set<std::string> uniforms;
};

Checked check(const std::string& source, const char* profile = "ps_3_0")
{
    shaderhelper::SourceGuard guard(nullptr, "d.hlsl");
    Checked c;
    c.ok = guard.check(source.data(), source.size(), nullptr, "main", profile, c.messages);
    c.text = std::string(guard.source());
    c.places = guard.places();
    c.uniforms = guard.entryUniforms();
    return c;
}

} // namespace

TEST(DialectRewrite, RewritesWhatGlslangDoesNotTake)
{
    const std::pair<std::string, std::string> cases[] = {
        // Effect-file textures and sampler states go; the sampler stays.
        {"texture T < string n = \"x\"; >;\nsampler2D s = sampler_state { Texture = <T>; };\n",
         std::string(30, ' ') + "\nsampler2D s " + std::string(34, ' ') + ";\n"},
        // A flat initialiser of an array of vectors is grouped per element.
        {"static const float2 o[2] = { 1, 2, 3, 4 };", "static const float2 o[2] = {{ 1, 2}, { 3, 4 }};"},
        {"static const float2 o[1] = { 1, 2 };", "static const float2 o[1] = {{ 1, 2 }};"},
        // A second list after the first one is left as written; glslang refuses it.
        {"static const float2 o[2] = { 1, 2 } = { 3 };", "static const float2 o[2] = {{ 1, 2 }} = { 3 };"},
        {"static const float2 o[2] = { 1, 2, 3, 4 } o = { 5 };",
         "static const float2 o[2] = {{ 1, 2}, { 3, 4 }} o = { 5 };"},
        // A register of the other stage goes, this stage's keeps its register.
        {"float4 A : register(vs, c5) : register(ps, c2);", "float4 A                    : register(    c2);"},
        // The entry point's uniform parameters are globals just before it.
        {"float4 main(float2 t : TEXCOORD0, uniform float4 k) : COLOR0 { return k; }",
         " uniform float4 k; float4 main(float2 t : TEXCOORD0) : COLOR0 { return k; }"},
    };
    for (const auto& [source, text] : cases) {
        Checked c = check(source);
        EXPECT_TRUE(c.ok) << source << c.messages;
        EXPECT_EQ(text, c.text) << source;
    }
    Checked c = check("float4 main(float2 t : TEXCOORD0, uniform float4 k) : COLOR0 { return k; }");
    EXPECT_EQ(std::set<std::string>{"k"}, c.uniforms);
    c = check("float4 g_a = 1;\n\nfloat4 g_b;\n");
    EXPECT_EQ("d.hlsl(1): warning: constant g_a: its initialiser is dropped; the constant starts undefined\n",
              c.messages);
    EXPECT_EQ((std::map<std::string, std::string>{{"g_a", "d.hlsl(1)"}, {"g_b", "d.hlsl(3)"}}), c.places);
}

TEST(DialectRewrite, RefusesWithFileAndLine)
{
    const std::pair<std::string, const char*> cases[] = {
        {"sampler g_tex;\nfloat g_tex;\n", "d.hlsl(2): error: redefinition of g_tex (first declared at d.hlsl(1))\n"},
        {"struct S { float x; };\nfloat S;\n", "d.hlsl(2): error: redefinition of S (a struct at d.hlsl(1))\n"},
        {"\ncbuffer cb { float4 a; };\n", "d.hlsl(2): error: cbuffer cb: only global constants are supported\n"},
        {"Texture2D t;\n", "d.hlsl(1): error: t: Texture and SamplerState objects are not supported; use sampler2D, "
                           "sampler3D or samplerCUBE\n"},
        {"float4 main(float a, float) : COLOR0 { return a; }\n",
         "d.hlsl(1): error: a parameter of the entry point needs a name\n"},
    };
    for (const auto& [source, message] : cases) {
        Checked c = check(source);
        EXPECT_FALSE(c.ok) << source;
        EXPECT_EQ(message, c.messages) << source;
    }
}
