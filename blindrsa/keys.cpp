// SPDX-License-Identifier: Apache-2.0
// Keys: PEM text in and out through the core, and issuer keys on safe primes,
// which the partially blind variants need so that every derived exponent has
// an inverse.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "blindrsa_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// 65537 is prime, so it has an inverse mod phi unless it divides p - 1 or q - 1. For a safe prime,
// p - 1 is twice a prime of nearly half the modulus's length, so that cannot happen at the sizes
// allowed here.
constexpr unsigned long public_exponent = 65537;
// The floor of the internal generator alone; blindrsa_generate_key applies BLINDRSA_MIN_BITS
// before calling it.
constexpr int smallest_test_bits = 256;
// A multiple of 16 makes bits / 2 a multiple of 8, so both primes fill whole bytes: 2048 gives two
// primes of 1024 bits, or 128 bytes.
constexpr int modulus_unit_bits = 16;

// The numbers of an RSA private key on the primes p and q.
struct private_numbers {
    // The public half. The primes themselves stay with the caller and are passed beside this
    // struct.
    tessera::bn_ptr n, e;
    tessera::secret_bn_ptr d, dp, dq, qinv;
};

// Needs distinct primes, as phi is taken as (p - 1)(q - 1). With p = 7 and q = 11: n = 77, phi =
// 60, e is 17 mod 60, d = 53, dp = 53 mod 6 = 5, dq = 53 mod 10 = 3 and qinv = 2, since 11 * 2 =
// 22 is 1 mod 7. On failure |out| may be partly filled and must not be used.
int derive_numbers(const BIGNUM *p, const BIGNUM *q, BN_CTX *bn_ctx, private_numbers *out) {
    tessera::secret_bn_frame frame(bn_ctx);
    BIGNUM *p1 = frame.get();
    BIGNUM *q1 = frame.get();
    BIGNUM *phi = frame.get();
    out->n.reset(BN_new());
    out->e.reset(BN_new());
    out->d.reset(BN_new());
    out->dp.reset(BN_new());
    out->dq.reset(BN_new());
    out->qinv.reset(BN_new());
    // phi is the last number taken from the frame, and a BN_CTX keeps returning null after one
    // failure, so this test covers p1 and q1 too.
    if (phi == nullptr || !out->n || !out->e || !out->d || !out->dp || !out->dq || !out->qinv)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The flags go on before any value is computed, because the inversion and the reductions
    // choose their constant-time paths by the flags of their operands. n and e are public and go
    // without.
    for (BIGNUM *x : {p1, q1, phi, out->d.get(), out->dp.get(), out->dq.get(), out->qinv.get()})
        BN_set_flags(x, BN_FLG_CONSTTIME);
    if (BN_mul(out->n.get(), p, q, bn_ctx) != 1 ||
        BN_set_word(out->e.get(), public_exponent) != 1 || BN_copy(p1, p) == nullptr ||
        BN_sub_word(p1, 1) != 1 || BN_copy(q1, q) == nullptr || BN_sub_word(q1, 1) != 1 ||
        BN_mul(phi, p1, q1, bn_ctx) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // The order matters: dp and dq are reductions of the d found first. qinv exists because p and
    // q are different primes.
    if (BN_mod_inverse(out->d.get(), out->e.get(), phi, bn_ctx) == nullptr ||
        BN_mod(out->dp.get(), out->d.get(), p1, bn_ctx) != 1 ||
        BN_mod(out->dq.get(), out->d.get(), q1, bn_ctx) != 1 ||
        BN_mod_inverse(out->qinv.get(), q, p, bn_ctx) == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

// Returns a key the caller owns, or null with the reason in |rc|. The builder refers to the pushed
// numbers without copying them, so p, q and |x| must live until OSSL_PARAM_BLD_to_param has run.
EVP_PKEY *key_from(const BIGNUM *p, const BIGNUM *q, const private_numbers &x, int *rc) {
    tessera::param_bld_ptr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, x.n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, x.e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, x.d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, x.dp.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, x.dq.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, x.qinv.get()) != 1) {
        *rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
        return nullptr;
    }
    // The builder keeps the private numbers in secure memory, wiped when the
    // parameters are released.
    tessera::params_ptr params(OSSL_PARAM_BLD_to_param(bld.get()));
    tessera::pkey_ctx_ptr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    // The null test on params also catches a failed conversion by the builder. The import makes
    // its own copies, so builder and parameters can be released on return.
    if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        *rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
        return nullptr;
    }
    *rc = TESSERA_OK;
    return key;
}

