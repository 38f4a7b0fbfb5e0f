// SPDX-License-Identifier: Apache-2.0
// Verify: RSASSA-PSS verification of a prepared message under the issuer's
// public key, or the key derived for its info; no client state needed.
#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

extern "C" int blindrsa_verify(blindrsa_ctx *ctx, const unsigned char *input, size_t input_len,
                               const unsigned char *info, size_t info_len, const unsigned char *sig,
                               size_t sig_len) {
    if (ctx == nullptr || sig == nullptr || (input == nullptr && input_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = blindrsa_internal::check_info(ctx, info, info_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    blindrsa_internal::exponents x{};
    rc = blindrsa_internal::exponents_for(ctx, info, info_len, false, &x);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    blindrsa_internal::signed_message msg;
    blindrsa_internal::build_signed_message(ctx, input, input_len, info, info_len, &msg);
    rc = blindrsa_internal::verify_signature(ctx, x.e, msg, sig, sig_len);
    if (rc < 0)
        return TESSERA_FAIL(rc);
    return rc;
}
