// SPDX-License-Identifier: Apache-2.0
// privacypass_client_state_load on any bytes, into each client: a state that
// loads saves back to the same bytes; a refusal is one of the load's codes
// and leaves the slot empty.
#include <cstddef>
#include <cstdint>

#include "privacypass_fixture.hpp"

using privacypass_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (privacypass_fuzz::side &s : privacypass_fuzz::fixed().sides) {
        privacypass_client_state *raw = nullptr;
        const int rc = privacypass_client_state_load(s.client.get(), data, size, &raw);
        privacypass_fuzz::check_site(rc);
        const privacypass_test::state_ptr state(raw);
        if (rc <= 0) {
            FUZZ_CHECK(raw == nullptr);
            FUZZ_CHECK(rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_EXTENDED ||
                       rc == PRIVACYPASS_ERR_STATE || rc == TESSERA_ERR_NULL);
            continue;
        }
        FUZZ_CHECK(rc == static_cast<int>(size));
        bytes saved;
        FUZZ_CHECK(privacypass_fuzz::run_output(
                       [&](unsigned char **buf, int *len) {
                           return privacypass_client_state_save(state.get(), buf, len);
                       },
                       &saved) == rc);
        FUZZ_CHECK(saved == bytes(data, data + size));
    }
    privacypass_fuzz::check_site(0);
    return 0;
}
