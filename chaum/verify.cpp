// SPDX-License-Identifier: Apache-2.0
// Verification: t^e mod n must be a padded serial message whose digest holds,
// carrying the serial the object expects (or adopts).
#include "chaum.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "message.hpp"
#include "padding.hpp"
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

// Checks the credential t held in |ctx| under the modulus |n|: t < n, and
// q = t^e mod n a padded message whose serial passes the serial rule.
// Returns TESSERA_OK, 0 for a digest that does not match, or a negative code.
int check_credential(chaum_ctx *ctx, const BIGNUM *n) {
    // t and t + n would otherwise verify alike: one credential, many forms.
    if (BN_is_negative(ctx->value) || BN_ucmp(ctx->value, n) >= 0) {
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    const int k = BN_num_bytes(n);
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
    const unsigned char *serial = nullptr;
    int serial_len = 0;
    const int rc = chaum_internal::serial_padding::check(m, k, &serial, &serial_len);
    if (rc <= 0) {
        return rc < 0 ? TESSERA_FAIL(rc) : 0;
    }
    const int held = check_serial(ctx, serial, serial_len);
    if (held <= 0) {
        return TESSERA_FAIL(held);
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
    const int result = CHAUM_READ_MESSAGE(cred, cred_len, &ctx->value);
    if (result < 0)
        return result;
    if (ctx->value == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    const int rc = check_credential(ctx, key.n);
    if (rc <= 0) {
        return rc < 0 ? TESSERA_FAIL(rc) : 0;
    }
    return result;
}
