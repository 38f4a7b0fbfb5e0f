// SPDX-License-Identifier: Apache-2.0
// blindrsa_finalize of the fixed state on any blind signature: only one of
// the key's size that is the fixed blind signature modulo n finalizes, into
// the fixed signature; every other is refused and nothing is written.
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "blindrsa_fixture.hpp"
#include "blindrsa_impl.hpp"

using blindrsa_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    blindrsa_fuzz::fixture &f = blindrsa_fuzz::fixed();
    static blindrsa_test::state_ptr state = [&f] {
        blindrsa_state *s = nullptr;
        FUZZ_CHECK(blindrsa_state_load(f.ctx.get(), f.run.saved.data(), f.run.saved.size(), &s) >
                   0);
        return blindrsa_test::state_ptr(s);
    }();
    blindrsa_ctx *ctx = f.ctx.get();
    unsigned char *out = nullptr;
    int len = 0;
    const int rc = blindrsa_finalize(ctx, state.get(), data, size, &out, &len);
    blindrsa_fuzz::check_site(rc);
    if (size != static_cast<size_t>(ctx->k)) {
        FUZZ_CHECK(rc == BLINDRSA_ERR_UNEXPECTED_SIZE && out == nullptr);
        return 0;
    }
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    blindrsa_test::bn_ptr z(BN_bin2bn(data, static_cast<int>(size), nullptr));
    blindrsa_test::bn_ptr fixed(
        BN_bin2bn(f.run.blind_sig.data(), static_cast<int>(f.run.blind_sig.size()), nullptr));
    FUZZ_CHECK(BN_nnmod(z.get(), z.get(), ctx->n.get(), bn_ctx.get()) == 1);
    if (BN_cmp(z.get(), fixed.get()) != 0) {
        FUZZ_CHECK(rc == BLINDRSA_ERR_INVALID_SIGNATURE && out == nullptr);
        return 0;
    }
    FUZZ_CHECK(rc == ctx->k && bytes(out, out + len) == f.run.sig);
    OPENSSL_free(out);
    return 0;
}
