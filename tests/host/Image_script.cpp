// Pictures saved by scripts through the real executable.
#include "support/ScriptTest.h"
#include "support/SmallDisk.h"

#include <filesystem>

namespace {

// On a full disk a save over a good picture fails and leaves the good one, in a format whose
// encoder writes everything at the close (PNG) as in one that writes as it goes (BMP).
TEST(ImageScriptTest, ASaveOnAFullDiskFailsAndKeepsTheOldPicture)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("disk/.keep", "");
    testing_support::SmallDisk disk(folder.path("disk"), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    folder.write("init.lua", R"lua(
        local function bytes(name)
            local f = FileInputStream.create(name)
            return f:readBytes(f:availableBytes())
        end
        local plain = Image.create(48, 48)
        plain:clear("20408060")
        local noisy = Image.create(48, 48)
        for y = 0, 47 do
            for x = 0, 47 do
                noisy:setPixel(x, y, string.format("%02x%02x%02xff", (x * 37 + y * 11) % 256, (x * y) % 256, (x + y * 53) % 256))
            end
        end
        local good = {}
        for _, name in ipairs({"disk/shot.png", "disk/shot.bmp"}) do
            plain:save(name)
            good[name] = bytes(name)
        end
        local fill = FileOutputStream.create("disk/filler")
        local block = string.rep("x", 1024)
        while pcall(fill.writeBytes, fill, block) do end
        fill = nil
        collectgarbage()
        for _, name in ipairs({"disk/shot.png", "disk/shot.bmp"}) do
            print(pcall(noisy.save, noisy, name))
            print(#good[name] > 40, bytes(name) == good[name])
        end
        sys.exit()
    )lua");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "false\tFailed to save image: disk/shot.png\ntrue\ttrue\n"
                         "false\tFailed to save image: disk/shot.bmp\ntrue\ttrue\n")
        << run;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path("disk")))
        EXPECT_NE(entry.path().extension().string(), ".tmp") << entry.path();
}

} // namespace
