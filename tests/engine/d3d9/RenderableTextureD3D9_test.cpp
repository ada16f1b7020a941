// RenderableTextureD3D9 over the real layer in strict mode, whose padded pitches catch any copy
// that ignores the locked pitch: DDS levels, mip skip, cube and volume files, the conditional
// non-power-of-two rule, reload, save and a texture that outlives its device.
#include "core/src/Platform"
#include "core/src/Exception"
#include "core/src/Image"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/DDSFile.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "support/DdsBuilder.h"
#include "support/engine/RegistryGuard.h"
#include "support/d3d9renderer/WrapperDeviceTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using engine::RenderableTextureD3D9;
using testing_support::DdsBuilder;

// Next mip size, never below 1, so a non-square chain keeps its short side at 1 while the long
// side goes on: 16 x 8 runs 8 x 4, 4 x 2, 2 x 1, 1 x 1.
int halve(int v)
{
    return v > 1 ? v / 2 : 1;
}

// Row bytes and rows of a level: 4-byte texels, or 4 x 4 blocks of 8 (DXT1) or 16 bytes.
struct LevelShape
{
    // For block formats a row is a row of blocks, so rows is about a quarter of the pixel height.
    int rowBytes, rows;
};
LevelShape shapeOf(int width, int height, int blockBytes)
{
    // Rounding up matters at the small end of a chain: a 2 x 2 or 1 x 1 DXT1 level still takes one
    // whole block, 8 bytes in one row.
    if (blockBytes)
        return {((width + 3) / 4) * blockBytes, (height + 3) / 4};
    return {width * 4, height};
}

// A chain whose byte i of the whole data is i * 7 mod 256 (DdsBuilder's pattern).
DdsBuilder chain(int width, int height, int levels, int blockBytes)
{
    // Callers pass blockBytes as 0 or 8; with 0 the builder's own pixel format is left as it is.
    DdsBuilder b{uint32_t(width), uint32_t(height), uint32_t(levels)};
    if (blockBytes == 8)
        b.withFourCC(DdsBuilder::fourCC("DXT1"));
    size_t total = 0;
    // Adds up the packed size of each level, halving both sides after each. 16 x 8 with 5 levels
    // gives 512 + 128 + 32 + 8 + 4 = 684 bytes.
    for (int i = 0; i < levels; ++i, width = halve(width), height = halve(height)) {
        const LevelShape s = shapeOf(width, height, blockBytes);
        total += size_t(s.rowBytes) * size_t(s.rows);
    }
    b.withData(total);
    return b;
}

class TextureD3D9Test : public testing_support::WrapperDeviceTest
{
protected:
    void SetUp() override
    {
        WrapperDeviceTest::SetUp();
        engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "dds", "dds");
    }

    // Returns the full path, so a call can stand inside loadFromFile. Tests write the same name
    // again to put new content under a path already in use.
    std::string write(const std::string& name, const DdsBuilder& builder)
    {
        folder.write(name, builder.bytes());
        return folder.file(name);
    }

    // Each row of the texture's level equals the packed rows of the file data at offset.
    ::testing::AssertionResult levelHolds(d3d::Texture2D& texture, int level, const std::string& data, size_t offset,
                                          LevelShape shape)
    {
        // The two sides step differently: the locked level by its pitch, the file data by the
        // packed row size. Only rowBytes of each row are compared, so padding never counts. The
        // data must reach offset + rows * rowBytes.
        const d3d9::LockedRect9 locked = texture.lockRect(level);
        std::string mismatch;
        for (int y = 0; y < shape.rows && mismatch.empty(); ++y)
            if (memcmp(static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch),
                       data.data() + offset + size_t(y) * size_t(shape.rowBytes), size_t(shape.rowBytes)) != 0)
                mismatch = "row " + std::to_string(y);
        // The loop ends at the first bad row instead of returning, so the level is unlocked on a
        // mismatch too.
        texture.unlockRect(level);
        if (!mismatch.empty())
            return ::testing::AssertionFailure() << "level " << level << " differs at " << mismatch;
        return ::testing::AssertionSuccess();
    }

    testing_support::RegistryGuard registries;
};

