// SPDX-License-Identifier: Apache-2.0
// blindrsa_state_load on any bytes: a state that loads saves back to the same
// bytes and carries the key's size; every refusal is one of the load's codes
// and leaves the slot empty.
#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

#include "blindrsa_fixture.hpp"
#include "blindrsa_impl.hpp"

using blindrsa_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    blindrsa_fuzz::fixture &f = blindrsa_fuzz::fixed();
    blindrsa_state *raw = nullptr;
    const int rc = blindrsa_state_load(f.ctx.get(), data, size, &raw);
    blindrsa_fuzz::check_site(rc);
    blindrsa_test::state_ptr state(raw);
    if (rc <= 0) {
        FUZZ_CHECK(raw == nullptr);
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL || rc == TESSERA_ERR_TOO_LARGE ||
                   rc == TESSERA_ERR_CORRUPT || rc == BLINDRSA_ERR_KEY_MISMATCH);
        return 0;
    }
    FUZZ_CHECK(rc == static_cast<int>(size));
    unsigned char *out = nullptr;
    int len = 0;
    FUZZ_CHECK(blindrsa_state_save(state.get(), &out, &len) == rc);
    FUZZ_CHECK(bytes(out, out + len) == bytes(data, data + size));
    OPENSSL_clear_free(out, static_cast<size_t>(len));
    return 0;
}
