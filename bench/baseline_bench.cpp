// SPDX-License-Identifier: Apache-2.0
// The dependency's arithmetic on its own, and each library operation paired
// with its baseline for the ratio table.
#include <benchmark/benchmark.h>

#include "baselines.hpp"
#include "operations.hpp"
#include "runners.hpp"

namespace chaum_bench {

BENCHMARK(single<rsa_private_raw_op>)->Name("rsa_private_raw")->Apply(at_key_sizes);
BENCHMARK(single<rsa_public_raw_op>)->Name("rsa_public_raw")->Apply(at_key_sizes);
BENCHMARK(single<bn_mod_exp_d_op>)->Name("bn_mod_exp_d")->Apply(at_key_sizes);
BENCHMARK(single<bn_mod_mul_op>)->Name("bn_mod_mul")->Apply(at_key_sizes);
BENCHMARK(single<request_arithmetic_op>)->Name("request_arithmetic")->Apply(at_key_sizes);

// sign_op is paired twice, here with the raw private-key call that uses CRT and next with one
// full-length exponentiation. The two names are plain strings, so keep them in step with the
// template arguments by hand.
BENCHMARK(paired<sign_op, rsa_private_raw_op>)
    ->Name(paired_name("chaum_sign", "rsa_private_raw"))
    ->Apply(at_key_sizes);
BENCHMARK(paired<sign_op, bn_mod_exp_d_op>)
    ->Name(paired_name("chaum_sign", "bn_mod_exp_d"))
    ->Apply(at_key_sizes);
// Both verify steps are measured against the same baseline, one raw public-key operation, so their
// ratios can be compared with each other.
BENCHMARK(paired<verify_holder_op, rsa_public_raw_op>)
    ->Name(paired_name("chaum_verify_holder", "rsa_public_raw"))
    ->Apply(at_key_sizes);
BENCHMARK(paired<verify_verifier_op, rsa_public_raw_op>)
    ->Name(paired_name("chaum_verify_verifier", "rsa_public_raw"))
    ->Apply(at_key_sizes);
BENCHMARK(paired<request_op, request_arithmetic_op>)
    ->Name(paired_name("chaum_request", "request_arithmetic"))
    ->Apply(at_key_sizes);
// The baseline is a single product without an inverse, because request_arithmetic_op already
// computes the inverse on the request's side.
BENCHMARK(paired<unblind_op, bn_mod_mul_op>)
    ->Name(paired_name("chaum_unblind", "bn_mod_mul"))
    ->Apply(at_key_sizes);

} // namespace chaum_bench
