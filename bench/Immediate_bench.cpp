// A frame of immediate-mode drawing into the recording back end: 100,000 glyph quads and
// 100,000 lines. Reports the frame time and the allocations per frame after warm-up (malloc
// and operator new both count), which should be 0.
#include "engine/assets/Font.h"
#include "engine/scene/Immediate.h"
#include "support/engine/RecordingImmediateMode.h"
#include "support/engine/RecordingRenderer.h"

#include "AllocationCounter.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace im = engine::immediate;

void BM_ImmediateFrame(benchmark::State& state)
{
    testing_support::RecordingRenderer renderer;
    testing_support::RecordingImmediateMode backEnd(1280, 720);
    backEnd.keepVertices = false;
    engine::Font font(1);
    // 100 lines of 100 glyphs.
    std::string line(100, 'x');
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = "ABCDEFGHIJabcdefghij0123456789"[i % 30];
    const core::Color white(255, 255, 255, 255);
    auto frame = [&] {
        backEnd.calls.clear();
        im::resetState(1280, 720);
        im::beginDraw();
        for (int row = 0; row < 1000; ++row)
            im::drawText(line.c_str(), 0, row % 50 * 13, &font, white, 2147483647);
        for (int i = 0; i < 100000; ++i)
            im::drawLine(i % 1280, 0, i % 1280, 720, white);
        im::endDraw();
    };
    frame();
    frame();
    long long before = bench::allocationCount();
    long frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    state.counters["allocations_per_frame"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(frames ? frames : 1);
    state.counters["draw_calls"] = static_cast<double>(backEnd.draws().size());
}
BENCHMARK(BM_ImmediateFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_FIGURE("BM_ImmediateFrame", "time");
BENCH_FIGURE("BM_ImmediateFrame", "allocations_per_frame");
