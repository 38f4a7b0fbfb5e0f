// The RSA primitives every step shares: the private-key operation with its
// blinding and its check, the public-key operation on the context's
// Montgomery form of n, and the RSASSA-PSS check of a signature.
#include <utility>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {
namespace {

// s = s_p crt_q + s_q crt_p mod n, from s_p = m^dp mod p and s_q = m^dq mod
// q, each a constant-time ladder on a secret modulus, and the coefficients
// of the context (ctx.cpp), in products and a sum of fixed width.
int crt(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *sp = frame.get();
    BIGNUM *sq = frame.get();
    BIGNUM *tp = frame.get();
    BIGNUM *tq = frame.get();
    if (sp == nullptr || sq == nullptr || tp == nullptr || tq == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *v : {sp, sq, tp, tq, s})
        BN_set_flags(v, BN_FLG_CONSTTIME);
    BN_MONT_CTX *mont_n = ctx->mont_n.get();
    if (BN_mod_exp_mont_consttime(sp, m, x.dp, ctx->p.get(), bn_ctx, ctx->mont_p.get()) != 1 ||
        BN_mod_exp_mont_consttime(sq, m, x.dq, ctx->q.get(), bn_ctx, ctx->mont_q.get()) != 1 ||
        BN_mod_mul_montgomery(tp, sp, ctx->crt_q.get(), mont_n, bn_ctx) != 1 ||
        BN_mod_mul_montgomery(tq, sq, ctx->crt_p.get(), mont_n, bn_ctx) != 1 ||
        BN_mod_add_quick(s, tp, tq, ctx->n.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// The CRT on m r^e instead of m, then times r^-1. An issuer signs whatever
// number it is sent, so without this the time of the CRT on a chosen number
// (how it reduces modulo p, the sizes of the halves) would be a measurement
// of p; blinded, the number is uniform and fresh each time.
int blinded_crt(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    BN_BLINDING *blinding = x.blinding->get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *blinded = frame.get();
    if (blinded == nullptr || BN_copy(blinded, m) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    BN_set_flags(blinded, BN_FLG_CONSTTIME);
    // Converting first moves the factors on (squares them, or draws new ones
    // every few uses), so no two signatures share a factor.
    if (BN_BLINDING_convert_ex(blinded, nullptr, blinding, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = crt(ctx, x, blinded, s);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_BLINDING_invert_ex(s, nullptr, blinding, bn_ctx) != 1)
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

int ensure_blinding(blindrsa_ctx *ctx, const BIGNUM *e, tessera::bn_blinding_ptr *blinding) {
    if (*blinding)
        return TESSERA_OK;
    // The dependency frees the factors without wiping them unless they live
    // in secure memory; it keeps copies of the two numbers it is given, of
    // the same kind, and draws into those. The modulus it is given takes the
    // constant-time paths, for the inverse of r.
    tessera::secret_bn_ptr a(BN_secure_new()), ai(BN_secure_new());
    tessera::bn_ptr n(BN_dup(ctx->n.get()));
    if (!a || !ai || !n)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    BN_set_flags(n.get(), BN_FLG_CONSTTIME);
    tessera::bn_blinding_ptr made(BN_BLINDING_new(a.get(), ai.get(), n.get()));
    if (!made)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    ERR_set_mark();
    const bool created =
        BN_BLINDING_create_param(made.get(), e, nullptr, ctx->bn_ctx.get(),
                                 BN_mod_exp_mont_consttime, ctx->mont_n.get()) != nullptr;
    const bool no_random = !created && ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_RAND;
    ERR_pop_to_mark();
    if (!created)
        return TESSERA_FAIL(no_random ? TESSERA_ERR_RNG : TESSERA_ERR_NOMEM);
    *blinding = std::move(made);
    return TESSERA_OK;
}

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
    if (x.blinding == nullptr || !*x.blinding)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    int rc = blinded_crt(ctx, x, m, s);
    if (rc > 0)
        rc = check_result(ctx, x.e, m, s);
    if (rc <= 0) {
        // A failure part way leaves the factors half moved on, and a fault
        // may lie in them: the next signature starts from fresh ones.
        x.blinding->reset();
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
