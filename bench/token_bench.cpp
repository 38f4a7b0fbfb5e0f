// SPDX-License-Identifier: Apache-2.0
// chaum-token's batch signing on all cores, its issuers sharing one key,
// beside the dependency's raw private-key operation on as many threads, each
// with a copy of the key of its own (the machine's ceiling), timed in
// alternation, at every key size.
#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include "baselines.hpp"
#include "runners.hpp"
#include "token_pool.hpp"

namespace chaum_bench {
namespace {

// Requests per thread in one batch.
constexpr std::size_t batch_per_thread = 32;

// The raw operation on |count| inputs, spread over one key copy per thread.
class raw_private_batch {
  public:
    raw_private_batch(RSA *key, unsigned threads) : k_(RSA_size(key)) {
        for (unsigned t = 0; t < threads; t++)
            keys_.emplace_back(RSAPrivateKey_dup(key));
    }

    bool operator()(std::size_t count, const bytes &in) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> ok{true};
        std::vector<std::thread> pool;
        for (const rsa_owner &key : keys_)
            pool.emplace_back([&, raw = key.get()] {
                bytes out(static_cast<std::size_t>(k_));
                while (next++ < count)
                    if (RSA_private_decrypt(k_, in.data(), out.data(), raw, RSA_NO_PADDING) != k_)
                        ok = false;
            });
        for (std::thread &t : pool)
            t.join();
        return ok;
    }

  private:
    int k_;
    std::vector<rsa_owner> keys_;
};

void token_sign_batch(benchmark::State &state) {
    const unsigned threads = chaum_token::all_cores();
    const std::size_t count = batch_per_thread * threads;
    const int bits = static_cast<int>(state.range(0));
    const token_pool &pool = token_pool_at(bits, count);
    const protocol_bytes &run = protocol_at(bits);
    raw_private_batch raw(run.key, threads);
    const bytes raw_input = padded_number(run.request, run.modulus_bytes);
    std::vector<double> batch_times, raw_times;
    bool batch_first = true;
    for (auto _ : state) {
        std::vector<bytes> responses;
        std::vector<chaum_token::verdict> verdicts;
        bool ok = true;
        const auto sign = [&] {
            chaum_token::sign_requests(*pool.key, pool.requests, threads, true, responses,
                                       verdicts);
            for (const chaum_token::verdict &v : verdicts)
                ok = ok && v.code == chaum_token::status::ok;
        };
        const auto baseline = [&] { ok = raw(count, raw_input) && ok; };
        if (batch_first) {
            batch_times.push_back(seconds_of(sign));
            raw_times.push_back(seconds_of(baseline));
        } else {
            raw_times.push_back(seconds_of(baseline));
            batch_times.push_back(seconds_of(sign));
        }
        batch_first = !batch_first;
        if (!ok) {
            state.SkipWithError("a signature or the raw operation failed");
            return;
        }
    }
    const double batch_s = median_of(batch_times) / static_cast<double>(count);
    const double raw_s = median_of(raw_times) / static_cast<double>(count);
    state.counters[op_rate_counter] = 1 / batch_s;
    state.counters[base_rate_counter] = 1 / raw_s;
    state.counters[ratio_counter] = raw_s / batch_s;
    state.counters["threads"] = threads;
}

} // namespace

BENCHMARK(token_sign_batch)
    ->Name(paired_name("token_sign_batch", "rsa_private_threads"))
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(3072)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace chaum_bench
