// The start of a game that ships 20 source textures (1024 x 1024 TGA) and 5 OBJ models in its
// archive, the whole process headless on OpenGL with --frames 3: its second start (every
// converted file's key matches) against the same game shipping the converted files themselves,
// and its first start for comparison; its start on Direct3D 9 right after one on OpenGL in the
// same folder against a second start on Direct3D 9 (both renderers' textures are the same files).
// Then, in this process, checking the 25 keys against converting the 25 assets.
#include "core/src/ArchiveFileSystem"
#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/ModelAssetProcessor.h"
#include "engine/assets/TextureAssetProcessorSquish.h"
#include "support/Dla2Builder.h"
#include "support/ProcessRunner.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The boot script repeats these counts as its loop limits, 0 to 19 and 0 to 4, so a change here
// needs one there too.
const int kTextures = 20;
const int kModels = 5;

// Binary mode keeps shaders and converted files byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two digits, as the script's own format has it: number 3 with "tga" is textures/t03.tga. Model
// names carry no padding.
std::string textureName(int i, const char* extension)
{
    char name[64];
    snprintf(name, sizeof(name), "textures/t%02d.%s", i, extension);
    return name;
}

std::string modelName(int i, const char* extension)
{
    return "models/m" + std::to_string(i) + "." + extension;
}

// A 1024 x 1024 32-bit TGA: smooth gradients under a little noise, as a painted texture packs.
std::string texture(int seed)
{
    // The 18-byte header says uncompressed true colour, 32 bits per pixel, 8 of them alpha, rows
    // from the top. Width and height are stored low byte first: 1024 becomes 0 and 4.
    const int size = 1024;
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = bytes[14] = char(size & 0xFF);
    bytes[13] = bytes[15] = char(size >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28;
    bytes.reserve(18 + size_t(size) * size * 4);
    // Unsigned arithmetic wraps, so the sequence is well defined and the same for a given seed.
    // The textures therefore come out identical in each run.
    uint32_t noise = uint32_t(seed) * 2654435761u + 1;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0 to 15. The low bits of such a generator repeat after short
            // periods and would show as a pattern.
            const int n = int(noise >> 28);
            // Bytes go blue, green, red, alpha. Dividing by 4 spreads one ramp of 0 to 255 over
            // the 1024 pixels; the mask wraps sums beyond 255. Red gets no noise.
            bytes.push_back(char((x / 4 + seed * 13 + n) & 0xFF));
            bytes.push_back(char((y / 4 + n) & 0xFF));
            bytes.push_back(char(((x + y) / 8 + seed) & 0xFF));
            bytes.push_back(char(255));
        }
    }
    return bytes;
}

// A wavy grid of 64 x 64 vertices.
std::string model(int seed)
{
    // Gives 4,096 vertices and 63 x 63 x 2 = 7,938 triangles. Heights run from 0 to 0.10 and shift
    // with the seed, so the models differ from one another.
    std::ostringstream obj;
    const int n = 64;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            obj << "v " << x * 0.1 << " " << ((x * 7 + z * 3 + seed) % 11) * 0.01 << " " << z * 0.1 << "\n";
    for (int z = 0; z + 1 < n; ++z) {
        for (int x = 0; x + 1 < n; ++x) {
            // OBJ indices start at 1. For z = 1 and x = 2, a is 67 and the cell becomes the faces
            // 67 68 131 and 68 132 131, both wound the same way.
            const int a = z * n + x + 1;
            obj << "f " << a << " " << a + 1 << " " << a + n << "\n";
            obj << "f " << a + 1 << " " << a + n + 1 << " " << a + n << "\n";
        }
    }
    return obj.str();
}

// Boot script of all the games here. It asks for the source names, .tga and .obj, even where the
// archive ships the converted files. It draws each texture once per frame, 20 of 16 pixels across
// the 320-pixel window, and ends the process itself after the given number of frames.
const char* const kBoot = R"(
local args = sys.args()
local maxFrames = 3
local engine = "opengl"
for i = 1, #args do
    if args[i] == "--frames" then maxFrames = tonumber(args[i + 1]) end
    if args[i] == "--d3d9" then engine = "d3d9" end
end
EngineSystems.create({renderEngine = engine, width = 320, height = 240})
local renderer = Renderer.active()
local textures = {}
for i = 0, 19 do
    textures[#textures + 1] = RenderableTexture.load(string.format("textures/t%02d.tga", i))
end
local scene = Scene.createSimpleScene()
for i = 0, 4 do
    Model.load("models/m" .. i .. ".obj"):instantiate(scene)
end
scene:createLight("point", {1, 1, 1}, {3, 4, -3}, 20)
local camera = Camera.create(1.2, 0.75, 0.1, 100)
camera:setPosition(3, 4, -4)
camera:lookAt(3, 0, 3)
local frames = 0
sys.displayFunc(function()
    renderer:beginRender()
    renderer:renderScene(scene, camera)
    ImmediateMode.beginDraw()
    for i, t in ipairs(textures) do
        ImmediateMode.drawImage(t, (i - 1) * 16, 0, 0, 0, 16, 16, "ffffff")
    end
    ImmediateMode.endDraw()
    renderer:endRender()
    frames = frames + 1
    if frames >= maxFrames then sys.exit() end
end)
)";

