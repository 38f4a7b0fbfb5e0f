// SPDX-License-Identifier: Apache-2.0
// chaum_unblind on any signature message, by a user holding the fixed request
// on the smallest fixed key that holds the message's declared width. The
// unblinder is gone after every call; a message is refused only when it is
// shorter than 2 bytes or than its count; otherwise the credential t satisfies
// t * b = a (mod n) and verifies exactly as the model says, which for the
// issuer's true signature means it verifies.
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "harness.hpp"
#include "support/numbers.hpp"
#include "support/protocol_fixture.hpp"
#include "support/reference_model.hpp"

using test_support::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

// t * b mod n equals a mod n.
void check_unblinded(const BIGNUM *t, const BIGNUM *a, const test_support::protocol_fixture &f) {
    const BIGNUM *n = RSA_get0_n(f.key);
    FUZZ_CHECK(BN_ucmp(t, n) < 0);
    const test_support::bn_ptr lhs = test_support::mod_mul(t, test_support::bn_from(f.b).get(), n);
    const test_support::bn_ptr rhs = test_support::new_bn();
    const test_support::bn_ctx_ptr ctx = test_support::new_bn_ctx();
    FUZZ_CHECK(BN_nnmod(rhs.get(), a, n, ctx.get()) == 1);
    FUZZ_CHECK(BN_cmp(lhs.get(), rhs.get()) == 0);
}

void check_credential(chaum_ctx *user, const test_support::protocol_fixture &f) {
    bytes adopted;
    const int expected = test_support::model_verify(user->value, f.key, f.serial, 1, &adopted);
    test_support::clear_location();
    const int rc = chaum_verify(user, nullptr, 0);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(rc == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const int width = test_support::declared_width(data, size);
    const test_support::protocol_fixture &f =
        test_support::fixture(test_support::key_bits_for_width(width));
    test_support::party user = test_support::loaded_party(f.key, f.requested_state);
    const bytes request_value(f.request.begin() + count_bytes, f.request.end());

    test_support::clear_location();
    const int rc = chaum_unblind(user.get(), data, static_cast<uint32_t>(size));
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(user->unblinder == nullptr);
    if (size < count_bytes || size - count_bytes < static_cast<size_t>(width)) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK(user->state == CHAUM_REQUESTED);
        FUZZ_CHECK(test_support::magnitude(user->value) == request_value);
        return 0;
    }
    FUZZ_CHECK(rc == static_cast<int>(count_bytes) + width);
    FUZZ_CHECK(user->state == CHAUM_HOLDS_CREDENTIAL);
    check_unblinded(
        user->value,
        test_support::bn_from(bytes(data + count_bytes, data + count_bytes + width)).get(), f);
    check_credential(user.get(), f);
    return 0;
}
