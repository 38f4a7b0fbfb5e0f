// SPDX-License-Identifier: Apache-2.0
// Signing on 1, 2, 4 and 8 threads at once, every thread with its own issuer
// object on one shared key, beside the dependency's raw private-key operation
// run the same way, on the shared key and on a key of each thread's own; and
// signing on 8 threads sharing one key timed in alternation with the raw
// operation on 8 threads with a key copy each, for the ratio table.
#include <benchmark/benchmark.h>

#include "baselines.hpp"
#include "operations.hpp"
#include "runners.hpp"
#include "thread_pairs.hpp"

namespace chaum_bench {
namespace {

constexpr int threads_key_bits = 2048;

void on_threads(benchmark::internal::Benchmark *b) {
    b->Arg(threads_key_bits)->Unit(benchmark::kMicrosecond)->UseRealTime();
    for (int threads : {1, 2, 4, 8})
        b->Threads(threads);
}

} // namespace

BENCHMARK(single<sign_op>)->Name("chaum_sign_threads")->Apply(on_threads);
BENCHMARK(single<rsa_private_raw_op>)->Name("rsa_private_raw_threads")->Apply(on_threads);
BENCHMARK(single<rsa_private_own_key_op>)->Name("rsa_private_own_key_threads")->Apply(on_threads);

BENCHMARK(threads_paired<sign_op, rsa_private_own_key_op>)
    ->Name(paired_name("chaum_sign_8_threads", "rsa_private_own_keys"))
    ->Apply(at_key_sizes)
    ->UseRealTime();

} // namespace chaum_bench
