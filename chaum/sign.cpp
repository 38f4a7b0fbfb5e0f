// SPDX-License-Identifier: Apache-2.0
// Issuing: the issuer's private-key operation on a blinded request.
#include "chaum.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "message.hpp"
#include "rsa_private.hpp"
#include "tessera_impl.hpp"

namespace {

// Sets |a| = |x|^d mod n with the core's private-key operation on the
// object's signing state: blinded, CRT when the key has its two primes (else
// d), constant-time, and checked, a^e mod n against x mod n, so that a
// faulty computation never leaves the issuer: a wrong CRT half would reveal
// a factor of n. A CRT result that fails its check is computed again with d,
// as the dependency's own operation does. The key is only read.
int private_op(chaum_ctx *ctx, BIGNUM *a, const BIGNUM *x, const BIGNUM *n) {
    // The dependency computes with no larger modulus, and signing never did.
    if (BN_num_bits(n) > OPENSSL_RSA_MAX_MODULUS_BITS) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    chaum_signer *signer = nullptr;
    if (chaum_internal::signer_for(ctx, &signer) <= 0) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    tessera::bn_ctx_frame frame(ctx->bn_ctx);
    BIGNUM *reduced = frame.get();
    // x^d and (x mod n)^d agree modulo n.
    if (reduced == nullptr || BN_nnmod(reduced, x, n, ctx->bn_ctx) != 1) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    const int rc = tessera::rsa_private(chaum_internal::signing_key(*signer, ctx->key),
                                        &signer->blinding, reduced, a, ctx->bn_ctx);
    if (rc <= 0) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    return TESSERA_OK;
}

// Replaces the number held with its signature, once the signature is checked.
int sign_in_place(chaum_ctx *ctx, const BIGNUM *n) {
    tessera::bn_ctx_frame frame(ctx->bn_ctx);
    BIGNUM *signature = frame.get();
    if (signature == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    const int rc = private_op(ctx, signature, ctx->value, n);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    if (BN_copy(ctx->value, signature) == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    return TESSERA_OK;
}

} // namespace

extern "C" {

int chaum_sign(chaum_ctx *ctx, const unsigned char *in, uint32_t in_len, unsigned char **buf,
               int *len) {
    if (ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (ctx->state != CHAUM_READY) {
        return TESSERA_FAIL(TESSERA_ERR_SEQUENCE);
    }
    const int result = CHAUM_READ_MESSAGE(in, in_len, &ctx->value);
    if (result < 0)
        return result;
    if (ctx->value == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    const chaum_internal::key_numbers key = chaum_internal::numbers_of(ctx->key);
    if (key.n == nullptr || key.e == nullptr || ctx->bn_ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (key.d == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    }
    const int rc = sign_in_place(ctx, key.n);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    const int written = buf != nullptr ? CHAUM_WRITE_MESSAGE(ctx->value, buf, len) : result;
    if (written < 0)
        return written;
    chaum_internal::trace_comment("# a = p^d = b.q^d = b.msg^d = b.[serial||h(serial)]^d");
    chaum_internal::trace_value("a = ", ctx->value);
    return written;
}

} // extern "C"
