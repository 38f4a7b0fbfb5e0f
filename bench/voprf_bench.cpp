// SPDX-License-Identifier: Apache-2.0
// The OPRF module. First a constant-time multiplication by a secret scalar
// on every candidate library of each group (voprf_mul_<library>/<suite>;
// libdecaf's on a decoded point, libsodium's from bytes to bytes, each as
// its library offers it), from which the ratio report names the fastest;
// then, at P-384 and
// ristretto255, each protocol step paired with that fastest multiplication
// on the same group (picked by timing the candidates when the pair is set
// up): BlindEvaluate of one element with its proof, and of a batch of 100
// against 100 multiplications; the client's Finalize of one and of 100, the
// proof checked; and the direct Evaluate of a verifier against one
// multiplication and one hash to the group. The argument is the suite.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "group_baselines.hpp"
#include "runners.hpp"
#include "voprf_impl.hpp"
#include "voprf_support.hpp"

namespace chaum_bench {
namespace {

constexpr int batch = 100;

// One protocol run of a suite in VOPRF, with objects for each party.
struct voprf_run {
    int suite;
    const voprf_test::run_bytes *bytes;
};

template <std::size_t Count>
const voprf_run &run_at(int suite) {
    static std::vector<std::unique_ptr<voprf_run>> runs;
    for (const auto &r : runs)
        if (r->suite == suite)
            return *r;
    runs.push_back(std::make_unique<voprf_run>(
        voprf_run{suite, &voprf_test::fixed_run(suite, VOPRF_MODE_VOPRF, Count)}));
    return *runs.back();
}
constexpr auto single_run = &run_at<1>;
constexpr auto batch_run = &run_at<batch>;

// The fastest multiplication on the run's group, |Times| calls per step.
template <int Times>
class fastest_mul_op {
  public:
    explicit fastest_mul_op(const voprf_run &r) : mul_(r.suite, Times) {}
    bool operator()() {
        return mul_();
    }

  private:
    fastest_mul mul_;
};

// The fastest multiplication and a hash of the run's input to the group.
class fastest_mul_hash_op {
  public:
    explicit fastest_mul_hash_op(const voprf_run &r) : op_(r.suite, r.bytes->inputs[0]) {}
    bool operator()() {
        return op_();
    }

  private:
    fastest_mul_hash op_;
};

// The server's answer to the run's request, into a buffer of its own.
class blind_evaluate_op {
  public:
    explicit blind_evaluate_op(const voprf_run &r)
        : r_(*r.bytes), ctx_(voprf_test::make_ctx(r.suite, VOPRF_MODE_VOPRF)),
          key_(voprf_test::read_private(ctx_.get(), r_.sk)), out_(r_.response.size()) {}
    bool operator()() {
        unsigned char *slot = out_.data();
        int len = static_cast<int>(out_.size());
        return voprf_blind_evaluate(ctx_.get(), key_.get(), r_.request.data(), r_.request.size(),
                                    nullptr, 0, &slot, &len) == len;
    }

  private:
    const voprf_test::run_bytes &r_;
    voprf_test::ctx_ptr ctx_;
    voprf_test::key_ptr key_;
    bytes out_;
};

// The client's Finalize of the run's response, the proof checked.
class finalize_op {
  public:
    explicit finalize_op(const voprf_run &r)
        : r_(*r.bytes), ctx_(voprf_test::make_ctx(r.suite, VOPRF_MODE_VOPRF)),
          out_(r_.outputs.size()) {
        voprf_state *state = nullptr;
        require("state", voprf_state_load(ctx_.get(), r_.saved.data(), r_.saved.size(), &state));
        state_.reset(state);
    }
    bool operator()() {
        unsigned char *slot = out_.data();
        int len = static_cast<int>(out_.size());
        return voprf_finalize(ctx_.get(), state_.get(), r_.response.data(), r_.response.size(),
                              &slot, &len) == len;
    }

  private:
    const voprf_test::run_bytes &r_;
    voprf_test::ctx_ptr ctx_;
    voprf_test::state_ptr state_;
    bytes out_;
};

// A verifier's direct evaluation of one input with the private key.
class evaluate_op {
  public:
    explicit evaluate_op(const voprf_run &r)
        : r_(*r.bytes), ctx_(voprf_test::make_ctx(r.suite, VOPRF_MODE_VOPRF)),
          key_(voprf_test::read_private(ctx_.get(), r_.sk)),
          out_(static_cast<std::size_t>(voprf_output_len(ctx_.get()))) {}
    bool operator()() {
        unsigned char *slot = out_.data();
        int len = static_cast<int>(out_.size());
        return voprf_evaluate(ctx_.get(), key_.get(), r_.inputs[0].data(), r_.inputs[0].size(),
                              nullptr, 0, &slot, &len) == len;
    }

  private:
    const voprf_test::run_bytes &r_;
    voprf_test::ctx_ptr ctx_;
    voprf_test::key_ptr key_;
    bytes out_;
};

template <library Lib>
void candidate_mul(benchmark::State &state) {
    std::unique_ptr<multiplication> m = candidate(Lib, bits_of(state));
    for (auto _ : state) {
        if (!(*m)()) {
            state.SkipWithError("the multiplication failed");
            break;
        }
    }
    count_ops(state);
}

void curves(benchmark::internal::Benchmark *b) {
    for (int suite : {VOPRF_SUITE_P256_SHA256, VOPRF_SUITE_P384_SHA384, VOPRF_SUITE_P521_SHA512})
        b->Arg(suite);
    b->Unit(benchmark::kMicrosecond);
}

void ristretto(benchmark::internal::Benchmark *b) {
    b->Arg(VOPRF_SUITE_RISTRETTO255_SHA512);
    b->Unit(benchmark::kMicrosecond);
}

// The groups of Privacy Pass's private token types.
void token_groups(benchmark::internal::Benchmark *b) {
    b->Arg(VOPRF_SUITE_P384_SHA384);
    b->Arg(VOPRF_SUITE_RISTRETTO255_SHA512);
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(candidate_mul<library::openssl>)->Name("voprf_mul_openssl")->Apply(curves);
BENCHMARK(candidate_mul<library::nettle>)->Name("voprf_mul_nettle")->Apply(curves);
BENCHMARK(candidate_mul<library::libsodium>)->Name("voprf_mul_libsodium")->Apply(ristretto);
BENCHMARK(candidate_mul<library::libdecaf>)->Name("voprf_mul_libdecaf")->Apply(ristretto);

BENCHMARK(paired<blind_evaluate_op, fastest_mul_op<1>, single_run>)
    ->Name(paired_name("voprf_blind_evaluate", "fastest_mul"))
    ->Apply(token_groups);
BENCHMARK(paired<blind_evaluate_op, fastest_mul_op<batch>, batch_run>)
    ->Name(paired_name("voprf_blind_evaluate_100", "fastest_mul_100"))
    ->Apply(token_groups);
BENCHMARK(paired<finalize_op, fastest_mul_op<1>, single_run>)
    ->Name(paired_name("voprf_finalize", "fastest_mul"))
    ->Apply(token_groups);
BENCHMARK(paired<finalize_op, fastest_mul_op<batch>, batch_run>)
    ->Name(paired_name("voprf_finalize_100", "fastest_mul_100"))
    ->Apply(token_groups);
BENCHMARK(paired<evaluate_op, fastest_mul_hash_op, single_run>)
    ->Name(paired_name("voprf_evaluate", "fastest_mul_hash"))
    ->Apply(token_groups);

} // namespace chaum_bench
