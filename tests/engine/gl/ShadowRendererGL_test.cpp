// Shadow maps in the light pre-pass frame, read back as floats: the light buffer under and
// beside a caster for every light type and switch, the cube faces against OpenGL's layout, the
// cone and box blurs, the cascades, the face masks, the pools, the static bake and the mended
// edge cases.
#include "core/src/Exception"
#include "engine/gl/BlurFilterGL.h"
#include "engine/gl/PointShadowRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/Renderer.h"
#include "support/DebugCapture.h"
#include "support/gl/LightPrePassTest.h"
#include "support/render/GoldenScenes.h"
#include "support/render/ShadowScenes.h"

#include <cmath>
#include <vector>

using core::Vec3;
using engine::LightEntity;
using testing_support::cubeDirection;
using testing_support::DebugCapture;
using testing_support::kCubeAxes;
using testing_support::kRoomLight;
using testing_support::Rgba;

namespace {

const float kTolerance = 2.0f / 255.0f;

class ShadowTest : public testing_support::ShadowSceneTest<testing_support::LightPrePassTest>
{
protected:
    void SetUp() override
    {
        LightPrePassTest::SetUp();
        renderer().m_renderShadows = true;
        renderer().m_shadowQuality = 0;
        glCullFace(GL_BACK);
    }

    // The first channel of a face (or the 2D map), rows bottom-up, as 0..1.
    std::vector<float> readFace(const engine::TextureGL& texture, int face)
    {
        std::vector<uint16_t> texels(size_t(2) * size_t(texture.m_width) * size_t(texture.m_height));
        glBindTexture(texture.m_target, texture.m_name);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const GLenum target =
            texture.m_target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
        glGetTexImage(target, 0, GL_RG, GL_UNSIGNED_SHORT, texels.data());
        std::vector<float> first(texels.size() / 2);
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = float(texels[2 * i]) / 65535.0f;
        return first;
    }
    float red(int x, int y) { return lightTexel(x, y).r; }
};

// The probe scene: a wall at z = 10, a caster at (1, 0, 8) between it and the light at
// (2, 0, 6): the umbra falls on the screen centre, beside the caster as the camera sees it.
const Vec3 kLight(2, 0, 6);
const Vec3 kCaster(1, 0, 8);
const int kUmbra[2] = {80, 45};
const int kLit[2] = {50, 45};

TEST_F(ShadowTest, ProbesUnderAndBesideTheCaster)
{
    const struct
    {
        int type;
        int size;
    } types[] = {{LightEntity::Directional, 512}, {LightEntity::Point, 64}, {LightEntity::Spot, 64}};
    for (const auto& type : types) {
        SCOPED_TRACE(type.type);
        SetUp();
        addQuad(Vec3(0, 0, 10), 20);
        addCaster(kCaster, 0.4f);
        LightEntity* light = addShadowLight(type.type, kLight, kCaster - kLight, 12, type.size);
        light->setSpotAngle(1.6f);
        light->m_castShadow = false;
        render();
        const float umbra = red(kUmbra[0], kUmbra[1]), lit = red(kLit[0], kLit[1]);
        ASSERT_GT(umbra, 0.1f);
        ASSERT_GT(lit, 0.1f);

        const struct
        {
            bool castShadow, renderShadows, shadowed;
        } rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << "cast " << row.castShadow << " render " << row.renderShadows);
            light->m_castShadow = row.castShadow;
            renderer().m_renderShadows = row.renderShadows;
            render();
            if (row.shadowed)
                EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * umbra);
            else
                EXPECT_NEAR(umbra, red(kUmbra[0], kUmbra[1]), kTolerance);
            EXPECT_NEAR(lit, red(kLit[0], kLit[1]), kTolerance);
        }
        renderer().m_renderShadows = true;
        light->m_castShadow = true;
        if (type.type == LightEntity::Directional) {
            TearDown();
            continue;
        }
        // Blurred, the umbra stays dark and the penumbra changes.
        std::vector<float> sharp, soft;
        for (int quality : {0, 1}) {
            renderer().m_shadowQuality = quality;
            render();
            EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * umbra) << quality;
            std::vector<float>& row = quality == 0 ? sharp : soft;
            for (int x = 55; x < 80; ++x)
                row.push_back(red(x, 45));
        }
        float difference = 0;
        for (size_t i = 0; i < sharp.size(); ++i)
            difference = std::max(difference, std::fabs(sharp[i] - soft[i]));
        EXPECT_GT(difference, 0.01f);
        TearDown();
    }
}

