// SPDX-License-Identifier: Apache-2.0
// An operation and its baseline on several threads at once, timed in
// alternating rounds, for the ratio table.
#ifndef CHAUM_BENCH_THREAD_PAIRS_HPP
#define CHAUM_BENCH_THREAD_PAIRS_HPP

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "runners.hpp"

namespace chaum_bench {

// The threads of the shared-key ratios.
inline constexpr int pair_threads = 8;
// Calls each thread makes in one round: one, so that a round at 4096 bits on
// a machine of two cores stays short and a run has many of them.
inline constexpr int calls_per_round = 1;

// Every one of |Threads| threads has an operation object and a baseline
// object of its own, made on the fixed run that |RunAt| gives. In each round
// all threads make calls_per_round calls of one of them at once; rounds of
// the operation and of the baseline alternate, the order swapped every
// iteration, and the ratio is that of their median round times (start to
// the last thread's finish). Load on a shared machine then slows both alike,
// and the operation meets the same number of busy threads as its baseline.
template <class Operation, class Baseline, auto RunAt = &protocol_at, int Threads = pair_threads>
void threads_paired(benchmark::State &state) {
    const auto &run = RunAt(bits_of(state));
    std::vector<std::unique_ptr<Operation>> operations;
    std::vector<std::unique_ptr<Baseline>> baselines;
    for (int t = 0; t < Threads; t++) {
        operations.push_back(std::make_unique<Operation>(run));
        baselines.push_back(std::make_unique<Baseline>(run));
    }
    std::barrier<> start(Threads + 1), finish(Threads + 1);
    std::atomic<bool> stop{false}, baseline_round{false}, ok{true};
    std::vector<std::thread> pool;
    for (int t = 0; t < Threads; t++)
        pool.emplace_back([&, t] {
            for (;;) {
                start.arrive_and_wait();
                if (stop)
                    return;
                for (int i = 0; i < calls_per_round; i++)
                    if (!(baseline_round ? (*baselines[t])() : (*operations[t])()))
                        ok = false;
                finish.arrive_and_wait();
            }
        });
    using clock = std::chrono::steady_clock;
    const auto round = [&](bool baseline) {
        baseline_round = baseline;
        const clock::time_point begin = clock::now();
        start.arrive_and_wait();
        finish.arrive_and_wait();
        return std::chrono::duration<double>(clock::now() - begin).count();
    };
    std::vector<double> operation_times, baseline_times;
    bool operation_first = true;
    for (auto _ : state) {
        if (operation_first) {
            operation_times.push_back(round(false));
            baseline_times.push_back(round(true));
        } else {
            baseline_times.push_back(round(true));
            operation_times.push_back(round(false));
        }
        operation_first = !operation_first;
        if (!ok) {
            state.SkipWithError("the operation or its baseline failed");
            break;
        }
    }
    stop = true;
    start.arrive_and_wait();
    for (std::thread &t : pool)
        t.join();
    if (operation_times.empty() || !ok)
        return;
    const double calls = static_cast<double>(Threads) * calls_per_round;
    const double operation_s = median_of(operation_times);
    const double baseline_s = median_of(baseline_times);
    state.counters[op_rate_counter] = calls / operation_s;
    state.counters[base_rate_counter] = calls / baseline_s;
    state.counters[ratio_counter] = baseline_s / operation_s;
    state.counters["threads"] = Threads;
}

} // namespace chaum_bench

#endif
