// The sample's world in the driver: with the recording renderer it takes its renderer path,
// and the renderer's gathering agrees with the world's own estimate of the view.
#include "support/engine/BindingTest.h"

#include <fstream>
#include <sstream>

namespace {

using testing_support::BindingTest;

class SampleWorldTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // No sound device in process: the world falls back to the null audio and says why.
        engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, testing_support::createThrowingAudioEngine);
        std::ifstream crate(std::string(SAMPLE_LIB_DIR) + "/../models/crate.obj");
        std::ostringstream text;
        text << crate.rdbuf();
        m_files.write("models/crate.obj", text.str());
        // What the world prints, kept in lines.
        ASSERT_EQ(run("printed = {} print = function(...) printed[#printed + 1] = table.concat({...}, '\\t') end"), "");
    }

    void expectRendererPath(const char* notebook, bool notebookMode, const std::string& line)
    {
        ASSERT_EQ(run(std::string("world = dofile('") + SAMPLE_LIB_DIR + "/world.lua').create(640, 480, false, " +
                      notebook + ")"),
                  "");
        auto* renderer = dynamic_cast<testing_support::RecordingRenderer*>(engine::g_currentRenderer);
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->settings.notebookMode, notebookMode);
        EXPECT_EQ(evaluate("return printed[2]:sub(1, " + std::to_string(line.size()) + ")"), line);
    }
};

TEST_F(SampleWorldTest, TakesItsRendererPathAndDrawsWhatItEstimates)
{
    std::string world = std::string("world = dofile('") + SAMPLE_LIB_DIR + "/world.lua').create(640, 480, false)";
    ASSERT_EQ(run(world), "");
    expectCases({
        {"the renderer path", "return printed[1], printed[3], printed[4]",
         "audio: none (XAudio2 error in XAudio2Create), engine: renderer opengl, physics null, audio null, "
         "model: crate instantiated into the scene"},
        {"mesh entities and the model",
         "local n = 0 for _, m in ipairs(world.meshes) do n = n + (m.node:getMeshEntity() and 1 or 0) end return n", "6"},
        {"the estimate", "for _, line in ipairs(printed) do if line:find('^estimate: ') then return line end end",
         "estimate: would draw 5 of 6 meshes, 358 triangles"},
    });
    // One frame: the renderer gathers what the estimate counted, without the cone.
    ASSERT_EQ(run("printed = {} world:frame(1 / 60, true)"), "");
    expectCases({
        {"gathered", "local s = Renderer.getRenderStats() return s.visible_meshes, s.visible_lights", "5, 2"},
        {"the stats line", "return printed[#printed]:match('^render stats: visible_meshes (%d+), visible_lights (%d+)')",
         "5, 2"},
    });
}

// The world's fourth argument picks the path: the renderer is made without notebookMode unless
// it is true, and the first line says which. One engine per state, so one path per test.
TEST_F(SampleWorldTest, MakesItsRendererForTheLightPrePass)
{
    expectRendererPath("nil", false, "renderer: opengl, light pre-pass, ");
}

TEST_F(SampleWorldTest, MakesItsRendererInNotebookModeWhenAsked)
{
    expectRendererPath("true", true, "renderer: opengl, notebook mode, ");
}

} // namespace
