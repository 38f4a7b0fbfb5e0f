// SPDX-License-Identifier: Apache-2.0
// The number and byte-string encodings.
#include "tessera.h"

#include <climits>
#include <cstring>

#include <openssl/bn.h>

#include "tessera_impl.hpp"

using tessera::get_be16;
using tessera::get_be32;

namespace {

constexpr int bn_count_bytes = 2;
constexpr int blob_length_bytes = 4;
// The byte-string reader reports 4 + N as an int.
constexpr std::uint32_t blob_max_len = INT_MAX - blob_length_bytes;

} // namespace

extern "C" {

int tessera_write_bn(unsigned char *out, const BIGNUM *x) {
    if (out == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    const int magnitude = x != nullptr ? BN_num_bytes(x) : 0;
    if (magnitude > TESSERA_BN_MAX_BYTES) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    tessera::put_be16(out, static_cast<unsigned>(magnitude));
    if (x == nullptr)
        return bn_count_bytes;
    if (BN_bn2bin(x, out + bn_count_bytes) != magnitude) {
        return TESSERA_FAIL(TESSERA_ERR_IO);
    }
    return bn_count_bytes + magnitude;
}

int tessera_read_bn_bounded(const unsigned char *in, size_t in_len, BIGNUM **x) {
    if (in == nullptr || x == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (in_len < bn_count_bytes) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const unsigned magnitude = get_be16(in);
    if (in_len - bn_count_bytes < magnitude) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    BIGNUM *held = *x;
    *x = BN_bin2bn(in + bn_count_bytes, static_cast<int>(magnitude), held);
    if (*x == nullptr) {
        // The dependency keeps a number it was handed when the conversion
        // fails; the slot no longer refers to it, so release it here. It may
        // be a secret read from a saved state.
        BN_clear_free(held);
        TESSERA_SET_ERROR();
        return TESSERA_ERR_MATH;
    }
    // For a zero magnitude the dependency keeps the sign of the number it
    // reuses, leaving a negative zero that compares below zero. The reader
    // yields non-negative numbers only.
    BN_set_negative(*x, 0);
    return bn_count_bytes + static_cast<int>(magnitude);
}

int tessera_read_bn(const unsigned char *in, BIGNUM **x) {
    return tessera_read_bn_bounded(in, tessera::unbounded, x);
}

int tessera_write_blob(unsigned char *out, const unsigned char *data, int len) {
    if (out == nullptr || data == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (len < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    if (static_cast<std::uint32_t>(len) > blob_max_len) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    tessera::put_be32(out, static_cast<std::uint32_t>(len));
    std::memcpy(out + blob_length_bytes, data, static_cast<size_t>(len));
    return blob_length_bytes + len;
}

int tessera_read_blob_bounded(const unsigned char *in, size_t in_len, unsigned char **buf,
                              int *len) {
    if (in == nullptr || buf == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (in_len < blob_length_bytes) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const std::uint32_t stored = get_be32(in);
    if (stored > blob_max_len) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    if (in_len - blob_length_bytes < stored) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const int n = static_cast<int>(stored);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, n);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    std::memcpy(*buf, in + blob_length_bytes, stored);
    return blob_length_bytes + n;
}

int tessera_read_blob(const unsigned char *in, unsigned char **buf, int *len) {
    return tessera_read_blob_bounded(in, tessera::unbounded, buf, len);
}

} // extern "C"
