// The Direct3D 9 ambient-occlusion filter on analytic geometry buffers (a wall facing the camera,
// a 90-degree crease), written through LockRect of a system-memory texture and UpdateTexture,
// over a constant frame buffer; the frame buffer is read back and compared with what the wall
// and the crease must give. Also the rotation texture under the strict layer's padded pitches,
// the format fallbacks, the renderer's wiring (every-frame depth copy, debug view 8) and the
// shader contract.
#include "core/src/Exception"
#include "core/src/Half"
#include "d3d/ComPtr.h"
#include "d3d/ShaderConstantTable.h"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/SSAOFilterD3D9.h"
#include "engine/render/SSAOParams.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using engine::SSAOFilterD3D9;

const float kDepth = 10.0f;
// The frame buffer's constant colour before the filter.
const uint8_t kFrameGrey = 200;

class SSAOFilterD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    SSAOFilterD3D9Test() { notebookMode = false; }

    SSAOFilterD3D9* filter() const { return renderer->getSSAOFilterD3D9(); }
    d3d::Texture2D* frameBuffer() const { return renderer->getLightPrePassRenderer()->getFrameBuffer(); }

    // The view ray at unit depth of pixel (x, y): Direct3D samples pixel i at NDC 2 i / w - 1.
    core::Vec3 rayAt(int x, int y, int width, int height) const
    {
        const float ndcX = 2.0f * float(x) / float(width) - 1.0f;
        const float ndcY = 1.0f - 2.0f * float(y) / float(height);
        const core::Vec4 p = core::Vec4(ndcX, ndcY, 0, 1) * camera->getInverseProjectionMatrix();
        return core::Vec3(p.x / p.z, p.y / p.z, 1.0f);
    }

    // An A16B16G16R16F default-pool texture of (normal, view depth) texels.
    d3d::Texture2D* geometryFixture(int width, int height, const std::function<core::Vec4(int, int)>& texel)
    {
        d3d::Texture2D staging(width, height, 1, d3d9::Format::A16B16G16R16F, 0, d3d9::Pool::SystemMem);
        const d3d9::LockedRect9 locked = staging.lockRect(0);
        for (int y = 0; y < height; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
            for (int x = 0; x < width; ++x) {
                const core::Vec4 v = texel(x, y);
                const float values[4] = {v.x, v.y, v.z, v.w};
                for (int c = 0; c < 4; ++c) {
                    core::Half h;
                    h.fromFloat(values[c]);
                    row[4 * x + c] = h.bits;
                }
            }
        }
        staging.unlockRect(0);
        fixtures.emplace_back(new d3d::Texture2D(width, height, 1, d3d9::Format::A16B16G16R16F, 0, d3d9::Pool::Default));
        EXPECT_EQ(d3d9::D3D_OK, device()->updateTexture(staging.getD3DTexture(), fixtures.back()->getD3DTexture()));
        return fixtures.back().get();
    }

    d3d::Texture2D* wall(int width = kWidth, int height = kHeight)
    {
        return geometryFixture(width, height, [](int, int) { return core::Vec4(0, 0, -1, kDepth); });
    }

    // Two walls meeting at 90 degrees along the vertical line x = 0, z = kDepth, both facing the
    // camera: the corner lies farthest, in the middle column.
    d3d::Texture2D* crease(int width = kWidth, int height = kHeight)
    {
        return geometryFixture(width, height, [this, width, height](int x, int y) {
            const core::Vec3 ray = rayAt(x, y, width, height);
            const float depth = kDepth / (1.0f + std::fabs(ray.x));
            const float side = ray.x < 0 ? 1.0f : -1.0f;
            return core::Vec4(side * 0.70710678f, 0, -0.70710678f, depth);
        });
    }

    // The frame buffer cleared to grey, then the filter's two steps within the whole target.
    void runFilter(SSAOFilterD3D9& ssao, d3d::Texture2D* geometry, bool applyOcclusion = true)
    {
        renderer->beginRender();
        engine::RenderContextD3D9& c = *context();
        c.getDevice()->setRenderTarget(0, frameBuffer(), 0);
        const uint8_t grey[4] = {kFrameGrey, kFrameGrey, kFrameGrey, 255};
        c.getDevice()->clear(grey, 1);
        const int w = geometry->getWidth(), h = geometry->getHeight();
        ssao.downscaleDepth(geometry, 0, 0, w, h);
        if (applyOcclusion)
            ssao.apply(camera.get(), geometry, frameBuffer(), 0, 0, w, h);
        c.setVertexShader(nullptr);
        c.setPixelShader(nullptr);
        renderer->endRender();
    }

    // Red of each texel of an 8- or 10-bit colour target, 0..1, row 0 on top.
    std::vector<float> readRed(d3d::Texture2D* texture)
    {
        d3d::ComPtr<d3d9::Surface9> surface(texture->getSurfaceLevel(0));
        d3d::ComPtr<d3d9::Surface9> copy;
        EXPECT_EQ(d3d9::D3D_OK, device()->createOffscreenPlainSurface(texture->getWidth(), texture->getHeight(),
                                                                      texture->getFormat(), d3d9::Pool::SystemMem,
                                                                      copy.receive(), nullptr));
        EXPECT_EQ(d3d9::D3D_OK, device()->getRenderTargetData(surface.get(), copy.get()));
        d3d9::LockedRect9 locked;
        EXPECT_EQ(d3d9::D3D_OK, copy->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly));
        const bool tenBits = texture->getFormat() == d3d9::Format::A2R10G10B10;
        std::vector<float> out;
        for (int y = 0; y < texture->getHeight(); ++y) {
            const uint32_t* row =
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
            for (int x = 0; x < texture->getWidth(); ++x)
                out.push_back(tenBits ? float((row[x] >> 20) & 1023) / 1023.0f : float((row[x] >> 16) & 255) / 255.0f);
        }
        copy->unlockRect();
        return out;
    }

    // The first channel of a float target, row 0 on top.
    std::vector<float> readFirstChannel(d3d::Texture2D* texture)
    {
        d3d::ComPtr<d3d9::Surface9> surface(texture->getSurfaceLevel(0));
        d3d::ComPtr<d3d9::Surface9> copy;
        EXPECT_EQ(d3d9::D3D_OK, device()->createOffscreenPlainSurface(texture->getWidth(), texture->getHeight(),
                                                                      texture->getFormat(), d3d9::Pool::SystemMem,
                                                                      copy.receive(), nullptr));
        EXPECT_EQ(d3d9::D3D_OK, device()->getRenderTargetData(surface.get(), copy.get()));
        d3d9::LockedRect9 locked;
        EXPECT_EQ(d3d9::D3D_OK, copy->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly));
        const int channels = texture->getFormat() == d3d9::Format::R16F ? 1
                             : texture->getFormat() == d3d9::Format::G16R16F ? 2
                                                                              : 4;
        std::vector<float> out;
        for (int y = 0; y < texture->getHeight(); ++y) {
            const uint16_t* row =
                reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
            for (int x = 0; x < texture->getWidth(); ++x)
                out.push_back(core::Half(row[x * channels]).toFloat());
        }
        copy->unlockRect();
        return out;
    }

    float frameAt(const std::vector<float>& red, int x, int y) const
    {
        return red[size_t(y * frameBuffer()->getWidth() + x)] / (float(kFrameGrey) / 255.0f);
    }

    void TearDown() override
    {
        fixtures.clear();
        RendererD3D9Test::TearDown();
    }

    std::vector<std::unique_ptr<d3d::Texture2D>> fixtures;
};

