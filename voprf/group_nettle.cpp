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
        mpz_clear(p_);
        mpz_clear(b_);
        mpz_clear(sqrt_exponent_);
    }

    int init() override {
        const int rc = openssl_group::init();
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        curve_ = nettle_get_secp_384r1();
        unsigned char number[p384_bytes];
        mpz_init(p_);
        mpz_init(b_);
        mpz_init(sqrt_exponent_);
        BN_bn2binpad(map_.p.get(), number, p384_bytes);
        mpz_import(p_, p384_bytes, 1, 1, 1, 0, number);
        BN_bn2binpad(map_.b.get(), number, p384_bytes);
        mpz_import(b_, p384_bytes, 1, 1, 1, 0, number);
        BN_bn2binpad(map_.sqrt_exponent.get(), number, p384_bytes);
        mpz_import(sqrt_exponent_, p384_bytes, 1, 1, 1, 0, number);
        ecc_point_init(&in_, curve_);
        ecc_point_init(&out_, curve_);
        ecc_scalar_init(&k_, curve_);
        ready_ = true;
        return TESSERA_OK;
    }

    // The square root of a compressed point on GMP, which takes it in two
    // thirds of the dependency's time: every element received costs one.
    int deserialize(const unsigned char *in, std::size_t in_len, element *out) override {
        if (in_len != params.ne || (in[0] != 0x02 && in[0] != 0x03))
            return TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        int rc = prepare(out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        mpz_t x, rhs, y, t;
        mpz_inits(x, rhs, y, t, nullptr);
        mpz_import(x, p384_bytes, 1, 1, 1, 0, in + 1);
        rc = TESSERA_OK;
        if (mpz_cmp(x, p_) >= 0) {
            rc = TESSERA_FAIL(VOPRF_ERR_ELEMENT);
        } else {
            // rhs = x^3 - 3x + b
            mpz_mul(t, x, x);
            mpz_sub_ui(t, t, 3);
            mpz_mul(rhs, t, x);
            mpz_add(rhs, rhs, b_);
            mpz_mod(rhs, rhs, p_);
            mpz_powm(y, rhs, sqrt_exponent_, p_);
            mpz_mul(t, y, y);
            mpz_mod(t, t, p_);
            if (mpz_cmp(t, rhs) != 0)
                rc = TESSERA_FAIL(VOPRF_ERR_ELEMENT);
            else if ((mpz_odd_p(y) != 0) != (in[0] == 0x03)) {
                if (mpz_sgn(y) == 0)
                    rc = TESSERA_FAIL(VOPRF_ERR_ELEMENT);
                else
                    mpz_sub(y, p_, y);
            }
        }
        if (rc > 0) {
            unsigned char y_bytes[p384_bytes];
            from_mpz(y, y_bytes);
            rc = set_point(in + 1, y_bytes, out);
        }
        mpz_clears(x, rhs, y, t, nullptr);
        return rc;
    }

    int mul_secret(const scalar &k, const element &p, element *out) override {
        const int rc = nettle_mul(k, &p, out);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    int mul_secret_serialized(const scalar &k, const element &p, unsigned char *out) override {
        int rc = nettle_product(k, &p);
        if (rc > 0) {
            mpz_t mx, my;
            mpz_init(mx);
            mpz_init(my);
            ecc_point_get(&out_, mx, my);
            out[0] = mpz_odd_p(my) != 0 ? 0x03 : 0x02;
            from_mpz(mx, out + 1);
            unsigned char y[p384_bytes];
            from_mpz(my, y);
            OPENSSL_cleanse(y, sizeof y);
            mpz_clear(mx);
            mpz_clear(my);
        }
        wipe();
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
        if (rc > 0)
            rc = nettle_product(k, p);
        if (rc > 0)
            rc = from_nettle(out);
        wipe();
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return TESSERA_OK;
    }

    // k * p (or k * G) into out_; the caller wipes.
    int nettle_product(const scalar &k, const element *p) {
        int rc = TESSERA_OK;
        mp_limb_t k_limbs[p384_limbs];
        to_limbs(k.b, k_limbs);
        mpz_t k_number;
        mpz_roinit_n(k_number, k_limbs, static_cast<mp_size_t>(p384_limbs));
        const int scalar_set = ecc_scalar_set(&k_, k_number);
        OPENSSL_cleanse(k_limbs, sizeof k_limbs);
        if (scalar_set != 1)
            return TESSERA_FAIL(VOPRF_ERR_SCALAR);
        if (p != nullptr) {
            rc = to_nettle(*p);
            if (rc <= 0)
                return TESSERA_FAIL(rc);
            ecc_point_mul(&out_, &k_, &in_);
        } else {
            ecc_point_mul_g(&out_, &k_);
        }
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
        const int rc = set_point(bytes[0], bytes[1], out);
        OPENSSL_cleanse(bytes, sizeof bytes);
        return rc;
    }

    // The point of the big-endian affine coordinates into |out|.
    int set_point(const unsigned char *x_bytes, const unsigned char *y_bytes, element *out) {
        tessera::secret_bn_frame frame(bn_ctx_.get());
        BIGNUM *x = frame.get(), *y = frame.get();
        if (y == nullptr || BN_bin2bn(x_bytes, p384_bytes, x) == nullptr ||
            BN_bin2bn(y_bytes, p384_bytes, y) == nullptr)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        if (EC_POINT_set_affine_coordinates(group_.get(), out->point.get(), x, y, bn_ctx_.get()) !=
            1)
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        return TESSERA_OK;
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
    mpz_t p_, b_, sqrt_exponent_;
};

} // namespace

group *new_nettle_p384_group(const suite_params &p) {
    return allocate<nettle_p384_group>(p);
}

} // namespace voprf_internal
