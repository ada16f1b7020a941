// The asset pipeline as a game meets it: starts of a small game with TGA and OBJ sources, loose or
// only in an archive, each case changing the game between starts, with the conversions of every
// start counted.
#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/assets/DDSFile.h"
#include "engine/assets/ModelAssetProcessor.h"
#include "engine/assets/TextureAssetProcessorD3D9.h"
#include "engine/assets/TextureAssetProcessorSquish.h"
#include "support/ByteWriter.h"
#include "support/DebugCapture.h"
#include "support/GameFolder.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Type = engine::AssetProcessor::AssetType;

// An uncompressed 32-bit TGA of one colour.
std::string tga(int size, uint8_t shade)
{
    testing_support::ByteWriter w;
    w.u8(0).u8(0).u8(2).zeros(5).u16(0).u16(0).u16(uint16_t(size)).u16(uint16_t(size)).u8(32).u8(0x28);
    for (int i = 0; i < size * size; ++i)
        w.u8(shade).u8(uint8_t(255 - shade)).u8(40).u8(255);
    return w.bytes();
}

const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

struct Asset
{
    Type type;
    std::string source;
    std::string native;
};

const Asset kAssets[] = {{Type::Texture, "textures/a.tga", "textures/a.dds"},
                         {Type::Texture, "textures/b.tga", "textures/b.dds"},
                         {Type::Model, "models/tri.obj", "models/tri.model"}};

// Another start of the same game at the same moment: it makes each folder of the converted files
// just after this start found the folder missing, when this one next asks for it. A file system
// that holds no file.
class RacingStart : public core::FileSystem
{
public:
    core::File* open(const char*) override { return nullptr; }
    core::File* create(const char*) override { return nullptr; }
    bool exists(const char* path) override
    {
        if (m_folders.erase(path) != 0)
            fs::create_directory(path);
        return false;
    }
    int getFileLength(const char*) override { return 0; }
    uint64_t getFileDate(const char*) override { return 0; }

private:
    std::set<std::string> m_folders = {"textures", "models"};
};

// The game: TGA and OBJ sources.
class Game : public testing_support::GameFolder
{
public:
    explicit Game(const std::string& base) : GameFolder(base)
    {
        sources = {{"textures/a.tga", tga(8, 10)}, {"textures/b.tga", tga(4, 200)}, {"models/tri.obj", kTriangle}};
    }
    ~Game()
    {
        if (m_race)
            core::FileSystem::unmount(m_race.get());
    }

    void raceForFolders()
    {
        m_race = std::make_unique<RacingStart>();
        core::FileSystem::mount(m_race.get(), 0);
    }

    // One file changed where the sources are: alone, its date kept, when loose; in a new archive
    // else.
    void change(const std::string& path, const std::string& bytes)
    {
        sources[path] = bytes;
        if (archived()) {
            writeArchive();
            return;
        }
        const bool existed = fs::exists(m_dir->file(path));
        const uint64_t date = core::FileSystem::fileDate(path.c_str());
        m_dir->write(path, bytes);
        if (existed) {
            ASSERT_TRUE(core::FileSystem::setFileDate(path.c_str(), date));
        }
    }

    // Every file of the game below the folder (sources, converted files, keys) in a new archive,
    // mounted in place of the last, and the loose copies removed.
    void pack()
    {
        for (const auto& entry : fs::recursive_directory_iterator(m_dir->path())) {
            const std::string name = fs::relative(entry.path(), m_dir->path()).string();
            if (entry.is_regular_file() && name.rfind("delvhold2-", 0) != 0)
                sources[name] = m_dir->read(name);
        }
        for (const char* folder : {"textures", "models"})
            fs::remove_all(m_dir->file(folder));
        writeArchive();
    }

    // Neither folder of the converted files can be made or written: a file takes each name.
    void lockFolders()
    {
        for (const char* folder : {"textures", "models"}) {
            fs::remove_all(m_dir->file(folder));
            m_dir->write(folder, "");
        }
    }

    // The texture processor the next starts register: OpenGL's unless told.
    std::function<engine::AssetProcessor*()> textureProcessor = [] { return new engine::TextureAssetProcessorSquish; };

    using Start = testing_support::Start;
    // One start: the processors a renderer and the engine register, every asset loaded; its work
    // is the assets converted.
    Start start()
    {
        Start result;
        testing_support::RegistryGuard registry;
        engine::registerAssetProcessor(Type::Texture, "tga", textureProcessor());
        engine::registerAssetProcessor(Type::Model, "obj", new engine::ModelAssetProcessor);
        testing_support::measureStart(result, engine::assetConversionCount, nullptr,
                                      "WARNING! Could not write converted assets", [&] {
                                          for (const Asset& asset : kAssets)
                                              testing_support::keepError(result, [&] {
                                                  engine::findAssetProcessor(asset.type, asset.source.c_str())
                                                      ->process(asset.source.c_str());
                                                  check(asset);
                                              });
                                      });
        return result;
    }

