// The engine from the real executable, headless: the default render engine (Direct3D 9, which
// cannot start in a folder without its shaders), then the renderer-less "gles2" engine across a
// restart.
#include "support/ScriptTest.h"

namespace {

TEST(EngineScriptTest, WithoutBackEndAndAcrossARestart)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        if sys.args()[1] ~= "second" then
            print(EngineSystems.create())
            local engine = EngineSystems.create({renderEngine = "gles2"})
            print(type(engine), Renderer.active(), Renderer.getSSAOFilter())
            print(pcall(RenderableTexture.create, Image.create(2, 2)))
            sys.restart({"second"})
        else
            print(pcall(Renderer.active))
            EngineSystems.create({renderEngine = "gles2", width = 0, height = 0})
            print(Renderer.active())
            sys.exit()
        end)");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "nil\tFile not found: shaders/d3d9/mesh.hlsl\n"
                         "userdata\tnil\tnil\n"
                         "false\trenderer not initialized\n"
                         "false\tengine not initialized\n"
                         "nil\n")
        << run;
}

} // namespace