TEST_F(SSAOFilterD3D9Test, AWallFacingTheCameraKeepsTheFrameBuffer)
{
    runFilter(*filter(), wall());
    const std::vector<float> red = readRed(frameBuffer());
    float lowest = 1.0f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            lowest = std::min(lowest, frameAt(red, x, y));
    EXPECT_GE(lowest, 0.97f);
}

// The crease darkens its column more than a point 20 pixels aside, the more so at the higher
// intensity; intensity 0, and an intensity that is not finite, leave the frame buffer as it was.
TEST_F(SSAOFilterD3D9Test, TheCreaseDarkensWithTheIntensity)
{
    d3d::Texture2D* geometry = crease();
    const int cx = kWidth / 2, cy = kHeight / 2;
    const float intensities[5] = {0.5f, 1.0f, 0.0f, std::nanf(""), INFINITY};
    float creaseAt[5] = {}, asideAt[5] = {};
    for (int i = 0; i < 5; ++i) {
        filter()->m_intensity = intensities[i];
        runFilter(*filter(), geometry);
        const std::vector<float> red = readRed(frameBuffer());
        creaseAt[i] = frameAt(red, cx, cy);
        asideAt[i] = frameAt(red, cx + 20, cy);
        if (i < 2)
            continue;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_NEAR(float(kFrameGrey) / 255.0f, red[size_t(y * kWidth + x)], 1.0f / 1024.0f)
                    << "intensity " << intensities[i] << " at " << x << ", " << y;
            }
        }
    }
    EXPECT_LT(creaseAt[0], asideAt[0]);
    EXPECT_LT(creaseAt[1], asideAt[1]);
    EXPECT_LT(creaseAt[1], creaseAt[0]);
    EXPECT_LT(creaseAt[1], 0.9f);
}

