// A game that ships only its archive, with a TGA texture and an OBJ model as sources, started by
// the real executable on its headless OpenGL renderer: the first start converts both beside their
// names (making the folders), the next converts nothing, and two processes started at once on a
// fresh install both draw without a warning.
#include "support/ByteWriter.h"
#include "support/ScriptTest.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string checkerTga(int size)
{
    testing_support::ByteWriter w;
    w.u8(0).u8(0).u8(2).zeros(5).u16(0).u16(0).u16(uint16_t(size)).u16(uint16_t(size)).u8(32).u8(0x28);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint8_t v = ((x / 8 + y / 8) & 1) ? 230 : 20;
            w.u8(v).u8(v).u8(v).u8(255);
        }
    return w.bytes();
}

const char* const kBoot = R"(
    EngineSystems.create({renderEngine = "opengl", width = 64, height = 48})
    local renderer = Renderer.active()
    local checker = RenderableTexture.load("textures/checker.tga")
    local tri = Model.load("models/tri.obj")
    local scene = Scene.createSimpleScene()
    tri:instantiate(scene)
    scene:createLight("point", {1, 1, 1}, {0, 2, -2}, 8)
    local camera = Camera.create(1.2, 0.75, 0.1, 100)
    camera:setPosition(0, 0, -3)
    camera:lookAt(0, 0, 0)
    for i = 1, 3 do
        renderer:beginRender()
        renderer:renderScene(scene, camera)
        ImmediateMode.beginDraw()
        ImmediateMode.drawImage(checker, 0, 0)
        ImmediateMode.endDraw()
        renderer:endRender()
    end
    print(checker:getWidth(), checker:getHeight(), "drawn")
    sys.exit())";

// A folder below base ("" for the default) holding only the game's archive.
std::unique_ptr<ScriptFolder> archiveOnlyGame(const std::string& base)
{
    auto folder = testing_support::makeTempBelow<ScriptFolder>(base);

    testing_support::Dla2Builder archive;
    archive.add("init.lua", kBoot);
    archive.add("textures/checker.tga", checkerTga(512));
    archive.add("models/tri.obj", "v -1 -1 0\nv 1 -1 0\nv 0 1 0\nf 1 2 3\n");
    for (const auto& entry : fs::directory_iterator(DELVHOLD_SHADER_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        archive.add("shaders/gl/" + entry.path().filename().string(), text.str());
    }
    folder->writeArchive(archive);
    return folder;
}

const std::vector<std::string> kConverted = {"textures/checker.dds", "textures/checker.dds.key", "models/tri.model",
                                             "models/tri.model.key"};

// What a start left: every converted file's inode and write time, by name.
std::map<std::string, std::pair<ino_t, int64_t>> converted(ScriptFolder& folder)
{
    std::map<std::string, std::pair<ino_t, int64_t>> out;
    for (const std::string& name : kConverted) {
        struct stat st;
        if (stat(folder.path(name).c_str(), &st) == 0)
            out[name] = {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

void expectDrawn(const ScriptRun& run)
{
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "512\t512\tdrawn\n") << run;
    EXPECT_FALSE(contains(run.out() + run.err(), "WARNING")) << run;
}

// No temporary stays in the folders the starts wrote.
void expectNoTemporaries(ScriptFolder& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder.path("")))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

void startsFrom(const std::string& base)
{
    std::unique_ptr<ScriptFolder> folder = archiveOnlyGame(base);
    ASSERT_FALSE(fs::exists(folder->path("textures")));
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    const auto first = converted(*folder);
    EXPECT_EQ(first.size(), kConverted.size());
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    EXPECT_EQ(converted(*folder), first) << "a start with valid keys converted again";
    expectNoTemporaries(*folder);
}

TEST(AssetStartsScript, AnArchiveOnlyGameConvertsOnceOnAFreshInstall)
{
    startsFrom("");
}

// tmpfs keeps the archive's date of 0, which ext4 cannot.
TEST(AssetStartsScript, TheSameOnTmpfs)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    startsFrom("/dev/shm");
}

// Both convert into the same folders; each renames whole files over the names, so neither reads
// the other's half-written file.
TEST(AssetStartsScript, TwoStartsAtOnceBothDraw)
{
    std::unique_ptr<ScriptFolder> folder = archiveOnlyGame("");
    testing_support::ProcessResult results[2];
    std::thread starts[2];
    for (int i = 0; i < 2; ++i) {
        starts[i] = std::thread([&, i] {
            testing_support::ProcessOptions options;
            options.directory = folder->path("");
            options.outputPrefix = folder->path("run" + std::to_string(i));
            options.timeoutSeconds = 60;
            options.environment = testing_support::sanitizerEnvironment();
            for (const char* variable : {"DELVHOLD_HEADLESS=1", "LC_ALL=C", "LP_NUM_THREADS=2"})
                options.environment.push_back(variable);
            options.environment.push_back("HOME=" + folder->path(""));
            results[i] = testing_support::runProcess(DELVHOLD_PATH, options);
        });
    }
    for (std::thread& start : starts)
        start.join();
    for (const testing_support::ProcessResult& result : results) {
        ScriptRun run;
        run.process = result;
        expectDrawn(run);
    }
    EXPECT_EQ(converted(*folder).size(), kConverted.size());
    expectNoTemporaries(*folder);
}

} // namespace
