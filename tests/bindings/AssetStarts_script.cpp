// A game that ships only its archive, with a TGA texture and an OBJ model as sources, started by
// the real executable on its headless OpenGL renderer: the first start converts both beside their
// names (making the folders), the next converts nothing, and two processes started at once on a
// fresh install both draw without a warning.
#include "core/src/DerivedRecord"
#include "support/ByteWriter.h"
#include "GameShaders.h"
#include "support/ScriptTest.h"
#include "support/TempDir.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// OpenGL, or Direct3D 9 with --d3d9.
const char* const kBoot = R"(
    local engine = "opengl"
    for _, arg in ipairs(sys.args()) do
        if arg == "--d3d9" then engine = "d3d9" end
    end
    EngineSystems.create({renderEngine = engine, width = 64, height = 48})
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

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* const kTriangle = "v -1 -1 0\nv 1 -1 0\nv 0 1 0\nf 1 2 3\n";

// The game without its sources: the boot script and both renderers' shaders.
testing_support::Dla2Builder gameCode(const char* boot = kBoot)
{
    testing_support::Dla2Builder archive;
    archive.add("init.lua", boot);
    for (const char* renderer : {"gl", "d3d9"})
        addShaders(archive, renderer);
    return archive;
}

testing_support::Dla2Builder gameArchive()
{
    testing_support::Dla2Builder archive = gameCode();
    archive.add("textures/checker.tga", checkerTga(512));
    archive.add("models/tri.obj", kTriangle);
    return archive;
}

// A folder below base ("" for the default) holding only the game's archive.
std::unique_ptr<ScriptFolder> archiveOnlyGame(const std::string& base)
{
    auto folder = testing_support::makeTempBelow<ScriptFolder>(base);
    folder->writeArchive(gameArchive());
    return folder;
}

// Every file that starts made below the folder's textures, models and shaders, by name.
std::map<std::string, std::string> madeFiles(ScriptFolder& folder)
{
    std::map<std::string, std::string> out;
    for (const char* below : {"textures", "models", "shaders"}) {
        if (!fs::is_directory(folder.path(below)))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path(below)))
            if (entry.is_regular_file())
                out[fs::relative(entry.path(), folder.path("")).string()] = readAll(entry.path());
    }
    return out;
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

// The start of a folder's game by the executable, its output kept elsewhere: what a folder that
// cannot be written needs. HOME is the folder of the output.
ScriptRun startIn(const std::string& directory, const std::string& output, const std::vector<std::string>& args)
{
    testing_support::ProcessOptions options;
    options.args = args;
    options.directory = directory;
    options.outputPrefix = output + "/run";
    options.timeoutSeconds = 60;
    options.environment = testing_support::sanitizerEnvironment();
    for (const char* variable : {"DELVHOLD_HEADLESS=1", "LC_ALL=C", "LP_NUM_THREADS=2", "SDL_AUDIODRIVER=dummy"})
        options.environment.push_back(variable);
    options.environment.push_back("HOME=" + output);
    ScriptRun run;
    run.process = testing_support::runProcess(DELVHOLD_PATH, options);
    return run;
}

// warning: the one warning the start may give, once.
void expectDrawn(const ScriptRun& run, const std::string& warning = "")
{
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "512\t512\tdrawn\n") << run;
    const std::string said = run.out() + run.err();
    EXPECT_EQ(occurrences(said, "WARNING"), warning.empty() ? 0 : 1) << run;
    if (!warning.empty()) {
        EXPECT_TRUE(contains(said, warning)) << run;
    }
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
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}));
    const auto first = converted(*folder);
    EXPECT_EQ(first.size(), kConverted.size());
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}));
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
            options.timeoutSeconds = 120;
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

