// SPDX-License-Identifier: Apache-2.0
// Keys: random generation, DeriveKeyPair, and the serialized private scalar
// and public element.
#include <cstring>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace {

using voprf_internal::piece;
using voprf_internal::scalar;

// DeriveKeyPair tries counters 0 to 255.
constexpr unsigned max_derive_counter = 255;

// A new key of |sk| (non-zero) and its public key sk * G.
int make_key(voprf_ctx *ctx, const scalar &sk, voprf_key **key) {
    // The caller's *key is written only once the key is complete, so a failure leaves it
    // untouched.
    auto *made = voprf_internal::allocate<voprf_key>();
    if (made == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The key refers to the context's suite parameters instead of copying them; the write
    // functions take their lengths from here.
    made->params = ctx->params;
    made->has_private = true;
    made->sk = sk;
    // The public element is computed and encoded once, and the encoding is kept in pk for
    // voprf_key_write_public. A failed multiplication skips the encoding and ends in the same
    // cleanup.
    int rc = ctx->g->mul_base_secret(sk, &made->pk_element);
    if (rc > 0)
        rc = ctx->g->serialize(made->pk_element, made->pk);
    if (rc <= 0) {
        voprf_key_free(made);
        return TESSERA_FAIL(rc);
    }
    *key = made;
    return TESSERA_OK;
}

} // namespace

extern "C" {

int voprf_key_generate(voprf_ctx *ctx, voprf_key **key) {
    if (ctx == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    scalar sk;
    int rc = ctx->g->random_scalar(&sk);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = make_key(ctx, sk, key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int voprf_key_derive(voprf_ctx *ctx, const unsigned char *seed, size_t seed_len,
                     const unsigned char *info, size_t info_len, voprf_key **key) {
    // A null info is accepted only with a zero length.
    if (ctx == nullptr || seed == nullptr || key == nullptr || (info == nullptr && info_len > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (seed_len != VOPRF_SEED_LEN)
        return TESSERA_FAIL(VOPRF_ERR_SIZE);
    if (info_len > VOPRF_MAX_INFO_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // The bound on info_len is checked before this point because the length goes into the hash
    // input ahead of info.
    const voprf_internal::be16 info_length(info_len);
    scalar sk;
    // The same seed and info give the same key, as the hash input is seed, length of info, info
    // and counter. The counter is wider than a byte so that the loop can end: an unsigned char
    // would wrap from 255 to 0 and stay within the limit.
    for (unsigned counter = 0; counter <= max_derive_counter; counter++) {
        const unsigned char count_byte = static_cast<unsigned char>(counter);
        const int rc = ctx->g->hash_to_scalar({piece{seed, seed_len}, info_length.as_piece(),
                                               piece{info, info_len}, piece{&count_byte, 1}},
                                              ctx->derive_dst, ctx->derive_dst_len, &sk);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        // make_key needs a non-zero scalar. A zero one moves on to the next counter byte, so
        // counter 1 is tried only if counter 0 hashed to zero.
        if (!ctx->g->scalar_is_zero(sk)) {
            const int made = make_key(ctx, sk, key);
            if (made <= 0)
                return TESSERA_FAIL(made);
            return TESSERA_OK;
        }
    }
    // Reached only when all 256 counters gave zero; a hashing error has already returned above.
    return TESSERA_FAIL(VOPRF_ERR_DERIVE);
}

int voprf_key_read_private(voprf_ctx *ctx, const unsigned char *in, size_t in_len,
                           voprf_key **key) {
    if (ctx == nullptr || in == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The exact length is required before the copy into the fixed-size scalar.
    if (in_len != ctx->params->ns)
        return TESSERA_FAIL(VOPRF_ERR_SIZE);
    scalar sk;
    std::memcpy(sk.b, in, in_len);
    // Zero is refused separately from the range check, since it has no usable public key. The
    // public half is then recomputed by make_key, not read from the input.
    if (!ctx->g->scalar_in_range(sk.b) || ctx->g->scalar_is_zero(sk))
        return TESSERA_FAIL(VOPRF_ERR_SCALAR);
    const int rc = make_key(ctx, sk, key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int voprf_key_read_public(voprf_ctx *ctx, const unsigned char *in, size_t in_len, voprf_key **key) {
    if (ctx == nullptr || in == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    auto *made = voprf_internal::allocate<voprf_key>();
    if (made == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    made->params = ctx->params;
    // This has to come before the copy into pk: it is the step that judges in_len, and the copy
    // relies on its having accepted the encoding.
    const int rc = ctx->g->deserialize(in, in_len, &made->pk_element);
    if (rc <= 0) {
        voprf_key_free(made);
        return TESSERA_FAIL(rc);
    }
    // The accepted input is kept as the key's encoding, so no serialization is needed here.
    std::memcpy(made->pk, in, in_len);
    *key = made;
    return TESSERA_OK;
}

int voprf_key_write_private(const voprf_key *key, unsigned char **buf, int *len) {
    if (key == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // make_key is where has_private is set, so a key from voprf_key_read_public is not meant to
    // pass this test.
    if (!key->has_private)
        return TESSERA_FAIL(VOPRF_ERR_KEY);
    const int rc = voprf_internal::write_out(key->sk.b, key->params->ns, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // A success passes on write_out's own positive result, not TESSERA_OK.
    return rc;
}

int voprf_key_write_public(const voprf_key *key, unsigned char **buf, int *len) {
    if (key == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // Copies the stored encoding, so it needs no context and serves keys with or without a private
    // scalar.
    const int rc = voprf_internal::write_out(key->pk, key->params->ne, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int voprf_key_suite(const voprf_key *key) {
    return key != nullptr ? key->params->suite : TESSERA_FAIL(TESSERA_ERR_NULL);
}

int voprf_key_has_private(const voprf_key *key) {
    // A null key answers 0 here without raising an error, unlike voprf_key_suite.
    return key != nullptr && key->has_private ? 1 : 0;
}

void voprf_key_free(voprf_key *key) {
    // Pairs with the allocate call that creates each key, so keys are to be freed through this
    // function.
    voprf_internal::release(key);
}

} // extern "C"
