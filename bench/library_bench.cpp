// SPDX-License-Identifier: Apache-2.0
// Every library operation on its own, at every key size.
#include <benchmark/benchmark.h>

#include "chaum.h"
#include "operations.hpp"
#include "runners.hpp"

namespace chaum_bench {
namespace {

// The self-test as the program runs it, key generation included.
void chaum_test_bench(benchmark::State &state) {
    // The range loop times only its body, and here key generation is in the body because
    // chaum_test() gets just a size in bits.
    for (auto _ : state) {
        if (chaum_test(bits_of(state)) <= 0) {
            // SkipWithError() marks the run as failed but does not leave the loop, so the break is
            // needed as well.
            state.SkipWithError("chaum_test failed");
            break;
        }
    }
    count_ops(state);
}

// The one size this benchmark runs at, passed through Arg() and read back by bits_of().
constexpr int self_test_bits = 768;

} // namespace

// at_key_sizes adds four arguments, so each of these lines yields four runs, such as
// chaum_request/1024 up to chaum_request/4096.
BENCHMARK(single<request_op>)->Name("chaum_request")->Apply(at_key_sizes);
BENCHMARK(single<sign_op>)->Name("chaum_sign")->Apply(at_key_sizes);
BENCHMARK(single<unblind_op>)->Name("chaum_unblind")->Apply(at_key_sizes);
BENCHMARK(single<show_op>)->Name("chaum_show")->Apply(at_key_sizes);
BENCHMARK(single<verify_holder_op>)->Name("chaum_verify_holder")->Apply(at_key_sizes);
BENCHMARK(single<verify_verifier_op>)->Name("chaum_verify_verifier")->Apply(at_key_sizes);
BENCHMARK(single<save_requested_op>)->Name("chaum_save_requested")->Apply(at_key_sizes);
BENCHMARK(single<save_holder_op>)->Name("chaum_save_holder")->Apply(at_key_sizes);
BENCHMARK(single<load_requested_op>)->Name("chaum_load_requested")->Apply(at_key_sizes);
BENCHMARK(single<load_holder_op>)->Name("chaum_load_holder")->Apply(at_key_sizes);
BENCHMARK(single<protocol_op>)->Name("chaum_protocol")->Apply(at_key_sizes);
BENCHMARK(chaum_test_bench)->Name("chaum_test")->Arg(self_test_bits)->Unit(benchmark::kMillisecond);

} // namespace chaum_bench
