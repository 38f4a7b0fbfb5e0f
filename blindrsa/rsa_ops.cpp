// The RSA primitives every step shares: the private-key operation with its
// blinding and its check, the public-key operation on the context's
// Montgomery form of n, and the RSASSA-PSS check of a signature.
#include <utility>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {
namespace {

// s = s_p crt_p + s_q crt_q mod n, from s_p = m^dp mod p and s_q = m^dq mod
// q, each a constant-time ladder on a secret modulus, and the context's
// coefficients (ctx.cpp), in products and a sum of the width of n.
int crt(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *sp = frame.get();
    BIGNUM *sq = frame.get();
    BIGNUM *tp = frame.get();
    BIGNUM *tq = frame.get();
    if (sp == nullptr || sq == nullptr || tp == nullptr || tq == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Not s: its check runs with the public exponent, and the flag would send
    // that exponentiation down the slower constant-time ladder.
    for (BIGNUM *v : {sp, sq, tp, tq})
        BN_set_flags(v, BN_FLG_CONSTTIME);
    BN_MONT_CTX *mont_n = ctx->mont_n.get();
    if (BN_mod_exp_mont_consttime(sp, m, x.dp, ctx->p.get(), bn_ctx, ctx->mont_p.get()) != 1 ||
        BN_mod_exp_mont_consttime(sq, m, x.dq, ctx->q.get(), bn_ctx, ctx->mont_q.get()) != 1 ||
        BN_mod_mul_montgomery(tp, sp, ctx->crt_p.get(), mont_n, bn_ctx) != 1 ||
        BN_mod_mul_montgomery(tq, sq, ctx->crt_q.get(), mont_n, bn_ctx) != 1 ||
        BN_mod_add_quick(s, tp, tq, ctx->n.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// Fresh factors for |e|: a uniform r, r^e by a constant-time ladder and r^-1
// by a constant-time inverse, both kept in the Montgomery form of n. Draws
// into new numbers, so that a failure leaves the old pair or none.
int draw_factors(blindrsa_ctx *ctx, const BIGNUM *e, blinding_factors *b) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    BN_MONT_CTX *mont_n = ctx->mont_n.get();
    const BIGNUM *n = ctx->n.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *r = frame.get();
    BIGNUM *r_e = frame.get();
    BIGNUM *r_inv = frame.get();
    tessera::secret_bn_ptr r_e_mont(BN_new()), r_inv_mont(BN_new());
    if (r_inv == nullptr || !r_e_mont || !r_inv_mont)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *v : {r, r_e, r_inv, r_e_mont.get(), r_inv_mont.get()})
        BN_set_flags(v, BN_FLG_CONSTTIME);
    const int rc = tessera::random_secret_below(r, n);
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

// The factors for the next signature: the first use of fresh ones, then
// their squares, and fresh ones again every blinding_renewal uses, so that no
// two signatures share a factor and none is used long.
int next_factors(blindrsa_ctx *ctx, const BIGNUM *e, blinding_factors *b) {
    if (!b->ready() || b->uses == blinding_renewal) {
        const int rc = draw_factors(ctx, e, b);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    } else if (b->uses > 0) {
        BN_MONT_CTX *mont_n = ctx->mont_n.get();
        BN_CTX *bn_ctx = ctx->bn_ctx.get();
        BIGNUM *r_e = b->r_e.get();
        BIGNUM *r_inv = b->r_inv.get();
        if (BN_mod_mul_montgomery(r_e, r_e, r_e, mont_n, bn_ctx) != 1 ||
            BN_mod_mul_montgomery(r_inv, r_inv, r_inv, mont_n, bn_ctx) != 1)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    b->uses++;
    return TESSERA_OK;
}

// The CRT on m r^e instead of m, then times r^-1. An issuer signs whatever
// number it is sent, so without this the time of the CRT on a chosen number
// (how it reduces modulo p, the sizes of the halves) would be a measurement
// of p; blinded, the number is uniform and new each time.
int blinded_crt(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    int rc = next_factors(ctx, x.e, x.blinding);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    BN_MONT_CTX *mont_n = ctx->mont_n.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *blinded = frame.get();
    if (blinded == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    BN_set_flags(blinded, BN_FLG_CONSTTIME);
    if (BN_mod_mul_montgomery(blinded, m, x.blinding->r_e.get(), mont_n, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = crt(ctx, x, blinded, s);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_mod_mul_montgomery(s, s, x.blinding->r_inv.get(), mont_n, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// A wrong CRT half would give away a factor of n with the signature, and a
// wrong blinding a wrong signature, so the signature leaves only once
// s^e mod n gives m back.
int check_result(blindrsa_ctx *ctx, const BIGNUM *e, const BIGNUM *m, const BIGNUM *s) {
    tessera::bn_ctx_frame frame(ctx->bn_ctx.get());
    BIGNUM *check = frame.get();
    if (check == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = public_op(ctx, e, s, check, false);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_cmp(check, m) != 0)
        return TESSERA_FAIL(BLINDRSA_ERR_SIGNING_FAILURE);
    return TESSERA_OK;
}

} // namespace

int public_op(blindrsa_ctx *ctx, const BIGNUM *e, const BIGNUM *x, BIGNUM *out, bool secret_base) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    const int ok =
        secret_base ? BN_mod_exp_mont_consttime(out, x, e, ctx->n.get(), bn_ctx, ctx->mont_n.get())
                    : BN_mod_exp_mont(out, x, e, ctx->n.get(), bn_ctx, ctx->mont_n.get());
    if (ok != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int private_op(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    if (x.blinding == nullptr)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    int rc = blinded_crt(ctx, x, m, s);
    if (rc > 0)
        rc = check_result(ctx, x.e, m, s);
    if (rc <= 0) {
        // A failure part way leaves the factors half moved on, and a fault
        // may lie in them: the next signature starts from fresh ones.
        x.blinding->drop();
        BN_clear(s);
        return TESSERA_FAIL(rc);
    }
    return TESSERA_OK;
}

int verify_signature(blindrsa_ctx *ctx, const BIGNUM *e, const signed_message &msg,
                     const unsigned char *sig, std::size_t sig_len) {
    if (sig_len != static_cast<std::size_t>(ctx->k))
        return 0;
    tessera::bn_ctx_frame frame(ctx->bn_ctx.get());
    BIGNUM *s = frame.get();
    BIGNUM *m = frame.get();
    if (m == nullptr || BN_bin2bn(sig, ctx->k, s) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_ucmp(s, ctx->n.get()) >= 0)
        return 0;
    const int rc = public_op(ctx, e, s, m, false);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The encoded message is one byte shorter than n when the modulus has
    // 8j + 1 bits; a larger m cannot be one.
    const int em_len = ctx->em_len;
    if (BN_num_bytes(m) > em_len)
        return 0;
    unsigned char em[max_modulus_bytes];
    if (BN_bn2binpad(m, em, em_len) != em_len)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return pss_verify(msg, em, ctx->em_bits, ctx->params->salt_len);
}

} // namespace blindrsa_internal
