/*
 * Compiles small HLSL sources through the engine's shader classes against a fake Direct3D 9 and
 * checks what comes out. Sources go in as text, as files in a temporary game folder or through a
 * mounted memory file system; results are read back from the cache files, the constant tables, the
 * debug text, the exception messages and the shader bodies and constant uploads the fake world
 * records. The fixture tests share one setup, which makes the world, then Direct3D, then the
 * device. The include tests at the end drive the compiler helper process directly and need no
 * device. Several tests are sequences whose later checks rest on the state earlier steps left.
 */
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "d3d/Device.h"
#include "d3d/Direct3D.h"
#include "d3d/ShaderCompiler.h"
#include "d3d/Shaders.h"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/shaderhelper/CompilerVersion.h"
#include "support/DebugCapture.h"
#include "support/GameFolder.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/TempDir.h"
#include "support/d3d/FakeD3D9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::messageOf;

using testing_support::FakeWorld;

// The explicit registers shape the numbers tested below. The matrix fills c4 to c7 and the float
// sits in c10, so the table spans c0 to c10: 11 registers, or 44 floats, with gaps at c0 to c3 and
// at c8 and c9. Moving either register changes those expectations.
const char* const kMatrixShader = R"(
float4x4 g_worldMatrix : register(c4);
float g_dissolve : register(c10);
float4 main(float4 p : POSITION) : POSITION { return mul(p, g_worldMatrix) * g_dissolve; }
)";

// It uses no constants, so its table has no registers and a commit has nothing to send.
const char* const kPlainPixelShader = "float4 main() : COLOR { return float4(1, 0, 0, 1); }\n";

// Gives each test a fresh fake world with a device over it. Members are destroyed in reverse order
// of declaration, so the device goes before Direct3D and both go before the world they were made
// from; keep the declarations in this order.
class ShadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The caps are filled in before Direct3D and the device are made, so both start from a
        // world that already reports shader model 3.
        world.caps.vertexShaderVersion = d3d9::vsVersion(3, 0);
        world.caps.pixelShaderVersion = d3d9::psVersion(3, 0);
        d3d = std::make_unique<d3d::Direct3D>(testing_support::fakeLoaderOptions(world));
        device = std::make_unique<d3d::Device>(nullptr, 64, 64, 0, d3d::Device::Windowed);
    }
    void TearDown() override
    {
        // The file system was given the address of a member, so the mount has to end before the
        // fixture is destroyed. Tests that did not mount skip this.
        if (mounted)
            core::FileSystem::unmount(&memory);
    }
    // Called by the tests that want sources in memory. Files may be added to the memory file
    // system before or after the mount, as the include test does both.
    void mountMemory()
    {
        core::FileSystem::mount(&memory, 0);
        mounted = true;
    }

    FakeWorld world;
    std::unique_ptr<d3d::Direct3D> d3d;
    std::unique_ptr<d3d::Device> device;
    testing_support::MemoryFileSystem memory;
    // Set once the mount is made, so that TearDown undoes only a mount that took place.
    bool mounted = false;
};

// A name is the source path without its extension, then the entry point, then the macro names in
// lower case in the order they were added. Values stay out of it: SKINNING defined as 4 adds just
// _skinning.
TEST_F(ShadersTest, CacheNamesFollowTheSourceTheEntryPointAndTheMacrosInOrder)
{
    memory.add("shaders/d3d9/mesh.hlsl", "", 1);
    mountMemory();
    d3d::ShaderMacros normalSkinning, skinningNormal;
    normalSkinning.define("NORMAL_MAP");
    normalSkinning.add("SKINNING", "4");
    skinningNormal.define("SKINNING");
    skinningNormal.define("NORMAL_MAP");
    EXPECT_STREQ(d3d::shaderCacheName("shaders/d3d9/mesh.hlsl", "main", &normalSkinning).c_str(),
                 "shaders/d3d9/mesh_main_normal_map_skinning.d3d9_shader");
    EXPECT_STREQ(d3d::shaderCacheName("shaders/d3d9/mesh.hlsl", "main", &skinningNormal).c_str(),
                 "shaders/d3d9/mesh_main_skinning_normal_map.d3d9_shader");
    // Null macros add no suffix, and the source need not exist: the name is worked out from the
    // path alone.
    EXPECT_STREQ(d3d::shaderCacheName("nowhere/x.hlsl", "vs", nullptr).c_str(), "nowhere/x_vs.d3d9_shader");
}