// Prepares three game folders once and starts the game in them for the benchmarks. sources() and
// switched() hold the same archive of source assets; converted() holds an archive made from what
// the first start in sources() wrote. The folders keep their state between benchmarks, so one that
// deletes converted files has to leave them made again.
class Games
{
public:
    static Games& instance()
    {
        static Games games;
        return games;
    }

    // Runs the game as a child process and returns when it has ended, so timing this call times a
    // whole start. The folder is the child's working directory, which is why converted files
    // appear beside its archive. A failed start prints the child's output and returns false.
    bool start(const std::string& folder, bool d3d9 = false)
    {
        testing_support::ProcessOptions options;
        options.args = {"--frames", "3"};
        if (d3d9)
            options.args.push_back("--d3d9");
        options.directory = folder;
        options.outputPrefix = m_dir.file("run");
        options.timeoutSeconds = 300;
        options.environment = testing_support::sanitizerEnvironment();
        for (const char* variable : {"DELVHOLD_HEADLESS=1", "LC_ALL=C", "SDL_AUDIODRIVER=dummy"})
            options.environment.push_back(variable);
        // HOME points into the game's folder too, so what the child looks up through it does not
        // depend on the user's own home.
        options.environment.push_back("HOME=" + folder);
        const testing_support::ProcessResult result = testing_support::runProcess(DELVHOLD_PATH, options);
        if (result.exitCode != 0)
            fprintf(stderr, "the game in %s did not start:\n%s%s\n", folder.c_str(), result.out.c_str(),
                    result.err.c_str());
        return result.exitCode == 0;
    }

    // What the game's folder gains at a start.
    void dropConverted(const std::string& folder)
    {
        // A folder that does not exist is no error here. The archive and everything outside these
        // two folders stay, so the next start has its sources and redoes the assets alone.
        fs::remove_all(folder + "/textures");
        fs::remove_all(folder + "/models");
    }

    std::string sources() const { return m_dir.file("sources"); }
    // The same game, started on both renderers.
    std::string switched() const { return m_dir.file("switched"); }
    std::string converted() const { return m_dir.file("converted"); }
    bool ready() const { return m_ready; }

private:
    Games()
    {
        // Holds the script and the shaders of both renderers. The two archives below start as
        // copies, so neither picks up the other's assets.
        testing_support::Dla2Builder shared;
        shared.add("init.lua", kBoot);
        for (const char* renderer : {"gl", "d3d9"}) {
            for (const auto& entry : fs::directory_iterator(std::string(DELVHOLD_DATA_DIR) + "/shaders/" + renderer))
                shared.add(std::string("shaders/") + renderer + "/" + entry.path().filename().string(),
                           readAll(entry.path().string()));
        }

        testing_support::Dla2Builder withSources = shared;
        for (int i = 0; i < kTextures; ++i)
            withSources.add(textureName(i, "tga"), texture(i));
        for (int i = 0; i < kModels; ++i)
            withSources.add(modelName(i, "obj"), model(i));
        fs::create_directories(sources());
        withSources.writeTo(sources() + "/delvhold2.dat");
        fs::create_directories(switched());
        withSources.writeTo(switched() + "/delvhold2.dat");
        // Its shaders compiled and its assets converted for both renderers.
        if (!start(sources()) || !start(switched()) || !start(switched(), true))
            return;

        // The same game with what its first start converted in place of the sources.
        testing_support::Dla2Builder withConverted = shared;
        // Reads what the start in sources() left on disk, so this has to come after that start has
        // succeeded.
        for (int i = 0; i < kTextures; ++i)
            withConverted.add(textureName(i, "dds"), readAll(sources() + "/" + textureName(i, "dds")));
        for (int i = 0; i < kModels; ++i)
            withConverted.add(modelName(i, "model"), readAll(sources() + "/" + modelName(i, "model")));
        fs::create_directories(converted());
        withConverted.writeTo(converted() + "/delvhold2.dat");
        // This start is also the folder's untimed first one, so the timed starts there are
        // repeats, as they are in sources(). Any failed start before it leaves m_ready false, and
        // the benchmarks then skip.
        m_ready = start(converted());
    }

    ScratchDir m_dir;
    bool m_ready = false;
};

// Times whole starts in the folder. With fresh set, the converted files are deleted while the
// clock is paused, so the start pays for conversion but not for the deletion. Callers evaluate the
// folder through Games::instance(), which puts the preparation ahead of the loop.
void startLoop(benchmark::State& state, const std::string& folder, bool fresh)
{
    Games& games = Games::instance();
    if (!games.ready()) {
        state.SkipWithError("the game did not start");
        return;
    }
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            games.dropConverted(folder);
            state.ResumeTiming();
        }
        if (!games.start(folder)) {
            state.SkipWithError("the game did not start");
            return;
        }
    }
}

