// The benchmark program: Google Benchmark's flags, and the ratio table after
// the usual report.
#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    chaum_bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
