// The SSAO filter and the water refraction apart from the geometry pass: analytic RGBA16F
// geometry buffers (a wall facing the camera, a 90-degree crease) written texel by texel,
// constant frame buffers, probes of the results and of the uniforms; then both in the light
// pre-pass frame, with the fog pass reading the prepared depth.
#include "core/src/Mat"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "engine/render/SSAOParams.h"
#include "support/gl/LightPrePassTest.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenScenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using core::Vec3;
using engine::Material;
using engine::SSAOFilterGL;
using testing_support::Rgba;

namespace {

const float kPi = 3.14159265f;

// Records the programs made current while it lives.
struct ProgramLog
{
    static std::vector<GLuint> used;
    static PFNGLUSEPROGRAMPROC real;
    ProgramLog()
    {
        used.clear();
        real = engine::g_gl.UseProgram;
        engine::g_gl.UseProgram = [](GLuint p) {
            used.push_back(p);
            real(p);
        };
    }
    ~ProgramLog() { engine::g_gl.UseProgram = real; }
    static bool contains(const engine::ProgramGL* p)
    {
        return std::find(used.begin(), used.end(), p->getProgram()) != used.end();
    }
};
std::vector<GLuint> ProgramLog::used;
PFNGLUSEPROGRAMPROC ProgramLog::real = nullptr;

class PostFilterTest : public testing_support::LightPrePassTest
{
protected:
    void SetUp() override
    {
        LightPrePassTest::SetUp();
        ssao = static_cast<SSAOFilterGL*>(renderer().getSSAOFilter());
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

    SSAOFilterGL* ssao = nullptr;
    engine::WaterRefractionGL* water = nullptr;
    std::unique_ptr<engine::Texture2DGL> geometry;
    std::unique_ptr<engine::Texture2DGL> frameBuffer;
};

TEST_F(PostFilterTest, RotationTextureAndPreparedDepth)
{
    core::Image rotation = testing_support::readTexture(*ssao->getRotationTexture());
    const struct
    {
        int texel, r, g, b, a;
    } rows[] = {{0, 127, 127, 255, 255}, {1, 127, 127, 0, 0}, {5, 255, 0, 127, 127}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.texel);
        const int x = row.texel % 4, y = row.texel / 4;
        EXPECT_EQ(row.r, testing_support::channel(rotation, x, y, 0));
        EXPECT_EQ(row.g, testing_support::channel(rotation, x, y, 1));
        EXPECT_EQ(row.b, testing_support::channel(rotation, x, y, 2));
        EXPECT_EQ(row.a, testing_support::channel(rotation, x, y, 3));
    }

