// Counts the heap allocations of a benchmark program: malloc, calloc, realloc and the aligned
// forms, which operator new and core::Array both end in. The C library's own entry points do the
// work. Include this header in exactly one source file of the program.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace bench {

inline std::atomic<long long> g_allocations{0};

// Allocations since the program started.
inline long long allocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}

// Allocations per iteration since before; a steady state that allocates fails the benchmark.
inline void reportAllocations(benchmark::State& state, long long before)
{
    const long long allocations = allocationCount() - before;
    state.counters["allocations_per_iteration"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    if (allocations != 0)
        state.SkipWithError("a steady-state iteration allocated on the heap");
}

} // namespace bench

extern "C" {

void* malloc(size_t size) noexcept
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) noexcept
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *block = p;
    return 0;
}

} // extern "C"
