// RendererD3D9::renderStaticShadowMap on the layer's strict headless device: a point light in a
// six-walled room reports each wall's distance, the caller's blur angle reaches the cone blur, a
// baked cube replaces the live map, and neither a lost device nor a throw mid-bake leaves a
// texture, a binding or the bake's camera behind.
#include "core/src/Exception"
#include "d3d/ShaderConstantTable.h"
#include "d3d/Textures.h"
#include "engine/d3d9/PointShadowRendererD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SimpleSpatialDS.h"
#include "support/d3d9renderer/ShadowSceneD3D9.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using core::Vec3;
using engine::LightEntity;
using testing_support::kRoomLight;

const float kTolerance = 2.0f / 255.0f;

// The flat structure, throwing from the query that fails when armed.
class FailingSpatialDS : public engine::SimpleSpatialDS
{
public:
    void queryFrustum(const core::Plane* planes, int planeCount, core::Array<engine::RenderEntity*>& out) override
    {
        if (failAt > 0 && --failAt == 0)
            throw core::Exception("injected");
        engine::SimpleSpatialDS::queryFrustum(planes, planeCount, out);
    }
    int failAt = 0;
};

class StaticShadowBakeD3D9Test : public testing_support::ShadowSceneD3D9Test
{
protected:
    engine::RenderableTexture* bake(int size, float angle, float* distances)
    {
        return renderer->renderStaticShadowMap(roomLight, size, angle, 0, distances);
    }

    std::string bakeError(LightEntity* light, int size)
    {
        try {
            core::ScopedPtr<engine::RenderableTexture> baked(renderer->renderStaticShadowMap(light, size, 0, 0, nullptr));
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        return "no error";
    }
};

d3d::BaseTexture* textureOf(engine::RenderableTexture* baked)
{
    return static_cast<engine::RenderableTextureD3D9*>(baked)->getTexture();
}

TEST_F(StaticShadowBakeD3D9Test, PointBakeReportsEachWallIntoAManagedCube)
{
    buildRoom();
    roomLight->setClipDistance(3, 0);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(bake(64, 10, distances));
    ASSERT_TRUE(baked.get());
    const float expected[6] = {2, 3, 4, 0, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], distances[f], 0.01f * expected[f] + 1e-6f) << f;
    d3d::TextureCube* cube = dynamic_cast<d3d::TextureCube*>(textureOf(baked.get()));
    ASSERT_TRUE(cube);
    EXPECT_EQ(d3d9::Pool::Managed, cube->getPool());
    EXPECT_EQ(64, cube->getWidth());
    EXPECT_EQ(lpp().getShadowFormat(), cube->getFormat());
    // The face outside the mask is black in the copy, read through its lock.
    d3d9::LockedRect9 locked = cube->lockRect(3, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 * 2; ++x)
            ASSERT_EQ(0, reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch)[x]);
    cube->unlockRect(3, 0);

    // A wall without the static flag casts nothing into the bake.
    roomWalls[0]->setFlag(engine::MeshEntity::StaticShadow, false);
    core::ScopedPtr<engine::RenderableTexture> again(bake(64, 10, distances));
    EXPECT_NEAR(10.0f, distances[0], 0.1f);
}

// The caller's angle reaches the blur: 0 gives sixteen samples (0, 1, 0). A bake of size 1 reads
// its one texel as the face centre, as on OpenGL.
TEST_F(StaticShadowBakeD3D9Test, AngleZeroAndSizeOne)
{
    buildRoom();
    core::ScopedPtr<engine::RenderableTexture> baked(bake(16, 0, nullptr));
    ASSERT_TRUE(baked.get());
    d3d::ShaderConstant* samples =
        lpp().getPointShadowRenderer()->getBlurPixelShader()->getConstantTable()->find("g_samples");
    ASSERT_TRUE(samples && samples->data);
    ASSERT_EQ(16, samples->registerCount);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(0.0f, samples->data[4 * k]) << k;
        EXPECT_EQ(1.0f, samples->data[4 * k + 1]) << k;
        EXPECT_EQ(0.0f, samples->data[4 * k + 2]) << k;
    }

    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> one(bake(1, 10, distances));
    ASSERT_TRUE(one.get());
    EXPECT_EQ(1, static_cast<d3d::TextureCube*>(textureOf(one.get()))->getWidth());
    const float expected[6] = {2, 3, 4, 5, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], distances[f], 0.01f * expected[f]) << f;
}

