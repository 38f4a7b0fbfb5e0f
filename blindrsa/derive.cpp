// SPDX-License-Identifier: Apache-2.0
// The keys of the partially blind variants, one per |info| string: e' from
// HKDF-SHA384 over the info and the modulus, and for an issuer d' = e'^-1 mod
// phi and the blinding of its signatures, kept in a small cache of the
// context.
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "blindrsa_impl.hpp"
#include "digest.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {
namespace {

// The HKDF input is "key" || info || 0x00, its info "PBRSA"; 16 bytes beyond
// e' are expanded so that the draws match the draft's.
constexpr unsigned char ikm_label[] = {'k', 'e', 'y'};
constexpr unsigned char ikm_end = 0x00;
constexpr char hkdf_info[] = "PBRSA";
constexpr int hkdf_extra_bytes = 16;
// e' is below 2^(8 lambda - 2) and odd.
constexpr unsigned char top_bits_clear = 0x3F;
constexpr unsigned char low_bit = 0x01;

// The HKDF of |ikm| with |salt| into the |out_len| bytes at |out|.
int hkdf(const unsigned char *ikm, std::size_t ikm_len, const unsigned char *salt,
         std::size_t salt_len, unsigned char *out, std::size_t out_len) {
    EVP_KDF *method = tessera::hkdf_method();
    if (method == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    tessera::kdf_ctx_ptr kctx(EVP_KDF_CTX_new(method));
    if (!kctx)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    char digest[] = "SHA384";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(ikm),
                                          ikm_len),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char *>(salt),
                                          salt_len),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(hkdf_info),
                                          sizeof hkdf_info - 1),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(kctx.get(), out, out_len, params) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// The HKDF input key material for |info|, in a buffer of the caller's.
tessera::bytes_ptr hkdf_input(const unsigned char *info, std::size_t info_len, std::size_t *len) {
    *len = sizeof ikm_label + info_len + 1;
    tessera::bytes_ptr ikm(static_cast<unsigned char *>(OPENSSL_malloc(*len)));
    if (!ikm)
        return ikm;
    std::memcpy(ikm.get(), ikm_label, sizeof ikm_label);
    if (info_len > 0)
        std::memcpy(ikm.get() + sizeof ikm_label, info, info_len);
    ikm.get()[*len - 1] = ikm_end;
    return ikm;
}

// d' = e'^-1 mod phi, reduced modulo p - 1 and q - 1 for the CRT. Fails with
// BLINDRSA_ERR_INVALID_KEY when e' has no inverse, as happens only on a key
// whose primes are not safe ones.
int derive_private(blindrsa_ctx *ctx, derived_key *entry) {
    BN_CTX *bn_ctx = ctx->bn_ctx.get();
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *d = frame.get();
    BIGNUM *p1 = frame.get();
    BIGNUM *q1 = frame.get();
    entry->dp.reset(BN_new());
    entry->dq.reset(BN_new());
    if (d == nullptr || p1 == nullptr || q1 == nullptr || !entry->dp || !entry->dq)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (BIGNUM *x : {d, p1, q1, entry->dp.get(), entry->dq.get()})
        BN_set_flags(x, BN_FLG_CONSTTIME);
    ERR_set_mark();
    const bool inverted = BN_mod_inverse(d, entry->e.get(), ctx->phi.get(), bn_ctx) != nullptr;
    const bool no_inverse = !inverted && ERR_GET_REASON(ERR_peek_last_error()) == BN_R_NO_INVERSE;
    ERR_pop_to_mark();
    if (no_inverse)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    if (!inverted)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_copy(p1, ctx->p.get()) == nullptr || BN_sub_word(p1, 1) != 1 ||
        BN_copy(q1, ctx->q.get()) == nullptr || BN_sub_word(q1, 1) != 1 ||
        BN_mod(entry->dp.get(), d, p1, bn_ctx) != 1 || BN_mod(entry->dq.get(), d, q1, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

derived_key *find(blindrsa_ctx *ctx, const unsigned char *info, std::size_t info_len) {
    for (derived_key &entry : ctx->derived) {
        if (entry.used && entry.info_len == info_len &&
            (info_len == 0 || std::memcmp(entry.info.get(), info, info_len) == 0))
            return &entry;
    }
    return nullptr;
}

// Fills the oldest entry with the public key of |info|.
int derive_entry(blindrsa_ctx *ctx, const unsigned char *info, std::size_t info_len,
                 derived_key **out) {
    derived_key &entry = ctx->derived[ctx->next_derived];
    entry = derived_key{};
    entry.info.reset(static_cast<unsigned char *>(OPENSSL_malloc(info_len > 0 ? info_len : 1)));
    entry.e.reset(BN_new());
    if (!entry.info || !entry.e)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (info_len > 0)
        std::memcpy(entry.info.get(), info, info_len);
    entry.info_len = info_len;
    const int rc = derive_public_exponent(ctx->n.get(), ctx->k, info, info_len, entry.e.get());
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    entry.used = true;
    ctx->next_derived = (ctx->next_derived + 1) % derived_cache_size;
    *out = &entry;
    return TESSERA_OK;
}

} // namespace

int derive_public_exponent(const BIGNUM *n, int k, const unsigned char *info, std::size_t info_len,
                           BIGNUM *e_prime) {
    const int lambda_len = k / 2;
    const std::size_t expanded_len = static_cast<std::size_t>(lambda_len + hkdf_extra_bytes);
    std::size_t ikm_len = 0;
    tessera::bytes_ptr ikm = hkdf_input(info, info_len, &ikm_len);
    tessera::bytes_ptr salt(static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(k))));
    tessera::bytes_ptr expanded(static_cast<unsigned char *>(OPENSSL_malloc(expanded_len)));
    if (!ikm || !salt || !expanded || BN_bn2binpad(n, salt.get(), k) != k)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = hkdf(ikm.get(), ikm_len, salt.get(), static_cast<std::size_t>(k), expanded.get(),
                        expanded_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    expanded.get()[0] &= top_bits_clear;
    expanded.get()[lambda_len - 1] |= low_bit;
    if (BN_bin2bn(expanded.get(), lambda_len, e_prime) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

int exponents_for(blindrsa_ctx *ctx, const unsigned char *info, std::size_t info_len,
                  bool with_private, exponents *out) {
    if (with_private && !ctx->has_private())
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    if (!ctx->params->partially_blind) {
        *out = {ctx->e.get(), ctx->dp.get(), ctx->dq.get(),
                with_private ? &ctx->blinding : nullptr};
        return TESSERA_OK;
    }
    derived_key *entry = find(ctx, info, info_len);
    if (entry == nullptr) {
        const int rc = derive_entry(ctx, info, info_len, &entry);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    if (with_private && !entry->dp) {
        const int rc = derive_private(ctx, entry);
        if (rc <= 0) {
            entry->dp.reset();
            entry->dq.reset();
            return TESSERA_FAIL(rc);
        }
    }
    *out = {entry->e.get(), entry->dp.get(), entry->dq.get(),
            with_private ? &entry->blinding : nullptr};
    return TESSERA_OK;
}

} // namespace blindrsa_internal
