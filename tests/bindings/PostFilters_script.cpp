// The light pre-pass post filters driven from Lua by the real executable on its headless OpenGL
// renderer: the SSAO filter's settings, ambient occlusion, fog and a refraction buffer in frames.
#include "support/ScriptTest.h"

#include <filesystem>

namespace {

TEST(PostFiltersScriptTest, FramesWithEveryFilter)
{
    // The script runs in its own folder, so whatever the executable opens by relative path must be
    // put there first: the archive, the shaders and init.lua.
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The shader files are copied flat into shaders/gl, keeping just the file name, so a shader in
    // a subdirectory would not be found by this loop.
    for (const auto& entry : std::filesystem::directory_iterator(DELVHOLD_SHADER_DIR))
        folder.copyFrom(entry.path().string(), "shaders/gl/" + entry.path().filename().string());
    // The last frame is drawn at 32 by 18 while the refraction buffer stays 64 by 36, so the
    // filters also meet buffers of unequal size.
    folder.write("init.lua", R"(
        EngineSystems.create({renderEngine = "opengl", width = 64, height = 36})
        local renderer = Renderer.active()
        local ssao = Renderer.getSSAOFilter()
        ssao:setQuality(0)
        ssao:setIntensity(0.5)
        print(ssao:getQuality(), ssao:getIntensity(), Renderer.getSSAOFilter() == ssao)
        renderer:setAmbientOcclusion(true)
        renderer:setFog(true)
        local water = RenderBuffer.create(64, 36, "rgba_16f")
        renderer:setRefractionBuffer(water)
        renderer:setRefractionClipPlane(0, 1, 0, -2)
        local scene = Scene.createSimpleScene()
        local camera = Camera.create(1.2, 0.5625, 0.5, 100)
        for i = 1, 2 do
            renderer:beginRender()
            renderer:renderScene(scene, camera)
            renderer:endRender()
        end
        renderer:resizeRenderBuffers(32, 18)
        renderer:beginRender()
        renderer:renderScene(scene, camera)
        renderer:endRender()
        print("drawn")
        sys.exit())");
    // LP_NUM_THREADS limits the worker threads of Mesa's software rasteriser.
    ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    // Lua's print puts tabs between values, and the whole output is compared, so one extra printed
    // line fails the test.
    EXPECT_EQ(run.out(), "0\t0.5\ttrue\ndrawn\n") << run;
}

} // namespace
