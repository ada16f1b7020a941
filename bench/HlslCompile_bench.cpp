// compileShader per shader over the HLSL test fixtures (vertex and pixel, with and without
// macros) against glslang's parse and link alone on the same sources and preamble; and a set of
// 20 compilations against the same 20 through getShaderConstantTable of their compiled bytes.
// The first compilation of the process (glslang's built-in tables) is reported on its own. The
// checks made before glslang (the source guard) are timed alone over the same shaders.
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/shaderhelper/SourceGuard.h"

#include "Table.h"

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fixture(const char* name)
{
    std::ifstream file(std::string(DELVHOLD_D3D9_TEST_DATA) + "/shaders/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A material pixel shader with the switches the renderer's shaders have.
const char kMaterial[] =
    "sampler2D g_diffuseMap; sampler2D g_normalMap; sampler2D g_lightBuffer;\n"
    "float4 g_emissiveColor; float g_glossiness; float g_dissolve;\n"
    "float4 main(float2 uv : TEXCOORD0, float4 screen : TEXCOORD1, float3 n : TEXCOORD2) : COLOR0\n"
    "{\n"
    "    float4 light = tex2Dproj(g_lightBuffer, screen);\n"
    "    float4 color = tex2D(g_diffuseMap, uv) * light + g_emissiveColor;\n"
    "#ifdef NORMAL_MAP\n"
    "    color.rgb *= saturate(dot(normalize(tex2D(g_normalMap, uv).xyz * 2 - 1), n));\n"
    "#endif\n"
    "#ifdef DISSOLVE\n"
    "    clip(color.a - g_dissolve);\n"
    "#endif\n"
    "    color.rgb += pow(saturate(light.a), g_glossiness);\n"
    "    return color;\n"
    "}\n";

struct Shader {
    std::string source;
    const char* entry;
    const char* profile;
    std::vector<d3dx9::Macro> macros; // ends with {null, null}
};

std::vector<Shader> makeShaders()
{
    const d3dx9::Macro end = {nullptr, nullptr};
    std::vector<Shader> shaders = {
        {fixture("layout.hlsl"), "main", "vs_3_0", {end}},
        {fixture("registers.hlsl"), "main", "vs_3_0", {end}},
        {fixture("lights.hlsl"), "stencil_vs", "vs_3_0", {end}},
        {fixture("lights.hlsl"), "point_vs", "vs_3_0", {end}},
        {fixture("explicit.hlsl"), "main", "ps_3_0", {end}},
        {fixture("bones.hlsl"), "main", "vs_3_0", {{"BONES", "1"}, end}},
        {fixture("bones.hlsl"), "main", "vs_3_0", {{"BONES", "2"}, end}},
        {kMaterial, "main", "ps_3_0", {end}},
        {kMaterial, "main", "ps_3_0", {{"NORMAL_MAP", "1"}, end}},
        {kMaterial, "main", "ps_3_0", {{"NORMAL_MAP", "1"}, {"DISSOLVE", "1"}, end}},
    };
    return shaders;
}

const std::vector<Shader>& shaders()
{
    static const std::vector<Shader> all = makeShaders();
    return all;
}

// The compiled bytes; both outputs released.
std::vector<uint8_t> taken(d3dx9::Buffer* code, d3dx9::ConstantTable* table)
{
    std::vector<uint8_t> bytes;
    if (code) {
        const uint8_t* p = static_cast<const uint8_t*>(code->getBufferPointer());
        bytes.assign(p, p + code->getBufferSize());
        code->release();
    }
    if (table)
        table->release();
    return bytes;
}

std::vector<uint8_t> compile(const Shader& s)
{
    d3dx9::Buffer* code = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    d3dx9::compileShader(s.source.data(), uint32_t(s.source.size()), s.macros.data(), nullptr, s.entry, s.profile,
                         d3dx9::ShaderPackMatrixRowMajor, &code, nullptr, &table);
    return taken(code, table);
}

// The same through a helper process, as the game compiles: the checks and the compile in the
// helper, the request and the answer between them.
std::vector<uint8_t> compileInHelper(shaderhelper::CompilerProcess& process, const Shader& s)
{
    d3dx9::Buffer* code = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    d3dx9::CompileRequest request;
    if (d3d9::succeeded(d3dx9::prepareCompile(s.source.data(), uint32_t(s.source.size()), s.macros.data(), nullptr,
                                              s.entry, s.profile, d3dx9::ShaderPackMatrixRowMajor, nullptr, &code,
                                              nullptr, &table, request)))
        d3dx9::compileContained(process, request, &code, nullptr, &table);
    return taken(code, table);
}

// The first compilation of the process, before any benchmark runs.
double coldMilliseconds()
{
    static const double cold = [] {
        auto start = std::chrono::steady_clock::now();
        compile(shaders()[0]);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }();
    return cold;
}

void BM_CompileShader(benchmark::State& state)
{
    coldMilliseconds();
    const Shader& s = shaders()[size_t(state.range(0))];
    for (auto _ : state) {
        std::vector<uint8_t> code = compile(s);
        if (code.empty())
            state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(code.data());
    }
}

void BM_CompileShaderInHelper(benchmark::State& state)
{
    static shaderhelper::CompilerProcess process;
    const Shader& s = shaders()[size_t(state.range(0))];
    compileInHelper(process, shaders()[0]); // the helper's start and its glslang tables
    for (auto _ : state) {
        std::vector<uint8_t> code = compileInHelper(process, s);
        if (code.empty())
            state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(code.data());
    }
}

// The first compile of a game: a new helper's start, its glslang tables and the compile, against
// the first in-process compilation (its tables and the compile).
void BM_HelperFirstCompile(benchmark::State& state)
{
    state.counters["in_process_first_ms"] = coldMilliseconds();
    const Shader& s = shaders()[size_t(state.range(0))];
    for (auto _ : state) {
        shaderhelper::CompilerProcess process;
        if (compileInHelper(process, s).empty())
            state.SkipWithError("compile failed");
    }
}

// glslang's HLSL parse and link with compileShader's settings, nothing after.
void BM_GlslangParseLink(benchmark::State& state)
{
    coldMilliseconds();
    const Shader& s = shaders()[size_t(state.range(0))];
    std::string preamble = "#pragma pack_matrix(row_major)\n";
    for (const d3dx9::Macro& m : s.macros)
        if (m.name)
            preamble += std::string("#define ") + m.name + " " + m.definition + "\n";
    const bool pixel = s.profile[0] == 'p';
    const EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
    const EShMessages rules =
        EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
    for (auto _ : state) {
        glslang::TShader shader(stage);
        const char* text = s.source.c_str();
        int length = int(s.source.size());
        const char* name = "bench.hlsl";
        shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
        shader.setPreamble(preamble.c_str());
        shader.setEntryPoint(s.entry);
        shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        shader.setEnvTargetHlslFunctionality1();
        shader.setAutoMapBindings(true);
        shader.setShiftBinding(glslang::EResUbo, 100);
        glslang::TShader::ForbidIncluder includer;
        bool ok = shader.parse(GetDefaultResources(), 100, false, rules, includer);
        glslang::TProgram program;
        program.addShader(&shader);
        ok = ok && program.link(rules) && program.mapIO();
        if (!ok)
            state.SkipWithError("parse or link failed");
    }
}

// The source guard alone, as compileShader runs it first.
void BM_SourceCheck(benchmark::State& state)
{
    const Shader& s = shaders()[size_t(state.range(0))];
    for (auto _ : state) {
        shaderhelper::SourceGuard guard(nullptr, "bench.hlsl");
        std::string messages;
        if (!guard.check(s.source.data(), s.source.size(), s.macros.data(), s.entry, s.profile, messages))
            state.SkipWithError("check failed");
        benchmark::DoNotOptimize(guard.source().data());
    }
}

// 20 compilations, the ten shaders twice: the size of the renderer's default set, whose own
// sources come with the renderer.
void BM_CompileSet(benchmark::State& state)
{
    state.counters["cold_first_ms"] = coldMilliseconds();
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round)
            for (const Shader& s : shaders())
                benchmark::DoNotOptimize(compile(s).data());
    }
}

