// ParticleRendererD3D9's own cases through the notebook path: the draws of a big emitter, the
// ground height, and the two blend pairs; and particle.hlsl against its contract. The cases
// both back ends share run over each in tests/cross/ParticleRenderer_test.cpp.
#include "d3d/ShaderConstantTable.h"
#include "engine/d3d9/NotebookRendererD3D9.h"
#include "engine/d3d9/ParticleRendererD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Node.h"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Renderer.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/render/ParticleScenes.h"

namespace {

using core::Vec3;
using testing_support::channel;

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

TEST(ParticleShaderContract, EveryVariantHoldsTheNamesTheRendererWrites)
{
    std::vector<std::string> names = {"g_localToWorld", "g_modelView",         "g_proj",
                                      "g_fadeParams",    "g_textureAnimParams", "g_gravity",
                                      "g_airResistance", "g_rotationParams",    "g_clampToGroundPlane",
                                      "g_depthBias",     "g_colorTable",        "g_opacity"};
    EXPECT_TRUE(meetsShaderContract({"particle.hlsl", "particle_vs", "vs_3_0", {}, names}));
    names.push_back("g_heightmap");
    EXPECT_TRUE(meetsShaderContract({"particle.hlsl", "particle_vs", "vs_3_0", {"HEIGHTMAP"}, names}));
    EXPECT_TRUE(meetsShaderContract({"particle.hlsl", "particle_ps", "ps_3_0", {}, {"g_texture"}}));
    // The GL names of the particle constants are not the Direct3D 9 ones.
    EXPECT_FALSE(meetsShaderContract({"particle.hlsl", "particle_vs", "vs_3_0", {}, {"g_fadeParms"}}));
}

class ParticlesD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    // A burst of count particles spawned at (0, 0, z) moving up at speed, red, never fading.
    engine::ParticleEntity* addEmitter(int count, float speed, const Vec3& gravity, float airResistance, float z = 5)
    {
        return testing_support::addBurstEmitter(*scene, system, emitter, count, speed, gravity, airResistance, z);
    }

    // The pixel of a world point.
    void pixelOf(const Vec3& p, int& x, int& y) { testing_support::pixelOf(*camera, p, kWidth, kHeight, x, y); }

    engine::ParticleRendererD3D9& particles()
    {
        return *renderer->getNotebookRenderer()->getParticleRenderer();
    }

    core::SharedPtr<engine::ParticleSystem> system;
    engine::ParticleEmitter* emitter = nullptr;
};

// Each batch of 5,461 quads is one draw of the dynamic buffer.
TEST_F(ParticlesD3D9Test, SixThousandParticlesAreTwoDraws)
{
    addEmitter(6000, 0, Vec3(), 0);
    control()->resetCounters();
    frame();
    EXPECT_EQ(2u, control()->counter(d3d9::Counter::Draws));
}

TEST_F(ParticlesD3D9Test, GroundHeightReachesTheShaderAndClampsTheParticle)
{
    addEmitter(1, 0, Vec3(), 0, 10)->m_groundPlaneY = 2.5f;
    emitter->m_clampToGroundPlane = true;
    int x = 0, y = 0, groundX = 0, groundY = 0;
    pixelOf(Vec3(0, 0, 10), x, y);
    pixelOf(Vec3(0, 2.5f, 10), groundX, groundY);
    core::Image image = frame();
    EXPECT_EQ(0, channel(image, x, y, 0));
    EXPECT_EQ(255, channel(image, groundX, groundY, 0));
    d3d::ShaderConstant* ground = particles().getVertexShader()->getConstantTable()->find("g_clampToGroundPlane");
    ASSERT_NE(nullptr, ground);
    EXPECT_EQ(2.5f, ground->data[0]);
}

TEST_F(ParticlesD3D9Test, AdditiveAndTranslucentBlendPairs)
{
    // A blue 127 clear under a red particle at half opacity.
    renderer->getFogFilter()->m_fogColor = Vec3(0, 0, 0.25f);
    addEmitter(1, 0, Vec3(), 0)->m_opacity = 0.5f;
    int x = 0, y = 0;
    pixelOf(Vec3(0, 0, 5), x, y);
    const struct
    {
        int blendMode;
        int blue;
    } rows[] = {{1, 127}, {0, 64}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.blendMode);
        emitter->m_blendMode = row.blendMode;
        core::Image image = frame();
        EXPECT_NEAR(128, channel(image, x, y, 0), 1);
        EXPECT_NEAR(row.blue, channel(image, x, y, 2), 1);
    }
}

} // namespace
