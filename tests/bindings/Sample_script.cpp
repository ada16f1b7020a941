// The sample game's world through the real executable, packed as tools/dev.sh game packs it:
// headless with the off-screen renderer, through the light pre-pass and with --notebook in
// notebook mode, on Direct3D 9 with --d3d9, and on a machine without an EGL driver, where it runs without a renderer and
// prints what it would draw. Its sound goes to SDL's dummy device, to a WAV file, or, where no
// device opens, nowhere, on the null audio back end.
#include "support/ScriptTest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// The crate's vertex and triangle counts, read from the file itself.
std::pair<int, int> crateCounts()
{
    std::ifstream in(std::string(SAMPLE_DIR) + "/models/crate.obj");
    int vertices = 0, triangles = 0;
    for (std::string line; std::getline(in, line);) {
        vertices += line.compare(0, 2, "v ") == 0;
        triangles += line.compare(0, 2, "f ") == 0;
    }
    return {vertices, triangles};
}

// The lines up to and including the first pick: what a run prints before its frames.
std::string worldReport(const std::string& out)
{
    size_t start = out.find("\nengine: ");
    size_t pick = out.find("\npick at ");
    if (start == std::string::npos || pick == std::string::npos)
        return "";
    return out.substr(start, out.find('\n', pick + 1) - start);
}

// glvnd finds no EGL vendor: the renderer cannot be made.
const char* kNoEgl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json";
// A sound device that opens on any machine and plays nothing.
const char* kDummyAudio = "SDL_AUDIODRIVER=dummy";

TEST(SampleWorldScript, PrintsItsWorldWithAndWithoutARenderer)
{
    const auto [crateVertices, crateTriangles] = crateCounts();
    ASSERT_GT(crateTriangles, 0);
    ASSERT_LT(crateTriangles, 40);
    const std::string crate = "crate at (3.00, 0.00, -3.00): " + std::to_string(crateVertices) + " vertices, " +
                              std::to_string(crateTriangles) + " triangles, ";
    const std::string estimate =
        "\nestimate: would draw 5 of 6 meshes, " + std::to_string(crateTriangles + 338) + " triangles\n";

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"off-screen renderer", {}, {kDummyAudio},
         {"\nrenderer: opengl, light pre-pass, ", "\nengine: renderer opengl, physics null, audio xaudio2\n",
          "\nmodel: crate instantiated into the scene\n"}},
        {"off-screen renderer in notebook mode", {"--notebook"}, {kDummyAudio},
         {"\nrenderer: opengl, notebook mode, ", "\nengine: renderer opengl, physics null, audio xaudio2\n",
          "\nmodel: crate instantiated into the scene\n"}},
        {"off-screen Direct3D 9 renderer in notebook mode", {"--d3d9", "--notebook"}, {kDummyAudio},
         {"\nrenderer: d3d9, notebook mode\n", "\nengine: renderer d3d9, physics null, audio xaudio2\n",
          "\nmodel: crate instantiated into the scene\n"}},
        {"Direct3D 9 light pre-pass", {"--d3d9"}, {kDummyAudio},
         {"\nrenderer: d3d9, light pre-pass\n", "\nengine: renderer d3d9, physics null, audio xaudio2\n",
          "\nmodel: crate instantiated into the scene\n"}},
        {"no renderer", {}, {kNoEgl, kDummyAudio},
         {"\nrenderer: none (Could not create OpenGL context: ", "\nengine: renderer none, physics null, audio xaudio2\n",
          "\nmodel: needs a renderer (renderer not initialized)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        ASSERT_EQ(folder.packSampleGame().exitCode, 0);
        std::string first;
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first run" : "second run in the same folder");
            std::vector<std::string> args = {"--frames", "10"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ScriptRun run = folder.run(args, c.environment);
            ASSERT_EQ(run.exitCode(), 0) << run;
            const std::string& out = run.out();
            for (const std::string& line : c.lines)
                EXPECT_TRUE(contains(out, line)) << line << "\n" << run;
            // The generators' counts, the crate's from its file.
            for (const char* line : {
                     "\nground at (0.00, 0.00, 0.00): 4 vertices, 2 triangles, ",
                     "\nbox at (0.00, 1.00, 0.00): 24 vertices, 12 triangles, ",
                     "\nicosphere at (-4.00, 1.00, 2.00): 162 vertices, 320 triangles, ",
                     "\ntetrahedron at (4.00, 0.50, 2.00): 12 vertices, 4 triangles, ",
                     "\ncone at (0.00, 1.00, -30.00): 18 vertices, 32 triangles, ",
                     "\nlamp light at (2.00, 3.00, -2.00): world bounds (2.00, 3.00, -2.00) half size (8.00, 8.00, 8.00)\n",
                     "\nsun light at (0.00, 0.00, 0.00): unbounded\n",
                     "\ncamera at (0.00, 1.50, -12.00)\n",
                     "\n  estimate: cone out of view, behind the camera\n",
                     "\n  estimate: box in view, screen 0.50, 0.56\n",
                     "\npick at 0.50, 0.50: box at 11.00\nsound: blip from box\n",
                 })
                EXPECT_TRUE(contains(out, line)) << line << "\n" << run;
            EXPECT_TRUE(contains(out, "\n" + crate)) << run;
            EXPECT_TRUE(contains(out, estimate)) << run;
            EXPECT_EQ(occurrences(out, "out of view"), occurrences(out, "\nestimate: ")) << run;
            EXPECT_TRUE(out.size() > 22 && out.compare(out.size() - 22, 22, "\ndone after 10 frames\n") == 0) << run;
            EXPECT_EQ(occurrences(out, "\nsound: blip from "), 1) << run;
            EXPECT_EQ(run.log, "") << run;
            // The conversion wrote the crate beside its source name; the next run prints the same.
            EXPECT_FALSE(folder.read("models/crate.model").empty());
            if (pass == 0)
                first = worldReport(out);
            else
                EXPECT_EQ(worldReport(out), first);
        }
        EXPECT_FALSE(first.empty());
    }
}