// The same 20 from their compiled bytes, as the shader cache serves them.
void BM_CachedSet(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> cached;
    for (int round = 0; round < 2; ++round)
        for (const Shader& s : shaders())
            cached.push_back(compile(s));
    for (auto _ : state) {
        for (const std::vector<uint8_t>& code : cached) {
            d3dx9::Buffer* buffer = nullptr;
            d3dx9::createBuffer(uint32_t(code.size()), &buffer);
            std::copy(code.begin(), code.end(), static_cast<uint8_t*>(buffer->getBufferPointer()));
            d3dx9::ConstantTable* table = nullptr;
            if (d3d9::failed(d3dx9::getShaderConstantTable(buffer->getBufferPointer(), buffer->getBufferSize(), &table)))
                state.SkipWithError("cached code refused");
            else
                table->release();
            buffer->release();
        }
    }
}

} // namespace

BENCHMARK(BM_CompileShader)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlslangParseLink)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_COMPARE("BM_CompileShader", "time", "BM_GlslangParseLink");
BENCHMARK(BM_CompileShaderInHelper)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_TARGET("BM_CompileShaderInHelper", "time", "BM_CompileShader", bench::atMost(1.15));
BENCHMARK(BM_HelperFirstCompile)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_COMPARE("BM_HelperFirstCompile", "time", "BM_CompileShader");
BENCHMARK(BM_SourceCheck)->DenseRange(0, 9)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCH_TARGET("BM_SourceCheck", "time", "BM_CompileShader", bench::atMost(0.05));
BENCHMARK(BM_CompileSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedSet)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCH_COMPARE("BM_CompileSet", "time", "BM_CachedSet");
