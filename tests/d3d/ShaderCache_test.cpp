// The compile cache as a game meets it: starts of a small shader set from loose files or from an
// archive, each case changing the game between starts, with the compiles of every start counted.
#include "core/src/ArchiveFileSystem"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/ShaderCompiler.h"
#include "d3d/ShaderMacros.h"
#include "d3d/Shaders.h"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/shaderhelper/CompilerProcess.h"
#include "platform/shaderhelper/CompilerVersion.h"
#include "support/DebugCapture.h"
#include "support/GameFolder.h"
#include "support/MemoryLimit.h"
#include "support/TempDir.h"
#include "support/d3d/FakeD3D9.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kCommon = "float4 g_tint;\nfloat4 tint() { return g_tint; }\n";
const char* const kMesh = R"(#include "common.hlsl"
float4x4 g_worldMatrix;
float4 main(float4 p : POSITION) : POSITION
{
    float4 r = mul(p, g_worldMatrix) * tint();
#ifdef SKINNING
    r *= 2;
#endif
#if QUALITY > 1
    r *= 3;
#endif
    return r;
}
float4 main_skinning(float4 p : POSITION) : POSITION { return p * tint() * 4; }
)";
const char* const kPost = "float4 g_fade;\nfloat4 main_ps() : COLOR { return g_fade; }\n";

struct Variant
{
    std::string file;
    std::string entry;
    bool pixel = false;
    std::vector<std::pair<std::string, std::string>> macros;
    int flags = -1; // >= 0: through compileShaderFile with these flags, not a shader object
};

// The game: a shader set and the device it is built on.
class Game : public testing_support::GameFolder
{
public:
    explicit Game(const std::string& base) : GameFolder(base)
    {
        world.caps.vertexShaderVersion = d3d9::vsVersion(3, 0);
        world.caps.pixelShaderVersion = d3d9::psVersion(3, 0);
        variants = {{"shaders/d3d9/mesh.hlsl", "main", false, {}},
                    {"shaders/d3d9/mesh.hlsl", "main", false, {{"SKINNING", "1"}}},
                    {"shaders/d3d9/post.hlsl", "main_ps", true, {}}};
        sources = {{"shaders/d3d9/common.hlsl", kCommon},
                   {"shaders/d3d9/mesh.hlsl", kMesh},
                   {"shaders/d3d9/post.hlsl", kPost}};
    }

    // One source changed where the sources are: alone when loose, in a new archive else.
    void change(const std::string& path, const std::string& text)
    {
        sources[path] = text;
        archived() ? writeArchive() : m_dir->write(path, text);
    }

    // One start's work is the variants compiled; handed holds the bodies of the code handed to
    // the device, sorted.
    struct Start : testing_support::Start
    {
        std::vector<std::string> handed;
    };
    // One start: a device, the set built, the device gone.
    Start start()
    {
        Start result;
        world.shaderBodies.clear();
        testing_support::measureStart(
            result, d3d::shaderCompileCount, [] { return shaderhelper::CompilerProcess::shared().starts(); },
            "WARNING! Could not write shader cache", [&] {
                d3d::Direct3D d3d(testing_support::fakeLoaderOptions(world));
                d3d::Device device(nullptr, 64, 64, 0, d3d::Device::Windowed);
                for (const Variant& v : variants) {
                    d3d::ShaderMacros macros;
                    for (const auto& macro : v.macros)
                        macros.add(macro.first.c_str(), macro.second.c_str());
                    testing_support::keepError(result, [&] { build(v, macros); });
                }
            });
        result.handed = world.shaderBodies;
        std::sort(result.handed.begin(), result.handed.end());
        return result;
    }

