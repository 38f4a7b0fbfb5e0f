// SPDX-License-Identifier: Apache-2.0
// An issuer's signing state: made from the key on the object's first
// signature, made again for another key, wiped when the object goes.
#include <new>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_internal {
namespace {

// A copy of the secret |x|, marked for the constant-time paths.
int secret_copy(const BIGNUM *x, tessera::secret_bn_ptr &out) {
    out.reset(BN_dup(x));
    if (!out)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    BN_set_flags(out.get(), BN_FLG_CONSTTIME);
    return TESSERA_OK;
}

// Whether the CRT serves |key|: two primes with all their CRT numbers. A key
// of more primes, or one without them, signs with the whole exponent.
bool has_crt(const RSA *key) {
    const BIGNUM *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qinv = nullptr;
    RSA_get0_factors(key, &p, &q);
    RSA_get0_crt_params(key, &dp, &dq, &qinv);
    // The two-prime formula yields a result modulo p times q only, which falls short of n when
    // there are further primes.
    return p != nullptr && q != nullptr && dp != nullptr && dq != nullptr && qinv != nullptr &&
           RSA_get_multi_prime_extra_count(key) == 0;
}

int set_crt(chaum_signer *signer, const RSA *key, BN_CTX *bn_ctx) {
    const BIGNUM *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qinv = nullptr;
    RSA_get0_factors(key, &p, &q);
    RSA_get0_crt_params(key, &dp, &dq, &qinv);
    int rc = secret_copy(p, signer->p);
    if (rc > 0)
        rc = secret_copy(q, signer->q);
    // Needs n and mont_n in the signer already, so set_up fills those first. Each step runs only
    // if the one before it succeeded, and rc carries the first failure out.
    if (rc > 0)
        rc = tessera::rsa_crt_set(&signer->crt, signer->p.get(), signer->q.get(), qinv,
                                  signer->n.get(), signer->mont_n.get(), bn_ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int set_up(chaum_signer *signer, const RSA *key, BN_CTX *bn_ctx) {
    // Only the pointer is kept, with no reference taken; made_for compares it to recognise the
    // key.
    signer->key = key;
    signer->n.reset(BN_dup(RSA_get0_n(key)));
    signer->mont_n.reset(BN_MONT_CTX_new());
    if (!signer->n || !signer->mont_n ||
        BN_MONT_CTX_set(signer->mont_n.get(), signer->n.get(), bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Leaves p null, which signing_key later takes as the sign to use d.
    if (!has_crt(key))
        return TESSERA_OK;
    return set_crt(signer, key, bn_ctx);
}

bool made_for(const chaum_signer *signer, const RSA *key) {
    // The address alone is not enough: the same RSA object may have been given new numbers, or a
    // new key may sit where a freed one was. Comparing n with the copy catches a changed modulus.
    return signer != nullptr && signer->key == key && BN_cmp(signer->n.get(), RSA_get0_n(key)) == 0;
}

} // namespace

int signer_for(chaum_ctx *ctx, chaum_signer **out) {
    if (made_for(ctx->signer, ctx->key)) {
        *out = ctx->signer;
        return TESSERA_OK;
    }
    // The old state goes and the pointer is cleared before anything can fail, so an error below
    // leaves no dangling signer and the next call simply builds again.
    free_signer(ctx->signer);
    ctx->signer = nullptr;
    void *memory = OPENSSL_zalloc(sizeof(chaum_signer));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The object is constructed in memory from OpenSSL's allocator, so it must be released through
    // free_signer and not with delete.
    auto *made = new (memory) chaum_signer;
    const int rc = set_up(made, ctx->key, ctx->bn_ctx);
    if (rc <= 0) {
        // A half-built signer is never stored in ctx, so a signer found there has either all of
        // its CRT parts or none.
        free_signer(made);
        return TESSERA_FAIL(rc);
    }
    ctx->signer = made;
    *out = made;
    return TESSERA_OK;
}

// The result owns nothing: n, p, q and the CRT state point into the signer, while e, d, dp and dq
// point into the key. Both must stay alive and unchanged while it is in use.
tessera::rsa_private_key signing_key(const chaum_signer &signer, const RSA *key) {
    const BIGNUM *dp = nullptr, *dq = nullptr;
    RSA_get0_crt_params(key, &dp, &dq, nullptr);
    const bool crt = signer.p != nullptr;
    return {.n = signer.n.get(),
            .mont_n = signer.mont_n.get(),
            .e = RSA_get0_e(key),
            .p = crt ? signer.p.get() : nullptr,
            .q = crt ? signer.q.get() : nullptr,
            .dp = crt ? dp : nullptr,
            .dq = crt ? dq : nullptr,
            .crt = crt ? &signer.crt : nullptr,
            .d = RSA_get0_d(key)};
}

void free_signer(chaum_signer *signer) {
    if (signer == nullptr)
        return;
    // The destructor lets the members release their numbers; the storage itself came from
    // OPENSSL_zalloc and goes back separately, after that.
    signer->~chaum_signer();
    OPENSSL_free(signer);
}

} // namespace chaum_internal
