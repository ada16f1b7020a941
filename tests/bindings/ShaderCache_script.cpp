// The sample game on Direct3D 9 from its archive, started again and again in one folder that
// holds only the archive, on the default file system and on tmpfs: the first start makes
// shaders/d3d9 and fills it without a warning, later starts compile nothing (no cache is written
// again), and a new archive whose common.hlsl changed compiles again exactly its includers.
#include "platform/d3d9/ShaderBlob.h"
#include "support/ScriptTest.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

// A folder below base ("" for the default).
std::unique_ptr<ScriptFolder> folderBelow(const std::string& base)
{
    const char* previous = getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    if (!base.empty())
        setenv("TMPDIR", base.c_str(), 1);
    auto folder = std::make_unique<ScriptFolder>();
    if (!base.empty())
        previous ? setenv("TMPDIR", kept.c_str(), 1) : unsetenv("TMPDIR");
    return folder;
}

// The sample packed as tools/dev.sh game packs it, after edit changed the tree.
void pack(ScriptFolder& folder, const std::function<void(const std::string&)>& edit)
{
    testing_support::TempDir tree;
    fs::copy(SAMPLE_DIR, tree.path(), fs::copy_options::recursive);
    fs::create_directories(tree.file("shaders"));
    for (const char* renderer : {"gl", "d3d9"})
        fs::copy(std::string(SAMPLE_DIR) + "/../shaders/" + renderer, tree.file(std::string("shaders/") + renderer),
                 fs::copy_options::recursive);
    edit(tree.path());
    testing_support::ProcessOptions options;
    options.args = {tree.path(), folder.path("delvhold2.dat")};
    options.environment = testing_support::sanitizerEnvironment();
    options.outputPrefix = folder.path("pack");
    ASSERT_EQ(testing_support::runProcess(MKDLA2_PATH, options).exitCode, 0);
}

// Every cache's write time, by name.
std::map<std::string, fs::file_time_type> caches(ScriptFolder& folder)
{
    std::map<std::string, fs::file_time_type> out;
    const std::string dir = folder.path("shaders/d3d9");
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".d3d9_shader")
                out[entry.path().filename().string()] = entry.last_write_time();
    return out;
}

bool includesCommon(ScriptFolder& folder, const std::string& cache)
{
    const std::string bytes = folder.read("shaders/d3d9/" + cache);
    d3d9::ShaderBlob blob;
    EXPECT_EQ(d3d9::readShaderBlob(bytes.data(), bytes.size(), blob), d3d9::D3D_OK) << cache;
    for (const std::string& name : blob.origin.includes)
        if (name == "common.hlsl")
            return true;
    return false;
}

ScriptRun start(ScriptFolder& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--frames", "3", "--d3d9"});
    ScriptRun run = folder.run(args, {"SDL_AUDIODRIVER=dummy"}, true, 120);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_FALSE(contains(run.out() + run.err(), "WARNING! Could not write shader cache")) << run;
    return run;
}

void startsFrom(const std::string& base)
{
    std::unique_ptr<ScriptFolder> folder = folderBelow(base);
    pack(*folder, [](const std::string&) {});
    ASSERT_FALSE(fs::exists(folder->path("shaders")));

    start(*folder, {});
    const auto first = caches(*folder);
    EXPECT_GE(first.size(), 40u);
    // The notebook set is a part of the light pre-pass's.
    start(*folder, {"--notebook"});
    EXPECT_EQ(caches(*folder), first) << "a start with valid caches wrote some";
    start(*folder, {});
    EXPECT_EQ(caches(*folder), first) << "a start with valid caches wrote some";

    // A new archive with another common.hlsl: its includers compile again, nothing else.
    pack(*folder, [](const std::string& tree) {
        std::ofstream(tree + "/shaders/d3d9/common.hlsl", std::ios::app) << "\n// edited\n";
    });
    start(*folder, {});
    const auto edited = caches(*folder);
    ASSERT_EQ(edited.size(), first.size());
    int includers = 0;
    for (const auto& cache : first) {
        const bool includer = includesCommon(*folder, cache.first);
        includers += includer;
        EXPECT_EQ(edited.at(cache.first) != cache.second, includer) << cache.first;
    }
    EXPECT_GT(includers, 0);
}

TEST(ShaderCacheScript, TheSampleStartsWithoutCompilingOnceItsCachesExist)
{
    startsFrom("");
}

// tmpfs keeps the archive's date of 0, which ext4 cannot.
TEST(ShaderCacheScript, TheSameOnTmpfs)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    startsFrom("/dev/shm");
}

} // namespace
