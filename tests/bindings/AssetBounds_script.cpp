// Sources in a game's archive that are small there and huge once read, loaded by the real
// executable with its memory bounded: each is refused where it passes its bound, naming the file
// and the bound, before it is decoded or read whole, and nothing is written beside it.
#include "support/ByteWriter.h"
#include "support/DdsBuilder.h"
#include "support/RunLengthTga.h"
#include "GameShaders.h"
#include "support/ScriptTest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The files in the folder's subfolder, which a refused conversion leaves without any.
std::vector<std::string> filesIn(ScriptFolder& folder, const std::string& subfolder)
{
    std::vector<std::string> out;
    if (fs::exists(folder.path(subfolder))) {
        for (const auto& entry : fs::recursive_directory_iterator(folder.path(subfolder)))
            out.push_back(entry.path().string());
    }
    return out;
}

// The header of a 16-bit stereo 48 kHz WAV whose data chunk of n bytes follows.
std::string wavHeader(uint32_t n)
{
    testing_support::ByteWriter w;
    w.raw("RIFF").u32(4 + 24 + 8 + n).raw("WAVE");
    w.raw("fmt ").u32(16).u16(1).u16(2).u32(48000).u32(48000 * 4).u16(4).u16(16);
    w.raw("data").u32(n);
    return w.bytes();
}

} // namespace

// A texture and a sound of zeros, 1 GB and 200 MB read, a few megabytes in the archive: each is
// refused from its header with the bound it passes, while the archive inflates no more of it than
// the header, with the memory for a start and little more.
TEST(AssetBoundsScript, AHugeTextureAndSoundAreRefusedFromTheirHeaders)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    archive.add("init.lua", R"(
        EngineSystems.create({renderEngine = "opengl", audioEngine = "xaudio2", width = 64, height = 48})
        print(pcall(RenderableTexture.load, "textures/floats.dds"))
        print(pcall(Sample.load, "sounds/silence.wav"))
        sys.exit())");
    testing_support::DdsBuilder floats(8192, 8192, 1);
    floats.withFourCC(116);
    archive.addZeros("textures/floats.dds", floats.bytes(), uint64_t(8192) * 8192 * 16);
    archive.addZeros("sounds/silence.wav", wavHeader(200000000u), 200000000u);
    addShaders(archive, "gl");
    folder.writeArchive(archive);
    ASSERT_LT(fs::file_size(folder.path("delvhold2.dat")), 8u << 20);

    const ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2", "SDL_AUDIODRIVER=dummy"}, true, 60, 1536);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(),
              "false\tTexture too large (8192 x 8192, 1073741824 bytes, more than 536870912 bytes): "
              "textures/floats.dds\n"
              "false\tSample too long (200000000 bytes of data, more than 115200000 bytes): sounds/silence.wav\n")
        << run;
}

// 100 MB of silence, within the bound, is read from the archive straight into the sample: the
// start holds the one copy, not the archive's inflated entry beside it.
TEST(AssetBoundsScript, ASoundWithinTheBoundIsHeldOnce)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    archive.add("init.lua", R"(
        EngineSystems.create({renderEngine = "gles2", audioEngine = "xaudio2"})
        local sample = Sample.load("sounds/silence.wav")
        print(sample ~= nil)
        sys.exit())");
    archive.addZeros("sounds/silence.wav", wavHeader(100000000u), 100000000u);
    folder.writeArchive(archive);
    ASSERT_LT(fs::file_size(folder.path("delvhold2.dat")), 2u << 20);

    const ScriptRun run = folder.run({}, {"SDL_AUDIODRIVER=dummy"}, true, 60, 256);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\n") << run;
}

