// Showing: the holder writes out its credential.
#include "chaum.h"

#include "tessera_impl.hpp"
#include <openssl/bn.h>

extern "C" int chaum_show(chaum_ctx *ctx, unsigned char **buf, int *len) {
    if (buf == nullptr)
        return 1;
    if (ctx == nullptr || ctx->value == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (ctx->state != CHAUM_HOLDS_CREDENTIAL) {
        return TESSERA_FAIL(TESSERA_ERR_SEQUENCE);
    }
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, 2 + BN_num_bytes(ctx->value));
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    const int written = tessera_write_bn(*buf, ctx->value);
    if (written < 0) {
        return TESSERA_FAIL(written);
    }
    return written;
}
