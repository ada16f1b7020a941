// The sample game on Direct3D 9 from its archive, started again and again in one folder that
// holds only the archive, on the default file system and on tmpfs: the first start makes
// shaders/d3d9 and fills it without a warning, later starts compile nothing (no cache is written
// again), and a new archive whose common.hlsl changed compiles again exactly its includers.
#include "core/src/DerivedRecord"
#include "platform/PrivateFile.h"
#include "platform/d3d9/ShaderBlob.h"
#include "support/ScriptTest.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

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

// The write time of every file of the extension in the folder below the game's, by name.
std::map<std::string, fs::file_time_type> written(ScriptFolder& folder, const char* below, const char* extension)
{
    std::map<std::string, fs::file_time_type> out;
    const std::string dir = folder.path(below);
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == extension)
                out[entry.path().filename().string()] = entry.last_write_time();
    return out;
}

// Every Direct3D 9 cache, by name.
std::map<std::string, fs::file_time_type> caches(ScriptFolder& folder)
{
    return written(folder, "shaders/d3d9", ".d3d9_shader");
}

bool includesCommon(ScriptFolder& folder, const std::string& cache)
{
    const std::string bytes = folder.read("shaders/d3d9/" + cache);
    core::DerivedRecord record;
    EXPECT_TRUE(core::readProvenRecord(bytes.data(), bytes.size(), record)) << cache;
    // The variant and the source come first, then the includes.
    for (int i = 2; i < record.inputs.size(); ++i)
        if (record.inputs[i].name == "common.hlsl")
            return true;
    return false;
}

// The games started prove their caches with this process's secret, so that it can read them.
std::string sharedSecret()
{
    std::string folder;
    EXPECT_TRUE(platform::userDataFolder(folder));
    return "XDG_DATA_HOME=" + folder;
}

ScriptRun start(ScriptFolder& folder, std::vector<std::string> args, const std::string& libraryPath = "")
{
    args.insert(args.begin(), {"--frames", "3", "--d3d9"});
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", sharedSecret()};
    if (!libraryPath.empty())
        env.push_back("LD_LIBRARY_PATH=" + libraryPath);
    ScriptRun run = folder.run(args, env, true, 120);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_FALSE(contains(run.out() + run.err(), "WARNING! Could not write shader cache")) << run;
    return run;
}

