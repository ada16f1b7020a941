// GL textures and RenderableTextureGL over DDS files made by DdsBuilder: mip skips, formats,
// warnings, refused files, filters, and what GL holds afterwards.
#include "core/src/Exception"
#include "core/src/Image"
#include "engine/assets/AssetProcessor.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"
#include "support/DdsBuilder.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

using testing_support::DdsBuilder;
using testing_support::DebugCapture;
using testing_support::ExpectGLError;
using testing_support::GLTest;
using testing_support::RecordingRenderer;
using testing_support::RegistryGuard;
using testing_support::TempDir;

namespace {

// Bytes of each level of an A8R8G8B8 chain.
size_t chainBytes(int width, int height, int levels)
{
    // Adds four bytes per texel for each level: a 4 x 2 chain of three levels gives 32 + 8 + 4 =
    // 44. Zero levels give 0, so MipSkipRules can use the same sum as the byte offset of a level
    // within the file's data.
    size_t total = 0;
    for (int i = 0; i < levels; ++i) {
        total += size_t(width) * height * 4;
        width = width / 2 > 1 ? width / 2 : 1;
        height = height / 2 > 1 ? height / 2 : 1;
    }
    return total;
}

// Gives the builder exactly the bytes its declared chain needs. Tests that want a short file or
// another type start from this one and change it.
DdsBuilder argb(int width, int height, int levels)
{
    DdsBuilder b(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(levels));
    b.withData(chainBytes(width, height, levels));
    return b;
}

// Loading a chain with mipmaps throws while no renderer is current, as the last test shows, so the
// fixture holds a renderer next to the GL context it gets from GLTest.
class TextureGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "dds", "dds");
    }

    // Returns the path because tests both load it and look for it in messages. Loops that write
    // the same name again count on the new bytes replacing the old ones.
    std::string write(const std::string& name, const DdsBuilder& builder)
    {
        dir.write(name, builder.bytes());
        return dir.file(name);
    }

    // The message of a load that throws, else "".
    std::string loadError(const std::string& path, int skip = 0, bool sRGB = false)
    {
        // Being local, the texture is destroyed on both ways out. An exception of another type is
        // not caught here and fails the calling test.
        engine::RenderableTextureGL texture;
        try {
            texture.loadFromFile(path.c_str(), skip, sRGB);
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return "";
    }

    // Declared first, so it exists before the renderer, the directory and the registration in
    // SetUp, and is destroyed after the other two members.
    RegistryGuard registries;
    RecordingRenderer renderer;
    TempDir dir;
};

GLint levelParameter(const engine::TextureGL& texture, int level, GLenum name)
{
    GLint value = 0;
    // The query reads whatever is bound to the target, so the texture must be bound first. It
    // stays bound when the helper returns.
    glBindTexture(texture.m_target, texture.m_name);
    glGetTexLevelParameteriv(texture.m_target, level, name, &value);
    return value;
}

