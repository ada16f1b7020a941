// DXT conversion of the Squish texture processor's core (conditioning, level chain, block
// gathering and writing to a memory stream) against squish::Compress called directly on the
// same blocks of the same levels, made and gathered beforehand. Plus a non-power-of-two chain.
#include "core/src/ByteArrayOutputStream"
#include "core/src/Image"
#include "engine/assets/TextureAssetProcessorSquish.h"

#include "Table.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

// The generator is seeded with a constant, so every run compresses the same pixels.
core::Image makeImage(int side)
{
    core::Image image(side, side);
    std::mt19937 random(121);
    uint8_t* p = image.getPixels();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x, p += 4) {
            // One draw from 0 to 15 serves all four channels, so alpha falls as the colours rise
            // and stays within 240 to 255.
            unsigned noise = random() & 15;
            // The cast wraps modulo 256: at side 2048 the last pixel has (2047 + 2047) >> 4 = 255,
            // and noise of 15 makes 270, stored as 14.
            p[0] = uint8_t(((x + y) >> 4) + noise);
            p[1] = uint8_t((y >> 3) + noise);
            p[2] = uint8_t((x >> 3) + noise);
            p[3] = uint8_t(255 - noise);
        }
    }
    return image;
}

// Each side is built once and kept. Map nodes do not move, so a returned reference stays valid
// when another side is added.
const core::Image& source(int side)
{
    static std::map<int, core::Image> images;
    auto it = images.find(side);
    if (it == images.end())
        it = images.emplace(side, makeImage(side)).first;
    return it->second;
}

engine::TextureSettings::Format formatOf(int64_t dxt)
{
    return dxt == 1 ? engine::TextureSettings::FormatCompressedRGB : engine::TextureSettings::FormatCompressedRGBA;
}

void BM_Processor(benchmark::State& state)
{
    const int side = int(state.range(0));
    engine::TextureSettings settings;
    settings.format = formatOf(state.range(1));
    for (auto _ : state) {
        // The copy of the source is left out of the time. Each iteration needs its own, since
        // encode is handed the image itself.
        state.PauseTiming();
        core::Image image(source(side));
        core::ByteArrayOutputStream out;
        state.ResumeTiming();
        engine::TextureAssetProcessorSquish::encode(image, settings, out);
        benchmark::DoNotOptimize(out.getData().data());
    }
}

// Every level's blocks gathered as R, G, B, A, edges repeated.
std::vector<uint8_t> gatherChain(int side)
{
    std::vector<uint8_t> blocks;
    core::Image level(source(side));
    // The level count comes from the processor, so both benchmarks cover the same chain.
    int levels = engine::TextureAssetProcessorSquish::levelCount(side, side);
    for (int i = 0; i < levels; ++i) {
        if (i > 0)
            level.downsample();
        int w = level.getWidth();
        int h = level.getHeight();
        for (int by = 0; by < h; by += 4) {
            for (int bx = 0; bx < w; bx += 4) {
                for (int p = 0; p < 16; ++p) {
                    // p / 4 is the row and p % 4 the column. In a 2 x 2 level, p = 15 asks for (3,
                    // 3) and is clamped to (1, 1).
                    const uint8_t* src = level.getPixels() +
                                         (size_t(std::min(by + p / 4, h - 1)) * size_t(w) + size_t(std::min(bx + p % 4, w - 1))) * 4;
                    // Bytes 0 and 2 change places because squish reads red first.
                    blocks.insert(blocks.end(), {src[2], src[1], src[0], src[3]});
                }
            }
        }
    }
    return blocks;
}

void BM_RawSquish(benchmark::State& state)
{
    const int side = int(state.range(0));
    const int flags = (state.range(1) == 1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourRangeFit;
    const int blockBytes = state.range(1) == 1 ? 8 : 16;
    std::vector<uint8_t> rgba = gatherChain(side);
    // A block is 16 pixels of 4 bytes. Level 0 at side 1024 gives 256 x 256 = 65536 blocks.
    size_t count = rgba.size() / 64;
    std::vector<uint8_t> out(count * size_t(blockBytes));
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i)
            squish::Compress(&rgba[i * 64], &out[i * size_t(blockBytes)], flags);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

// Arguments: side, 1 for DXT1 or 5 for DXT5.
BENCHMARK(BM_Processor)->ArgsProduct({{1024, 2048}, {1, 5}})->Unit(benchmark::kMillisecond)->UseRealTime();
// These arguments must match those of BM_Processor above, so that each case has its baseline.
BENCHMARK(BM_RawSquish)->ArgsProduct({{1024, 2048}, {1, 5}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_TARGET("BM_Processor", "time", "BM_RawSquish", bench::atMost(1.2));
// Report only: resampled levels.
BENCHMARK(BM_Processor)->Args({1000, 1})->Args({1000, 5})->Unit(benchmark::kMillisecond)->UseRealTime();
// BM_RawSquish has no run at side 1000, so there is no ratio to set a limit on.
BENCH_FIGURE("BM_Processor/1000", "time");
