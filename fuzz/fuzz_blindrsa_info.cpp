// SPDX-License-Identifier: Apache-2.0
// A whole partially blind run under any info string: on a safe-prime key
// every info derives a key pair, so blind, blind_sign and finalize succeed
// and the signature verifies under that info only.
#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

#include "blindrsa_fixture.hpp"
#include "blindrsa_impl.hpp"

using blindrsa_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    blindrsa_fuzz::fixture &f = blindrsa_fuzz::fixed();
    blindrsa_ctx *ctx = f.ctx.get();
    const bytes &prepared = f.run.prepared;
    const bytes info(data, data + size);
    int rc = 0;
    blindrsa_state *raw = nullptr;
    const bytes blinded = blindrsa_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind(ctx, prepared.data(), prepared.size(), data, size, &raw, buf, len);
    });
    blindrsa_test::state_ptr state(raw);
    FUZZ_CHECK(rc == ctx->k);
    const bytes blind_sig = blindrsa_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind_sign(ctx, blinded.data(), blinded.size(), data, size, buf, len);
    });
    FUZZ_CHECK(rc == ctx->k);
    const bytes sig = blindrsa_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_finalize(ctx, state.get(), blind_sig.data(), blind_sig.size(), buf, len);
    });
    FUZZ_CHECK(rc == ctx->k);
    FUZZ_CHECK(blindrsa_verify(ctx, prepared.data(), prepared.size(), data, size, sig.data(),
                               sig.size()) == 1);
    const bytes &other = info == blindrsa_fuzz::info ? blindrsa_fuzz::msg : blindrsa_fuzz::info;
    FUZZ_CHECK(blindrsa_verify(ctx, prepared.data(), prepared.size(), other.data(), other.size(),
                               sig.data(), sig.size()) == 0);
    blindrsa_fuzz::check_site(0);
    return 0;
}
