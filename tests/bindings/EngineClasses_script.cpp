// The engine classes through the real executable: the boot script sees them, a binding error
// takes the fatal path, and a restart builds every class and the material list anew.
#include "support/ScriptTest.h"

namespace {

TEST(EngineClassesScript, TheBootScriptBuildsATerrainMesh)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.copyFrom(std::string(SAMPLE_DIR) + "/lib/vecmath.lua", "lib/vecmath.lua");
    folder.write("init.lua", R"(
        require("vecmath")
        for _, name in ipairs({"Mesh", "Material", "Animation", "AnimationController", "AnimationState",
                               "HeightmapBuilder"}) do
            assert(type(_G[name]) == "table", name)
        end
        local b = HeightmapBuilder.create()
        b:tessellateTile(0, 0, 1, 4, nil, nil, 0, 0, 0, 0)
        local m = b:createMesh()
        m:computeVertexNormals()
        print("terrain", m:getNumVertices(), m:getNumIndices(), #m:getNormalArray())
        sys.exit()
    )");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_TRUE(contains(run.out(), "terrain\t25\t96\t75")) << run;
}

TEST(EngineClassesScript, AnUncaughtBindingErrorIsFatal)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", "Mesh.createBox(1, 2)\n");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 255) << run;
    EXPECT_TRUE(contains(run.log, "invalid number of args")) << run;
}

// The first pass makes a material and restarts; the second pass must not find it.
TEST(EngineClassesScript, ARestartForgetsTheFirstPassMaterials)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        local f = io.open("passes.txt", "a")
        local found = Material.findMaterialByName("first pass") ~= nil
        f:write(found and "found\n" or "absent\n")
        f:close()
        if not found and not io.open("restarted.txt") then
            keep = Material.create("first pass")
            io.open("restarted.txt", "w"):close()
            sys.displayFunc(function() sys.restart() end)
        else
            sys.exit()
        end
    )");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(folder.read("passes.txt"), "absent\nabsent\n") << run;
}

} // namespace