// GL draws each sample of a map at its texel's centre, where the light draw must look it up: with
// a spot map of 16 texels, each some eight pixels wide on the wall, the shadow's edge lands on
// the line of the caster's edge, not half a texel beside it.
TEST_F(ShadowTest, SpotShadowEdgeLandsOnTheCastersLine)
{
    addQuad(Vec3(0, 0, 10), 20);
    // Its right edge on the light's axis, x = -2, where texels 7 and 8 of the map meet.
    addCaster(Vec3(-3, 0, 6), 1);
    LightEntity* light = addShadowLight(LightEntity::Spot, Vec3(-2, 0, 2), Vec3(0, 0, 1), 12, 16);
    light->setSpotAngle(1.2f);
    light->m_castShadow = false;
    render();
    std::vector<float> unshadowed;
    for (int x = 0; x < kWidth; ++x)
        unshadowed.push_back(red(x, kHeight / 2));
    light->m_castShadow = true;
    render();
    // The wall lies 8 from the light.
    const float texel = 2 * std::tan(0.6f) * 8 / 16;
    int left = 0, right = 0;
    for (int x = 0; x < kWidth; ++x) {
        const float fromEdge = wallPoint(x, kHeight / 2, 10).x + 2;
        if (std::fabs(fromEdge) < 0.1f * texel || std::fabs(fromEdge) > texel)
            continue;
        SCOPED_TRACE(::testing::Message() << "x " << x << ", " << fromEdge / texel << " texels from the edge");
        ASSERT_GT(unshadowed[size_t(x)], 0.1f);
        if (fromEdge < 0) {
            EXPECT_LE(red(x, kHeight / 2), 0.1f * unshadowed[size_t(x)]);
            ++left;
        } else {
            EXPECT_NEAR(unshadowed[size_t(x)], red(x, kHeight / 2), kTolerance);
            ++right;
        }
    }
    EXPECT_GE(left, 5);
    EXPECT_GE(right, 5);
}

TEST_F(ShadowTest, SixFacesLandWhereOpenGLLooksThemUp)
{
    const Vec3 light(0, 0, 10);
    const int size = 64;
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(::testing::Message() << "face " << face);
        SetUp();
        // Off the face's centre towards both of its other axes.
        const Vec3 a = kCubeAxes[(face / 2 * 2 + 2) % 6], b = kCubeAxes[(face / 2 * 2 + 4) % 6];
        const Vec3 direction = (kCubeAxes[face] + a * 0.4f + b * 0.25f).normalized();
        addCaster(light + direction * 3, 0.3f, direction);
        LightEntity* point = addShadowLight(LightEntity::Point, light, Vec3(0, 0, 1), 10, size);
        render();
        ASSERT_EQ(63, point->m_visibleCubeFaces);
        const engine::TextureCubeGL* cube = lpp().getShadowRenderer()->allocShadowCubeMap(size).cube;
        for (int f = 0; f < 6; ++f) {
            std::vector<float> texels = readFace(*cube, f);
            auto nearest = std::min_element(texels.begin(), texels.end());
            if (f != face) {
                EXPECT_EQ(1.0f, *nearest) << "face " << f;
                continue;
            }
            EXPECT_NEAR(0.3f, *nearest, 1.0f / 500);
            const int i = int(nearest - texels.begin());
            const float s = 2.0f * (float(i % size) + 0.5f) / size - 1, t = 2.0f * (float(i / size) + 0.5f) / size - 1;
            const Vec3 found = cubeDirection(f, s, t).normalized();
            EXPECT_GT(core::dot(found, direction), std::cos(4.0f / size));
        }
        TearDown();
    }
}

