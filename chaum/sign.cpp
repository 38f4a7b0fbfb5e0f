// Issuing: the issuer's private-key operation on a blinded request.
#include "chaum.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "message.hpp"
#include "tessera_impl.hpp"

namespace {

// Sets |a| = |x|^d mod n through the dependency's private-key operation
// (CRT when the key has its factors, base blinding, constant-time ladder), then
// checks a^e mod n against x so that a faulty computation never leaves the
// issuer: a wrong CRT half would reveal a factor of n. Both run on the
// caller's key; the check costs one public-key operation.
int private_op(BIGNUM *a, const BIGNUM *x, RSA *key, const BIGNUM *n, BN_CTX *bn_ctx) {
    const int k = BN_num_bytes(n);
    chaum_internal::rsa_scratch<3> scratch(k);
    if (!scratch.fits()) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    unsigned char *in = scratch.part(0);
    unsigned char *out = scratch.part(1);
    unsigned char *check = scratch.part(2);
    {
        tessera::bn_ctx_frame frame(bn_ctx);
        BIGNUM *reduced = frame.get();
        // The private-key operation takes only values below n; x^d and
        // (x mod n)^d agree modulo n.
        if (reduced == nullptr || BN_nnmod(reduced, x, n, bn_ctx) != 1 ||
            BN_bn2binpad(reduced, in, k) != k) {
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        }
    }
    if (RSA_private_encrypt(k, in, out, key, RSA_NO_PADDING) != k) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    if (RSA_public_encrypt(k, out, check, key, RSA_NO_PADDING) != k ||
        CRYPTO_memcmp(check, in, static_cast<size_t>(k)) != 0) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    if (BN_bin2bn(out, k, a) == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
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
    const int rc = private_op(signature, ctx->value, ctx->key, n, ctx->bn_ctx);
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
