// SPDX-License-Identifier: Apache-2.0
// Number vectors: allocation, release, size and encoding.
#include "tessera.h"

#include <climits>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "tessera_impl.hpp"

namespace {

constexpr int vector_count_bytes = 2;
constexpr int bn_count_bytes = 2;

// Entries a writer handles: none when start is at or past count.
int range_entries(int count, int start) {
    return count > start ? count - start : 0;
}

// The encoding's size, counted no further than the first slot that takes it
// past INT_MAX. Without a vector every slot counts as empty.
tessera::size64 encoded_size(BIGNUM **v, int count, int start) {
    const int first = start < 0 ? 0 : start;
    const tessera::size64 entries = range_entries(count, first);
    tessera::size64 size = vector_count_bytes;
    if (v == nullptr)
        return size + bn_count_bytes * entries;
    for (int i = first; i < count && tessera::fits_int(size); i++) {
        size += bn_count_bytes;
        if (v[i] != nullptr)
            size += BN_num_bytes(v[i]);
    }
    return size;
}

// Whether |entries| number encodings follow the header within |in_len| bytes.
bool encodings_fit(const unsigned char *in, size_t in_len, long entries) {
    size_t at = vector_count_bytes;
    for (long i = 0; i < entries; i++) {
        if (in_len - at < 2)
            return false;
        const size_t magnitude = tessera::get_be16(in + at);
        at += 2;
        if (in_len - at < magnitude)
            return false;
        at += magnitude;
    }
    return true;
}

} // namespace

extern "C" {

BIGNUM **tessera_bn_vector_new(int count) {
    if (count < 0) {
        return TESSERA_FAIL(nullptr);
    }
    // At least one slot's worth, so that an empty vector is a real pointer.
    const size_t slots = count > 0 ? static_cast<size_t>(count) : 1;
    auto *v = static_cast<BIGNUM **>(OPENSSL_malloc(slots * sizeof(BIGNUM *)));
    if (v == nullptr) {
        return TESSERA_FAIL(nullptr);
    }
    for (int i = 0; i < count; i++)
        v[i] = nullptr;
    for (int i = 0; i < count; i++) {
        v[i] = BN_new();
        if (v[i] == nullptr) {
            TESSERA_SET_ERROR();
            tessera_bn_vector_free(v, count);
            return nullptr;
        }
    }
    return v;
}

int tessera_bn_vector_free(BIGNUM **v, int count) {
    if (v == nullptr)
        return TESSERA_OK;
    for (int i = 0; i < count; i++) {
        BN_clear_free(v[i]);
        v[i] = nullptr;
    }
    OPENSSL_free(v);
    return TESSERA_OK;
}

int tessera_bn_vector_size(BIGNUM **v, int count, int start) {
    const tessera::size64 size = encoded_size(v, count, start);
    if (!tessera::fits_int(size)) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    return static_cast<int>(size);
}

int tessera_write_bn_vector(unsigned char *out, BIGNUM **v, int count, int start) {
    if (out == nullptr || (count > 0 && v == nullptr)) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (start < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const int entries = range_entries(count, start);
    if (entries > TESSERA_MAX_ENTRIES) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    // Before anything is written: no caller sized a buffer for more.
    if (!tessera::fits_int(encoded_size(v, count, start))) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    tessera::put_be16(out, static_cast<unsigned>(entries));
    int written = vector_count_bytes;
    for (int i = start; i < count; i++) {
        const int rc = tessera_write_bn(out + written, v[i]);
        if (rc < 0) {
            return TESSERA_FAIL(rc);
        }
        written += rc;
    }
    return written;
}

int tessera_read_bn_vector_bounded(const unsigned char *in, size_t in_len, BIGNUM ***v, int *count,
                                   int start) {
    if (in == nullptr || v == nullptr || count == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (start < 0 || in_len < vector_count_bytes) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const int entries = static_cast<int>(tessera::get_be16(in));
    if (*v == nullptr && start > INT_MAX - entries) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    // Outside input is checked whole first, so that a truncated encoding
    // leaves the caller's slot, count and numbers as they were.
    if (in_len != tessera::unbounded) {
        const long to_read = *v == nullptr ? entries : static_cast<long>(*count) - start;
        if (!encodings_fit(in, in_len, to_read)) {
            return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
        }
    }
    if (*v == nullptr) {
        *v = tessera_bn_vector_new(start + entries);
        if (*v == nullptr) {
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        }
        *count = start + entries;
    }
    size_t consumed = vector_count_bytes;
    for (int i = start; i < *count; i++) {
        const int rc = tessera_read_bn_bounded(in + consumed, in_len - consumed, &(*v)[i]);
        if (rc < 0) {
            return TESSERA_FAIL(rc);
        }
        consumed += static_cast<size_t>(rc);
        if (consumed > INT_MAX) {
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
        }
    }
    return static_cast<int>(consumed);
}

int tessera_read_bn_vector(const unsigned char *in, BIGNUM ***v, int *count, int start) {
    return tessera_read_bn_vector_bounded(in, tessera::unbounded, v, count, start);
}

} // extern "C"
