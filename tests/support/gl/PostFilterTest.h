// The light pre-pass fixtures of the GL post-filter tests: PostFilterTest drives the SSAO filter
// and the water refraction apart from the geometry pass, on analytic RGBA16F geometry buffers (a
// wall facing the camera, a 90-degree crease) written texel by texel and constant frame buffers;
// PostFilterFrameTest runs them in the light pre-pass frame, the fog pass reading the prepared
// depth.
#pragma once

#include "core/src/Mat"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "support/gl/LightPrePassTest.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PostFilterTest : public LightPrePassTest
{
protected:
    void SetUp() override
    {
        LightPrePassTest::SetUp();
        ssao = static_cast<engine::SSAOFilterGL*>(renderer().getSSAOFilter());
        ASSERT_NE(nullptr, ssao);
        ssao->m_quality = 1;
        ssao->m_intensity = 1.0f;
        water = renderer().getWaterRefraction();
        ASSERT_NE(nullptr, water);
        water->setClippingPlane(0, 1, 0, 0);
        geometry.reset(newFloatTarget(kWidth, kHeight));
        frameBuffer.reset(newFloatTarget(kWidth, kHeight));
    }

    void TearDown() override
    {
        geometry.reset();
        frameBuffer.reset();
        LightPrePassTest::TearDown();
    }

    static engine::Texture2DGL* newFloatTarget(int w, int h)
    {
        return new engine::Texture2DGL(w, h, 1, GL_RGBA16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    }

    // The view ray through the centre of texel (x, yUp), at unit depth.
    core::Vec2 ray(int x, int yUp) const
    {
        core::Vec4 p = core::Vec4((x + 0.5f) / kWidth * 2 - 1, (yUp + 0.5f) / kHeight * 2 - 1, 0, 1) *
                       camera->getInverseProjectionMatrix();
        return core::Vec2(p.x / p.z, p.y / p.z);
    }

    // crease false: a wall at the depth facing the camera; true: the inside corner of the planes
    // z - x = 5 and z + x = 5, its edge at x = 0.
    void writeGeometry(bool crease, float wallDepth = 5)
    {
        std::vector<float> texels(size_t(kWidth) * kHeight * 4);
        const float r = 1.0f / std::sqrt(2.0f);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                float* t = &texels[(size_t(y) * kWidth + size_t(x)) * 4];
                const float rx = ray(x, y).x;
                if (!crease) {
                    t[0] = t[1] = 0;
                    t[2] = -1;
                    t[3] = wallDepth;
                    continue;
                }
                t[0] = rx < 0 ? r : -r;
                t[1] = 0;
                t[2] = -r;
                t[3] = 5 / (1 + std::fabs(rx));
            }
        }
        glBindTexture(GL_TEXTURE_2D, geometry->m_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, texels.data());
    }

    void fill(engine::TextureGL* texture, float r, float g, float b, float a)
    {
        renderer().getContext()->setRenderTargets(texture, nullptr, 0, 0);
        glViewport(0, 0, texture->m_width, texture->m_height);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // prepareDepth and apply onto a frame buffer of the given grey; the frame buffer read back.
    std::vector<float> occlude(float grey = 1.0f)
    {
        fill(frameBuffer.get(), grey, grey, grey, 1);
        ssao->prepareDepth(geometry.get());
        ssao->apply(camera.get(), geometry.get(), frameBuffer.get());
        return testing_support::readFloatTexture(*frameBuffer);
    }

    static float red(const std::vector<float>& texels, int x, int yUp)
    {
        return texels[(size_t(yUp) * kWidth + size_t(x)) * 4];
    }

    float uniform(engine::ProgramGL* program, const char* name, int component, int element = -1)
    {
        GLfloat v[16] = {};
        std::string n = element < 0 ? name : std::string(name) + "[" + std::to_string(element) + "]";
        glGetUniformfv(program->getProgram(), program->findUniform(n.c_str()), v);
        return v[component];
    }

    engine::SSAOFilterGL* ssao = nullptr;
    engine::WaterRefractionGL* water = nullptr;
    std::unique_ptr<engine::Texture2DGL> geometry;
    std::unique_ptr<engine::Texture2DGL> frameBuffer;
};

class PostFilterFrameTest : public LightPrePassTest
{
protected:
    static constexpr float kPi = 3.14159265f;

    void SetUp() override
    {
        LightPrePassTest::SetUp();
        fog = static_cast<engine::FogFilterGL*>(renderer().getFogFilter());
        fog->m_fogMode = int(engine::FogMode::Linear);
        fog->m_fogColor = core::Vec3(1, 0, 0);
        fog->m_fogRange = core::Vec2(10, 50);
        fog->m_fogLightDirection = core::Vec3(0, 0, 0);
        fog->m_particles.clear();
        fog->m_particleSize = 1.0f;
        fog->m_particleColor = core::Vec3(1, 1, 1);
        ssao = static_cast<engine::SSAOFilterGL*>(renderer().getSSAOFilter());
        ssao->m_quality = 1;
        ssao->m_intensity = 1.0f;
        renderer().getWaterRefraction()->setClippingPlane(0, 1, 0, 0);
    }

    void TearDown() override
    {
        fog->m_particles.clear();
        fog->m_particleTexture.reset();
        renderer().setRefractionBuffer(nullptr);
        LightPrePassTest::TearDown();
    }

    // A wall of the colour, unlit, at depth z.
    void emissiveWall(float z, const core::Vec3& colour)
    {
        engine::Material* m = newMaterial(engine::Material::DoubleSided);
        m->m_diffuseMap = engine::g_blackTextureGL;
        addQuad(core::Vec3(0, 0, z), 40, m)->m_emissiveColor = colour;
    }

    // A lit back wall at z = 8 and a side wall at x = 2 turned to face the camera: an inside
    // corner whose edge stands at x = 2, z = 8, under a white ambient light.
    void crease(uint16_t flags)
    {
        addQuad(core::Vec3(0, 0, 8), 10, newMaterial(flags));
        addQuad(core::Vec3(2, 0, 5), 3, newMaterial(flags), -kPi / 2);
        engine::LightEntity* ambient = addLight(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(1, 1, 1));
        ambient->m_lightColor2 = ambient->m_lightColor3 = core::Vec3(1, 1, 1);
    }

    // Cleared to 0.25.
    void fill(engine::TextureGL* texture)
    {
        renderer().getContext()->setRenderTargets(texture, nullptr, 0, 0);
        glViewport(0, 0, texture->m_width, texture->m_height);
        glClearColor(0.25f, 0.25f, 0.25f, 0.25f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // The window column of the crease's edge, from the camera's projection.
    int creaseColumn()
    {
        core::Vec4 p = core::Vec4(2, 0, 8, 1) * camera->getProjectionMatrix();
        return int((p.x / p.w * 0.5f + 0.5f) * kWidth);
    }

    engine::FogFilterGL* fog = nullptr;
    engine::SSAOFilterGL* ssao = nullptr;
};

} // namespace testing_support