    // Rewrites the bytes of every file of the extension below the game, keeping its date.
    void edit(const std::string& extension, const std::function<void(std::string&)>& change) const
    {
        for (const auto& entry : fs::recursive_directory_iterator(m_dir->path())) {
            if (entry.path().extension() != extension)
                continue;
            const std::string name = entry.path().string();
            const uint64_t date = core::FileSystem::fileDate(name.c_str());
            std::string bytes = m_dir->read(fs::relative(entry.path(), m_dir->path()).string());
            change(bytes);
            m_dir->write(fs::relative(entry.path(), m_dir->path()).string(), bytes);
            ASSERT_TRUE(core::FileSystem::setFileDate(name.c_str(), date));
        }
    }

private:
    std::unique_ptr<RacingStart> m_race;

    // What the loader reads: the native file, whole and of its format.
    static void check(const Asset& asset)
    {
        if (asset.type == Type::Texture) {
            DDSFile file(asset.native.c_str());
            return;
        }
        int length = 0;
        std::unique_ptr<char[]> bytes(core::FileSystem::readFile(asset.native.c_str(), &length));
        if (length < 4 || std::string(bytes.get(), 4) != "MDL1")
            throw core::Exception("not a model: %s", asset.native.c_str());
    }
};

// What a change between two starts must cost the second.
struct Step
{
    const char* what;
    std::function<void(Game&)> change;
    int conversions;
    std::vector<std::string> errors = {};
};

struct Case
{
    const char* name;
    std::function<void(Game&)> setup; // before the first start
    std::vector<Step> steps;
    int firstConversions = 3;
    std::vector<std::string> firstErrors = {};
    int firstWarnings = 0;
};

const std::function<void(Game&)> kNothing = [](Game&) {};

// The next start on the renderer's texture processor.
void onGL(Game& g)
{
    g.textureProcessor = [] { return new engine::TextureAssetProcessorSquish; };
}
void onD3D9(Game& g)
{
    g.textureProcessor = [] { return new engine::TextureAssetProcessorD3D9; };
}

// Sources and their converted files side by side in the archive, no keys: as a packing step
// ships a game.
void shipConverted(Game& g)
{
    g.writeLoose();
    g.start();
    for (const char* name : {"textures/a.dds.key", "textures/b.dds.key", "models/tri.model.key"})
        fs::remove(g.dir().file(name));
    g.pack();
}

void expectStart(const Game::Start& start, int conversions, const std::vector<std::string>& errors)
{
    EXPECT_EQ(start.work, conversions) << start.debug;
    ASSERT_EQ(start.errors.size(), errors.size()) << start.debug << (start.errors.empty() ? "" : start.errors[0]);
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(start.errors[i], errors[i]);
}

