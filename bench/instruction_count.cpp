// SPDX-License-Identifier: Apache-2.0
// Runs chaum_sign, the dependency's raw private-key operation or its raw
// public-key operation on the fixed 2048-bit key a given number of times, the
// same steps the benchmarks time. bench/instruction_ratio.sh counts the
// instructions of the calls inside measure_sign, measure_raw and
// measure_public with valgrind's callgrind, where a count stays the same on a
// noisy machine.
// Usage: chaum_instruction_count sign|raw|public <calls>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselines.hpp"
#include "operations.hpp"

namespace {

constexpr int key_bits = 2048;
// Both sides renew their blinding every 32 private-key operations; a whole
// number of renewals before and inside the count keeps the count
// repeatable.
constexpr int warm_up_calls = 32;

template <class Step>
bool run(Step &step, int calls) {
    for (int i = 0; i < calls; i++) {
        if (!step())
            return false;
    }
    return true;
}

} // namespace

// Not inlined, and not mangled, so that callgrind can name them.
extern "C" __attribute__((noinline)) bool measure_sign(chaum_bench::sign_op &step, int calls) {
    return run(step, calls);
}

extern "C" __attribute__((noinline)) bool measure_raw(chaum_bench::rsa_private_raw_op &step,
                                                      int calls) {
    return run(step, calls);
}

extern "C" __attribute__((noinline)) bool measure_public(chaum_bench::rsa_public_raw_op &step,
                                                         int calls) {
    return run(step, calls);
}

namespace {

template <class Step, bool (*Measure)(Step &, int)>
bool warm_then_measure(const chaum_bench::protocol_bytes &run_bytes, int calls) {
    Step step(run_bytes);
    return run(step, warm_up_calls) && Measure(step, calls);
}

} // namespace

int main(int argc, char **argv) {
    const int calls = argc == 3 ? std::atoi(argv[2]) : 0;
    const char *what = argc == 3 ? argv[1] : "";
    const chaum_bench::protocol_bytes &run_bytes = chaum_bench::protocol_at(key_bits);
    bool ok = false;
    if (calls > 0 && std::strcmp(what, "sign") == 0)
        ok = warm_then_measure<chaum_bench::sign_op, measure_sign>(run_bytes, calls);
    else if (calls > 0 && std::strcmp(what, "raw") == 0)
        ok = warm_then_measure<chaum_bench::rsa_private_raw_op, measure_raw>(run_bytes, calls);
    else if (calls > 0 && std::strcmp(what, "public") == 0)
        ok = warm_then_measure<chaum_bench::rsa_public_raw_op, measure_public>(run_bytes, calls);
    else {
        std::fprintf(stderr, "usage: chaum_instruction_count sign|raw|public <calls>\n");
        return 2;
    }
    if (!ok) {
        std::fprintf(stderr, "chaum_instruction_count: the operation failed\n");
        return 1;
    }
    return 0;
}
