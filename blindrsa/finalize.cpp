// SPDX-License-Identifier: Apache-2.0
// Finalize: the blind signature times the inverse of r, accepted only as a
// valid RSASSA-PSS signature on the prepared message.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace {

bool same_key(const blindrsa_ctx *ctx, const blindrsa_state *state) {
    return state->params == ctx->params && state->k == ctx->k &&
           CRYPTO_memcmp(state->key_id, ctx->key_id, sizeof ctx->key_id) == 0;
}

// s = z * inv mod n as one Montgomery product of z and the state's inv * R,
// which costs far less than a product and a division, in time that does not
// depend on the secret inverse. The blind signature need not be below n.
int unblind(blindrsa_ctx *ctx, BIGNUM *z, const blindrsa_state *state, BIGNUM *s) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    if (BN_ucmp(z, ctx->n.get()) >= 0 && BN_nnmod(z, z, ctx->n.get(), bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_mod_mul_montgomery(s, z, state->inv_mont.get(), ctx->mont_n.get(), bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // namespace

extern "C" int blindrsa_finalize(blindrsa_ctx *ctx, const blindrsa_state *state,
                                 const unsigned char *blind_sig, size_t blind_sig_len,
                                 unsigned char **buf, int *len) {
    if (ctx == nullptr || state == nullptr || blind_sig == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (!same_key(ctx, state))
        return TESSERA_FAIL(BLINDRSA_ERR_KEY_MISMATCH);
    if (blind_sig_len != static_cast<size_t>(ctx->k))
        return TESSERA_FAIL(BLINDRSA_ERR_UNEXPECTED_SIZE);
    blindrsa_internal::exponents x{};
    int rc = blindrsa_internal::exponents_for(ctx, state->info.get(), state->info_len, false, &x);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::bn_ctx_frame frame(ctx->bn_ctx.get());
    BIGNUM *z = frame.get();
    BIGNUM *s = frame.get();
    if (s == nullptr || BN_bin2bn(blind_sig, ctx->k, z) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    rc = unblind(ctx, z, state, s);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char sig[blindrsa_internal::max_modulus_bytes];
    if (BN_bn2binpad(s, sig, ctx->k) != ctx->k)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    blindrsa_internal::signed_message msg;
    blindrsa_internal::build_signed_message(ctx, state->message.get(), state->message_len,
                                            state->info.get(), state->info_len, &msg);
    rc = blindrsa_internal::verify_signature(ctx, x.e, msg, sig, static_cast<size_t>(ctx->k));
    if (rc < 0)
        return TESSERA_FAIL(rc);
    if (rc == 0)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_SIGNATURE);
    return blindrsa_internal::write_number(ctx, s, buf, len);
}
