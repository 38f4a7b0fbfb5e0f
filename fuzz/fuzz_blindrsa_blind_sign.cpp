// SPDX-License-Identifier: Apache-2.0
// blindrsa_blind_sign on any blinded message: a message of the wrong size or
// not below n is refused with its own code; any other is signed, and the
// blind signature s satisfies s^e' = m mod n by separate arithmetic.
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "blindrsa_fixture.hpp"
#include "blindrsa_impl.hpp"

using blindrsa_fuzz::bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    blindrsa_fuzz::fixture &f = blindrsa_fuzz::fixed();
    blindrsa_ctx *ctx = f.ctx.get();
    const bytes &info = blindrsa_fuzz::info;
    unsigned char *out = nullptr;
    int len = 0;
    const int rc = blindrsa_blind_sign(ctx, data, size, info.data(), info.size(), &out, &len);
    blindrsa_fuzz::check_site(rc);
    if (size != static_cast<size_t>(ctx->k)) {
        FUZZ_CHECK(rc == BLINDRSA_ERR_UNEXPECTED_SIZE && out == nullptr);
        return 0;
    }
    blindrsa_test::bn_ptr m(BN_bin2bn(data, static_cast<int>(size), nullptr));
    if (BN_ucmp(m.get(), ctx->n.get()) >= 0) {
        FUZZ_CHECK(rc == BLINDRSA_ERR_OUT_OF_RANGE && out == nullptr);
        return 0;
    }
    FUZZ_CHECK(rc == ctx->k && len == ctx->k);
    blindrsa_internal::exponents x{};
    FUZZ_CHECK(blindrsa_internal::exponents_for(ctx, info.data(), info.size(), false, &x) == 1);
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    blindrsa_test::bn_ptr s(BN_bin2bn(out, len, nullptr)), back(BN_new());
    FUZZ_CHECK(BN_mod_exp(back.get(), s.get(), x.e, ctx->n.get(), bn_ctx.get()) == 1);
    FUZZ_CHECK(BN_cmp(back.get(), m.get()) == 0);
    OPENSSL_free(out);
    return 0;
}
