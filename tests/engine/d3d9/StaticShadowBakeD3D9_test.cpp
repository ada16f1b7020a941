// RendererD3D9::renderStaticShadowMap's own cases on the layer's strict headless device: what a
// bake makes (managed cubes and maps, past 1024 too), the caller's blur angle and a bake of size
// one, and neither a lost device nor a throw mid-bake leaves a texture, a binding or the bake's
// camera behind. The cases both back ends share run over each in
// tests/cross/StaticShadowBake_test.cpp.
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

// A point light bakes a managed cube of the shadow format, its face outside the mask black in
// the copy, read through its lock.
TEST_F(StaticShadowBakeD3D9Test, PointBakeIsAManagedCubeBlackOutsideTheMask)
{
    buildRoom();
    roomLight->setClipDistance(3, 0);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(bake(64, 10, distances));
    ASSERT_TRUE(baked.get());
    d3d::TextureCube* cube = dynamic_cast<d3d::TextureCube*>(textureOf(baked.get()));
    ASSERT_TRUE(cube);
    EXPECT_EQ(d3d9::Pool::Managed, cube->getPool());
    EXPECT_EQ(64, cube->getWidth());
    EXPECT_EQ(lpp().getShadowFormat(), cube->getFormat());
    d3d9::LockedRect9 locked = cube->lockRect(3, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 * 2; ++x)
            ASSERT_EQ(0, reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch)[x]);
    cube->unlockRect(3, 0);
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

// A spot light bakes one managed map, also past 1024 over a depth buffer of its own size; notebook
// mode bakes nothing but still checks the size.
TEST_F(StaticShadowBakeD3D9Test, SpotBakeIsAManagedMapAlsoPast1024AndNotebookModeBakesNothing)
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
    // Past the shared 1024 depth buffer the bake draws over a depth buffer of its own size: the
    // whole map is drawn, and the layer reports no depth surface smaller than the target.
    roomLight->m_shadowMapSize = 2048;
    core::ScopedPtr<engine::RenderableTexture> large(bake(2048, 10, distances));
    ASSERT_TRUE(large.get());
    EXPECT_NEAR(6.0f, distances[0], 0.06f);
    checkReports();
    large.reset();

    notebookMode = true;
    makeRenderer(kWidth, kHeight);
    buildRoom();
    EXPECT_EQ("invalid shadow map size", bakeError(roomLight, 3));
    EXPECT_EQ(nullptr, bake(64, 10, nullptr));
}

} // namespace
