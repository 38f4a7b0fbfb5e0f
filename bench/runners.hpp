// SPDX-License-Identifier: Apache-2.0
// How a benchmark step is timed: alone, or in a pair with its baseline.
#ifndef CHAUM_BENCH_RUNNERS_HPP
#define CHAUM_BENCH_RUNNERS_HPP

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "parties.hpp"

namespace chaum_bench {

// Counters of a paired run, read by the ratio table.
inline constexpr const char *op_rate_counter = "op/s";
inline constexpr const char *base_rate_counter = "base/s";
inline constexpr const char *ratio_counter = "ratio";

inline std::string paired_name(const char *operation, const char *baseline) {
    return std::string(operation) + "_vs_" + baseline;
}

// One step per iteration; on several threads every thread has its own step
// object, and so its own protocol objects.
template <class Step>
void single(benchmark::State &state) {
    Step step(protocol_at(bits_of(state)));
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("the operation failed");
            break;
        }
    }
    count_ops(state);
}

// The middle of |times|, which it reorders.
inline double median_of(std::vector<double> &times) {
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

// The operation and its baseline alternate within one loop, each call timed on
// its own, the order swapped every iteration; the ratio is that of their
// median times. Load on a shared machine and frequency changes then slow both
// alike, and a call that lost its processor for a while does not count. Both
// are made on the fixed run that |RunAt| gives for the key size.
template <class Operation, class Baseline, auto RunAt = &protocol_at>
void paired(benchmark::State &state) {
    const auto &run = RunAt(bits_of(state));
    Operation operation(run);
    Baseline baseline(run);
    using clock = std::chrono::steady_clock;
    std::vector<double> operation_times, baseline_times;
    bool operation_first = true;
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        bool ok = operation_first ? operation() : baseline();
        const clock::time_point middle = clock::now();
        ok = (operation_first ? baseline() : operation()) && ok;
        const clock::time_point end = clock::now();
        const double first = std::chrono::duration<double>(middle - start).count();
        const double second = std::chrono::duration<double>(end - middle).count();
        operation_times.push_back(operation_first ? first : second);
        baseline_times.push_back(operation_first ? second : first);
        operation_first = !operation_first;
        if (!ok) {
            state.SkipWithError("the operation or its baseline failed");
            break;
        }
    }
    if (operation_times.empty())
        return;
    const double operation_s = median_of(operation_times);
    const double baseline_s = median_of(baseline_times);
    if (operation_s <= 0 || baseline_s <= 0)
        return;
    state.counters[op_rate_counter] = 1 / operation_s;
    state.counters[base_rate_counter] = 1 / baseline_s;
    state.counters[ratio_counter] = baseline_s / operation_s;
}

} // namespace chaum_bench

#endif