// Quality 0 (and below) takes ssao_ps with 8 samples, above 0 ssao_high_ps with 17: two
// different occlusions of the crease, both darker than the plain walls.
TEST_F(SSAOFilterD3D9Test, QualitySelectsThePlainOrTheHighQualityShader)
{
    EXPECT_EQ(core::String("ssao_ps"), filter()->getPixelShader(SSAOFilterD3D9::OcclusionPS)->getEntryPoint());
    EXPECT_EQ(core::String("ssao_high_ps"),
              filter()->getPixelShader(SSAOFilterD3D9::HighQualityOcclusionPS)->getEntryPoint());
    d3d::Texture2D* geometry = crease();
    const int qualities[4] = {0, -2, 1, 5};
    std::vector<float> occlusion[4];
    float darkest[4];
    for (int i = 0; i < 4; ++i) {
        filter()->m_quality = qualities[i];
        runFilter(*filter(), geometry);
        occlusion[i] = readFirstChannel(filter()->getOcclusionTexture());
        darkest[i] = frameAt(readRed(frameBuffer()), kWidth / 2, kHeight / 2);
        EXPECT_LT(darkest[i], 0.95f) << "quality " << qualities[i];
    }
    EXPECT_EQ(occlusion[0], occlusion[1]);
    EXPECT_EQ(occlusion[2], occlusion[3]);
    EXPECT_NE(occlusion[0], occlusion[2]);
}

// After resize the three targets, "g_invScreenSize" and the crease's place follow the new size.
TEST_F(SSAOFilterD3D9Test, ResizeRemakesTheTargetsAtTheNewSize)
{
    const int w = kWidth / 2, h = kHeight / 2;
    renderer->resizeRenderBuffers(w, h);
    camera.reset(new engine::Camera(1.2f, float(h) / float(w), 0.5f, 100.0f));
    for (d3d::Texture2D* t : {filter()->getDepthTexture(), filter()->getOcclusionTexture(), filter()->getBlurTexture()}) {
        EXPECT_EQ(w, t->getWidth());
        EXPECT_EQ(h, t->getHeight());
    }
    runFilter(*filter(), crease(w, h));
    const d3d::ShaderConstant* invSize =
        filter()->getPixelShader(SSAOFilterD3D9::BlurYPS)->getConstantTable()->find("g_invScreenSize");
    ASSERT_NE(nullptr, invSize);
    EXPECT_FLOAT_EQ(1.0f / float(w), invSize->data[0]);
    EXPECT_FLOAT_EQ(1.0f / float(h), invSize->data[1]);
    const std::vector<float> red = readRed(frameBuffer());
    EXPECT_LT(frameAt(red, w / 2, h / 2), frameAt(red, w / 2 + 10, h / 2));
    EXPECT_LT(frameAt(red, w / 2, h / 2), 0.9f);
}

// The depth texture takes the first of R16F, G16R16F, A16B16G16R16F the device renders to, the
// other two the first of G16R16F, A16B16G16R16F; the picture does not depend on the choice.
TEST_F(SSAOFilterD3D9Test, FormatsFallBackWithTheSameResult)
{
    using F = d3d9::Format;
    runFilter(*filter(), crease());
    const std::vector<float> reference = readRed(frameBuffer());
    EXPECT_EQ(F::R16F, filter()->getDepthTexture()->getFormat());
    EXPECT_EQ(F::G16R16F, filter()->getOcclusionTexture()->getFormat());

    struct Row
    {
        std::vector<F::Type> refused;
        F::Type depth, occlusion;
    };
    const Row rows[] = {
        {{F::R16F}, F::G16R16F, F::G16R16F},
        {{F::R16F, F::G16R16F}, F::A16B16G16R16F, F::A16B16G16R16F},
    };
    for (const Row& row : rows) {
        for (F::Type f : row.refused)
            control()->overrideFormat(f, d3d9::D3DERR_NOTAVAILABLE);
        SSAOFilterD3D9 ssao(context());
        control()->clearFormatOverrides();
        EXPECT_EQ(row.depth, ssao.getDepthTexture()->getFormat());
        EXPECT_EQ(row.occlusion, ssao.getOcclusionTexture()->getFormat());
        EXPECT_EQ(row.occlusion, ssao.getBlurTexture()->getFormat());
        runFilter(ssao, crease());
        EXPECT_EQ(reference, readRed(frameBuffer())) << row.refused.size() << " refused";
    }

    control()->overrideFormat(F::G16R16F, d3d9::D3DERR_NOTAVAILABLE);
    control()->overrideFormat(F::A16B16G16R16F, d3d9::D3DERR_NOTAVAILABLE);
    try {
        SSAOFilterD3D9 ssao(context());
        ADD_FAILURE() << "built without a format";
    } catch (const core::Exception& e) {
        EXPECT_EQ(0u, std::string(e.getMessage()).find("No suitable render target format was found ("))
            << e.getMessage();
    }
    control()->clearFormatOverrides();
}