// LightEntity.renderStaticShadowMap with replace: the clip distances become the walls', and the
// light then draws from the managed copy without a live shadow render.
TEST_F(StaticShadowBakeD3D9Test, BakedCubeReplacesTheLiveMap)
{
    buildRoom();
    const Vec3 shadow = kRoomLight + (roomPillar->getNode()->getLocalToWorldMatrix().translation() - kRoomLight) *
                                         (6.0f / 3.5f);
    const int x = int(camera->projectWorldPoint(shadow).x * kWidth);
    frame();
    const float liveUmbra = lightRed(x, 45), liveLit = lightRed(80, 45);
    ASSERT_LT(liveUmbra, 0.1f * liveLit);

    roomLight->renderStaticShadowMap(64, 0, 0, true);
    ASSERT_TRUE(roomLight->getStaticShadowMap());
    const float expected[6] = {2, 3, 4, 5, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], roomLight->getClipDistance(f), 0.01f * expected[f]) << f;
    frame();
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
    EXPECT_LT(lightRed(x, 45), 0.1f * liveLit);
    EXPECT_NEAR(liveLit, lightRed(80, 45), kTolerance);
    roomLight->setStaticShadowMap(nullptr);
}

// Lost through the layer's hook, the bake returns null and leaves no object and no device-lost
// handler behind, so the next Reset succeeds; once the renderer knows of the loss it returns
// null straight away.
TEST_F(StaticShadowBakeD3D9Test, BakeDuringALossReturnsNullAndLeaksNothing)
{
    buildRoom();
    frame();
    const uint32_t live = control()->liveObjectCount();
    const int handlers = context()->getDevice()->getDeviceLostHandlerCount();
    control()->loseDevice();
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(nullptr, bake(64, 10, distances));
    EXPECT_EQ(live, control()->liveObjectCount());
    EXPECT_EQ(handlers, context()->getDevice()->getDeviceLostHandlerCount());

    EXPECT_FALSE(renderer->isReadyToRender());
    ASSERT_TRUE(context()->getDevice()->isLost());
    EXPECT_EQ(nullptr, bake(64, 10, nullptr));
    control()->allowReset();
    ASSERT_TRUE(renderer->isReadyToRender());
    core::ScopedPtr<engine::RenderableTexture> baked(bake(64, 10, distances));
    EXPECT_TRUE(baked.get());
    EXPECT_NEAR(2.0f, distances[0], 0.02f);
}

// A bake through the light while the device is lost answers null and leaves the light as it
// was: its earlier map and clip distances stay, found lost in the read-back or known before.
TEST_F(StaticShadowBakeD3D9Test, ABakeWhileLostKeepsTheLightsEarlierMap)
{
    buildRoom();
    roomLight->renderStaticShadowMap(64, 0, 0, true);
    engine::RenderableTexture* earlier = roomLight->getStaticShadowMap();
    ASSERT_TRUE(earlier);
    for (bool known : {false, true}) {
        SCOPED_TRACE(known ? "known lost" : "lost in the read-back");
        for (int f = 0; f < 6; ++f)
            roomLight->setClipDistance(f, 9.0f);
        frame();
        control()->loseDevice();
        if (known) {
            EXPECT_FALSE(renderer->isReadyToRender());
        }
        EXPECT_EQ(nullptr, roomLight->renderStaticShadowMap(64, 0, 0, true));
        EXPECT_EQ(earlier, roomLight->getStaticShadowMap());
        for (int f = 0; f < 6; ++f)
            EXPECT_EQ(9.0f, roomLight->getClipDistance(f)) << f;
        control()->allowReset();
        ASSERT_TRUE(renderer->isReadyToRender());
    }
    frame();
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments) << "the light still draws from its baked map";
    roomLight->setStaticShadowMap(nullptr);
}

