// The sample game's start, the whole process headless with --frames 3, packed as tools/dev.sh game
// packs it: on Direct3D 9 with valid shader caches and with none, against the same start on
// OpenGL (each of its stages checked in the shader compiler's helpers), also with Mesa's own
// shader cache empty and with no verdict kept. Then checking the caches of the light pre-pass's
// set against compiling the same variants, in this process, and from their files in the helper
// as a cold start does.
#include "core/src/DerivedRecord"
#include "d3d/Device.h"
#include "d3d/ShaderCompiler.h"
#include "d3d/ShaderMacros.h"
#include "platform/PrivateFile.h"
#include "platform/d3d9/ShaderBlob.h"
#include "support/ProcessRunner.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One variant as its cache names it.
struct Variant
{
    std::string file;
    std::string entryPoint;
    uint32_t flags = 0;
    std::string includeFolder;
    std::vector<std::pair<std::string, std::string>> macros;
    std::string profile;
    std::string source;
};

// The variant as its cache's record names it: the first input's lines, then the source's name.
bool variantOf(const core::DerivedRecord& record, Variant& v)
{
    if (record.inputs.size() < 2)
        return false;
    std::vector<std::string> lines;
    std::istringstream text(record.inputs[0].name.c_str());
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // A last line that is empty is not read as one.
    if (lines.size() < 3)
        lines.resize(3);
    if (lines.size() % 2 == 0)
        lines.push_back("");
    v.entryPoint = lines[0];
    v.flags = uint32_t(std::stoul(lines[1]));
    v.includeFolder = lines[2];
    for (size_t i = 3; i + 1 < lines.size(); i += 2)
        v.macros.emplace_back(lines[i], lines[i + 1]);
    v.file = record.inputs[1].name.c_str();
    return true;
}

class Game
{
public:
    static Game& instance()
    {
        static Game game;
        return game;
    }

    // extra adds variables ("NAME=value") after the inherited ones, which they override.
    bool start(std::vector<std::string> args, const std::vector<std::string>& extra = {})
    {
        args.insert(args.begin(), {"--frames", "3"});
        testing_support::ProcessOptions options;
        options.args = args;
        options.directory = folder();
        options.outputPrefix = m_dir.file("run");
        options.timeoutSeconds = 120;
        options.environment = testing_support::sanitizerEnvironment();
        for (const char* variable : {"DELVHOLD_HEADLESS=1", "LC_ALL=C", "SDL_AUDIODRIVER=dummy"})
            options.environment.push_back(variable);
        options.environment.push_back("HOME=" + folder());
        // The game proves its caches with this process's secret, so that the checks below trust them.
        std::string data;
        if (platform::userDataFolder(data))
            options.environment.push_back("XDG_DATA_HOME=" + data);
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        return testing_support::runProcess(DELVHOLD_PATH, options).exitCode == 0;
    }

    void dropCaches() { fs::remove_all(folder() + "/shaders"); }

    // A folder for Mesa's shader cache that no start used yet.
    std::string emptyDriverCache()
    {
        const std::string cache = m_dir.file("mesa-cache");
        fs::remove_all(cache);
        fs::create_directories(cache);
        return cache;
    }

    // The light pre-pass's variants, from the caches of one cold start, their sources loose in
    // the folder this process reads them from (the working folder while it checks).
    const std::vector<Variant>& lightPrePass()
    {
        if (!m_variants.empty())
            return m_variants;
        dropCaches();
        if (!start({"--d3d9"}))
            return m_variants;
        const std::string check = m_dir.file("check");
        fs::create_directories(check + "/shaders");
        fs::copy(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9", check + "/shaders/d3d9", fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(folder() + "/shaders/d3d9")) {
            const std::string bytes = readAll(entry.path().string());
            core::DerivedRecord record;
            const uint8_t* body = nullptr;
            size_t bodyBytes = 0;
            d3d9::ShaderBlob blob;
            Variant v;
            if (!core::readProvenRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes) ||
                d3d9::readShaderBlob(body, bodyBytes, blob) != d3d9::D3D_OK || !variantOf(record, v))
                continue;
            fs::copy_file(entry.path(), check + "/shaders/d3d9/" + entry.path().filename().string());
            const char stage = blob.stage == d3d9::ShaderStage::Pixel ? 'p' : 'v';
            v.profile = std::string(1, stage) + "s_" + std::to_string((blob.profile >> 8) & 0xFF) + "_" +
                        std::to_string(blob.profile & 0xFF);
            v.source = readAll(check + "/" + v.file);
            m_variants.push_back(v);
        }
        return m_variants;
    }
    std::string checkFolder() const { return m_dir.file("check"); }

private:
    Game()
    {
        const std::string tree = m_dir.file("tree");
        fs::copy(std::string(DELVHOLD_DATA_DIR) + "/sample", tree, fs::copy_options::recursive);
        fs::create_directories(tree + "/shaders");
        for (const char* renderer : {"gl", "d3d9"})
            fs::copy(std::string(DELVHOLD_DATA_DIR) + "/shaders/" + renderer, tree + "/shaders/" + renderer,
                     fs::copy_options::recursive);
        fs::create_directories(folder());
        testing_support::ProcessOptions pack;
        pack.args = {tree, folder() + "/delvhold2.dat"};
        pack.environment = testing_support::sanitizerEnvironment();
        pack.outputPrefix = m_dir.file("pack");
        m_packed = testing_support::runProcess(MKDLA2_PATH, pack).exitCode == 0;
    }
    std::string folder() const { return m_dir.file("game"); }

    ScratchDir m_dir;
    bool m_packed = false;
    std::vector<Variant> m_variants;
};

