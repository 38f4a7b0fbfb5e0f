// SPDX-License-Identifier: Apache-2.0
// The context: a key's numbers and arithmetic, read once, and the variant.
#include <cstdint>
#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace blindrsa_internal {
namespace {

// Turns an RSA key and a variant number into a context that later operations read from.
// blindrsa_new finds the variant's row in the table below, builds an empty context and has setup
// fill it: first a reference to the key and a scratch BN_CTX, then the public numbers, then the
// private ones if the key holds them. That order matters, because the private part uses the
// modulus and its Montgomery form. Steps report success as a positive code and chain on it; when
// one fails, blindrsa_new frees the partly filled context and passes the code on.
constexpr variant_params variants[] = {
    {BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED, "RSABSSA-SHA384-PSS-Randomized", BLINDRSA_SALT_LEN,
     BLINDRSA_PREFIX_LEN, false},
    {BLINDRSA_RSABSSA_SHA384_PSSZERO_RANDOMIZED, "RSABSSA-SHA384-PSSZERO-Randomized", 0,
     BLINDRSA_PREFIX_LEN, false},
    {BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC, "RSABSSA-SHA384-PSS-Deterministic",
     BLINDRSA_SALT_LEN, 0, false},
    {BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC, "RSABSSA-SHA384-PSSZERO-Deterministic", 0, 0,
     false},
    {BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED, "RSAPBSSA-SHA384-PSS-Randomized", BLINDRSA_SALT_LEN,
     BLINDRSA_PREFIX_LEN, true},
    {BLINDRSA_RSAPBSSA_SHA384_PSSZERO_RANDOMIZED, "RSAPBSSA-SHA384-PSSZERO-Randomized", 0,
     BLINDRSA_PREFIX_LEN, true},
    {BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC, "RSAPBSSA-SHA384-PSS-Deterministic",
     BLINDRSA_SALT_LEN, 0, true},
    {BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC, "RSAPBSSA-SHA384-PSSZERO-Deterministic", 0, 0,
     true},
};

// Half the modulus bytes make e' under a partially blind variant, so the
// modulus must split into whole bytes.
constexpr int partial_modulus_unit_bits = 16;

// How reading one number of a key went.
enum class read_result { found, absent, nomem };

// The number |name| of |key| into |out|. The dependency reports a missing
// number and a failed allocation alike, so its error queue tells them apart.
template <typename Owner>
read_result get_number(const EVP_PKEY *key, const char *name, Owner &out) {
    // Starting from NULL makes the library allocate the number, so on success it belongs to this
    // function until an owner takes it.
    BIGNUM *x = nullptr;
    // The mark lets the later pop drop just the errors this lookup raised. An absent number can be
    // a normal answer, as for the first factor of a public key, and must not leave an error behind
    // or disturb those queued earlier.
    ERR_set_mark();
    const bool found = EVP_PKEY_get_bn_param(key, name, &x) == 1;
    const bool nomem = !found && ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE;
    ERR_pop_to_mark();
    if (!found)
        return nomem ? read_result::nomem : read_result::absent;
    out.reset(x);
    return read_result::found;
}

// The code of a number a key must have.
int required(read_result r) {
    switch (r) {
    case read_result::found:
        return TESSERA_OK;
    case read_result::nomem:
        return TESSERA_ERR_NOMEM;
    case read_result::absent:
        break;
    }
    return BLINDRSA_ERR_INVALID_KEY;
}

// Secret numbers take the constant-time paths of every call they enter.
void mark_secret(BIGNUM *x) {
    BN_set_flags(x, BN_FLG_CONSTTIME);
}

int montgomery_of(const BIGNUM *m, BN_CTX *bn_ctx, tessera::bn_mont_ptr &out) {
    out.reset(BN_MONT_CTX_new());
    if (!out || BN_MONT_CTX_set(out.get(), m, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// phi = (p - 1)(q - 1), which the derived private exponents need.
int compute_phi(blindrsa_ctx *ctx) {
    // Works on copies, since p and q themselves must stay intact in the context. With p = 11 and q
    // = 7 the copies become 10 and 6, and phi is 60.
    tessera::secret_bn_ptr p1(BN_dup(ctx->p.get())), q1(BN_dup(ctx->q.get()));
    ctx->phi.reset(BN_new());
    if (!p1 || !q1 || !ctx->phi)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    mark_secret(ctx->phi.get());
    if (BN_sub_word(p1.get(), 1) != 1 || BN_sub_word(q1.get(), 1) != 1 ||
        BN_mul(ctx->phi.get(), p1.get(), q1.get(), ctx->bn_ctx.get()) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

// The CRT numbers of a private key, which must have them all.
int read_crt(blindrsa_ctx *ctx) {
    const EVP_PKEY *key = ctx->key.get();
    // Needed just for the rsa_crt_set call, so it is held locally and released on return, not kept
    // in a field of the context.
    tessera::secret_bn_ptr qinv;
    // The first factor is already in the context, read by read_private. After a failure the
    // remaining reads are skipped and the first code is kept.
    int rc = required(get_number(key, OSSL_PKEY_PARAM_RSA_FACTOR2, ctx->q));
    if (rc > 0)
        rc = required(get_number(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, ctx->dp));
    if (rc > 0)
        rc = required(get_number(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, ctx->dq));
    if (rc > 0)
        rc = required(get_number(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Reached only when all five numbers were found, so none of these pointers is NULL.
    for (BIGNUM *x : {ctx->p.get(), ctx->q.get(), ctx->dp.get(), ctx->dq.get(), qinv.get()})
        mark_secret(x);
    rc = tessera::rsa_crt_set(&ctx->crt, ctx->p.get(), ctx->q.get(), qinv.get(), ctx->n.get(),
                              ctx->mont_n.get(), ctx->bn_ctx.get());
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// Signing joins the halves of two primes only, so a key of more primes is
// refused rather than signed with a CRT that leaves the others out.
int refuse_more_primes(const EVP_PKEY *key) {
    // Here absent is the good outcome, which is why the result does not go through required().
    tessera::secret_bn_ptr third;
    const read_result r = get_number(key, OSSL_PKEY_PARAM_RSA_FACTOR3, third);
    if (r == read_result::nomem)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (r == read_result::found)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    return TESSERA_OK;
}

// The private part, when the key has one with its CRT factors.
int read_private(blindrsa_ctx *ctx) {
    const read_result p = get_number(ctx->key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, ctx->p);
    // A key without its first factor is accepted as a public key: p stays empty and has_private()
    // answers false. Once that factor is present, the other CRT numbers become mandatory.
    if (p == read_result::absent)
        return TESSERA_OK;
    int rc = required(p);
    if (rc > 0)
        rc = refuse_more_primes(ctx->key.get());
    if (rc > 0)
        rc = read_crt(ctx);
    if (rc <= 0) {
        // has_private() looks at p alone, so p must not remain set beside an incomplete private
        // part.
        ctx->p.reset();
        return TESSERA_FAIL(rc);
    }
    if (ctx->params->partially_blind)
        return compute_phi(ctx);
    return TESSERA_OK;
}

int check_size(const blindrsa_ctx *ctx, int bits) {
    if (bits < BLINDRSA_MIN_BITS)
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    // Stack buffers are sized by max_modulus_bytes, which comes from this same limit, so a larger
    // modulus must not get past here.
    if (bits > BLINDRSA_MAX_BITS)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // A modulus of whole bytes can still be refused: 2056 bits are 257 bytes, an odd count, and
    // leave a remainder of 8, while 2048 bits leave 0.
    if (ctx->params->partially_blind && bits % partial_modulus_unit_bits != 0)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    return TESSERA_OK;
}

int read_public(blindrsa_ctx *ctx) {
    const EVP_PKEY *key = ctx->key.get();
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    int rc = required(get_number(key, OSSL_PKEY_PARAM_RSA_N, ctx->n));
    if (rc > 0)
        rc = required(get_number(key, OSSL_PKEY_PARAM_RSA_E, ctx->e));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (tessera::rsa_public_key_problem(ctx->n.get(), ctx->e.get()) != nullptr)
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    const int bits = BN_num_bits(ctx->n.get());
    rc = check_size(ctx, bits);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    ctx->k = BN_num_bytes(ctx->n.get());
    ctx->em_bits = bits - 1;
    // Rounds up to whole bytes. A 2048-bit modulus gives em_bits 2047 and em_len 2054 / 8 = 256,
    // equal to k; a 2049-bit one gives em_bits 2048 and em_len 2055 / 8 = 256, while k is 257.
    ctx->em_len = (ctx->em_bits + bits_per_byte - 1) / bits_per_byte;
    if (!tessera::rsa_key_id(key, ctx->key_id))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return montgomery_of(ctx->n.get(), ctx->bn_ctx.get(), ctx->mont_n);
}

int setup(blindrsa_ctx *ctx, EVP_PKEY *key) {
    // The context's owner drops one reference when it is destroyed, so it needs one of its own. It
    // is stored only after the count went up; otherwise a failure here would release the caller's
    // reference.
    if (EVP_PKEY_up_ref(key) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    ctx->key.reset(key);
    ctx->bn_ctx.reset(BN_CTX_new());
    if (!ctx->bn_ctx)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = read_public(ctx);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return read_private(ctx);
}

} // namespace

// The result points into the static table, so contexts can keep it without owning it.
const variant_params *params_of(int variant) {
    for (const variant_params &v : variants)
        if (v.variant == variant)
            return &v;
    return nullptr;
}

void set_fixed_draws(blindrsa_ctx *ctx, const fixed_draws *draws) {
    if (ctx != nullptr)
        ctx->draws = draws;
}

int check_info(const blindrsa_ctx *ctx, const unsigned char *info, std::size_t info_len) {
    // A NULL address with length 0 is an empty info and passes under every variant.
    if (info == nullptr && info_len > 0)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (!ctx->params->partially_blind && info_len > 0)
        return TESSERA_FAIL(BLINDRSA_ERR_VARIANT);
    // The signed message carries the info's length in 4 bytes.
    if (info_len > UINT32_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    return TESSERA_OK;
}

int write_number(const blindrsa_ctx *ctx, const BIGNUM *x, unsigned char **buf, int *len) {
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, ctx->k);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Pads with leading zeros to exactly k bytes, so the value 5 becomes k - 1 zero bytes and then
    // 05. A number too big for k bytes is reported as an error, not truncated.
    if (BN_bn2binpad(x, *buf, ctx->k) != ctx->k)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return ctx->k;
}

int draw_bytes(const unsigned char *fixed, unsigned char *out, int len) {
    if (fixed != nullptr) {
        std::memcpy(out, fixed, static_cast<std::size_t>(len));
        return TESSERA_OK;
    }
    // A length of 0, the salt length of the PSSZERO variants, succeeds without asking the
    // generator for anything.
    if (len > 0 && RAND_bytes(out, len) != 1)
        return TESSERA_FAIL(TESSERA_ERR_RNG);
    return TESSERA_OK;
}

} // namespace blindrsa_internal

extern "C" {

// The caller's pointer is written only on success. The caller also keeps its own reference to the
// key and may free it while the context lives on.
int blindrsa_new(blindrsa_ctx **ctx, EVP_PKEY *key, int variant) {
    if (ctx == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const blindrsa_internal::variant_params *params = blindrsa_internal::params_of(variant);
    if (params == nullptr)
        return TESSERA_FAIL(BLINDRSA_ERR_VARIANT);
    void *memory = OPENSSL_malloc(sizeof(blindrsa_ctx));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Built in place in OPENSSL_malloc memory, so it must be released through blindrsa_free, not
    // delete. The members start out empty, which lets blindrsa_free run after a failure at any
    // point of setup.
    auto *made = new (memory) blindrsa_ctx;
    made->params = params;
    const int rc = blindrsa_internal::setup(made, key);
    if (rc <= 0) {
        blindrsa_free(made);
        return TESSERA_FAIL(rc);
    }
    *ctx = made;
    return TESSERA_OK;
}

void blindrsa_free(blindrsa_ctx *ctx) {
    if (ctx == nullptr)
        return;
    // The destructor has to run before the memory goes, because it releases the key reference and
    // the numbers the members own.
    ctx->~blindrsa_ctx();
    OPENSSL_free(ctx);
}

int blindrsa_modulus_len(const blindrsa_ctx *ctx) {
    if (ctx == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return ctx->k;
}

int blindrsa_ctx_variant(const blindrsa_ctx *ctx) {
    if (ctx == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return ctx->params->variant;
}

// The name is a string literal from the table, which the caller must not free; an unknown variant
// gives NULL.
const char *blindrsa_variant_name(int variant) {
    const blindrsa_internal::variant_params *params = blindrsa_internal::params_of(variant);
    return params != nullptr ? params->name : nullptr;
}

} // extern "C"