TEST_F(ShadowTest, CubeBlurKeepsEachFaceAndClearsTheUnmasked)
{
    const int size = 16;
    engine::TextureCubeGL source(size, 1, GL_RG16), destination(size, 1, GL_RG16);
    for (int f = 0; f < 6; ++f) {
        std::vector<uint16_t> texels(size_t(2) * size * size, uint16_t(8000 * (f + 1)));
        glBindTexture(GL_TEXTURE_CUBE_MAP, source.m_name);
        glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, 0, 0, size, size, GL_RG, GL_UNSIGNED_SHORT,
                        texels.data());
    }
    const int mask = 63 & ~(1 << 2);
    lpp().getPointShadowRenderer()->blurCubeMap(&source, &destination, 0.01f, mask);
    for (int f = 0; f < 6; ++f) {
        const float expected = (mask & (1 << f)) ? 8000.0f * float(f + 1) / 65535.0f : 0.0f;
        for (float v : readFace(destination, f))
            ASSERT_NEAR(expected, v, 1.0f / 500) << "face " << f;
    }
}

// Uniform2f calls on g_invTexRes, watched while the filter runs.
std::vector<core::Vec2> s_texRes;
PFNGLUNIFORM2FPROC s_realUniform2f;
GLint s_texResLocation = -2;

TEST_F(ShadowTest, BoxBlurSpreadsOneTexelOverSevenBySeven)
{
    const int w = 64, h = 32;
    engine::Texture2DGL texture(w, h, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_RGBA);
    engine::Texture2DGL temporary(w, h, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_RGBA);
    std::vector<uint16_t> texels(size_t(2) * w * h, 0);
    texels[2 * (10 * w + 20)] = 65535;
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RG, GL_UNSIGNED_SHORT, texels.data());

    engine::BlurFilterGL& blur = *lpp().getBlurFilter();
    s_texRes.clear();
    s_texResLocation = blur.getProgram()->findUniform("g_invTexRes");
    s_realUniform2f = engine::g_gl.Uniform2f;
    engine::g_gl.Uniform2f = [](GLint location, GLfloat x, GLfloat y) {
        if (location == s_texResLocation)
            s_texRes.push_back(core::Vec2(x, y));
        s_realUniform2f(location, x, y);
    };
    glViewport(0, 0, w, h);
    blur.apply(&texture, &temporary);
    engine::g_gl.Uniform2f = s_realUniform2f;

    ASSERT_EQ(2u, s_texRes.size());
    for (const core::Vec2& r : s_texRes) {
        EXPECT_EQ(1.0f / w, r.x);
        EXPECT_EQ(1.0f / h, r.y);
    }
    std::vector<float> out = readFace(texture, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = std::abs(x - 20) <= 3 && std::abs(y - 10) <= 3;
            ASSERT_NEAR(inside ? 1.0f / 49 : 0.0f, out[size_t(y) * w + x], 1e-3f) << x << " " << y;
        }
    for (const engine::TextureGL* t : {&texture, &temporary}) {
        GLint filter = 0, wrap = 0;
        glBindTexture(GL_TEXTURE_2D, t->m_name);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(GL_LINEAR, filter);
        EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
    }

    engine::Texture2DGL other(32, 32, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    for (engine::TextureGL* bad : {static_cast<engine::TextureGL*>(nullptr), static_cast<engine::TextureGL*>(&other)}) {
        try {
            blur.apply(&texture, bad);
            ADD_FAILURE() << "no throw";
        } catch (const core::Exception& e) {
            EXPECT_STREQ("Blur temporary texture must be 64x32", e.getMessage());
        }
    }
}

