// SPDX-License-Identifier: Apache-2.0
// The benchmark program: Google Benchmark's flags, the CPU's path at the
// start and the ratio table after the usual report. It fails when an
// operation failed; with --judge also when a ratio misses its goal, once
// each missed ratio has been measured again up to twice (a shared machine's
// load can spoil one measurement, rarely three).
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cpu_path.hpp"
#include "ratio_report.hpp"

namespace {

constexpr const char *judge_flag = "--judge";
constexpr int remeasure_rounds = 2;

// Takes |flag| out of the arguments; whether it was there.
bool take_flag(int *argc, char **argv, const char *flag) {
    bool found = false;
    int kept = 0;
    for (int i = 0; i < *argc; i++) {
        if (i > 0 && std::strcmp(argv[i], flag) == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return found;
}

// A filter that matches exactly the benchmarks named.
std::string exactly(const std::vector<std::string> &names) {
    std::string filter = "^(";
    for (std::size_t i = 0; i < names.size(); i++)
        filter += (i > 0 ? "|" : "") + names[i];
    return filter + ")$";
}

} // namespace

int main(int argc, char **argv) {
    const bool judge = take_flag(&argc, argv, judge_flag);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    chaum_bench::print_cpu_path(std::cout);
    chaum_bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int round = 0; judge && round < remeasure_rounds && !reporter.missed().empty(); round++) {
        const std::string filter = exactly(reporter.missed());
        std::cout << "\nMeasuring again what missed its goal: " << filter << '\n';
        reporter.start_round();
        benchmark::RunSpecifiedBenchmarks(&reporter, filter);
    }
    const bool missed = judge && !reporter.missed().empty();
    if (missed)
        std::cout << "\nGoals missed in every measurement: " << exactly(reporter.missed()) << '\n';
    benchmark::Shutdown();
    return reporter.any_failed() || missed ? 1 : 0;
}
