// The engine classes through the real executable: the boot script sees them, a binding error
// takes the fatal path, and a restart builds every class and the material list anew.
#include "support/ScriptTest.h"

namespace {

TEST(EngineClassesScript, TheBootScriptBuildsATerrainMesh)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The script requires vecmath, so the library file must be in the folder's lib directory
    // before the run starts.
    folder.copyFrom(std::string(SAMPLE_DIR) + "/lib/vecmath.lua", "lib/vecmath.lua");
    // The loop stops at the first name that is not a global table, and the assert message is that
    // name. The counts are then printed on one line with tabs between them, the way Lua's print
    // separates its arguments.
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
    // 25 vertices are a grid of 5 by 5, the corners of 4 by 4 cells. Two triangles in each cell
    // give 4 * 4 * 2 * 3 = 96 indices, and three numbers for each vertex normal give 75.
    EXPECT_TRUE(contains(run.out(), "terrain\t25\t96\t75")) << run;
}

TEST(EngineClassesScript, AnUncaughtBindingErrorIsFatal)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // Nothing in the script catches the error and nothing calls sys.exit, so the run has to end
    // through the error itself.
    folder.write("init.lua", "Mesh.createBox(1, 2)\n");
    ScriptRun run = folder.run();
    // The exit code must be 255, which tells the fatal path from an ordinary exit with 0. The
    // reason is looked for in the log, not in the printed output.
    EXPECT_EQ(run.exitCode(), 255) << run;
    EXPECT_TRUE(contains(run.log, "invalid number of args")) << run;
}

// The first pass makes a material and restarts; the second pass must not find it.
TEST(EngineClassesScript, ARestartForgetsTheFirstPassMaterials)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The passes talk to each other through files, since Lua globals do not survive the restart.
    // The first pass finds no material, creates one, writes restarted.txt and restarts from the
    // display callback. The second sees that file and exits, so the restart happens once at most.
    // keep is a global, so the material is still referenced when the restart comes and cannot have
    // gone by garbage collection before it.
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
    // Each pass appends one line, so two lines prove that the script ran twice. A single "absent"
    // would mean that the restart never happened, and "found" that a material outlived it.
    EXPECT_EQ(folder.read("passes.txt"), "absent\nabsent\n") << run;
}

