// SPDX-License-Identifier: Apache-2.0
// BlindSign: the issuer's private-key operation on a blinded message, checked
// with the public key before the blind signature leaves.
#include <openssl/bn.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

// Takes a blinded message of exactly k bytes to a signature number below. The info and length
// checks come before the exponents are derived, and the message is read as a number only after
// that. The result passes from private_op through s to write_number, whose return value goes back
// unchanged.
extern "C" int blindrsa_blind_sign(blindrsa_ctx *ctx, const unsigned char *blinded,
                                   size_t blinded_len, const unsigned char *info, size_t info_len,
                                   unsigned char **buf, int *len) {
    if (ctx == nullptr || blinded == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = blindrsa_internal::check_info(ctx, info, info_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (blinded_len != static_cast<size_t>(ctx->k))
        return TESSERA_FAIL(BLINDRSA_ERR_UNEXPECTED_SIZE);
    blindrsa_internal::exponents x{};
    rc = blindrsa_internal::exponents_for(ctx, info, info_len, true, &x);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    tessera::secret_bn_frame frame(ctx->bn_ctx.get());
    BIGNUM *m = frame.get();
    BIGNUM *s = frame.get();
    // Testing only s relies on every later get() failing once one has failed, as BN_CTX_get does.
    if (s == nullptr || BN_bin2bn(blinded, ctx->k, m) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Representatives run from 0 to n - 1, so n itself is refused too.
    if (BN_ucmp(m, ctx->n.get()) >= 0)
        return TESSERA_FAIL(BLINDRSA_ERR_OUT_OF_RANGE);
    rc = blindrsa_internal::private_op(ctx, x, m, s);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return blindrsa_internal::write_number(ctx, s, buf, len);
}
