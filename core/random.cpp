// SPDX-License-Identifier: Apache-2.0
#include "tessera.h"

#include <openssl/bn.h>

#include "tessera_impl.hpp"

// Draws uniformly below a bound by rejecting unwanted zeros; this entry point can allow zero,
// while random_secret_below on success never yields it.
extern "C" int tessera_random_below(BIGNUM *r, int nonzero, const BIGNUM *bound) {
    if (bound == nullptr || r == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    // With bound 1 every draw is 0, so the loop below would never end.
    if (nonzero && BN_is_one(bound)) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    // Redrawing on zero keeps the result uniform over the non-zero residues.
    do {
        if (BN_rand_range(r, bound) != 1) {
            return TESSERA_FAIL(TESSERA_ERR_RNG);
        }
    } while (nonzero && BN_is_zero(r));
    return TESSERA_OK;
}

namespace tessera {

int random_secret_below(BIGNUM *r, const BIGNUM *bound) {
    if (bound == nullptr || r == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (BN_is_one(bound))
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    do {
        // OpenSSL's private generator keeps secret draws apart from the stream behind
        // BN_rand_range; a zero or negative bound fails here.
        if (BN_priv_rand_range(r, bound) != 1)
            return TESSERA_FAIL(TESSERA_ERR_RNG);
    } while (BN_is_zero(r));
    return TESSERA_OK;
}

} // namespace tessera