// Receivers at depths 5, 15, 30 and 70 (cascades 0 to 3 with near 0.5 and far 100), side by
// side, each with a caster above and in front of it; the light falls down and forwards.
TEST_F(ShadowTest, CascadesLightEachPixelOnceAndShadowInEach)
{
    const float depths[4] = {5, 15, 30, 70};
    const float angles[4] = {-0.45f, -0.15f, 0.15f, 0.45f};
    for (int k = 0; k < 4; ++k)
        addQuad(Vec3(depths[k] * std::tan(angles[k]), 0, depths[k]), 0.12f * depths[k]);
    // Just past the near plane: cascade 0 must reach it.
    addQuad(Vec3(-0.3f, 0.15f, 0.6f), 0.05f);
    LightEntity* light = addShadowLight(LightEntity::Directional, Vec3(), Vec3(0, -1, 1), 0, 512);
    light->m_castShadow = false;
    render();
    std::vector<float> plain = testing_support::readFloatTexture(*lpp().getLightBuffer());

    light->m_castShadow = true;
    render();
    std::vector<float> shadowed = testing_support::readFloatTexture(*lpp().getLightBuffer());
    ASSERT_EQ(plain.size(), shadowed.size());
    int differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        differing += std::fabs(plain[i] - shadowed[i]) > kTolerance;
    EXPECT_EQ(0, differing);
    for (uint8_t s : readStencil())
        ASSERT_EQ(0, s);

    for (int k = 0; k < 4; ++k) {
        const float z = depths[k], x = z * std::tan(angles[k]);
        addCaster(Vec3(x, 0.1f * z, 0.8f * z), 0.05f * z);
    }
    render();
    auto probe = [&](int k) {
        const float z = depths[k], x = z * std::tan(angles[k]);
        core::Vec3 screen = camera->projectWorldPoint(Vec3(x, -0.1f * z, z));
        const int px = int(screen.x * kWidth), py = kHeight - 1 - int(screen.y * kHeight);
        return lightTexel(px, py).r;
    };
    const float unshadowed = std::sqrt(0.5f);
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(probe(k), 0.1f * unshadowed) << "cascade " << k;

    // Beyond the maximum shadow distance the receiver is lit.
    light->m_maxShadowDistance = 50;
    render();
    EXPECT_NEAR(unshadowed, probe(3), kTolerance);
    EXPECT_LE(probe(2), 0.1f * unshadowed);
}

TEST_F(ShadowTest, FaceMasksFollowTheCameraAndLimitTheWork)
{
    // Behind the camera: the faces towards its frustum are kept.
    LightEntity* light = addShadowLight(LightEntity::Point, Vec3(0, 0, -3), Vec3(0, 0, 1), 4, 32);
    addCaster(Vec3(0, 0, -1.5f), 0.3f);
    addCaster(Vec3(0, 0, -4.5f), 0.3f);
    addQuad(Vec3(0, 0, 0.8f), 3);
    light->m_visibleCubeFaces = 0;
    render();
    const int mask = light->getVisibleCubeFaces(camera.get());
    EXPECT_EQ(mask, light->m_visibleCubeFaces);
    ASSERT_TRUE(mask & (1 << 4));
    ASSERT_FALSE(mask & (1 << 5));
    EXPECT_EQ(1, engine::g_renderStats.shadowSegments);
    const engine::TextureCubeGL* cube = lpp().getShadowRenderer()->allocShadowCubeMap(32).cube;
    for (int f = 0; f < 6; ++f) {
        std::vector<float> texels = readFace(*cube, f);
        const float low = *std::min_element(texels.begin(), texels.end());
        const float high = *std::max_element(texels.begin(), texels.end());
        if (!(mask & (1 << f))) {
            EXPECT_EQ(0.0f, high) << f;
        } else {
            EXPECT_EQ(1.0f, high) << f;
            if (f == 4) {
                EXPECT_NEAR(1.5f / 4, low, 0.01f);
            }
        }
    }

    // No face: nothing at all.
    for (int f = 0; f < 6; ++f)
        light->setClipDistance(f, 0);
    light->getNode()->setPosition(Vec3(0, 0, 0.4f));
    render();
    EXPECT_EQ(0, light->getVisibleCubeFaces(camera.get()));
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
    EXPECT_EQ(0.0f, red(80, 45));
}

// A light straddling an occluder wall: the culler drops the +Z face whose pyramid lies behind it.
TEST_F(ShadowTest, OccludedFacesAreClearedAndDrawNothing)
{
    const std::vector<Vec3> points = {Vec3(-20, -20, 0), Vec3(20, -20, 0), Vec3(20, 20, 0), Vec3(-20, 20, 0)};
    core::SharedPtr<engine::Mesh> wall(new engine::Mesh(4));
    wall->setVertexArray(engine::Mesh::Position, engine::Float, 3, points.data());
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    wall->setIndices(indices, 12);
    engine::Node* node = scene->addNode();
    node->setPosition(Vec3(0, 0, 10));
    node->setRenderEntity(new engine::OccluderEntity(wall.get()));
    LightEntity* light = addShadowLight(LightEntity::Point, Vec3(2, 0, 10.2f), Vec3(0, 0, 1), 1, 32);
    addCaster(Vec3(2, 0, 9.6f), 0.1f);
    addCaster(Vec3(2, 0, 10.7f), 0.1f);
    renderer().m_occlusionCulling = true;
    render();
    renderer().m_occlusionCulling = false;
    const int faces = light->getVisibleCubeFaces(camera.get());
    ASSERT_TRUE(faces & 16);
    EXPECT_EQ(faces & ~16, light->m_visibleCubeFaces);
    EXPECT_EQ(1, engine::g_renderStats.shadowSegments);
    const engine::TextureCubeGL* cube = lpp().getShadowRenderer()->allocShadowCubeMap(32).cube;
    for (int f = 0; f < 6; ++f) {
        std::vector<float> texels = readFace(*cube, f);
        const float low = *std::min_element(texels.begin(), texels.end());
        const float high = *std::max_element(texels.begin(), texels.end());
        EXPECT_EQ(f == 4 ? 0.0f : 1.0f, high) << f;
        if (f == 5) {
            EXPECT_NEAR(0.6f, low, 0.01f);
        }
    }
}