// Two distinct safe primes of |bits| / 2 bits whose product has |bits| bits.
int draw_primes(int bits, BIGNUM *p, BIGNUM *q, BN_CTX *bn_ctx) {
    tessera::bn_ctx_frame frame(bn_ctx);
    BIGNUM *n = frame.get();
    if (n == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Two primes of b bits can have a product of only 2b - 1 bits: 11 * 11 = 121 has 7 bits, while
    // 11 * 13 = 143 has 8. Such a pair, or an equal one, is dropped whole and both primes are
    // drawn again; a failed call ends the loop.
    for (;;) {
        // The argument 1 asks for safe primes, where (p - 1) / 2 is prime as well; they take much
        // longer to find than ordinary ones.
        if (BN_generate_prime_ex2(p, bits / 2, 1, nullptr, nullptr, nullptr, bn_ctx) != 1 ||
            BN_generate_prime_ex2(q, bits / 2, 1, nullptr, nullptr, nullptr, bn_ctx) != 1 ||
            BN_mul(n, p, q, bn_ctx) != 1)
            return TESSERA_FAIL(TESSERA_ERR_MATH);
        if (BN_cmp(p, q) != 0 && BN_num_bits(n) == bits)
            return TESSERA_OK;
    }
}

} // namespace

namespace blindrsa_internal {

// Returns a key the caller owns, or null with a failure code in |rc|, which is set on every path.
EVP_PKEY *generate_safe_prime_key(int bits, int *rc) {
    // A length that is no multiple of 16, such as 2056, gets the same code as one that is too
    // short.
    if (bits < smallest_test_bits || bits % modulus_unit_bits != 0) {
        *rc = TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
        return nullptr;
    }
    tessera::bn_ctx_ptr bn_ctx(BN_CTX_secure_new());
    tessera::secret_bn_ptr p(BN_secure_new()), q(BN_secure_new());
    if (!bn_ctx || !p || !q) {
        *rc = TESSERA_FAIL(TESSERA_ERR_NOMEM);
        return nullptr;
    }
    *rc = draw_primes(bits, p.get(), q.get(), bn_ctx.get());
    if (*rc <= 0)
        return nullptr;
    // Once drawn, the primes take the constant-time paths: the inverse of q
    // mod p and every reduction by them.
    BN_set_flags(p.get(), BN_FLG_CONSTTIME);
    BN_set_flags(q.get(), BN_FLG_CONSTTIME);
    // Lives until key_from has returned, as the builder there points into it.
    private_numbers numbers;
    *rc = derive_numbers(p.get(), q.get(), bn_ctx.get(), &numbers);
    if (*rc <= 0)
        return nullptr;
    return key_from(p.get(), q.get(), numbers, rc);
}

} // namespace blindrsa_internal

extern "C" {

// |key| is written only on success, so the caller's pointer is unchanged after a failure.
int blindrsa_generate_key(EVP_PKEY **key, int bits) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (bits < BLINDRSA_MIN_BITS || bits % modulus_unit_bits != 0)
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    if (bits > BLINDRSA_MAX_GENERATE_BITS)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int rc = TESSERA_OK;
    // A null result comes with a failure code in rc, so the code can be passed on as it is.
    EVP_PKEY *made = blindrsa_internal::generate_safe_prime_key(bits, &rc);
    if (made == nullptr)
        return TESSERA_FAIL(rc);
    *key = made;
    return TESSERA_OK;
}

// A key on ordinary primes, with no rule that the length be a multiple of 16. Under a partially
// blind variant an exponent derived for it may have no inverse, and derive_private then reports
// BLINDRSA_ERR_INVALID_KEY.
int blindrsa_generate_rsa_key(EVP_PKEY **key, int bits) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (bits < BLINDRSA_MIN_BITS)
        return TESSERA_FAIL(TESSERA_ERR_KEY_TOO_SMALL);
    if (bits > BLINDRSA_MAX_BITS)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    EVP_PKEY *made = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (made == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    *key = made;
    return TESSERA_OK;
}

