#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The spread every benchmark reports beside the median: one rank rule for all of them.
namespace BenchStatistics {

// Nearest rank: the smallest value with at least `fraction` of the values at or below it.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(fraction * double(values.size()));
    return values[std::min(values.size() - 1, size_t(std::max(1.0, rank)) - 1)];
}

// Adds min and p90 to a benchmark's aggregates (with its median and mean) and reports only those:
// BENCHMARK(name)->Repetitions(n)->Apply(BenchStatistics::spread);
inline void spread(benchmark::internal::Benchmark *b)
{
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return percentile(v, 0); })
        ->ComputeStatistics("p90", [](const std::vector<double> &v) { return percentile(v, 0.9); })
        ->ReportAggregatesOnly(true);
}

}
