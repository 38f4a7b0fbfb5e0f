// Signing on several threads at once, every thread with its own issuer object
// on one shared key, beside the dependency's raw private-key operation run the
// same way.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include "chaum.h"
#include "parties.hpp"

namespace chaum_bench {
namespace {

constexpr int threads_key_bits = 2048;

void chaum_sign_threads_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    party issuer(run.key);
    out_buffer out(message_capacity(run.modulus_bytes));
    const auto in_len = static_cast<uint32_t>(run.request.size());
    for (auto _ : state) {
        const int rc = chaum_sign(issuer.get(), run.request.data(), in_len, out.slot(), &out.len);
        if (!succeeded(state, rc, "chaum_sign"))
            break;
    }
    count_ops(state);
}

void rsa_private_raw_threads_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    const int k = run.modulus_bytes;
    const bytes in = padded_number(run.request, k);
    bytes out(static_cast<size_t>(k));
    for (auto _ : state) {
        if (RSA_private_encrypt(k, in.data(), out.data(), run.key, RSA_NO_PADDING) != k) {
            state.SkipWithError("RSA_private_encrypt");
            break;
        }
    }
    count_ops(state);
}

void on_threads(benchmark::internal::Benchmark *b) {
    b->Arg(threads_key_bits)->Unit(benchmark::kMicrosecond)->UseRealTime();
    for (int threads : {1, 2, 4, 8})
        b->Threads(threads);
}

} // namespace

BENCHMARK(chaum_sign_threads_bench)->Name("chaum_sign_threads")->Apply(on_threads);
BENCHMARK(rsa_private_raw_threads_bench)->Name("rsa_private_raw_threads")->Apply(on_threads);

} // namespace chaum_bench
