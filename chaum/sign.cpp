// Issuing: the issuer's private-key operation on a blinded request.
#include "chaum.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Sets |a| = |x|^d mod n through the dependency's private-key operation
// (CRT when the key has its factors, base blinding, constant-time ladder), then
// checks a^e mod n against x so that a faulty computation never leaves the
// issuer: a wrong CRT half would reveal a factor of n.
int private_op(BIGNUM *a, const BIGNUM *x, RSA *key, const BIGNUM *n, BN_CTX *bn_ctx) {
    const int k = BN_num_bytes(n);
    chaum_internal::rsa_scratch<3> scratch(k);
    if (!scratch.fits()) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    unsigned char *in = scratch.part(0);
    unsigned char *out = scratch.part(1);
    unsigned char *check = scratch.part(2);

    BN_CTX_start(bn_ctx);
    BIGNUM *reduced = BN_CTX_get(bn_ctx);
    // The private-key operation takes only values below n; x^d and
    // (x mod n)^d agree modulo n.
    const bool ready = reduced != nullptr && BN_nnmod(reduced, x, n, bn_ctx) == 1 &&
                       BN_bn2binpad(reduced, in, k) == k;
    BN_CTX_end(bn_ctx);
    if (!ready) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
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
    int result = 1;
    if (in != nullptr) {
        if (in_len < 2) {
            return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
        }
        result = tessera_read_bn_bounded(in, in_len, &ctx->value);
        if (result < 0) {
            return TESSERA_FAIL(result);
        }
    } else if (ctx->value == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    const chaum_internal::key_numbers key = chaum_internal::numbers_of(ctx->key);
    if (key.n == nullptr || key.e == nullptr || ctx->bn_ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (key.d == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    }
    int rc = TESSERA_OK;
    {
        // The signature replaces the request only once it has been checked.
        tessera::bn_ctx_frame frame(ctx->bn_ctx);
        BIGNUM *signature = BN_CTX_get(ctx->bn_ctx);
        if (signature == nullptr) {
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        }
        chaum_internal::signing_key signer(ctx->key);
        rc = signer.acquire();
        if (rc <= 0) {
            return TESSERA_FAIL(rc);
        }
        rc = private_op(signature, ctx->value, signer.get(), key.n, ctx->bn_ctx);
        if (rc <= 0) {
            return TESSERA_FAIL(rc);
        }
        if (BN_copy(ctx->value, signature) == nullptr) {
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        }
    }

    if (buf != nullptr) {
        int spare = 0;
        rc = tessera_buffer_prepare(buf, &len, &spare, 2 + BN_num_bytes(ctx->value));
        if (rc <= 0) {
            return TESSERA_FAIL(rc);
        }
        result = tessera_write_bn(*buf, ctx->value);
        if (result < 0) {
            return TESSERA_FAIL(result);
        }
    }
    chaum_internal::trace_comment("# a = p^d = b.q^d = b.msg^d = b.[serial||h(serial)]^d");
    chaum_internal::trace_value("a = ", ctx->value);
    return result;
}

} // extern "C"