void BM_AssetStartSecond(benchmark::State& state)
{
    // The constructor has already started this game once, so its converted files are there and the
    // start has keys to check, nothing to convert.
    startLoop(state, Games::instance().sources(), false);
}
// Wall clock, because the work happens in a child process that this process's own CPU time leaves
// out. A repetition times a single start, which gives three separate samples.
BENCHMARK(BM_AssetStartSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_AssetStartShippedConverted(benchmark::State& state)
{
    startLoop(state, Games::instance().converted(), false);
}
BENCHMARK(BM_AssetStartShippedConverted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// A start on Direct3D 9, right after one on OpenGL (untimed) or after one on Direct3D 9.
void switchLoop(benchmark::State& state, bool afterOpenGL)
{
    Games& games = Games::instance();
    if (!games.ready()) {
        state.SkipWithError("the game did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The flag is inverted because start() takes "on Direct3D 9": afterOpenGL true passes
        // false and starts on OpenGL. Both variants make an untimed start first, so they differ in
        // nothing but its renderer.
        const bool before = games.start(games.switched(), !afterOpenGL);
        state.ResumeTiming();
        if (!before || !games.start(games.switched(), true)) {
            state.SkipWithError("the game did not start");
            return;
        }
    }
}

void BM_AssetStartD3D9AfterOpenGL(benchmark::State& state)
{
    switchLoop(state, true);
}
BENCHMARK(BM_AssetStartD3D9AfterOpenGL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_AssetStartD3D9Second(benchmark::State& state)
{
    switchLoop(state, false);
}
BENCHMARK(BM_AssetStartD3D9Second)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_AssetStartFirst(benchmark::State& state)
{
    // Uses the same folder as the second-start benchmark. The timed start converts the assets
    // again, so the folder is left as it was found.
    startLoop(state, Games::instance().sources(), true);
}
BENCHMARK(BM_AssetStartFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The game's archive mounted, its folder the working folder, the processors an OpenGL start
// registers.
class InGame
{
public:
    // The working folder is saved and the archive opened before the folder changes. The processors
    // go in last, and processAll relies on both being registered.
    explicit InGame(const std::string& folder)
        : m_previous(fs::current_path()), m_archive((folder + "/delvhold2.dat").c_str())
    {
        fs::current_path(folder);
        core::FileSystem::mount(&m_archive, 0);
        engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "tga",
                                       new engine::TextureAssetProcessorSquish);
        engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Model, "obj",
                                       new engine::ModelAssetProcessor);
    }
    // Unmounts in the body, while m_archive still exists; the members are destroyed after it.
    ~InGame()
    {
        core::FileSystem::unmount(&m_archive);
        fs::current_path(m_previous);
    }

    // Takes all 25 assets through their processors by relative name. The same call converts or
    // merely checks, depending on which converted files the working folder holds.
    void processAll()
    {
        using Type = engine::AssetProcessor::AssetType;
        for (int i = 0; i < kTextures; ++i) {
            const std::string name = textureName(i, "tga");
            engine::findAssetProcessor(Type::Texture, name.c_str())->process(name.c_str());
        }
        for (int i = 0; i < kModels; ++i) {
            const std::string name = modelName(i, "obj");
            engine::findAssetProcessor(Type::Model, name.c_str())->process(name.c_str());
        }
    }

private:
    fs::path m_previous;
    core::ArchiveFileSystem m_archive;
};

void BM_CheckAssetKeys(benchmark::State& state)
{
    if (!Games::instance().ready()) {
        state.SkipWithError("the game did not start");
        return;
    }
    InGame game(Games::instance().sources());
    // An untimed pass that converts whatever is missing or out of date. The counter is read after
    // it, so a later change can come from the timed passes alone.
    game.processAll();
    const int conversions = engine::assetConversionCount();
    for (auto _ : state)
        game.processAll();
    // A conversion inside the loop would make the figure a mix of checking and converting, so the
    // result is marked as an error.
    if (engine::assetConversionCount() != conversions)
        state.SkipWithError("a key did not match");
}
BENCHMARK(BM_CheckAssetKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConvertAssets(benchmark::State& state)
{
    if (!Games::instance().ready()) {
        state.SkipWithError("the game did not start");
        return;
    }
    InGame game(Games::instance().sources());
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied with the clock paused before each pass; otherwise the second and third would
        // find matching keys and measure checking.
        Games::instance().dropConverted(Games::instance().sources());
        state.ResumeTiming();
        game.processAll();
    }
}
BENCHMARK(BM_ConvertAssets)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bounds are ratios of times. With 2.0 s for the shipped converted game, a second start may
// take 2.2 s; with 1,000 ms to convert the assets, checking their keys may take 50 ms. The first
// start is listed for comparison, without a bound.
BENCH_TARGET("BM_AssetStartSecond", "time", "BM_AssetStartShippedConverted", bench::atMost(1.1));
BENCH_COMPARE("BM_AssetStartFirst", "time", "BM_AssetStartShippedConverted");
BENCH_TARGET("BM_AssetStartD3D9AfterOpenGL", "time", "BM_AssetStartD3D9Second", bench::atMost(1.1));
BENCH_TARGET("BM_CheckAssetKeys", "time", "BM_ConvertAssets", bench::atMost(0.05));

} // namespace