// Accepts what the core's reader accepts, without the check of n and e that
// blindrsa_key_read_pem_ex adds. The caller owns the key.
int blindrsa_key_read_pem(EVP_PKEY **key, const unsigned char *pem, size_t len) {
    if (key == nullptr || pem == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    tessera::pem_problem why = tessera::pem_problem::none;
    EVP_PKEY *read = tessera::read_rsa_pem(pem, len, &why);
    if (read == nullptr)
        return TESSERA_FAIL(why == tessera::pem_problem::nomem ? TESSERA_ERR_NOMEM
                                                               : TESSERA_ERR_CORRUPT);
    *key = read;
    return TESSERA_OK;
}

int blindrsa_key_read_pem_ex(EVP_PKEY **key, const unsigned char *pem, size_t len,
                             const char **problem) {
    // Cleared before anything can fail, so a null argument or a success leaves no stale text
    // behind.
    if (problem != nullptr)
        *problem = nullptr;
    if (key == nullptr || pem == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    tessera::pem_problem why = tessera::pem_problem::none;
    // Held by an owner because the check of n and e can still refuse the key; release() hands it
    // over only at the end.
    tessera::pkey_ptr read(tessera::read_rsa_pem(pem, len, &why));
    if (!read) {
        if (problem != nullptr)
            *problem = tessera::pem_problem_text(why);
        return TESSERA_FAIL(why == tessera::pem_problem::nomem ? TESSERA_ERR_NOMEM
                                                               : TESSERA_ERR_CORRUPT);
    }
    tessera::bn_ptr n, e;
    // Given a null pointer, EVP_PKEY_get_bn_param allocates the number, which n and e then take
    // over.
    BIGNUM *n_read = nullptr, *e_read = nullptr;
    EVP_PKEY_get_bn_param(read.get(), OSSL_PKEY_PARAM_RSA_N, &n_read);
    n.reset(n_read);
    EVP_PKEY_get_bn_param(read.get(), OSSL_PKEY_PARAM_RSA_E, &e_read);
    e.reset(e_read);
    // A null return means no objection. Otherwise the PEM was readable but the key is refused,
    // hence a different code from the one for corrupt text.
    if (const char *unusable = tessera::rsa_public_key_problem(n.get(), e.get())) {
        if (problem != nullptr)
            *problem = unusable;
        return TESSERA_FAIL(BLINDRSA_ERR_INVALID_KEY);
    }
    *key = read.release();
    return TESSERA_OK;
}

// The core is not told the size of |out|, so the caller must provide room for a whole key id.
int blindrsa_key_id(const EVP_PKEY *key, unsigned char *out) {
    if (key == nullptr || out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (!tessera::rsa_key_id(key, out))
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    return TESSERA_OK;
}

int blindrsa_key_has_private(const EVP_PKEY *key) {
    if (key == nullptr)
        return 0;
    // A public key's missing exponent is an answer, not an error to queue.
    ERR_set_mark();
    BIGNUM *d = nullptr;
    // The test fetches a copy of the secret exponent, so the copy is wiped at once; BN_clear_free
    // accepts the null left by a failed fetch.
    const bool present = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    BN_clear_free(d);
    ERR_pop_to_mark();
    return present ? 1 : 0;
}

// Gives 2 for an ordinary private key and 0 for a public one; a null key gives an error code
// instead.
int blindrsa_key_prime_count(const EVP_PKEY *key) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The dependency names the primes of a multi-prime key factor1 to
    // factor10; the first one missing ends the count.
    static constexpr const char *factors[] = {
        OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_FACTOR3,
        OSSL_PKEY_PARAM_RSA_FACTOR4, OSSL_PKEY_PARAM_RSA_FACTOR5, OSSL_PKEY_PARAM_RSA_FACTOR6,
        OSSL_PKEY_PARAM_RSA_FACTOR7, OSSL_PKEY_PARAM_RSA_FACTOR8, OSSL_PKEY_PARAM_RSA_FACTOR9,
        OSSL_PKEY_PARAM_RSA_FACTOR10};
    int count = 0;
    ERR_set_mark();
    // With three primes, factor1 to factor3 are found, factor4 is missing and the count is 3. The
    // failed lookup queues an error, which the mark removes.
    for (const char *name : factors) {
        BIGNUM *factor = nullptr;
        const bool present = EVP_PKEY_get_bn_param(key, name, &factor) == 1;
        BN_clear_free(factor);
        if (!present)
            break;
        count++;
    }
    ERR_pop_to_mark();
    return count;
}

int blindrsa_key_write_pem(const EVP_PKEY *key, int form, unsigned char **buf, int *len) {
    tessera::pem_form which = tessera::pem_form::spki_public;
    // An unknown form is refused before the core is called, so nothing is written for it.
    switch (form) {
    case BLINDRSA_PEM_SPKI_PUBLIC:
        break;
    case BLINDRSA_PEM_PKCS8_PRIVATE:
        which = tessera::pem_form::pkcs8_private;
        break;
    case BLINDRSA_PEM_PKCS1_PRIVATE:
        which = tessera::pem_form::pkcs1_private;
        break;
    default:
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    }
    const int rc = tessera::write_rsa_pem(key, which, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The core's positive result is passed on unchanged, not replaced by TESSERA_OK.
    return rc;
}

} // extern "C"
