// A video played from Lua by the real executable on each headless renderer, the file encoded at
// test time.
#include "support/IvfWriter.h"
#include "support/ScriptTest.h"

#include <filesystem>
#include <string>
#include <utility>

namespace {

// The Lua renderEngine with the folder of its shaders beside the GL ones.
class VideoScriptTest : public ::testing::TestWithParam<std::pair<const char*, const char*>>
{
};

TEST_P(VideoScriptTest, PlaysAFileToTheEnd)
{
    const std::string engineName = GetParam().first, shaders = GetParam().second;
    ScriptFolder folder;
    folder.writeEmptyArchive();
    for (const auto& entry : std::filesystem::directory_iterator(std::string(DELVHOLD_SHADER_DIR) + "/../" + shaders))
        folder.copyFrom(entry.path().string(), "shaders/" + shaders + "/" + entry.path().filename().string());
    // Twelve frames at 120 fps: a tenth of a second.
    testing_support::IvfWriter clip(64, 48, 120);
    clip.encode(testing_support::flatPictures(64, 48, 12));
    folder.write("clip.ivf", clip.bytes());
    folder.write("init.lua", R"(
        EngineSystems.create({renderEngine = ")" + engineName + R"(", notebookMode = true, width = 64, height = 48})
        local renderer = Renderer.active()
        local player = VPXPlayer.create()
        print(pcall(player.open, player, "missing.ivf"))
        player:open("clip.ivf")
        print(player:getWidth(), player:getHeight(), player:isDone())
        local updates = 0
        while not player:isDone() and updates < 100000 do
            renderer:beginRender()
            player:update()
            renderer:endRender()
            updates = updates + 1
        end
        print(player:isDone(), updates < 100000)
        player:close()
        print(player:isDone(), player:getWidth())
        sys.exit())");
    ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "false\tFile not found: missing.ivf\n"
                         "64\t48\tfalse\n"
                         "true\ttrue\n"
                         "true\t0\n")
        << run;
}

INSTANTIATE_TEST_SUITE_P(Renderers, VideoScriptTest,
                         ::testing::Values(std::make_pair("opengl", "gl"), std::make_pair("d3d9", "d3d9")),
                         [](const auto& info) { return std::string(info.param.second); });

} // namespace
