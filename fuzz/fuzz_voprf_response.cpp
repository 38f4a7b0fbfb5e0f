// SPDX-License-Identifier: Apache-2.0
// voprf_finalize of any response to the fixed runs' states in every suite
// and mode: the evaluated elements and the proof parsed from the bytes.
// A response that finalizes gives the fixed run's outputs (under VOPRF and
// POPRF only the genuine elements carry a proof that verifies); a refusal is
// one of the reader's codes and writes nothing.
#include <cstddef>
#include <cstdint>

#include "voprf_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    voprf_fuzz::fixture &f = voprf_fuzz::fixed();
    for (std::size_t s = 0; s < voprf_fuzz::suite_count; s++) {
        for (std::size_t m = 0; m < voprf_fuzz::mode_count; m++) {
            unsigned char *out = nullptr;
            int len = 0;
            const int rc =
                voprf_finalize(f.ctx[s][m].get(), f.state[s][m].get(), data, size, &out, &len);
            voprf_fuzz::check_site(rc);
            const voprf_fuzz::bytes outputs(out, out + (rc > 0 ? rc : 0));
            OPENSSL_free(out);
            if (rc <= 0) {
                FUZZ_CHECK(out == nullptr);
                FUZZ_CHECK(rc == VOPRF_ERR_SIZE || rc == VOPRF_ERR_ELEMENT ||
                           rc == VOPRF_ERR_SCALAR || rc == VOPRF_ERR_VERIFY);
                continue;
            }
            if (voprf_test::all_modes[m] != VOPRF_MODE_OPRF) {
                FUZZ_CHECK(outputs == voprf_fuzz::fixture::run(s, m).outputs);
            }
        }
    }
    return 0;
}
