#include "ratio_report.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ostream>

namespace chaum_bench {
namespace {

// An operation, the dependency's arithmetic it is compared with, and the
// smallest throughput ratio aimed at (0 for none).
struct ratio_row {
    const char *operation;
    const char *baseline;
    double goal;
};

constexpr ratio_row ratio_rows[] = {
    {"chaum_sign", "rsa_private_raw", 0.90},
    {"chaum_sign", "bn_mod_exp_d", 0},
    {"chaum_verify_holder", "rsa_public_raw", 0.80},
    {"chaum_verify_verifier", "rsa_public_raw", 0.80},
    {"chaum_request", "request_arithmetic", 0.80},
    {"chaum_unblind", "bn_mod_mul", 0},
};

struct scaling_row {
    const char *operation;
    const char *arg;
    long threads;
    double goal;
};

constexpr scaling_row scaling_rows[] = {
    {"chaum_sign_threads", "2048", 2, 0},      {"chaum_sign_threads", "2048", 4, 0},
    {"chaum_sign_threads", "2048", 8, 6.0},    {"rsa_private_raw_threads", "2048", 2, 0},
    {"rsa_private_raw_threads", "2048", 4, 0}, {"rsa_private_raw_threads", "2048", 8, 0},
};

constexpr int line_size = 160;

void print_line(std::ostream &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void print_line(std::ostream &out, const char *format, ...) {
    char line[line_size];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out << line << '\n';
}

const char *verdict(double value, double goal) {
    if (goal <= 0)
        return "";
    return value >= goal ? "met" : "missed";
}

} // namespace

void ratio_reporter::ReportRuns(const std::vector<Run> &reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run &run : reports) {
        if (run.error_occurred)
            continue;
        const bool median = run.run_type == Run::RT_Aggregate;
        if (median && run.aggregate_name != "median")
            continue;
        const auto counter = run.counters.find("items_per_second");
        if (counter == run.counters.end())
            continue;
        const run_key key{run.run_name.function_name, run.run_name.args, run.threads};
        const auto held = rates_.find(key);
        if (held != rates_.end() && held->second.median && !median)
            continue;
        rates_[key] = {counter->second.value, median};
        if (std::find(args_.begin(), args_.end(), run.run_name.args) == args_.end())
            args_.push_back(run.run_name.args);
    }
}

const ratio_reporter::rate *ratio_reporter::find(const std::string &name, const std::string &arg,
                                                 long threads) const {
    const auto found = rates_.find(run_key{name, arg, threads});
    return found != rates_.end() ? &found->second : nullptr;
}

void ratio_reporter::print_ratios() {
    std::ostream &out = GetOutputStream();
    out << "\nThroughput ratios, operation over baseline, from this run:\n";
    print_line(out, "%-22s %-19s %5s %12s %12s %7s %6s %s", "operation", "baseline", "bits", "op/s",
               "baseline/s", "ratio", "goal", "");
    for (const ratio_row &row : ratio_rows) {
        for (const std::string &arg : args_) {
            const rate *op = find(row.operation, arg, 1);
            const rate *base = find(row.baseline, arg, 1);
            if (op == nullptr || base == nullptr || base->ops_per_second <= 0)
                continue;
            const double ratio = op->ops_per_second / base->ops_per_second;
            char goal[16] = "";
            if (row.goal > 0)
                std::snprintf(goal, sizeof goal, ">=%.2f", row.goal);
            print_line(out, "%-22s %-19s %5s %12.1f %12.1f %7.3f %6s %s", row.operation,
                       row.baseline, arg.c_str(), op->ops_per_second, base->ops_per_second, ratio,
                       goal, verdict(ratio, row.goal));
        }
    }
}

void ratio_reporter::print_scaling() {
    std::ostream &out = GetOutputStream();
    out << "\nThread scaling, throughput over one thread's, from this run:\n";
    print_line(out, "%-24s %5s %7s %12s %12s %7s %6s %s", "operation", "bits", "threads", "op/s",
               "1 thread/s", "scaling", "goal", "");
    for (const scaling_row &row : scaling_rows) {
        const rate *many = find(row.operation, row.arg, row.threads);
        const rate *one = find(row.operation, row.arg, 1);
        if (many == nullptr || one == nullptr || one->ops_per_second <= 0)
            continue;
        const double scaling = many->ops_per_second / one->ops_per_second;
        char goal[16] = "";
        if (row.goal > 0)
            std::snprintf(goal, sizeof goal, ">=%.1f", row.goal);
        print_line(out, "%-24s %5s %7ld %12.1f %12.1f %7.2f %6s %s", row.operation, row.arg,
                   row.threads, many->ops_per_second, one->ops_per_second, scaling, goal,
                   verdict(scaling, row.goal));
    }
}

void ratio_reporter::Finalize() {
    print_ratios();
    print_scaling();
    ConsoleReporter::Finalize();
}

} // namespace chaum_bench
