// A benchmark's row in the table of tools/dev.sh bench, declared beside its registration:
//
//   BENCH_FIGURE("BM_Memcpy", "bytes_per_second");
//   BENCH_TARGET("BM_ReadFloats", "bytes_per_second", "BM_Memcpy", bench::atLeast(0.5));
//
// The figure is "time" (real time per iteration) or the name of one of the run's counters. The
// ratio is the figure over the baseline's, both from the same run; the bound says which ratio
// is good. A name matches that benchmark and, followed by "/", its instances, whose suffix goes
// to the baseline too: "BM_Load" against "BM_FreeLoad" pairs "BM_Load/1" with "BM_FreeLoad/1".
// Undeclared benchmarks show their time alone.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Bound
{
    enum Kind
    {
        None,
        AtMost,
        AtLeast
    } kind = None;
    double factor = 0;
};

inline Bound atMost(double factor)
{
    return {Bound::AtMost, factor};
}

inline Bound atLeast(double factor)
{
    return {Bound::AtLeast, factor};
}

struct Row
{
    std::string name;
    std::string figure;
    std::string baseline;   // empty: the figure alone
    Bound bound;
};

// Every row declared in this program.
std::vector<Row>& rows();

inline bool declare(const Row& row)
{
    rows().push_back(row);
    return true;
}

} // namespace bench

#define BENCH_ROW_JOIN2(a, b) a##b
#define BENCH_ROW_JOIN(a, b) BENCH_ROW_JOIN2(a, b)
#define BENCH_ROW_DECLARE(...) \
    [[maybe_unused]] static const bool BENCH_ROW_JOIN(benchRow, __LINE__) = ::bench::declare(__VA_ARGS__)

#define BENCH_FIGURE(name, figure) BENCH_ROW_DECLARE({name, figure, "", ::bench::Bound()})
#define BENCH_COMPARE(name, figure, baseline) BENCH_ROW_DECLARE({name, figure, baseline, ::bench::Bound()})
#define BENCH_TARGET(name, figure, baseline, bound) BENCH_ROW_DECLARE({name, figure, baseline, bound})
