// SPDX-License-Identifier: Apache-2.0
// What callers may ask of a key without the dependency's deprecated RSA calls,
// and whether a key can serve this scheme at all: keys that cannot work are
// refused where they enter (PEM reading, generation, the C++ roles) rather
// than after a whole round trip.
#include "chaum.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "rsa_key.hpp"
#include "tessera_impl.hpp"

namespace {

// A modulus of 8m + 1 bits starts with the byte 0x01, as the padded message
// does, so most padded messages exceed it.
constexpr int bits_per_byte = 8;
constexpr int misfit_remainder = 1;

static_assert(CHAUM_MIN_KEY_BITS == 338 && CHAUM_MAX_KEY_BITS == 16384,
              "the problem texts below name these sizes");
static_assert(CHAUM_KEY_ID_LEN == tessera::key_id_len);

} // namespace

namespace chaum_internal {

EVP_PKEY *pkey_of(const RSA *key) {
    tessera::pkey_ptr pkey(EVP_PKEY_new());
    if (!pkey || EVP_PKEY_set1_RSA(pkey.get(), const_cast<RSA *>(key)) != 1)
        return nullptr;
    return pkey.release();
}

} // namespace chaum_internal

extern "C" {

int chaum_key_check_bits(int bits, const char **problem) {
    chaum_internal::name_problem(problem, nullptr);
    if (bits < CHAUM_MIN_KEY_BITS) {
        chaum_internal::name_problem(problem, "the modulus has fewer than 338 bits");
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    }
    if (bits > CHAUM_MAX_KEY_BITS) {
        chaum_internal::name_problem(problem, "the modulus has more than 16384 bits");
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    if (bits % bits_per_byte == misfit_remainder) {
        chaum_internal::name_problem(
            problem, "the modulus has 8m + 1 bits, too few for the padded message to "
                     "fit below it; use a multiple of 8");
        return TESSERA_FAIL(TESSERA_ERR_BAD_PADDING);
    }
    return 1;
}

int chaum_key_check(const RSA *key, int for_signing, const char **problem) {
    chaum_internal::name_problem(problem, nullptr);
    if (key == nullptr) {
        chaum_internal::name_problem(problem, "no key");
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    const chaum_internal::key_numbers numbers = chaum_internal::numbers_of(key);
    const char *why = tessera::rsa_public_key_problem(numbers.n, numbers.e);
    if (numbers.n == nullptr || numbers.e == nullptr) {
        chaum_internal::name_problem(problem, why);
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (why != nullptr) {
        chaum_internal::name_problem(problem, why);
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    }
    const int rc = chaum_key_check_bits(BN_num_bits(numbers.n), problem);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (for_signing != 0 && numbers.d == nullptr) {
        chaum_internal::name_problem(problem,
                                     "the key has no private part: a public key cannot sign");
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    }
    return 1;
}

int chaum_key_up_ref(RSA *key) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (RSA_up_ref(key) != 1)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return 1;
}

int chaum_key_bits(const RSA *key) {
    const chaum_internal::key_numbers numbers = chaum_internal::numbers_of(key);
    if (numbers.n == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return BN_num_bits(numbers.n);
}

int chaum_key_has_private(const RSA *key) {
    return chaum_internal::numbers_of(key).d != nullptr ? 1 : 0;
}

int chaum_key_id(const RSA *key, unsigned char *out) {
    if (key == nullptr || out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    tessera::pkey_ptr pkey(chaum_internal::pkey_of(key));
    if (!pkey)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (!tessera::rsa_key_id(pkey.get(), out))
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return 1;
}

} // extern "C"