    writeGeometry(true);
    glViewport(0, 0, kWidth, kHeight);
    ssao->prepareDepth(geometry.get());
    std::vector<float> depth = testing_support::readFloatTexture(*ssao->getDepthTexture());
    for (int x : {0, 40, 80, 159})
        EXPECT_NEAR(depth[(size_t(10) * kWidth + size_t(x)) * 4], 5 / (1 + std::fabs(ray(x, 10).x)), 0.01f) << x;
}

TEST_F(PostFilterTest, WallKeepsItsLightAndTheCreaseDarkens)
{
    writeGeometry(false);
    std::vector<float> wall = occlude();
    EXPECT_GE(*std::min_element(wall.begin(), wall.end()), 0.97f);

    writeGeometry(true);
    std::vector<float> full = occlude();
    const float crease = red(full, 80, 45), aside = red(full, 100, 45);
    EXPECT_LT(crease, aside - 0.05f) << crease << " " << aside;
    EXPECT_LT(crease, 0.9f);
    ssao->m_intensity = 0.5f;
    const float half = red(occlude(), 80, 45);
    EXPECT_LT(crease, half - 0.05f) << crease << " " << half;

    // Intensity 0 multiplies by exactly 1.
    ssao->m_intensity = 0.0f;
    std::vector<float> none = occlude(0.5f);
    for (size_t i = 0; i < none.size(); i += 4)
        ASSERT_NEAR(none[i], 0.5f, 1.0f / 1024) << i / 4;
}

TEST_F(PostFilterTest, QualityPicksTheOcclusionProgram)
{
    writeGeometry(true);
    const struct
    {
        int quality;
        SSAOFilterGL::Program program, other;
    } cases[] = {{0, SSAOFilterGL::Occlusion, SSAOFilterGL::HighQualityOcclusion},
                 {-3, SSAOFilterGL::Occlusion, SSAOFilterGL::HighQualityOcclusion},
                 {5, SSAOFilterGL::HighQualityOcclusion, SSAOFilterGL::Occlusion}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        ssao->m_quality = c.quality;
        renderer().getContext()->setProgram(nullptr);
        ProgramLog log;
        std::vector<float> out = occlude();
        EXPECT_TRUE(ProgramLog::contains(ssao->getProgram(c.program)));
        EXPECT_FALSE(ProgramLog::contains(ssao->getProgram(c.other)));
        EXPECT_LT(red(out, 80, 45), red(out, 100, 45) - 0.05f);
    }
}

TEST_F(PostFilterTest, BuffersAndUniformsFollowTheSize)
{
    renderer().resizeRenderBuffers(80, 40);
    EXPECT_EQ(80, ssao->getDepthTexture()->m_width);
    EXPECT_EQ(40, ssao->getOcclusionTexture()->m_height);
    EXPECT_EQ(80, ssao->getBlurTexture()->m_width);
    geometry.reset(newFloatTarget(80, 40));
    frameBuffer.reset(newFloatTarget(80, 40));
    fill(frameBuffer.get(), 1, 1, 1, 1);
    ssao->prepareDepth(geometry.get());
    ssao->apply(camera.get(), geometry.get(), frameBuffer.get());

    engine::ProgramGL* occlusion = ssao->getProgram(SSAOFilterGL::HighQualityOcclusion);
    const core::Vec2 s = engine::ssaoScreenToView(camera->getInverseProjectionMatrix(), 80, 40);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_invScreenSize", 0), 1.0f / 80);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_invScreenSize", 1), 1.0f / 40);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_screenToView", 0), s.x);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_screenToView", 1), s.y);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_ssaoIntensity", 0), 2.0f);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_pixRadius", 0), 35.0f);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_samples", 0, 12), 0.944444f);
    engine::ProgramGL* blurX = ssao->getProgram(SSAOFilterGL::BlurX);
    engine::ProgramGL* blurY = ssao->getProgram(SSAOFilterGL::BlurY);
    EXPECT_FLOAT_EQ(uniform(blurX, "g_offset", 0, 3), 2.0f / 80);
    EXPECT_FLOAT_EQ(uniform(blurX, "g_offset", 1, 3), 0.0f);
    EXPECT_FLOAT_EQ(uniform(blurY, "g_offset", 1, 0), -2.0f / 40);
    EXPECT_FLOAT_EQ(uniform(blurY, "g_threshold", 0), 0.02f);
    EXPECT_FLOAT_EQ(uniform(blurY, "g_invScreenSize", 1), 1.0f / 40);
}

// A checker of single texels: red and green at even and odd x + y.
std::vector<uint8_t> checker(int w, int h)
{
    std::vector<uint8_t> texels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &texels[(size_t(y) * w + size_t(x)) * 4];
            const bool even = (x + y) % 2 == 0;
            t[0] = even ? 255 : 0;
            t[1] = even ? 0 : 255;
            t[2] = uint8_t(x);
            t[3] = uint8_t(y);
        }
    return texels;
}

