// SPDX-License-Identifier: Apache-2.0
// Unblinding: the issuer's answer times the unblinder is the credential.
#include "chaum.h"

#include <openssl/bn.h>

#include "chaum_impl.hpp"
#include "message.hpp"
#include "tessera_impl.hpp"

namespace {

// The unblinder is used at most once: it is wiped and released however the
// unblind ends.
class unblinder_release {
  public:
    explicit unblinder_release(chaum_ctx *ctx) : ctx_(ctx) {}
    // Nulling the pointer after the release makes a second chaum_unblind stop at its null check
    // instead of using freed memory.
    ~unblinder_release() {
        BN_clear_free(ctx_->unblinder);
        ctx_->unblinder = nullptr;
    }
    unblinder_release(const unblinder_release &) = delete;
    unblinder_release &operator=(const unblinder_release &) = delete;

  private:
    chaum_ctx *ctx_;
};

} // namespace

extern "C" int chaum_unblind(chaum_ctx *ctx, const unsigned char *in, uint32_t in_len) {
    if (ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    // Placed after the null check because the destructor dereferences ctx, and before the other
    // checks so that their failures use up the unblinder too.
    unblinder_release release(ctx);
    if (ctx->value == nullptr || ctx->unblinder == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (ctx->state != CHAUM_REQUESTED) {
        return TESSERA_FAIL(TESSERA_ERR_SEQUENCE);
    }
    const int result = CHAUM_READ_MESSAGE(in, in_len, &ctx->value);
    if (result < 0)
        return result;
    const chaum_internal::key_numbers key = chaum_internal::numbers_of(ctx->key);
    if (key.n == nullptr || ctx->bn_ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    // The product overwrites the issuer's answer in place, which BN_mod_mul allows. With n = 33,
    // an answer of 13 and an unblinder of 20 give 260 mod 33 = 29.
    if (BN_mod_mul(ctx->value, ctx->value, ctx->unblinder, key.n, ctx->bn_ctx) != 1) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    chaum_internal::trace_comment("# t = b.q^d/b = a*u = serial^d = [x||h(x)]^d");
    chaum_internal::trace_value("t = ", ctx->value);
    // Set only once the product is in place; after an earlier failure the state is unchanged, but
    // the unblinder is gone.
    ctx->state = CHAUM_HOLDS_CREDENTIAL;
    return result;
}
