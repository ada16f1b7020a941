// Frames drawn off-screen and ended with endRender, as a headless game draws them, with nothing
// read back between them: after a warm-up neither the heap (ours and the driver's) nor the
// number of live GL objects grows, in notebook mode and through the light pre-pass.
#include "engine/gl/GL.h"
#include "engine/scene/LightEntity.h"
#include "support/HeapBytes.h"
#include "support/gl/LightPrePassTest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace {

// GL object names made minus names deleted, through the entry-point table, while it lives.
struct LiveGLObjects
{
    // Static, like s_saved, because the table takes plain function pointers: the lambdas that
    // replace its entries cannot capture an instance.
    static long long count;

    // Adds sign for each name that isn't 0. GL ignores a 0 in a delete call, so counting it would
    // push the total below the number of live objects.
    static void add(GLsizei n, const GLuint* names, int sign)
    {
        for (GLsizei i = 0; i < n; ++i)
            if (names[i])
                count += sign;
    }

    // Copies the whole table first, then puts counting versions over the entries that make and
    // delete names. The count restarts at 0, so it tells the change since this point and not the
    // total.
    LiveGLObjects() : saved(platform::g_gl)
    {
        count = 0;
        s_saved = &saved;
        // The real call has to run first, because it is what writes the names that add reads.
        platform::g_gl.GenBuffers = [](GLsizei n, GLuint* names) { s_saved->GenBuffers(n, names), add(n, names, 1); };
        platform::g_gl.DeleteBuffers = [](GLsizei n, const GLuint* names) {
            add(n, names, -1), s_saved->DeleteBuffers(n, names);
        };
        platform::g_gl.GenTextures = [](GLsizei n, GLuint* names) { s_saved->GenTextures(n, names), add(n, names, 1); };
        platform::g_gl.DeleteTextures = [](GLsizei n, const GLuint* names) {
            add(n, names, -1), s_saved->DeleteTextures(n, names);
        };
        platform::g_gl.GenVertexArrays = [](GLsizei n, GLuint* names) {
            s_saved->GenVertexArrays(n, names), add(n, names, 1);
        };
        platform::g_gl.DeleteVertexArrays = [](GLsizei n, const GLuint* names) {
            add(n, names, -1), s_saved->DeleteVertexArrays(n, names);
        };
        platform::g_gl.GenFramebuffers = [](GLsizei n, GLuint* names) {
            s_saved->GenFramebuffers(n, names), add(n, names, 1);
        };
        platform::g_gl.DeleteFramebuffers = [](GLsizei n, const GLuint* names) {
            add(n, names, -1), s_saved->DeleteFramebuffers(n, names);
        };
        platform::g_gl.GenRenderbuffers = [](GLsizei n, GLuint* names) {
            s_saved->GenRenderbuffers(n, names), add(n, names, 1);
        };
        platform::g_gl.DeleteRenderbuffers = [](GLsizei n, const GLuint* names) {
            add(n, names, -1), s_saved->DeleteRenderbuffers(n, names);
        };
        // Programs and shaders are made one at a time and returned by value. A failed creation
        // returns 0, which add leaves out.
        platform::g_gl.CreateProgram = []() {
            GLuint name = s_saved->CreateProgram();
            add(1, &name, 1);
            return name;
        };
        platform::g_gl.DeleteProgram = [](GLuint name) { add(1, &name, -1), s_saved->DeleteProgram(name); };
        platform::g_gl.CreateShader = [](GLenum type) {
            GLuint name = s_saved->CreateShader(type);
            add(1, &name, 1);
            return name;
        };
        platform::g_gl.DeleteShader = [](GLuint name) { add(1, &name, -1), s_saved->DeleteShader(name); };
    }
    // Puts every entry back at once. Anything else that changed the table in the meantime is
    // undone too.
    ~LiveGLObjects() { platform::g_gl = saved; }
    // Two of these would share the count and s_saved, and the first one destroyed would unhook the
    // other, so copying is forbidden.
    LiveGLObjects(const LiveGLObjects&) = delete;
    LiveGLObjects& operator=(const LiveGLObjects&) = delete;

    platform::GLEntryPoints saved;
    static platform::GLEntryPoints* s_saved;
};

long long LiveGLObjects::count = 0;
platform::GLEntryPoints* LiveGLObjects::s_saved = nullptr;

struct FramePath
{
    const char* name;
    int debugFlags;
};

// GoogleTest finds this by its name and uses it to show the parameter in messages, in place of a
// dump of its bytes.
void PrintTo(const FramePath& path, std::ostream* os)
{
    *os << path.name;
}

// The flags are all that differs between the two runs. The names become test name suffixes, so
// they must be unique and made of letters, digits or underscores.
const FramePath kPaths[] = {
    {"Notebook", 32},
    {"LightPrePass", 0},
};

class FrameMemoryTest : public testing_support::LightPrePassTest, public ::testing::WithParamInterface<FramePath>
{
protected:
    // One frame as the game loop draws it.
    void drawFrame()
    {
        renderer().beginRender();
        renderer().renderScene(scene.get(), camera.get(), nullptr, -1);
        renderer().endRender();
    }
};

TEST_P(FrameMemoryTest, HeapAndGLObjectsStayFlatOverFrames)
{
    renderer().m_debugFlags = GetParam().debugFlags;
    // Shared by all the quads, which form a grid at z = 8: i % 5 gives five columns from x = -2 to
    // 2, and i / 5 gives four rows from y = -1.5 to 1.5.
    engine::Material* material = newMaterial(engine::Material::Lighting);
    // Twenty quads, each its own draw with its own transforms.
    for (int i = 0; i < 20; ++i)
        addQuad(core::Vec3(float(i % 5) - 2.0f, float(i / 5) - 1.5f, 8.0f), 0.4f, material);
    addLight(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(0.2f, 0.2f, 0.2f));
    addLight(engine::LightEntity::Directional, core::Vec3(), core::Vec3(0.5f, 0.5f, 0.5f));
    // From z = 6 with a range of 10 the light reaches every quad; the centres of the corner quads
    // are about 3.2 away.
    addLight(engine::LightEntity::Point, core::Vec3(0, 0, 6), core::Vec3(1, 0.5f, 0.25f))->setLightRange(10);
    // Warm-up: whatever is made on first use or grows to its working size does so before the
    // baseline is taken.
    for (int i = 0; i < 20; ++i)
        drawFrame();

    // Starts counting after the warm-up, so the 0 expected below means that the measured frames
    // delete as many objects as they make.
    LiveGLObjects objects;
    const long long before = testing_support::liveHeapBytes();
    const int kFrames = 300;
    for (int i = 0; i < kFrames; ++i)
        drawFrame();
    // Far below the kilobyte a draw that each frame left queued in the driver.
    const long long growth = testing_support::liveHeapBytes() - before;
    // The limit comes to about 870 bytes a frame. A kilobyte kept for each of twenty draws would
    // be about 6 million bytes over 300 frames, far beyond it.
    EXPECT_LT(growth, 256 * 1024) << growth / kFrames << " bytes a frame";
    EXPECT_EQ(objects.count, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameMemoryTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<FramePath>& info) { return std::string(info.param.name); });

} // namespace