// A folder that nothing can write, holding the files given: a tmpfs mounted read-only when this
// process may mount, else the folder with its write permissions taken away.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const std::map<std::string, std::string>& files)
    {
        m_mounted = geteuid() == 0 && mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64m") == 0;
        for (const auto& file : files)
            m_dir.write(file.first, file.second);
        if (m_mounted) {
            EXPECT_EQ(mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
                fs::permissions(entry.path(), (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perm_options::remove);
            fs::permissions(m_dir.path(), (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perm_options::remove);
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted) {
            umount(m_dir.path().c_str());
            return;
        }
        fs::permissions(m_dir.path(), fs::perms::owner_write, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }

    std::string path() const { return m_dir.path(); }

private:
    testing_support::TempDir m_dir;
    bool m_mounted = false;
};

// What a packing step ships: the sources with their converted textures and models and the
// compiled shaders beside them, no keys, made by a start on each renderer. The converted files
// serve; the compiled shaders hold no proof of the installation that runs the game, so on
// Direct3D 9 the shaders compile again, with one warning for the folder their caches cannot go in,
// and on OpenGL the stages are checked again, with one warning for the folder of their verdicts.
TEST(AssetStartsScript, TheShippedConvertedArchiveLoadsInAFolderThatCannotBeWritten)
{
    std::unique_ptr<ScriptFolder> made = archiveOnlyGame("");
    expectDrawn(made->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    expectDrawn(made->run({"--d3d9"}, {"LP_NUM_THREADS=2", "SDL_AUDIODRIVER=dummy"}, true, 60));
    testing_support::Dla2Builder shipped = gameArchive();
    int converted = 0;
    for (const auto& file : madeFiles(*made)) {
        if (fs::path(file.first).extension() == ".key")
            continue;
        shipped.add(file.first, file.second);
        converted += file.first.rfind("shaders/", 0) != 0;
    }
    ASSERT_EQ(converted, 2);
    testing_support::TempDir output;
    ReadOnlyFolder folder({{"delvhold2.dat", readAll(shipped.writeTo(output.file("delvhold2.dat")))}});
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--d3d9"}}) {
        SCOPED_TRACE(args.empty() ? "OpenGL" : "Direct3D 9");
        expectDrawn(startIn(folder.path(), output.path(), args),
                    args.empty() ? "WARNING! Could not write shader verdict" : "WARNING! Could not write shader cache");
    }
}

// Keys made from loose files match their files once packed.
TEST(AssetStartsScript, AGameConvertedLooseThenPackedWithItsKeysConvertsNothing)
{
    ScriptFolder loose;
    loose.writeArchive(gameCode());
    loose.write("textures/checker.tga", checkerTga(512));
    loose.write("models/tri.obj", kTriangle);
    expectDrawn(loose.run({}, {"LP_NUM_THREADS=2"}, true, 60));
    EXPECT_EQ(converted(loose).size(), kConverted.size());

    testing_support::Dla2Builder packed = gameCode();
    for (const auto& file : madeFiles(loose))
        packed.add(file.first, file.second);
    ScriptFolder folder;
    folder.writeArchive(packed);
    expectDrawn(folder.run({}, {"LP_NUM_THREADS=2"}, true, 60));
    EXPECT_FALSE(fs::exists(folder.path("textures"))) << "converted again";
    EXPECT_FALSE(fs::exists(folder.path("models"))) << "converted again";
}

// Both renderers' texture processors write the same DDS file: a switch converts nothing.
TEST(AssetStartsScript, OpenGLThenDirect3D9ThenOpenGLInOneFolderConvertOnce)
{
    std::unique_ptr<ScriptFolder> folder = archiveOnlyGame("");
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    const auto first = converted(*folder);
    EXPECT_EQ(first.size(), kConverted.size());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--d3d9"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "OpenGL again" : "Direct3D 9");
        expectDrawn(folder->run(args, {"LP_NUM_THREADS=2", "SDL_AUDIODRIVER=dummy"}, true, 60));
        EXPECT_EQ(converted(*folder), first) << "converted again";
    }
}

// Keys of another converter's identity, as a converter changed by a new build leaves them: the
// next start converts again, the one after does not.
TEST(AssetStartsScript, AConverterWhoseIdentityChangedConvertsAgainOnce)
{
    std::unique_ptr<ScriptFolder> folder = archiveOnlyGame("");
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    const auto first = converted(*folder);
    for (const char* key : {"textures/checker.dds.key", "models/tri.model.key"}) {
        const std::string bytes = folder->read(key);
        core::DerivedRecord record;
        const uint8_t* body = nullptr;
        size_t bodyBytes = 0;
        ASSERT_TRUE(core::readDerivedRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes)) << key;
        record.key = core::derivedKey("an older converter 0000000000000000", record.inputs);
        const core::Array<uint8_t> out = core::writeDerivedRecord(record, body, bodyBytes);
        folder->write(key, std::string(out.begin(), out.end()));
    }
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    const auto again = converted(*folder);
    for (const char* name : {"textures/checker.dds", "models/tri.model"})
        EXPECT_NE(again.at(name), first.at(name)) << name << " was not converted again";
    expectDrawn(folder->run({}, {"LP_NUM_THREADS=2"}, true, 60));
    EXPECT_EQ(converted(*folder), again);
}

// A key that cannot be written costs each start a conversion and one warning; the game draws.
TEST(AssetStartsScript, AKeyThatIsAFolderCostsAConversionAndOneWarning)
{
    std::unique_ptr<ScriptFolder> folder = archiveOnlyGame("");
    fs::create_directories(folder->path("textures/checker.dds.key"));
    std::pair<ino_t, int64_t> previous;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        const ScriptRun run = folder->run({}, {"LP_NUM_THREADS=2"}, true, 60);
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_EQ(run.out(), "512\t512\tdrawn\n") << run;
        EXPECT_EQ(occurrences(run.out() + run.err(), "WARNING"), 1) << run;
        EXPECT_EQ(occurrences(run.out() + run.err(), "WARNING! Could not write converted assets in textures"), 1)
            << run;
        const auto made = converted(*folder);
        ASSERT_EQ(made.count("textures/checker.dds"), 1u);
        EXPECT_NE(made.at("textures/checker.dds"), previous) << "not converted";
        previous = made.at("textures/checker.dds");
        EXPECT_TRUE(fs::is_directory(folder->path("textures/checker.dds.key")));
    }
    expectNoTemporaries(*folder);
}

