// SPDX-License-Identifier: Apache-2.0
// The saved state of a protocol object.
//   state 2: 02 | p | u | serial          (numbers, then a byte string)
//   state 3: 03 | t | flag | [serial]     (flag 01 when a serial follows)
#include "chaum.h"

#include <climits>
#include <cstdint>

#include <openssl/bn.h>

#include "chaum_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Turns a chaum_ctx into a byte string and back, for the two states that have something to keep.
// chaum_save computes the exact size first, has tessera_buffer_prepare supply or check the buffer,
// then writes the fields in layout order. chaum_load walks the same layout with an offset, storing
// fields in the object as it goes and checking the bytes left before it reads them. Both return
// the number of bytes used, so a saved state may be followed by other data.
constexpr int state_bytes = 1;
constexpr int bn_count_bytes = 2;
constexpr int blob_length_bytes = 4;
constexpr int flag_bytes = 1;
constexpr unsigned char flag_no_serial = 0;
constexpr unsigned char flag_serial = 1;

// A null number counts as its two length bytes alone, as tessera_write_bn writes it; it loads back
// as the number zero, not as null.
std::int64_t number_size(const BIGNUM *x) {
    return bn_count_bytes + (x != nullptr ? BN_num_bytes(x) : 0);
}

std::int64_t serial_size(const chaum_ctx *ctx) {
    return blob_length_bytes + (ctx->serial != nullptr ? ctx->serial_len : 0);
}

// Must match the writes in chaum_save field by field, as the buffer is allocated from this figure.
// With 128-byte numbers and a 20-byte serial, a requested state takes 1 + 130 + 130 + 24 = 285
// bytes and a held credential 1 + 130 + 1 + 24 = 156, or 132 without the serial.
std::int64_t saved_size(const chaum_ctx *ctx) {
    if (ctx->state == CHAUM_REQUESTED)
        return state_bytes + number_size(ctx->value) + number_size(ctx->unblinder) +
               serial_size(ctx);
    std::int64_t size = state_bytes + number_size(ctx->value) + flag_bytes;
    if (ctx->serial != nullptr)
        size += serial_size(ctx);
    return size;
}

// Reads the object's serial, reusing a buffer it already holds (whose capacity
// is serial_len) and taking the loaded length either way. A held buffer too
// small for the saved serial keeps the reader's TESSERA_ERR_TOO_SMALL; only a
// serial cut short is corrupt.
int load_serial(chaum_ctx *ctx, const unsigned char *in, size_t in_len) {
    // Ruling out short input here means that a later TESSERA_ERR_TOO_SMALL can only come from the
    // held buffer. The first test also guards the subtraction and the four-byte read.
    if (in_len < blob_length_bytes || in_len - blob_length_bytes < tessera::get_be32(in)) {
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    }
    int capacity = ctx->serial != nullptr ? ctx->serial_len : 0;
    const int rc = tessera_read_blob_bounded(in, in_len, &ctx->serial, &capacity);
    if (rc < 0) {
        return TESSERA_FAIL(rc);
    }
    // The reader sets the length only when it allocates, so it is taken from the byte count
    // instead: 24 bytes read give a serial of 20.
    ctx->serial_len = rc - blob_length_bytes;
    return rc;
}

// A number cut short is corrupt; other failures keep their own codes.
int load_failure(int rc) {
    return rc == TESSERA_ERR_TOO_SMALL ? TESSERA_ERR_CORRUPT : rc;
}

} // namespace

extern "C" {

int chaum_save(chaum_ctx *ctx, unsigned char **buf, int *len) {
    if (ctx == nullptr || buf == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (ctx->state != CHAUM_REQUESTED && ctx->state != CHAUM_HOLDS_CREDENTIAL) {
        return TESSERA_FAIL(TESSERA_ERR_NOTHING_TO_SAVE);
    }
    // Caught before sizing, since a negative length would shrink the total and be refused by
    // tessera_write_blob only after the buffer was prepared.
    if (ctx->serial != nullptr && ctx->serial_len < 0) {
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    }
    const std::int64_t need = saved_size(ctx);
    if (need > INT_MAX) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    int spare = 0;
    // A null *buf is allocated here; a caller's buffer must hold at least need bytes and keeps its
    // *len, so the return value is what tells the saved size.
    int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(need));
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    unsigned char *out = *buf;
    int at = 0;
    out[at++] = static_cast<unsigned char>(ctx->state);
    rc = tessera_write_bn(out + at, ctx->value);
    if (rc < 0) {
        return TESSERA_FAIL(rc);
    }
    at += rc;
    if (ctx->state == CHAUM_REQUESTED) {
        rc = tessera_write_bn(out + at, ctx->unblinder);
        if (rc < 0) {
            return TESSERA_FAIL(rc);
        }
        at += rc;
    } else {
        out[at++] = ctx->serial != nullptr ? flag_serial : flag_no_serial;
        if (ctx->serial == nullptr)
            return at;
    }
    rc = tessera_write_blob(out + at, ctx->serial, ctx->serial_len);
    if (rc < 0) {
        return TESSERA_FAIL(rc);
    }
    return at + rc;
}

int chaum_load(chaum_ctx *ctx, const unsigned char *in, int in_len) {
    if (ctx == nullptr || in == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    // Also stops a negative length before the cast to size_t would make it huge.
    if (in_len < state_bytes) {
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    }
    const size_t total = static_cast<size_t>(in_len);
    ctx->state = in[0];
    if (ctx->state != CHAUM_REQUESTED && ctx->state != CHAUM_HOLDS_CREDENTIAL) {
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    }
    size_t at = state_bytes;
    int rc = tessera_read_bn_bounded(in + at, total - at, &ctx->value);
    if (rc < 0) {
        return TESSERA_FAIL(load_failure(rc));
    }
    at += static_cast<size_t>(rc);
    if (ctx->state == CHAUM_REQUESTED) {
        rc = tessera_read_bn_bounded(in + at, total - at, &ctx->unblinder);
        if (rc < 0) {
            return TESSERA_FAIL(load_failure(rc));
        }
        at += static_cast<size_t>(rc);
    } else {
        // The number may have ended exactly at the end of the input, leaving no flag byte to read.
        if (at >= total) {
            return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
        }
        if (in[at++] == flag_no_serial)
            return static_cast<int>(at);
    }
    rc = load_serial(ctx, in + at, total - at);
    if (rc < 0) {
        return TESSERA_FAIL(rc);
    }
    return static_cast<int>(at) + rc;
}

} // extern "C"
