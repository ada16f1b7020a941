/*
 * Checks how textures are created from images and loaded by file name, and that a loaded one is
 * shared through the global list of file resources. A recording renderer stands behind both paths:
 * its options and failing set are changed before a call to make a chosen stage fail, and its
 * textures keep the arguments they were given. Loading looks the name up first and needs the
 * renderer only when no texture is found. Shared pointers hold the results, so an entry lives
 * while a test still compares it.
 */
#include "core/src/FileResource"
#include "core/src/Image"
#include "engine/resources/RenderableTexture.h"
#include "support/Messages.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using engine::RenderableTexture;
using testing_support::messageOf;
using testing_support::RecordingRenderer;
using testing_support::RecordingTexture;

namespace {

// Another kind of file resource that may share a texture's file name.
class SampleLike : public core::FileResource
{
public:
    explicit SampleLike(const char* name) { m_fileName = name; }
    void reload() override {}
};

RecordingTexture* recorded(RenderableTexture* texture)
{
    // Valid only for textures made while a RecordingRenderer is current, because the cast is
    // unchecked.
    return static_cast<RecordingTexture*>(texture);
}

class RenderableTextureTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
    RecordingRenderer renderer;
};

} // namespace

TEST_F(RenderableTextureTest, CreateUploadsTheImageWithMipmaps)
{
    core::Image image(3, 5);
    image.setPixel(2, 4, core::Color(10, 20, 30, 40));
    renderer.textureOptions.keepPixels = true;
    core::SharedPtr<RenderableTexture> texture(RenderableTexture::create(image));
    EXPECT_EQ(3, texture->getWidth());
    EXPECT_EQ(5, texture->getHeight());
    EXPECT_TRUE(recorded(texture.get())->mipmaps);
    EXPECT_EQ(std::vector<uint8_t>(image.getPixels(), image.getPixels() + 3 * 5 * 4), recorded(texture.get())->pixels);
    EXPECT_EQ(1, renderer.count("createRenderableTexture"));
}

TEST_F(RenderableTextureTest, LoadSharesByExactFileName)
{
    core::SharedPtr<RenderableTexture> first(RenderableTexture::load("textures/crate.tga"));
    // Skipping 2 levels as sRGB is asked for, yet the first load's 0 and false stay in force.
    core::SharedPtr<RenderableTexture> again(RenderableTexture::load("textures/crate.tga", 2, true));
    core::SharedPtr<RenderableTexture> otherCase(RenderableTexture::load("textures/Crate.tga", 1, true));
    EXPECT_EQ(first.get(), again.get()) << "sharing ignores the flags";
    EXPECT_NE(first.get(), otherCase.get());
    EXPECT_EQ(2, renderer.count("createRenderableTexture"));

    const std::vector<RecordingTexture::Load>& loads = recorded(first.get())->loads;
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ("textures/crate.tga", loads[0].fileName);
    EXPECT_EQ(0, loads[0].skipLevels);
    EXPECT_FALSE(loads[0].sRGB);
    const RecordingTexture::Load& other = recorded(otherCase.get())->loads.at(0);
    EXPECT_EQ(1, other.skipLevels);
    EXPECT_TRUE(other.sRGB);
}

TEST_F(RenderableTextureTest, AFailedLoadOrUploadLeavesNothingBehind)
{
    // The count before the failures; it has to be the same after the first two.
    int registered = core::g_fileResources.size();
    renderer.textureOptions.failLoadFromFile = true;
    EXPECT_EQ("loadFromFile failed", messageOf([] { RenderableTexture::load("broken.tga"); }));
    EXPECT_EQ(nullptr, core::FileResource::find("broken.tga"));

    // Fresh options clear failLoadFromFile, leaving the image upload as the one stage that fails.
    renderer.textureOptions = testing_support::RecordingTextureOptions();
    renderer.textureOptions.failCreateFromImage = true;
    EXPECT_EQ("createFromImage failed", messageOf([] { RenderableTexture::create(core::Image(2, 2)); }));
    EXPECT_EQ(registered, core::g_fileResources.size());

    renderer.failing.insert("createRenderableTexture");
    EXPECT_EQ("createRenderableTexture failed", messageOf([] { RenderableTexture::load("a.tga"); }));

    renderer.failing.clear();
    renderer.textureOptions = testing_support::RecordingTextureOptions();
    // The name that failed earlier must load anew; a stale entry from that attempt would be found
    // instead.
    core::SharedPtr<RenderableTexture> retried(RenderableTexture::load("broken.tga"));
    EXPECT_EQ(retried.get(), core::FileResource::find("broken.tga"));
}

TEST_F(RenderableTextureTest, AnotherKindOfResourceIsNeverReturned)
{
    // Registered under the very name the texture is about to use, so a lookup by name alone would
    // meet the wrong kind.
    SampleLike sample("sounds/crate.tga");
    core::SharedPtr<RenderableTexture> texture(RenderableTexture::load("sounds/crate.tga"));
    ASSERT_TRUE(texture);
    EXPECT_NE(static_cast<core::FileResource*>(&sample), static_cast<core::FileResource*>(texture.get()));
    EXPECT_EQ(1u, recorded(texture.get())->loads.size());
}

// Not a fixture test, because the fixture's renderer member would already be the current one.
TEST(RenderableTextureWithoutRenderer, BothFunctionsReportIt)
{
    testing_support::RegistryGuard guard;
    ASSERT_EQ(nullptr, engine::g_currentRenderer);
    EXPECT_EQ("renderer not initialized", messageOf([] { RenderableTexture::create(core::Image(3, 5)); }));
    EXPECT_EQ("renderer not initialized", messageOf([] { RenderableTexture::load("crate.tga"); }));

    // A registered texture needs no renderer to be shared.
    auto renderer = std::make_unique<RecordingRenderer>();
    core::SharedPtr<RenderableTexture> kept(RenderableTexture::load("crate.tga"));
    // With the renderer gone, a second load can succeed only by returning the kept texture.
    renderer.reset();
    EXPECT_EQ(kept.get(), RenderableTexture::load("crate.tga"));
}
