// SPDX-License-Identifier: Apache-2.0
// Blind: the client's PSS-encoded message m times r^e for a uniform r, and
// the inverse of r that unblinds the issuer's answer.
#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using blindrsa_internal::exponents;

// The encoded message m of the prepared message, with a fresh or fixed salt.
int encode(blindrsa_ctx *ctx, const unsigned char *input, size_t input_len,
           const unsigned char *info, size_t info_len, BIGNUM *m) {
    blindrsa_internal::signed_message msg;
    blindrsa_internal::build_signed_message(ctx, input, input_len, info, info_len, &msg);
    unsigned char salt[BLINDRSA_SALT_LEN];
    const int salt_len = ctx->params->salt_len;
    const unsigned char *fixed = ctx->draws != nullptr ? ctx->draws->salt : nullptr;
    int rc = blindrsa_internal::draw_bytes(fixed, salt, salt_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char em[blindrsa_internal::max_modulus_bytes];
    rc = blindrsa_internal::pss_encode(msg, ctx->em_bits, salt, salt_len, em);
    OPENSSL_cleanse(salt, sizeof salt);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_bin2bn(em, ctx->em_len, m) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int draw_r(blindrsa_ctx *ctx, BIGNUM *r) {
    if (ctx->draws != nullptr && ctx->draws->r != nullptr) {
        if (BN_copy(r, ctx->draws->r) == nullptr)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        return TESSERA_OK;
    }
    const int rc = tessera::random_secret_below(r, ctx->n.get());
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Why m * r has no inverse: m shares a factor with n (the RFC's "invalid
// input") or r does (its "blinding error"), told apart only on this rare path.
int no_inverse_reason(blindrsa_ctx *ctx, const BIGNUM *m) {
    tessera::bn_ctx_frame frame(ctx->bn_ctx.get());
    BIGNUM *g = frame.get();
    if (g == nullptr || BN_gcd(g, m, ctx->n.get(), ctx->bn_ctx.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (!BN_is_one(g))
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_INPUT);
    return TESSERA_FAIL(BLINDRSA_ERR_INVALID_BLIND);
}

// inv = r^-1 mod n from one inverse of m * r, which exists exactly when m and
// r are both coprime to n: the coprimality test costs no gcd of its own.
int invert(blindrsa_ctx *ctx, const BIGNUM *m, const BIGNUM *r, BIGNUM *inv) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *t = frame.get();
    BIGNUM *t_inv = frame.get();
    if (t == nullptr || t_inv == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    BN_set_flags(t, BN_FLG_CONSTTIME);
    if (BN_mod_mul(t, m, r, ctx->n.get(), bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    ERR_set_mark();
    const bool inverted = BN_mod_inverse(t_inv, t, ctx->n.get(), bn_ctx) != nullptr;
    const bool no_inverse = !inverted && ERR_GET_REASON(ERR_peek_last_error()) == BN_R_NO_INVERSE;
    ERR_pop_to_mark();
    if (no_inverse)
        return no_inverse_reason(ctx, m);
    if (!inverted || BN_mod_mul(inv, t_inv, m, ctx->n.get(), bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // namespace

namespace blindrsa_internal {

int blind_number(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *z, BIGNUM *inv) {
    tessera::secret_bn_frame frame(ctx->bn_ctx.get());
    BIGNUM *r = frame.get();
    BIGNUM *r_e = frame.get();
    if (r == nullptr || r_e == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    BN_set_flags(r, BN_FLG_CONSTTIME);
    int rc = draw_r(ctx, r);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = invert(ctx, m, r, inv);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = blindrsa_internal::public_op(ctx, x.e, r, r_e, true);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_mod_mul(z, m, r_e, ctx->n.get(), ctx->bn_ctx.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // namespace blindrsa_internal

extern "C" int blindrsa_blind(blindrsa_ctx *ctx, const unsigned char *input, size_t input_len,
                              const unsigned char *info, size_t info_len, blindrsa_state **state,
                              unsigned char **buf, int *len) {
    if (ctx == nullptr || state == nullptr || buf == nullptr || (input == nullptr && input_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = blindrsa_internal::check_info(ctx, info, info_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    exponents x{};
    rc = blindrsa_internal::exponents_for(ctx, info, info_len, false, &x);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::secret_bn_frame frame(ctx->bn_ctx.get());
    BIGNUM *m = frame.get();
    BIGNUM *z = frame.get();
    BIGNUM *inv = frame.get();
    if (m == nullptr || z == nullptr || inv == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = encode(ctx, input, input_len, info, info_len, m);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = blindrsa_internal::blind_number(ctx, x, m, z, inv);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    blindrsa_state *made = nullptr;
    rc = blindrsa_internal::new_state(ctx, inv, input, input_len, info, info_len, &made);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = blindrsa_internal::write_number(ctx, z, buf, len);
    if (rc <= 0) {
        blindrsa_state_free(made);
        return TESSERA_FAIL(rc);
    }
    *state = made;
    return rc;
}
