/*
 * Runs tests against a real GL context and compares what they draw with stored images. The fixture
 * makes the context, routes GL errors into test failures and mounts two shader folders; its
 * teardown undoes this in reverse. A test reads pixels back into an image and hands it to the
 * golden comparison, which either rewrites the stored file or compares within a tolerance and
 * saves pictures of a mismatch. An expected error is declared by a scoped object that the debug
 * callback consults first.
 */
#include "support/gl/GLTest.h"

#include "core/src/Exception"
#include "engine/gl/TextureGL.h"
#include "support/DebugCapture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace testing_support {

namespace {

// The innermost live expectation; outer ones are reached again through m_previous as the inner
// ones end.
ExpectGLError* s_expected = nullptr;

// Messages of other types, such as performance hints, are dropped. An error fails the running test
// unless the current expectation claims it.
void APIENTRY onDebugMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*)
{
    if (type != GL_DEBUG_TYPE_ERROR)
        return;
    if (s_expected && s_expected->matches(message))
        return;
    ADD_FAILURE() << "GL error: " << message;
}

bool updateGoldens()
{
    const char* value = std::getenv("DELVHOLD_UPDATE_GOLDENS");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace

// Maps a virtual path to one on disk, or to an empty string when it is not served here. With
// prefix shaders/gl and root /data, shaders\gl\a.txt becomes /data/a.txt.
std::string FolderFileSystem::diskPath(const char* path) const
{
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // The slash is part of the comparison, so shaders/glx/a.txt does not pass for a path under
    // shaders/gl.
    if (p.compare(0, m_prefix.size() + 1, m_prefix + "/") != 0)
        return std::string();
    // The rest keeps its leading slash, which is why the root is joined without one.
    std::string rest = p.substr(m_prefix.size());
    if (rest.find("..") != std::string::npos)
        return std::string();
    return m_root + rest;
}

core::File* FolderFileSystem::open(const char* path)
{
    std::string disk = diskPath(path);
    struct stat info;
    if (disk.empty() || stat(disk.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    // The file is opened by its disk path but is also given the virtual path the caller asked for.
    return new StdFile(disk.c_str(), path, "rb");
}

bool FolderFileSystem::exists(const char* path)
{
    std::string disk = diskPath(path);
    struct stat info;
    return !disk.empty() && stat(disk.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int FolderFileSystem::getFileLength(const char* path)
{
    std::string disk = diskPath(path);
    struct stat info;
    if (disk.empty() || stat(disk.c_str(), &info) != 0)
        return -1;
    return int(info.st_size);
}

uint64_t FolderFileSystem::getFileDate(const char*)
{
    return 0;
}

void installGLDebugOutput()
{
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the offending GL call, so the failure falls in
    // the right test while its expectation is still in scope.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(onDebugMessage, nullptr);
}

// Expectations nest, so they must end in the reverse order of their making, as locals do.
ExpectGLError::ExpectGLError(const char* name) : m_name(name), m_previous(s_expected)
{
    s_expected = this;
}

ExpectGLError::~ExpectGLError()
{
    s_expected = m_previous;
    EXPECT_GE(m_count, 1) << "expected a GL error " << m_name;
}

// Matches by substring and counts each hit, so one expectation can absorb several errors. Outer
// expectations are not asked.
bool ExpectGLError::matches(const char* message)
{
    if (!message || !std::strstr(message, m_name.c_str()))
        return false;
    ++m_count;
    return true;
}

core::Image readPixels(int x, int y, int width, int height)
{
    core::Image image(width, height);
    std::vector<uint8_t> rows(size_t(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // GL returns the bottom row first while the image starts at the top, so the rows are flipped:
    // with height 4, image row 0 comes from GL row 3.
    for (int r = 0; r < height; ++r)
        std::memcpy(image.getPixels() + size_t(r) * width * 4, rows.data() + size_t(height - 1 - r) * width * 4,
                    size_t(width) * 4);
    return image;
}

// Unlike readPixels, this keeps GL's row order, so the first image row is the one at texture
// coordinate 0. The texture stays bound afterwards.
core::Image readTexture(const engine::TextureGL& texture, int level)
{
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    core::Image image(width, height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_BGRA, GL_UNSIGNED_BYTE, image.getPixels());
    return image;
}

std::vector<float> readFloatTexture(const engine::TextureGL& texture, int level)
{
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    // Four floats per texel, whatever the texture's own format, because the read asks for RGBA.
    std::vector<float> texels(size_t(width) * height * 4);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, texels.data());
    return texels;
}

std::vector<uint8_t> readPlane(const engine::TextureGL& texture)
{
    std::vector<uint8_t> texels(size_t(texture.m_width) * size_t(texture.m_height));
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    // With one byte per texel, GL's default alignment of 4 would pad a row of 5 to 8 bytes and
    // overrun the tightly sized vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

::testing::AssertionResult imagesMatch(const core::Image& actual, const core::Image& expected,
                                       const ImageTolerance& tolerance)
{
    if (actual.getWidth() != expected.getWidth() || actual.getHeight() != expected.getHeight())
        return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight()
                                             << " against " << expected.getWidth() << "x" << expected.getHeight();
    int pixels = actual.getWidth() * actual.getHeight();
    int off = 0;
    int worst = 0;
    const uint8_t* a = actual.getPixels();
    const uint8_t* e = expected.getPixels();
    for (int i = 0; i < pixels; ++i) {
        bool bad = false;
        for (int c = 0; c < 4; ++c) {
            int d = std::abs(int(a[4 * i + c]) - int(e[4 * i + c]));
            // The worst difference also covers channels within the tolerance, whereas a pixel
            // counts as off once, however many of its channels exceed it.
            worst = d > worst ? d : worst;
            bad = bad || d > tolerance.channel;
        }
        off += bad ? 1 : 0;
    }
    // Compares in thousandths without division: of 10000 pixels at permille 1, 10 may be off, and
    // the 11th fails.
    if (off * 1000 > pixels * tolerance.permille)
        return ::testing::AssertionFailure() << off << " of " << pixels << " pixels differ (worst " << worst << ")";
    return ::testing::AssertionSuccess();
}

std::string glTestDataPath(const char* relative)
{
    return std::string(DELVHOLD_GL_TEST_DATA) + "/" + relative;
}

::testing::AssertionResult matchesGolden(const core::Image& actual, const char* name,
                                         const ImageTolerance& tolerance)
{
    std::string golden = glTestDataPath("goldens/") + name + ".png";
    // In update mode the picture is written as the new golden and the test passes without a
    // comparison.
    if (updateGoldens()) {
        actual.save(golden.c_str(), true);
        return ::testing::AssertionSuccess();
    }
    core::Image expected;
    try {
        expected = core::Image(golden.c_str());
    } catch (const core::Exception& e) {
        return ::testing::AssertionFailure() << "no golden " << golden << ": " << e.getMessage();
    }
    ::testing::AssertionResult result = imagesMatch(actual, expected, tolerance);
    if (!result) {
        std::string out = std::string(DELVHOLD_GL_ARTIFACTS) + "/" + name;
        // The result is ignored because the folder usually exists from an earlier failure.
        mkdir(DELVHOLD_GL_ARTIFACTS, 0755);
        actual.save((out + "-actual.png").c_str(), true);
        expected.save((out + "-expected.png").c_str(), true);
        // The difference picture needs equal sizes; after a size mismatch only the actual and
        // expected images are saved.
        if (actual.getWidth() == expected.getWidth() && actual.getHeight() == expected.getHeight()) {
            core::Image diff(actual.getWidth(), actual.getHeight());
            for (int y = 0; y < diff.getHeight(); ++y)
                for (int x = 0; x < diff.getWidth(); ++x) {
                    core::Color p = actual.getPixel(x, y), q = expected.getPixel(x, y);
                    // Alpha is fixed at 255 so the picture stays visible; a pixel that differs in
                    // alpha alone therefore shows black.
                    diff.setPixel(x, y, core::Color(uint8_t(std::abs(p.r - q.r)), uint8_t(std::abs(p.g - q.g)),
                                                    uint8_t(std::abs(p.b - q.b)), 255));
                }
            diff.save((out + "-diff.png").c_str(), true);
        }
        result << " (images in " << DELVHOLD_GL_ARTIFACTS << ")";
    }
    return result;
}

void GLTest::SetUp()
{
    {
        // Captures debug output only while the context is being made; the inner scope ends the
        // capture before the test begins.
        DebugCapture quiet;
        m_context.reset(new engine::RenderContextEGL(nullptr, kWidth, kHeight, false, 0, true));
    }
    // Needs the context made above to be current, as do all GL calls here.
    installGLDebugOutput();
    glViewport(0, 0, kWidth, kHeight);
    m_testShaders.reset(new FolderFileSystem("shaders/gl/test", glTestDataPath("shaders")));
    m_productShaders.reset(new FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"));
    core::FileSystem::mount(m_testShaders.get(), 0);
    core::FileSystem::mount(m_productShaders.get(), 1);
}

void GLTest::TearDown()
{
    // Unmounts while the fixture still owns both file systems, since mounting passed only raw
    // pointers.
    core::FileSystem::unmount(m_productShaders.get());
    core::FileSystem::unmount(m_testShaders.get());
    // The context can be empty here, because googletest runs TearDown even when SetUp failed.
    if (m_context.get()) {
        // Removes the callback while the context still exists, so messages raised during its
        // destruction do not fail the test.
        glDebugMessageCallback(nullptr, nullptr);
        m_context.reset();
    }
}

} // namespace testing_support
