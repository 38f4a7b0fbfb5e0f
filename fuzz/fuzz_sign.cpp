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
#include "protocol_fixture.hpp"
#include "reference_model.hpp"

using chaum_reference::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

struct bn_ctx_owner {
    BN_CTX *ctx = BN_CTX_new();
    ~bn_ctx_owner() {
        BN_CTX_free(ctx);
    }
};

// a^e mod n equals x mod n, and a < n.
void check_signature(const BIGNUM *a, const BIGNUM *x, const RSA *key) {
    static bn_ctx_owner scratch;
    const BIGNUM *n = RSA_get0_n(key);
    FUZZ_CHECK(BN_ucmp(a, n) < 0 && !BN_is_negative(a));
    BIGNUM *lhs = BN_new();
    BIGNUM *rhs = BN_new();
    FUZZ_CHECK(lhs != nullptr && rhs != nullptr && scratch.ctx != nullptr);
    FUZZ_CHECK(BN_mod_exp(lhs, a, RSA_get0_e(key), n, scratch.ctx) == 1);
    FUZZ_CHECK(BN_nnmod(rhs, x, n, scratch.ctx) == 1);
    FUZZ_CHECK(BN_cmp(lhs, rhs) == 0);
    BN_free(lhs);
    BN_free(rhs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const int width = chaum_test_support::declared_width(data, size);
    const chaum_test_support::protocol_fixture &f =
        chaum_test_support::fixture(chaum_test_support::key_bits_for_width(width));
    const bool want_message = size % 2 == 0;
    fuzz::object_ptr issuer = fuzz::new_object(f.key);

    unsigned char *out = nullptr;
    int out_len = 0;
    fuzz::forget_location();
    const int rc = chaum_sign(issuer.get(), data, static_cast<uint32_t>(size),
                              want_message ? &out : nullptr, want_message ? &out_len : nullptr);
    fuzz::buffer_ptr owned(out);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(issuer->state == CHAUM_READY);
    if (size < count_bytes || size - count_bytes < static_cast<size_t>(width)) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK(out == nullptr && issuer->value == nullptr);
        return 0;
    }
    FUZZ_CHECK(issuer->value != nullptr);
    BIGNUM *x = BN_bin2bn(data + count_bytes, width, nullptr);
    FUZZ_CHECK(x != nullptr);
    check_signature(issuer->value, x, f.key);
    BN_free(x);
    if (!want_message) {
        FUZZ_CHECK(rc == static_cast<int>(count_bytes) + width);
        return 0;
    }
    const bytes expected =
        chaum_reference::encode_number(chaum_reference::magnitude(issuer->value));
    FUZZ_CHECK(rc == static_cast<int>(expected.size()) && out_len == rc);
    FUZZ_CHECK(bytes(out, out + out_len) == expected);
    return 0;
}
