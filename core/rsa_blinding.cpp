// SPDX-License-Identifier: Apache-2.0
// The blinding factors of the private-key operation: drawn, squared after
// every signature and drawn afresh every blinding_renewal signatures.
#include <utility>

#include <openssl/bn.h>

#include "rsa_private.hpp"
#include "tessera_impl.hpp"

namespace tessera {
namespace {

// Fresh factors: a uniform r, r^e and r^-1, both in the Montgomery form of n.
int draw_factors(const BIGNUM *e, const BIGNUM *n, BN_MONT_CTX *mont_n, blinding_factors *b,
                 BN_CTX *bn_ctx) {
    secret_bn_frame frame(bn_ctx);
    BIGNUM *r = frame.get();
    BIGNUM *r_e = frame.get();
    BIGNUM *r_inv = frame.get();
    secret_bn_ptr r_e_mont(BN_new()), r_inv_mont(BN_new());
    if (r_inv == nullptr || !r_e_mont || !r_inv_mont)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *v : {r, r_e, r_inv, r_e_mont.get(), r_inv_mont.get()})
        BN_set_flags(v, BN_FLG_CONSTTIME);
    const int rc = random_secret_below(r, n);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // r lacks an inverse only when it shares a factor with n, a chance of
    // about 2^-500, so a failure of these calls is taken for one of memory.
    if (BN_mod_inverse(r_inv, r, n, bn_ctx) == nullptr ||
        BN_mod_exp_mont_consttime(r_e, r, e, n, bn_ctx, mont_n) != 1 ||
        BN_to_montgomery(r_e_mont.get(), r_e, mont_n, bn_ctx) != 1 ||
        BN_to_montgomery(r_inv_mont.get(), r_inv, mont_n, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    b->r_e = std::move(r_e_mont);
    b->r_inv = std::move(r_inv_mont);
    b->uses = 0;
    return TESSERA_OK;
}

int square_factors(BN_MONT_CTX *mont_n, blinding_factors *b, BN_CTX *bn_ctx) {
    BIGNUM *r_e = b->r_e.get();
    BIGNUM *r_inv = b->r_inv.get();
    if (BN_mod_mul_montgomery(r_e, r_e, r_e, mont_n, bn_ctx) != 1 ||
        BN_mod_mul_montgomery(r_inv, r_inv, r_inv, mont_n, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // namespace

int next_blinding_factors(const BIGNUM *e, const BIGNUM *n, BN_MONT_CTX *mont_n,
                          blinding_factors *factors, BN_CTX *bn_ctx) {
    int rc = TESSERA_OK;
    if (!factors->ready() || factors->uses == blinding_renewal)
        rc = draw_factors(e, n, mont_n, factors, bn_ctx);
    else if (factors->uses > 0)
        rc = square_factors(mont_n, factors, bn_ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    factors->uses++;
    return TESSERA_OK;
}

} // namespace tessera
