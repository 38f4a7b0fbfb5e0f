// SPDX-License-Identifier: Apache-2.0
// Showing: the holder writes out its credential.
#include "chaum.h"

#include "message.hpp"
#include "tessera_impl.hpp"

// Writes out the number held once the object has reached the credential state, and changes
// neither. A null buf returns 1 before the object is looked at.
extern "C" int chaum_show(chaum_ctx *ctx, unsigned char **buf, int *len) {
    if (buf == nullptr)
        return 1;
    if (ctx == nullptr || ctx->value == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (ctx->state != CHAUM_HOLDS_CREDENTIAL) {
        return TESSERA_FAIL(TESSERA_ERR_SEQUENCE);
    }
    return CHAUM_WRITE_MESSAGE(ctx->value, buf, len);
}
