// chaum_verify on any credential message, on the smallest fixed key that holds
// the message's declared width, by a holder of the fixed credential and by a
// verifier without a serial. Both answer as the model does; a credential that
// verifies has q = t^e mod n equal to the padded message of the serial the
// object then holds, and a verifier that adopted a serial keeps it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "harness.hpp"
#include "protocol_fixture.hpp"
#include "reference_model.hpp"

using chaum_reference::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

// q = t^e mod n as k big-endian bytes.
bytes recovered_message(const BIGNUM *t, const RSA *key) {
    const BIGNUM *n = RSA_get0_n(key);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *q = BN_new();
    FUZZ_CHECK(ctx != nullptr && q != nullptr);
    FUZZ_CHECK(BN_mod_exp(q, t, RSA_get0_e(key), n, ctx) == 1);
    bytes m(static_cast<size_t>(BN_num_bytes(n)));
    FUZZ_CHECK(BN_bn2binpad(q, m.data(), static_cast<int>(m.size())) == static_cast<int>(m.size()));
    BN_free(q);
    BN_CTX_free(ctx);
    return m;
}

void check_verify(chaum_ctx *obj, const uint8_t *data, size_t size, int width,
                  const chaum_test_support::protocol_fixture &f) {
    const std::optional<bytes> held =
        obj->serial != nullptr
            ? std::optional<bytes>(bytes(obj->serial, obj->serial + obj->serial_len))
            : std::nullopt;
    const uint32_t state = obj->state;
    const std::optional<bytes> value_before =
        obj->value != nullptr ? std::optional<bytes>(chaum_reference::magnitude(obj->value))
                              : std::nullopt;
    fuzz::forget_location();
    const int rc = chaum_verify(obj, data, static_cast<uint32_t>(size));
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(obj->state == state);
    if (size < count_bytes || size - count_bytes < static_cast<size_t>(width)) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK((obj->value != nullptr
                        ? std::optional<bytes>(chaum_reference::magnitude(obj->value))
                        : std::nullopt) == value_before);
        return;
    }
    const bytes t =
        chaum_reference::canonical_magnitude(data + count_bytes, static_cast<size_t>(width));
    FUZZ_CHECK(obj->value != nullptr && chaum_reference::magnitude(obj->value) == t);
    bytes adopted;
    const int expected = chaum_reference::model_verify(
        obj->value, f.key, held, static_cast<int>(count_bytes) + width, &adopted);
    FUZZ_CHECK(rc == expected);
    if (rc <= 0) {
        FUZZ_CHECK(held ? obj->serial != nullptr : obj->serial == nullptr);
        return;
    }
    FUZZ_CHECK(obj->serial != nullptr);
    const bytes serial(obj->serial, obj->serial + obj->serial_len);
    FUZZ_CHECK(serial == adopted && (!held || serial == *held));
    FUZZ_CHECK(recovered_message(obj->value, f.key) ==
               chaum_reference::padded_message(serial, f.k));
    if (!held)
        FUZZ_CHECK(chaum_verify(obj, nullptr, 0) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const int width = chaum_test_support::declared_width(data, size);
    const chaum_test_support::protocol_fixture &f =
        chaum_test_support::fixture(chaum_test_support::key_bits_for_width(width));
    check_verify(fuzz::loaded_object(f.key, f.holder_state).get(), data, size, width, f);
    check_verify(fuzz::new_object(f.key).get(), data, size, width, f);
    return 0;
}
