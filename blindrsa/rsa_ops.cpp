// The RSA primitives every step shares: the private-key operation with its
// check, the public-key operation on the context's Montgomery form of n, and
// the RSASSA-PSS check of a signature.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {
namespace {

// s = s_q + q * (qinv * (s_p - s_q) mod p), from s_p = m^dp mod p and
// s_q = m^dq mod q, each a constant-time ladder on a secret modulus.
int crt(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *sp = frame.get();
    BIGNUM *sq = frame.get();
    BIGNUM *h = frame.get();
    if (sp == nullptr || sq == nullptr || h == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *v : {sp, sq, h})
        BN_set_flags(v, BN_FLG_CONSTTIME);
    if (BN_mod_exp_mont_consttime(sp, m, x.dp, ctx->p.get(), bn_ctx, ctx->mont_p.get()) != 1 ||
        BN_mod_exp_mont_consttime(sq, m, x.dq, ctx->q.get(), bn_ctx, ctx->mont_q.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_mod_sub(h, sp, sq, ctx->p.get(), bn_ctx) != 1 ||
        BN_mod_mul(h, h, ctx->qinv.get(), ctx->p.get(), bn_ctx) != 1 ||
        BN_mul(sp, h, ctx->q.get(), bn_ctx) != 1 || BN_add(s, sp, sq) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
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

// A wrong CRT half would give away a factor of n with the signature, so the
// signature leaves only once s^e mod n gives m back.
int private_op(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s) {
    int rc = crt(ctx, x, m, s);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::bn_ctx_frame frame(ctx->bn_ctx.get());
    BIGNUM *check = frame.get();
    if (check == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = public_op(ctx, x.e, s, check, false);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (BN_cmp(check, m) != 0) {
        BN_zero(s);
        return TESSERA_FAIL(BLINDRSA_ERR_SIGNING_FAILURE);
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
