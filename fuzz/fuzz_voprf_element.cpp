// SPDX-License-Identifier: Apache-2.0
// DeserializeElement of any bytes in every suite: an element that reads
// serializes back to the same bytes, passes voprf_element_check and reads as
// a public key; a refusal is VOPRF_ERR_ELEMENT alone.
#include <cstddef>
#include <cstdint>

#include "voprf_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    voprf_fuzz::fixture &f = voprf_fuzz::fixed();
    for (std::size_t s = 0; s < voprf_fuzz::suite_count; s++) {
        voprf_ctx *ctx = f.ctx[s][VOPRF_MODE_VOPRF].get();
        voprf_internal::element e;
        const int rc = ctx->g->deserialize(data, size, &e);
        voprf_fuzz::check_site(rc);
        const int checked = voprf_element_check(ctx, data, size);
        voprf_fuzz::check_site(checked);
        FUZZ_CHECK(checked == rc);
        voprf_key *key = nullptr;
        const int read = voprf_key_read_public(ctx, data, size, &key);
        voprf_fuzz::check_site(read);
        const voprf_test::key_ptr owned(key);
        if (rc <= 0) {
            FUZZ_CHECK(rc == VOPRF_ERR_ELEMENT && read == VOPRF_ERR_ELEMENT && key == nullptr);
            continue;
        }
        FUZZ_CHECK(read == 1);
        unsigned char back[VOPRF_MAX_ELEMENT_LEN];
        FUZZ_CHECK(ctx->g->serialize(e, back) == 1);
        FUZZ_CHECK(voprf_fuzz::bytes(back, back + size) == voprf_fuzz::bytes(data, data + size));
        int out_rc = 0;
        FUZZ_CHECK(voprf_test::collect(&out_rc, [&](unsigned char **buf, int *len) {
                       return voprf_key_write_public(key, buf, len);
                   }) == voprf_fuzz::bytes(data, data + size));
    }
    return 0;
}
