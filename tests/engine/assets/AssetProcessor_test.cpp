/*
 * Checks how a source asset is matched to a processor by kind and extension, and when that
 * processor rebuilds the native file. A processor derives the native name from the source name,
 * compares the key file kept beside the native file with what it would make now, and converts when
 * they disagree. Conversions are counted, by the test's own processor or by the engine, so a
 * rebuild shows as a number. Sources lie loose in a temporary working directory, in a mounted
 * archive or outside the game's folders. The registry is engine-wide, so the fixture empties it
 * before each test.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/ModelAssetProcessor.h"
#include "engine/assets/TextureAssetProcessorD3D9.h"
#include "engine/assets/TextureAssetProcessorPVR.h"
#include "engine/assets/TextureAssetProcessorSquish.h"
#include "support/Dla2Builder.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/RegistryGuard.h"
#include "support/engine/SingleInheritance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using engine::AssetProcessor;
using engine::findAssetProcessor;
using engine::registerAssetProcessor;
using testing_support::hasReferenceCell;
using testing_support::messageOf;
using testing_support::TempDir;
using Type = engine::AssetProcessor::AssetType;

namespace {

// Writes the native file and counts its conversions; can be told to fail after writing.
class CountingProcessor : public engine::SingleFileAssetProcessor
{
public:
    CountingProcessor() : SingleFileAssetProcessor("dds") {}

    // Counts before it can fail, so a failed conversion counts too. The stream is a temporary and
    // closes at the end of its statement, so the whole file is on disk when the exception leaves.
    void convert(const char* sourceFile, const char* nativeFile) override
    {
        ++conversions;
        std::ofstream(nativeFile) << "converted from " << sourceFile;
        if (failing)
            throw core::Exception("conversion failed");
    }

    // Goes into the key: a native file made under another identity is out of date.
    const char* getOutputIdentity() const override { return identity; }

    int conversions = 0;
    bool failing = false;
    // Tests change this to act as a build whose output differs.
    const char* identity = "counting 1";
};

// Another class that writes the same bytes.
class OtherCountingProcessor : public CountingProcessor
{
};

class AssetProcessorTest : public ::testing::Test
{
protected:
    // The guards are members and so are built before this runs; the registry guard is in place
    // when the lists of every kind are emptied.
    void SetUp() override
    {
        for (auto& list : engine::g_assetProcessors)
            list.clear();
    }

    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
};

// Ten million units to the second, which makes one unit 100 nanoseconds.
const uint64_t kSecond = 10000000;  // in file-time units

} // namespace

TEST_F(AssetProcessorTest, FindsByKindAndExactExtension)
{
    // The registry takes over the bare pointer. It stays usable here because nothing replaces this
    // entry during the test.
    CountingProcessor* tga = new CountingProcessor;
    registerAssetProcessor(Type::Texture, "tga", tga);
    // A source already in the native format maps to its own name, as textures/wall.dds shows
    // below.
    registerAssetProcessor(Type::Texture, "dds", "dds");
    registerAssetProcessor(Type::Model, "fbx", "model");
    registerAssetProcessor(Type::Animation, "fbx", "animation");

    struct Case
    {
        Type type;
        const char* file;
        const char* expected;  // the native file, or the message
    };
    const std::string missing = "Could not find asset processor for file: ";
    // Letter case counts, so TGA is not tga. A dot in a folder name is no extension, so
    // textures.tga/crate has none. A null name gives the same message as an empty one. The same
    // extension may stand under two kinds and lead to different native files, as fbx does. The
    // kind 7 lies outside the registered ones and has to give the usual message rather than read
    // past the lists.
    const Case cases[] = {
        {Type::Texture, "textures/crate.tga", "textures/crate.dds"},
        {Type::Texture, "textures/wall.dds", "textures/wall.dds"},
        {Type::Model, "anims/walk.fbx", "anims/walk.model"},
        {Type::Animation, "anims/walk.fbx", "anims/walk.animation"},
        {Type::Texture, "crate.TGA", "Could not find asset processor for file: crate.TGA"},
        {Type::Texture, "crate", "Could not find asset processor for file: crate"},
        {Type::Texture, "textures.tga/crate", "Could not find asset processor for file: textures.tga/crate"},
        {Type::Texture, "", "Could not find asset processor for file: "},
        {Type::Texture, nullptr, "Could not find asset processor for file: "},
        {Type::Model, "crate.tga", "Could not find asset processor for file: crate.tga"},
        {static_cast<Type>(7), "crate.tga", "Could not find asset processor for file: crate.tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "null");
        // Success is turned into an exception that carries the native name, so that one string
        // comparison serves both the names and the error messages.
        std::string result = messageOf([&] {
            AssetProcessor* processor = findAssetProcessor(c.type, c.file);
            throw core::Exception("%s", processor->getNativeFile(c.file).c_str());
        });
        EXPECT_EQ(c.expected, result);
    }
    // A name without an extension gets the native one appended instead of swapped.
    EXPECT_TRUE(tga->getNativeFile("textures/crate") == "textures/crate.dds");
    // The constructor was given only "dds"; the kind and the source extension were filled in by
    // registering.
    EXPECT_EQ(Type::Texture, tga->getType());
    EXPECT_TRUE(tga->getSourceExtension() == "tga");
    EXPECT_TRUE(tga->getNativeExtension() == "dds");
}

TEST_F(AssetProcessorTest, PassThroughsNeverConvert)
{
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    // The source is there and the native file is not, so a processor that converts would have work
    // to do. The pass-through returns quietly and leaves the native file missing.
    dir.write("anims/walk.fbx", "source");
    registerAssetProcessor(Type::Animation, "fbx", "animation");
    findAssetProcessor(Type::Animation, "anims/walk.fbx")->process("anims/walk.fbx");
    EXPECT_FALSE(core::FileSystem::fileExists("anims/walk.animation"));
}

TEST_F(AssetProcessorTest, RegisteringAnExtensionAgainReplacesAndReleases)
{
    CountingProcessor* first = new CountingProcessor;
    CountingProcessor* other = new CountingProcessor;
    CountingProcessor* second = new CountingProcessor;
    registerAssetProcessor(Type::Texture, "tga", first);
    registerAssetProcessor(Type::Texture, "png", other);
    EXPECT_TRUE(hasReferenceCell(first));
    // Drops the registry's handle to the first processor, the only one there is. From here on that
    // pointer serves as an address to look up and must not be followed.
    registerAssetProcessor(Type::Texture, "tga", second);

    const auto& list = engine::g_assetProcessors[static_cast<int>(Type::Texture)];
    ASSERT_EQ(2, list.size());
    EXPECT_EQ(other, list[0].get());
    EXPECT_EQ(second, list[1].get()) << "the new one goes to the end";
    EXPECT_FALSE(hasReferenceCell(first)) << "the replaced processor was released";
    EXPECT_EQ(second, findAssetProcessor(Type::Texture, "a.tga"));
    // The registry's handle is the only one: finding a processor hands out a bare pointer and adds
    // no reference.
    EXPECT_EQ(1, testing_support::referenceCount(second));

    CountingProcessor* stray = new CountingProcessor;
    // Ownership passes even when the kind is refused. The caller must neither delete the processor
    // nor use it after the exception.
    EXPECT_EQ("Invalid asset type 3", messageOf([&] { registerAssetProcessor(static_cast<Type>(3), "tga", stray); }));
    EXPECT_FALSE(hasReferenceCell(stray)) << "released, not listed";
}

TEST_F(AssetProcessorTest, AnExtraHandleKeepsAReplacedProcessorAlive)
{
    CountingProcessor* first = new CountingProcessor;
    registerAssetProcessor(Type::Model, "obj", first);
    // A handle made from the bare pointer joins the count that the registry's handle already uses,
    // which gives two. A count of its own would free the object twice.
    core::SharedPtr<AssetProcessor> kept(findAssetProcessor(Type::Model, "crate.obj"));
    EXPECT_EQ(2, testing_support::referenceCount(first));
    // The registry lets go of the first processor, and the count falls from two to one. Only the
    // handle above keeps it alive now.
    registerAssetProcessor(Type::Model, "obj", new CountingProcessor);
    EXPECT_EQ(1, testing_support::referenceCount(first));
    EXPECT_TRUE(kept->getSourceExtension() == "obj");
    kept.reset();
    EXPECT_FALSE(hasReferenceCell(first));
}

TEST_F(AssetProcessorTest, ConversionFollowsTheKey)
{
    // The key lies beside the native file under its full name plus ".key", here tex/crate.dds.key.
    const char* source = "tex/crate.tga";
    const char* native = "tex/crate.dds";
    struct Case
    {
        const char* name;
        std::function<void(TempDir&)> setUp;
        bool failing;
        int loads;
        int conversions;
        bool converted;  // a native file and its key are there afterwards
    };
    const Case cases[] = {
        {"the first load converts, the second does not",
         [&](TempDir& dir) { dir.write(source, "image"); }, false, 2, 1, true},
        {"a native file without a key is rebuilt, whatever its time",
         [&](TempDir& dir) {
             // The native file gets exactly the time of its source, so a comparison of times would
             // find nothing to do. Without a key it is rebuilt all the same.
             dir.write(source, "image");
             dir.write(native, "old");
             core::setFileTime(native, core::getFileTime(source));
         },
         false, 2, 1, true},
        {"a missing source converts nothing",
         [&](TempDir& dir) {
             dir.write(native, "old");
             // A fixed time long past, which a rewrite of the file would not leave in place.
             core::setFileTime(native, 12345 * kSecond);
         },
         false, 1, 0, false},
        {"a failed conversion leaves nothing and is repeated on the next load",
         [&](TempDir& dir) { dir.write(source, "image"); }, true, 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        c.setUp(dir);
        // Taken after the case is set up and before the first load. It is compared only where
        // nothing may convert.
        uint64_t nativeTime = core::getFileTime(native);
        CountingProcessor* processor = new CountingProcessor;
        processor->failing = c.failing;
        // Replaces the processor of the case before, so each case starts with a count of zero.
        registerAssetProcessor(Type::Texture, "tga", processor);
        for (int i = 0; i < c.loads; ++i) {
            std::string message = messageOf([&] { findAssetProcessor(Type::Texture, source)->process(source); });
            // The text in brackets is what comes back when nothing was thrown. A missing source is
            // quiet as well: the load returns without converting.
            EXPECT_EQ(c.failing ? "conversion failed" : "(no exception)", message);
        }
        EXPECT_EQ(c.conversions, processor->conversions);
        if (c.converted) {
            EXPECT_EQ("converted from tex/crate.tga", dir.read(native));
        }
        EXPECT_EQ(c.converted, core::FileSystem::fileExists("tex/crate.dds.key"));
        if (c.conversions == 0) {
            EXPECT_EQ(nativeTime, core::getFileTime(native)) << "untouched";
        }
        // The conversion had written its output before it threw, so the processor has to keep that
        // file from staying under the native name. Otherwise a later load could take it for a
        // finished one.
        if (c.failing) {
            EXPECT_FALSE(core::FileSystem::fileExists(native));
        }
    }
}

// A key whose body (the native file's length and digest, then a stored form per input) is cut or
// longer than its inputs give is no key: the source converts again.
TEST_F(AssetProcessorTest, AKeyWhoseBodyIsCutOrPaddedConvertsAgain)
{
    const char* source = "tex/crate.tga";
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> edit;
        // Conversions expected after the key is edited, on top of the one that made it.
        int conversions;
    };
    // A stored form takes 8 bytes, so the cases miss the right length by a single byte and by one
    // whole form, each way. The first case is the control: writing the same key back must not
    // cause a conversion by itself.
    const Case cases[] = {
        {"written back as it was", [](std::string&) {}, 0},
        {"a byte short", [](std::string& body) { body.pop_back(); }, 1},
        {"a stored form short", [](std::string& body) { body.resize(body.size() - 8); }, 1},
        {"a byte more", [](std::string& body) { body.push_back(0); }, 1},
        {"a stored form more", [](std::string& body) { body.append(8, '\0'); }, 1},
        {"empty", [](std::string& body) { body.clear(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        dir.write(source, "image");
        CountingProcessor* processor = new CountingProcessor;
        registerAssetProcessor(Type::Texture, "tga", processor);
        // Makes the native file and a good key, which the case then edits.
        findAssetProcessor(Type::Texture, source)->process(source);
        ASSERT_EQ(1, processor->conversions);
        const std::string key = dir.read("tex/crate.dds.key");
        core::DerivedRecord record;
        const uint8_t* at = nullptr;
        size_t length = 0;
        ASSERT_TRUE(core::readDerivedRecord(key.data(), key.size(), record, &at, &length));
        std::string body(reinterpret_cast<const char*>(at), length);
        c.edit(body);
        // The record is encoded afresh around the edited body, with its other fields kept. It
        // therefore still reads as a record, and only the length of the body is at odds with the
        // inputs.
        const core::Array<uint8_t> edited = core::writeDerivedRecord(record, body.data(), body.size());
        dir.write("tex/crate.dds.key", std::string(edited.begin(), edited.end()));
        findAssetProcessor(Type::Texture, source)->process(source);
        EXPECT_EQ(1 + c.conversions, processor->conversions);
    }
}

// The key names what is written, not who writes it.
TEST_F(AssetProcessorTest, AnotherIdentityConvertsAgainAnotherClassOfTheSameDoesNot)
{
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    dir.write("tex/crate.tga", "image");
    // Lives on the stack and is never registered: converting needs no entry in the registry.
    CountingProcessor first;
    first.process("tex/crate.tga");
    first.process("tex/crate.tga");
    EXPECT_EQ(1, first.conversions);
    first.identity = "counting 2";
    first.process("tex/crate.tga");
    EXPECT_EQ(2, first.conversions) << "a new identity";
    OtherCountingProcessor other;
    // The first processor has just left a key with this identity, so there is nothing to do
    // although the class differs.
    other.identity = "counting 2";
    other.process("tex/crate.tga");
    EXPECT_EQ(0, other.conversions) << "another class writing the same";
    // There is one key file and it holds the latest identity only. The conversion for "counting 2"
    // replaced the key for "counting 1", so going back converts a third time.
    first.identity = "counting 1";
    first.process("tex/crate.tga");
    EXPECT_EQ(3, first.conversions) << "the first identity again";
}

// Identities come from the build: one for both renderers' DDS files, others elsewhere.
TEST(OutputIdentities, SharedWhereTheBytesAreTheSame)
{
    engine::TextureAssetProcessorSquish gl;
    engine::TextureAssetProcessorD3D9 d3d9;
    engine::TextureAssetProcessorPVR gles2;
    engine::ModelAssetProcessor model;
    EXPECT_STREQ(gl.getOutputIdentity(), d3d9.getOutputIdentity());
    EXPECT_STRNE(gl.getOutputIdentity(), gles2.getOutputIdentity());
    EXPECT_STRNE(gl.getOutputIdentity(), model.getOutputIdentity());
    // The D3D9 identity is left out, as it was just found equal to the first one here.
    for (const char* identity : {gl.getOutputIdentity(), gles2.getOutputIdentity(), model.getOutputIdentity()}) {
        const std::string text = identity;
        // "<name> <16 hex digits>", no C++ name.
        ASSERT_GT(text.size(), 17u) << text;
        EXPECT_EQ(std::string::npos, text.find("Processor")) << text;
        // A space and 16 digits make 17 characters, so the size check above leaves at least one
        // for the name. It also keeps this subtraction from wrapping below zero.
        EXPECT_EQ(std::string::npos, text.substr(text.size() - 16).find_first_not_of("0123456789abcdef")) << text;
    }
}

// Links where the native file and its key go are replaced, never written through.
TEST_F(AssetProcessorTest, LinksAtTheConvertedNamesAreReplaced)
{
    TempDir dir;
    TempDir outside;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    // Comes before the links, which need the tex folder to exist.
    dir.write("tex/crate.tga", "image");
    outside.write("notes.txt", "keep");
    // Both links point at the same outside file, so writing through either of them would change
    // its text.
    for (const char* name : {"tex/crate.dds", "tex/crate.dds.key"})
        std::filesystem::create_symlink(outside.file("notes.txt"), dir.file(name));
    CountingProcessor processor;
    processor.process("tex/crate.tga");
    EXPECT_EQ(1, processor.conversions);
    EXPECT_EQ("keep", outside.read("notes.txt"));
    // The names must now belong to plain files; that the outside file is unchanged does not prove
    // this alone.
    for (const char* name : {"tex/crate.dds", "tex/crate.dds.key"})
        EXPECT_FALSE(std::filesystem::is_symlink(dir.file(name))) << name;
    EXPECT_EQ("converted from tex/crate.tga", dir.read("tex/crate.dds"));
}

// A native file that the archive serves first is never the one converted beside it.
TEST_F(AssetProcessorTest, ANativeFileInTheArchiveIsConvertedOnEveryLoad)
{
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    dir.write("tex/crate.tga", "image");
    testing_support::Dla2Builder builder;
    builder.add("tex/crate.dds", "packed");
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
    core::FileSystem::mount(&archive, 0);
    // A date of 0 shows that the packed entry answers for this name before anything is converted.
    ASSERT_EQ(0u, core::FileSystem::fileDate("tex/crate.dds"));

    CountingProcessor* processor = new CountingProcessor;
    registerAssetProcessor(Type::Texture, "tga", processor);
    // The converted file lands loose in the tex folder, but a look-up of the native name still
    // reaches the packed bytes. The first call therefore cannot spare the second one its
    // conversion.
    processor->process("tex/crate.tga");
    processor->process("tex/crate.tga");
    EXPECT_EQ(2, processor->conversions);
}

// With every base at offset zero, a processor has the same address whether it is seen as its own
// class or as either base.
TEST(CountedProcessors, BasesSitAtOffsetZero)
{
    testing_support::RegistryGuard guard;
    testing_support::expectBasesAtOffsetZero<CountingProcessor, engine::SingleFileAssetProcessor, AssetProcessor>(
        new CountingProcessor);
}

// A source that only the archive has: the native file is written into the folder of the same
// name in the working directory, made when it is missing; once, as its key matches afterwards.
TEST_F(AssetProcessorTest, AConversionMakesTheNativeFilesFolder)
{
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    testing_support::Dla2Builder builder;
    // One triangle from three corners is enough for the model converter to produce a file.
    builder.add("models/deep/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
    core::FileSystem::mount(&archive, 0);

    engine::ModelAssetProcessor* processor = new engine::ModelAssetProcessor;
    registerAssetProcessor(Type::Model, "obj", processor);
    // The engine's running total covers earlier tests too, so only the difference counts. The real
    // converter is used here and has no counter in the test.
    const int before = engine::assetConversionCount();
    processor->process("models/deep/tri.obj");
    // Opened through the standard library, past the engine's file system and its archive, so this
    // proves that a loose file is on disk.
    EXPECT_TRUE(std::ifstream(dir.file("models/deep/tri.model")).good());
    processor->process("models/deep/tri.obj");
    EXPECT_TRUE(std::ifstream(dir.file("models/deep/tri.model")).good());
    EXPECT_EQ(1, engine::assetConversionCount() - before);
}

// One source under several spellings is one source: its key names the normal form, so that loads
// by each spelling in turn convert it once, loose and packed alike.
TEST_F(AssetProcessorTest, SpellingsOfOneSourceConvertOnce)
{
    // No folder x exists, so x/../models must be shortened as text; asking the disk would fail.
    // The backslash has to count as a separator too.
    const char* spellings[] = {"./models/crate.obj", "models/crate.obj", "models//crate.obj", "x/../models/crate.obj",
                               "models\\crate.obj", "models/./crate.obj"};
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "loose");
        TempDir dir;
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        testing_support::Dla2Builder builder;
        builder.add("models/crate.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // Built in both rounds but mounted only in the packed one, where no loose source exists.
        core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
        if (packed)
            core::FileSystem::mount(&archive, 0);
        else
            dir.write("models/crate.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        registerAssetProcessor(Type::Model, "obj", new engine::ModelAssetProcessor);
        const int before = engine::assetConversionCount();
        // Six spellings in two rounds make twelve loads and one conversion. The second round also
        // loads by the first spelling again after all the others have had their turn.
        for (int round = 0; round < 2; ++round) {
            for (const char* name : spellings)
                EXPECT_EQ("(no exception)", messageOf([&] { findAssetProcessor(Type::Model, name)->process(name); }))
                    << name;
        }
        EXPECT_EQ(1, engine::assetConversionCount() - before);
        core::DerivedRecord record;
        const std::string key = dir.read("models/crate.model.key");
        ASSERT_TRUE(core::readDerivedRecord(key.data(), key.size(), record));
        // One input, under its normal form: a key that kept the spelling of the load would not
        // match the next spelling.
        ASSERT_EQ(1, record.inputs.size());
        EXPECT_STREQ("models/crate.obj", record.inputs[0].name.c_str());
        // The archive is local to this round, so it leaves the file system before it is destroyed
        // and before the next round sets up its own.
        core::FileSystem::unmount(&archive);
    }
}

// An archive entry its packer keyed by a spelling that is not its normal form is found by that
// spelling by every reader: the look-up, the whole-file read and the converter, which keys and
// names what it makes by the normal form.
TEST_F(AssetProcessorTest, EntriesKeyedByOtherSpellingsConvert)
{
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    testing_support::Dla2Builder builder;
    const char* const keyed[] = {"a//crate.obj", "C:\\crate.obj"};
    // The entry is added under a filler name and its hash is then overwritten with that of the odd
    // spelling, taken as it stands. Only this spelling leads to the entry, so a reader that
    // shortened the name before hashing would miss it.
    for (const char* name : keyed)
        builder.add("x", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").nameHash =
            core::hashArchivePath(name, unsigned(strlen(name)));
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
    core::FileSystem::mount(&archive, 0);
    registerAssetProcessor(Type::Model, "obj", new engine::ModelAssetProcessor);
    const struct
    {
        const char* name;
        // Relative to the working directory. The drive prefix is an ordinary folder name here, so
        // "C:" becomes a folder inside the temporary directory.
        const char* native;
    } cases[] = {{"a//crate.obj", "a/crate.model"}, {"C:\\crate.obj", "C:/crate.model"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(core::FileSystem::fileExists(c.name));
        int size = 0;
        std::unique_ptr<char[]> bytes(core::FileSystem::readFile(c.name, &size));
        // Four lines of 8 bytes each, line ends included.
        EXPECT_EQ(32, size);
        const int before = engine::assetConversionCount();
        EXPECT_EQ("(no exception)", messageOf([&] { findAssetProcessor(Type::Model, c.name)->process(c.name); }));
        EXPECT_EQ(1, engine::assetConversionCount() - before);
        EXPECT_TRUE(std::filesystem::exists(dir.file(c.native)));
        // The key was stored under the normal form and has to match on this second load by the odd
        // spelling, so the count stays at one.
        EXPECT_EQ("(no exception)", messageOf([&] { findAssetProcessor(Type::Model, c.name)->process(c.name); }));
        EXPECT_EQ(1, engine::assetConversionCount() - before);
    }
    core::FileSystem::unmount(&archive);
}

// A source outside the game's folders, absolute or climbing out, converts at every load into a
// temporary folder that goes with what the loader read; nothing is written beside it or in the
// game's folder. A missing one converts nothing and names its native file, as inside the game.
TEST_F(AssetProcessorTest, SourcesOutsideTheGameConvertAndKeepNothing)
{
    TempDir dir;
    TempDir outside;
    // The working directory is a subfolder, so that names climbing out with ".." still end inside
    // the temporary directory.
    dir.makeDir("game");
    ASSERT_EQ(0, chdir(dir.file("game").c_str()));
    outside.write("crate.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    dir.write("crate.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    registerAssetProcessor(Type::Model, "obj", new engine::ModelAssetProcessor);
    registerAssetProcessor(Type::Texture, "tga", new engine::TextureAssetProcessorSquish);
    const std::string absolute = outside.file("crate.obj");
    // Going up from the root stays at the root, so "/.." before the absolute path names the same
    // file. The next ones leave the game's folder directly, by way of a detour through it, and
    // with a backslash.
    for (const std::string& name : {absolute, "/.." + absolute, std::string("../crate.obj"),
                                    std::string("../game/../crate.obj"), std::string("..\\crate.obj")}) {
        SCOPED_TRACE(name);
        const int before = engine::assetConversionCount();
        std::string made;
        {
            // The returned object keeps the temporary folder alive, so the file may be read only
            // inside this block. The name is copied out to check afterwards that the folder is
            // gone.
            const engine::NativeInput native = findAssetProcessor(Type::Model, name.c_str())->prepare(name.c_str());
            made = native.name();
            EXPECT_EQ("crate.model", std::filesystem::path(made).filename().string());
            // The converted file must not lie anywhere under the source's own folder.
            EXPECT_EQ(made.compare(0, outside.path().size(), outside.path()) == 0, false) << made;
            EXPECT_NE(0, core::FileSystem::fileLength(made.c_str()));
        }
        // The object above has been destroyed, and the whole folder has to go with it, not just
        // the file.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(made).parent_path()));
        // One conversion for every spelling, although several of them name the same source: no key
        // is kept that could spare the next one.
        EXPECT_EQ(1, engine::assetConversionCount() - before);
    }
    const std::string missing = outside.file("missing.tga");
    const int before = engine::assetConversionCount();
    // Nothing was converted, so the name returned is the one the native file would have beside its
    // source. The loader can then report that file as missing.
    EXPECT_EQ(outside.file("missing.dds"),
              findAssetProcessor(Type::Texture, missing.c_str())->prepare(missing.c_str()).name());
    EXPECT_EQ(0, engine::assetConversionCount() - before);
    // Lists the whole tree, so a stray key or temporary file would show as well as a native file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ((std::vector<std::string>{"crate.obj"}), names);
    // The climbing names have their source in this directory, so it is checked apart from the
    // outside one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("crate.model")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("game/crate.model")));
}
