// The video player's update against libvpx alone, per frame of 30 frames of 640 x 360 moving
// noise encoded in setup: (a) vpx_codec_decode with vpx_codec_get_frame; (b) VPXPlayerGL::update
// with its clock stepped one frame over a 1 x 1 viewport (decode, plane copies, three uploads);
// (c) the same over a 640 x 360 viewport, for the record. On an off-screen notebook RendererGL
// (Mesa's llvmpipe), glFinish in every GL iteration.
#include "core/src/Debug"
#include "core/src/FileSystem"
#include "engine/gl/RendererGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "engine/scene/VideoClock.h"
#include "support/IvfWriter.h"

#include "ScratchDir.h"
#include "OffscreenRenderer.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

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

// The renderer, the clip on disk and a player on them, made once.
struct VideoRig
{
    VideoRig()
    {
        core::DebugSink previous = core::setDebugSink(&bench::quietDebug);
        core::FileSystem::addSearchPath(DELVHOLD_DATA_DIR);
        path = scratch.file("clip.ivf");
        const std::string bytes = clip().bytes();
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        renderer = bench::makeOffscreenRenderer(kWidth, kHeight, true);
        clock = new SteppedClock;
        player.reset(new engine::VPXPlayerGL(renderer->getContext(), clock));
        core::setDebugSink(previous);
    }

    ScratchDir scratch;
    std::string path;
    std::unique_ptr<engine::RendererGL> renderer;
    std::unique_ptr<engine::VPXPlayerGL> player;
    SteppedClock* clock = nullptr;
};

VideoRig& rig()
{
    static VideoRig instance;
    return instance;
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

void playerUpdates(benchmark::State& state, int viewportWidth, int viewportHeight)
{
    VideoRig& r = rig();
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
        r.player->update();
        glFinish();
        ++frame;
    }
    r.player->close();
}

void BM_VideoPlayerUpdate(benchmark::State& state)
{
    playerUpdates(state, 1, 1);
}

void BM_VideoPlayerUpdateFullViewport(benchmark::State& state)
{
    playerUpdates(state, kWidth, kHeight);
}

BENCHMARK(BM_Vp8Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPlayerUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPlayerUpdateFullViewport)->Unit(benchmark::kMicrosecond);
BENCH_TARGET("BM_VideoPlayerUpdate", "time", "BM_Vp8Decode", bench::atMost(1.5));
BENCH_FIGURE("BM_VideoPlayerUpdateFullViewport", "time");

} // namespace