// Every engine class and the terrain builder as the boot script sees them: each class's type and
// its base's.
TEST(EngineClassesScript, TheBootScriptSeesEveryClassAndItsBase)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // rawget reads the fields of the class table itself and does not follow its metatable. A class
    // without a type of its own therefore shows up as nil and cannot pass with an inherited one.
    folder.write("init.lua", R"(
        for _, name in ipairs({
                "EngineSystems", "Renderer", "Scene", "Node", "Camera", "CameraControls", "Mesh",
                "RenderableMesh", "RenderableTexture", "RenderableShader", "RenderBuffer", "RenderWindow",
                "VPXPlayer", "SSAOFilter", "FogFilter", "Tonemapper", "RenderEntity", "MeshEntity", "Skeleton",
                "LightEntity", "OccluderEntity", "ParticleEntity", "ParticleSystem", "ParticleEmitter",
                "MeshCDF", "Model", "Material", "Font", "Animation", "AnimationController", "AnimationState",
                "AssetProcessor", "DebugDraw", "ImmediateMode", "Graphics", "PhysicsEngine", "DynamicsWorld",
                "CollisionMesh", "CollisionShape", "PlaneShape", "BoxShape", "SphereShape", "MeshShape",
                "RigidBody", "PhysicsMaterial", "CharacterController", "AudioEngine", "AudioWorld",
                "AudioListener", "Sample", "SoundSource", "HeightmapBuilder"
        }) do
            local c = _G[name]
            print(rawget(c, "type"), rawget(rawget(c, "baseclass"), "type"))
        end
        sys.exit()
    )");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    // The lines follow the order of the script's name list, so a new class has to be added at the
    // same place in both. Ten classes have a base other than the root: Camera and AudioListener
    // derive from Node, four entities from RenderEntity and four shapes from CollisionShape.
    EXPECT_EQ(run.out(),
        "EngineSystems\tbrisk.root_class\n"
        "Renderer\tbrisk.root_class\n"
        "Scene\tbrisk.root_class\n"
        "Node\tbrisk.root_class\n"
        "Camera\tNode\n"
        "CameraControls\tbrisk.root_class\n"
        "Mesh\tbrisk.root_class\n"
        "RenderableMesh\tbrisk.root_class\n"
        "RenderableTexture\tbrisk.root_class\n"
        "RenderableShader\tbrisk.root_class\n"
        "RenderBuffer\tbrisk.root_class\n"
        "RenderWindow\tbrisk.root_class\n"
        "VPXPlayer\tbrisk.root_class\n"
        "SSAOFilter\tbrisk.root_class\n"
        "FogFilter\tbrisk.root_class\n"
        "Tonemapper\tbrisk.root_class\n"
        "RenderEntity\tbrisk.root_class\n"
        "MeshEntity\tRenderEntity\n"
        "Skeleton\tbrisk.root_class\n"
        "LightEntity\tRenderEntity\n"
        "OccluderEntity\tRenderEntity\n"
        "ParticleEntity\tRenderEntity\n"
        "ParticleSystem\tbrisk.root_class\n"
        "ParticleEmitter\tbrisk.root_class\n"
        "MeshCDF\tbrisk.root_class\n"
        "Model\tbrisk.root_class\n"
        "Material\tbrisk.root_class\n"
        "Font\tbrisk.root_class\n"
        "Animation\tbrisk.root_class\n"
        "AnimationController\tbrisk.root_class\n"
        "AnimationState\tbrisk.root_class\n"
        "AssetProcessor\tbrisk.root_class\n"
        "DebugDraw\tbrisk.root_class\n"
        "ImmediateMode\tbrisk.root_class\n"
        "Graphics\tbrisk.root_class\n"
        "PhysicsEngine\tbrisk.root_class\n"
        "DynamicsWorld\tbrisk.root_class\n"
        "CollisionMesh\tbrisk.root_class\n"
        "CollisionShape\tbrisk.root_class\n"
        "PlaneShape\tCollisionShape\n"
        "BoxShape\tCollisionShape\n"
        "SphereShape\tCollisionShape\n"
        "MeshShape\tCollisionShape\n"
        "RigidBody\tbrisk.root_class\n"
        "PhysicsMaterial\tbrisk.root_class\n"
        "CharacterController\tbrisk.root_class\n"
        "AudioEngine\tbrisk.root_class\n"
        "AudioWorld\tbrisk.root_class\n"
        "AudioListener\tNode\n"
        "Sample\tbrisk.root_class\n"
        "SoundSource\tbrisk.root_class\n"
        "HeightmapBuilder\tbrisk.root_class\n") << run;
}

// The restart of the every-class case with the renderer-less engine, whose immediate mode cannot
// open: the second pass has no engine until it makes one, no open drawing, and ends cleanly.
TEST(EngineClassesScript, ARestartInsideImmediateModeEndsCleanly)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.copyFrom(std::string(SAMPLE_DIR) + "/lib/vecmath.lua", "lib/vecmath.lua");
    // The file first.done tells the passes apart. The first pass fills the global keep with
    // objects of several classes and ties a mesh entity to a scene node, so that the restart meets
    // live objects that refer to each other. The restart is asked for inside the display callback,
    // right after beginDraw has failed.
    folder.write("init.lua", R"(
        require("vecmath")
        if not io.open("first.done") then
            io.open("first.done", "w"):close()
            assert(EngineSystems.create{renderEngine = "gles2", width = 0, height = 0})
            keep = {Scene.createQuadTreeScene(64, 3), Mesh.createBox(), Material.create("first"),
                    DynamicsWorld.create(), AudioWorld.create(), Camera.create(1, 1, 1, 10)}
            keep[1]:addNode():setRenderEntity(MeshEntity.create())
            sys.displayFunc(function()
                -- Without a renderer the brackets cannot open.
                print(select(2, pcall(ImmediateMode.beginDraw)))
                sys.restart()
            end)
        else
            print(select(2, pcall(Renderer.active)))
            print(select(2, pcall(ImmediateMode.drawLine, 0, 0, 1, 1)))
            print(Material.findMaterialByName("first"))
            assert(EngineSystems.create{renderEngine = "gles2", width = 0, height = 0})
            print(Renderer.active())
            sys.exit()
        end
    )");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    // The first line comes from the first pass, the other four from the second. There
    // Renderer.active fails before an engine exists, drawLine fails because no drawing is open,
    // and the material of the first pass is not found. The last nil is Renderer.active again: with
    // an engine but no renderer it returns nil and raises no error.
    EXPECT_EQ(run.out(), "renderer not initialized\nengine not initialized\nImmediateMode.beginDraw() not called\nnil\nnil\n")
        << run;
}

} // namespace