void startLoop(benchmark::State& state, const std::vector<std::string>& args, bool cold)
{
    Game& game = Game::instance();
    if (!cold && !game.start(args)) {
        state.SkipWithError("the sample did not start");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            game.dropCaches();
            state.ResumeTiming();
        }
        if (!game.start(args)) {
            state.SkipWithError("the sample did not start");
            return;
        }
    }
}

void BM_StartOpenGL(benchmark::State& state)
{
    startLoop(state, {}, false);
}
BENCHMARK(BM_StartOpenGL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Every stage compiled by the driver too: Mesa's own cache, which keeps what it compiled
// whatever HOME says, is empty at each start.
void BM_StartOpenGLEmptyDriverCache(benchmark::State& state)
{
    Game& game = Game::instance();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string cache = game.emptyDriverCache();
        state.ResumeTiming();
        if (!game.start({}, {"MESA_SHADER_CACHE_DIR=" + cache})) {
            state.SkipWithError("the sample did not start");
            return;
        }
    }
}
BENCHMARK(BM_StartOpenGLEmptyDriverCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// No verdict kept and Mesa's cache empty: every stage checked and built by the helpers' driver,
// then by the game's.
void BM_StartOpenGLCold(benchmark::State& state)
{
    Game& game = Game::instance();
    for (auto _ : state) {
        state.PauseTiming();
        game.dropCaches();
        const std::string cache = game.emptyDriverCache();
        state.ResumeTiming();
        if (!game.start({}, {"MESA_SHADER_CACHE_DIR=" + cache})) {
            state.SkipWithError("the sample did not start");
            return;
        }
    }
}
BENCHMARK(BM_StartOpenGLCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StartD3D9WarmCaches(benchmark::State& state)
{
    startLoop(state, {"--d3d9"}, false);
}
BENCHMARK(BM_StartD3D9WarmCaches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StartD3D9Cold(benchmark::State& state)
{
    startLoop(state, {"--d3d9"}, true);
}
BENCHMARK(BM_StartD3D9Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The working folder for a benchmark's lifetime.
class InFolder
{
public:
    explicit InFolder(const std::string& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

d3d::ShaderMacros macrosOf(const Variant& v)
{
    d3d::ShaderMacros macros;
    for (const auto& macro : v.macros)
        macros.add(macro.first.c_str(), macro.second.c_str());
    return macros;
}

// The variants from their files, as a start compiles them: every source and include read again.
void compileFiles(const std::vector<Variant>& variants, d3d::CacheUse use)
{
    ++d3d::g_deviceGeneration;
    for (const Variant& v : variants) {
        const d3d::ShaderMacros macros = macrosOf(v);
        d3d::ComPtr<d3dx9::Buffer> code;
        d3d::ComPtr<d3dx9::ConstantTable> table;
        d3d::compileShaderFile(v.file.c_str(), v.entryPoint.c_str(), v.profile.c_str(), v.flags, &macros, nullptr,
                               code, table, use);
    }
}

void BM_CheckLightPrePassCaches(benchmark::State& state)
{
    const std::vector<Variant>& variants = Game::instance().lightPrePass();
    if (variants.empty()) {
        state.SkipWithError("no caches");
        return;
    }
    InFolder in(Game::instance().checkFolder());
    const int compiles = d3d::shaderCompileCount();
    for (auto _ : state)
        compileFiles(variants, d3d::CacheUse::Read);
    if (d3d::shaderCompileCount() != compiles)
        state.SkipWithError("a cache did not serve");
    state.counters["variants"] = double(variants.size());
}
BENCHMARK(BM_CheckLightPrePassCaches)->Unit(benchmark::kMillisecond);

void BM_CompileLightPrePassVariants(benchmark::State& state)
{
    const std::vector<Variant>& variants = Game::instance().lightPrePass();
    if (variants.empty()) {
        state.SkipWithError("no caches");
        return;
    }
    InFolder in(Game::instance().checkFolder());
    for (auto _ : state) {
        for (const Variant& v : variants) {
            const d3d::ShaderMacros macros = macrosOf(v);
            d3d::ComPtr<d3dx9::Buffer> code;
            d3d::ComPtr<d3dx9::ConstantTable> table;
            d3d::compileShaderSource(v.source.c_str(), v.entryPoint.c_str(), v.profile.c_str(), v.flags, code,
                                     table, v.includeFolder.c_str(), &macros);
        }
    }
    state.counters["variants"] = double(variants.size());
}
BENCHMARK(BM_CompileLightPrePassVariants)->Unit(benchmark::kMillisecond);

// The same variants from their files as a cold start compiles them: in the helper, each include
// asked for and served over the socket, the caches written again.
void BM_CompileLightPrePassVariantsInHelper(benchmark::State& state)
{
    const std::vector<Variant>& variants = Game::instance().lightPrePass();
    if (variants.empty()) {
        state.SkipWithError("no caches");
        return;
    }
    InFolder in(Game::instance().checkFolder());
    for (auto _ : state)
        compileFiles(variants, d3d::CacheUse::Rebuild);
    state.counters["variants"] = double(variants.size());
}
BENCHMARK(BM_CompileLightPrePassVariantsInHelper)->Unit(benchmark::kMillisecond);

BENCH_TARGET("BM_StartD3D9WarmCaches", "time", "BM_StartOpenGL", bench::atMost(1.2));
BENCH_COMPARE("BM_CompileLightPrePassVariantsInHelper", "time", "BM_CompileLightPrePassVariants");
BENCH_COMPARE("BM_StartD3D9Cold", "time", "BM_StartOpenGL");
BENCH_COMPARE("BM_StartOpenGLCold", "time", "BM_StartOpenGL");
BENCH_TARGET("BM_CheckLightPrePassCaches", "time", "BM_CompileLightPrePassVariants", bench::atMost(0.05));

} // namespace
