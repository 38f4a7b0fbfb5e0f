// SPDX-License-Identifier: Apache-2.0
// P-384 with its multiplications on Nettle, whose constant-time
// ecc_point_mul is about three times as fast there as the dependency's
// (measured by chaum_bench: voprf_mul_*). Nettle has no point addition in
// its interface, so sums, encodings and checks stay on the dependency's
// arithmetic (the curve back end this one extends); a secret scalar only
// ever goes to ecc_point_mul or ecc_point_mul_g. Sums of public values of
// up to two terms are also faster as Nettle products added; longer ones go
// to the dependency's multi-scalar multiplication.
#include <cstring>

#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "openssl_group.hpp"
#include "tessera_impl.hpp"

namespace voprf_internal {
namespace {

constexpr std::size_t p384_bytes = 48;
constexpr std::size_t limb_bytes = sizeof(mp_limb_t);
constexpr std::size_t p384_limbs = (p384_bytes + limb_bytes - 1) / limb_bytes;
// Up to this many terms a sum of public values is faster as Nettle products.
constexpr std::size_t nettle_terms = 2;

// The big-endian |in| of p384_bytes bytes as little-endian limbs.
void to_limbs(const unsigned char *in, mp_limb_t *out) {
    for (std::size_t i = 0; i < p384_limbs; i++) {
        mp_limb_t limb = 0;
        for (std::size_t j = 0; j < limb_bytes; j++)
            limb |= static_cast<mp_limb_t>(in[p384_bytes - 1 - i * limb_bytes - j]) << (8 * j);
        out[i] = limb;
    }
}

// |z| as p384_bytes big-endian bytes, its limbs wiped.
void from_mpz(mpz_t z, unsigned char *out) {
    std::memset(out, 0, p384_bytes);
    std::size_t count = 0;
    mpz_export(out, &count, 1, 1, 1, 0, z);
    if (count < p384_bytes) {
        std::memmove(out + p384_bytes - count, out, count);
        std::memset(out, 0, p384_bytes - count);
    }
    const mp_size_t n = static_cast<mp_size_t>(mpz_size(z));
    if (n > 0) {
        mp_limb_t *limbs = mpz_limbs_modify(z, n);
        OPENSSL_cleanse(limbs, static_cast<std::size_t>(n) * limb_bytes);
        mpz_limbs_finish(z, 0);
    }
}

class nettle_p384_group final : public openssl_group {
  public:
    explicit nettle_p384_group(const suite_params &p) : openssl_group(p) {}
    ~nettle_p384_group() override {
        if (!ready_)
            return;
        wipe();
        ecc_point_clear(&in_);
        ecc_point_clear(&out_);
        ecc_scalar_clear(&k_);
    }

    int init() override {
        const int rc = openssl_group::init();
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        curve_ = nettle_get_secp_384r1();
        ecc_point_init(&in_, curve_);
        ecc_point_init(&out_, curve_);
        ecc_scalar_init(&k_, curve_);
        ready_ = true;
        return TESSERA_OK;
    }

