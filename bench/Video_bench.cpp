// The video players' update against libvpx alone, per frame of 30 frames of 640 x 360 moving
// noise encoded in setup: (a) vpx_codec_decode with vpx_codec_get_frame; (b) the player's update
// with its clock stepped one frame over a 1 x 1 viewport (decode, plane copies, three uploads);
// (c) the same over a 640 x 360 viewport, for the record. (b) and (c) run on an off-screen
// notebook RendererGL and then on an off-screen notebook RendererD3D9 (the Direct3D 9 player:
// staging copy and three UpdateTextures), both on Mesa's llvmpipe, glFinish in every iteration.
//
// One renderer lives at a time: the GL cases run first, and the first Direct3D 9 case takes the GL
// renderer down in its own context before the layer's device comes up.
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/d3d9/VPXPlayerD3D9.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "engine/scene/VideoClock.h"
#include "support/IvfWriter.h"

#include "ScratchDir.h"
#include "OffscreenRenderer.h"
#include "Table.h"

#include <EGL/egl.h>
#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const int kWidth = 640;
const int kHeight = 360;
const int kFrames = 30;
const int kFps = 30;

// A noise field of low amplitude that slides two pixels right and one down per frame.
const testing_support::IvfWriter& clip()
{
    static std::unique_ptr<testing_support::IvfWriter> writer;
    if (writer)
        return *writer;
    const int fieldWidth = kWidth + 2 * kFrames, fieldHeight = kHeight + kFrames;
    std::mt19937 random(5);
    std::vector<uint8_t> field(size_t(fieldWidth) * fieldHeight);
    for (uint8_t& v : field)
        v = uint8_t(112 + random() % 32);
    std::vector<testing_support::I420Picture> pictures;
    for (int f = 0; f < kFrames; ++f) {
        testing_support::I420Picture picture(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                picture.y[size_t(y) * kWidth + x] = field[size_t(y + kFrames - f) * fieldWidth + (x + 2 * (kFrames - f))];
        pictures.push_back(std::move(picture));
    }
    writer.reset(new testing_support::IvfWriter(kWidth, kHeight, kFps));
    writer->encode(pictures);
    return *writer;
}

class SteppedClock : public engine::VideoClock
{
public:
    void restart() override { now = 0.0; }
    double getElapsedTime() override { return now; }

    double now = 0.0;
};

// The clip on disk, and the one live renderer with a player on it.
struct VideoRig
{
    VideoRig()
    {
        core::FileSystem::addSearchPath(DELVHOLD_DATA_DIR);
        path = scratch.file("clip.ivf");
        const std::string bytes = clip().bytes();
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    void drop()
    {
        // The GL renderer deletes its objects in its own context.
        if (engine == engine::Renderer::EngineOpenGL)
            eglMakeCurrent(glDisplay, glDraw, glRead, glContext);
        player.reset();
        renderer.reset();
        scene = nullptr;
        engine = -1;
    }

    ScratchDir scratch;
    std::string path;
    int engine = -1;
    std::unique_ptr<engine::Renderer> renderer;
    std::unique_ptr<engine::VPXPlayer> player;
    SteppedClock* clock = nullptr;
    // The Direct3D 9 renderer's context.
    engine::RenderContextD3D9* scene = nullptr;
    EGLDisplay glDisplay = EGL_NO_DISPLAY;
    EGLSurface glDraw = EGL_NO_SURFACE, glRead = EGL_NO_SURFACE;
    EGLContext glContext = EGL_NO_CONTEXT;
};

VideoRig& rig()
{
    static VideoRig instance;
    return instance;
}

VideoRig& glRig()
{
    VideoRig& r = rig();
    if (r.engine != engine::Renderer::EngineOpenGL) {
        r.drop();
        core::DebugSink previous = core::setDebugSink(&bench::quietDebug);
        std::unique_ptr<engine::RendererGL> renderer = bench::makeOffscreenRenderer(kWidth, kHeight, true);
        r.glDisplay = eglGetCurrentDisplay();
        r.glDraw = eglGetCurrentSurface(EGL_DRAW);
        r.glRead = eglGetCurrentSurface(EGL_READ);
        r.glContext = eglGetCurrentContext();
        r.clock = new SteppedClock;
        r.player.reset(new engine::VPXPlayerGL(renderer->getContext(), r.clock));
        r.renderer = std::move(renderer);
        r.engine = engine::Renderer::EngineOpenGL;
        core::setDebugSink(previous);
    }
    return r;
}

// In the scratch folder, which holds a copy of the product's HLSL where the compile caches land.
VideoRig& d3d9Rig()
{
    VideoRig& r = rig();
    if (r.engine != engine::Renderer::EngineD3D9) {
        r.drop();
        namespace fs = std::filesystem;
        const fs::path shaders = r.scratch.file("shaders/d3d9");
        fs::create_directories(shaders);
        for (const auto& entry : fs::directory_iterator(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9"))
            if (entry.path().extension() == ".hlsl")
                fs::copy_file(entry.path(), shaders / entry.path().filename(), fs::copy_options::overwrite_existing);
        fs::current_path(r.scratch.file(""));
        d3d::Direct3D::Options options;
        options.library = DELVHOLD_D3D9_MODULE;
        engine::RendererSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.notebookMode = true;
        settings.verticalSync = 0;
        core::DebugSink previous = core::setDebugSink(&bench::quietDebug);
        try {
            std::unique_ptr<engine::RendererD3D9> renderer(new engine::RendererD3D9(options));
            renderer->init(settings);
            r.clock = new SteppedClock;
            r.player.reset(new engine::VPXPlayerD3D9(renderer->getContext(), r.clock));
            r.scene = renderer->getContext();
            r.renderer = std::move(renderer);
        } catch (const core::Exception& e) {
            std::fprintf(stderr, "Direct3D 9 renderer: %s\n", e.getMessage());
            std::abort();
        }
        core::setDebugSink(previous);
        r.engine = engine::Renderer::EngineD3D9;
    }
    return r;
}

void BM_Vp8Decode(benchmark::State& state)
{
    const testing_support::IvfWriter& video = clip();
    vpx_codec_ctx_t codec;
    vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0);
    size_t next = 0;
    for (auto _ : state) {
        const std::string& frame = video.frames[next];
        if (vpx_codec_decode(&codec, reinterpret_cast<const uint8_t*>(frame.data()), unsigned(frame.size()), nullptr,
                             0) != VPX_CODEC_OK) {
            state.SkipWithError("vpx_codec_decode failed");
            break;
        }
        vpx_codec_iter_t iterator = nullptr;
        while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iterator))
            benchmark::DoNotOptimize(image);
        next = (next + 1) % video.frames.size();
    }
    vpx_codec_destroy(&codec);
}

void playerUpdates(benchmark::State& state, VideoRig& r, int viewportWidth, int viewportHeight)
{
    if (r.engine == engine::Renderer::EngineOpenGL)
        eglMakeCurrent(r.glDisplay, r.glDraw, r.glRead, r.glContext);
    r.renderer->setViewport(0, 0, viewportWidth, viewportHeight);
    r.player->open(r.path.c_str());
    int frame = 0;
    for (auto _ : state) {
        if (frame == kFrames) {
            state.PauseTiming();
            r.player->open(r.path.c_str());
            frame = 0;
            state.ResumeTiming();
        }
        r.clock->now = (frame + 0.5) / kFps;
        // Direct3D 9 draws inside a scene; the GL player needs no bracket.
        if (r.scene)
            r.scene->beginScene();
        r.player->update();
        if (r.scene)
            r.scene->endScene();
        glFinish();
        ++frame;
    }
    r.player->close();
}

void BM_VideoPlayerUpdateGL(benchmark::State& state)
{
    playerUpdates(state, glRig(), 1, 1);
}

void BM_VideoPlayerUpdateFullViewportGL(benchmark::State& state)
{
    playerUpdates(state, glRig(), kWidth, kHeight);
}

void BM_VideoPlayerUpdateD3D9(benchmark::State& state)
{
    playerUpdates(state, d3d9Rig(), 1, 1);
}

void BM_VideoPlayerUpdateFullViewportD3D9(benchmark::State& state)
{
    playerUpdates(state, d3d9Rig(), kWidth, kHeight);
}

BENCHMARK(BM_Vp8Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPlayerUpdateGL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPlayerUpdateFullViewportGL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPlayerUpdateD3D9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPlayerUpdateFullViewportD3D9)->Unit(benchmark::kMicrosecond);
BENCH_TARGET("BM_VideoPlayerUpdateGL", "time", "BM_Vp8Decode", bench::atMost(1.5));
BENCH_FIGURE("BM_VideoPlayerUpdateFullViewportGL", "time");
BENCH_TARGET("BM_VideoPlayerUpdateD3D9", "time", "BM_Vp8Decode", bench::atMost(1.5));
BENCH_FIGURE("BM_VideoPlayerUpdateFullViewportD3D9", "time");

} // namespace