TEST_F(TextureGLTest, MipSkipRules)
{
    struct Case
    {
        // firstFileLevel is the level in the file whose texels end up in GL level 0. In the first
        // row a skip of 2 turns 256 into 64 and leaves 9 - 2 = 7 levels.
        int width, height, levels, skip;
        int resultWidth, resultHeight, resultLevels, firstFileLevel;
    } cases[] = {
        {256, 256, 9, 2, 64, 64, 7, 2},
        // Too small or too short a chain: no skip.
        {64, 32, 7, 2, 64, 32, 7, 0},
        {256, 256, 2, 1, 256, 256, 2, 0},
        // A skip past the chain stops at its last level.
        {256, 256, 3, 5, 64, 64, 1, 2},
        {256, 256, 9, 0, 256, 256, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levels << " skip " << c.skip);
        DdsBuilder builder = argb(c.width, c.height, c.levels);
        std::string path = write("t.dds", builder);
        // The 256 x 256 rows with 2 or 3 levels have incomplete chains, which can log a warning.
        DebugCapture quiet;
        engine::RenderableTextureGL texture;
        texture.loadFromFile(path.c_str(), c.skip, false);
        engine::TextureGL* gl = texture.getTexture();
        ASSERT_NE(gl, nullptr);
        EXPECT_EQ(texture.getWidth(), c.resultWidth);
        EXPECT_EQ(texture.getHeight(), c.resultHeight);
        EXPECT_EQ(gl->m_levels, c.resultLevels);
        // Walks the sides as chainBytes does, halving and stopping at 1: a 64 x 64 result with
        // seven levels must end at 1 x 1 on level 6.
        int w = c.resultWidth, h = c.resultHeight;
        for (int i = 0; i < c.resultLevels; ++i) {
            EXPECT_EQ(levelParameter(*gl, i, GL_TEXTURE_WIDTH), w) << "level " << i;
            EXPECT_EQ(levelParameter(*gl, i, GL_TEXTURE_HEIGHT), h) << "level " << i;
            w = w / 2 > 1 ? w / 2 : 1;
            h = h / 2 > 1 ? h / 2 : 1;
        }
        // Level 0 holds the file's first uploaded level, red and blue in place: the file stores
        // blue, green, red, alpha; top row first.
        size_t offset = chainBytes(c.width, c.height, c.firstFileLevel);
        // For the first row the offset passes the file's levels 0 and 1, which is 262144 + 65536 =
        // 327680 bytes.
        core::Image level0 = testing_support::readTexture(*gl, 0);
        const std::string& bytes = builder.data;
        // The first texel, its neighbour and the last one show a wrong offset, row order or
        // channel order. In a 64 x 64 level the last is texel 4095, at x 63 and y 63.
        for (int texel : {0, 1, c.resultWidth * c.resultHeight - 1}) {
            core::Color p = level0.getPixel(texel % c.resultWidth, texel / c.resultWidth);
            const uint8_t* f = reinterpret_cast<const uint8_t*>(bytes.data()) + offset + 4 * size_t(texel);
            EXPECT_EQ(p.b, f[0]) << texel;
            EXPECT_EQ(p.g, f[1]) << texel;
            EXPECT_EQ(p.r, f[2]) << texel;
            EXPECT_EQ(p.a, f[3]) << texel;
        }
    }
}

TEST_F(TextureGLTest, AnIncompleteChainWarnsAndLoads)
{
    // Halving 256 down to 1 takes nine levels; five stop at 16 x 16. The load must keep those five
    // and not drop or invent any.
    std::string path = write("five.dds", argb(256, 256, 5));
    DebugCapture log;
    engine::RenderableTextureGL texture;
    texture.loadFromFile(path.c_str(), 0, false);
    EXPECT_EQ(texture.getTexture()->m_levels, 5);
    EXPECT_EQ(log.count("WARNING! " + path + " has invalid number of mipmap levels (5 mipmap levels found, 9 required)\n"),
              1);
}

