// Runs chaum_sign, or the dependency's raw private-key operation, on the fixed
// 2048-bit key a given number of times, the same steps the benchmarks time.
// bench/instruction_ratio.sh counts the instructions of the calls inside
// measure_sign and measure_raw with valgrind's callgrind, where a count stays
// the same on a noisy machine.
// Usage: chaum_instruction_count sign|raw <calls>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselines.hpp"
#include "operations.hpp"

namespace {

constexpr int key_bits = 2048;
// The dependency renews a key's blinding every 32 private-key operations; a
// whole number of renewals before and inside the count keeps the count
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

int main(int argc, char **argv) {
    const int calls = argc == 3 ? std::atoi(argv[2]) : 0;
    const bool sign = argc == 3 && std::strcmp(argv[1], "sign") == 0;
    const bool raw = argc == 3 && std::strcmp(argv[1], "raw") == 0;
    if ((!sign && !raw) || calls <= 0) {
        std::fprintf(stderr, "usage: chaum_instruction_count sign|raw <calls>\n");
        return 2;
    }
    const chaum_bench::protocol_bytes &run_bytes = chaum_bench::protocol_at(key_bits);
    bool ok = false;
    if (sign) {
        chaum_bench::sign_op step(run_bytes);
        ok = run(step, warm_up_calls) && measure_sign(step, calls);
    } else {
        chaum_bench::rsa_private_raw_op step(run_bytes);
        ok = run(step, warm_up_calls) && measure_raw(step, calls);
    }
    if (!ok) {
        std::fprintf(stderr, "chaum_instruction_count: the operation failed\n");
        return 1;
    }
    return 0;
}