    // The cache files on disk, by name.
    std::vector<std::string> caches() const
    {
        std::vector<std::string> names;
        if (fs::is_directory(m_dir->file("shaders/d3d9")))
            for (const auto& entry : fs::directory_iterator(m_dir->file("shaders/d3d9")))
                if (entry.path().extension() == ".d3d9_shader")
                    names.push_back("shaders/d3d9/" + entry.path().filename().string());
        return names;
    }
    // Rewrites every cache's bytes, keeping its date: what a date cannot tell.
    void editCacheBytes(const std::function<void(std::string&)>& change) const
    {
        for (const std::string& name : caches()) {
            std::string bytes = m_dir->read(name);
            const uint64_t date = core::FileSystem::fileDate(name.c_str());
            change(bytes);
            m_dir->write(name, bytes);
            ASSERT_TRUE(core::FileSystem::setFileDate(name.c_str(), date));
        }
    }
    // Rewrites every cache's record and blob after change, proven again by this installation.
    void editCaches(const std::function<void(core::DerivedRecord&, d3d9::ShaderBlob&)>& change) const
    {
        editCacheBytes([&](std::string& bytes) {
            core::DerivedRecord record;
            const uint8_t* body = nullptr;
            size_t bodyBytes = 0;
            ASSERT_TRUE(core::readProvenRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes));
            d3d9::ShaderBlob blob;
            ASSERT_EQ(d3d9::readShaderBlob(body, bodyBytes, blob), d3d9::D3D_OK);
            change(record, blob);
            const std::vector<uint8_t> code = d3d9::writeShaderBlob(blob);
            const core::Array<uint8_t> out = core::writeProvenRecord(record, code.data(), code.size());
            bytes.assign(out.begin(), out.end());
        });
    }

    testing_support::FakeWorld world;
    std::vector<Variant> variants;

private:
    void build(const Variant& v, const d3d::ShaderMacros& macros)
    {
        if (v.flags >= 0) {
            d3d::ComPtr<d3dx9::Buffer> code;
            d3d::ComPtr<d3dx9::ConstantTable> table;
            d3d::compileShaderFile(v.file.c_str(), v.entry.c_str(), v.pixel ? "ps_3_0" : "vs_3_0", uint32_t(v.flags),
                                   &macros, nullptr, code, table);
            return;
        }
        std::unique_ptr<d3d::Shader> shader;
        if (v.pixel)
            shader.reset(new d3d::PixelShader(v.file.c_str(), v.entry.c_str(), &macros, d3d::Shader::FromFile));
        else
            shader.reset(new d3d::VertexShader(v.file.c_str(), v.entry.c_str(), &macros, d3d::Shader::FromFile));
        if (!shader->getConstantTable())
            throw core::Exception("no constant table");
    }
};

// What a change between two starts must cost the second.
struct Step
{
    const char* what;
    std::function<void(Game&)> change;
    int compiles;
    int warnings = 0;
    std::vector<std::string> errors = {};
};

struct Case
{
    const char* name;
    std::function<void(Game&)> setup; // before the first start
    std::vector<Step> steps;
    int firstCompiles = -1; // -1: every variant
    size_t firstErrors = 0;
};

const std::function<void(Game&)> kNothing = [](Game&) {};

// A folder of the system outside every game, holding a valid source: named by its absolute path
// it compiles as a name with ".." does, and no cache is written beside it.
const testing_support::TempDir& outside()
{
    static testing_support::TempDir dir;
    static const bool written = (dir.write("system.hlsl", kPost), true);
    (void)written;
    return dir;
}

