// ParticleRendererGL's own cases: white particles without diffuse mapping, the ground clamp's
// uniform, and the additive blend mode. The cases both back ends share run over each in
// tests/cross/ParticleRenderer_test.cpp.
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
