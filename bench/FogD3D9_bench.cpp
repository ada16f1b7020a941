// The Direct3D 9 fog pass at 1280 x 720 (linear_lit, the costliest variant, over an R16F depth
// ramp into A16B16G16R16F) against the minimal full-screen pass of MinimalPassD3D9.h of the same
// size. On the layer's off-screen device (Mesa's llvmpipe), each iteration one scene ended by
// glFinish. The GL figures of the same pass are postfiltersgl_bench's BM_FogPassGL.
#include "core/src/Half"
#include "engine/d3d9/FogFilterD3D9.h"
#include "engine/scene/Camera.h"

#include "MinimalPassD3D9.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const int kWidth = 1280;
const int kHeight = 720;

struct FogRig
{
    FogRig()
        : renderer(bench::postFilterRendererD3D9(kWidth, kHeight)),
          context(*renderer.getContext()),
          minimal(&context, kWidth, kHeight),
          camera(1.2f, float(kHeight) / float(kWidth), 0.5f, 100.0f),
          depth(kWidth, kHeight, 1, d3d9::Format::R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default)
    {
        // View depth rising from 5 across the screen, through the whole fog ramp.
        d3d::Texture2D staging(kWidth, kHeight, 1, d3d9::Format::R16F, 0, d3d9::Pool::SystemMem);
        const d3d9::LockedRect9 locked = staging.lockRect(0);
        for (int y = 0; y < kHeight; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
            for (int x = 0; x < kWidth; ++x) {
                core::Half h;
                h.fromFloat(5.0f + float(x) * 0.05f);
                row[x] = h.bits;
            }
        }
        staging.unlockRect(0);
        context.getDevice9()->updateTexture(staging.getD3DTexture(), depth.getD3DTexture());

        fog = static_cast<engine::FogFilterD3D9*>(renderer.getFogFilter());
        fog->m_fogMode = int(engine::FogMode::LinearLit);
        fog->m_fogColor = core::Vec3(0.5f, 0.6f, 0.7f);
        fog->m_fogRange = core::Vec2(10, 50);
        fog->m_fogLightDirection = core::Vec3(0.3f, 0.2f, 0.9f);
    }

    engine::RendererD3D9& renderer;
    engine::RenderContextD3D9& context;
    bench::MinimalPassD3D9 minimal;
    engine::Camera camera;
    d3d::Texture2D depth;
    engine::FogFilterD3D9* fog = nullptr;
};

FogRig& rig()
{
    static FogRig instance;
    return instance;
}

void BM_MinimalFullscreenPassD3D9(benchmark::State& state)
{
    FogRig& r = rig();
    for (auto _ : state)
        r.minimal.run();
}

void BM_FogPassD3D9(benchmark::State& state)
{
    FogRig& r = rig();
    for (auto _ : state) {
        r.context.beginScene();
        r.context.getDevice()->setRenderTarget(0, r.minimal.getTarget(), 0);
        r.fog->apply(&r.camera, &r.depth);
        r.context.endScene();
        glFinish();
    }
}

BENCHMARK(BM_FogPassD3D9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalFullscreenPassD3D9)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_FogPassD3D9", "time", "BM_MinimalFullscreenPassD3D9", bench::atMost(2.0));

} // namespace
