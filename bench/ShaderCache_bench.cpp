// Twenty shaders (ten macro variants of a vertex and a pixel entry point) built through
// d3d::VertexShader and d3d::PixelShader from a warm compile cache, against the same twenty
// compiled from their text with no cache. The device is the tests' fake of the layer, so both
// sides pay the same for shader creation and the difference is HLSL compilation.
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/Shaders.h"
#include "support/d3d/FakeD3D9.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times two routes from one HLSL text to the same shader objects. variants() makes the macro sets;
// the warm route passes them to buildFromFiles with a file name, the other turns each set into
// #define lines through withDefines and compiles the joined text with no macro list. Setup gives
// each benchmark its own fake device and a scratch folder that is also the working folder, where
// the relative file name resolves. Setup and the first, cache-filling build stay outside the timed
// loops.
const char* const kSource = R"(
float4x4 g_viewProjMatrix;
float4x4 g_worldMatrix;
float3x4 g_skinningMatrices[32];
float4 g_emissiveColor;
float g_glossiness;
sampler2D g_diffuseMap;
sampler2D g_normalMap;

struct VertexOut { float4 position : POSITION; float2 uv : TEXCOORD0; float3 normal : TEXCOORD1; };

VertexOut main_vs(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,
                  float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES)
{
    VertexOut o;
    float4 p = position;
#ifdef SKINNING
    float3 s = mul(g_skinningMatrices[int(indices.x)], position) * weights.x
             + mul(g_skinningMatrices[int(indices.y)], position) * weights.y;
    p = float4(s, 1);
#endif
    o.position = mul(mul(p, g_worldMatrix), g_viewProjMatrix);
    o.uv = uv;
    o.normal = mul(normal, (float3x3)g_worldMatrix);
    return o;
}

float4 main_ps(float2 uv : TEXCOORD0, float3 normal : TEXCOORD1) : COLOR
{
    float4 c = tex2D(g_diffuseMap, uv);
#ifdef NORMAL_MAP
    normal = normalize(normal + tex2D(g_normalMap, uv).xyz * 2 - 1);
#endif
#ifdef EMISSIVE
    c += g_emissiveColor;
#endif
#ifdef GLOSS
    c *= pow(saturate(normal.z), g_glossiness);
#endif
    return c * saturate(normal.z * 0.5 + 0.5);
}
)";

const char* const kMacroNames[] = {"SKINNING", "NORMAL_MAP", "EMISSIVE", "GLOSS"};

// Ten distinct subsets of the four macros.
std::vector<d3d::ShaderMacros> variants()
{
    std::vector<d3d::ShaderMacros> list;
    // Bit i of the counter selects kMacroNames[i]: 5 is binary 0101, so SKINNING and EMISSIVE.
    // Counting stops at 9 (1001), so EMISSIVE and GLOSS, bits 2 and 3, never meet in one set.
    for (int bits = 0; bits < 10; ++bits) {
        d3d::ShaderMacros macros;
        for (int i = 0; i < 4; ++i)
            if (bits & (1 << i))
                macros.define(kMacroNames[i]);
        list.push_back(macros);
    }
    return list;
}

// The defines must come before kSource, whose #ifdef blocks test them; an empty set gives kSource
// unchanged.
std::string withDefines(const d3d::ShaderMacros& macros)
{
    std::string text;
    for (int i = 0; i < macros.size(); ++i)
        text += std::string("#define ") + macros[i].name.c_str() + " 1\n";
    return text + kSource;
}

struct Setup
{
    Setup()
    {
        // The caps are filled in before Direct3D and the device are created, so that neither can
        // read the shader versions too early.
        world.caps.vertexShaderVersion = d3d9::vsVersion(3, 0);
        world.caps.pixelShaderVersion = d3d9::psVersion(3, 0);
        d3d = std::make_unique<d3d::Direct3D>(testing_support::fakeLoaderOptions(world));
        device = std::make_unique<d3d::Device>(nullptr, 64, 64, 0, d3d::Device::Windowed);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a shader opens it.
        std::ofstream(dir.file(path)) << kSource;
        // A shader file is the game's: the scratch folder is the game's folder while this lives.
        std::filesystem::current_path(dir.file("."));
    }
    // Runs before the members are destroyed, so the process has left the scratch folder by the
    // time dir goes.
    ~Setup() { std::filesystem::current_path(previous); }

    // Declared first and so destroyed last: device, then d3d, go before the world they were built
    // on.
    testing_support::FakeWorld world;
    std::unique_ptr<d3d::Direct3D> d3d;
    std::unique_ptr<d3d::Device> device;
    ScratchDir dir;
    // Initialised before the constructor's body runs, so it holds the folder from before the
    // switch.
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::string path = "mesh.hlsl";
};

void buildFromFiles(const std::string& path, const std::vector<d3d::ShaderMacros>& list)
{
    for (const d3d::ShaderMacros& macros : list) {
        d3d::VertexShader vs(path.c_str(), "main_vs", &macros, d3d::Shader::FromFile);
        d3d::PixelShader ps(path.c_str(), "main_ps", &macros, d3d::Shader::FromFile);
        benchmark::DoNotOptimize(vs.getShader());
        benchmark::DoNotOptimize(ps.getShader());
    }
}

void BM_ShadersWarmCache(benchmark::State& state)
{
    Setup setup;
    const std::vector<d3d::ShaderMacros> list = variants();
    buildFromFiles(setup.path, list); // warms the cache
    for (auto _ : state)
        buildFromFiles(setup.path, list);
}
BENCHMARK(BM_ShadersWarmCache)->Unit(benchmark::kMillisecond);

void BM_ShadersNoCache(benchmark::State& state)
{
    Setup setup;
    // Joined before the loop, so that building the strings is not timed.
    std::vector<std::string> texts;
    for (const d3d::ShaderMacros& macros : variants())
        texts.push_back(withDefines(macros));
    for (auto _ : state) {
        for (const std::string& text : texts) {
            d3d::VertexShader vs(text.c_str(), "main_vs", nullptr, 0);
            d3d::PixelShader ps(text.c_str(), "main_ps", nullptr, 0);
            benchmark::DoNotOptimize(vs.getShader());
            benchmark::DoNotOptimize(ps.getShader());
        }
    }
}
BENCHMARK(BM_ShadersNoCache)->Unit(benchmark::kMillisecond);

// The bound is a ratio: if the uncached build takes 100 ms, the warm one may take 10.
BENCH_TARGET("BM_ShadersWarmCache", "time", "BM_ShadersNoCache", bench::atMost(0.1));

} // namespace
