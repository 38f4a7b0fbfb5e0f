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
#include "protocol_fixture.hpp"
#include "reference_model.hpp"

using chaum_reference::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

// t * b mod n equals a mod n.
void check_unblinded(const BIGNUM *t, const BIGNUM *a,
                     const chaum_test_support::protocol_fixture &f) {
    const BIGNUM *n = RSA_get0_n(f.key);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *b = BN_bin2bn(f.b.data(), static_cast<int>(f.b.size()), nullptr);
    BIGNUM *lhs = BN_new();
    BIGNUM *rhs = BN_new();
    FUZZ_CHECK(ctx != nullptr && b != nullptr && lhs != nullptr && rhs != nullptr);
    FUZZ_CHECK(BN_ucmp(t, n) < 0);
    FUZZ_CHECK(BN_mod_mul(lhs, t, b, n, ctx) == 1);
    FUZZ_CHECK(BN_nnmod(rhs, a, n, ctx) == 1);
    FUZZ_CHECK(BN_cmp(lhs, rhs) == 0);
    BN_free(rhs);
    BN_free(lhs);
    BN_free(b);
    BN_CTX_free(ctx);
}

void check_credential(chaum_ctx *user, const chaum_test_support::protocol_fixture &f) {
    bytes adopted;
    const int expected = chaum_reference::model_verify(user->value, f.key, f.serial, 1, &adopted);
    fuzz::forget_location();
    const int rc = chaum_verify(user, nullptr, 0);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(rc == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const int width = chaum_test_support::declared_width(data, size);
    const chaum_test_support::protocol_fixture &f =
        chaum_test_support::fixture(chaum_test_support::key_bits_for_width(width));
    fuzz::object_ptr user = fuzz::loaded_object(f.key, f.requested_state);
    const bytes request_value(f.request.begin() + count_bytes, f.request.end());

    fuzz::forget_location();
    const int rc = chaum_unblind(user.get(), data, static_cast<uint32_t>(size));
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(user->unblinder == nullptr);
    if (size < count_bytes || size - count_bytes < static_cast<size_t>(width)) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK(user->state == CHAUM_REQUESTED);
        FUZZ_CHECK(chaum_reference::magnitude(user->value) == request_value);
        return 0;
    }
    FUZZ_CHECK(rc == static_cast<int>(count_bytes) + width);
    FUZZ_CHECK(user->state == CHAUM_HOLDS_CREDENTIAL);
    BIGNUM *a = BN_bin2bn(data + count_bytes, width, nullptr);
    FUZZ_CHECK(a != nullptr);
    check_unblinded(user->value, a, f);
    BN_free(a);
    check_credential(user.get(), f);
    return 0;
}
