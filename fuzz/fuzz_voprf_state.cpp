// SPDX-License-Identifier: Apache-2.0
// voprf_state_load of any bytes in every suite and mode: a state that loads
// saves back to the same bytes; a refusal leaves the slot empty.
#include <cstddef>
#include <cstdint>

#include "voprf_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    voprf_fuzz::fixture &f = voprf_fuzz::fixed();
    const voprf_fuzz::bytes in(data, data + size);
    for (std::size_t s = 0; s < voprf_fuzz::suite_count; s++) {
        for (std::size_t m = 0; m < voprf_fuzz::mode_count; m++) {
            voprf_state *state = nullptr;
            const int rc = voprf_state_load(f.ctx[s][m].get(), data, size, &state);
            voprf_fuzz::check_site(rc);
            const voprf_test::state_ptr owned(state);
            if (rc <= 0) {
                FUZZ_CHECK(state == nullptr);
                FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL || rc == TESSERA_ERR_TOO_LARGE ||
                           rc == TESSERA_ERR_CORRUPT || rc == VOPRF_ERR_STATE);
                continue;
            }
            FUZZ_CHECK(rc == static_cast<int>(size));
            int saved_rc = 0;
            FUZZ_CHECK(voprf_test::collect(&saved_rc, [&](unsigned char **buf, int *len) {
                           return voprf_state_save(state, buf, len);
                       }) == in);
        }
    }
    return 0;
}