// A throw while the casters are gathered passes out of the bake; the bake's textures and bindings
// are gone.
TEST_F(StaticShadowBakeD3D9Test, ThrowMidBakeLeaksNothing)
{
    FailingSpatialDS* structure = new FailingSpatialDS();
    scene.reset(new engine::Scene(structure));
    buildRoom();
    frame();
    const uint32_t live = control()->liveObjectCount();
    structure->failAt = 3;
    EXPECT_EQ("injected", bakeError(roomLight, 64));
    EXPECT_EQ(live, control()->liveObjectCount());
    // The scene the bake opened was closed: the next frame draws.
    frame();
    checkReports();
}

// A spot light bakes one managed map facing its wall, also past 1024; lights that take no shadow bake nothing
// and report 0; the arguments are checked as on OpenGL, and notebook mode bakes nothing.
TEST_F(StaticShadowBakeD3D9Test, SpotBakeDegenerateLightsAndRefusedArguments)
{
    buildRoom();
    roomLight->setLightType(LightEntity::Spot);
    roomLight->setSpotAngle(1.5707964f);
    roomLight->m_shadowMapSize = 32;
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(bake(32, 10, distances));
    d3d::Texture2D* map = dynamic_cast<d3d::Texture2D*>(textureOf(baked.get()));
    ASSERT_TRUE(map);
    EXPECT_EQ(d3d9::Pool::Managed, map->getPool());
    // Texel x of a spot map holds NDC 2x / size - 1 (Direct3D's pixel centres), the search reads
    // it at 2x / (size - 1) - 1: up to 1.5% long at size 32.
    EXPECT_NEAR(6.0f, distances[0], 0.09f);
    EXPECT_EQ(-1.0f, distances[1]);
    // Past the shared 1024 depth buffer the bake draws over a depth buffer of its own size: the
    // whole map is drawn, and the layer reports no depth surface smaller than the target.
    roomLight->m_shadowMapSize = 2048;
    core::ScopedPtr<engine::RenderableTexture> large(bake(2048, 10, distances));
    ASSERT_TRUE(large.get());
    EXPECT_NEAR(6.0f, distances[0], 0.06f);
    checkReports();
    large.reset();

    const struct
    {
        int type;
        float range, angle;
    } degenerate[] = {{LightEntity::Point, 0.05f, 1}, {LightEntity::Point, NAN, 1}, {LightEntity::Spot, 10, 0},
                      {LightEntity::Spot, 10, 3.1415927f}, {LightEntity::Spot, -1, 1}};
    for (const auto& row : degenerate) {
        SCOPED_TRACE(::testing::Message() << row.type << " " << row.range << " " << row.angle);
        roomLight->setLightType(row.type);
        roomLight->setLightRange(row.range);
        roomLight->setSpotAngle(row.angle);
        float out[6] = {-1, -1, -1, -1, -1, -1};
        core::ScopedPtr<engine::RenderableTexture> none(bake(16, 10, out));
        ASSERT_TRUE(none.get());
        for (int f = 0; f < (row.type == LightEntity::Point ? 6 : 1); ++f)
            EXPECT_EQ(0.0f, out[f]) << f;
    }

    for (int size : {0, 3, 4096, -2})
        EXPECT_EQ("invalid shadow map size", bakeError(roomLight, size)) << size;
    LightEntity loose(LightEntity::Point);
    EXPECT_EQ("Cannot bake the shadow map of a light outside a scene", bakeError(&loose, 64));

    notebookMode = true;
    makeRenderer(kWidth, kHeight);
    buildRoom();
    EXPECT_EQ("invalid shadow map size", bakeError(roomLight, 3));
    EXPECT_EQ(nullptr, bake(64, 10, nullptr));
}

} // namespace