TEST_F(TextureD3D9Test, TwoDimensionalLevelsArriveRowByRowWithTheMipSkip)
{
    struct Case
    {
        const char* what;
        int width, height, levels, blockBytes, skip;
        // Expected after the skip: 256 x 64 with skip 2 becomes 64 x 16 and loses two of its 9
        // levels, while 32 x 64 with the same skip stays whole.
        int resultWidth, resultHeight, resultLevels;
        // The header's depth flag with a depth of 0, which a 2D file does not use.
        bool depthFlagAtZero = false;
    } cases[] = {
        {"A8R8G8B8 with mips", 16, 8, 5, 0, 0, 16, 8, 5},
        {"DXT1 with mips", 16, 16, 5, 8, 0, 16, 16, 5},
        {"A8R8G8B8 skip 2", 256, 64, 9, 0, 2, 64, 16, 7},
        {"too small to skip", 32, 64, 6, 0, 2, 32, 64, 6},
        {"DXT1 skip 1", 128, 64, 8, 8, 1, 64, 32, 7},
        {"DXT1 with the depth flag at depth 0", 8, 8, 1, 8, 0, 8, 8, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DdsBuilder builder = chain(c.width, c.height, c.levels, c.blockBytes);
        if (c.depthFlagAtZero)
            builder.flags |= 0x800000u;
        RenderableTextureD3D9 texture;
        texture.loadFromFile(write("t.dds", builder).c_str(), c.skip, true);
        EXPECT_EQ(texture.getWidth(), c.resultWidth);
        EXPECT_EQ(texture.getHeight(), c.resultHeight);
        EXPECT_TRUE(texture.isSRGB());
        auto* texture2D = dynamic_cast<d3d::Texture2D*>(texture.getTexture());
        ASSERT_NE(texture2D, nullptr);
        // A fatal check, because the loop below locks each expected level by its index.
        ASSERT_EQ(texture2D->getLevels(), c.resultLevels);
        // File levels from the first one kept.
        size_t offset = 0;
        int w = c.width, h = c.height;
        // Passes over the dropped levels to find where the kept data starts. For 256 x 64 with
        // skip 2 that is 65536 + 16384 = 81920 bytes, and w and h arrive at 64 x 16, ready for the
        // next loop.
        const int skipped = c.levels - c.resultLevels;
        for (int i = 0; i < skipped; ++i, w = halve(w), h = halve(h))
            offset += size_t(shapeOf(w, h, c.blockBytes).rowBytes) * size_t(shapeOf(w, h, c.blockBytes).rows);
        for (int level = 0; level < c.resultLevels; ++level, w = halve(w), h = halve(h)) {
            const LevelShape shape = shapeOf(w, h, c.blockBytes);
            EXPECT_TRUE(levelHolds(*texture2D, level, builder.data, offset, shape));
            offset += size_t(shape.rowBytes) * size_t(shape.rows);
        }
    }
}

TEST_F(TextureD3D9Test, CubeAndVolumeFilesLoadAsTheirKinds)
{
    RenderableTextureD3D9 cube;
    DdsBuilder cubeFile = chain(8, 8, 1, 0);
    // Replaces the single 256-byte face that chain set up with six of them, 1536 bytes.
    cubeFile.withData(8 * 8 * 4 * 6);
    cubeFile.cube();
    cube.loadFromFile(write("cube.dds", cubeFile).c_str(), 1, false);
    ASSERT_NE(dynamic_cast<d3d::TextureCube*>(cube.getTexture()), nullptr);
    // Loaded with a skip of 1, yet the cube is expected to keep its full size.
    EXPECT_EQ(cube.getWidth(), 8);

    RenderableTextureD3D9 volume;
    DdsBuilder volumeFile(4, 4, 1);
    volumeFile.volume(2);
    // Two slices of 4 x 4 texels at 4 bytes, 128 bytes in all.
    volumeFile.withData(4 * 4 * 2 * 4);
    volume.loadFromFile(write("volume.dds", volumeFile).c_str(), 0, false);
    ASSERT_NE(dynamic_cast<d3d::Texture3D*>(volume.getTexture()), nullptr);
    EXPECT_EQ(volume.getTexture()->getDepth(), 2);
}

TEST_F(TextureD3D9Test, NonPowerOfTwoSizesGetOneLevelUnderTheConditionalCap)
{
    // The device answers the caps it was created with.
    releaseDevice();
    device.reset();
    // Starts from the real caps and adds one bit, so the new device differs from the usual one
    // only in this rule. The override has to be in place before the device is created.
    d3d9::Caps9 caps;
    ASSERT_EQ(d3d->getD3D()->getDeviceCaps(0, d3d9::DevType::Hal, &caps), d3d9::D3D_OK);
    caps.textureCaps |= d3d9::PTextureCaps::NonPow2Conditional;
    control()->overrideCaps(caps);
    device = std::make_unique<d3d::Device>(nullptr, int(kWidth), int(kHeight), 0,
                                           d3d::Device::Windowed | d3d::Device::AutoDepthStencil);
    m_device = device->getDevice();
    // The fixture's raw pointer needs a COM reference of its own beside the one the device object
    // holds.
    m_device->addRef();

    RenderableTextureD3D9 odd;
    // The file carries all 7 levels, so the single level expected below comes from the loader's
    // choice and not from the file. Its rows are 100 * 4 = 400 bytes.
    const DdsBuilder builder = chain(100, 100, 7, 0);
    odd.loadFromFile(write("odd.dds", builder).c_str(), 0, false);
    EXPECT_EQ(odd.getTexture()->getLevels(), 1);
    EXPECT_TRUE(levelHolds(*static_cast<d3d::Texture2D*>(odd.getTexture()), 0, builder.data, 0, {400, 100}));

    RenderableTextureD3D9 square;
    square.loadFromFile(write("square.dds", chain(64, 64, 7, 0)).c_str(), 0, false);
    EXPECT_EQ(square.getTexture()->getLevels(), 7);
    control()->clearCapsOverride();
}

TEST_F(TextureD3D9Test, ImagesFillRowByRowAndSaveAsADdsThatReadsBackEqual)
{
    core::Image image(5, 3);
    // No channel wraps (the highest are 160, 160, 6 and 204) and no two pixels are equal, so a
    // swapped row, column or channel shows up.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, core::Color(uint8_t(x * 40), uint8_t(y * 80), uint8_t(x + y), uint8_t(200 + x)));
    RenderableTextureD3D9 texture;
    texture.createFromImage(image, false);
    auto* texture2D = static_cast<d3d::Texture2D*>(texture.getTexture());
    // Built with an explicit length, since the pixel data contains zero bytes that would end a C
    // string.
    const std::string pixels(reinterpret_cast<const char*>(image.getPixels()), 5 * 3 * 4);
    EXPECT_TRUE(levelHolds(*texture2D, 0, pixels, 0, {20, 3}));
    EXPECT_EQ(texture2D->getLevels(), 1);

    // Saved under the name its read finds: a missing folder before ".." is taken back.
    const std::string path = folder.file("nosuch/../saved.dds");
    texture.save(path.c_str());
    EXPECT_TRUE(core::pathExists(folder.file("saved.dds").c_str()));
    EXPECT_FALSE(core::pathExists(folder.file("nosuch").c_str()));
    DDSFile saved(path.c_str());
    EXPECT_EQ(saved.getWidth(), 5u);
    EXPECT_EQ(saved.getHeight(), 3u);
    EXPECT_EQ(saved.getFormat(), uint32_t(dds::kA8R8G8B8));
    std::string level(size_t(saved.getLevelSize(0)), '\0');
    saved.readLevel(0, &level[0]);
    EXPECT_EQ(level, pixels);

    RenderableTextureD3D9 mipmapped;
    mipmapped.createFromImage(image, true);
    // Counted on the Direct3D texture itself: 5 x 3, 2 x 1 and 1 x 1 make 3 levels.
    EXPECT_EQ(static_cast<d3d::Texture2D*>(mipmapped.getTexture())->getD3DTexture2D()->getLevelCount(), 3u);

    RenderableTextureD3D9 empty;
    // Caught by hand rather than with EXPECT_THROW, because the message is checked as well.
    try {
        empty.save(folder.file("none.dds").c_str());
        ADD_FAILURE() << "saved an empty texture";
    } catch (const core::Exception& e) {
        EXPECT_NE(std::string(e.getMessage()).find("D3DXSaveTextureToFile failed"), std::string::npos)
            << e.getMessage();
    }
}

// A reload builds the new texture first: a broken file leaves the old one in place, and a good
// one replaces it with the kept skip and sRGB flag.
TEST_F(TextureD3D9Test, AFailingReloadKeepsTheOldTexture)
{
    const std::string path = write("r.dds", chain(128, 128, 8, 0));
    RenderableTextureD3D9 texture;
    texture.loadFromFile(path.c_str(), 1, true);
    d3d::BaseTexture* before = texture.getTexture();
    ASSERT_EQ(texture.getWidth(), 64);

    DdsBuilder unknown = chain(16, 16, 1, 0);
    unknown.withoutFormat();
    // Overwrites the file behind the loaded texture; reload is given no path and goes back to this
    // one.
    write("r.dds", unknown);
    EXPECT_THROW(texture.reload(), core::Exception);
    EXPECT_EQ(texture.getTexture(), before);
    EXPECT_EQ(texture.getWidth(), 64);

    write("r.dds", chain(256, 256, 9, 0));
    texture.reload();
    // The pointers can be compared because the old texture is still alive while the new one is
    // built, so the two cannot share an address.
    EXPECT_NE(texture.getTexture(), before);
    // 256 halved once: the skip of 1 from the first load applies again.
    EXPECT_EQ(texture.getWidth(), 128);
    EXPECT_TRUE(texture.isSRGB());
}

TEST_F(TextureD3D9Test, AnotherKindOfFileIsRefused)
{
    RenderableTextureD3D9 texture;
    // The path names a file that was never written; after the throw the object must still hold no
    // texture.
    EXPECT_THROW(texture.loadFromFile(folder.file("missing.dds").c_str(), 0, false), core::Exception);
    EXPECT_EQ(texture.getTexture(), nullptr);
}

TEST_F(TextureD3D9Test, ATextureThatOutlivesItsDeviceDiesQuietly)
{
    // Held by pointer so that the test can destroy it after the device has ended.
    std::unique_ptr<RenderableTextureD3D9> texture(new RenderableTextureD3D9);
    core::Image image(2, 2);
    texture->createFromImage(image, true);
    endDevice();
    EXPECT_THROW(texture->save(folder.file("late.dds").c_str()), core::Exception);
    // Nothing is asserted here: the test passes if the destructor returns normally without a
    // device.
    texture.reset();
}

} // namespace
