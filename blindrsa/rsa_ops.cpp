// SPDX-License-Identifier: Apache-2.0
// The RSA primitives every step shares: the private-key operation (the
// core's, with its blinding and its check), the public-key operation on the
// context's Montgomery form of n, and the RSASSA-PSS check of a signature.
#include <openssl/bn.h>

#include "blindrsa_impl.hpp"
#include "rsa_private.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {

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
    const tessera::rsa_private_key key{.n = ctx->n.get(),
                                       .mont_n = ctx->mont_n.get(),
                                       .e = x.e,
                                       .p = ctx->p.get(),
                                       .q = ctx->q.get(),
                                       .dp = x.dp,
                                       .dq = x.dq,
                                       .crt = &ctx->crt,
                                       .d = nullptr};
    const int rc = tessera::rsa_private(key, x.blinding, m, s, ctx->bn_ctx.get());
    if (rc == 0)
        return TESSERA_FAIL(BLINDRSA_ERR_SIGNING_FAILURE);
    if (rc < 0)
        return TESSERA_FAIL(rc);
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
