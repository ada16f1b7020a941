// One back end's notebook-mode renderer of 160 x 90 for the suites that both back ends share:
// the GL fixture (off-screen debug context, GL errors fail the case) or the Direct3D 9 one (the
// layer's strict headless device, its reports fail the case), made for one case. A shared suite
// is a parameterised fixture over BackEnd that holds one harness, and reaches the back end's own
// objects only through the probes below.
#pragma once

#include "core/src/Color"
#include "core/src/Image"
#include "engine/render/NotebookLights.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/VPXPlayer.h"
#include "engine/scene/VideoClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

enum class BackEnd
{
    GL,
    D3D9,
};

const char* backEndName(BackEnd backEnd);
void PrintTo(BackEnd backEnd, std::ostream* out);
// Both, for INSTANTIATE_TEST_SUITE_P, and their names as the cases' suffixes.
std::vector<BackEnd> allBackEnds();
std::string backEndParamName(const ::testing::TestParamInfo<BackEnd>& info);

class RendererHarness
{
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;

    // The back end's fixture set up; null (with the case failed) when its renderer refused.
    static std::unique_ptr<RendererHarness> make(BackEnd backEnd);
    // The fixture torn down: the back end's last reports are checked there.
    virtual ~RendererHarness() = default;

    virtual BackEnd backEnd() const = 0;
    virtual engine::Renderer& renderer() = 0;
    // beginRender, the viewport, draw, the back buffer read back (row 0 on top), endRender.
    virtual core::Image frame(int x, int y, int width, int height, const std::function<void()>& draw) = 0;
    // A render buffer's texels read back, row 0 on top.
    virtual core::Image targetImage(engine::RenderableTexture& target) = 0;
    // The renderer gone, with nothing of it left to report.
    virtual void releaseRenderer() = 0;

    // The fixture's simple scene and its camera at the origin looking along +z; newScene
    // replaces the scene by an empty one.
    virtual engine::Scene& scene() = 0;
    virtual void newScene() = 0;
    virtual engine::Camera& camera() = 0;
    // beginRender and renderScene of the scene and camera into the back buffer, read back (row 0
    // on top), as each back end's fixture draws its frame.
    virtual core::Image sceneFrame() = 0;
    // The light constants of the notebook renderer's last opaque pass.
    virtual const engine::NotebookLights& notebookLights() = 0;

    // The back end's video player on the renderer, with the clock.
    virtual std::unique_ptr<engine::VPXPlayer> newVideoPlayer(engine::VideoClock* clock) = 0;
    // The player's file rate and frames decoded so far.
    virtual float framesPerSecond(engine::VPXPlayer& player) = 0;
    virtual int64_t framesDecoded(engine::VPXPlayer& player) = 0;
    // The luma plane the last picture went into (GL: the plane texture; Direct3D 9: the staging
    // texture), row 0 first, packed; empty while there is none.
    virtual std::vector<uint8_t> lumaPlane(engine::VPXPlayer& player) = 0;
    // The widths and heights of the textures the picture is drawn from (Y width, Y height, U
    // width, V height); empty while there are none.
    virtual std::vector<int> drawnPlaneSizes(engine::VPXPlayer& player) = 0;
    // The back end's golden of the golden video in its viewport.
    virtual const char* videoGolden() const = 0;

    // The fog filter apart from the geometry pass, on targets of kFogFrameSize squared under
    // the fog cases' square camera (support/render/FogScenes.h): the view-depth texture filled
    // with one value, and the fog pass onto a frame buffer cleared to the colour, read back.
    virtual void setFogDepth(float viewDepth) = 0;
    virtual core::Image fogPass(const core::Color& clear) = 0;

protected:
    RendererHarness() = default;
};

// One back end's light pre-pass renderer of 160 x 90 with shadows on at quality 0, and the bake
// room of support/render/ShadowScenes.h: the GL shadow fixture (support/gl/ShadowTest.h) or the
// Direct3D 9 one (support/d3d9renderer/ShadowSceneD3D9.h), made for one case.
class ShadowHarness
{
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;

    // The back end's fixture set up; null (with the case failed) when its renderer refused.
    static std::unique_ptr<ShadowHarness> make(BackEnd backEnd);
    virtual ~ShadowHarness() = default;

    virtual BackEnd backEnd() const = 0;
    virtual engine::Renderer& renderer() = 0;
    virtual engine::Camera& camera() = 0;
    // The room's six static walls, its pillar and its shadowed point light.
    virtual void buildRoom() = 0;
    virtual engine::LightEntity* roomLight() = 0;
    virtual engine::MeshEntity* roomWall(int face) = 0;
    virtual engine::MeshEntity* roomPillar() = 0;
    // One frame of the scene into the window.
    virtual void frame() = 0;
    // One frame of the scene into the target alone.
    virtual void frameInto(engine::RenderableTexture* target) = 0;
    // Red of the light buffer at a pixel (row 0 on top), as the last frame left it.
    virtual float lightRed(int x, int y) = 0;
    // The first channel of a face of a baked map (face 0 of a spot map), 0..1.
    virtual std::vector<float> bakedFace(engine::RenderableTexture* baked, int face) = 0;
    // Through the fixture: a lit, double-sided quad of half-size h facing the camera, and a light
    // on a node of its own; newScene replaces the scene by an empty one.
    virtual engine::MeshEntity* addQuad(const core::Vec3& position, float h) = 0;
    virtual engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour) = 0;
    virtual void newScene() = 0;
    // Every channel of the light buffer as the last frame left it, four a texel.
    virtual std::vector<float> lightBuffer() = 0;

protected:
    ShadowHarness() = default;
};

// The opening of every shared suite: a harness of the case's back end, made before the case
// (the case fails when the back end refused) and gone after it. A suite that needs more calls
// this SetUp first and returns on a fatal failure.
template <class Harness>
class BackEndTest : public ::testing::TestWithParam<BackEnd>
{
protected:
    void SetUp() override
    {
        harness = Harness::make(GetParam());
        ASSERT_NE(nullptr, harness);
    }
    void TearDown() override { harness.reset(); }

    std::unique_ptr<Harness> harness;
};

} // namespace testing_support