void runCases(const std::string& base)
{
    const Case cases[] = {
        {"loose sources",
         [](Game& g) { g.writeLoose(); },
         {{"a second start", kNothing, 0},
          {"post.hlsl edited, its date kept",
           [](Game& g) {
               const uint64_t date = core::FileSystem::fileDate("shaders/d3d9/post.hlsl");
               g.change("shaders/d3d9/post.hlsl", "float4 g_fade;\nfloat4 main_ps() : COLOR { return g_fade * 2; }\n");
               ASSERT_TRUE(core::FileSystem::setFileDate("shaders/d3d9/post.hlsl", date));
           },
           1},
          {"a third start", kNothing, 0}}},
        {"archived sources, dated 0",
         [](Game& g) {
             g.writeArchive();
             g.dir().makeDir("shaders/d3d9");
         },
         {{"a second start", kNothing, 0},
          {"a new archive with a changed source",
           [](Game& g) {
               g.change("shaders/d3d9/post.hlsl", "float4 g_fade;\nfloat4 main_ps() : COLOR { return -g_fade; }\n");
           },
           1},
          {"the same archive again", [](Game& g) { g.writeArchive(); }, 0}}},
        {"an edited include",
         [](Game& g) { g.writeLoose(); },
         {{"common.hlsl changed",
           [](Game& g) { g.change("shaders/d3d9/common.hlsl", "float4 g_tint;\nfloat4 tint() { return g_tint * 2; }\n"); },
           2},
          {"common.hlsl broken",
           [](Game& g) { g.change("shaders/d3d9/common.hlsl", "float4 tint() { return undefinedThing; }\n"); }, 2, 0,
           {"error", "error"}},
          {"common.hlsl as first", [](Game& g) { g.change("shaders/d3d9/common.hlsl", kCommon); }, 2},
          {"a second start", kNothing, 0}}},
        {"an edited include in the archive",
         [](Game& g) {
             g.writeArchive();
             g.dir().makeDir("shaders/d3d9");
         },
         {{"common.hlsl changed",
           [](Game& g) { g.change("shaders/d3d9/common.hlsl", "float4 g_tint;\nfloat4 tint() { return -g_tint; }\n"); },
           2}}},
        {"a macro's value changed",
         [](Game& g) {
             g.writeLoose();
             g.variants.push_back({"shaders/d3d9/mesh.hlsl", "main", false, {{"QUALITY", "1"}}});
         },
         {{"QUALITY=2", [](Game& g) { g.variants.back().macros[0].second = "2"; }, 1},
          {"QUALITY=1 again, kept beside QUALITY=2", [](Game& g) { g.variants.back().macros[0].second = "1"; }, 0},
          {"both values in one start",
           [](Game& g) { g.variants.push_back({"shaders/d3d9/mesh.hlsl", "main", false, {{"QUALITY", "2"}}}); }, 0}}},
        {"flags changed",
         [](Game& g) {
             g.writeLoose();
             g.variants.push_back({"shaders/d3d9/mesh.hlsl", "main", false, {}, 0});
         },
         {{"a second start with both flag sets", kNothing, 0},
          {"other flags", [](Game& g) { g.variants.back().flags = int(d3dx9::ShaderPackMatrixRowMajor) | 0x100; }, 1}}},
        {"profile changed",
         [](Game& g) { g.writeLoose(); },
         {{"a device of shader model 2", [](Game& g) {
               g.world.caps.vertexShaderVersion = d3d9::vsVersion(2, 0);
               g.world.caps.pixelShaderVersion = d3d9::psVersion(2, 0);
           }, 3},
          {"the same device", kNothing, 0}}},
        {"compiler version changed",
         [](Game& g) { g.writeLoose(); },
         {{"caches of an older build", [](Game& g) {
               g.editCaches([](core::DerivedRecord& record, d3d9::ShaderBlob& blob) {
                   const char* profile = blob.stage == d3d9::ShaderStage::Pixel ? "ps_3_0" : "vs_3_0";
                   // The key is the one this build computes...
                   EXPECT_EQ(record.key,
                             core::derivedKey(d3d::shaderCacheIdentity(profile, shaderhelper::kCompilerVersion).c_str(),
                                              record.inputs));
                   // ...and another build's differs.
                   record.key = core::derivedKey(d3d::shaderCacheIdentity(profile, "hlsl 0, an older build").c_str(),
                                                 record.inputs);
               });
           }, 3},
          {"a second start", kNothing, 0}}},
        {"colliding names",
         [](Game& g) {
             g.writeLoose();
             // "main" with SKINNING and "main_skinning" share the name mesh_main_skinning.
             g.variants.push_back({"shaders/d3d9/mesh.hlsl", "main_skinning", false, {}});
         },
         {{"a second start", kNothing, 0}, {"a third start", kNothing, 0}}},
        {"one source under several spellings shares one cache",
         [](Game& g) {
             g.writeLoose();
             g.variants = {{"./shaders/d3d9/post.hlsl", "main_ps", true, {}},
                           {"shaders/d3d9/post.hlsl", "main_ps", true, {}},
                           {"shaders\\d3d9//post.hlsl", "main_ps", true, {}},
                           {"shaders/x/../d3d9/post.hlsl", "main_ps", true, {}}};
         },
         {{"a second start", kNothing, 0}},
         1},
        {"missing folder made",
         [](Game& g) { g.writeArchive(); },
         {{"a second start", kNothing, 0}}},
        {"a folder that cannot be written",
         [](Game& g) {
             g.writeArchive();
             // A file where the folder would go: neither it nor its caches can be made.
             g.dir().write("shaders/d3d9", "");
         },
         {{"a second start", kNothing, 3}}},
        {"corrupt caches",
         [](Game& g) { g.writeLoose(); },
         {{"a flipped byte in each",
           [](Game& g) { g.editCacheBytes([](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x20; }); }, 3},
          {"truncated", [](Game& g) { g.editCacheBytes([](std::string& bytes) { bytes.resize(30); }); }, 3},
          {"empty", [](Game& g) { g.editCacheBytes([](std::string& bytes) { bytes.clear(); }); }, 3},
          {"a second start", kNothing, 0}}},
        {"caches the device refuses",
         [](Game& g) { g.writeLoose(); },
         {{"a body the device refuses", [](Game& g) {
               g.world.refusedBody = "refused by the device";
               g.editCaches([](core::DerivedRecord&, d3d9::ShaderBlob& blob) { blob.body += "\n// refused by the device\n"; });
           }, 3},
          {"a second start", kNothing, 0}}},
        {"includes and sources outside the game's folders",
         [](Game& g) {
             g.sources["shaders/d3d9/climb.hlsl"] =
                 "#include \"../../../../../../../../etc/passwd\"\nfloat4 main_ps() : COLOR { return 0; }\n";
             g.sources["shaders/d3d9/system.hlsl"] =
                 "#include <../etc/hostname>\nfloat4 main_ps() : COLOR { return 0; }\n";
             g.sources["shaders/d3d9/absolute.hlsl"] = "#include \"/etc/passwd\"\nfloat4 main_ps() : COLOR { return 0; }\n";
             g.sources["shaders/d3d9/post/inner.hlsl"] =
                 "#include \"../common.hlsl\"\nfloat4 main_ps() : COLOR { return tint(); }\n";
             g.writeLoose();
             g.variants = {{"shaders/d3d9/climb.hlsl", "main_ps", true, {}},
                           {"shaders/d3d9/system.hlsl", "main_ps", true, {}},
                           {"shaders/d3d9/absolute.hlsl", "main_ps", true, {}},
                           {"../../../../../../../../etc/passwd", "main_ps", true, {}},
                           {outside().file("system.hlsl"), "main_ps", true, {}},
                           {"shaders/d3d9/post/inner.hlsl", "main_ps", true, {}}};
         },
         // Sources outside the game compile at every start and keep no cache; includes never leave
        // the shader folders.
        {{"a second start", kNothing, 5, 0,
           {"Include outside the shader folders: ../../../../../../../../etc/passwd",
            "Include outside the shader folders: ../etc/hostname", "Include outside the shader folders: /etc/passwd",
            "../../../../../../../../etc/passwd(1): error"}}},
         6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game(base);
        c.setup(game);
        const Game::Start first = game.start();
        EXPECT_EQ(first.work, c.firstCompiles >= 0 ? c.firstCompiles : int(game.variants.size())) << first.debug;
        EXPECT_EQ(first.errors.size(), c.firstErrors) << first.debug;
        const int firstWarnings = first.warnings;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.change(game);
            const Game::Start next = game.start();
            EXPECT_EQ(next.work, step.compiles) << next.debug;
            // A start whose caches all hold starts no helper.
            if (step.compiles == 0) {
                EXPECT_EQ(next.helperStarts, 0);
            }
            EXPECT_EQ(next.errors.size(), step.errors.size()) << next.debug;
            for (size_t i = 0; i < step.errors.size() && i < next.errors.size(); ++i)
                EXPECT_NE(next.errors[i].find(step.errors[i]), std::string::npos) << next.errors[i];
            EXPECT_EQ(next.warnings, 0) << "warned once already: " << firstWarnings << "\n" << next.debug;
        }
        EXPECT_FALSE(fs::exists(outside().file("system_main_ps.d3d9_shader")));
        // Only a folder that cannot be written warns, and only once.
        EXPECT_EQ(firstWarnings, std::string(c.name) == "a folder that cannot be written" ? 1 : 0) << first.debug;
    }
}

