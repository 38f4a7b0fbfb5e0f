// SPDX-License-Identifier: Apache-2.0
// Prepare: the message as the client will blind, finalize and show it, after
// a fresh random prefix under the Randomized variants.
#include <climits>
#include <cstring>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

extern "C" int blindrsa_prepare(blindrsa_ctx *ctx, const unsigned char *msg, size_t msg_len,
                                unsigned char **buf, int *len) {
    if (ctx == nullptr || buf == nullptr || (msg == nullptr && msg_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const int prefix_len = ctx->params->prefix_len;
    if (msg_len > static_cast<size_t>(INT_MAX - prefix_len))
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    const int need = prefix_len + static_cast<int>(msg_len);
    int spare = 0;
    int rc = tessera_buffer_prepare(buf, &len, &spare, need);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    const unsigned char *fixed = ctx->draws != nullptr ? ctx->draws->prefix : nullptr;
    rc = blindrsa_internal::draw_bytes(fixed, *buf, prefix_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (msg_len > 0)
        std::memmove(*buf + prefix_len, msg, msg_len);
    return need;
}
