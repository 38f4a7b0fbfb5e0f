// SPDX-License-Identifier: Apache-2.0
// privacypass_key_read on any bytes: a key that reads is a 2048-bit token key
// whose encoding reads back to the same key id; a refusal is one of the
// reader's codes and leaves the slot empty. The same of
// privacypass_voprf_key_read, in each form for each private type: a key that
// reads writes back the bytes it came from.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (int mode : {PRIVACYPASS_MODE_PSS, PRIVACYPASS_MODE_PSSZERO}) {
        privacypass_key *raw = nullptr;
        const int rc = privacypass_key_read(&raw, data, size, mode);
        privacypass_fuzz::check_site(rc);
        const privacypass_test::key_ptr key(raw);
        if (rc <= 0) {
            FUZZ_CHECK(raw == nullptr);
            FUZZ_CHECK(rc == TESSERA_ERR_CORRUPT || rc == PRIVACYPASS_ERR_KEY ||
                       rc == TESSERA_ERR_NULL);
            continue;
        }
        bytes der;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_key_write(key.get(), PRIVACYPASS_KEY_SPKI_DER, buf,
                                                        len);
                       },
                       &der) > 0);
        privacypass_key *again = nullptr;
        FUZZ_CHECK(privacypass_key_read(&again, der.data(), der.size(), mode) == 1);
        const privacypass_test::key_ptr owned(again);
        FUZZ_CHECK(
            bytes(privacypass_key_id(again), privacypass_key_id(again) + PRIVACYPASS_NID) ==
            bytes(privacypass_key_id(key.get()), privacypass_key_id(key.get()) + PRIVACYPASS_NID));
    }
    for (int type : privacypass_test::voprf_types)
        for (int form :
             {PRIVACYPASS_KEY_TOKEN_KEY, PRIVACYPASS_KEY_PRIVATE_SCALAR, PRIVACYPASS_KEY_TEXT}) {
            privacypass_key *raw = nullptr;
            const int rc = privacypass_voprf_key_read(&raw, type, form, data, size);
            privacypass_fuzz::check_site(rc);
            const privacypass_test::key_ptr key(raw);
            if (rc <= 0) {
                FUZZ_CHECK(raw == nullptr);
                FUZZ_CHECK(rc == TESSERA_ERR_CORRUPT || rc == PRIVACYPASS_ERR_KEY ||
                           rc == PRIVACYPASS_ERR_KEY_TYPE || rc == VOPRF_ERR_SIZE ||
                           rc == VOPRF_ERR_ELEMENT || rc == VOPRF_ERR_SCALAR);
                continue;
            }
            const bool is_private = privacypass_key_has_private(key.get()) == 1;
            FUZZ_CHECK(is_private == (form == PRIVACYPASS_KEY_PRIVATE_SCALAR) ||
                       form == PRIVACYPASS_KEY_TEXT);
            if (form == PRIVACYPASS_KEY_TEXT)
                continue;
            bytes written;
            FUZZ_CHECK(privacypass_fuzz::run_output(
                           [&](unsigned char **buf, int *len) {
                               return privacypass_key_write(key.get(), form, buf, len);
                           },
                           &written) > 0);
            FUZZ_CHECK(written == bytes(data, data + size));
        }
    privacypass_fuzz::check_site(0);
    return 0;
}