// The cache holds while its key matches, whatever the dates say: an older or newer cache of the
// same source serves, and a source edited under its old date compiles again.
TEST_F(ShadersTest, TheCacheHoldsWhileItsKeyMatchesWhateverTheDates)
{
    // Sources are named inside the game: its folder is the working folder.
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    dir.write("mesh.hlsl", kMatrixShader);
    // The relative name reaches the shader, while the cache is looked up under the folder's full
    // path. Both meet in the same folder, since the cache is written beside its source.
    const std::string source = "mesh.hlsl";
    const std::string cache = dir.file("mesh_main.d3d9_shader");
    d3d::VertexShader first(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
    // Kept so that the edited source below can be put back under exactly this date.
    const uint64_t sourceDate = core::FileSystem::fileDate(source.c_str());
    ASSERT_TRUE(core::FileSystem::fileExists(cache.c_str()));

    for (uint64_t otherDate : {sourceDate + 10, sourceDate - 10}) {
        ASSERT_TRUE(core::FileSystem::setFileDate(cache.c_str(), otherDate));
        // The count runs on across shaders, so the check compares it before and after instead of
        // expecting a fixed number. An unchanged count proves that the shader came from the cache.
        const int compiles = d3d::shaderCompileCount();
        d3d::VertexShader cached(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
        EXPECT_EQ(cached.getConstantTable()->getRegisterCount(), 11);
        EXPECT_EQ(d3d::shaderCompileCount(), compiles);
    }
    dir.write("mesh.hlsl", "this does not compile");
    // Writing gave the file a new date; restoring the old one leaves the content as the only sign
    // of the edit.
    ASSERT_TRUE(core::FileSystem::setFileDate(source.c_str(), sourceDate));
    // messageOf gives "(no exception)" when nothing is thrown, so this asks for some error without
    // fixing its text.
    EXPECT_NE(messageOf([&] { d3d::VertexShader(source.c_str(), "main", nullptr, d3d::Shader::FromFile); }),
              "(no exception)");
    // The failed compile left the cache as it was: the first source's code serves it again.
    dir.write("mesh.hlsl", kMatrixShader);
    // Taken after the failed attempt, so that whatever that attempt counted does not disturb the
    // comparison.
    const int compiles = d3d::shaderCompileCount();
    d3d::VertexShader again(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
    EXPECT_EQ(d3d::shaderCompileCount(), compiles);
}

// Within a batch a compile that no cache served waits for the driver's trial of its code, made
// by the helpers aside: the device gets the code and the cache is written only once the trial
// passed, at the finish or the shader's first use; one left unfinished throws when used.
TEST_F(ShadersTest, InABatchTheDeviceGetsCodeOnlyOnceItsTrialPassed)
{
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    dir.write("mesh.hlsl", kMatrixShader);
    dir.write("red.hlsl", kPlainPixelShader);
    const std::string cache = dir.file("mesh_main.d3d9_shader");
    {
        d3d::ShaderBatch batch;
        d3d::VertexShader mesh("mesh.hlsl", "main", nullptr, d3d::Shader::FromFile);
        d3d::PixelShader red("red.hlsl", "main", nullptr, d3d::Shader::FromFile);
        // Construction inside the batch returns before the shader exists: no body has reached the
        // device and no cache file is there.
        EXPECT_FALSE(mesh.isCreated());
        EXPECT_TRUE(world.shaderBodies.empty());
        EXPECT_FALSE(core::FileSystem::fileExists(cache.c_str()));
        // Used first: created then, alone.
        EXPECT_NE(red.getShader(), nullptr);
        // Using red created only red. The mesh shader still waits, and finish() below brings the
        // count to 2 without creating red a second time.
        EXPECT_EQ(world.shaderBodies.size(), 1u);
        batch.finish();
        EXPECT_TRUE(mesh.isCreated());
        EXPECT_EQ(world.shaderBodies.size(), 2u);
        EXPECT_TRUE(core::FileSystem::fileExists(cache.c_str()));
        EXPECT_EQ(mesh.getConstantTable()->getRegisterCount(), 11);
    }
    dir.write("other.hlsl", kPlainPixelShader);
    // Declared outside the block so that the shader outlives its batch, which ends here without
    // finish().
    std::unique_ptr<d3d::PixelShader> left;
    {
        d3d::ShaderBatch batch;
        left.reset(new d3d::PixelShader("other.hlsl", "main", nullptr, d3d::Shader::FromFile));
    }
    // The constructor did not throw for the unfinished compile; the error comes at first use, and
    // no cache is left behind.
    EXPECT_EQ(messageOf([&] { left->getShader(); }), "Shader not created: its compile was left unfinished");
    EXPECT_FALSE(core::FileSystem::fileExists(dir.file("other_main.d3d9_shader").c_str()));
}

// A batch's compiles read their includes as an unbatched one does: each code and cache is as an
// unbatched compile makes it, and a missing include throws the file system's words.
TEST_F(ShadersTest, ABatchsCompilesReadTheirIncludesAsAnUnbatchedOneDoes)
{
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    // The shared include declares g_tint, so finding that constant in a finished table shows that
    // the include was really read.
    dir.write("common.hlsl", "float4 g_tint;\nfloat4 tint() { return g_tint; }\n");
    std::vector<std::unique_ptr<d3d::PixelShader>> shaders;
    {
        d3d::ShaderBatch batch;
        for (int i = 0; i < 6; ++i) {
            // The factors run from 2 to 7, which makes six different sources and so six different
            // caches. None is 0, which could let the compiler fold the tint away and drop g_tint
            // from the table.
            const std::string name = "tint" + std::to_string(i) + ".hlsl";
            dir.write(name, "#include \"common.hlsl\"\nfloat4 main() : COLOR { return tint() * " +
                                std::to_string(i + 2) + "; }\n");
            shaders.emplace_back(new d3d::PixelShader(name.c_str(), "main", nullptr, d3d::Shader::FromFile));
        }
        batch.finish();
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(shaders[size_t(i)]->getConstantTable()->find("g_tint"), nullptr);
        // The batched cache is read into memory now, because the file is removed below and written
        // anew by the unbatched compile.
        const std::string batched = dir.read("tint" + std::to_string(i) + "_main.d3d9_shader");
        core::DerivedRecord record;
        // Only the record is wanted here, so the two outputs for the body are null.
        ASSERT_TRUE(core::readProvenRecord(batched.data(), batched.size(), record, nullptr, nullptr));
        ASSERT_EQ(record.inputs.size(), 3);
        EXPECT_STREQ(record.inputs[2].name.c_str(), "common.hlsl");
        // An unbatched compile of the same source writes the same cache.
        ASSERT_TRUE(std::filesystem::remove(dir.file("tint" + std::to_string(i) + "_main.d3d9_shader")));
        // With its cache file removed, this shader has to compile. Equal bytes then show that
        // batching leaves no trace in the code or the record, and that compiling the same source
        // twice gives the same file.
        d3d::PixelShader alone(("tint" + std::to_string(i) + ".hlsl").c_str(), "main", nullptr, d3d::Shader::FromFile);
        EXPECT_EQ(dir.read("tint" + std::to_string(i) + "_main.d3d9_shader"), batched);
    }
    dir.write("lonely.hlsl", "#include \"missing.hlsl\"\nfloat4 main() : COLOR { return 0; }\n");
    // The batch lives inside the lambda, so it ends while the exception passes through, and no
    // batch is left open for later code. The source lies in the game's root, yet the message names
    // the shader folder, the last place searched.
    EXPECT_EQ(messageOf([] {
                  d3d::ShaderBatch batch;
                  d3d::PixelShader lonely("lonely.hlsl", "main", nullptr, d3d::Shader::FromFile);
                  batch.finish();
              }),
              "File not found: shaders/d3d9/missing.hlsl");
}

// Truncated code, code of another profile, unreadable bytes and code without its record (a cache
// of the format of old) all compile again.
TEST_F(ShadersTest, ACacheThatCannotServeIsCompiledAgainAndRewritten)
{
    // Sources are named inside the game: its folder is the working folder.
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    dir.write("mesh.hlsl", kMatrixShader);
    const std::string source = "mesh.hlsl";
    const std::string cache = dir.file("mesh_main.d3d9_shader");
    { d3d::VertexShader first(source.c_str(), "main", nullptr, d3d::Shader::FromFile); }
    // The reference for the rest of the test: each spoiled cache has to be replaced by exactly
    // these bytes.
    const std::string good = dir.read("mesh_main.d3d9_shader");
    const uint64_t sourceDate = core::FileSystem::fileDate(source.c_str());
    core::DerivedRecord record;
    const uint8_t* body = nullptr;
    size_t bodyBytes = 0;
    ASSERT_TRUE(core::readProvenRecord(good.data(), good.size(), record, &body, &bodyBytes));
    // The bare compiled code, copied out without the record around it. It is the last of the cases
    // below and also the base for the one with another profile.
    const std::string code(reinterpret_cast<const char*>(body), bodyBytes);
    d3d9::ShaderBlob blob;
    ASSERT_EQ(d3d9::readShaderBlob(body, bodyBytes, blob), d3d9::D3D_OK);
    blob.profile = d3d9::vsVersion(2, 0);
    const std::vector<uint8_t> otherCode = d3d9::writeShaderBlob(blob);
    // The key is computed again for vs_2_0 over the same inputs, so this cache is a well-formed
    // record that agrees with itself. What rules it out is that its key and code belong to another
    // profile than the one the shader asks for.
    record.key = core::derivedKey(d3d::shaderCacheIdentity("vs_2_0", shaderhelper::kCompilerVersion).c_str(), record.inputs);
    const core::Array<uint8_t> otherProfile = core::writeProvenRecord(record, otherCode.data(), otherCode.size());

    // In order: the first half of a good file, an empty file, a sound record for another profile,
    // and code with no record.
    const std::string cases[] = {good.substr(0, good.size() / 2), "",
                                 std::string(otherProfile.begin(), otherProfile.end()), code};
    for (const std::string& bytes : cases) {
        dir.write("mesh_main.d3d9_shader", bytes);
        // The spoiled cache gets the source's own date, so no difference in dates can be the
        // reason it is turned away.
        ASSERT_TRUE(core::FileSystem::setFileDate(cache.c_str(), sourceDate));
        d3d::VertexShader shader(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
        // Eleven registers show that the shader was built from the real source, and the check
        // after it shows that the file on disk was repaired too.
        EXPECT_EQ(shader.getConstantTable()->getRegisterCount(), 11);
        EXPECT_EQ(dir.read("mesh_main.d3d9_shader"), good);
    }
}

// Failing to write a cache must not fail the shader. Both shaders below name the same cache file,
// so the second has the same failure to meet but must add no second warning.
TEST_F(ShadersTest, ACacheThatCannotBeWrittenWarnsOnceAndTheShaderIsBuilt)
{
    // The source lives only in memory, and a file stands where the cache's folder would be made.
    testing_support::TempDir dir;
    // A plain file takes the name of the folder, so no folder can be made there and the cache
    // cannot be written. The source is still found, because it is served from the mounted memory.
    dir.write("shaders/d3d9", "");
    // The working folder belongs to the whole process. It is put back before the checks and before
    // the temporary folder goes, so later tests do not start in a removed folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    memory.add("shaders/d3d9/unwritable.hlsl", kMatrixShader, 5);
    mountMemory();
    testing_support::DebugCapture debug;
    d3d::VertexShader shader("shaders/d3d9/unwritable.hlsl", "main", nullptr, d3d::Shader::FromFile);
    d3d::VertexShader again("shaders/d3d9/unwritable.hlsl", "main", nullptr, d3d::Shader::FromFile);
    std::filesystem::current_path(previous);
    EXPECT_NE(shader.getShader(), nullptr);
    EXPECT_NE(again.getShader(), nullptr);
    EXPECT_EQ(debug.count("WARNING! Could not write shader cache shaders/d3d9/unwritable_main.d3d9_shader"), 1)
        << debug.text();
    // The first count ties the warning to its file name; this one shows that no other warning was
    // printed either.
    EXPECT_EQ(debug.count("WARNING!"), 1) << debug.text();
}

// The searched folders are told apart by the constant each common.hlsl declares: the name found in
// the table tells which file was included.
TEST_F(ShadersTest, IncludesResolveAgainstTheSourcesFolderThenTheShaderFolder)
{
    const char* blur = "#include \"common.hlsl\"\nfloat4 main() : COLOR { return tint(); }\n";
    // Only the copy in the shader folder exists at first, so the search has to go past the
    // source's own folder, post.
    memory.add("shaders/d3d9/post/blur.hlsl", blur, 1);
    memory.add("shaders/d3d9/common.hlsl", "float4 g_rootTint;\nfloat4 tint() { return g_rootTint; }\n", 1);
    mountMemory();
    testing_support::DebugCapture debug;
    {
        d3d::PixelShader shader("shaders/d3d9/post/blur.hlsl", "main", nullptr, d3d::Shader::FromFile);
        EXPECT_NE(shader.getConstantTable()->find("g_rootTint"), nullptr);
    }
    // Now both folders hold a common.hlsl and the nearer one must win. The text of blur.hlsl is
    // unchanged, so a result kept from the first compile would still show g_rootTint; the new file
    // alone has to cause a different shader.
    memory.add("shaders/d3d9/post/common.hlsl", "float4 g_postTint;\nfloat4 tint() { return g_postTint; }\n", 1);
    {
        d3d::PixelShader shader("shaders/d3d9/post/blur.hlsl", "main", nullptr, d3d::Shader::FromFile);
        EXPECT_NE(shader.getConstantTable()->find("g_postTint"), nullptr);
        EXPECT_EQ(shader.getConstantTable()->find("g_rootTint"), nullptr);
    }
    // A folder longer than any fixed path buffer still resolves.
    const std::string deep = "shaders/d3d9/" + std::string(600, 'd');
    memory.add(deep + "/common.hlsl", "float4 g_deepTint;\nfloat4 tint() { return g_deepTint; }\n", 1);
    {
        d3d::ComPtr<d3dx9::Buffer> code;
        d3d::ComPtr<d3dx9::ConstantTable> table;
        // Compiles the text directly, with the include folder given as an argument, so no source
        // file is needed in the deep folder.
        d3d::compileShaderSource(blur, "main", "ps_3_0", 0, code, table, deep.c_str(), nullptr);
        d3dx9::ConstantTableDesc desc;
        ASSERT_EQ(table->getDesc(&desc), d3d9::D3D_OK);
        EXPECT_EQ(desc.constants, 1u);
        d3dx9::ConstantDesc constant;
        // Goes in as the room for descriptions, here one, and comes back as the number filled in.
        uint32_t count = 1;
        // A null parent asks for a top-level constant, and index 0 is the only one there is, as
        // the count of 1 above proves.
        ASSERT_EQ(table->getConstantDesc(table->getConstant(nullptr, 0), &constant, &count), d3d9::D3D_OK);
        EXPECT_STREQ(constant.name, "g_deepTint");
    }
    // A missing include and a missing source give the same wording with a different path, so the
    // path is what tells a maintainer which of the two failed.
    memory.add("shaders/d3d9/lonely.hlsl", "#include \"missing.hlsl\"\nfloat4 main() : COLOR { return 0; }\n", 1);
    EXPECT_EQ(messageOf([] { d3d::PixelShader("shaders/d3d9/lonely.hlsl", "main", nullptr, d3d::Shader::FromFile); }),
              "File not found: shaders/d3d9/missing.hlsl");
    EXPECT_EQ(messageOf([] { d3d::PixelShader("shaders/d3d9/none.hlsl", "main", nullptr, d3d::Shader::FromFile); }),
              "File not found: shaders/d3d9/none.hlsl");
}

// Writing a constant changes only the table's copy, its shadow; commit() is what uploads it. The
// shadow starts at zero, so registers that no constant covers arrive as zeros, not as leftover
// memory.
TEST_F(ShadersTest, ConstantsReachTheDeviceOnlyAtCommitFromAClearedShadow)
{
    // Without FromFile the first argument is the source text itself. Such a shader reports an
    // empty file name and an empty entry point, even though "main" was passed in.
    d3d::VertexShader shader(kMatrixShader, "main", nullptr, 0);
    EXPECT_TRUE(shader.getFileName().isEmpty());
    EXPECT_TRUE(shader.getEntryPoint().isEmpty());
    d3d::ShaderConstantTable* table = shader.getConstantTable();
    ASSERT_EQ(table->getRegisterCount(), 11);
    d3d::ShaderConstant* world4 = table->getStandard(d3d::kWorldMatrix);
    ASSERT_NE(world4, nullptr);
    EXPECT_STREQ(world4->name.c_str(), "g_worldMatrix");
    EXPECT_EQ(world4->type, d3d::ShaderConstant::Float4x4);
    EXPECT_EQ(world4->registerIndex, 4);
    EXPECT_EQ(world4->registerCount, 4);
    // Lookup by slot and by name must give the same object, so a write through either reaches the
    // same data.
    EXPECT_EQ(table->getStandard(d3d::kDissolve), table->find("g_dissolve"));
    EXPECT_EQ(table->getStandard(d3d::kDissolve)->type, d3d::ShaderConstant::Float);
    // A standard constant that the shader does not declare has a null slot, so callers have to
    // test the pointer.
    EXPECT_EQ(table->getStandard(d3d::kViewMatrix), nullptr);

    // The entries are 1 to 16, all different, so a swapped row and column shows up in the
    // comparison.
    core::Mat4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = float(i + 1);
    world4->setMatrix(m);
    table->find("g_dissolve")->data[0] = 0.5f;
    EXPECT_TRUE(world.constantUploads.empty());
    table->commit();
    ASSERT_EQ(world.constantUploads.size(), 1u);
    const auto& upload = world.constantUploads[0];
    EXPECT_FALSE(upload.pixel);
    EXPECT_EQ(upload.start, 0u);
    // The first commit sends the whole file from c0: 11 registers of 4 floats make 44.
    ASSERT_EQ(upload.values.size(), 44u);
    // The matrix starts at float 16, which is register 4, and is uploaded transposed, one column
    // to a register. For row 0 and column 1, m.m[1] is 2 and lands at index 16 + 4 + 0 = 20, the
    // first float of c5. The dissolve value at register 10 lands at index 40.
    std::vector<float> expected(44, 0.0f);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            expected[16 + column * 4 + row] = m.m[row * 4 + column];
    expected[40] = 0.5f;
    EXPECT_EQ(upload.values, expected);

    d3d::PixelShader plain(kPlainPixelShader, "main", nullptr, 0);
    EXPECT_EQ(plain.getConstantTable()->getRegisterCount(), 0);
    // A table with no registers must not make an empty upload, so the count stays at 1.
    plain.getConstantTable()->commit();
    EXPECT_EQ(world.constantUploads.size(), 1u);
}

// A table sends the span that changed since its last commit while the device still holds what it
// sent; after another table's commit of the stage, a write past the tables or a reset it sends
// its whole file.
TEST_F(ShadersTest, ACommitSendsTheChangedSpanWhileTheDeviceHoldsTheTablesLastCommit)
{
    d3d::VertexShader shader(kMatrixShader, "main", nullptr, 0);
    d3d::VertexShader other(kMatrixShader, "main", nullptr, 0);
    d3d::PixelShader pixel("float4 g_tint; float4 main() : COLOR { return g_tint; }\n", "main", nullptr, 0);
    d3d::ShaderConstantTable* table = shader.getConstantTable();
    ASSERT_EQ(table->getRegisterCount(), 11);
    // This pointer leads straight into the shadow. Writing through it tells the table nothing, so
    // commit() has to find the change by itself.
    float* dissolve = table->find("g_dissolve")->data;
    d3d::ShaderConstant* world4 = table->getStandard(d3d::kWorldMatrix);
    // The shadow's register 0: the world matrix sits at c4.
    const float* shadow = world4->data - 4 * 4;
    core::Mat4 m;
    struct Step
    {
        const char* what;
        std::function<void()> change;
        int start, count; // count 0: no upload
    };
    // The order matters, since each step starts from what the earlier ones left in the shadow and
    // on the device. "Same value again" needs the 0.5 of the step before it. In the span step c4
    // and c10 change, so one upload runs from 4 to 10, which is 7 registers, and carries the
    // untouched ones between them. Steps that expect 11 are those after which the device can no
    // longer be relied on to hold this table's last commit.
    const Step steps[] = {
        {"first commit", [] {}, 0, 11},
        {"unchanged", [] {}, 0, 0},
        {"one register", [&] { dissolve[0] = 0.5f; }, 10, 1},
        {"same value again", [&] { dissolve[0] = 0.5f; }, 0, 0},
        {"the span between two changes", [&] { m.m[0] = 2, world4->setMatrix(m), dissolve[0] = 1; }, 4, 7},
        {"a pixel table's commit leaves the vertex registers", [&] { pixel.getConstantTable()->commit(); }, 0, 0},
        {"another vertex table's commit", [&] { other.getConstantTable()->commit(); }, 0, 11},
        {"a write past the tables", [&] { device->setConstantOwner(false, nullptr); }, 0, 11},
        {"a reset", [&] {
             world.cooperativeLevels.push_back(d3d9::D3DERR_DEVICENOTRESET);
             ASSERT_TRUE(device->testCooperativeLevel());
         }, 0, 11},
    };
    for (const Step& step : steps) {
        step.change();
        // Cleared after the change and before the commit, because some steps commit other tables
        // and those uploads must not be counted.
        world.constantUploads.clear();
        table->commit();
        if (step.count == 0) {
            EXPECT_TRUE(world.constantUploads.empty()) << step.what;
            continue;
        }
        ASSERT_EQ(world.constantUploads.size(), 1u) << step.what;
        const auto& upload = world.constantUploads[0];
        EXPECT_FALSE(upload.pixel) << step.what;
        EXPECT_EQ(upload.start, uint32_t(step.start)) << step.what;
        // An upload holds floats, four to a register: the span step gives 7 * 4 = 28.
        EXPECT_EQ(upload.values.size(), size_t(step.count) * 4) << step.what;
        // The upload must equal the shadow at the same registers, so a right length taken from a
        // wrong offset still fails.
        EXPECT_EQ(0, std::memcmp(upload.values.data(), shadow + step.start * 4, upload.values.size() * sizeof(float)))
            << step.what;
    }
    // A table that goes leaves no owner behind for a new one at its address.
    {
        d3d::VertexShader brief(kMatrixShader, "main", nullptr, 0);
        brief.getConstantTable()->commit();
        // The commit made this table the owner of the vertex registers. Once the shader is gone
        // the owner has to be null: a new table at the same address would otherwise pass for the
        // old one and send only a span, or nothing.
        EXPECT_EQ(device->getConstantOwner(false), brief.getConstantTable());
    }
    EXPECT_EQ(device->getConstantOwner(false), nullptr);
}

// Ties three things together for each slot: the index, the constant's name and the name lookup. A
// new standard constant needs an entry in the names and a declaration and a use in the source
// below.
TEST_F(ShadersTest, EveryStandardSlotIsFoundByIndex)
{
    // The compiler leaves unused constants out of the table, so main has to use each declared one
    // in its result; otherwise its slot would be null.
    const char* source = R"(
float4x4 g_viewMatrix; float4x4 g_viewProjMatrix; float4x4 g_worldMatrix; float4x4 g_projectionMatrix;
float3x3 g_normalMatrix;
sampler2D g_diffuseMap; sampler2D g_specularMap; sampler2D g_normalMap; sampler2D g_emissiveMap;
sampler2D g_geometryBuffer; sampler2D g_lightBuffer;
float2 g_invScreenSize; float3 g_emissiveColor; float g_glossiness; float4 g_texcoordScaleOffset;
float g_invLightRange; sampler2D g_dissolveMap; float g_dissolve; float3x4 g_skinningMatrices[2];
float4 main(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(g_diffuseMap, uv) + tex2D(g_specularMap, uv) + tex2D(g_normalMap, uv)
             + tex2D(g_emissiveMap, uv) + tex2D(g_geometryBuffer, uv) + tex2D(g_lightBuffer, uv)
             + tex2D(g_dissolveMap, uv);
    float4 p = float4(uv, 0, 1);
    c += mul(p, g_viewMatrix) + mul(p, g_viewProjMatrix) + mul(p, g_worldMatrix) + mul(p, g_projectionMatrix);
    c.xyz += mul(p.xyz, g_normalMatrix) + g_emissiveColor + mul(g_skinningMatrices[1], p);
    c += g_texcoordScaleOffset + float4(g_invScreenSize, g_glossiness, g_invLightRange) * g_dissolve;
    return c;
}
)";
    d3d::PixelShader shader(source, "main", nullptr, 0);
    d3d::ShaderConstantTable* table = shader.getConstantTable();
    // Listed in slot order, since the loop uses the same index for the name and for the slot.
    const char* names[] = {"g_viewMatrix",     "g_viewProjMatrix",      "g_worldMatrix",   "g_projectionMatrix",
                           "g_normalMatrix",   "g_diffuseMap",          "g_specularMap",   "g_normalMap",
                           "g_emissiveMap",    "g_geometryBuffer",      "g_lightBuffer",   "g_invScreenSize",
                           "g_emissiveColor",  "g_glossiness",          "g_texcoordScaleOffset", "g_invLightRange",
                           "g_dissolveMap",    "g_dissolve",            "g_skinningMatrices"};
    for (int i = 0; i < d3d::kStandardConstantCount; ++i) {
        ASSERT_NE(table->getStandard(i), nullptr) << names[i];
        EXPECT_STREQ(table->getStandard(i)->name.c_str(), names[i]);
        EXPECT_EQ(table->getStandard(i)->standardIndex, i);
        EXPECT_EQ(d3d::findStandardConstant(names[i]), i);
    }
    EXPECT_EQ(table->getStandard(d3d::kDiffuseMap)->type, d3d::ShaderConstant::Sampler);
    // Samplers have no floats in the shadow, so their data pointer is null and must not be written
    // through.
    EXPECT_EQ(table->getStandard(d3d::kDiffuseMap)->data, nullptr);
    EXPECT_EQ(table->getStandard(d3d::kNormalMatrix)->type, d3d::ShaderConstant::Float3x3);
    EXPECT_EQ(table->getStandard(d3d::kSkinningMatrices)->type, d3d::ShaderConstant::Float3x4);
    EXPECT_EQ(table->getStandard(d3d::kSkinningMatrices)->elements, 2);
    // Names are matched with case, and an unknown name gives -1.
    EXPECT_EQ(d3d::findStandardConstant("G_viewMatrix"), -1);
}

TEST_F(ShadersTest, CompileAndCreationFailuresThrowTheirTexts)
{
    const std::string message = messageOf([] { d3d::PixelShader("float4 main() : COLOR { return x; }", "main", nullptr, 0); });
    // Source given as text has no file to name, so its errors are reported under "memory" with the
    // line number.
    EXPECT_NE(message.find("memory(1): error"), std::string::npos) << message;
    // From here on the sources compile, but the fake device refuses to create shaders. The text
    // names the call for the shader's stage and the result code.
    world.createShaderResult = d3d9::D3DERR_OUTOFVIDEOMEMORY;
    EXPECT_EQ(messageOf([] { d3d::PixelShader(kPlainPixelShader, "main", nullptr, 0); }),
              "D3DError - CreatePixelShader failed: D3DERR_OUTOFVIDEOMEMORY");
    EXPECT_EQ(messageOf([] { d3d::VertexShader(kMatrixShader, "main", nullptr, 0); }),
              "D3DError - CreateVertexShader failed: D3DERR_OUTOFVIDEOMEMORY");
}

// A shader file that crashes the compiler is an error naming the file, and the next one builds.
TEST_F(ShadersTest, AShaderFileThatCrashesTheCompilerIsAnErrorNamingIt)
{
    // Sources are named inside the game: its folder is the working folder.
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    // A case label outside a switch is what brings the compiler down here.
    dir.write("crash.hlsl", "float4 main() : COLOR { case 1: return 0; }\n");
    dir.write("plain.hlsl", kPlainPixelShader);
    const std::string crash = "crash.hlsl";
    const std::string message =
        messageOf([&] { d3d::PixelShader(crash.c_str(), "main", nullptr, d3d::Shader::FromFile); });
    // Position 0 means that the message begins with the file's name.
    EXPECT_EQ(0u, message.find(crash)) << message;
    d3d::PixelShader plain("plain.hlsl", "main", nullptr, d3d::Shader::FromFile);
    EXPECT_NE(plain.getShader(), nullptr);
}

// A failing reload keeps the old shader and table; a good one replaces both.
TEST_F(ShadersTest, AReloadSwapsOnlyOnSuccess)
{
    // Sources are named inside the game: its folder is the working folder.
    testing_support::GameFolder game("");
    const testing_support::TempDir& dir = game.dir();
    dir.write("lit.hlsl", kMatrixShader);
    const std::string source = "lit.hlsl";
    d3d::VertexShader shader(source.c_str(), "main", nullptr, d3d::Shader::FromFile);
    // The old pointers are kept to show below that a failed reload leaves the very same objects in
    // place, not equal copies.
    d3d9::VertexShader9* before = shader.getShader();
    d3d::ShaderConstantTable* tableBefore = shader.getConstantTable();
    const uint64_t date = core::FileSystem::fileDate(source.c_str());

    dir.write("lit.hlsl", "float4 main(float4 p : POSITION) : POSITION { return p * undefinedThing; }\n");
    ASSERT_TRUE(core::FileSystem::setFileDate(source.c_str(), date + 5));
    testing_support::DebugCapture debug;
    // A failed reload through this call does not throw; the compiler's error goes to the debug
    // text, ending in a line break.
    core::FileResource::fileChanged(source.c_str());
    EXPECT_EQ(shader.getShader(), before);
    EXPECT_EQ(shader.getConstantTable(), tableBefore);
    EXPECT_NE(debug.text().find("error"), std::string::npos) << debug.text();
    EXPECT_EQ(debug.text().back(), '\n');

    dir.write("lit.hlsl", "float4 g_tint;\nfloat4 main(float4 p : POSITION) : POSITION { return p * g_tint; }\n");
    ASSERT_TRUE(core::FileSystem::setFileDate(source.c_str(), date + 10));
    // Asked for directly this time. The table has to be fetched again afterwards, because a good
    // reload replaces it and pointers taken earlier no longer serve. The new source has one
    // float4, hence one register.
    shader.reload();
    EXPECT_NE(shader.getConstantTable()->find("g_tint"), nullptr);
    EXPECT_EQ(shader.getConstantTable()->getRegisterCount(), 1);
}

// A helper that asks for names outside the shader folders gets refusals: the game's own checks
// decide what it reads, and the first refusal is the compile's error.
TEST(ShaderIncludesInTheHelper, NamesOutsideTheShaderFoldersAreRefused)
{
    testing_support::GameFolder game("");
    game.dir().write("outside.hlsl", "float4 g_outside;\n");
    game.dir().write("shaders/d3d9/post/blur.hlsl", "");
    shaderhelper::CompilerProcess::Options options;
    options.program = DELVHOLD_TEST_SHADER_COMPILER;
    shaderhelper::CompilerProcess process(options);
    // The handler stays on the game's side: it decides on the names the helper asks for, lists
    // what it opened and keeps the first failure.
    d3d::IncludeHandler include("shaders/d3d9/post");
    // The source has no include of its own. This macro makes the test helper ask for the names
    // expected below, and the null pair ends the list.
    const d3dx9::Macro macros[] = {{"DELVHOLD_TEST_FAULT", "outside"}, {nullptr, nullptr}};
    d3dx9::CompileRequest request;
    request.source = kPlainPixelShader;
    request.length = std::strlen(kPlainPixelShader);
    request.macros = macros;
    request.include = &include;
    request.profile = d3dx9::findShaderProfile("ps_3_0");
    request.sourceName = "shaders/d3d9/post/blur.hlsl";
    d3d::ComPtr<d3dx9::Buffer> code;
    d3d::ComPtr<d3dx9::Buffer> errors;
    EXPECT_EQ(d3dx9::compileContained(process, request, code.receive(), errors.receive(), nullptr), d3d9::E_FAIL);
    ASSERT_TRUE(errors);
    // Each refused name is answered and the helper goes on to the next, so three refusals appear
    // in the order asked, while the handler keeps only the first for rethrowing.
    EXPECT_STREQ(static_cast<const char*>(errors->getBufferPointer()),
                 "../../../../etc/passwd refused\n/etc/passwd refused\n../outside.hlsl refused\n");
    EXPECT_EQ(messageOf([&] { include.rethrowFailure(); }),
              "Include outside the shader folders: ../../../../etc/passwd");
    // Nothing was opened, so no content from outside the folders reached the helper.
    EXPECT_TRUE(include.opened().empty());
}

// An include name longer than a path can be (4096 bytes, or a part of more than 255) is refused
// before it is resolved, as a file that is not there: a name that spells common.hlsl the long way
// is not served, and a name of millions of parts costs the game no time.
TEST(ShaderIncludesInTheHelper, NamesLongerThanAPathAreRefusedBeforeTheyAreResolved)
{
    testing_support::GameFolder game("");
    game.dir().write("shaders/d3d9/common.hlsl", "float4 g_common;\n");
    shaderhelper::CompilerProcess::Options options;
    options.program = DELVHOLD_TEST_SHADER_COMPILER;
    shaderhelper::CompilerProcess process(options);
    std::string dots;
    // 2042 times "./" is 4084 bytes, and the 11 of common.hlsl make 4095, the longest name still
    // served. One more "./" gives 4097 and is refused.
    for (int i = 0; i < 2042; ++i)
        dots += "./";
    // 1,900,000 parts of two bytes make about 3.8 million bytes, enough for the processor time
    // check to notice if the name were resolved part by part.
    std::string parts;
    for (int i = 0; i < 1900000; ++i)
        parts += "a/";
    struct Case
    {
        std::string name;
        bool served;
    } cases[] = {
        {dots + "common.hlsl", true}, // 4095 bytes
        {"./" + dots + "common.hlsl", false},
        {std::string(255, 'x') + "/../common.hlsl", true},
        {std::string(256, 'x') + "/../common.hlsl", false},
        {parts + "common.hlsl", false},
    };
    for (const Case& c : cases) {
        // The trace shows the length, not the name, which can be millions of characters long.
        SCOPED_TRACE(c.name.size());
        const std::string source = "#include \"" + c.name + "\"\nfloat4 main() : COLOR { return g_common; }\n";
        // A new handler for each case, so that the opened files and the kept failure belong to
        // this name alone; the helper process is shared.
        d3d::IncludeHandler include("shaders/d3d9");
        d3dx9::CompileRequest request;
        request.source = source.data();
        request.length = source.size();
        request.include = &include;
        request.profile = d3dx9::findShaderProfile("ps_3_0");
        request.sourceName = "shaders/d3d9/a.hlsl";
        d3d::ComPtr<d3dx9::Buffer> code;
        d3d::ComPtr<d3dx9::Buffer> errors;
        timespec before{}, after{};
        // This clock counts the processor time of the calling process only, so the helper's own
        // work on the long name is left out.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        const d3d9::HResult hr = d3dx9::compileContained(process, request, code.receive(), errors.receive(), nullptr);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        // The nanosecond difference may be negative and the sum is still right: from 1.9 s to 2.1
        // s gives 1 - 0.8 = 0.2.
        const double seconds = double(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) * 1e-9;
        EXPECT_LT(seconds, 0.5) << "the game's processor time";
        // glslang itself reads no include name past 1024 bytes; what matters is what the game served.
        if (c.served) {
            EXPECT_EQ(include.opened().size(), 1u);
            continue;
        }
        EXPECT_EQ(hr, d3d9::E_FAIL);
        EXPECT_TRUE(include.opened().empty());
        const std::string thrown = messageOf([&] { include.rethrowFailure(); });
        // The fixed words take 16 characters and the first 16 of the name follow, 32 in all, so
        // the check holds however much of a long name the message carries.
        EXPECT_EQ(thrown.substr(0, 32), "File not found: " + c.name.substr(0, 16));
    }
}

// The list handed to the compiler ends with an entry of two null pointers, so its size is the
// number of macros plus one.
TEST(ShaderMacrosD3DX, AnEmptyListIsTheEndEntryAlone)
{
    d3d::ShaderMacros macros;
    core::Array<d3dx9::Macro> out;
    macros.toD3DXMacros(out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].name, nullptr);
    EXPECT_EQ(out[0].definition, nullptr);
    macros.define("A");
    macros.add("B", "");
    // The same array is filled again and its old content replaced: two macros and the end entry
    // make 3, not 4. A macro defined without a value gets "1", while an empty value given on
    // purpose stays empty.
    macros.toD3DXMacros(out);
    ASSERT_EQ(out.size(), 3);
    EXPECT_STREQ(out[0].name, "A");
    EXPECT_STREQ(out[0].definition, "1");
    EXPECT_STREQ(out[1].definition, "");
    EXPECT_EQ(out[2].name, nullptr);
}

} // namespace