TEST_F(ShadowTest, PoolsArePrefilledLoggedOnceAndShared)
{
    DebugCapture capture;
    engine::LightPrePassRendererGL fresh(renderer().getContext(), 16, 16);
    std::string lines;
    for (size_t at = 0; (at = capture.text().find("alloc", at)) != std::string::npos;) {
        const size_t end = capture.text().find('\n', at);
        lines += capture.text().substr(at, end + 1 - at);
        at = end;
    }
    EXPECT_EQ("alloc shadow map 1024 (10)\nalloc temp shadow map 1024 (10)\nalloc shadow depth buffer 1024 (10)\n"
              "alloc shadow cube map 16 (4)\nalloc temp shadow cube map 16 (4)\n"
              "alloc shadow cube map 32 (5)\nalloc temp shadow cube map 32 (5)\n"
              "alloc shadow cube map 64 (6)\nalloc temp shadow cube map 64 (6)\n"
              "alloc shadow cube map 128 (7)\nalloc temp shadow cube map 128 (7)\n"
              "alloc shadow cube map 256 (8)\nalloc temp shadow cube map 256 (8)\n",
              lines);
    capture.clear();
    const engine::ShadowMapPair first = fresh.getShadowRenderer()->allocShadowMap(512);
    EXPECT_EQ("alloc shadow map 512 (9)\nalloc temp shadow map 512 (9)\n", capture.text());
    capture.clear();
    const engine::ShadowMapPair again = fresh.getShadowRenderer()->allocShadowMap(512);
    EXPECT_EQ(first.map, again.map);
    EXPECT_EQ(first.temporary, again.temporary);
    EXPECT_EQ(first.map->m_name, again.map->m_name);
    EXPECT_EQ(fresh.getShadowRenderer()->allocShadowDepthBuffer(1024), fresh.getShadowRenderer()->allocShadowDepthBuffer(1024));
    EXPECT_EQ("", capture.text());
    for (int size : {0, 300, 8192, -16}) {
        try {
            fresh.getShadowRenderer()->allocShadowCubeMap(size);
            ADD_FAILURE() << size;
        } catch (const core::Exception& e) {
            EXPECT_EQ("Invalid shadow map size " + std::to_string(size), std::string(e.getMessage()));
        }
        EXPECT_THROW(fresh.getShadowRenderer()->allocShadowMap(size), core::Exception);
        EXPECT_THROW(fresh.getShadowRenderer()->allocShadowDepthBuffer(size), core::Exception);
    }
}