// One rule for a source outside the game's folders, on either renderer and for every kind: named
// by an absolute path, by a name that climbs out, or found behind a search path that does, it
// loads (converted as a source inside would be) and nothing is written or kept beside it.
TEST(AssetStartsScript, SourcesOutsideTheGameLoadAndKeepNothing)
{
    for (const char* renderer : {"opengl", "d3d9"}) {
        SCOPED_TRACE(renderer);
        ScriptFolder folder;
        testing_support::TempDir shared;
        const std::string sharedFolder = fs::canonical(shared.path()).string();
        const std::string climbing =
            fs::relative(sharedFolder, fs::canonical(folder.path(""))).string() + "/";
        ASSERT_EQ(climbing.compare(0, 3, "../"), 0) << climbing;
        folder.writeArchive(gameCode((R"(
            local engine = sys.args()[1]
            EngineSystems.create({renderEngine = engine, width = 64, height = 48})
            FileSystem.addSearchPath(")" + climbing + R"(searched")
            for _, base in ipairs({")" + sharedFolder + R"(/", ")" + climbing + R"(", ""}) do
                local texture = RenderableTexture.load(base .. "pic.tga")
                print("texture", texture:getWidth(), texture:getHeight())
                print("model", Model.load(base .. "crate.obj") ~= nil)
                print("mesh", Mesh.load(base .. "box.obj") ~= nil)
            end
            sys.exit())").c_str()));
        for (const std::string& where : {std::string(""), std::string("searched/")}) {
            shared.write(where + "pic.tga", checkerTga(16));
            shared.write(where + "crate.obj", kTriangle);
            shared.write(where + "box.obj", kTriangle);
        }
        const ScriptRun run = folder.run({renderer}, {"LP_NUM_THREADS=2"});
        EXPECT_EQ(run.exitCode(), 0) << run;
        const std::string once = "texture\t16\t16\nmodel\ttrue\nmesh\ttrue\n";
        EXPECT_EQ(run.out(), once + once + once) << run;
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(shared.path()))
            names.push_back(fs::relative(entry.path(), shared.path()).string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"box.obj", "crate.obj", "pic.tga", "searched", "searched/box.obj",
                                                   "searched/crate.obj", "searched/pic.tga"}));
        expectNoTemporaries(folder);
    }
}

} // namespace
