// The render context: capability rules, the real EGL context, caches, tables, the stream
// buffer, quad draws, targets and the GL error check.
#include "core/src/Exception"
#include "engine/assets/Material.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Skeleton.h"
#include "platform/Egl.h"
#include "platform/gl/GLEntryPoints.h"
#include "support/DebugCapture.h"
#include "support/gl/GLCallCounter.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::DebugCapture;
using testing_support::ExpectGLError;
using testing_support::CallCounter;
using testing_support::GLTest;

namespace {

// Checks the render context from the outside in. The first tests feed hand-built capability
// records to the version, render target and anisotropy rules and need no GL. The next ones create
// EGL contexts directly and look at failure messages and at which context is current. The fixture
// tests call the context and then compare its effect either with state read back from GL or with
// the calls counted by CallCounter, which shows when a cache skipped work. Tests that set a local
// program on the context clear it again before the program is destroyed.
engine::GLCapabilities capabilities(const char* version, int drawBuffers = 8)
{
    engine::GLCapabilities caps;
    caps.version = version;
    caps.vendor = "V";
    caps.renderer = "R";
    caps.shadingLanguageVersion = "1.50";
    caps.extensions.push_back("GL_EXT_texture_filter_anisotropic");
    caps.maxVertexUniformComponents = 4096;
    caps.maxDrawBuffers = drawBuffers;
    caps.maxAnisotropy = 16.0f;
    return caps;
}

// Turns the outcome into one comparable string: the exception's message when the check throws, the
// empty literal when it returns normally. That lets accepted and refused versions share one table.
std::string errorOf(const engine::GLCapabilities& caps)
{
    try {
        engine::checkGLCapabilities(caps);
    } catch (const core::Exception& e) {
        return e.getMessage();
    }
    return "";
}

TEST(GLCapabilities, VersionAndRenderTargetRules)
{
    struct Case
    {
        const char* version;
        int drawBuffers;
        // Only a number at the very start counts: "4.5 (Core Profile) Mesa 22.3.6" parses as 4.5,
        // while "Mesa 4.5" gives 0 and is refused for its version.
        float parsed;
        const char* error;
    } cases[] = {
        {"3.1 Mesa", 8, 3.1f, "OpenGL 3.2 or higher required"},
        {"3.2", 8, 3.2f, ""},
        {"4.1", 8, 4.1f, ""},
        {"4.5 (Core Profile) Mesa 22.3.6", 8, 4.5f, ""},
        {"", 8, 0.0f, "OpenGL 3.2 or higher required"},
        {"Mesa 4.5", 8, 0.0f, "OpenGL 3.2 or higher required"},
        {"4.5", 1, 4.5f, "Multiple render target rendering not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_FLOAT_EQ(engine::parseGLVersion(c.version), c.parsed);
        // The capture has to exist before errorOf runs, because the lines looked for below are
        // printed during that call.
        DebugCapture log;
        EXPECT_EQ(errorOf(capabilities(c.version, c.drawBuffers)), c.error);
        // Every log line before the version test is printed even when it fails.
        EXPECT_NE(log.text().find(std::string("GL_VERSION: ") + c.version + "\n"), std::string::npos);
        EXPECT_NE(log.text().find("GL_SHADING_LANGUAGE_VERSION: 1.50\nGL_EXTENSIONS: GL_EXT_texture_filter_anisotropic \n"),
                  std::string::npos);
    }
}

TEST(GLCapabilities, AnisotropyIsLoggedAsReportedAndCappedAtEight)
{
    DebugCapture log;
    // The record reports 16, so the result is min(16, 8) = 8, while the log line keeps the
    // reported 16.
    EXPECT_EQ(engine::checkGLCapabilities(capabilities("4.5")), 8.0f);
    EXPECT_EQ(log.count("GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT: 16.000000\n"), 1);
    engine::GLCapabilities none = capabilities("4.5");
    // maxAnisotropy is still 16 in this record, so the 0 comes from the missing extension alone.
    none.extensions.clear();
    EXPECT_EQ(engine::checkGLCapabilities(none), 0.0f);
}

TEST(GLContextCreation, AFailedStepIsNamedWithItsEglError)
{
    platform::EglContext egl;
    platform::EglContextRequest request;
    request.width = 8;
    request.height = 8;
    // No OpenGL 9 exists, so the earlier EGL steps can succeed and context creation is the one
    // that fails.
    request.majorVersion = 9;
    std::string error;
    EXPECT_FALSE(egl.create(request, error));
    // rfind with position 0 can only match at the start, which makes this a prefix test. The rest
    // of the error name is left open and shown on failure.
    EXPECT_EQ(error.rfind("eglCreateContext (EGL_", 0), 0u) << error;
    EXPECT_FALSE(egl.valid());
}

// Which of two contexts is current, by the clear colour each was given.
float currentClearRed()
{
    // The clear colour is state of each context, and glGetFloatv writes all four components, so
    // the array needs four elements even though only red is used.
    GLfloat colour[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    return colour[0];
}

TEST(GLContextCreation, MakeCurrentFollowsEveryContextSwitchOnTheThread)
{
    platform::EglContextRequest request;
    request.width = 8;
    request.height = 8;
    std::string error;
    platform::EglContext a, b;
    ASSERT_TRUE(a.create(request, error)) << error;
    // This test does not use the GLTest fixture, so the entry points are loaded here, once a
    // context is current and before the first GL call.
    platform::loadGLEntryPoints();
    // No makeCurrent comes between create and this call, so the test relies on create leaving the
    // new context current. 0.25 and 0.75 are exact in binary, which allows the exact comparisons
    // below.
    glClearColor(0.25f, 0, 0, 0);
    ASSERT_TRUE(b.create(request, error)) << error;
    glClearColor(0.75f, 0, 0, 0);
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(currentClearRed(), 0.25f);
    ASSERT_TRUE(b.makeCurrent());
    EXPECT_EQ(currentClearRed(), 0.75f);
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(currentClearRed(), 0.25f);
    // Destroying another context releases the thread's, whichever it was; a is made current again.
    {
        platform::EglContext c;
        ASSERT_TRUE(c.create(request, error)) << error;
        // Here the destroyed context is the current one, since c was only just created. Further
        // down b is destroyed while a is current, which is the other case.
        c.destroy();
    }
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(currentClearRed(), 0.25f);
    b.destroy();
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(currentClearRed(), 0.25f);
}

TEST(GLDisplayResolutions, HeadlessListsNone)
{
    core::Array<engine::DisplayResolution> list;
    engine::enumerateDisplayResolutions(list);
    EXPECT_EQ(list.size(), 0);
}

// Adds nothing to GLTest; the separate type gives these tests a suite name of their own.
class GLContextTest : public GLTest
{
};

TEST_F(GLContextTest, RealContextIsCoreThreeTwoOrNewerWithAPbufferFramebuffer)
{
    EXPECT_GE(engine::parseGLVersion(reinterpret_cast<const char*>(glGetString(GL_VERSION))), 3.2f);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_TRUE(context().isOffscreen());
    // Mesa reports 16, the context uses 8.
    EXPECT_EQ(engine::g_glMaxAnisotropy, 8.0f);
    EXPECT_TRUE(context().hasExtension("GL_EXT_texture_filter_anisotropic"));
    // A proper prefix of a listed extension must not match, so the lookup has to compare whole
    // names.
    EXPECT_FALSE(context().hasExtension("GL_EXT_texture_filter"));
    // The status and size queries below describe whichever framebuffer is bound, so the default
    // one is bound first.
    context().setDefaultRenderTarget();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint depth = 0, stencil = 0;
    // For the default framebuffer GL names the attachments GL_DEPTH and GL_STENCIL, not
    // GL_DEPTH_ATTACHMENT and GL_STENCIL_ATTACHMENT as for a framebuffer object.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil);
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(stencil, 8);
    // The off-screen surface follows resize.
    context().resize(30, 20);
    int width = 0, height = 0;
    context().getSurfaceSize(width, height);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
}

TEST_F(GLContextTest, SamplerTableReadBack)
{
    struct Case
    {
        // Nine levels are the full chain of a 256 texture: 256, 128, 64, 32, 16, 8, 4, 2, 1.
        int levels;
        int filter;
        int address;
        GLint minFilter, magFilter;
        // Only filter 5 with mipmaps raises this above 1, and then to the capped value 8.
        float anisotropy;
        // In the order S, T, R. The address modes differ in which axes clamp: mode 2 clamps T
        // only, mode 3 S only, mode 4 T and R, mode 5 S and R.
        GLint wrap[3];
    } cases[] = {
        {9, 0, 0, GL_NEAREST, GL_NEAREST, 1, {GL_REPEAT, GL_REPEAT, GL_REPEAT}},
        {9, 1, 1, GL_LINEAR, GL_LINEAR, 1, {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE}},
        {9, 2, 2, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1, {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_REPEAT}},
        {9, 3, 3, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, 1, {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_REPEAT}},
        {9, 4, 4, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1, {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE}},
        {9, 5, 5, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 8, {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_CLAMP_TO_EDGE}},
        // A single level never mipmaps nor samples anisotropically.
        {1, 5, 0, GL_LINEAR, GL_LINEAR, 1, {GL_REPEAT, GL_REPEAT, GL_REPEAT}},
        {1, 2, 0, GL_NEAREST, GL_NEAREST, 1, {GL_REPEAT, GL_REPEAT, GL_REPEAT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter << " levels " << c.levels);
        engine::Texture2DGL texture(256, 256, c.levels, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
        // The queries below read the texture bound to GL_TEXTURE_2D on the active unit, so they
        // rely on this texture still being bound there after the call.
        context().setSamplerState(&texture, c.filter, c.address);
        GLint minFilter = 0, magFilter = 0, wrap[3] = {0, 0, 0};
        GLfloat anisotropy = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameterfv(GL_TEXTURE_2D, 0x84FE, &anisotropy);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap[0]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap[1]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, &wrap[2]);
        EXPECT_EQ(minFilter, c.minFilter);
        EXPECT_EQ(magFilter, c.magFilter);
        EXPECT_EQ(anisotropy, c.anisotropy);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(wrap[i], c.wrap[i]) << i;
    }
    // Negative parts change nothing.
    engine::Texture2DGL texture(4, 4, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    // The expected values are the ones given to the constructor, so a write to either half of the
    // state would show.
    context().setSamplerState(&texture, -1, -1);
    GLint minFilter = 0, wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
}

TEST_F(GLContextTest, BlendModeCacheIssuesCallsOncePerChange)
{
    CallCounter calls;
    context().setBlendMode(3);
    // The second identical call must find the mode cached. The counts of 1 also need the context
    // to start in some mode other than 3.
    context().setBlendMode(3);
    EXPECT_EQ(calls.enable, 1);
    EXPECT_EQ(calls.blendFunc, 1);
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(source, GL_SRC_ALPHA);
    EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    context().setBlendMode(0);
    context().setBlendMode(0);
    // Mode 0 turns blending off, and its repeat is absorbed by the cache in the same way.
    EXPECT_EQ(calls.disable, 1);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(GLContextTest, StreamBufferBoundaries)
{
    const int size = engine::RenderContextGL::kStreamBufferSize;
    int offset = -1;
    // Leaves exactly 100 bytes free at the end of the buffer, which sets up the two boundary cases
    // that follow.
    ASSERT_NE(context().allocStreamVertices(size - 100, offset), nullptr);
    EXPECT_EQ(offset, 0);
    // Each allocation returns with the buffer mapped and bound. GL refuses to map a buffer that is
    // already mapped, so each one is unmapped before the next.
    glUnmapBuffer(GL_ARRAY_BUFFER);
    // Exactly to the end: no orphaning.
    ASSERT_NE(context().allocStreamVertices(100, offset), nullptr);
    // (size - 100) + 100 equals size, which still fits, so the position may reach the end itself.
    EXPECT_EQ(offset, size - 100);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    EXPECT_EQ(context().getStreamOffset(), size);
    // One byte more orphans and starts over.
    ASSERT_NE(context().allocStreamVertices(1, offset), nullptr);
    EXPECT_EQ(offset, 0);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    // More than the buffer: null, offset kept, and no GL error pending for the next check.
    offset = -7;
    EXPECT_EQ(context().allocStreamVertices(size + 1, offset), nullptr);
    EXPECT_EQ(offset, -7);
    // The position still stands at 1 from the one-byte allocation, so the refused request neither
    // advanced it nor started the buffer over.
    EXPECT_EQ(context().getStreamOffset(), 1);
    EXPECT_NO_THROW(engine::checkGLError("after overflow"));
}

TEST_F(GLContextTest, QuadsDrawSixIndicesPerWholeQuad)
{
    engine::ProgramGL program("shaders/gl/ImmediateMode.vsh", "shaders/gl/ImmediateMode.fsh");
    context().setProgram(&program);
    // A core profile context has no usable default vertex array, so one must be bound before
    // attributes are set.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    int offset = 0;
    // Ten vertices of three floats, 12 bytes each: 120 bytes, or the 30 floats cleared below. The
    // triangles are degenerate, which does not matter because only the draw call is examined.
    float* v = static_cast<float*>(context().allocStreamVertices(10 * 12, offset));
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 30; ++i)
        v[i] = 0.0f;
    glEnableVertexAttribArray(0);
    // With a buffer bound, the pointer argument is read as a byte offset into it, so the stream
    // offset is passed in that form.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<const void*>(uintptr_t(offset)));
    CallCounter calls;
    // Ten vertices hold 10 / 4 = 2 whole quads, and 2 x 6 gives 12 indices; the last two vertices
    // are dropped. The buffer is still mapped here, so the call has to unmap it before drawing, or
    // GL would raise an error that the check below reports.
    context().drawStreamVertices(3, 10);
    EXPECT_EQ(calls.drawElements, 1);
    EXPECT_EQ(calls.lastCount, 12);
    EXPECT_EQ(calls.lastMode, GLenum(GL_TRIANGLES));
    EXPECT_NO_THROW(engine::checkGLError("quads"));
    // The program is a local object, so the context lets go of it before it is destroyed.
    context().setProgram(nullptr);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
}

TEST_F(GLContextTest, MaterialTextureWithoutTextureTakesNoUnit)
{
    engine::ProgramGL program("shaders/gl/ImmediateModeTex.vsh", "shaders/gl/ImmediateModeTex.fsh");
    context().setProgram(&program);
    core::Image image(2, 2);
    engine::RenderableTextureGL* texture = new engine::RenderableTextureGL;
    texture->createFromImage(image, false);
    engine::Material material("two textures");
    // The parameter without a texture comes first on purpose: if it used up a unit, the texture
    // after it would move from 2 to 3.
    material.setTexture("g_unset", nullptr);
    material.setTexture("g_texture", texture);
    // Starts on a unit that is neither the expected 2 nor the wrong 3, so the active unit read at
    // the end can only come from the call.
    glActiveTexture(GL_TEXTURE5);
    // The second argument is the first texture unit to hand out.
    context().setMaterialParameters(&material, 2);
    // The second parameter got unit 2, not 3.
    GLint unit = -1;
    // A sampler uniform holds the number of its texture unit, so reading it back shows which unit
    // the shader will sample.
    glGetUniformiv(program.getProgram(), program.getUniformLocation(engine::U_Texture), &unit);
    EXPECT_EQ(unit, 2);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE2);
    context().setProgram(nullptr);
}

TEST_F(GLContextTest, IncompleteTargetsThrowWithTheStatus)
{
    // A depth texture as colour attachment is incomplete.
    engine::Texture2DGL depth(16, 16, 1, GL_DEPTH_COMPONENT24, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                              GL_DEPTH_COMPONENT);
    try {
        context().setRenderTargets(&depth, nullptr, 0, 0);
        FAIL() << "no exception";
    } catch (const core::Exception& e) {
        // The status is printed in decimal: 36054 is 0x8CD6, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT.
        EXPECT_STREQ(e.getMessage(), "Could not set render targets (glCheckFramebufferStatus returned 36054)");
    }
    engine::Texture2DGL colour(16, 16, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    // A valid target is accepted right after the refused one, so the failure must not leave the
    // context stuck.
    EXPECT_NO_THROW(context().setRenderTargets(&colour, nullptr, 0, 0));
    // Goes back to the default target while the colour texture still exists.
    context().setDefaultRenderTarget();
}

TEST_F(GLContextTest, CheckGLErrorNamesTheOperationAndError)
{
    ExpectGLError expected("GL_INVALID_VALUE");
    // A negative size makes GL record GL_INVALID_VALUE and otherwise ignore the call.
    glViewport(0, 0, -1, -1);
    testing::internal::CaptureStdout();
    try {
        engine::checkGLError("glViewport");
        FAIL() << "no exception";
    } catch (const core::Exception& e) {
        EXPECT_STREQ(e.getMessage(), "GL error: glViewport failed (GL_INVALID_VALUE 0x0501)");
    }
    // The message goes to standard output with a line end and is also thrown without one, so both
    // paths are compared.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GL error: glViewport failed (GL_INVALID_VALUE 0x0501)\n");
    // Reading a GL error clears it, so a second check has nothing left to report.
    EXPECT_NO_THROW(engine::checkGLError("again"));
}

TEST_F(GLContextTest, SkinningUploadsAtMostSixtyFourBonesAndWarnsOncePerSkeleton)
{
    // The list of defines ends with a null pointer.
    const char* defines[] = {"SKINNING", nullptr};
    engine::ShaderStageGL vertex(engine::compileShaderFile("shaders/gl/test/TexturedMesh.vsh", GL_VERTEX_SHADER, defines));
    engine::ShaderStageGL fragment(
        engine::compileShaderFile("shaders/gl/test/TexturedMesh.fsh", GL_FRAGMENT_SHADER, nullptr));
    engine::ProgramGL skinned(vertex.get(), fragment.get());
    // A location of -1 would mean that the linked program has no such uniform, and GL ignores
    // uploads to -1 without an error.
    ASSERT_NE(skinned.getUniformLocation(engine::U_SkinningMatrices), -1);
    context().setProgram(&skinned);

    struct Case
    {
        int bones;
        // Counted in vec4s, three for each 4x3 matrix: 3 bones give 9, 64 give 192, and 70 are cut
        // to 64 and also give 192.
        GLsizei uploaded;
        int warnings;
    } cases[] = {{3, 9, 0}, {64, 192, 0}, {70, 192, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bones);
        engine::Skeleton* skeleton = new engine::Skeleton;
        for (int b = 0; b < c.bones; ++b)
            skeleton->addBone(nullptr, core::Mat4x3());
        engine::MeshEntity entity;
        entity.setSkeleton(skeleton);
        DebugCapture log;
        CallCounter calls;
        context().setSkinningMatrices(&entity);
        // The matrices are uploaded on each call, hence two uploads, but the warning for the same
        // skeleton must not be repeated. Each case makes a new skeleton, so each starts without a
        // warning.
        context().setSkinningMatrices(&entity);
        EXPECT_EQ(calls.uniform4fv, 2);
        EXPECT_EQ(calls.lastUniformCount, c.uploaded);
        EXPECT_EQ(log.count("WARNING! skeleton has 70 bones, only 64 are skinned\n"), c.warnings);
    }
    context().setProgram(nullptr);
}

} // namespace
