// SPDX-License-Identifier: Apache-2.0
#include "ratio_report.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "runners.hpp"

namespace chaum_bench {
namespace {

// A paired benchmark: an operation, the dependency's arithmetic it is timed
// against, and the smallest throughput ratio aimed at (0 for none).
struct ratio_row {
    // Joined with baseline by paired_name to find the run, so both must match the names the
    // benchmark was registered under. A pair that did not run is left out of the table without a
    // message.
    const char *operation;
    const char *baseline;
    // A ratio equal to the goal meets it. With 0 the row is printed for information and can never
    // be listed as missed.
    double goal;
};

// Rows print in this order, each at every argument it was run with. An operation may appear again
// with another baseline, as chaum_sign does.
constexpr ratio_row ratio_rows[] = {
    {"chaum_sign", "rsa_private_raw", 0.97},
    {"chaum_sign_8_threads", "rsa_private_own_keys", 0.95},
    {"chaum_sign", "bn_mod_exp_d", 0},
    {"chaum_verify_holder", "rsa_public_raw", 0.80},
    {"chaum_verify_verifier", "rsa_public_raw", 0.80},
    {"chaum_request", "request_arithmetic", 0.80},
    {"chaum_unblind", "bn_mod_mul", 0},
    // Blind may take 1.2 times its arithmetic's time: a throughput ratio of
    // 1 / 1.2.
    {"blindrsa_blind_sign", "rsa_private_raw", 0.97},
    {"blindrsa_blind_sign_8_threads", "rsa_private_own_keys", 0.95},
    {"blindrsa_blind", "blind_arithmetic", 0.833},
    {"blindrsa_finalize", "public_pss", 0.90},
    {"blindrsa_verify", "public_pss", 0.90},
    {"blindrsa_pb_blind_sign", "rsa_private_raw", 0.97},
    {"blindrsa_pb_blind_sign_8_threads", "rsa_private_own_keys", 0.95},
    {"blindrsa_pb_blind", "blind_arithmetic", 0.833},
    {"blindrsa_pb_finalize", "public_pss", 0.90},
    {"blindrsa_pb_verify", "public_pss", 0.90},
    {"privacypass_answer", "blind_sign", 0.97},
    {"privacypass_verify", "blindrsa_verify", 0.90},
    // Header work may take 2% of a verification: a throughput ratio of 50.
    {"privacypass_header_parse", "origin_verify", 50},
    {"privacypass_header_write", "origin_verify", 50},
    {"privacypass_headers", "origin_verify", 50},
    {"privacypass_pb_answer", "blind_sign", 0.97},
    {"privacypass_pb_verify", "blindrsa_verify", 0.90},
    {"privacypass_pb_header_parse", "origin_verify", 50},
    // The OPRF steps in multiplications of the group's fastest library: at
    // most 5 for BlindEvaluate with its proof, 4 for Finalize with its check,
    // 1.5 per token in batches of 100, and 1.2 plus the hash to the group for
    // a direct evaluation.
    {"voprf_blind_evaluate", "fastest_mul", 0.20},
    {"voprf_blind_evaluate_100", "fastest_mul_100", 0.667},
    {"voprf_finalize", "fastest_mul", 0.25},
    {"voprf_finalize_100", "fastest_mul_100", 0.667},
    {"voprf_evaluate", "fastest_mul_hash", 0.833},
    // The private Privacy Pass types per token (the argument is the type):
    // the issuer within the OPRF's bounds, the client's request and
    // finalize together, the origin's evaluation within 1.2 multiplications
    // and its hash.
    {"privacypass_private_answer", "fastest_mul", 0.20},
    {"privacypass_private_answer_100", "fastest_mul_100", 0.667},
    {"privacypass_private_client", "fastest_mul", 0},
    {"privacypass_private_client_100", "fastest_mul_100", 0},
    {"privacypass_private_verify", "fastest_mul_hash", 0.833},
    {"token_sign_batch", "rsa_private_threads", 0.90},
    {"token_redeem_sqlite", "verify_or_insert", 0.80},
    {"token_redeem_sqlite_normal", "verify_or_insert", 0.80},
    {"token_redeem_sqlite_all_cores", "verify_or_insert", 0},
    {"token_redeem_sqlite_all_but_one", "verify_or_insert", 0},
    {"token_redeem_postgresql", "verify_or_insert", 0.80},
    {"token_redeem_postgresql_normal", "verify_or_insert", 0.80},
    {"token_redeem_postgresql_all_cores", "verify_or_insert", 0},
    {"token_redeem_postgresql_all_but_one", "verify_or_insert", 0},
    {"store_batch_sqlite", "plain_insert", 1.0},
    {"store_batch_postgresql", "plain_insert", 1.0},
    {"store_group_sqlite", "batch", 0},
    {"store_group_postgresql", "batch", 0},
};

// A threaded benchmark at a thread count, compared with its one-thread run.
struct scaling_row {
    const char *operation;
    // The same benchmark must also have run on one thread, or the row is skipped.
    long threads;
    double goal;
};

constexpr scaling_row scaling_rows[] = {
    {"chaum_sign_threads", 2, 0},          {"chaum_sign_threads", 4, 0},
    {"chaum_sign_threads", 8, 6.0},        {"rsa_private_raw_threads", 2, 0},
    {"rsa_private_raw_threads", 4, 0},     {"rsa_private_raw_threads", 8, 0},
    {"rsa_private_own_key_threads", 2, 0}, {"rsa_private_own_key_threads", 4, 0},
    {"rsa_private_own_key_threads", 8, 0},
};

// Compared as text with a run's arguments, so scaling is shown for this key size alone.
constexpr const char *threads_arg = "2048";
// The name Google Benchmark gives the rate it derives from SetItemsProcessed.
constexpr const char *items_rate_counter = "items_per_second";
// Includes the terminating null, so a table line holds at most 159 characters.
constexpr int line_size = 160;

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC rejects it in this position on a definition.
void print_line(std::ostream &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void print_line(std::ostream &out, const char *format, ...) {
    char line[line_size];
    va_list args;
    va_start(args, format);
    // Cuts a line that is too long instead of overrunning the buffer, and still terminates it.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out << line << '\n';
}

const char *verdict(double value, double goal) {
    if (goal <= 0)
        return "";
    return value >= goal ? "met" : "missed";
}

// A missing counter reads as 0, which the callers' rate checks treat as not measured.
double counter(const std::map<std::string, double> &counters, const char *name) {
    const auto found = counters.find(name);
    return found != counters.end() ? found->second : 0;
}

// Key sizes in increasing order, whatever order the runs came in.
bool smaller_arg(const std::string &a, const std::string &b) {
    // For decimal numbers without leading zeros, fewer digits means smaller: 8192 sorts before
    // 16384, which plain text order would reverse.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

// Passes the runs on to the console first, then keeps one set of figures for each function name,
// argument and thread count. The tables are made from these in Finalize.
void ratio_reporter::ReportRuns(const std::vector<Run> &reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run &run : reports) {
        // A failed run leaves no figures, so its row is missing from the tables and only this
        // count tells of it.
        if (run.error_occurred) {
            failed_++;
            continue;
        }
        // With repetitions the library also reports aggregates such as the mean and the deviation;
        // of these only the median is kept.
        const bool median = run.run_type == Run::RT_Aggregate;
        if (median && run.aggregate_name != "median")
            continue;
        figures &held = runs_[run_key{run.run_name.function_name, run.run_name.args, run.threads}];
        // A median replaces a single repetition, but not the reverse. Without a median, the last
        // repetition reported stands.
        if (held.median && !median)
            continue;
        held.median = median;
        held.instance = run.run_name.str();
        // Drops the counters of the run being replaced, so that none of them survives beside the
        // new ones.
        held.counters.clear();
        for (const auto &[name, value] : run.counters)
            held.counters[name] = value.value;
        if (std::find(args_.begin(), args_.end(), run.run_name.args) == args_.end())
            args_.push_back(run.run_name.args);
    }
}

// The pointer leads into runs_ and must not be used after start_round clears it.
const ratio_reporter::figures *ratio_reporter::find(const std::string &name, const std::string &arg,
                                                    long threads) const {
    const auto found = runs_.find(run_key{name, arg, threads});
    return found != runs_.end() ? &found->second : nullptr;
}

// Also fills missed_, so a second call without start_round would enter the same misses twice.
void ratio_reporter::print_ratios() {
    std::ostream &out = GetOutputStream();
    std::sort(args_.begin(), args_.end(), smaller_arg);
    out << "\nThroughput of each operation over its baseline's, timed in alternation:\n";
    print_line(out, "%-35s %-20s %5s %12s %12s %7s %6s", "operation", "baseline", "bits", "op/s",
               "baseline/s", "ratio", "goal");
    for (const ratio_row &row : ratio_rows) {
        // args_ gathers the arguments of all benchmarks, so many combinations have no run and are
        // skipped. For the private token types the "bits" column shows the type.
        for (const std::string &arg : args_) {
            const figures *pair = find(paired_name(row.operation, row.baseline), arg, 1);
            if (pair == nullptr)
                continue;
            // Read as a counter of its own, not divided from the two rates printed. With
            // repetitions each counter has its own median, so the quotient of the printed rates
            // may differ slightly.
            const double ratio = counter(pair->counters, ratio_counter);
            char goal[16] = "";
            // Rounded for display only: a goal of 0.667 prints as >=0.67, yet a ratio of 0.668
            // meets it.
            if (row.goal > 0)
                std::snprintf(goal, sizeof goal, ">=%.2f", row.goal);
            print_line(out, "%-35s %-20s %5s %12.1f %12.1f %7.3f %6s %s", row.operation,
                       row.baseline, arg.c_str(), counter(pair->counters, op_rate_counter),
                       counter(pair->counters, base_rate_counter), ratio, goal,
                       verdict(ratio, row.goal));
            if (row.goal > 0 && ratio < row.goal)
                missed_.push_back(pair->instance);
        }
    }
}

void ratio_reporter::print_fastest_multiplications() {
    static constexpr const char *candidates[] = {"voprf_mul_openssl", "voprf_mul_nettle",
                                                 "voprf_mul_libsodium", "voprf_mul_libdecaf"};
    static constexpr struct {
        const char *arg;
        const char *group;
    } groups[] = {{"3", "P-256"}, {"4", "P-384"}, {"5", "P-521"}, {"1", "ristretto255"}};
    std::ostream &out = GetOutputStream();
    bool header = false;
    for (const auto &g : groups) {
        const char *fastest = nullptr;
        double best = 0;
        std::string line;
        for (const char *name : candidates) {
            const figures *run = find(name, g.arg, 1);
            // A library that was not measured for this group gives 0 and drops out of the line.
            const double rate = run != nullptr ? counter(run->counters, items_rate_counter) : 0;
            if (rate <= 0)
                continue;
            char cell[64];
            // Turns a rate into microseconds per multiplication: 20000 a second gives 50.0 us.
            // Every candidate must start with the prefix skipped here.
            std::snprintf(cell, sizeof cell, " %s %.1f us", name + std::strlen("voprf_mul_"),
                          1e6 / rate);
            line += cell;
            // On a tie the earlier candidate stays the fastest.
            if (rate > best) {
                best = rate;
                fastest = name + std::strlen("voprf_mul_");
            }
        }
        if (fastest == nullptr)
            continue;
        // Printed with the first group that has a result, so a run without multiplications shows
        // no heading.
        if (!header) {
            out << "\nConstant-time multiplication by a secret scalar, per group:\n";
            header = true;
        }
        print_line(out, "%-13s%s; fastest: %s", g.group, line.c_str(), fastest);
    }
}

void ratio_reporter::print_scaling() {
    std::ostream &out = GetOutputStream();
    out << "\nThroughput on several threads over one thread's, one shared key:\n";
    print_line(out, "%-28s %5s %7s %12s %12s %7s %6s", "operation", "bits", "threads", "op/s",
               "1 thread/s", "scaling", "goal");
    for (const scaling_row &row : scaling_rows) {
        const figures *many = find(row.operation, threads_arg, row.threads);
        const figures *one = find(row.operation, threads_arg, 1);
        if (many == nullptr || one == nullptr)
            continue;
        const double one_rate = counter(one->counters, items_rate_counter);
        const double many_rate = counter(many->counters, items_rate_counter);
        // Guards the division below.
        if (one_rate <= 0)
            continue;
        // For example, 1000 a second on one thread and 6200 on eight give 6.20, which meets a goal
        // of 6.0. A miss here shows in the table but is not added to missed_.
        const double scaling = many_rate / one_rate;
        char goal[16] = "";
        if (row.goal > 0)
            std::snprintf(goal, sizeof goal, ">=%.1f", row.goal);
        print_line(out, "%-28s %5s %7ld %12.1f %12.1f %7.2f %6s %s", row.operation, threads_arg,
                   row.threads, many_rate, one_rate, scaling, goal, verdict(scaling, row.goal));
    }
}

// Without this, medians held from an earlier round would keep out new single runs. The count in
// failed_ is left as it is.
void ratio_reporter::start_round() {
    runs_.clear();
    args_.clear();
    missed_.clear();
}

// missed_ is complete only after print_ratios has run here.
void ratio_reporter::Finalize() {
    print_ratios();
    print_scaling();
    print_fastest_multiplications();
    ConsoleReporter::Finalize();
}

} // namespace chaum_bench
