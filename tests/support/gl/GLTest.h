// The harness of the GL tests: the product's EGL context off-screen with a debug context, a
// debug callback that fails the running test on every GL error, a guard for a test that provokes
// one, read-back into core::Image's top-down rows, image comparison with goldens, and the
// shader folders mounted as "shaders/gl".
#pragma once

#include "core/src/FileSystem"
#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/gl/RenderContextEGL.h"
#include "engine/gl/RendererGL.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
class TextureGL;
}

namespace testing_support {

// Answers paths under a virtual prefix from a folder of the disk: prefix + "/x" is root + "/x".
class FolderFileSystem : public core::FileSystem
{
public:
    FolderFileSystem(std::string prefix, std::string root) : m_prefix(std::move(prefix)), m_root(std::move(root)) {}

    core::File* open(const char* path) override;
    core::File* create(const char*) override { return nullptr; }
    bool exists(const char* path) override;
    int getFileLength(const char* path) override;
    uint64_t getFileDate(const char* path) override;

private:
    // Empty when the path lies outside the prefix.
    std::string diskPath(const char* path) const;

    std::string m_prefix;
    std::string m_root;
};

// Fails the running test on GL_DEBUG_TYPE_ERROR messages; call with the context current.
void installGLDebugOutput();

// A renderer's options with a debug context, whose errors installGLDebugOutput sees.
inline engine::RendererGL::Options debugContextOptions()
{
    engine::RendererGL::Options options;
    options.debugContext = true;
    return options;
}

// While it lives, errors whose message contains the name are expected instead; at least one
// must arrive.
class ExpectGLError
{
public:
    explicit ExpectGLError(const char* name);
    ~ExpectGLError();
    ExpectGLError(const ExpectGLError&) = delete;
    ExpectGLError& operator=(const ExpectGLError&) = delete;

    bool matches(const char* message);
    int count() const { return m_count; }

private:
    std::string m_name;
    int m_count = 0;
    ExpectGLError* m_previous;
};

// The bound read framebuffer's rectangle, flipped to top-down rows.
core::Image readPixels(int x, int y, int width, int height);
// A level of a 2D texture (any colour format) as 8-bit RGBA, texture row 0 (t = 0) as image row 0:
// an uploaded image comes back as it was.
core::Image readTexture(const engine::TextureGL& texture, int level = 0);
// A level of a float texture as RGBA floats, bottom row first.
std::vector<float> readFloatTexture(const engine::TextureGL& texture, int level = 0);
// A one-channel 8-bit texture's texels (a video plane), row 0 first.
std::vector<uint8_t> readPlane(const engine::TextureGL& texture);

// How far an image may stray from its golden: per channel |difference| <= channel, at most
// permille of the pixels beyond it.
struct ImageTolerance
{
    int channel = 2;
    int permille = 1;
};

// Per channel |difference| <= 2, at most 0.1 % of the pixels beyond it, unless told otherwise.
::testing::AssertionResult imagesMatch(const core::Image& actual, const core::Image& expected,
                                       const ImageTolerance& tolerance = ImageTolerance());
// Against tests/data/gl/goldens/<name>.png; on a mismatch the actual, expected and difference
// images go into the build tree. DELVHOLD_UPDATE_GOLDENS=1 rewrites the golden instead.
::testing::AssertionResult matchesGolden(const core::Image& actual, const char* name,
                                         const ImageTolerance& tolerance = ImageTolerance());

// Path of a file under the source tree's tests/data/gl.
std::string glTestDataPath(const char* relative);

// A fresh off-screen debug context of kWidth x kHeight per test, the product's shaders mounted
// as "shaders/gl" and the test shaders as "shaders/gl/test".
class GLTest : public ::testing::Test
{
protected:
    static const int kWidth = 64;
    static const int kHeight = 64;

    void SetUp() override;
    void TearDown() override;

    engine::RenderContextEGL& context() { return *m_context; }
    core::Image readFramebuffer() { return readPixels(0, 0, kWidth, kHeight); }

    core::ScopedPtr<engine::RenderContextEGL> m_context;

private:
    core::ScopedPtr<FolderFileSystem> m_productShaders;
    core::ScopedPtr<FolderFileSystem> m_testShaders;
};

} // namespace testing_support
