// Verification: t^e mod n must be a padded serial message whose digest holds,
// carrying the serial the object expects (or adopts).
#include "chaum.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "digest.hpp"
#include "tessera_impl.hpp"

namespace {

// Applies the serial rule to the |len| serial bytes at |serial|.
int check_serial(chaum_ctx *ctx, const unsigned char *serial, int len) {
    if (ctx->serial != nullptr) {
        if (ctx->serial_len != len ||
            std::memcmp(ctx->serial, serial, static_cast<size_t>(len)) != 0) {
            return TESSERA_FAIL(TESSERA_ERR_SERIAL_MISMATCH);
        }
        return TESSERA_OK;
    }
    unsigned char *adopted = chaum_internal::alloc_bytes(len);
    if (adopted == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    std::memcpy(adopted, serial, static_cast<size_t>(len));
    ctx->serial = adopted;
    ctx->serial_len = len;
    return TESSERA_OK;
}

// Checks the k bytes of q = t^e mod n at |m|. Returns TESSERA_OK, 0 for a
// digest that does not match, or a negative code.
int check_message(chaum_ctx *ctx, const unsigned char *m, int k) {
    // q below 2^(8(k-1)) has fewer than k bytes.
    if (m[0] == 0) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    if (m[0] != chaum_internal::pad_lead) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    int i = 1;
    while (i < k && m[i] == chaum_internal::pad_fill)
        i++;
    if (i == k || m[i] != chaum_internal::pad_separator) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    const int serial_at = i + 1;
    const int serial_len = k - serial_at - tessera::sha1_len;
    if (serial_len < CHAUM_SERIAL_LEN) {
        return TESSERA_FAIL(TESSERA_ERR_SERIAL_TOO_SMALL);
    }
    unsigned char digest[tessera::sha1_len];
    const tessera::digest_part part = {m + serial_at, static_cast<size_t>(serial_len)};
    if (!tessera::sha1(&part, 1, digest)) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    if (CRYPTO_memcmp(digest, m + k - tessera::sha1_len, tessera::sha1_len) != 0)
        return 0;
    const int rc = check_serial(ctx, m + serial_at, serial_len);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    return TESSERA_OK;
}

} // namespace

extern "C" int chaum_verify(chaum_ctx *ctx, const unsigned char *cred, uint32_t cred_len) {
    const chaum_internal::key_numbers key =
        chaum_internal::numbers_of(ctx != nullptr ? ctx->key : nullptr);
    if (ctx == nullptr || key.n == nullptr || key.e == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (ctx->state != CHAUM_READY && ctx->state != CHAUM_HOLDS_CREDENTIAL) {
        return TESSERA_FAIL(TESSERA_ERR_SEQUENCE);
    }
    int result = 1;
    if (cred != nullptr) {
        if (cred_len < 2) {
            return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
        }
        result = tessera_read_bn_bounded(cred, cred_len, &ctx->value);
        if (result < 0) {
            return TESSERA_FAIL(result);
        }
    }
    if (ctx->value == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    // t and t + n would otherwise verify alike: one credential, many forms.
    if (BN_is_negative(ctx->value) || BN_ucmp(ctx->value, key.n) >= 0) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    const int k = BN_num_bytes(key.n);
    chaum_internal::rsa_scratch<2> scratch(k);
    if (!scratch.fits()) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    unsigned char *t = scratch.part(0);
    unsigned char *m = scratch.part(1);
    // The dependency's public operation keeps its Montgomery form of n cached
    // on the key; it computes exactly t^e mod n for t < n.
    if (BN_bn2binpad(ctx->value, t, k) != k ||
        RSA_public_decrypt(k, t, m, ctx->key, RSA_NO_PADDING) != k) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    chaum_internal::trace_comment("# s' ?= q = t^e = (q^d)^e = q = pad || x || h(x)");
    chaum_internal::trace_bytes("q = ", m, k);
    const int rc = check_message(ctx, m, k);
    if (rc < 0) {
        return TESSERA_FAIL(rc);
    }
    return rc == 0 ? 0 : result;
}
