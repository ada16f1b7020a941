// Loading a 4096 x 4096 picture with core::Image (mount list, StdFile, our FreeImageIO callbacks,
// conversion to our buffer) against FreeImage_Load of the same file; and the resizing filters.
#include "core/src/Image"

#include <FreeImage.h>
#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// Writes a PNG and a TGA of one generated bitmap, times loading them through core::Image and
// through FreeImage_Load, then times resampling and blurring of noise held in memory. The files
// belong to a function-local static, so the first loading benchmark to ask for a path creates them
// and later ones reuse them. Loading, resampling and blurring all report their rate through
// setPixels, which keeps their rows comparable.
constexpr int kSide = 4096;

// An RGBA PNG and an uncompressed 32-bit TGA of a gradient with some noise, made once per run
// and removed at exit.
class Fixture
{
public:
    Fixture()
    {
        // m_dir is declared after the two strings, so it exists only once the constructor body
        // runs; naming the files in an initializer list would use it too early.
        png = m_dir.file("picture.png");
        tga = m_dir.file("picture.tga");

        FIBITMAP* bitmap = FreeImage_Allocate(kSide, kSide, 32, 0, 0, 0);
        // The fixed seed gives the same noise, and so the same pixels to compress, in each run.
        std::mt19937 random(1140);
        for (int y = 0; y < kSide; ++y) {
            BYTE* p = FreeImage_GetScanLine(bitmap, y);
            for (int x = 0; x < kSide; ++x, p += 4) {
                unsigned noise = random() & 15;
                // The gradient reaches 255 and the noise 15, so the sum can wrap: at x = 4095 with
                // noise 15, 255 + 15 = 270 is stored as 14.
                p[FI_RGBA_RED] = BYTE((x >> 4) + noise);
                p[FI_RGBA_GREEN] = BYTE((y >> 4) + noise);
                p[FI_RGBA_BLUE] = BYTE(((x + y) >> 5) + noise);
                p[FI_RGBA_ALPHA] = BYTE(255 - noise);
            }
        }
        bool saved = FreeImage_Save(FIF_PNG, bitmap, png.c_str(), PNG_DEFAULT) &&
                     FreeImage_Save(FIF_TARGA, bitmap, tga.c_str(), TARGA_DEFAULT);
        // Freed before the result is tested, so the throw below does not leak the bitmap.
        FreeImage_Unload(bitmap);
        if (!saved)
            throw std::runtime_error("could not write the pictures");
    }

    std::string png;
    std::string tga;

private:
    ScratchDir m_dir;
};

Fixture& fixture()
{
    // If the constructor throws, the static stays unset and the next call tries again.
    static Fixture instance;
    return instance;
}

const std::string& pathOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? fixture().png : fixture().tga;
}

void setPixels(benchmark::State& state, int64_t pixels)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
    // The rate is pixels per iteration over time per iteration: 16,777,216 pixels in 100 ms show
    // as about 168.
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LoadCoreImage(benchmark::State& state)
{
    // Resolved before the loop, so writing the pictures is not timed.
    const std::string& path = pathOf(state);
    state.SetLabel(state.range(0) == 0 ? "png" : "tga");
    for (auto _ : state) {
        // The image is destroyed within the iteration, matching FreeImage_Unload in the other
        // loop.
        core::Image image(path.c_str());
        benchmark::DoNotOptimize(image.getPixels());
    }
    setPixels(state, int64_t(kSide) * kSide);
}

void BM_LoadFreeImage(benchmark::State& state)
{
    const std::string& path = pathOf(state);
    FREE_IMAGE_FORMAT format = state.range(0) == 0 ? FIF_PNG : FIF_TARGA;
    state.SetLabel(state.range(0) == 0 ? "png" : "tga");
    for (auto _ : state) {
        FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
        benchmark::DoNotOptimize(bitmap);
        FreeImage_Unload(bitmap);
    }
    setPixels(state, int64_t(kSide) * kSide);
}

BENCHMARK(BM_LoadCoreImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFreeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_LoadCoreImage", "time", "BM_LoadFreeImage", bench::atMost(1.15));
BENCH_FIGURE("BM_LoadFreeImage", "time");

core::Image noiseImage(int width, int height)
{
    core::Image image(width, height);
    std::mt19937 random(77);
    uint8_t* p = image.getPixels();
    // The byte count is taken in 64 bits, so large sides do not overflow int.
    for (int64_t i = 0; i < int64_t(width) * height * 4; ++i)
        p[i] = uint8_t(random());
    return image;
}

void BM_Resample(benchmark::State& state)
{
    int from = int(state.range(0));
    core::Image source = noiseImage(from, from);
    int toWidth = int(state.range(1));
    int toHeight = int(state.range(2));
    for (auto _ : state) {
        // Each iteration resamples its own copy of the source, made while the clock is stopped.
        state.PauseTiming();
        core::Image image(source);
        state.ResumeTiming();
        image.resample(toWidth, toHeight);
        benchmark::DoNotOptimize(image.getPixels());
    }
    // Counts output pixels, not source pixels: 2048 x 2048 for the first case.
    setPixels(state, int64_t(toWidth) * toHeight);
}

void BM_Blur(benchmark::State& state)
{
    core::Image image = noiseImage(2048, 2048);
    for (auto _ : state) {
        // No fresh copy is made, so each pass runs on what the previous one left.
        image.blur(0);
        benchmark::DoNotOptimize(image.getPixels());
    }
    setPixels(state, int64_t(2048) * 2048);
}

// Source side, then target width and height: an exact halving, and an uneven case that widens 1000
// to 1333 while shrinking 1000 to 777.
BENCHMARK(BM_Resample)->Args({4096, 2048, 2048})->Args({1000, 1333, 777})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond);
BENCH_FIGURE("BM_Resample", "Mpixel/s");
BENCH_FIGURE("BM_Blur", "Mpixel/s");

} // namespace
