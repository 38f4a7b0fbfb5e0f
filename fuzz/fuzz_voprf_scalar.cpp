// SPDX-License-Identifier: Apache-2.0
// DeserializeScalar of any bytes in every suite, as a scalar, a private key
// and the two halves of a proof: what reads writes back the same bytes, a
// refusal is one of the readers' codes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "voprf_fixture.hpp"

// Runs one input through each suite's VOPRF-mode context: first as a scalar, then as a private
// key, and, when the length fits, as a proof. The stages share the context and the input, and a
// failed check aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    voprf_fuzz::fixture &f = voprf_fuzz::fixed();
    const voprf_fuzz::bytes in(data, data + size);
    for (std::size_t s = 0; s < voprf_fuzz::suite_count; s++) {
        voprf_ctx *ctx = f.ctx[s][VOPRF_MODE_VOPRF].get();
        const std::size_t ns = static_cast<std::size_t>(voprf_scalar_len(ctx));
        const int rc = voprf_scalar_check(ctx, data, size);
        voprf_fuzz::check_site(rc);
        FUZZ_CHECK(rc == 1 || rc == VOPRF_ERR_SCALAR || rc == VOPRF_ERR_SIZE);
        // A size refusal implies a wrong length, but a wrong length may also come back as
        // VOPRF_ERR_SCALAR.
        FUZZ_CHECK(rc != VOPRF_ERR_SIZE || size != ns);
        voprf_key *key = nullptr;
        const int read = voprf_key_read_private(ctx, data, size, &key);
        voprf_fuzz::check_site(read);
        // Takes ownership before the continue below, so a key that was read is released on each
        // pass.
        const voprf_test::key_ptr owned(key);
        if (read > 0) {
            // This holds one way only: bytes that pass the scalar check may still be refused as a
            // key.
            FUZZ_CHECK(rc == 1);
            int out_rc = 0;
            FUZZ_CHECK(voprf_test::collect(&out_rc, [&](unsigned char **buf, int *len) {
                           return voprf_key_write_private(key, buf, len);
                       }) == in);
        } else {
            FUZZ_CHECK(key == nullptr && (read == VOPRF_ERR_SCALAR || read == VOPRF_ERR_SIZE));
        }
        // read_proof is given no length, so the input must be exactly two scalars: with ns = 32,
        // 64 bytes.
        if (size != 2 * ns)
            continue;
        voprf_internal::scalar c, sc;
        const int proof = voprf_internal::read_proof(ctx, data, &c, &sc);
        voprf_fuzz::check_site(proof);
        if (proof > 0) {
            FUZZ_CHECK(std::memcmp(c.b, data, ns) == 0 && std::memcmp(sc.b, data + ns, ns) == 0);
            FUZZ_CHECK(voprf_scalar_check(ctx, data, ns) == 1 &&
                       voprf_scalar_check(ctx, data + ns, ns) == 1);
        } else {
            FUZZ_CHECK(proof == VOPRF_ERR_SCALAR);
        }
        // Covers the two half checks above, which have no check_site of their own.
        voprf_fuzz::check_site(0);
    }
    return 0;
}