void runCases(const std::string& base)
{
    const Case cases[] = {
        {"archive-only sources",
         [](Game& g) { g.writeArchive(); },
         {{"a second start", kNothing, 0},
          {"a new archive with one texture changed", [](Game& g) { g.change("textures/b.tga", tga(4, 90)); }, 1},
          {"the same archive again", [](Game& g) { g.writeArchive(); }, 0},
          {"a new archive with the model changed",
           [](Game& g) { g.change("models/tri.obj", std::string(kTriangle) + "v 2 2 2\nf 1 2 4\n"); }, 1},
          {"a third start", kNothing, 0}}},
        {"loose sources",
         [](Game& g) { g.writeLoose(); },
         {{"a second start", kNothing, 0},
          {"a.tga edited, its date kept", [](Game& g) { g.change("textures/a.tga", tga(8, 77)); }, 1},
          {"tri.obj edited, its date kept", [](Game& g) { g.change("models/tri.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n"); }, 1},
          {"a third start", kNothing, 0}}},
        {"settings files",
         [](Game& g) { g.writeLoose(); },
         {{"a.texture added", [](Game& g) { g.change("textures/a.texture", "textureFormat = \"compressed_rgb\""); }, 1},
          {"a.texture edited, its date kept",
           [](Game& g) { g.change("textures/a.texture", "textureFormat = \"compressed_rgba\""); }, 1},
          {"a second start", kNothing, 0},
          {"a.texture removed", [](Game& g) { fs::remove(g.dir().file("textures/a.texture")); }, 1}}},
        {"settings files in the archive",
         [](Game& g) {
             g.sources["textures/b.texture"] = "textureFormat = \"rgb\"";
             g.writeArchive();
         },
         {{"a second start", kNothing, 0},
          {"a new archive with b.texture edited", [](Game& g) { g.change("textures/b.texture", "dilate = true"); }, 1}}},
        {"corrupt keys",
         [](Game& g) { g.writeArchive(); },
         {{"a flipped byte in each", [](Game& g) { g.edit(".key", [](std::string& b) { b[b.size() / 2] ^= 0x20; }); }, 3},
          {"truncated", [](Game& g) { g.edit(".key", [](std::string& b) { b.resize(b.size() / 2); }); }, 3},
          {"empty", [](Game& g) { g.edit(".key", [](std::string& b) { b.clear(); }); }, 3},
          {"of another format", [](Game& g) { g.edit(".key", [](std::string& b) { b[4] = 9; }); }, 3},
          {"of the 32-byte format of old",
           [](Game& g) {
               g.edit(".key", [](std::string& b) { b = std::string("DAKY\x01\0\0\0", 8) + std::string(24, '\x5a'); });
           },
           3},
          {"cut after the magic", [](Game& g) { g.edit(".key", [](std::string& b) { b.resize(4); }); }, 3},
          {"a second start", kNothing, 0}}},
        {"corrupt converted files",
         [](Game& g) { g.writeArchive(); },
         {{"a flipped byte in each texture", [](Game& g) { g.edit(".dds", [](std::string& b) { b[b.size() - 3] ^= 1; }); }, 2},
          {"a truncated model", [](Game& g) { g.edit(".model", [](std::string& b) { b.resize(b.size() - 1); }); }, 1},
          {"empty textures", [](Game& g) { g.edit(".dds", [](std::string& b) { b.clear(); }); }, 2},
          {"a second start", kNothing, 0}}},
        {"a source that fails to convert",
         [](Game& g) {
             g.sources["textures/a.tga"] = "not an image";
             g.writeArchive();
         },
         {{"a second start tries again", kNothing, 1, {"Error loading: textures/a.tga"}},
          {"a new archive with the image mended", [](Game& g) { g.change("textures/a.tga", tga(8, 1)); }, 1},
          {"a third start", kNothing, 0}},
         3,
         {"Error loading: textures/a.tga"}},
        {"folders that another start makes meanwhile",
         [](Game& g) {
             g.writeArchive();
             g.raceForFolders();
         },
         {{"a second start", kNothing, 0}}},
        {"converted files shipped beside their sources",
         shipConverted,
         {{"a second start", kNothing, 0}, {"on Direct3D 9", onD3D9, 0}},
         0},
        {"converted files shipped beside their sources in a folder that cannot be written",
         [](Game& g) {
             shipConverted(g);
             g.lockFolders();
         },
         {{"a second start", kNothing, 0}, {"on Direct3D 9", onD3D9, 0}},
         0},
        {"shipped converted files whose keys do not match, in a folder that cannot be written",
         [](Game& g) {
             g.writeLoose();
             g.start();
             g.pack();
             g.change("textures/a.tga", tga(8, 33));
             g.change("models/tri.obj", std::string(kTriangle) + "v 2 2 2\nf 1 2 4\n");
             g.lockFolders();
         },
         {{"a second start", kNothing, 0}},
         0,
         {},
         2},
        {"a loose-converted game packed with its keys",
         [](Game& g) {
             g.writeLoose();
             g.start();
             g.pack();
         },
         {{"a second start", kNothing, 0}, {"on Direct3D 9", onD3D9, 0}},
         0},
        {"OpenGL, Direct3D 9 and OpenGL again in one folder",
         [](Game& g) { g.writeArchive(); },
         {{"on Direct3D 9", onD3D9, 0}, {"on OpenGL again", onGL, 0}, {"on Direct3D 9 again", onD3D9, 0}}},
        {"a key that is a folder",
         [](Game& g) {
             g.writeArchive();
             fs::create_directories(g.dir().file("textures/a.dds.key"));
         },
         {{"a second start converts it again", kNothing, 1}, {"a third start", kNothing, 1}},
         3,
         {},
         1},
        {"a folder that cannot be written",
         [](Game& g) {
             g.writeArchive();
             // A file where the folder would go: neither it nor its files can be made.
             g.dir().write("textures", "");
         },
         {{"a second start", kNothing, 0,
           {"Could not write converted texture textures/a.dds", "Could not write converted texture textures/b.dds"}}},
         1,
         {"Could not write converted texture textures/a.dds", "Could not write converted texture textures/b.dds"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game(base);
        c.setup(game);
        const Game::Start first = game.start();
        expectStart(first, c.firstConversions, c.firstErrors);
        // One warning per folder, then none for the rest of the process.
        EXPECT_EQ(first.warnings, c.firstWarnings) << first.debug;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.change(game);
            const Game::Start next = game.start();
            expectStart(next, step.conversions, step.errors);
            EXPECT_EQ(next.warnings, 0) << next.debug;
        }
        // Nothing half-written stays behind.
        for (const auto& entry : fs::recursive_directory_iterator(game.dir().path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        for (const Asset& asset : kAssets) {
            const bool made = fs::exists(game.dir().file(asset.native));
            EXPECT_EQ(made, fs::exists(game.dir().file(asset.native + ".key"))) << asset.native;
        }
    }
}

TEST(AssetStarts, EveryCaseOnTheDefaultFileSystem)
{
    testing_support::StateGuard state;
    runCases("");
}

// tmpfs keeps a date of 1601, which ext4 cannot.
TEST(AssetStarts, EveryCaseOnTmpfs)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    testing_support::StateGuard state;
    runCases("/dev/shm");
}

} // namespace