// Rows written through the locked pitch (the strict layer pads it): every texel reads back as
// the shared angles in D3DCOLOR order, A = R = e(c), G = e(-s), B = e(s).
TEST_F(SSAOFilterD3D9Test, RotationTexelsFollowTheSharedAnglesUnderPaddedPitches)
{
    d3d::Texture2D* rotation = filter()->getRotationTexture();
    ASSERT_EQ(4, rotation->getWidth());
    EXPECT_EQ(d3d9::Pool::Managed, rotation->getPool());
    uint8_t bytes[64];
    engine::ssaoRotationTexels(bytes);
    const d3d9::LockedRect9 locked = rotation->lockRect(0);
    EXPECT_GT(locked.pitch, 16) << "the strict layer pads pitches";
    for (int i = 0; i < 16; ++i) {
        uint32_t texel;
        std::memcpy(&texel, static_cast<const uint8_t*>(locked.bits) + (i / 4) * locked.pitch + (i % 4) * 4, 4);
        const uint8_t* t = bytes + 4 * i;
        EXPECT_EQ(uint32_t(t[3]) << 24 | uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2], texel) << "texel " << i;
    }
    // Index 0 is angle 0: e(1) = 255, e(0) = 127.
    uint32_t first;
    std::memcpy(&first, locked.bits, 4);
    EXPECT_EQ(0xFFFF7F7Fu, first);
    rotation->unlockRect(0);
}

// The renderer copies the depth every light pre-pass frame, ambient occlusion on or off, and
// flag 8 shows the occlusion (visibility 1 on a wall, the missing channels 1: white).
TEST_F(SSAOFilterD3D9Test, TheFrameCopiesDepthEveryFrameAndFlagEightShowsTheOcclusion)
{
    EXPECT_EQ(filter(), renderer->getSSAOFilter());
    addQuad(core::Vec3(0, 0, kDepth), 30);
    addLight(engine::LightEntity::Directional, core::Vec3(), {0.5f, 0.5f, 0.5f});
    renderer->m_ambientOcclusion = false;
    const core::Image plain = frame();
    const std::vector<float> depth = readFirstChannel(filter()->getDepthTexture());
    EXPECT_NEAR(kDepth, depth[size_t(kHeight / 2 * kWidth + kWidth / 2)], 0.01f);

    renderer->m_ambientOcclusion = true;
    const core::Image occluded = frame();
    EXPECT_NEAR(testing_support::channel(plain, kWidth / 2, kHeight / 2, 0),
                testing_support::channel(occluded, kWidth / 2, kHeight / 2, 0), 3);
    renderer->setDebugFlag(8, true);
    const core::Image view = frame();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(255, testing_support::channel(view, kWidth / 2, kHeight / 2, c)) << c;

    notebookMode = true;
    makeRenderer(kWidth, kHeight);
    EXPECT_EQ(nullptr, renderer->getSSAOFilter());
    EXPECT_EQ(nullptr, renderer->getFXAAIntermediate());
}

TEST(SSAOShaderContract, EveryEntryPointDeclaresTheNamesTheFilterWrites)
{
    const std::vector<std::string> blur = {"g_ssaoBuffer", "g_threshold", "g_offset", "g_invScreenSize"};
    const std::vector<std::string> occlusion = {"g_geometryBuffer", "g_depthBuffer", "g_rotTex",
                                                "g_invProjectionMatrix", "g_invNear", "g_samples", "g_pixRadius",
                                                "g_screenToView", "g_invScreenSize", "g_ssaoIntensity"};
    const testing_support::ShaderContractRow rows[] = {
        {"ssao.hlsl", "downscale_depth_vs", "vs_3_0", {}, {}},
        {"ssao.hlsl", "downscale_depth_ps", "ps_3_0", {}, {"g_geometryBuffer", "g_invScreenSize"}},
        {"ssao.hlsl", "ssao_vs", "vs_3_0", {}, {}},
        {"ssao.hlsl", "ssao_ps", "ps_3_0", {}, occlusion},
        {"ssao.hlsl", "ssao_high_ps", "ps_3_0", {}, occlusion},
        {"ssao.hlsl", "blur_vs", "vs_3_0", {}, {}},
        {"ssao.hlsl", "blurX_ps", "ps_3_0", {}, blur},
        {"ssao.hlsl", "blurY_ps", "ps_3_0", {}, blur},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row)) << row.entryPoint;
}

} // namespace
