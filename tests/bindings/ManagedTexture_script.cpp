// What a texture made from an image costs the process, through the real program: the resident
// size it adds once made and at its peak while it is made, in units of its level-0 bytes, on both
// back ends. Direct3D 9's managed texture is one system-memory copy plus the GL texture.
#include "support/ScriptTest.h"

#include <filesystem>

namespace {

// The script prints "<after> <peak>": the growth of the resident size over the level-0 bytes.
const char* const kScript = R"lua(
    EngineSystems.create({renderEngine = "%s", width = 64, height = 48, physicsEngine = "null",
                          audioEngine = "null"})
    local function resident()
        local f = assert(io.open("/proc/self/statm"))
        local _, pages = f:read("*n", "*n")
        f:close()
        return pages * 4096
    end
    local function peak()
        local f = assert(io.open("/proc/self/status"))
        local text = f:read("*a")
        f:close()
        return tonumber(text:match("VmHWM:%%s*(%%d+)")) * 1024
    end
    local side = 4096
    local image = Image.create(side, side)
    image:clear("336699FF")
    collectgarbage()
    local before = resident()
    -- Clears the high-water mark to the resident size now.
    local refs = assert(io.open("/proc/self/clear_refs", "w"))
    refs:write("5")
    refs:close()
    local texture = RenderableTexture.create(image)
    local bytes = side * side * 4
    print(string.format("%%.3f %%.3f", (resident() - before) / bytes, (peak() - before) / bytes))
    sys.exit())lua";

#ifdef __SANITIZE_ADDRESS__
// Under the address sanitizer a memory bound also shrinks its quarantine, which otherwise keeps
// freed staging buffers resident and counts them against the texture.
const int kMemoryMegabytes = 8192;
// Its shadow memory adds one byte for every eight the heap holds: the copy and the GL texture's
// 8/3 of level 0 become 3.
const double kAfter = 3.1, kPeak = 3.1;
#else
const int kMemoryMegabytes = 0;
const double kAfter = 2.7, kPeak = 3.0;
#endif

struct Cost {
    double after = 0, peak = 0;
};

Cost costOn(const char* engine)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    for (const char* renderer : {"gl", "d3d9"}) {
        const std::string shaders = std::string(SAMPLE_DIR) + "/../shaders/" + renderer;
        for (const auto& entry : std::filesystem::directory_iterator(shaders))
            folder.copyFrom(entry.path().string(),
                            std::string("shaders/") + renderer + "/" + entry.path().filename().string());
    }
    char script[2048];
    std::snprintf(script, sizeof script, kScript, engine);
    folder.write("init.lua", script);
    ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2"}, true, 120, kMemoryMegabytes);
    EXPECT_EQ(run.exitCode(), 0) << run;
    Cost cost;
    EXPECT_EQ(2, std::sscanf(run.out().c_str(), "%lf %lf", &cost.after, &cost.peak)) << run;
    return cost;
}

} // namespace

TEST(ManagedTextureScriptTest, ATextureFromAnImageCostsOneCopyPlusTheGLTexture)
{
    const Cost gl = costOn("opengl");
    const Cost d3d9 = costOn("d3d9");
    std::printf("resident growth over level-0 bytes: GL %.2f (peak %.2f), Direct3D 9 %.2f (peak %.2f)\n", gl.after,
                gl.peak, d3d9.after, d3d9.peak);
    // A full chain is 4/3 of level 0: the copy and the GL texture make 8/3.
    EXPECT_LE(d3d9.after, kAfter);
    EXPECT_LE(d3d9.peak, kPeak);
}
