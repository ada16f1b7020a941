// DDS files each back end refuses alike: a side of 0, or a header past the texture bounds, fails
// with the reader's message on GL and on Direct3D 9, for 2D, cube and volume textures, before a
// level is read (each file is its header alone); a small texture loads on both.
#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Renderer.h"
#include "support/DdsBuilder.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/render/BackEndHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testing_support::BackEnd;
using testing_support::DdsBuilder;

class TextureFileTest : public testing_support::BackEndTest<testing_support::RendererHarness>
{
protected:
    void SetUp() override
    {
        BackEndTest::SetUp();
        if (HasFatalFailure())
            return;
        core::FileSystem::mount(&files, 0);
    }

    void TearDown() override
    {
        core::FileSystem::unmount(&files);
        BackEndTest::TearDown();
    }

    // The message of loading the file as textures/x.dds, "(no exception)" when it loads.
    std::string load(const DdsBuilder& file)
    {
        files.add("textures/x.dds", file.bytes());
        core::SharedPtr<engine::RenderableTexture> texture(harness->renderer().createRenderableTexture());
        return testing_support::messageOf([&] { texture->loadFromFile("textures/x.dds", 0, false); });
    }

    testing_support::MemoryFileSystem files;
};

TEST_P(TextureFileTest, ZeroSidesAndHeadersPastTheBoundsAreRefusedAlike)
{
    struct Case
    {
        const char* name;
        DdsBuilder file;
        const char* message;
    };
    const Case cases[] = {
        {"width 0", DdsBuilder(0, 4, 1).withData(64), "Invalid DDS size 0 x 4 in file textures/x.dds"},
        {"height 0", DdsBuilder(4, 0, 1).withData(64), "Invalid DDS size 4 x 0 in file textures/x.dds"},
        {"a cube of width 0", DdsBuilder(0, 0, 1).cube().withData(6 * 64), "Invalid DDS size 0 x 0 in file textures/x.dds"},
        {"a volume of width 0", DdsBuilder(0, 2, 1).volume(2).withData(32),
         "Invalid DDS size 0 x 2 in file textures/x.dds"},
        {"a volume of depth 0", DdsBuilder(2, 2, 1).volume(0).withData(16), "Invalid DDS depth 0 in file textures/x.dds"},
        {"too wide", DdsBuilder(32768, 4, 1), "Texture too large (32768 x 4, more than 16384 pixels a side): textures/x.dds"},
        {"four floats of 8192 x 8192", DdsBuilder(8192, 8192, 1).withFourCC(116),
         "Texture too large (8192 x 8192, 1073741824 bytes, more than 536870912 bytes): textures/x.dds"},
        {"a cube of 8192", DdsBuilder(8192, 8192, 1).cube(),
         "Texture too large (8192 x 8192, 1610612736 bytes, more than 536870912 bytes): textures/x.dds"},
        {"a deep volume", DdsBuilder(1024, 1024, 1).volume(128),
         "Texture too large (1024 x 1024 x 128, more than 67108864 pixels): textures/x.dds"},
        {"4 x 4", DdsBuilder(4, 4, 1).withData(64), "(no exception)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message, load(c.file));
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, TextureFileTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
