// SPDX-License-Identifier: Apache-2.0
#include "tessera.h"

#include <initializer_list>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "digest.hpp"
#include "tessera_impl.hpp"

namespace {

// Hashes up to two numbers and a byte string to a number modulo n. The numbers present are encoded
// by tessera_write_bn into one temporary buffer, SHA-1 runs over that buffer and then the data,
// and the digest, read as a big-endian number, is reduced into r.
constexpr int bn_count_bytes = 2;

// A null number takes no bytes at all, matching the loop below that skips it, whereas
// tessera_write_bn would write a zero count.
tessera::size64 encoded_size(const BIGNUM *x) {
    return x != nullptr ? bn_count_bytes + tessera::size64{BN_num_bytes(x)} : 0;
}

} // namespace

extern "C" int tessera_hash_to_zn(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                  const unsigned char *data, int len, const BIGNUM *n,
                                  BN_CTX *bn_ctx) {
    if (n == nullptr || r == nullptr || bn_ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (a == nullptr && b == nullptr && data == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (data != nullptr && len < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const tessera::size64 numbers_wide = encoded_size(a) + encoded_size(b);
    if (!tessera::fits_int(numbers_wide)) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    const int numbers_size = static_cast<int>(numbers_wide);
    tessera::bytes_ptr numbers;
    if (numbers_size > 0) {
        unsigned char *buf = nullptr;
        int capacity = 0;
        int *cap = &capacity;
        int spare = 0;
        const int rc = tessera_buffer_prepare(&buf, &cap, &spare, numbers_size);
        // Takes ownership before rc is tested, so every later return releases the buffer.
        numbers.reset(buf);
        if (rc <= 0) {
            return TESSERA_FAIL(rc);
        }
        int at = 0;
        for (const BIGNUM *x : {a, b}) {
            if (x == nullptr)
                continue;
            const int written = tessera_write_bn(buf + at, x);
            if (written < 0) {
                return TESSERA_FAIL(written);
            }
            at += written;
        }
    }
    // With a = 5, b null and one data byte 78, the hash input is 00 01 05 78. The data carries no
    // length, and a null pointer in either part is skipped by the digest.
    const tessera::digest_part parts[] = {
        {numbers.get(), static_cast<size_t>(numbers_size)},
        {data, data != nullptr ? static_cast<size_t>(len) : 0},
    };
    unsigned char digest[tessera::sha1_len];
    if (!tessera::sha1(parts, 2, digest)) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    numbers.reset();
    // r is first written here, after the inputs were hashed, so it may be the same object as a or
    // b, but not n, which is still needed below.
    if (BN_bin2bn(digest, tessera::sha1_len, r) == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // Leaves r in 0 to n - 1; a modulus longer than 160 bits leaves the digest value unchanged.
    if (BN_mod(r, r, n, bn_ctx) != 1) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    return TESSERA_OK;
}
