// The main of every benchmark program. Without --table it is Google Benchmark's own; with it the
// benchmarks that match --benchmark_filter run, then the baselines they name that did not run
// yet, and each run becomes one tab-separated line: name, figure, baseline, ratio, target, holds.
// With --benchmark_repetitions above 1 a benchmark's line shows the median of its repetitions.
#include "Table.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

std::vector<Row>& rows()
{
    static std::vector<Row> declared;
    return declared;
}

} // namespace bench

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// The runs in the order they finished; nothing printed while they run.
class Collector : public benchmark::BenchmarkReporter
{
public:
    Collector() { SetErrorStream(&m_quiet); }   // "Failed to match any benchmarks" is ours to say

    bool ReportContext(const Context&) override { return true; }

    // The median aggregate, when there is one, stands for the benchmark's repetitions.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            std::string name = run.run_name.str();
            auto found = m_byName.find(name);
            if (found == m_byName.end()) {
                m_byName.emplace(name, m_runs.size());
                m_runs.push_back(run);
                m_median.push_back(median);
            } else if (median || !m_median[found->second]) {
                m_runs[found->second] = run;
                m_median[found->second] = median;
            }
        }
    }

    const std::vector<Run>& runs() const { return m_runs; }
    const Run* find(const std::string& name) const
    {
        auto it = m_byName.find(name);
        return it == m_byName.end() ? nullptr : &m_runs[it->second];
    }

private:
    std::ostringstream m_quiet;
    std::vector<Run> m_runs;
    std::vector<bool> m_median;
    std::map<std::string, size_t> m_byName;
};

// The declared row that names this benchmark most closely, with the baseline for this instance.
bench::Row rowFor(const std::string& name)
{
    bench::Row best{"", "time", "", bench::Bound()};
    for (const bench::Row& row : bench::rows()) {
        bool matches = name == row.name || name.compare(0, row.name.size() + 1, row.name + "/") == 0;
        if (matches && row.name.size() >= best.name.size())
            best = row;
    }
    if (!best.baseline.empty())
        best.baseline += name.substr(best.name.size());
    return best;
}

std::string format(const char* pattern, double value, const char* unit = "")
{
    char text[64];
    snprintf(text, sizeof(text), pattern, value, unit);
    return text;
}

std::string seconds(double s)
{
    if (s >= 1)
        return format("%.3g %s", s, "s");
    if (s >= 1e-3)
        return format("%.3g %s", s * 1e3, "ms");
    if (s >= 1e-6)
        return format("%.3g %s", s * 1e6, "us");
    return format("%.3g %s", s * 1e9, "ns");
}

std::string perSecond(double v, const char* unit)
{
    static const char* const prefixes[] = {"", "k", "M", "G", "T"};
    int p = 0;
    for (; v >= 1000 && p < 4; ++p)
        v /= 1000;
    return format("%.3g %s", v, (std::string(prefixes[p]) + unit).c_str());
}

struct Figure
{
    bool measured = false;
    double value = 0;
    std::string text;
};

Figure figureOf(const Run& run, const std::string& figure)
{
    Figure f;
    if (run.error_occurred) {
        f.text = "error: " + run.error_message;
        return f;
    }
    if (figure == "time") {
        f.value = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        f.text = seconds(f.value);
        f.measured = true;
        return f;
    }
    auto it = run.counters.find(figure);
    if (it == run.counters.end()) {
        f.text = "no counter " + figure;
        return f;
    }
    const benchmark::Counter& counter = it->second;
    f.value = counter.value;
    f.measured = true;
    if (figure == "bytes_per_second")
        f.text = perSecond(f.value, "B/s");
    else if (figure == "items_per_second")
        f.text = perSecond(f.value, "items/s");
    else if ((counter.flags & benchmark::Counter::kIsRate) && (counter.flags & benchmark::Counter::kInvert))
        f.text = seconds(f.value) + " " + figure;
    else
        f.text = format("%.3g %s", f.value, figure.c_str());
    return f;
}

std::string targetText(const bench::Bound& bound)
{
    if (bound.kind == bench::Bound::None)
        return "-";
    return format(bound.kind == bench::Bound::AtMost ? "<= %gx" : ">= %gx", bound.factor);
}

void printRow(const Collector& collector, const Run& run)
{
    std::string name = run.run_name.str();
    bench::Row row = rowFor(name);
    Figure figure = figureOf(run, row.figure);
    std::string baseline = row.baseline.empty() ? "-" : row.baseline;
    std::string ratio = "-", holds = "-";
    const Run* base = row.baseline.empty() ? nullptr : collector.find(row.baseline);
    if (!row.baseline.empty() && !base)
        baseline += " (not run)";
    if (base) {
        Figure reference = figureOf(*base, row.figure);
        if (figure.measured && reference.measured && reference.value > 0) {
            double r = figure.value / reference.value;
            ratio = format("%.2fx", r);
            if (row.bound.kind != bench::Bound::None) {
                bool ok = row.bound.kind == bench::Bound::AtMost ? r <= row.bound.factor : r >= row.bound.factor;
                holds = ok ? "yes" : "no";
            }
        }
    }
    if (!run.report_label.empty())
        name += " " + run.report_label;
    printf("%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), figure.text.c_str(), baseline.c_str(), ratio.c_str(),
           targetText(row.bound).c_str(), holds.c_str());
}

// A filter that matches exactly these names (an extended regular expression).
std::string exactly(const std::set<std::string>& names)
{
    std::string pattern = "^(";
    for (const std::string& name : names) {
        if (pattern.size() > 2)
            pattern += "|";
        for (char c : name) {
            if (strchr(".[]()*+?{}|^$\\", c))
                pattern += '\\';
            pattern += c;
        }
    }
    return pattern + ")$";
}

void printTable()
{
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector, benchmark::GetBenchmarkFilter());
    std::set<std::string> missing;
    for (const Run& run : collector.runs()) {
        std::string baseline = rowFor(run.run_name.str()).baseline;
        if (!baseline.empty() && !collector.find(baseline))
            missing.insert(baseline);
    }
    if (!missing.empty())
        benchmark::RunSpecifiedBenchmarks(&collector, exactly(missing));
    for (const Run& run : collector.runs())
        printRow(collector, run);
}

} // namespace

int main(int argc, char** argv)
{
    bool table = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--table") == 0)
            table = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;

    // One heap policy for the whole run, whatever ran before: by default the C library gives the
    // top of the heap back to the kernel on free, past a threshold that a large free raises. Mesa's
    // software rasteriser allocates its scene as it draws, so a frame's cost then depended on the
    // benchmarks before it (a scissored quad cost 40 times more when run alone than after the light
    // pass) and went to page faults. Freed memory now stays in the heap, as in a warmed-up game.
    // Setting one threshold turns off the library's own raising of the other, which would leave
    // every block over 128 KB to a fresh mapping, faulted in page by page on each use: blocks up
    // to the largest threshold it would raise itself to come from the heap too.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (table)
        printTable();
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