void startsFrom(const std::string& base)
{
    std::unique_ptr<ScriptFolder> folder = testing_support::makeTempBelow<ScriptFolder>(base);
    pack(*folder, [](const std::string&) {});
    ASSERT_FALSE(fs::exists(folder->path("shaders")));
    // The helper is found first behind a script that counts its starts (LD_LIBRARY_PATH is the
    // first folder searched).
    testing_support::TempDir counted;
    counted.write("delvhold_shader_compiler", "#!/bin/sh\necho started >> " + counted.file("starts") + "\nexec " +
                                                  DELVHOLD_TEST_SHADER_COMPILER + " \"$@\"\n");
    fs::permissions(counted.file("delvhold_shader_compiler"), fs::perms::owner_all);
    const auto starts = [&] { return occurrences(counted.read("starts"), "started"); };

    start(*folder, {}, counted.path());
    const auto first = caches(*folder);
    EXPECT_GE(first.size(), 40u);
    const int cold = starts();
    EXPECT_GE(cold, 1);
    // The notebook set is a part of the light pre-pass's.
    start(*folder, {"--notebook"}, counted.path());
    EXPECT_EQ(caches(*folder), first) << "a start with valid caches wrote some";
    start(*folder, {}, counted.path());
    EXPECT_EQ(caches(*folder), first) << "a start with valid caches wrote some";
    EXPECT_EQ(starts(), cold) << "a start with valid caches started a helper";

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

mode_t modeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The secret lies in the user's data folder, outside the game, private to the user: made by the
// first start, read by the next, never printed nor written into the game's files. Where it can
// be neither read nor made (a home that is a file, as a read-only or full one would be), each
// start warns once and proves its caches with a secret of its own: it draws, and the next start
// compiles everything again rather than trusting what the last one wrote.
TEST(ShaderCacheScript, TheSecretIsTheUsersAloneAndAStartWithoutOneTrustsNoCacheOfAnother)
{
    const std::string warning = "WARNING! No secret of this installation";
    {
        ScriptFolder folder;
        testing_support::TempDir data;
        pack(folder, [](const std::string&) {});
        const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + data.path()};
        ScriptRun first = folder.run({"--frames", "3", "--d3d9"}, env, true, 120);
        EXPECT_EQ(first.exitCode(), 0) << first;
        EXPECT_FALSE(contains(first.out() + first.err(), warning)) << first;
        const std::string secret = data.read("delvhold/secret");
        ASSERT_EQ(secret.size(), 32u);
        EXPECT_EQ(modeOf(data.file("delvhold/secret")), 0600u);
        EXPECT_EQ(modeOf(data.file("delvhold")), 0700u);
        const auto made = caches(folder);
        EXPECT_GE(made.size(), 40u);
        ScriptRun second = folder.run({"--frames", "3", "--d3d9"}, env, true, 120);
        EXPECT_EQ(second.exitCode(), 0) << second;
        EXPECT_EQ(caches(folder), made) << "a start with its own valid caches wrote some";
        EXPECT_EQ(data.read("delvhold/secret"), secret);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : secret)
            hex += std::string{kHex[c >> 4], kHex[c & 15]};
        for (const ScriptRun* run : {&first, &second})
            EXPECT_FALSE(contains(run->out() + run->err(), hex) || contains(run->out() + run->err(), secret));
        for (const auto& entry : fs::recursive_directory_iterator(folder.path(""))) {
            if (entry.is_regular_file()) {
                EXPECT_FALSE(contains(folder.read(fs::relative(entry.path(), folder.path("")).string()), secret))
                    << entry.path();
            }
        }
    }
    {
        ScriptFolder folder;
        pack(folder, [](const std::string&) {});
        folder.write("home", "a file where the home folder would be");
        const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "HOME=" + folder.path("home")};
        ScriptRun first = folder.run({"--frames", "3", "--d3d9"}, env, true, 120);
        EXPECT_EQ(first.exitCode(), 0) << first;
        EXPECT_EQ(occurrences(first.out() + first.err(), warning), 1) << first;
        EXPECT_TRUE(contains(first.out(), "renderer: d3d9, light pre-pass")) << first;
        const auto made = caches(folder);
        EXPECT_GE(made.size(), 40u);
        ScriptRun second = folder.run({"--frames", "3", "--d3d9"}, env, true, 120);
        EXPECT_EQ(second.exitCode(), 0) << second;
        EXPECT_EQ(occurrences(second.out() + second.err(), warning), 1) << second;
        const auto again = caches(folder);
        ASSERT_EQ(again.size(), made.size());
        for (const auto& cache : made)
            EXPECT_NE(again.at(cache.first), cache.second) << cache.first << " served a cache of another start";
    }
}

// The GL stage verdicts beside the sources, by name.
std::map<std::string, fs::file_time_type> verdicts(ScriptFolder& folder)
{
    return written(folder, "shaders/gl", ".glsl_verdict");
}