// Where no sound device opens (a driver that does not exist, a WAV file that cannot be written)
// the world says why and plays on the null audio back end, with a renderer or without one.
TEST(SampleWorldScript, PlaysOnWithoutASoundDevice)
{
    struct Case
    {
        std::vector<std::string> environment;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"SDL_AUDIODRIVER=nosuchdriver"},
         {"\naudio: none (XAudio2 error in XAudio2Create)\nrenderer: opengl, light pre-pass, ",
          "\nengine: renderer opengl, physics null, audio null\n"}},
        {{kNoEgl, "DELVHOLD_AUDIO_WAV=/nonexistent/x.wav"},
         {"\nrenderer: none (Could not create OpenGL context: ",
          "\naudio: none (XAudio2 error in CreateMasteringVoice)\n",
          "\nengine: renderer none, physics null, audio null\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.back());
        ScriptFolder folder;
        ASSERT_EQ(folder.packSampleGame().exitCode, 0);
        ScriptRun run = folder.run({"--frames", "3"}, c.environment);
        ASSERT_EQ(run.exitCode(), 0) << run;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(run.out(), line)) << line << "\n" << run;
        EXPECT_TRUE(contains(run.out(), "\npick at 0.50, 0.50: box at 11.00\nsound: blip from box\n")) << run;
        EXPECT_TRUE(contains(run.out(), "\ndone after 3 frames\n")) << run;
        EXPECT_EQ(run.log, "") << run;
    }
}

// A WAV file's 16-bit stereo frames after its 44-byte header, as levels.
std::vector<std::pair<float, float>> wavFrames(const std::string& bytes)
{
    std::vector<std::pair<float, float>> frames;
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        auto sample = [&](size_t i) {
            return static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8) /
                   32768.0f;
        };
        frames.emplace_back(sample(at), sample(at + 2));
    }
    return frames;
}

// The headless sample recorded into a WAV file: silence while the world is built, then the blip
// of the start-up pick from the box, 11 units ahead, loud enough to hear in both channels.
TEST(SampleWorldScript, RecordsTheBlipOfItsStartUpPick)
{
    ScriptFolder folder;
    ASSERT_EQ(folder.packSampleGame().exitCode, 0);
    ScriptRun run = folder.run({"--frames", "15"}, {"DELVHOLD_AUDIO_WAV=out.wav"});
    ASSERT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "\nengine: renderer opengl, physics null, audio xaudio2\n")) << run;
    EXPECT_TRUE(contains(run.out(), "\nsound: blip from box\n")) << run;

    const std::string wav = folder.read("out.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    std::vector<std::pair<float, float>> frames = wavFrames(wav);
    // The first paced block is written as the engine starts, before the world plays anything.
    ASSERT_GE(frames.size(), 1024u);
    size_t onset = 0;
    while (onset < frames.size() && frames[onset].first == 0 && frames[onset].second == 0)
        ++onset;
    EXPECT_GE(onset, 1024u) << "sound before the world was built";
    ASSERT_LT(onset, frames.size()) << "no blip in " << frames.size() << " frames";
    float left = 0, right = 0;
    for (size_t i = onset; i < frames.size(); ++i) {
        left = std::max(left, std::fabs(frames[i].first));
        right = std::max(right, std::fabs(frames[i].second));
    }
    EXPECT_GT(left, 0.01f);
    EXPECT_GT(right, 0.01f);
}

} // namespace
