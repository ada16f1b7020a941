// The inflating stream against zlib's whole-buffer uncompress, and typed reads, one value per
// call and in bulk, against memcpy of the same bytes.
#include "core/src/ByteArrayInputStream"
#include "core/src/SharedPtr"
#include "core/src/ZLibDecompressorInputStream"

#include "Table.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Measures throughput over one shared block of test data, held both plain and compressed and built
// on first use. The inflating benchmarks decode the compressed copy, while the typed reads and
// memcpy start from the plain one. Each iteration makes a fresh stream, since the previous one has
// been consumed, and reports kDataSize bytes, so that bytes_per_second can be compared across
// them. The table rows refer to benchmarks by name and may therefore precede their baseline's
// registration.
const int kDataSize = 64 << 20;
// Must divide kDataSize: 64 MiB in 64 KiB steps is exactly 1,024 reads, while a remainder would
// make the last read ask for more than is left.
const int kReadSize = 64 << 10;

// Half patterned floats, half text, and its zlib stream at level 6.
struct Data
{
    std::vector<unsigned char> plain;
    std::vector<unsigned char> packed;

    Data() : plain(kDataSize)
    {
        int half = kDataSize / 2;
        // half / 4 is 8,388,608 floats, which fill the first 32 MiB exactly.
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

        // n goes into compress2 as the capacity, here the worst case, and comes back as the
        // compressed length. The second resize matters because packed.size() is later passed on as
        // the length of the input.
        uLongf n = compressBound(kDataSize);
        packed.resize(n);
        if (compress2(packed.data(), &n, plain.data(), kDataSize, 6) != Z_OK)
            throw std::runtime_error("compress2 failed");
        packed.resize(n);
    }
};

// Generating and compressing happen on the first call, which the benchmarks make before their
// timed loops. The static also outlives the streams that are given pointers into it.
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
        // Creating the stream is timed on purpose: uncompress likewise sets up its inflate state
        // on each call.
        std::unique_ptr<core::ZLibDecompressorInputStream> in = inflating(d);
        for (int done = 0; done < kDataSize; done += kReadSize)
            in->read(buffer.data(), kReadSize);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Counts inflated bytes, not compressed ones.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_InflatingStream)->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_InflatingStream", "bytes_per_second", "BM_ZlibUncompress", bench::atLeast(0.8));

void BM_ZlibUncompress(benchmark::State& state)
{
    const Data& d = data();
    std::vector<unsigned char> buffer(kDataSize);
    for (auto _ : state) {
        // Reset each time, because uncompress takes the capacity in n and overwrites it with the
        // length produced.
        uLongf n = kDataSize;
        if (uncompress(buffer.data(), &n, d.packed.data(), d.packed.size()) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCH_FIGURE("BM_ZlibUncompress", "bytes_per_second");

void BM_InflatingStreamReadUInt32(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        std::unique_ptr<core::ZLibDecompressorInputStream> in = inflating(d);
        // The sum uses each of the 16,777,216 values, so no read can be dropped; unsigned
        // wrap-around is harmless.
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
// Both sides inflate the same data, so the ratio shows what one call per value costs against 64
// KiB reads.
BENCH_COMPARE("BM_InflatingStreamReadUInt32", "bytes_per_second", "BM_InflatingStream");

template <typename T, void (core::InputStream::*Read)(T&)>
void BM_TypedReads(benchmark::State& state)
{
    const Data& d = data();
    // Rounds down: a 12-byte T gives 5,592,405 values and leaves 4 bytes unread, a difference too
    // small to matter in the byte count below.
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
// Name replaces the name generated from the template arguments, and the table rows below match on
// it.
BENCHMARK_TEMPLATE(BM_TypedReads, float, &core::InputStream::readFloat)
    ->Name("BM_ReadFloat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TypedReads, core::Vec3, &core::InputStream::readVec3)
    ->Name("BM_ReadVec3")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TypedReads, core::Mat4x3, &core::InputStream::readMat4x3)
    ->Name("BM_ReadMat4x3")
    ->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_ReadFloat", "bytes_per_second", "BM_Memcpy");
BENCH_COMPARE("BM_ReadVec3", "bytes_per_second", "BM_Memcpy");
BENCH_COMPARE("BM_ReadMat4x3", "bytes_per_second", "BM_Memcpy");

// All the values into the caller's array at once, as a loader reads a vertex array.
template <typename T, void (core::InputStream::*Read)(T*, int)>
void BM_BulkReads(benchmark::State& state)
{
    const Data& d = data();
    const int count = kDataSize / static_cast<int>(sizeof(T));
    // Allocated once outside the loop, so the timing covers reading into memory that already
    // exists.
    std::vector<T> values(static_cast<size_t>(count));
    for (auto _ : state) {
        core::ByteArrayInputStream in(d.plain.data(), kDataSize, false);
        core::InputStream& stream = in;
        (stream.*Read)(values.data(), count);
        benchmark::DoNotOptimize(values.data());
        // Makes the compiler treat the array as read, so the stores into it have to happen.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
}
BENCHMARK_TEMPLATE(BM_BulkReads, float, &core::InputStream::readFloats)
    ->Name("BM_ReadFloats")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BulkReads, core::Vec3, &core::InputStream::readVec3s)
    ->Name("BM_ReadVec3s")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BulkReads, core::Mat4x3, &core::InputStream::readMat4x3s)
    ->Name("BM_ReadMat4x3s")
    ->Unit(benchmark::kMillisecond);
BENCH_TARGET("BM_ReadFloats", "bytes_per_second", "BM_Memcpy", bench::atLeast(0.5));
BENCH_TARGET("BM_ReadVec3s", "bytes_per_second", "BM_Memcpy", bench::atLeast(0.5));
BENCH_COMPARE("BM_ReadMat4x3s", "bytes_per_second", "BM_Memcpy");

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
// Shown without a ratio, as this is the baseline that the typed and bulk reads are measured
// against.
BENCH_FIGURE("BM_Memcpy", "bytes_per_second");

} // namespace
