// The Direct3D 9 post filters at 1280 x 720 against the minimal full-screen pass of
// MinimalPassD3D9.h: SSAO (downscaleDepth and apply, quality 0 and 1) over a geometry buffer of
// a wall with a crease, and FXAA of an A8R8G8B8 image into another. On the layer's off-screen
// device (Mesa's llvmpipe), each iteration one scene ended by glFinish. The GL figures of the
// same passes are postfiltersgl_bench's.
#include "core/src/Half"
#include "engine/d3d9/FXAAFilterD3D9.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/SSAOFilterD3D9.h"
#include "engine/scene/Camera.h"

#include "MinimalPassD3D9.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

const int kWidth = 1280;
const int kHeight = 720;

struct Rig
{
    Rig()
        : renderer(bench::postFilterRendererD3D9(kWidth, kHeight)),
          context(*renderer.getContext()),
          minimal(&context, kWidth, kHeight),
          camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f),
          geometry(kWidth, kHeight, 1, d3d9::Format::A16B16G16R16F, 0, d3d9::Pool::Default),
          image(kWidth, kHeight, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Default),
          fxaaTarget(kWidth, kHeight, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default)
    {
        // The planes z - x = 5 and z + x = 5 in view space, their edge in the middle.
        d3d::Texture2D staging(kWidth, kHeight, 1, d3d9::Format::A16B16G16R16F, 0, d3d9::Pool::SystemMem);
        const d3d9::LockedRect9 locked = staging.lockRect(0);
        const float r = 0.70710678f, tanHalf = 0.68413681f;
        for (int y = 0; y < kHeight; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
            for (int x = 0; x < kWidth; ++x) {
                const float rx = (float(x) / kWidth * 2 - 1) * tanHalf;
                const float texel[4] = {rx < 0 ? r : -r, 0, -r, 5 / (1 + std::fabs(rx))};
                for (int c = 0; c < 4; ++c) {
                    core::Half h;
                    h.fromFloat(texel[c]);
                    row[4 * x + c] = h.bits;
                }
            }
        }
        staging.unlockRect(0);
        context.getDevice9()->updateTexture(staging.getD3DTexture(), geometry.getD3DTexture());

        // Stripes four pixels wide, an edge for FXAA in every fourth column.
        d3d::Texture2D stripes(kWidth, kHeight, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::SystemMem);
        const d3d9::LockedRect9 lockedStripes = stripes.lockRect(0);
        for (int y = 0; y < kHeight; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lockedStripes.bits) + y * lockedStripes.pitch);
            for (int x = 0; x < kWidth; ++x)
                row[x] = ((x + y) / 4) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
        }
        stripes.unlockRect(0);
        context.getDevice9()->updateTexture(stripes.getD3DTexture(), image.getD3DTexture());
    }

    engine::RendererD3D9& renderer;
    engine::RenderContextD3D9& context;
    bench::MinimalPassD3D9 minimal;
    engine::Camera camera;
    d3d::Texture2D geometry;
    d3d::Texture2D image;
    d3d::Texture2D fxaaTarget;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void BM_MinimalFullscreenPassD3D9(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state)
        r.minimal.run();
}

// Argument: the quality.
void BM_SSAOD3D9(benchmark::State& state)
{
    Rig& r = rig();
    engine::SSAOFilterD3D9& ssao = *r.renderer.getSSAOFilterD3D9();
    d3d::Texture2D* frameBuffer = r.renderer.getLightPrePassRenderer()->getFrameBuffer();
    ssao.m_quality = int(state.range(0));
    for (auto _ : state) {
        r.context.beginScene();
        ssao.downscaleDepth(&r.geometry, 0, 0, kWidth, kHeight);
        ssao.apply(&r.camera, &r.geometry, frameBuffer, 0, 0, kWidth, kHeight);
        r.context.endScene();
        glFinish();
    }
}

void BM_FXAAD3D9(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        r.context.beginScene();
        r.context.getDevice()->setRenderTarget(0, &r.fxaaTarget, 0);
        r.renderer.getFXAAFilter()->apply(&r.image, 0, 0, kWidth, kHeight);
        r.context.endScene();
        glFinish();
    }
}

BENCHMARK(BM_SSAOD3D9)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FXAAD3D9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalFullscreenPassD3D9)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_SSAOD3D9/0", "time", "BM_MinimalFullscreenPassD3D9");
BENCH_TARGET("BM_SSAOD3D9/1", "time", "BM_MinimalFullscreenPassD3D9", bench::atMost(20.0));
BENCH_TARGET("BM_FXAAD3D9", "time", "BM_MinimalFullscreenPassD3D9", bench::atMost(2.0));

} // namespace