// A warm start of the sample on OpenGL starts no helper. The helper is found first behind a
// script that counts its starts (LD_LIBRARY_PATH is the first folder searched): the first start
// checks every shader file's stage in it and keeps the verdicts beside the sources, the next
// starts none; a new archive whose common.glsl changed checks again its includers alone.
TEST(ShaderCacheScript, AWarmOpenGLStartStartsNoHelper)
{
    ScriptFolder folder;
    pack(folder, [](const std::string&) {});
    testing_support::TempDir counted;
    counted.write("delvhold_shader_compiler", "#!/bin/sh\necho started >> " + counted.file("starts") + "\nexec " +
                                                  DELVHOLD_TEST_SHADER_COMPILER + " \"$@\"\n");
    fs::permissions(counted.file("delvhold_shader_compiler"), fs::perms::owner_all);
    const auto starts = [&] { return occurrences(counted.read("starts"), "started"); };
    const auto start = [&] {
        ScriptRun run = folder.run({"--frames", "3"}, {"SDL_AUDIODRIVER=dummy", "LD_LIBRARY_PATH=" + counted.path()},
                                   true, 120);
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_TRUE(contains(run.out(), "renderer: opengl, light pre-pass")) << run;
        EXPECT_FALSE(contains(run.out() + run.err(), "WARNING!")) << run;
    };

    start();
    EXPECT_GE(starts(), 1);
    const auto first = verdicts(folder);
    EXPECT_GE(first.size(), 20u);
    const int cold = starts();
    start();
    EXPECT_EQ(starts(), cold) << "a warm start started a helper";
    EXPECT_EQ(verdicts(folder), first) << "a warm start wrote verdicts";

    pack(folder, [](const std::string& tree) {
        std::ofstream(tree + "/shaders/gl/common.glsl", std::ios::app) << "\n// edited\n";
    });
    start();
    // The stages checked again are checked side by side, on as many helpers as they keep busy.
    const int again = starts();
    EXPECT_GT(again, cold);
    const auto edited = verdicts(folder);
    int checked = 0;
    for (const auto& verdict : first)
        checked += edited.at(verdict.first) != verdict.second;
    EXPECT_GT(checked, 0);
    EXPECT_LT(checked, int(first.size())) << "stages that include no common.glsl were checked again";
    start();
    EXPECT_EQ(starts(), again);
}

// The sample loose in the folder (an empty archive beside it), its shaders as given by place.
void unpack(ScriptFolder& folder, const std::function<void(const std::string& shaders, const std::string& game)>& place)
{
    folder.writeEmptyArchive();
    fs::copy(SAMPLE_DIR, folder.path(""), fs::copy_options::recursive);
    fs::create_directories(folder.path("shaders"));
    fs::copy(std::string(SAMPLE_DIR) + "/../shaders/gl", folder.path("shaders/gl"), fs::copy_options::recursive);
    place(std::string(SAMPLE_DIR) + "/../shaders/d3d9", folder.path("shaders/d3d9"));
}

// A cache name that links out of the game is replaced by the cache, never written through.
TEST(ShaderCacheScript, ACacheNameThatIsALinkIsReplaced)
{
    ScriptFolder folder;
    testing_support::TempDir outside;
    outside.write("notes.txt", "my notes");
    pack(folder, [](const std::string&) {});
    fs::create_directories(folder.path("shaders/d3d9"));
    const std::string cache = folder.path("shaders/d3d9/post_tonemap_ps.d3d9_shader");
    fs::create_symlink(outside.file("notes.txt"), cache);
    start(folder, {});
    EXPECT_EQ(outside.read("notes.txt"), "my notes");
    EXPECT_FALSE(fs::is_symlink(cache));
    const std::string bytes = folder.read("shaders/d3d9/post_tonemap_ps.d3d9_shader");
    core::DerivedRecord record;
    const uint8_t* body = nullptr;
    size_t bodyBytes = 0;
    ASSERT_TRUE(core::readProvenRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes));
    d3d9::ShaderBlob blob;
    EXPECT_EQ(d3d9::readShaderBlob(body, bodyBytes, blob), d3d9::D3D_OK);
    for (const auto& entry : fs::directory_iterator(folder.path("shaders/d3d9")))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Includes are read where their real path lies: one behind a link that leads out of the shader
