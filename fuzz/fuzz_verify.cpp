// SPDX-License-Identifier: Apache-2.0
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
#include "support/numbers.hpp"
#include "support/protocol_fixture.hpp"
#include "support/reference_model.hpp"

using test_support::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

// q = t^e mod n as k big-endian bytes.
bytes recovered_message(const BIGNUM *t, const RSA *key) {
    const BIGNUM *n = RSA_get0_n(key);
    const test_support::bn_ptr q = test_support::mod_exp(t, RSA_get0_e(key), n);
    bytes m(static_cast<size_t>(BN_num_bytes(n)));
    FUZZ_CHECK(BN_bn2binpad(q.get(), m.data(), static_cast<int>(m.size())) ==
               static_cast<int>(m.size()));
    return m;
}

void check_verify(chaum_ctx *obj, const uint8_t *data, size_t size, int width,
                  const test_support::protocol_fixture &f) {
    const std::optional<bytes> held =
        obj->serial != nullptr
            ? std::optional<bytes>(bytes(obj->serial, obj->serial + obj->serial_len))
            : std::nullopt;
    const uint32_t state = obj->state;
    const std::optional<bytes> value_before =
        obj->value != nullptr ? std::optional<bytes>(test_support::magnitude(obj->value))
                              : std::nullopt;
    test_support::clear_location();
    const int rc = chaum_verify(obj, data, static_cast<uint32_t>(size));
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(obj->state == state);
    if (size < count_bytes || size - count_bytes < static_cast<size_t>(width)) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK((obj->value != nullptr
                        ? std::optional<bytes>(test_support::magnitude(obj->value))
                        : std::nullopt) == value_before);
        return;
    }
    const bytes t = test_support::canonical(bytes(data + count_bytes, data + count_bytes + width));
    FUZZ_CHECK(obj->value != nullptr && test_support::magnitude(obj->value) == t);
    bytes adopted;
    const int expected = test_support::model_verify(
        obj->value, f.key, held, static_cast<int>(count_bytes) + width, &adopted);
    FUZZ_CHECK(rc == expected);
    if (rc <= 0) {
        FUZZ_CHECK(held ? obj->serial != nullptr : obj->serial == nullptr);
        return;
    }
    FUZZ_CHECK(obj->serial != nullptr);
    const bytes serial(obj->serial, obj->serial + obj->serial_len);
    FUZZ_CHECK(serial == adopted && (!held || serial == *held));
    FUZZ_CHECK(recovered_message(obj->value, f.key) == test_support::padded_message(f.k, serial));
    if (!held)
        FUZZ_CHECK(chaum_verify(obj, nullptr, 0) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    const int width = test_support::declared_width(data, size);
    const test_support::protocol_fixture &f =
        test_support::fixture(test_support::key_bits_for_width(width));
    check_verify(test_support::loaded_party(f.key, f.holder_state).get(), data, size, width, f);
    check_verify(test_support::party(f.key).get(), data, size, width, f);
    return 0;
}
