// SPDX-License-Identifier: Apache-2.0
// The console report followed by a table of each library operation's
// throughput over its baseline's, and of signing's scaling over threads, all
// from the same run.
#ifndef CHAUM_BENCH_RATIO_REPORT_HPP
#define CHAUM_BENCH_RATIO_REPORT_HPP

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

namespace chaum_bench {

class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

    // Whether some benchmark stopped because its operation failed.
    bool any_failed() const {
        return failed_ > 0;
    }

    // The benchmarks of the ratios that missed their goals in the last
    // round, by instance name ("chaum_sign_vs_rsa_private_raw/2048").
    const std::vector<std::string> &missed() const {
        return missed_;
    }

    // Forgets the figures of earlier rounds, for a round that measures some
    // benchmarks again.
    void start_round();

  private:
    // Benchmark name, argument and thread count.
    using run_key = std::tuple<std::string, std::string, long>;
    // The counters of one run; the median of repetitions when there were any.
    struct figures {
        std::map<std::string, double> counters;
        bool median = false;
        std::string instance;
    };

    const figures *find(const std::string &name, const std::string &arg, long threads) const;
    void print_ratios();
    void print_scaling();
    // Each group's candidate multiplications and the fastest of them.
    void print_fastest_multiplications();

    std::map<run_key, figures> runs_;
    std::vector<std::string> args_;
    std::vector<std::string> missed_;
    int failed_ = 0;
};

} // namespace chaum_bench

#endif
