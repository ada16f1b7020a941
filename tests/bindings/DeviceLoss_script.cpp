// A device loss on the Direct3D 9 renderer under a script that never asks isReadyToRender: the
// layer's planned loss (DELVHOLD_D3D9_LOSS) strikes mid-run, while the script keeps drawing into
// the screen and a render buffer, in 2D and immediate mode, bakes, updates a video when the back
// end plays one, and makes render buffers. Nothing fails,
// and after the reset every render buffer draws its picture again.
#include "support/DdsBuilder.h"
#include "support/IvfWriter.h"
#include "support/ScriptTest.h"

#include <filesystem>

namespace {

// The test compares three saved pictures byte for byte: one taken before the loss, one from the
// same buffer after the last frame, and one from a buffer made while the device was lost. Each
// frame draws into the buffer made by the frame before it; in frame 1 made[#made] is made[0],
// which is nil, so that frame's Graphics calls go to the screen.
TEST(DeviceLossScriptTest, AScriptThatKeepsDrawingThroughALossDrawsAgainAfterTheReset)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // The script runs against its own folder, so the renderer's shaders are copied there under the
    // relative path shaders/d3d9. The iterator does not descend into subfolders, and it throws if
    // the source folder is missing, which fails the test at once.
    const std::string shaders = std::string(SAMPLE_DIR) + "/../shaders/d3d9";
    for (const auto& entry : std::filesystem::directory_iterator(shaders))
        folder.copyFrom(entry.path().string(), "shaders/d3d9/" + entry.path().filename().string());
    // The clip has the same 64 by 48 size as the window and the render buffers. The writer and the
    // generated pictures are given the same three numbers, which have to stay in step.
    testing_support::IvfWriter clip(64, 48, 30);
    clip.encode(testing_support::flatPictures(64, 48, 30));
    folder.write("clip.ivf", clip.bytes());
    // Frames are the renderer's Presents while the device works; while it is lost, each frame
    // tests the device twice (beginRender and endRender). Lost at frame 3, reset allowed four
    // frames later.
    folder.write("init.lua", R"(
        EngineSystems.create({renderEngine = "d3d9", width = 64, height = 48, physicsEngine = "null",
                              audioEngine = "null"})
        local renderer = Renderer.active()
        renderer:setClearColor("203048FF")
        local scene = Scene.createSimpleScene()
        local stone = Material.create("loss/stone")
        local box = Mesh.createBox()
        box:setMaterial(stone)
        scene:createMesh(box)
        local lamp = scene:createLight("point", {1, 0.9, 0.7}, {1, 2, -2}, 8)
        local camera = Camera.create(1.2, 0.75, 0.1, 100)
        camera:setPosition(0, 1, -4)
        camera:lookAt(0, 0, 0)
        local first = RenderBuffer.create(64, 48, "rgba_8")
        local made = {}
        -- Until this back end plays videos, VPXPlayer.create fails and the row is left out.
        local playable, video = pcall(VPXPlayer.create)
        if playable then
            video:open("clip.ivf")
        else
            video = nil
        end

        local function frame(n)
            renderer:beginRender()
            renderer:renderScene(scene, camera, first)
            renderer:renderScene(scene, camera)
            local baked = lamp:getRenderEntity():renderStaticShadowMap(64, 10, 0, false)
            Graphics.setRenderTarget(made[#made])
            Graphics.setViewport(0, 0, 64, 48)
            Graphics.clear("000000FF")
            Graphics.blit(first)
            Graphics.setRenderTarget(nil)
            ImmediateMode.beginDraw()
            ImmediateMode.drawLineAntialiased(0, 0, 10, 10)
            ImmediateMode.fillRect(1, 1, 4, 4, "00FF00FF")
            ImmediateMode.endDraw()
            if video then video:update() end
            made[#made + 1] = RenderBuffer.create(64, 48, n % 2 == 0 and "rgba_8" or "rgba_16f")
            renderer:endRender()
            return baked
        end

        frame(1)
        first:save("before.dds")
        local bakedWhileLost = {}
        for n = 2, 12 do
            if n == 5 then
                -- While lost: new render targets, depth buffer and swap chain, made by the reset.
                renderer:resizeRenderBuffers(64, 48)
            end
            local baked = frame(n)
            if n >= 4 and n <= 5 then
                bakedWhileLost[#bakedWhileLost + 1] = tostring(baked)
            end
        end
        first:save("after.dds")
        -- Made while the device was lost.
        renderer:beginRender()
        renderer:renderScene(scene, camera, made[4])
        renderer:endRender()
        made[4]:save("made.dds")
        print("baked while lost: " .. table.concat(bakedWhileLost, ", "))
        print("render buffers made: " .. #made)
        sys.exit())");
    // The loss strikes at the third frame, so frames 4 and 5, whose bake results the script
    // collects, run on a lost device. made[4] is added at the end of frame 4, also while lost, and
    // as 4 is even it is an rgba_8 buffer like first. That is why its file can equal before.dds;
    // an odd index would give an rgba_16f buffer.
    ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2", "DELVHOLD_D3D9_LOSS=3,9"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    // The whole output is compared. Each "nil" is a bake asked for while lost, in frames 4 and 5,
    // and 12 is one render buffer for each of the frames 1 to 12.
    EXPECT_EQ(run.out(), "baked while lost: nil, nil\nrender buffers made: 12\n") << run;
    // These two messages show that the loss and the reset really took place. Without them the
    // equal pictures further on would prove nothing, since a run with no loss would give them as
    // well.
    EXPECT_TRUE(contains(run.err(), "Device lost, destroying device objects\n")) << run;
    EXPECT_TRUE(contains(run.err(), "Device restored, recreating device objects\n")) << run;
    // A8R8G8B8 texels after the 128-byte header, blue first: the clear colour around the box.
    const std::string before = folder.read("before.dds");
    // 64 * 48 texels of 4 bytes are 12288, and with the header 12416. The size is asserted because
    // the loop walks the file in steps of 4 and counts on whole texels.
    ASSERT_EQ(before.size(), 128u + 64 * 48 * 4);
    int clear = 0;
    // The clear colour 203048FF lies in the file as 48 30 20 FF. None of these bytes is zero, so
    // compare takes the literal as exactly four characters.
    for (size_t at = 128; at < before.size(); at += 4)
        clear += before.compare(at, 4, "\x48\x30\x20\xff") == 0 ? 1 : 0;
    // The two bounds keep an empty picture from passing as a match. Some background must show, and
    // fewer than 2304 of the 3072 texels may have the clear colour, so the box covers more than a
    // quarter.
    EXPECT_GT(clear, 0);
    EXPECT_LT(clear, 64 * 48 * 3 / 4) << "the box covers part of the picture";
    // The files are compared inside EXPECT_TRUE, so a mismatch reports the short message and not
    // 12 KB of binary data. The comparison is exact, so one differing texel is enough to fail.
    EXPECT_TRUE(folder.read("after.dds") == before) << "the render buffer made before the loss, drawn after it";
    EXPECT_TRUE(folder.read("made.dds") == before) << "a render buffer made while the device was lost, drawn after it";
}

// Every renderer-facing call made after a loss and before its reset: each ends in a Lua error or
// in nil (the bake) or does its work, nothing crashes, and after the reset a frame drawn with what
// was made while lost equals the frame drawn before the loss. A bake refused while lost keeps the
// light's earlier map.
TEST(DeviceLossScriptTest, EveryRendererCallBetweenLossAndResetAnswersAndTheNextFrameDraws)
{
    // The script puts its calls in a table of names and functions, runs each through pcall and
    // prints one outcome per call. A raised error prints its text, a nil result prints "nil", and
    // any other result prints "done". The C++ side builds the same lines from its own table and
    // compares the complete output.
    ScriptFolder folder;
    folder.writeEmptyArchive();
    const std::string shaders = std::string(SAMPLE_DIR) + "/../shaders/d3d9";
    for (const auto& entry : std::filesystem::directory_iterator(shaders))
        folder.copyFrom(entry.path().string(), "shaders/d3d9/" + entry.path().filename().string());
    // This is the input for the createPostProcessShader call, with one entry point for each stage.
    // The test checks that the shader can be created while the device is lost; it draws nothing
    // with it.
    folder.write("pp.hlsl", "float4 main_vs(float2 p : POSITION) : POSITION { return float4(p, 0, 1); }\n"
                            "float4 main_ps() : COLOR { return float4(1, 0, 0, 1); }\n");
    // The clip is opened and updated by the VPXPlayer calls, which share one player: the create
    // call stores it for the two that follow.
    testing_support::IvfWriter clip(64, 48, 30);
    clip.encode(testing_support::flatPictures(64, 48, 30));
    folder.write("clip.ivf", clip.bytes());
    testing_support::DdsBuilder texture(4, 4, 1);
    // 4 by 4 texels of 4 bytes, 64 bytes in all. The file is read by the RenderableTexture load
    // and save calls, and save writes a second file next to it.
    texture.withData(4 * 4 * 4);
    folder.write("t.dds", texture.bytes());
    // The order of the calls matters, because later ones use what earlier ones stored in made:
    // Graphics draws into made.buffer, and the last frame needs both made.mesh and made.buffer.
    // The bake has a room of its own, so its map stays out of the compared pictures. The waiting
    // loop keeps drawing because beginRender and endRender are what test the device. Both loops
    // have a limit, 20 and 50 frames, so a loss or reset that never comes ends in a wrong output
    // and not in a hang.
    folder.write("init.lua", R"(
        EngineSystems.create({renderEngine = "d3d9", width = 64, height = 48, physicsEngine = "null",
                              audioEngine = "null"})
        local renderer = Renderer.active()
        renderer:setClearColor("203048FF")
        local box = Mesh.createBox()
        box:setMaterial(Material.create("loss/stone"))
        local function room(mesh)
            local scene = Scene.createSimpleScene()
            scene:createMesh(mesh)
            scene:createLight("point", {1, 0.9, 0.7}, {1, 2, -2}, 8)
            return scene
        end
        local camera = Camera.create(1.2, 0.75, 0.1, 100)
        camera:setPosition(0, 1, -4)
        camera:lookAt(0, 0, 0)
        local function frame(scene, target)
            renderer:beginRender()
            renderer:renderScene(scene, camera, target)
            renderer:endRender()
        end
        local before = room(box)
        local first = RenderBuffer.create(64, 48, "rgba_8")
        local bakeRoom = room(box)
        local bakeLamp = bakeRoom:createLight("point", {1, 1, 1}, {0, 1, 0}, 6):getRenderEntity()
        frame(before, first)
        first:save("before.dds")
        bakeLamp:renderStaticShadowMap(16, 10, 0, false)
        local baked = bakeLamp:getStaticShadowMap()
        local shown = 0
        while renderer:isReadyToRender() and shown < 20 do
            frame(before)
            shown = shown + 1
        end

        local image = Image.create(8, 8)
        local made = {}
        local calls = {
            {"RenderableTexture.create", function() return RenderableTexture.create(image) end},
            {"RenderableTexture.load", function() return RenderableTexture.load("t.dds") end},
            {"RenderableTexture.save", function() made.texture = RenderableTexture.load("t.dds"); made.texture:save("t2.dds"); return true end},
            {"RenderBuffer save", function() first:save("lost.dds"); return true end},
            {"RenderableMesh.create", function() made.mesh = RenderableMesh.create(box); return made.mesh end},
            {"RenderableShader.create", function() return RenderableShader.create() end},
            {"RenderableShader.createPostProcessShader", function() return RenderableShader.createPostProcessShader("pp.hlsl") end},
            {"RenderBuffer.create", function() made.buffer = RenderBuffer.create(64, 48, "rgba_8"); return made.buffer end},
            {"RenderBuffer.create rgba_16f", function() return RenderBuffer.create(32, 32, "rgba_16f") end},
            {"resizeRenderBuffers", function() renderer:resizeRenderBuffers(64, 48); return true end},
            {"renderStaticShadowMap", function() return bakeLamp:renderStaticShadowMap(16, 10, 0, false) end},
            {"VPXPlayer.create", function() made.video = VPXPlayer.create(); return made.video end},
            {"VPXPlayer.open", function() made.video:open("clip.ivf"); return true end},
            {"VPXPlayer.update", function() made.video:update(); return true end},
            {"saveScreenShot", function() renderer:saveScreenShot("shot.png"); return true end},
            {"Graphics", function()
                Graphics.setRenderTarget(made.buffer)
                Graphics.setViewport(0, 0, 64, 48)
                Graphics.clear("000000FF")
                Graphics.blit(first)
                Graphics.setRenderTarget(nil)
                return true
            end},
            {"ImmediateMode", function()
                ImmediateMode.beginDraw()
                ImmediateMode.fillRect(1, 1, 4, 4, "00FF00FF")
                ImmediateMode.endDraw()
                return true
            end},
            {"getAvailableTextureMemory", function() return renderer:getAvailableTextureMemory() end},
            {"renderScene", function() frame(before, first); return true end},
        }
        print("lost after " .. shown .. " frames")
        for _, call in ipairs(calls) do
            local ok, result = pcall(call[2])
            print(call[1] .. ": " .. (not ok and ("error " .. tostring(result)) or result == nil and "nil" or "done"))
        end
        local waited = 0
        while not renderer:isReadyToRender() and waited < 50 do
            frame(before)
            waited = waited + 1
        end
        print("ready again: " .. tostring(renderer:isReadyToRender()))
        frame(room(made.mesh), made.buffer)
        made.buffer:save("after.dds")
        print("earlier map kept: " .. tostring(bakeLamp:getStaticShadowMap() == baked and baked ~= nil))
        sys.exit())");
    ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2", "DELVHOLD_D3D9_LOSS=3,12"});
    EXPECT_EQ(run.exitCode(), 0) << run;
    // Made while lost, default-pool objects wait for the reset; what needs the device's pictures
    // now (a render buffer's save, the screenshot) fails with the layer's answer.
    const char* const outcomes[][2] = {
        {"RenderableTexture.create", "done"},
        {"RenderableTexture.load", "done"},
        {"RenderableTexture.save", "done"},
        {"RenderBuffer save", "error D3DError - D3DXSaveTextureToFile failed: D3DERR_INVALIDCALL"},
        {"RenderableMesh.create", "done"},
        {"RenderableShader.create", "done"},
        {"RenderableShader.createPostProcessShader", "done"},
        {"RenderBuffer.create", "done"},
        {"RenderBuffer.create rgba_16f", "done"},
        {"resizeRenderBuffers", "done"},
        {"renderStaticShadowMap", "nil"},
        {"VPXPlayer.create", "done"},
        {"VPXPlayer.open", "done"},
        {"VPXPlayer.update", "done"},
        {"saveScreenShot", "error D3DError - GetFrontBufferData failed: D3DERR_DEVICELOST"},
        {"Graphics", "done"},
        {"ImmediateMode", "done"},
        {"getAvailableTextureMemory", "done"},
        {"renderScene", "done"},
    };
    // The loss is planned for the third frame. The frame drawn into first is number one, so the
    // loop shows two more before isReadyToRender turns false.
    std::string expected = "lost after 2 frames\n";
    // The rows must stand in the order of the script's calls. A call added to one table needs its
    // row at the same place in the other, or the comparison fails.
    for (const auto& row : outcomes)
        expected += std::string(row[0]) + ": " + row[1] + "\n";
    // The script compares the light's map with the one baked before the loss and also requires
    // that one to be non-nil, so two missing maps cannot pass as "kept".
    expected += "ready again: true\nearlier map kept: true\n";
    EXPECT_EQ(run.out(), expected) << run;
    const std::string before = folder.read("before.dds");
    ASSERT_EQ(before.size(), 128u + 64 * 48 * 4);
    // The last frame uses a new room with the same light values, the same camera and the mesh
    // built from the same box. Mesh and target both date from the lost period, so equal bytes show
    // that both were usable after the reset.
    EXPECT_TRUE(folder.read("after.dds") == before) << "drawn after the reset with a mesh and a buffer made while lost";
}

} // namespace