TEST_F(TextureGLTest, RefusedFiles)
{
    // A cube has six faces, so the data is sized to 16 * 16 * 4 * 6 = 6144 bytes. The refusal is
    // then about the type and not about missing data.
    DdsBuilder cube = argb(16, 16, 1).cube();
    cube.withData(16 * 16 * 4 * 6);
    DdsBuilder truncated = argb(64, 64, 7);
    // One byte less than the chain needs is the smallest shortage, so this also tests the exact
    // limit of the length check.
    truncated.data.resize(truncated.data.size() - 1);
    DdsBuilder g16r16(16, 16, 1);
    g16r16.withFourCC(34).withData(16 * 16 * 4);
    struct Case
    {
        const char* name;
        DdsBuilder builder;
        std::string message;
    } cases[] = {
        {"cube.dds", cube, "Unsupported dds texture type (5) in file "},
        {"short.dds", truncated, "DDS file "},
        {"g16r16.dds", g16r16, "Unsupported texture format (34) in file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c.name, c.builder);
        std::string error = loadError(path);
        // With position 0, rfind can match only at the start, so this is a prefix test. The path
        // is checked apart from it because the temporary directory varies.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_EQ(loadError(write("short.dds", truncated)), "DDS file " + dir.file("short.dds") +
                                                            " is too short for its mip-map chain");
}

// The depth field belongs to volumes: a 2D file with the depth flag and depth 0 is one slice.
TEST_F(TextureGLTest, A2DFileWithTheDepthFlagAtZeroLoadsItsTexels)
{
    DdsBuilder flat = argb(4, 4, 1);
    flat.flags |= 0x800000u;
    const std::string path = write("flat.dds", flat);
    engine::RenderableTextureGL texture;
    texture.loadFromFile(path.c_str(), 0, false);
    // Room for 16 texels of four bytes. Reading them back as BGRA gives the file's own byte order,
    // so the result compares directly with the builder's data.
    std::string texels(4 * 4 * 4, '\0');
    glBindTexture(GL_TEXTURE_2D, texture.getTexture()->m_name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, &texels[0]);
    EXPECT_EQ(texels, flat.data);
}

TEST_F(TextureGLTest, CompressedVolumesAreRefusedByTheDriver)
{
    DdsBuilder volume(8, 8, 1);
    volume.withFourCC(DdsBuilder::fourCC("DXT1")).volume(4);
    volume.caps2 |= 0x200000;
    // DXT1 stores each 4 x 4 block in 8 bytes: an 8 x 8 slice has four blocks, or 32 bytes, and
    // four slices make 128. The data is complete, so the load gets as far as the GL call.
    volume.withData(4 * 8 * 4);
    std::string path = write("volume.dds", volume);
    testing::internal::CaptureStdout();
    std::string error;
    {
        // The block limits the expected GL error to the load itself. The message is declared
        // outside so that it can be checked afterwards.
        ExpectGLError expected("GL_INVALID_");
        error = loadError(path);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "GL error: glCompressedTexImage3D failed (GL_INVALID_ENUM 0x0500)");
}

TEST_F(TextureGLTest, ByteVolumesKeepTheirSizeAndIgnoreTheSkip)
{
    DdsBuilder volume(64, 64, 2);
    volume.volume(4);
    volume.caps2 |= 0x200000;
    // Depth halves along with the other sides: four slices of 64 x 64 and then two of 32 x 32,
    // 65536 + 8192 = 73728 bytes.
    volume.withData(64 * 64 * 4 * 4 + 32 * 32 * 4 * 2);
    std::string path = write("volume.dds", volume);
    DebugCapture quiet;
    engine::RenderableTextureGL texture;
    // Asks for a skip of 3, yet the width of 64 and both levels must remain.
    texture.loadFromFile(path.c_str(), 3, false);
    ASSERT_NE(texture.getTexture(), nullptr);
    EXPECT_EQ(texture.getTexture()->m_target, GLenum(GL_TEXTURE_3D));
    EXPECT_EQ(texture.getWidth(), 64);
    EXPECT_EQ(texture.getTexture()->m_levels, 2);
    EXPECT_EQ(levelParameter(*texture.getTexture(), 1, GL_TEXTURE_DEPTH), 2);
}

TEST_F(TextureGLTest, MinFilterAndAnisotropyFollowTheRenderer)
{
    std::string path = write("mips.dds", argb(64, 64, 7));
    struct Case
    {
        int setting;
        GLint minFilter;
        float anisotropy;
    } cases[] = {{0, GL_LINEAR_MIPMAP_NEAREST, 1}, {1, GL_LINEAR_MIPMAP_LINEAR, 1}, {2, GL_LINEAR_MIPMAP_LINEAR, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Must be set before the load, because the filter setting is read while loading and not
        // when drawing.
        renderer.m_textureFilter = c.setting;
        engine::RenderableTextureGL texture;
        texture.loadFromFile(path.c_str(), 0, false);
        GLint minFilter = 0;
        GLfloat anisotropy = 0;
        // Queries the texture bound to GL_TEXTURE_2D, so this relies on the load leaving its new
        // texture bound.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameterfv(GL_TEXTURE_2D, 0x84FE, &anisotropy);
        EXPECT_EQ(minFilter, c.minFilter);
        EXPECT_EQ(anisotropy, c.anisotropy);
    }
}

TEST_F(TextureGLTest, ImagesGetTheFullChain)
{
    // The longer side sets the chain length: 100, 50, 25, 12, 6, 3, 1 is seven levels, while the
    // height reaches 1 a level earlier.
    core::Image image(100, 60);
    engine::RenderableTextureGL texture;
    texture.createFromImage(image, true);
    EXPECT_EQ(texture.getTexture()->m_levels, 7);
    EXPECT_EQ(levelParameter(*texture.getTexture(), 6, GL_TEXTURE_WIDTH), 1);
    // Reuses the same object, so the second image must replace the whole chain and also go back to
    // a filter without mipmaps.
    texture.createFromImage(image, false);
    EXPECT_EQ(texture.getTexture()->m_levels, 1);
    GLint minFilter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_LINEAR);
}

TEST_F(TextureGLTest, FuzzSeedsLoadOrThrow)
{
    std::string corpus = std::string(DELVHOLD_DATA_DIR) + "/../fuzz/corpus/dds";
    DIR* folder = opendir(corpus.c_str());
    ASSERT_NE(folder, nullptr);
    int files = 0;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        // The length test has to come first: for a shorter name, such as the folder's own dot
        // entries, size() - 4 would wrap round and compare would throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dds") != 0)
            continue;
        ++files;
        SCOPED_TRACE(name);
        FILE* in = std::fopen((corpus + "/" + name).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::string bytes;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            bytes.append(buffer, n);
        std::fclose(in);
        dir.write(name, bytes);
        // Every prefix is refused or loads; none reads past the file.
        for (size_t cut : {bytes.size(), bytes.size() / 2, size_t(130), size_t(20)}) {
            // A DDS header with its magic takes 128 bytes, so 130 leaves two bytes of texels and
            // 20 ends inside the header. substr copes with a seed shorter than the cut.
            dir.write("cut.dds", bytes.substr(0, cut));
            DebugCapture quiet;
            testing::internal::CaptureStdout();
            {
                // The compressed volume seed is refused by the driver.
                std::unique_ptr<ExpectGLError> expected(name.find("volume") != std::string::npos && cut == bytes.size()
                                                            ? new ExpectGLError("GL_INVALID_")
                                                            : nullptr);
                // The message is dropped on purpose, since loading and refusing are both accepted.
                // A crash or an exception of another type still fails the test.
                loadError(dir.file("cut.dds"));
            }
            testing::internal::GetCapturedStdout();
        }
    }
    closedir(folder);
    // Without this, a folder holding no seeds would let the test pass with nothing tried.
    EXPECT_GT(files, 0);
}

TEST(TextureGLWithoutRenderer, LoadingMipmapsNeedsTheRenderer)
{
    // Exercised without GL: the filter is read before any texture exists.
    RegistryGuard registries;
    engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "dds", "dds");
    TempDir dir;
    dir.write("m.dds", argb(64, 64, 7).bytes());
    engine::RenderableTextureGL texture;
    // Checks the precondition: a renderer left current by an earlier test would make the load take
    // another path.
    ASSERT_EQ(engine::g_currentRenderer, nullptr);
    try {
        texture.loadFromFile(dir.file("m.dds").c_str(), 0, false);
        // Reached only when nothing was thrown; FAIL then ends the test.
        FAIL() << "loaded";
    } catch (const core::Exception& e) {
        EXPECT_STREQ(e.getMessage(), "renderer not initialized");
    }
}

} // namespace