// folders is refused as a spelling that leads out would be. A shader folder that is a link out of
// the game holds sources outside the game: they compile and keep no cache.
TEST(ShaderCacheScript, IncludesBehindLinksOutOfTheShaderFoldersAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string& shaders, const std::string& game, const std::string& outside)> place;
        const char* error;
    };
    const Case cases[] = {
        {"an include that is a link",
         [](const std::string& shaders, const std::string& game, const std::string& outside) {
             fs::copy(shaders, game, fs::copy_options::recursive);
             fs::rename(game + "/common.hlsl", outside + "/common.hlsl");
             fs::create_symlink(outside + "/common.hlsl", game + "/common.hlsl");
         },
         "Include outside the shader folders: common.hlsl"},
        {"a linked shader folder",
         [](const std::string& shaders, const std::string& game, const std::string& outside) {
             fs::copy(shaders, outside + "/d3d9", fs::copy_options::recursive);
             fs::create_directory_symlink(outside + "/d3d9", game);
         },
         nullptr},
        {"links that stay in the shader folder",
         [](const std::string& shaders, const std::string& game, const std::string&) {
             fs::copy(shaders, game, fs::copy_options::recursive);
             fs::rename(game + "/common.hlsl", game + "/common_real.hlsl");
             fs::create_symlink("common_real.hlsl", game + "/common.hlsl");
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        testing_support::TempDir outside;
        unpack(folder, [&](const std::string& shaders, const std::string& game) { c.place(shaders, game, outside.path()); });
        ScriptRun run = folder.run({"--frames", "3", "--d3d9"}, {"SDL_AUDIODRIVER=dummy"}, true, 120);
        // The sample names why it has no renderer and goes on without one.
        EXPECT_EQ(run.exitCode(), 0) << run;
        const std::string expected = c.error ? std::string("renderer: none (") + c.error : "renderer: d3d9";
        EXPECT_TRUE(contains(run.out(), expected)) << run;
        // Sources outside the game compile, and nothing is kept beside them.
        for (const auto& entry : fs::recursive_directory_iterator(outside.path()))
            EXPECT_NE(entry.path().extension(), ".d3d9_shader") << entry.path();
    }
}

// A game with the product's shaders that makes a Direct3D 9 engine and compiles one shader of its
// own, printing "engine" and "compiled" (or why not).
void writeTintGame(ScriptFolder& folder)
{
    unpack(folder, [](const std::string& shaders, const std::string& game) {
        fs::copy(shaders, game, fs::copy_options::recursive);
    });
    folder.write("init.lua", R"lua(
        local systems, why = EngineSystems.create({renderEngine = "d3d9", width = 64, height = 36,
                                                   physicsEngine = "null", audioEngine = "null"})
        print(systems and "engine" or ("no engine: " .. tostring(why)))
        local made, error = pcall(RenderableShader.createPostProcessShader, "shaders/d3d9/tint.hlsl")
        print(made and "compiled" or ("not compiled: " .. tostring(error)))
        sys.exit())lua");
    folder.write("shaders/d3d9/tint.hlsl", "float4 g_tint;\n"
                                           "float4 main_vs(float4 p : POSITION) : POSITION { return p; }\n"
                                           "float4 main_ps() : COLOR0 { return g_tint; }\n");
}

// A copy of the program outside the build finds the Direct3D 9 module through its run path, and
// the shader compiler's helper the same way: the cold start compiles and has its engine.
TEST(ShaderCacheScript, ACopyOfTheProgramOutsideTheBuildCompiles)
{
    ScriptFolder folder;
    writeTintGame(folder);
    testing_support::TempDir elsewhere;
    const std::string copy = elsewhere.file("delvhold");
    fs::copy_file(DELVHOLD_PATH, copy);
    folder.program = copy;
    ScriptRun run = folder.run({}, {"SDL_AUDIODRIVER=dummy"}, true, 120);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "engine\ncompiled\n")) << run;
    EXPECT_TRUE(fs::exists(folder.path("shaders/d3d9/tint_main_ps.d3d9_shader"))) << run;
}

// A helper of another build in the first folder the loader searches (LD_LIBRARY_PATH) is passed
// over: the game's own, behind it on the run path, compiles.
TEST(ShaderCacheScript, AHelperOfAnotherBuildFoundFirstIsPassedOver)
{
    ScriptFolder folder;
    writeTintGame(folder);
    testing_support::TempDir first;
    first.write("delvhold_shader_compiler",
                std::string("#!/bin/sh\nexec ") + DELVHOLD_TEST_SHADER_COMPILER + " --start another-build \"$@\"\n");
    fs::permissions(first.file("delvhold_shader_compiler"), fs::perms::owner_all);
    ScriptRun run = folder.run({}, {"SDL_AUDIODRIVER=dummy", "LD_LIBRARY_PATH=" + first.path()}, true, 120);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "engine\ncompiled\n")) << run;
}

} // namespace