// 50 KB in the archive, 1 GB and 2 GB decoded: the OpenGL renderer's texture processor reads
// the headers only. A start takes about 800 MB of address space (llvmpipe), 300 MB resident
// under the sanitizer; the bound is far below what decoding either picture would add.
TEST(AssetBoundsScript, HugeRunLengthTargasAreRefusedBeforeDecoding)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    archive.add("init.lua", R"(
        EngineSystems.create({renderEngine = "opengl", width = 64, height = 48})
        for _, name in ipairs({"textures/huge.tga", "textures/wide.tga"}) do
            print(pcall(RenderableTexture.load, name))
        end
        sys.exit())");
    archive.add("textures/huge.tga", testing_support::runLengthTga(16384, 16384));
    archive.add("textures/wide.tga", testing_support::runLengthTga(32767, 16383));
    addShaders(archive, "gl");
    folder.writeArchive(archive);

    const ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2"}, true, 120, 1536);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(),
              "false\tImage too large (16384 x 16384, more than 67108864 pixels): textures/huge.tga\n"
              "false\tImage too large (32767 x 16383, more than 16384 pixels a side): textures/wide.tga\n")
        << run;
    EXPECT_EQ(filesIn(folder, "textures"), std::vector<std::string>());
}

// Pictures and bitmap fonts a game loads take a texture source's bounds, checked on the header:
// 50 KB in the archive, 1 GB and 2 GB decoded, refused with the memory for a start and little more.
TEST(AssetBoundsScript, HugePicturesAndFontsAreRefusedBeforeDecoding)
{
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    archive.add("init.lua", R"(
        EngineSystems.create({renderEngine = "opengl", width = 64, height = 48})
        for _, name in ipairs({"pictures/huge.tga", "pictures/wide.tga"}) do
            print(pcall(Image.load, name))
            print(pcall(Font.load, name, 8))
            print(pcall(Font.load, name))
        end
        sys.exit())");
    archive.add("pictures/huge.tga", testing_support::runLengthTga(16384, 16384));
    archive.add("pictures/wide.tga", testing_support::runLengthTga(32767, 16383));
    addShaders(archive, "gl");
    folder.writeArchive(archive);
    ASSERT_LT(fs::file_size(folder.path("delvhold2.dat")), 1u << 20);

    const ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2"}, true, 60, 1536);
    EXPECT_EQ(run.exitCode(), 0) << run;
    const std::string huge = "false\tImage too large (16384 x 16384, more than 67108864 pixels): pictures/huge.tga\n";
    const std::string wide = "false\tImage too large (32767 x 16383, more than 16384 pixels a side): pictures/wide.tga\n";
    EXPECT_EQ(run.out(), huge + huge + huge + wide + wide + wide) << run;
}

// 134 MB of faces, three times the mesh bound, is 200 KB in the archive: the model processor
// stops at the line that passes the bound, holding the archive's copy of the text and an index
// list at the bound (about 330 MB in all), not the text twice and an index list grown past it.
TEST(AssetBoundsScript, AnObjPastTheMeshBoundIsRefusedWhereItPassesIt)
{
    const int triangles = 5592405;   // the most a mesh takes: 16777216 indices
    std::string obj = "v 0 0 0\n";
    obj.reserve(size_t(triangles) * 3 * 8 + 16);
    for (int i = 0; i < 3 * triangles; ++i)
        obj += "f 1 1 1\n";
    ScriptFolder folder;
    {
        testing_support::Dla2Builder archive;
        archive.add("init.lua", R"(
            EngineSystems.create({renderEngine = "gles2"})
            print(pcall(Mesh.load, "models/huge.obj"))
            sys.exit())");
        archive.add("models/huge.obj", obj);
        obj = std::string();
        folder.writeArchive(archive);
    }
    ASSERT_LT(fs::file_size(folder.path("delvhold2.dat")), 1u << 20);

    const ScriptRun run = folder.run({}, {}, true, 120, 640);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "false\tInvalid mesh size: models/huge.obj, line 5592407: more than 5592405 triangles\n")
        << run;
    EXPECT_EQ(filesIn(folder, "models"), std::vector<std::string>());
}