TEST(ShaderCacheStarts, EveryCaseOnTheDefaultFileSystem)
{
    runCases("");
}

// tmpfs keeps a date of 1601, which ext4 cannot.
TEST(ShaderCacheStarts, EveryCaseOnTmpfs)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    runCases("/dev/shm");
}

// A cache's record and code, of a cache this build wrote.
bool readCache(const std::string& bytes, core::DerivedRecord& record, d3d9::ShaderBlob& blob)
{
    const uint8_t* body = nullptr;
    size_t bodyBytes = 0;
    return (core::readProvenRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes) ||
            core::readDerivedRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes)) &&
           d3d9::readShaderBlob(body, bodyBytes, blob) == d3d9::D3D_OK;
}

std::string text(const core::Array<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// What a game could ship beside its sources, or another machine or user leave there: the record
// this build computes for them (the same on every machine) with code of anyone's choice, or the
// proof that came with the code cut or changed. None is served: every variant compiles again
// through the helper, the device never sees the forged code, and the caches written then serve
// the next start, loose or with the forgeries left in the archive.
TEST(ShaderCacheProof, ForgedCachesAreCompiledAgainAndTheirCodeNeverReachesTheDevice)
{
    const std::string kForged = "// forged code";
    core::Secret another;
    another.usable = true;
    for (size_t i = 0; i < sizeof(another.bytes); ++i)
        another.bytes[i] = uint8_t(0xA5 ^ i);
    struct Forgery
    {
        const char* name;
        // The new bytes from the genuine cache, its record and a blob to hand forged code in.
        std::function<std::string(const std::string& genuine, const core::DerivedRecord&, const std::vector<uint8_t>& forged)>
            forge;
    };
    const Forgery forgeries[] = {
        {"the code replaced, no proof (the record as before)",
         [](const std::string&, const core::DerivedRecord& record, const std::vector<uint8_t>& forged) {
             return text(core::writeDerivedRecord(record, forged.data(), forged.size()));
         }},
        {"the code replaced under the genuine proof",
         [](const std::string& genuine, const core::DerivedRecord& record, const std::vector<uint8_t>& forged) {
             std::string bytes = text(core::writeProvenRecord(record, forged.data(), forged.size(), core::Secret()));
             return bytes.substr(0, bytes.size() - 32) + genuine.substr(genuine.size() - 32);
         }},
        {"the code replaced, proven under another secret",
         [&](const std::string&, const core::DerivedRecord& record, const std::vector<uint8_t>& forged) {
             return text(core::writeProvenRecord(record, forged.data(), forged.size(), another));
         }},
        {"the genuine code made under another secret (another user's, another machine's)",
         [&](const std::string& genuine, const core::DerivedRecord& record, const std::vector<uint8_t>&) {
             d3d9::ShaderBlob blob;
             core::DerivedRecord same;
             EXPECT_TRUE(readCache(genuine, same, blob));
             const std::vector<uint8_t> code = d3d9::writeShaderBlob(blob);
             return text(core::writeProvenRecord(record, code.data(), code.size(), another));
         }},
        {"the proof cut by one byte",
         [](const std::string& genuine, const core::DerivedRecord&, const std::vector<uint8_t>&) {
             return genuine.substr(0, genuine.size() - 1);
         }},
        {"the proof cut off",
         [](const std::string& genuine, const core::DerivedRecord&, const std::vector<uint8_t>&) {
             return genuine.substr(0, genuine.size() - 32);
         }},
        {"a proof byte flipped",
         [](const std::string& genuine, const core::DerivedRecord&, const std::vector<uint8_t>&) {
             std::string bytes = genuine;
             bytes[bytes.size() - 7] ^= 0x01;
             return bytes;
         }},
    };
    for (const bool archived : {false, true}) {
        for (const Forgery& forgery : forgeries) {
            SCOPED_TRACE(std::string(archived ? "in the archive: " : "loose: ") + forgery.name);
            Game game("");
            if (archived) {
                game.writeArchive();
                game.dir().makeDir("shaders/d3d9");
            } else {
                game.writeLoose();
            }
            const Game::Start cold = game.start();
            ASSERT_EQ(cold.work, 3) << cold.debug;
            ASSERT_EQ(game.caches().size(), 3u);
            for (const std::string& name : game.caches()) {
                const std::string genuine = game.dir().read(name);
                core::DerivedRecord record;
                d3d9::ShaderBlob blob;
                ASSERT_TRUE(readCache(genuine, record, blob)) << name;
                blob.body += "\n" + kForged + "\n";
                const std::string forged = forgery.forge(genuine, record, d3d9::writeShaderBlob(blob));
                if (archived) {
                    game.sources[name] = forged;
                    std::filesystem::remove(game.dir().file(name));
                } else {
                    game.dir().write(name, forged);
                }
            }
            if (archived)
                game.writeArchive();

            const Game::Start forged = game.start();
            EXPECT_EQ(forged.work, 3) << forged.debug;
            EXPECT_TRUE(forged.errors.empty()) << forged.debug;
            EXPECT_EQ(forged.warnings, 0) << forged.debug;
            // The device got what the cold start compiled, and nothing else.
            EXPECT_EQ(forged.handed, cold.handed);
            for (const std::string& body : forged.handed)
                EXPECT_EQ(body.find(kForged), std::string::npos);

            const Game::Start next = game.start();
            EXPECT_EQ(next.work, 0) << next.debug;
            EXPECT_EQ(next.helperStarts, 0);
            EXPECT_EQ(next.handed, cold.handed);
        }
    }
}

// A 2 GB sparse file where the cache goes is passed over unread: the start stays far below its size
// (the helper, which inherits the bound, opens its GL driver's context in about 600 MB of it).
TEST(ShaderCacheStarts, AnOversizedCacheIsNotRead)
{
    Game game("");
    game.writeLoose();
    game.variants.resize(1);
    const std::string cache = game.dir().file("shaders/d3d9/mesh_main.d3d9_shader");
    game.dir().write("shaders/d3d9/mesh_main.d3d9_shader", "");
    fs::resize_file(cache, 2000000000);
    ASSERT_TRUE(core::FileSystem::setFileDate(cache.c_str(),
                                              core::FileSystem::fileDate(game.dir().file("shaders/d3d9/mesh.hlsl").c_str())));
    const int result = testing_support::runWithMemoryLimit(1024, [&] {
        const Game::Start start = game.start();
        return start.work == 1 && start.errors.empty() ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // The child rewrote the cache as a compiled shader of a few KB.
    EXPECT_LT(fs::file_size(cache), 100000u);
}

} // namespace
