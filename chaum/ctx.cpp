// SPDX-License-Identifier: Apache-2.0
// Creation and release of protocol objects.
#include "chaum.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "padding.hpp"
#include "tessera_impl.hpp"

namespace {

// The count in front of a number's magnitude in the number encoding.
constexpr int number_count_bytes = 2;

} // namespace

extern "C" {

// Stores |key| without taking a reference, and chaum_free does not release it, so the key must
// outlive the object. A NULL key is accepted here; the size queries below then report it. After a
// failed allocation *ctx is NULL.
int chaum_new(chaum_ctx **ctx, RSA *key) {
    if (ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    *ctx = static_cast<chaum_ctx *>(OPENSSL_malloc(sizeof(chaum_ctx)));
    if (*ctx == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    chaum_ctx *obj = *ctx;
    // Every pointer chaum_free reads is set before BN_CTX_new can fail, because OPENSSL_malloc
    // leaves the memory uninitialised and the failure path hands the half-built object to
    // chaum_free.
    obj->state = CHAUM_EMPTY;
    obj->key = key;
    obj->value = nullptr;
    obj->unblinder = nullptr;
    obj->serial = nullptr;
    obj->serial_len = 0;
    obj->signer = nullptr;
    obj->bn_ctx = BN_CTX_new();
    if (obj->bn_ctx == nullptr) {
        chaum_free(obj);
        *ctx = nullptr;
        TESSERA_SET_ERROR();
        return TESSERA_ERR_NOMEM;
    }
    obj->state = CHAUM_READY;
    return 1;
}

int chaum_free(chaum_ctx *ctx) {
    if (ctx == nullptr)
        return 1;
    BN_clear_free(ctx->value);
    BN_clear_free(ctx->unblinder);
    BN_CTX_free(ctx->bn_ctx);
    chaum_internal::free_signer(ctx->signer);
    ctx->state = CHAUM_EMPTY;
    OPENSSL_free(ctx);
    return 1;
}

int chaum_max_serial_len(const chaum_ctx *ctx) {
    // A NULL object is passed on as a NULL key, so the one test on n covers no object, no key and
    // a key without a modulus.
    const chaum_internal::key_numbers key =
        chaum_internal::numbers_of(ctx != nullptr ? ctx->key : nullptr);
    if (key.n == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    return chaum_internal::serial_padding::max_serial_len(BN_num_bytes(key.n));
}

int chaum_message_size(const chaum_ctx *ctx) {
    const chaum_internal::key_numbers key =
        chaum_internal::numbers_of(ctx != nullptr ? ctx->key : nullptr);
    if (key.n == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    const int k = BN_num_bytes(key.n);
    // BN_num_bytes drops leading zeros, so a short value still counts as k bytes. With a 2048-bit
    // key k is 256 and the result 258; a held value of 300 bytes would make it 302.
    const int held = ctx->value != nullptr ? BN_num_bytes(ctx->value) : 0;
    return number_count_bytes + (held > k ? held : k);
}

} // extern "C"

namespace chaum_internal {

// The pointers are borrowed from |key| and must not be freed.
key_numbers numbers_of(const RSA *key) {
    if (key == nullptr)
        return {nullptr, nullptr, nullptr};
    return {RSA_get0_n(key), RSA_get0_e(key), RSA_get0_d(key)};
}

unsigned char *alloc_bytes(int len) {
    // A negative length would turn into a huge size_t in the cast below.
    if (len < 0)
        return nullptr;
    return static_cast<unsigned char *>(OPENSSL_malloc(len > 0 ? static_cast<size_t>(len) : 1));
}

} // namespace chaum_internal
