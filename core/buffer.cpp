// SPDX-License-Identifier: Apache-2.0
#include "tessera.h"

#include <openssl/crypto.h>

#include "tessera_impl.hpp"

extern "C" int tessera_buffer_prepare(unsigned char **buf, int **len_slot, int *spare, int need) {
    if (buf == nullptr || len_slot == nullptr || spare == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (need < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    if (*len_slot == nullptr) {
        *len_slot = spare;
        *spare = need;
    }
    if (*buf != nullptr) {
        if (**len_slot < need) {
            return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
        }
        return TESSERA_OK;
    }
    // OPENSSL_malloc(0) may return NULL; a zero-size buffer must still be a
    // real pointer that the caller releases like any other.
    *buf = static_cast<unsigned char *>(OPENSSL_malloc(need > 0 ? static_cast<size_t>(need) : 1));
    if (*buf == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    **len_slot = need;
    return TESSERA_OK;
}
