// The light pre-pass frame's order of passes under the renderer's ambient-occlusion and fog
// switches, over steps that record each call and the camera and target they were given.
#include "engine/render/LightPrePassFrame.h"
#include "engine/scene/Camera.h"
#include "support/engine/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the frame function against steps that draw nothing and only note what they were asked to
// do. Each override appends a label and its camera through record, so the two vectors stay
// parallel and the whole order can be compared with a table row. The half, the layer and the
// occlusion flag are written into the label, which lets one string comparison cover the arguments
// too. The target is kept apart, as only endFrame receives one.
class RecordingSteps final : public engine::LightPrePassSteps
{
public:
    void beginFrame(engine::Camera* c) override { record(c, "begin"); }
    void geometryPass(engine::Camera* c) override { record(c, "geometry"); }
    void lightPass(engine::Camera* c) override { record(c, "light"); }
    void materialPass(engine::Camera* c, int half) override { record(c, "material " + std::to_string(half)); }
    void ambientOcclusionPass(engine::Camera* c, bool apply) override
    {
        // The depth copy belongs to both labels: the switch decides whether occlusion is added,
        // not whether the pass runs.
        record(c, apply ? "depth copy, occlusion" : "depth copy");
    }
    void transparentPass(engine::Camera* c, int layer) override { record(c, "transparent " + std::to_string(layer)); }
    void refractionPass(engine::Camera* c) override { record(c, "refraction"); }
    void fogPass(engine::Camera* c) override { record(c, "fog"); }
    void debugDrawPass(engine::Camera* c) override { record(c, "debug draw"); }
    void endFrame(engine::Camera* c, engine::RenderableTexture* t) override
    {
        record(c, "end");
        target = t;
    }

    std::vector<std::string> calls;
    std::vector<engine::Camera*> cameras;
    // Starts null, so a null target proves something only together with an "end" among the calls.
    engine::RenderableTexture* target = nullptr;

private:
    void record(engine::Camera* c, const std::string& call)
    {
        calls.push_back(call);
        cameras.push_back(c);
    }
};

TEST(LightPrePassFrame, PassOrderPerSwitch)
{
    // Material halves: 1 occluded, 2 unoccluded; transparent layers: 4 early, 5 middle, 6 late.
    const struct
    {
        // Occlusion changes the label of a step that is present anyway, while fog inserts a step
        // of its own between transparent layers 5 and 6.
        bool occlusion, fog;
        std::vector<std::string> calls;
    } rows[] = {
        {false, false,
         {"begin", "geometry", "light", "material 1", "depth copy", "transparent 4", "material 2", "refraction",
          "transparent 5", "transparent 6", "debug draw", "end"}},
        {true, false,
         {"begin", "geometry", "light", "material 1", "depth copy, occlusion", "transparent 4", "material 2",
          "refraction", "transparent 5", "transparent 6", "debug draw", "end"}},
        {false, true,
         {"begin", "geometry", "light", "material 1", "depth copy", "transparent 4", "material 2", "refraction",
          "transparent 5", "fog", "transparent 6", "debug draw", "end"}},
        {true, true,
         {"begin", "geometry", "light", "material 1", "depth copy, occlusion", "transparent 4", "material 2",
          "refraction", "transparent 5", "fog", "transparent 6", "debug draw", "end"}},
    };
    testing_support::RecordingRenderer renderer;
    engine::Camera camera(1.2f, 0.75f, 0.5f, 500.0f);
    testing_support::RecordingTexture target;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("occlusion ") + (row.occlusion ? "on" : "off") + ", fog " + (row.fog ? "on" : "off"));
        renderer.m_ambientOcclusion = row.occlusion;
        renderer.m_fog = row.fog;
        // Fresh for each row, since the calls pile up and would otherwise carry over from the row
        // before.
        RecordingSteps steps;
        engine::runLightPrePassFrame(steps, renderer, &camera, &target);
        EXPECT_EQ(row.calls, steps.calls);
        // One entry per expected call, all the same camera, so a step given a different or null
        // camera fails here.
        EXPECT_EQ(std::vector<engine::Camera*>(row.calls.size(), &camera), steps.cameras);
        EXPECT_EQ(&target, steps.target);
    }
    // A frame onto the back buffer hands the tail a null target; the debug drawing comes
    // before it all the same.
    RecordingSteps steps;
    // The renderer still has both switches on from the last row, so fog has run before these final
    // three calls.
    engine::runLightPrePassFrame(steps, renderer, &camera, nullptr);
    EXPECT_EQ((std::vector<std::string>{"transparent 6", "debug draw", "end"}),
              std::vector<std::string>(steps.calls.end() - 3, steps.calls.end()));
    EXPECT_EQ(nullptr, steps.target);
}

} // namespace
