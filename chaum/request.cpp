// SPDX-License-Identifier: Apache-2.0
// The withdrawal request: pad the serial, blind it, keep the unblinder.
#include "chaum.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "chaum_impl.hpp"
#include "message.hpp"
#include "padding.hpp"
#include "tessera_impl.hpp"

namespace {

// A blinding factor shares a factor with n with negligible probability; the
// bound only keeps a broken modulus from looping for ever.
constexpr int max_blinding_draws = 64;

// Stores a fresh copy of the caller's serial, or a drawn one, in the object.
int settle_serial(chaum_ctx *ctx, int k, const unsigned char *in_serial, int in_serial_len) {
    // Negative when the modulus cannot even hold the overhead: k = 21 gives -1. Then a supplied
    // serial, even an empty one, is too large, and a drawn one reports the key as too small.
    const int longest = chaum_internal::serial_padding::max_serial_len(k);
    // Only a null pointer asks for a drawn serial; a non-null one with length 0 chooses an empty
    // serial.
    if (in_serial != nullptr) {
        if (in_serial_len > longest) {
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
        }
        ctx->serial = chaum_internal::alloc_bytes(in_serial_len);
        if (ctx->serial == nullptr) {
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        }
        ctx->serial_len = in_serial_len;
        if (in_serial_len > 0)
            std::memcpy(ctx->serial, in_serial, static_cast<size_t>(in_serial_len));
        return TESSERA_OK;
    }
    if (longest < CHAUM_SERIAL_LEN) {
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    }
    ctx->serial = chaum_internal::alloc_bytes(CHAUM_SERIAL_LEN);
    if (ctx->serial == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    ctx->serial_len = CHAUM_SERIAL_LEN;
    if (RAND_bytes(ctx->serial, CHAUM_SERIAL_LEN) != 1) {
        return TESSERA_FAIL(TESSERA_ERR_RNG);
    }
    return TESSERA_OK;
}

// Draws b uniformly from 1 to n - 1 until it is invertible, and sets u = 1/b.
// A uniform b keeps the request unlinkable to the credential it becomes.
int draw_blinding(BIGNUM *b, BIGNUM *u, const BIGNUM *n, BN_CTX *bn_ctx) {
    for (int draw = 0; draw < max_blinding_draws; draw++) {
        if (BN_priv_rand_range(b, n) != 1) {
            return TESSERA_FAIL(TESSERA_ERR_RNG);
        }
        // The range drawn from is 0 to n - 1, and 0 has no inverse. A skipped draw still counts
        // towards the bound.
        if (BN_is_zero(b))
            continue;
        // A failed inversion leaves an entry on the OpenSSL error queue. The mark lets that entry
        // be dropped, so a draw that is merely repeated leaves no trace for the caller to find.
        ERR_set_mark();
        if (BN_mod_inverse(u, b, n, bn_ctx) != nullptr) {
            ERR_pop_to_mark();
            return TESSERA_OK;
        }
        // The reason must be read before the pop below discards it. Only a missing inverse is
        // worth another draw; a different failure, such as lack of memory, ends the loop.
        const bool no_inverse = ERR_GET_REASON(ERR_peek_last_error()) == BN_R_NO_INVERSE;
        ERR_pop_to_mark();
        if (!no_inverse) {
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        }
    }
    return TESSERA_FAIL(TESSERA_ERR_MATH);
}

} // namespace

extern "C" {

int chaum_request(chaum_ctx *ctx, const unsigned char *in_serial, int in_serial_len,
                  unsigned char **buf, int *len) {
    const chaum_internal::key_numbers key =
        chaum_internal::numbers_of(ctx != nullptr ? ctx->key : nullptr);
    if (ctx == nullptr || key.n == nullptr || key.e == nullptr || ctx->bn_ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    // The state moves on only at the very end, so a call that fails leaves the object ready, and
    // one that succeeds makes a second request a sequence error.
    if (ctx->state != CHAUM_READY) {
        return TESSERA_FAIL(TESSERA_ERR_SEQUENCE);
    }
    const int k = BN_num_bytes(key.n);
    int rc = settle_serial(ctx, k, in_serial, in_serial_len);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }

    // s, b, c and u come from the object's context and are wiped on return.
    tessera::secret_bn_frame frame(ctx->bn_ctx);
    BIGNUM *s = frame.get();
    if (s == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    const tessera::secret_bytes_ptr message(chaum_internal::alloc_bytes(k),
                                            {static_cast<std::size_t>(k)});
    if (!message) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // settle_serial has already held the length against the limit for this same k, which is what
    // encode requires of its caller.
    rc = chaum_internal::serial_padding::encode(message.get(), k, ctx->serial, ctx->serial_len);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    if (BN_bin2bn(message.get(), k, s) == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    chaum_internal::trace_comment("# s = msg = pad || serial || h(serial)");
    chaum_internal::trace_value("s = ", s);

    BIGNUM *b = frame.get();
    BIGNUM *u = frame.get();
    if (b == nullptr || u == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // The flag has to be on b before the draw, because the inversion inside draw_blinding chooses
    // its constant-time path by it.
    BN_set_flags(b, BN_FLG_CONSTTIME);
    rc = draw_blinding(b, u, key.n, ctx->bn_ctx);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    chaum_internal::trace_value("b = ", b);

    BIGNUM *c = frame.get();
    if (c == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // Raising b to e lets the issuer's d undo it: (b^e)^d = b mod n, so the signature comes back
    // multiplied by plain b, which u removes.
    if (BN_mod_exp(c, b, key.e, key.n, ctx->bn_ctx) != 1) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    chaum_internal::trace_comment("# c = b^e");
    chaum_internal::trace_value("c = ", c);

    if (ctx->value == nullptr && (ctx->value = BN_new()) == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // With n = 33, e = 3, d = 7, s = 2 and b = 5: c = 125 mod 33 = 26 and p = 52 mod 33 = 19. The
    // issuer returns 19^7 mod 33 = 13, and u = 20 turns it into 260 mod 33 = 29, which is 2^7 mod
    // 33, the signature on s.
    if (BN_mod_mul(ctx->value, s, c, key.n, ctx->bn_ctx) != 1) {
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    }
    chaum_internal::trace_comment("# p = c.s = b^e.msg = b^e.[pad||serial||h(serial)]");
    chaum_internal::trace_value("p = ", ctx->value);

    // Allocated before the message is written, so that nothing can fail once the request has gone
    // out.
    if (ctx->unblinder == nullptr && (ctx->unblinder = BN_new()) == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // Without buf nothing is written; the request stays in ctx->value for the caller to take, and
    // the result is 1.
    const int result = buf != nullptr ? CHAUM_WRITE_MESSAGE(ctx->value, buf, len) : 1;
    // The macro has already recorded this place as the site, so the code is passed on as it is.
    if (result < 0)
        return result;
    // A swap cannot fail, as a copy could. The number the object held before goes into the frame
    // and is wiped with it.
    BN_swap(ctx->unblinder, u);
    chaum_internal::trace_comment("# u = 1/b; u.b = 1");
    chaum_internal::trace_value("u = ", ctx->unblinder);
    ctx->state = CHAUM_REQUESTED;
    return result;
}

} // extern "C"
