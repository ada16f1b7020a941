// ParticleRendererGL: the emitter uniforms, a particle where the CPU closed form puts it, big
// emitters in batches, and white particles without diffuse mapping.
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ParticleRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ParticleDraw.h"
#include "engine/scene/Node.h"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/ParticleScenes.h"

namespace {

using core::Vec3;
using testing_support::channel;

class ParticlesTest : public testing_support::RendererGLTest
{
protected:
    // A burst of count particles spawned at (0, 0, 5) moving up at speed, red, never fading.
    engine::ParticleEntity* addEmitter(int count, float speed, const Vec3& gravity, float airResistance)
    {
        return testing_support::addBurstEmitter(*scene, system, emitter, count, speed, gravity, airResistance, 5);
    }

    // The pixel of a world point.
    void pixelOf(const Vec3& p, int& x, int& y) { testing_support::pixelOf(*camera, p, kWidth, kHeight, x, y); }

    core::SharedPtr<engine::ParticleSystem> system;
    engine::ParticleEmitter* emitter = nullptr;
};

TEST_F(ParticlesTest, ParticleSitsWhereTheClosedFormPutsIt)
{
    struct Row
    {
        float k;
    } rows[] = {{0}, {0.8f}};
    for (const Row& row : rows) {
        scene.reset(engine::Scene::createSimpleScene());
        engine::ParticleEntity* entity = addEmitter(1, 1.5f, Vec3(1.0f, -0.5f, 0), row.k);
        entity->update(1.0f, false);
        ASSERT_EQ(1, entity->getState(0)->getLiveCount());
        const engine::Particle& p = entity->getState(0)->getParticles()[0];
        Vec3 where = p.position + engine::integrateParticleDrag(p.velocity, emitter->m_gravity, row.k,
                                                                 row.k != 0 ? 1 / row.k : 0, p.age);
        int x = 0, y = 0;
        pixelOf(where, x, y);
        core::Image image = frame();
        SCOPED_TRACE(row.k);
        EXPECT_EQ(255, channel(image, x, y, 0));
        EXPECT_EQ(0, channel(image, x, y, 1));
        // Well outside the 0.5-unit quad: the clear colour.
        EXPECT_EQ(0, channel(image, x + 12, y, 0));
        EXPECT_EQ(0, channel(image, x, y + 12, 0));
    }
}

TEST_F(ParticlesTest, SixThousandParticlesAreAllDrawn)
{
    engine::ParticleEntity* entity = addEmitter(6000, 0, Vec3(), 0);
    ASSERT_EQ(6000, entity->getState(0)->getLiveCount());
    frame();
    EXPECT_EQ(12000, engine::g_renderStats.renderTriangles);
    // One segment per batch drawn.
    EXPECT_EQ((6000 + engine::kParticleBatch - 1) / engine::kParticleBatch, engine::g_renderStats.drawSegments);
}

TEST_F(ParticlesTest, DiffuseMappingOffDrawsWhiteAndGroundClampReachesTheShader)
{
    engine::ParticleEntity* entity = addEmitter(1, 0, Vec3(), 0);
    emitter->m_color[0] = Vec3(1, 1, 1);
    emitter->m_texture = engine::g_blackTextureGL;
    emitter->m_clampToGroundPlane = true;
    int x = 0, y = 0;
    pixelOf(Vec3(0, 0, 5), x, y);
    core::Image image = frame();
    EXPECT_EQ(0, channel(image, x, y, 0));
    renderer->m_diffuseMapping = false;
    image = frame();
    EXPECT_EQ(255, channel(image, x, y, 0));
    EXPECT_EQ(255, channel(image, x, y, 2));
    engine::ProgramGL* program = renderer->getNotebookRenderer()->getParticleRenderer()->getProgram();
    GLfloat clamp = -1;
    glGetUniformfv(program->getProgram(), program->getUniformLocation(engine::U_ClampToGroundPlane), &clamp);
    EXPECT_EQ(0.0f, clamp);
    (void)entity;
}

TEST_F(ParticlesTest, AdditiveEmittersUseSourceAlphaOne)
{
    addEmitter(1, 0, Vec3(), 0)->m_opacity = 0.5f;
    emitter->m_blendMode = 1;
    renderer->m_clearColor = core::Color(0, 0, 200, 255);
    int x = 0, y = 0;
    pixelOf(Vec3(0, 0, 5), x, y);
    core::Image image = frame();
    // Red at half opacity added onto the blue clear.
    EXPECT_NEAR(128, channel(image, x, y, 0), 2);
    EXPECT_EQ(200, channel(image, x, y, 2));
    EXPECT_EQ(5, renderer->getContext()->getBlendMode());
}

} // namespace
