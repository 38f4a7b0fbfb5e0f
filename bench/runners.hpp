// How a benchmark step is timed: alone, or in a pair with its baseline.
#ifndef CHAUM_BENCH_RUNNERS_HPP
#define CHAUM_BENCH_RUNNERS_HPP

#include <chrono>
#include <string>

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

// The operation and its baseline alternate within one loop, each timed on its
// own, the order swapped every iteration: load on a shared machine and
// frequency changes then slow both alike and their ratio holds.
template <class Operation, class Baseline>
void paired(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    Operation operation(run);
    Baseline baseline(run);
    using clock = std::chrono::steady_clock;
    clock::duration operation_time{}, baseline_time{};
    bool operation_first = true;
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        bool ok = operation_first ? operation() : baseline();
        const clock::time_point middle = clock::now();
        ok = (operation_first ? baseline() : operation()) && ok;
        const clock::time_point end = clock::now();
        (operation_first ? operation_time : baseline_time) += middle - start;
        (operation_first ? baseline_time : operation_time) += end - middle;
        operation_first = !operation_first;
        if (!ok) {
            state.SkipWithError("the operation or its baseline failed");
            break;
        }
    }
    const double rounds = static_cast<double>(state.iterations());
    const double operation_s = std::chrono::duration<double>(operation_time).count();
    const double baseline_s = std::chrono::duration<double>(baseline_time).count();
    if (rounds == 0 || operation_s <= 0 || baseline_s <= 0)
        return;
    state.counters[op_rate_counter] = rounds / operation_s;
    state.counters[base_rate_counter] = rounds / baseline_s;
    state.counters[ratio_counter] = baseline_s / operation_s;
}

} // namespace chaum_bench

#endif
