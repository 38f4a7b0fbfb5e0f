// The benchmark program: Google Benchmark's flags, and the ratio table after
// the usual report. It fails when an operation failed, never on a timing.
#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    chaum_bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.any_failed() ? 1 : 0;
}