    int mul_secret(const scalar &k, const element &p, element *out) override {
        const int rc = nettle_mul(k, &p, out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int mul_base_secret(const scalar &k, element *out) override {
        const int rc = nettle_mul(k, nullptr, out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int combine_public(const scalar *g, const scalar *k, const element *p, std::size_t n,
                       element *out) override {
        if (n + (g != nullptr ? 1 : 0) > nettle_terms) {
            const int rc = multi_mul(g, k, p, n, out);
            if (rc <= 0)
                return TESSERA_FAIL(rc);
            return TESSERA_OK;
        }
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        if (EC_POINT_set_to_infinity(group_.get(), out->point.get()) != 1)
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        element term;
        for (std::size_t i = 0; i <= n; i++) {
            const scalar *factor = i < n ? &k[i] : g;
            if (factor == nullptr)
                continue;
            note_public(*factor);
            if (scalar_is_zero(*factor))
                continue;
            rc = nettle_mul(*factor, i < n ? &p[i] : nullptr, &term);
            if (rc <= 0)
                return TESSERA_FAIL(rc);
            rc = add(*out, term, out);
            if (rc <= 0)
                return TESSERA_FAIL(rc);
        }
        return TESSERA_OK;
    }

  private:
    // k * p (k * G for a NULL |p|) for a non-zero k, through ecc_point_mul.
    int nettle_mul(const scalar &k, const element *p, element *out) {
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        mp_limb_t k_limbs[p384_limbs];
        to_limbs(k.b, k_limbs);
        mpz_t k_number;
        mpz_roinit_n(k_number, k_limbs, static_cast<mp_size_t>(p384_limbs));
        const int scalar_set = ecc_scalar_set(&k_, k_number);
        OPENSSL_cleanse(k_limbs, sizeof k_limbs);
        if (scalar_set != 1) {
            wipe();
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        }
        if (p != nullptr) {
            rc = to_nettle(*p);
            if (rc <= 0) {
                wipe();
                return TESSERA_FAIL(rc);
            }
            ecc_point_mul(&out_, &k_, &in_);
        } else {
            ecc_point_mul_g(&out_, &k_);
        }
        rc = from_nettle(out);
        wipe();
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int to_nettle(const element &p) {
        tessera::bn_ctx_frame frame(bn_ctx_.get());
        BIGNUM *x = frame.get(), *y = frame.get();
        unsigned char bytes[2][p384_bytes];
        if (y == nullptr ||
            EC_POINT_get_affine_coordinates(group_.get(), p.point.get(), x, y, bn_ctx_.get()) !=
                1 ||
            BN_bn2binpad(x, bytes[0], p384_bytes) != p384_bytes ||
            BN_bn2binpad(y, bytes[1], p384_bytes) != p384_bytes)
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        mp_limb_t limbs[2][p384_limbs];
        to_limbs(bytes[0], limbs[0]);
        to_limbs(bytes[1], limbs[1]);
        mpz_t mx, my;
        mpz_roinit_n(mx, limbs[0], static_cast<mp_size_t>(p384_limbs));
        mpz_roinit_n(my, limbs[1], static_cast<mp_size_t>(p384_limbs));
        const int set = ecc_point_set(&in_, mx, my);
        OPENSSL_cleanse(limbs, sizeof limbs);
        OPENSSL_cleanse(bytes, sizeof bytes);
        if (set != 1)
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        return TESSERA_OK;
    }

    int from_nettle(element *out) {
        mpz_t mx, my;
        mpz_init(mx);
        mpz_init(my);
        ecc_point_get(&out_, mx, my);
        unsigned char bytes[2][p384_bytes];
        from_mpz(mx, bytes[0]);
        from_mpz(my, bytes[1]);
        mpz_clear(mx);
        mpz_clear(my);
        tessera::secret_bn_frame frame(bn_ctx_.get());
        BIGNUM *x = frame.get(), *y = frame.get();
        int rc = TESSERA_OK;
        if (y == nullptr || BN_bin2bn(bytes[0], p384_bytes, x) == nullptr ||
            BN_bin2bn(bytes[1], p384_bytes, y) == nullptr)
            rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
        else if (EC_POINT_set_affine_coordinates(group_.get(), out->point.get(), x, y,
                                                 bn_ctx_.get()) != 1)
            rc = TESSERA_FAIL(TESSERA_ERR_MATH);
        OPENSSL_cleanse(bytes, sizeof bytes);
        return rc;
    }

    // Nettle's clear functions free without wiping: the scalar and the
    // points it touched are wiped after every product.
    void wipe() {
        const std::size_t limbs = static_cast<std::size_t>(ecc_size(curve_));
        OPENSSL_cleanse(k_.p, limbs * limb_bytes);
        OPENSSL_cleanse(out_.p, 2 * limbs * limb_bytes);
    }

    const ecc_curve *curve_ = nullptr;
    bool ready_ = false;
    ecc_point in_{}, out_{};
    ecc_scalar k_{};
};

} // namespace

group *new_nettle_p384_group(const suite_params &p) {
    return allocate<nettle_p384_group>(p);
}

} // namespace voprf_internal