TEST_F(ShadowTest, TwoSpotLightsShareOneMapInAFrame)
{
    addQuad(Vec3(0, 0, 10), 20);
    // Mirror images of one light and caster about x = 0; each light reaches the other's umbra.
    const Vec3 lights[2] = {Vec3(-1.5f, 0, 6), Vec3(1.5f, 0, 6)};
    const Vec3 casters[2] = {Vec3(-1.25f, 0, 8), Vec3(1.25f, 0, 8)};
    LightEntity* spots[2];
    for (int i = 0; i < 2; ++i) {
        addCaster(casters[i], 0.3f);
        spots[i] = addShadowLight(LightEntity::Spot, lights[i], Vec3(0, 0, 1), 8, 64);
        spots[i]->setSpotAngle(1.6f);
    }
    int umbra[2];
    for (int i = 0; i < 2; ++i) {
        const Vec3 wall = lights[i] + (casters[i] - lights[i]) * 2.0f;
        umbra[i] = int(camera->projectWorldPoint(wall).x * kWidth);
    }
    render();
    const float both[2] = {red(umbra[0], 45), red(umbra[1], 45)};
    {
        DebugCapture capture;
        render();
        EXPECT_EQ(0, capture.count("alloc"));
    }
    EXPECT_EQ(both[0], red(umbra[0], 45));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Without light i: its own umbra keeps its value, the other umbra loses light i.
        spots[i]->m_lightColor = Vec3(0, 0, 0);
        render();
        EXPECT_NEAR(both[i], red(umbra[i], 45), kTolerance);
        EXPECT_GT(both[1 - i] - red(umbra[1 - i], 45), 0.1f);
        spots[i]->m_lightColor = Vec3(1, 1, 1);
    }
}

// Outside a frame (a bake, a tool) the spot map gathers its casters with the camera it is given.
TEST_F(ShadowTest, ASpotMapOutsideAFrameGathersWithItsCamera)
{
    addQuad(Vec3(0, 0, 10), 20);
    addCaster(Vec3(0, 0, 8), 0.5f);
    LightEntity* light = addShadowLight(LightEntity::Spot, Vec3(0, 0, 6), Vec3(0, 0, 1), 12, 16);
    light->setSpotAngle(1.2f);
    engine::ShadowRendererGL& shadows = *lpp().getShadowRenderer();
    const engine::ShadowMapPair maps = shadows.allocShadowMap(16);
    shadows._RenderSpotLightShadowMap(light, camera.get(), maps.map, shadows.allocShadowDepthBuffer(16), false);
    const std::vector<float> depth = readFace(*maps.map, 0);
    // The caster's centre lies 2 of the range 12 from the light; an empty map reads 1.
    EXPECT_NEAR(2.0f / 12.0f, depth[8 * 16 + 8], 0.01f);
}

TEST_F(ShadowTest, MendedEdgeCases)
{
    addQuad(Vec3(0, 0, 10), 20);
    addCaster(kCaster, 0.4f);
    LightEntity* spot = addShadowLight(LightEntity::Spot, kLight, kCaster - kLight, 12, 64);
    spot->setSpotAngle(1.6f);
    spot->m_castShadow = false;
    render();
    const float umbra = red(kUmbra[0], kUmbra[1]);
    spot->m_castShadow = true;
    // Sizes outside the pools' powers of two round up within 16..4096.
    for (int size : {0, -5, 300, 4096, 1 << 30}) {
        SCOPED_TRACE(size);
        spot->m_shadowMapSize = size;
        render();
        EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * umbra);
    }
    spot->m_shadowMapSize = 64;

    // A map of the wrong kind is not sampled: the light renders a live one.
    core::SharedPtr<engine::RenderableTexture> cube(new engine::RenderableTextureGL(new engine::TextureCubeGL(16, 1, GL_RG16)));
    spot->setStaticShadowMap(cube.get());
    render();
    EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * umbra);
    spot->setStaticShadowMap(nullptr);
    spot->setLightType(LightEntity::Point);
    spot->m_castShadow = false;
    render();
    const float pointUmbra = red(kUmbra[0], kUmbra[1]);
    spot->m_castShadow = true;
    core::SharedPtr<engine::RenderableTexture> flat(new engine::RenderableTextureGL(
        new engine::Texture2DGL(16, 16, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA)));
    spot->setStaticShadowMap(flat.get());
    render();
    EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * pointUmbra);
    spot->setStaticShadowMap(nullptr);
    scene->removeNode(spot->getNode(), false);

    // Inverse culling leaves a single-sided caster its shadow; the cull mode comes back.
    LightEntity* sun = addShadowLight(LightEntity::Directional, Vec3(), kCaster - kLight, 0, 512);
    addCaster(Vec3(-3, 0, 8), 0.4f, Vec3(0, 0, 1), false);
    sun->m_castShadow = false;
    camera->setInverseCulling(true);
    render();
    const float sunPlain = red(kUmbra[0], kUmbra[1]);
    const core::Vec3 behindSingle = camera->projectWorldPoint(Vec3(-4, 0, 10));
    const int singleX = int(behindSingle.x * kWidth);
    const float singlePlain = red(singleX, 45);
    sun->m_castShadow = true;
    render();
    EXPECT_LE(red(singleX, 45), 0.1f * singlePlain);
    EXPECT_LE(red(kUmbra[0], kUmbra[1]), 0.1f * sunPlain);
    GLint mode = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &mode);
    EXPECT_EQ(GL_BACK, mode);
    camera->setInverseCulling(false);
    sun->m_castShadow = false;
}

