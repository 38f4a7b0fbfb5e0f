// SPDX-License-Identifier: Apache-2.0
// The suites served (RFC 9497 section 4) and what each fixes.
#include <iterator>

#include <openssl/obj_mac.h>

#include "voprf_impl.hpp"

namespace voprf_internal {
namespace {

// hash_to_field's L = ceil((ceil(log2(p)) + k) / 8) for security level k:
// 48, 72 and 98 bytes for the three curves; ristretto255 hashes 64 bytes.
constexpr suite_params suites[] = {
    {VOPRF_SUITE_RISTRETTO255_SHA512, "ristretto255-SHA512", "SHA512", 32, 32, 64, 0, 64, NID_undef,
     0},
    {VOPRF_SUITE_P256_SHA256, "P256-SHA256", "SHA256", 33, 32, 32, 48, 48, NID_X9_62_prime256v1,
     -10},
    {VOPRF_SUITE_P384_SHA384, "P384-SHA384", "SHA384", 49, 48, 48, 72, 72, NID_secp384r1, -12},
    {VOPRF_SUITE_P521_SHA512, "P521-SHA512", "SHA512", 67, 66, 64, 98, 98, NID_secp521r1, -4},
};

} // namespace

const suite_params *suite_of(int suite) {
    for (const suite_params &p : suites)
        if (p.suite == suite)
            return &p;
    return nullptr;
}

} // namespace voprf_internal

extern "C" const char *voprf_suite_name(int suite) {
    const voprf_internal::suite_params *p = voprf_internal::suite_of(suite);
    return p != nullptr ? p->identifier : nullptr;
}
