// The mixer's cost per voice per output frame: 64 mono 16-bit voices through one submix into the
// stereo master in 1024-frame blocks, at ratio 1 and at a ratio that interpolates every frame,
// against a plain float multiply-add over the same samples.
#include "platform/audio/AudioGraph.h"
#include "platform/audio/NullSink.h"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace platform::audio;

// Both benchmarks draw on the same fixed pseudo-random samples and report through one counter, so
// their figures divide directly. The mixer side builds a graph once, then pulls blocks from its
// sink in the timed loop; the reference side converts the samples to float beforehand and times
// only the arithmetic. kBlock must divide kVoiceFrames, because the reference steps through each
// voice in whole blocks.
const int kVoices = 64;
const int kBlock = 1024;
const int kVoiceFrames = 8192;

std::vector<std::int16_t> voiceSamples(int voice)
{
    std::vector<std::int16_t> s(kVoiceFrames);
    // Xorshift never leaves a zero state, so the seed must not be zero; adding the voice number
    // gives each voice its own repeatable noise.
    std::uint32_t x = 2463534242u + std::uint32_t(voice);
    for (std::int16_t& v : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = std::int16_t(x >> 16);
    }
    return s;
}

void perVoiceFrame(benchmark::State& state)
{
    // kIsRate divides by the elapsed time and kInvert flips the result, giving seconds per voice
    // frame. One iteration counts 64 * 1024 = 65536 of them.
    state.counters["per_voice_frame"] = benchmark::Counter(double(state.iterations()) * kVoices * kBlock,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixVoices(benchmark::State& state)
{
    auto owned = std::make_unique<NullSink>();
    // Taken before the move below, which leaves owned empty.
    NullSink* sink = owned.get();
    std::unique_ptr<AudioGraph> graph = AudioGraph::create(std::move(owned));
    MasteringVoice* master = graph->createMasteringVoice();
    SubmixVoice* submix = graph->createSubmixVoice(2, kSampleRate);
    for (int i = 0; i < kVoices; ++i) {
        SourceVoice* v = graph->createSourceVoice({1, kSampleRate, 16, 2}, 2, nullptr, submix);
        std::vector<std::int16_t> s = voiceSamples(i);
        auto data = std::make_shared<std::vector<std::uint8_t>>(s.size() * 2);
        std::memcpy(data->data(), s.data(), data->size());
        BufferDesc b;
        b.data = data;
        b.bytes = std::uint32_t(data->size());
        // 8192 frames last only eight blocks at ratio 1, so the voice has to loop to keep
        // sounding.
        b.loopCount = kLoopInfinite;
        v->submit(b);
        // Benchmark arguments are integers, so the ratio comes in ten-thousandths: 7371 gives
        // 0.7371.
        v->setFrequencyRatio(float(state.range(0)) / 10000);
        v->setVolume(1.0f / kVoices);
        v->start();
    }
    (void)master;
    for (auto _ : state) {
        const std::vector<float>& out = sink->render(kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    perVoiceFrame(state);
}
BENCHMARK(BM_MixVoices)->Arg(10000)->Arg(7371);

// The same samples, already float, multiplied into both channels and summed.
void BM_MultiplyAddReference(benchmark::State& state)
{
    std::vector<std::vector<float>> voices;
    for (int i = 0; i < kVoices; ++i) {
        std::vector<std::int16_t> s = voiceSamples(i);
        voices.emplace_back(s.begin(), s.end());
    }
    std::vector<float> out(std::size_t(kBlock) * 2);
    const float left = 0.70711f / 32768 / kVoices, right = 0.70711f / 32768 / kVoices;
    // Runs 0, 1024, up to 7168, then back to 0, so in[k] stays inside the voice.
    int offset = 0;
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (const std::vector<float>& s : voices) {
            const float* in = s.data() + offset;
            for (int k = 0; k < kBlock; ++k) {
                out[std::size_t(k) * 2] += in[k] * left;
                out[std::size_t(k) * 2 + 1] += in[k] * right;
            }
        }
        offset = (offset + kBlock) % kVoiceFrames;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perVoiceFrame(state);
}
BENCHMARK(BM_MultiplyAddReference)->Arg(10000)->Arg(7371);

BENCH_TARGET("BM_MixVoices", "per_voice_frame", "BM_MultiplyAddReference", bench::atMost(4));
BENCH_FIGURE("BM_MultiplyAddReference", "per_voice_frame");

} // namespace