TEST_F(ShadowTest, DegenerateLightsLightWithoutAMap)
{
    addQuad(Vec3(0, 0, 10), 20);
    addCaster(kCaster, 0.4f);
    const struct
    {
        int type;
        float range, angle, distance;
    } rows[] = {{LightEntity::Directional, 0, 0, 0},      {LightEntity::Directional, 0, 0, -5},
                {LightEntity::Directional, 0, 0, NAN},    {LightEntity::Point, 0.05f, 0, 100},
                {LightEntity::Spot, 0.05f, 1, 100},       {LightEntity::Spot, 12, 0, 100},
                {LightEntity::Spot, 12, 3.1415927f, 100}, {LightEntity::Spot, 12, INFINITY, 100},
                {LightEntity::Point, 1e30f, 0, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.type << " " << row.range << " " << row.angle << " " << row.distance);
        LightEntity* light = addShadowLight(row.type, kLight, kCaster - kLight, row.range, 64);
        light->setSpotAngle(row.angle);
        light->m_maxShadowDistance = row.distance;
        ASSERT_NO_THROW(render());
        for (float v : testing_support::readFloatTexture(*lpp().getLightBuffer()))
            ASSERT_TRUE(std::isfinite(v));
        scene->removeNode(light->getNode(), false);
    }
}

TEST_F(ShadowTest, PointBakeReportsEachWall)
{
    buildRoom();
    roomLight->setClipDistance(3, 0);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, distances));
    ASSERT_TRUE(baked.get());
    const float expected[6] = {2, 3, 4, 0, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], distances[f], 0.01f * expected[f] + 1e-6f) << f;
    engine::TextureGL* cube = static_cast<engine::RenderableTextureGL*>(baked.get())->getTexture();
    EXPECT_EQ(GLenum(GL_TEXTURE_CUBE_MAP), cube->m_target);
    for (float v : readFace(*cube, 3))
        ASSERT_EQ(0.0f, v);

    // A wall without the static flag casts nothing into the bake.
    roomWalls[0]->setFlag(engine::MeshEntity::StaticShadow, false);
    core::ScopedPtr<engine::RenderableTexture> again(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, distances));
    EXPECT_NEAR(10.0f, distances[0], 0.1f);

    // Without an output nothing is read back.
    static int reads;
    reads = 0;
    static PFNGLGETTEXIMAGEPROC real;
    real = engine::g_gl.GetTexImage;
    engine::g_gl.GetTexImage = [](GLenum t, GLint l, GLenum f, GLenum ty, void* p) {
        ++reads;
        real(t, l, f, ty, p);
    };
    core::ScopedPtr<engine::RenderableTexture> quiet(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, nullptr));
    engine::g_gl.GetTexImage = real;
    EXPECT_TRUE(quiet.get());
    EXPECT_EQ(0, reads);
}

TEST_F(ShadowTest, SpotBakeAndTheRefusedArguments)
{
    buildRoom();
    roomLight->setLightType(LightEntity::Spot);
    roomLight->setSpotAngle(1.5707964f);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(renderer().renderStaticShadowMap(roomLight, 32, 0, 0, distances));
    EXPECT_EQ(GLenum(GL_TEXTURE_2D), static_cast<engine::RenderableTextureGL*>(baked.get())->getTexture()->m_target);
    EXPECT_NEAR(6.0f, distances[0], 0.06f);
    EXPECT_EQ(-1.0f, distances[1]);

    for (int size : {0, 3, 4096, -2}) {
        try {
            renderer().renderStaticShadowMap(roomLight, size, 0, 0, nullptr);
            ADD_FAILURE() << size;
        } catch (const core::Exception& e) {
            EXPECT_STREQ("invalid shadow map size", e.getMessage());
        }
    }
    // Degenerate lights bake nothing and report 0.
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
        core::ScopedPtr<engine::RenderableTexture> none(renderer().renderStaticShadowMap(roomLight, 16, 0, 0, out));
        ASSERT_TRUE(none.get());
        for (int f = 0; f < (row.type == LightEntity::Point ? 6 : 1); ++f)
            EXPECT_EQ(0.0f, out[f]) << f;
    }

    LightEntity loose(LightEntity::Point);
    try {
        renderer().renderStaticShadowMap(&loose, 64, 0, 0, nullptr);
        ADD_FAILURE();
    } catch (const core::Exception& e) {
        EXPECT_STREQ("Cannot bake the shadow map of a light outside a scene", e.getMessage());
    }
}