TEST_F(PostFilterTest, RefractionKeepsTheTexelsBelowThePlane)
{
    const float wall = 10;
    writeGeometry(false, wall);
    const int w = kWidth, h = kHeight;
    engine::Texture2DGL source(w, h, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    std::vector<uint8_t> texels = checker(w, h);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    engine::Texture2DGL target(w, h, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);

    // The camera at the origin and the default plane y <= 0, then the camera at y = 5 and the
    // plane y <= 3.
    const struct
    {
        float cameraY;
        float plane[4];
    } cases[] = {{0, {0, 1, 0, 0}}, {5, {0, 1, 0, -3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cameraY);
        camera->setPosition(Vec3(0, c.cameraY, 0));
        water->setClippingPlane(c.plane[0], c.plane[1], c.plane[2], c.plane[3]);
        fill(&target, 0.2f, 0.2f, 0.2f, 0.2f);
        water->apply(camera.get(), geometry.get(), &source, &target);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(uniform(water->getProgram(), "g_clippingPlane", i), c.plane[i]);

        std::vector<uint8_t> out(texels.size());
        renderer().getContext()->setRenderTargets(&target, nullptr, 0, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        int below = 0;
        for (int y = 0; y < h; ++y) {
            const float worldY = c.cameraY + ray(0, y).y * wall;
            const bool under = c.plane[1] * worldY + c.plane[3] <= 0;
            if (std::fabs(c.plane[1] * worldY + c.plane[3]) < 1e-3f)
                continue;
            below += under;
            for (int x = 0; x < w; ++x) {
                const size_t i = (size_t(y) * w + size_t(x)) * 4;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(out[i + k], under ? texels[i + k] : 0) << x << " " << y << " " << k;
            }
        }
        EXPECT_GT(below, 0);
        EXPECT_LT(below, h);
    }
}

TEST_F(PostFilterTest, TheRendererSendsItsClipPlane)
{
    const float* plane = water->getClippingPlane();
    EXPECT_EQ(plane[1], 1.0f);
    renderer().setRefractionClipPlane(core::Plane(Vec3(0.5f, -1, 2), 7));
    EXPECT_EQ(plane[0], 0.5f);
    EXPECT_EQ(plane[1], -1.0f);
    EXPECT_EQ(plane[2], 2.0f);
    EXPECT_EQ(plane[3], 7.0f);
}

// The filters in the light pre-pass frame.
class PostFilterFrameTest : public testing_support::LightPrePassTest
{
protected:
    void SetUp() override
    {
        LightPrePassTest::SetUp();
        fog = static_cast<engine::FogFilterGL*>(renderer().getFogFilter());
        fog->m_fogMode = int(engine::FogMode::Linear);
        fog->m_fogColor = Vec3(1, 0, 0);
        fog->m_fogRange = core::Vec2(10, 50);
        fog->m_fogLightDirection = Vec3(0, 0, 0);
        fog->m_particles.clear();
        fog->m_particleSize = 1.0f;
        fog->m_particleColor = Vec3(1, 1, 1);
        ssao = static_cast<SSAOFilterGL*>(renderer().getSSAOFilter());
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
    void emissiveWall(float z, const Vec3& colour)
    {
        Material* m = newMaterial(Material::DoubleSided);
        m->m_diffuseMap = engine::g_blackTextureGL;
        addQuad(Vec3(0, 0, z), 40, m)->m_emissiveColor = colour;
    }

    // A lit back wall at z = 8 and a side wall at x = 2 turned to face the camera: an inside
    // corner whose edge stands at x = 2, z = 8, under a white ambient light.
    void crease(uint16_t flags)
    {
        addQuad(Vec3(0, 0, 8), 10, newMaterial(flags));
        addQuad(Vec3(2, 0, 5), 3, newMaterial(flags), -kPi / 2);
        engine::LightEntity* ambient = addLight(engine::LightEntity::Ambient, Vec3(), Vec3(1, 1, 1));
        ambient->m_lightColor2 = ambient->m_lightColor3 = Vec3(1, 1, 1);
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
    SSAOFilterGL* ssao = nullptr;
};

TEST_F(PostFilterFrameTest, FogReadsThePreparedDepthWithOcclusionOff)
{
    emissiveWall(30, Vec3(0, 0, 1));
    core::Image clear = frame();
    EXPECT_NEAR(255, testing_support::channel(clear, 80, 45, 2), 1);
    EXPECT_NEAR(0, testing_support::channel(clear, 80, 45, 0), 1);

    renderer().m_fog = true;
    core::Image fogged = frame();
    const Rgba d = texel(*ssao->getDepthTexture(), 80, 45);
    EXPECT_NEAR(d.r, 30, 0.05f);
    // Half way along the ramp at the centre; the eye distance grows towards the edges.
    EXPECT_NEAR(128, testing_support::channel(fogged, 80, 45, 0), 3);
    EXPECT_NEAR(127, testing_support::channel(fogged, 80, 45, 2), 3);
    EXPECT_GT(testing_support::channel(fogged, 0, 0, 0), testing_support::channel(fogged, 80, 45, 0));

    // A fog particle in front of the wall adds its colour there.
    fog->m_particles.push_back(engine::FogParticle{0, 0, 5, 1, 0});
    fog->m_particleSize = 2;
    fog->m_particleColor = Vec3(0, 1, 0);
    core::Image particles = frame();
    EXPECT_GT(testing_support::channel(particles, 80, 45, 1), testing_support::channel(fogged, 80, 45, 1) + 20);
    EXPECT_EQ(testing_support::channel(particles, 2, 2, 1), testing_support::channel(fogged, 2, 2, 1));
}

TEST_F(PostFilterFrameTest, OcclusionDarkensOnlyTheFirstMaterialHalf)
{
    const int edge = creaseColumn();
    ASSERT_GT(edge, 20);
    ASSERT_LT(edge, kWidth - 5);
    const uint16_t lit = Material::Lighting | Material::DoubleSided;
    const struct
    {
        uint16_t flags;
        bool on;
        bool darker;
    } cases[] = {{uint16_t(lit | Material::AmbientOcclusion), true, true},
                 {uint16_t(lit | Material::AmbientOcclusion), false, false},
                 {lit, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.on);
        scene.reset(engine::Scene::createSimpleScene());
        crease(c.flags);
        renderer().m_ambientOcclusion = c.on;
        core::Image image = frame();
        const int atEdge = testing_support::channel(image, edge - 1, 45, 0);
        const int away = testing_support::channel(image, edge - 30, 45, 0);
        EXPECT_NEAR(255, away, 10);
        if (c.darker)
            EXPECT_LT(atEdge, away - 30) << atEdge << " " << away;
        else
            EXPECT_NEAR(atEdge, away, 2);
    }
}

TEST_F(PostFilterFrameTest, RefractionBufferAndDebugView)
{
    // A red wall: its lower half lies below y = 0.
    emissiveWall(10, Vec3(1, 0, 0));
    std::unique_ptr<engine::RenderableTexture> buffer(renderer().createRenderBuffer(kWidth, kHeight, 1));
    engine::TextureGL* refraction = static_cast<engine::RenderableTextureGL*>(buffer.get())->getTexture();
    fill(refraction);
    frame();
    EXPECT_NEAR(texel(*refraction, 80, 40).r, 0.25f, 1e-3f);
    renderer().setRefractionBuffer(buffer.get());
    frame();
    EXPECT_NEAR(texel(*refraction, 80, 40).r, 1.0f, 1e-3f);
    EXPECT_NEAR(texel(*refraction, 80, 50).r, 0.0f, 1e-3f);
    renderer().setRefractionBuffer(nullptr);

    // Flag 8 shows the raw occlusion: unoccluded red, the depth in green.
    renderer().m_ambientOcclusion = true;
    renderer().m_debugFlags = 8;
    core::Image view = frame();
    EXPECT_EQ(255, testing_support::channel(view, 80, 45, 0));
    EXPECT_EQ(255, testing_support::channel(view, 80, 45, 1));
}

TEST_F(PostFilterFrameTest, PipelineGolden)
{
    testing_support::PostFiltersScene golden;
    golden.build(renderer(), kWidth, kHeight);
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    EXPECT_TRUE(
        testing_support::matchesGolden(testing_support::readPixels(0, 0, kWidth, kHeight), "post_filters_pipeline"));
}

class SSAOLifetimeTest : public testing_support::LightPrePassTest
{
};

TEST_F(SSAOLifetimeTest, OutlivesItsRenderer)
{
    core::SharedPtr<engine::SSAOFilter> held(renderer().getSSAOFilter());
    held->m_intensity = 0.25f;
    glDebugMessageCallback(nullptr, nullptr);
    s_renderer.reset();
    // Its textures and programs died with the context: no GL call is made for them.
    EXPECT_EQ(held->m_intensity, 0.25f);
    held = nullptr;
}

} // namespace
