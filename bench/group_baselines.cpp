// SPDX-License-Identifier: Apache-2.0
// The groups' baselines: the candidates' multiplications and the choice of
// the fastest.
#include "group_baselines.hpp"

#include <chrono>
#include <vector>

#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <sodium.h>

#include "ristretto255.hpp"
#include "runners.hpp"
#include "voprf_impl.hpp"

namespace chaum_bench {

namespace {

class openssl_mul final : public multiplication {
  public:
    // The point is a random multiple of the generator, so it lies in the right group. The same
    // scalar then serves the timed product.
    explicit openssl_mul(int nid)
        : group_(EC_GROUP_new_by_curve_name(nid)), ctx_(BN_CTX_new()), k_(BN_new()),
          p_(EC_POINT_new(group_.get())), r_(EC_POINT_new(group_.get())) {
        require("scalar", BN_rand_range(k_.get(), EC_GROUP_get0_order(group_.get())));
        // Marks the scalar as secret for the BIGNUM routines that honour the flag; it has to be
        // set before the scalar is used.
        BN_set_flags(k_.get(), BN_FLG_CONSTTIME);
        require("point",
                EC_POINT_mul(group_.get(), p_.get(), k_.get(), nullptr, nullptr, ctx_.get()));
    }
    bool operator()() override {
        // The null generator scalar leaves only k_ times p_, a product with a variable point,
        // without the faster fixed-base part.
        return EC_POINT_mul(group_.get(), r_.get(), nullptr, p_.get(), k_.get(), ctx_.get()) == 1;
    }

  private:
    // The group is declared first because members are built in this order and both points are
    // allocated from it.
    voprf_internal::ec_group_ptr group_;
    tessera::bn_ctx_ptr ctx_;
    tessera::bn_ptr k_;
    voprf_internal::ec_point_ptr p_, r_;
};

// A random scalar below |q| for Nettle, through GMP's own generator: only
// the time of the product matters here.
class nettle_mul final : public multiplication {
  public:
    // GMP's default generator starts from a fixed seed, so each object on a curve gets the same
    // scalar and point.
    explicit nettle_mul(const ecc_curve *curve) {
        ecc_point_init(&p_, curve);
        ecc_point_init(&r_, curve);
        ecc_scalar_init(&k_, curve);
        gmp_randstate_t state;
        gmp_randinit_default(state);
        mpz_t z;
        mpz_init(z);
        // One bit less than the curve's size keeps the draw below the order: 255 bits on P-256.
        // ecc_scalar_set refuses zero and values out of range, and the loop then draws again.
        do
            mpz_urandomb(z, state, static_cast<mp_bitcnt_t>(ecc_bit_size(curve) - 1));
        while (ecc_scalar_set(&k_, z) != 1);
        ecc_point_mul_g(&p_, &k_);
        mpz_clear(z);
        gmp_randclear(state);
    }
    // Nettle's points and scalars own allocated limbs that are not freed by themselves.
    ~nettle_mul() override {
        ecc_point_clear(&p_);
        ecc_point_clear(&r_);
        ecc_scalar_clear(&k_);
    }
    bool operator()() override {
        // Nettle's product returns nothing, so this candidate cannot report a failure.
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
        // sodium_init gives 0 the first time and 1 when already done, so later objects pass too;
        // only a negative result is a failure.
        require("sodium_init", sodium_init() >= 0 ? 1 : 0);
        unsigned char uniform[crypto_core_ristretto255_HASHBYTES];
        randombytes_buf(uniform, sizeof uniform);
        crypto_core_ristretto255_from_hash(p_, uniform);
        crypto_core_ristretto255_scalar_random(k_);
    }
    bool operator()() override {
        // libsodium takes and returns encoded points, so each timed call includes a decoding and
        // an encoding. It returns nonzero when the product is the identity.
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
        // The buffer is filled afresh so that the scalar does not depend on the point; the long
        // decoding reduces all its bytes modulo the group order.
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

// Every suite but the first two falls to P-521, so the caller must rule out ristretto255
// beforehand, as candidate does.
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

} // namespace

// Null means that the library is not a candidate for the suite: OpenSSL and Nettle stand for the
// NIST curves, libsodium and libdecaf for ristretto255.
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

// The contest runs once per suite and its winner is kept for the rest of the process, so later
// baselines of a suite use the same library.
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
            // Each call is timed by itself, so that a single interrupted call spoils one of the
            // 301 samples and not a whole sum.
            const clock::time_point start = clock::now();
            require("multiplication", (*m)() ? 1 : 0);
            times.push_back(std::chrono::duration<double>(clock::now() - start).count());
        }
        const double t = median_of(times);
        // A best_time of zero means nothing has been timed yet, so the first candidate replaces
        // the initial OpenSSL even on ristretto255. On a tie the earlier library stays.
        if (best_time == 0 || t < best_time) {
            best = lib;
            best_time = t;
        }
    }
    chosen.emplace_back(suite, best);
    return best;
}

// The first object of a suite runs the whole contest, 602 products for two candidates, so it
// belongs outside any timed loop. The winner always has a candidate, so m_ is not null.
fastest_mul::fastest_mul(int suite, int times)
    : m_(candidate(fastest_library(suite), suite)), times_(times) {}

bool fastest_mul::operator()() {
    bool ok = true;
    // The product stands left of the && so that it still runs after a failure and the amount of
    // work stays at times_.
    for (int i = 0; i < times_; i++)
        ok = (*m_)() && ok;
    return ok;
}

fastest_mul_hash::fastest_mul_hash(int suite, const voprf_test::bytes &input)
    : mul_(suite, 1), ctx_(voprf_test::make_ctx(suite, VOPRF_MODE_VOPRF)), input_(input) {}

// The hashed element is dropped and mul_ multiplies its own point: only the cost of one hash plus
// one product counts. A failed hash skips the product.
bool fastest_mul_hash::operator()() {
    voprf_internal::element e;
    return voprf_internal::hash_to_group(ctx_.get(), input_.data(), input_.size(), &e) == 1 &&
           mul_();
}

} // namespace chaum_bench