TEST_F(ShadowTest, BakedCubeReplacesTheLiveMap)
{
    buildRoom();
    const core::Vec3 shadow = kRoomLight + (roomPillar->getNode()->getLocalToWorldMatrix().translation() - kRoomLight) *
                                               (6.0f / 3.5f);
    const core::Vec3 screen = camera->projectWorldPoint(shadow);
    const int x = int(screen.x * kWidth);
    render();
    const float liveUmbra = red(x, 45), liveLit = red(80, 45);
    EXPECT_LT(liveUmbra, 0.1f * liveLit);

    roomLight->renderStaticShadowMap(64, 0, 0, true);
    ASSERT_TRUE(roomLight->getStaticShadowMap());
    const float expected[6] = {2, 3, 4, 5, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], roomLight->getClipDistance(f), 0.01f * expected[f]) << f;
    DebugCapture capture;
    render();
    EXPECT_EQ(0, capture.count("alloc"));
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
    EXPECT_LT(red(x, 45), 0.1f * liveLit);
    EXPECT_NEAR(liveLit, red(80, 45), kTolerance);
}

// The bake's framebuffer refused: the exception passes, and the result, the winding and the cull
// mode do not stay behind.
GLuint s_firstTexture;
PFNGLGENTEXTURESPROC s_realGenTextures;
PFNGLCHECKFRAMEBUFFERSTATUSPROC s_realStatus;

TEST_F(ShadowTest, FailedBakeLeavesNothingBehind)
{
    buildRoom();
    s_firstTexture = 0;
    s_realGenTextures = engine::g_gl.GenTextures;
    s_realStatus = engine::g_gl.CheckFramebufferStatus;
    engine::g_gl.GenTextures = [](GLsizei n, GLuint* names) {
        s_realGenTextures(n, names);
        if (!s_firstTexture)
            s_firstTexture = names[0];
    };
    engine::g_gl.CheckFramebufferStatus = [](GLenum) -> GLenum { return GL_FRAMEBUFFER_UNSUPPORTED; };
    glCullFace(GL_FRONT);
    std::string message;
    try {
        renderer().renderStaticShadowMap(roomLight, 64, 0, 0, nullptr);
    } catch (const core::Exception& e) {
        message = e.getMessage();
    }
    engine::g_gl.GenTextures = s_realGenTextures;
    engine::g_gl.CheckFramebufferStatus = s_realStatus;
    EXPECT_EQ("Could not set render targets (glCheckFramebufferStatus returned " +
                  std::to_string(GL_FRAMEBUFFER_UNSUPPORTED) + ")",
              message);
    ASSERT_NE(0u, s_firstTexture);
    EXPECT_FALSE(glIsTexture(s_firstTexture));
    GLint front = 0, cull = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    EXPECT_EQ(GL_CW, front);
    EXPECT_EQ(GL_FRONT, cull);
    glCullFace(GL_BACK);
}

} // namespace

namespace {

// The golden shadowed scene through a render target.
TEST_F(ShadowTest, GoldenFrame)
{
    const int w = testing_support::ShadowsScene::kWidth, h = testing_support::ShadowsScene::kHeight;
    renderer().resizeRenderBuffers(w, h);
    renderer().setViewport(0, 0, w, h);
    testing_support::ShadowsScene golden;
    golden.build(renderer());
    std::unique_ptr<engine::RenderableTexture> target(renderer().createRenderBuffer(w, h, 0));
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), target.get(), -1);
    EXPECT_TRUE(testing_support::matchesGolden(readTarget(*target), "shadows_scene"));
}

} // namespace
