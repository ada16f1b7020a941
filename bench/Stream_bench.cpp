// The inflating stream against zlib's whole-buffer uncompress, and typed reads against memcpy.
// Compare the bytes_per_second of the pairs.
#include "core/src/ByteArrayInputStream"
#include "core/src/SharedPtr"
#include "core/src/ZLibDecompressorInputStream"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const int kDataSize = 64 << 20;
const int kReadSize = 64 << 10;

// Half patterned floats, half text, and its zlib stream at level 6.
struct Data
{
    std::vector<unsigned char> plain;
    std::vector<unsigned char> packed;

    Data() : plain(kDataSize)
    {
        int half = kDataSize / 2;
        for (int i = 0; i < half / 4; ++i) {
            float f = std::sin(static_cast<float>(i) * 0.01f) * 100.0f + static_cast<float>(i % 7);
            memcpy(&plain[static_cast<size_t>(i) * 4], &f, 4);
        }
        std::vector<char> text;
        for (int line = 0; static_cast<int>(text.size()) < half; ++line) {
            char buffer[128];
            int n = snprintf(buffer, sizeof(buffer), "vertex %d position = { %d.%03d, %d, %d } -- texture settings\n",
                             line, line % 1000, line % 997, line % 13, line % 101);
            text.insert(text.end(), buffer, buffer + n);
        }
        memcpy(&plain[static_cast<size_t>(half)], text.data(), static_cast<size_t>(half));

        uLongf n = compressBound(kDataSize);
        packed.resize(n);
        if (compress2(packed.data(), &n, plain.data(), kDataSize, 6) != Z_OK)
            throw std::runtime_error("compress2 failed");
        packed.resize(n);
    }
};

const Data& data()
{
    static Data d;
    return d;
}

std::unique_ptr<core::ZLibDecompressorInputStream> inflating(const Data& d)
{
    core::SharedPtr<core::InputStream> source(
        new core::ByteArrayInputStream(d.packed.data(), static_cast<int>(d.packed.size()), false));
    return std::unique_ptr<core::ZLibDecompressorInputStream>(new core::ZLibDecompressorInputStream(source));
}

void BM_InflatingStream(benchmark::State& state)
{
    const Data& d = data();
    std::vector<unsigned char> buffer(kReadSize);
    for (auto _ : state) {
        std::unique_ptr<core::ZLibDecompressorInputStream> in = inflating(d);
        for (int done = 0; done < kDataSize; done += kReadSize)
            in->read(buffer.data(), kReadSize);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_InflatingStream)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state)
{
    const Data& d = data();
    std::vector<unsigned char> buffer(kDataSize);
    for (auto _ : state) {
        uLongf n = kDataSize;
        if (uncompress(buffer.data(), &n, d.packed.data(), d.packed.size()) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_InflatingStreamReadUInt32(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        std::unique_ptr<core::ZLibDecompressorInputStream> in = inflating(d);
        uint32_t sum = 0, value;
        for (int i = 0; i < kDataSize / 4; ++i) {
            in->readUInt32(value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_InflatingStreamReadUInt32)->Unit(benchmark::kMillisecond);

template <typename T, void (core::InputStream::*Read)(T&)>
void BM_TypedReads(benchmark::State& state)
{
    const Data& d = data();
    const int count = kDataSize / static_cast<int>(sizeof(T));
    for (auto _ : state) {
        core::ByteArrayInputStream in(d.plain.data(), kDataSize, false);
        core::InputStream& stream = in;
        T value;
        for (int i = 0; i < count; ++i) {
            (stream.*Read)(value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK_TEMPLATE(BM_TypedReads, float, &core::InputStream::readFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TypedReads, core::Vec3, &core::InputStream::readVec3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TypedReads, core::Mat4x3, &core::InputStream::readMat4x3)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state)
{
    const Data& d = data();
    std::vector<unsigned char> buffer(kDataSize);
    for (auto _ : state) {
        memcpy(buffer.data(), d.plain.data(), kDataSize);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace
