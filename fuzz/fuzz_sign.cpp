// SPDX-License-Identifier: Apache-2.0
// chaum_sign on any request message, by an issuer on the smallest fixed key
// that holds the message's declared width. A request is refused only when it
// is shorter than 2 bytes or than its count; otherwise the signature a is
// below n, a^e mod n is the request mod n, and the message is its canonical
// encoding. Inputs of even length ask for the message, odd ones do not.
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

// a^e mod n equals x mod n, and a < n.
void check_signature(const BIGNUM *a, const BIGNUM *x, const RSA *key) {
    const BIGNUM *n = RSA_get0_n(key);
    FUZZ_CHECK(BN_ucmp(a, n) < 0 && !BN_is_negative(a));
    const test_support::bn_ptr rhs = test_support::new_bn();
    const test_support::bn_ctx_ptr ctx = test_support::new_bn_ctx();
    FUZZ_CHECK(BN_nnmod(rhs.get(), x, n, ctx.get()) == 1);
    FUZZ_CHECK(BN_cmp(test_support::mod_exp(a, RSA_get0_e(key), n).get(), rhs.get()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const int width = test_support::declared_width(data, size);
    const test_support::protocol_fixture &f =
        test_support::fixture(test_support::key_bits_for_width(width));
    const bool want_message = size % 2 == 0;
    test_support::party issuer = test_support::party(f.key);

    unsigned char *out = nullptr;
    int out_len = 0;
    test_support::clear_location();
    const int rc = chaum_sign(issuer.get(), data, static_cast<uint32_t>(size),
                              want_message ? &out : nullptr, want_message ? &out_len : nullptr);
    tessera::bytes_ptr owned(out);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(issuer->state == CHAUM_READY);
    if (size < count_bytes || size - count_bytes < static_cast<size_t>(width)) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK(out == nullptr && issuer->value == nullptr);
        return 0;
    }
    FUZZ_CHECK(issuer->value != nullptr);
    const test_support::bn_ptr x =
        test_support::bn_from(bytes(data + count_bytes, data + count_bytes + width));
    check_signature(issuer->value, x.get(), f.key);
    if (!want_message) {
        FUZZ_CHECK(rc == static_cast<int>(count_bytes) + width);
        return 0;
    }
    const bytes expected = test_support::number(issuer->value);
    FUZZ_CHECK(rc == static_cast<int>(expected.size()) && out_len == rc);
    FUZZ_CHECK(bytes(out, out + out_len) == expected);
    return 0;
}
