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
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <sodium.h>

#include "ristretto255.hpp"
#include "runners.hpp"
#include "voprf_impl.hpp"
#include "voprf_support.hpp"

namespace chaum_bench {
namespace {

constexpr int batch = 100;

// The libraries a multiplication may run on.
enum class library { openssl, nettle, libsodium, libdecaf };

// One constant-time multiplication of a fixed point by a fixed secret
// scalar, on one library.
class multiplication {
  public:
    virtual ~multiplication() = default;
    virtual bool operator()() = 0;
};

class openssl_mul final : public multiplication {
  public:
    explicit openssl_mul(int nid)
        : group_(EC_GROUP_new_by_curve_name(nid)), ctx_(BN_CTX_new()), k_(BN_new()),
          p_(EC_POINT_new(group_.get())), r_(EC_POINT_new(group_.get())) {
        require("scalar", BN_rand_range(k_.get(), EC_GROUP_get0_order(group_.get())));
        BN_set_flags(k_.get(), BN_FLG_CONSTTIME);
        require("point",
                EC_POINT_mul(group_.get(), p_.get(), k_.get(), nullptr, nullptr, ctx_.get()));
    }
    bool operator()() override {
        return EC_POINT_mul(group_.get(), r_.get(), nullptr, p_.get(), k_.get(), ctx_.get()) == 1;
    }

  private:
    voprf_internal::ec_group_ptr group_;
    tessera::bn_ctx_ptr ctx_;
    tessera::bn_ptr k_;
    voprf_internal::ec_point_ptr p_, r_;
};

// A random scalar below |q| for Nettle, through GMP's own generator: only
// the time of the product matters here.
class nettle_mul final : public multiplication {
  public:
    explicit nettle_mul(const ecc_curve *curve) {
        ecc_point_init(&p_, curve);
        ecc_point_init(&r_, curve);
        ecc_scalar_init(&k_, curve);
        gmp_randstate_t state;
        gmp_randinit_default(state);
        mpz_t z;
        mpz_init(z);
        do
            mpz_urandomb(z, state, static_cast<mp_bitcnt_t>(ecc_bit_size(curve) - 1));
        while (ecc_scalar_set(&k_, z) != 1);
        ecc_point_mul_g(&p_, &k_);
        mpz_clear(z);
        gmp_randclear(state);
    }
    ~nettle_mul() override {
        ecc_point_clear(&p_);
        ecc_point_clear(&r_);
        ecc_scalar_clear(&k_);
    }
    bool operator()() override {
        ecc_point_mul(&r_, &k_, &p_);
        return true;
    }

  private:
    ecc_point p_{}, r_{};
    ecc_scalar k_{};
};

class sodium_mul final : public multiplication {
  public:
    sodium_mul() {
        require("sodium_init", sodium_init() >= 0 ? 1 : 0);
        unsigned char uniform[crypto_core_ristretto255_HASHBYTES];
        randombytes_buf(uniform, sizeof uniform);
        crypto_core_ristretto255_from_hash(p_, uniform);
        crypto_core_ristretto255_scalar_random(k_);
    }
    bool operator()() override {
        return crypto_scalarmult_ristretto255(r_, k_, p_) == 0;
    }

  private:
    unsigned char p_[crypto_core_ristretto255_BYTES], r_[crypto_core_ristretto255_BYTES],
        k_[crypto_core_ristretto255_SCALARBYTES];
};

// libdecaf's product of a decoded point, as the module's elements are held:
// no decoding or encoding is timed.
class decaf_mul final : public multiplication {
  public:
    decaf_mul() {
        unsigned char uniform[2 * DECAF_255_HASH_BYTES];
        randombytes_buf(uniform, sizeof uniform);
        decaf_255_point_from_hash_uniform(p_->p, uniform);
        randombytes_buf(uniform, sizeof uniform);
        decaf_255_scalar_decode_long(k_, uniform, sizeof uniform);
    }
    ~decaf_mul() override {
        decaf_255_scalar_destroy(k_);
    }
    bool operator()() override {
        decaf_255_point_scalarmul(r_->p, p_->p, k_);
        return true;
    }

  private:
    voprf_internal::ristretto_point_ptr p_{voprf_internal::new_ristretto_point()},
        r_{voprf_internal::new_ristretto_point()};
    decaf_255_scalar_t k_;
};

const ecc_curve *nettle_curve(int suite) {
    switch (suite) {
    case VOPRF_SUITE_P256_SHA256:
        return nettle_get_secp_256r1();
    case VOPRF_SUITE_P384_SHA384:
        return nettle_get_secp_384r1();
    default:
        return nettle_get_secp_521r1();
    }
}

// The candidate of |lib| on the group of |suite|, or NULL where the library
// lacks the group.
std::unique_ptr<multiplication> candidate(library lib, int suite) {
    const bool ristretto = suite == VOPRF_SUITE_RISTRETTO255_SHA512;
    switch (lib) {
    case library::openssl:
        return ristretto ? nullptr
                         : std::make_unique<openssl_mul>(voprf_internal::suite_of(suite)->nid);
    case library::nettle:
        return ristretto ? nullptr : std::make_unique<nettle_mul>(nettle_curve(suite));
    case library::libsodium:
        return ristretto ? std::make_unique<sodium_mul>() : nullptr;
    case library::libdecaf:
        return ristretto ? std::make_unique<decaf_mul>() : nullptr;
    }
    return nullptr;
}

// The fastest candidate on |suite|'s group, by the median of a few hundred
// timed calls each, chosen once per process.
library fastest_library(int suite) {
    static std::vector<std::pair<int, library>> chosen;
    for (const auto &c : chosen)
        if (c.first == suite)
            return c.second;
    using clock = std::chrono::steady_clock;
    constexpr int calls = 301;
    library best = library::openssl;
    double best_time = 0;
    for (library lib : {library::openssl, library::nettle, library::libsodium, library::libdecaf}) {
        std::unique_ptr<multiplication> m = candidate(lib, suite);
        if (!m)
            continue;
        std::vector<double> times;
        for (int i = 0; i < calls; i++) {
            const clock::time_point start = clock::now();
            require("multiplication", (*m)() ? 1 : 0);
            times.push_back(std::chrono::duration<double>(clock::now() - start).count());
        }
        const double t = median_of(times);
        if (best_time == 0 || t < best_time) {
            best = lib;
            best_time = t;
        }
    }
    chosen.emplace_back(suite, best);
    return best;
}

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
    explicit fastest_mul_op(const voprf_run &r)
        : m_(candidate(fastest_library(r.suite), r.suite)) {}
    bool operator()() {
        bool ok = true;
        for (int i = 0; i < Times; i++)
            ok = (*m_)() && ok;
        return ok;
    }

  private:
    std::unique_ptr<multiplication> m_;
};

// The fastest multiplication and the library's hash of an input to the
// group: what a direct evaluation cannot do without.
class fastest_mul_hash_op {
  public:
    explicit fastest_mul_hash_op(const voprf_run &r)
        : mul_(r), ctx_(voprf_test::make_ctx(r.suite, VOPRF_MODE_VOPRF)),
          input_(r.bytes->inputs[0]) {}
    bool operator()() {
        voprf_internal::element e;
        return voprf_internal::hash_to_group(ctx_.get(), input_.data(), input_.size(), &e) == 1 &&
               mul_();
    }

  private:
    fastest_mul_op<1> mul_;
    voprf_test::ctx_ptr ctx_;
    bytes input_;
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
