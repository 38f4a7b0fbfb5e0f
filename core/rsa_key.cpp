// SPDX-License-Identifier: Apache-2.0
// RSA keys as PEM text, their ids and the checks every scheme applies.
#include "rsa_key.hpp"

#include <climits>
#include <cstring>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tessera_impl.hpp"

namespace tessera {
namespace {

// Key material travels unattended (services, CI), so an encrypted key is
// refused rather than a passphrase asked for on a terminal.
int refuse_passphrase(char *, size_t, size_t *, const OSSL_PARAM *, void *) {
    return 0;
}

// A key of |type| (NULL for any) in the |input| form ("PEM" or "DER").
EVP_PKEY *decode(const unsigned char *data, std::size_t len, const char *input, const char *type) {
    EVP_PKEY *pkey = nullptr;
    decoder_ptr dctx(
        OSSL_DECODER_CTX_new_for_pkey(&pkey, input, nullptr, type, 0, nullptr, nullptr));
    if (!dctx || OSSL_DECODER_CTX_set_passphrase_cb(dctx.get(), refuse_passphrase, nullptr) != 1)
        return nullptr;
    const unsigned char *at = data;
    std::size_t left = len;
    if (OSSL_DECODER_from_data(dctx.get(), &at, &left) != 1) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

bool contains(const unsigned char *data, std::size_t len, std::string_view what) {
    const std::string_view text(reinterpret_cast<const char *>(data), len);
    return text.find(what) != std::string_view::npos;
}

// Why text that holds no RSA key in PEM holds none.
pem_problem classify(const unsigned char *pem, std::size_t len) {
    if (contains(pem, len, "ENCRYPTED"))
        return pem_problem::encrypted;
    if (pkey_ptr other{decode(pem, len, "PEM", nullptr)})
        return pem_problem::not_rsa;
    if (!contains(pem, len, "-----BEGIN") && pkey_ptr{decode(pem, len, "DER", nullptr)})
        return pem_problem::der;
    return pem_problem::corrupt;
}

// The PEM writers take keys the caller built on the legacy RSA type too, which
// the encoder interface alone does not.
bool write_form(BIO *bio, const EVP_PKEY *key, pem_form form) {
    auto *pkey = const_cast<EVP_PKEY *>(key);
    switch (form) {
    case pem_form::pkcs1_private:
        return PEM_write_bio_PrivateKey_traditional(bio, pkey, nullptr, nullptr, 0, nullptr,
                                                    nullptr) == 1;
    case pem_form::pkcs8_private:
        return PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    case pem_form::spki_public:
        break;
    }
    return PEM_write_bio_PUBKEY(bio, pkey) == 1;
}

bool has_private_exponent(const EVP_PKEY *key) {
    BIGNUM *d = nullptr;
    const bool present = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    BN_clear_free(d);
    return present;
}

} // namespace

EVP_PKEY *read_rsa_pem(const unsigned char *pem, std::size_t len, pem_problem *why) {
    pem_problem ignored = pem_problem::none;
    pem_problem &problem = why != nullptr ? *why : ignored;
    problem = pem_problem::none;
    if (pem == nullptr) {
        problem = pem_problem::corrupt;
        return nullptr;
    }
    // A refused text is the caller's answer, not a reason to leave the
    // dependency's error queue filled.
    ERR_set_mark();
    EVP_PKEY *key = decode(pem, len, "PEM", "RSA");
    if (key == nullptr) {
        const bool out_of_memory = ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE;
        problem = out_of_memory ? pem_problem::nomem : classify(pem, len);
    }
    ERR_pop_to_mark();
    return key;
}

const char *pem_problem_text(pem_problem problem) {
    switch (problem) {
    case pem_problem::encrypted:
        return "the key is encrypted; keys are read without a passphrase";
    case pem_problem::not_rsa:
        return "the key is not an RSA key";
    case pem_problem::der:
        return "the key is DER bytes, not PEM text";
    case pem_problem::corrupt:
        return "the text holds no readable PEM key";
    case pem_problem::none:
    case pem_problem::nomem:
        break;
    }
    return nullptr;
}

int write_rsa_pem(const EVP_PKEY *key, pem_form form, unsigned char **buf, int *len) {
    if (key == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const bool with_private = form != pem_form::spki_public;
    if (with_private && !has_private_exponent(key))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // Secure memory, since the private forms pass through this buffer.
    bio_ptr bio(BIO_new(BIO_s_secmem()));
    if (!bio)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (!write_form(bio.get(), key, form))
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    char *text = nullptr;
    const long text_len = BIO_get_mem_data(bio.get(), &text);
    if (text_len <= 0 || text_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_MATH);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(text_len));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::memcpy(*buf, text, static_cast<std::size_t>(text_len));
    return static_cast<int>(text_len);
}

bool rsa_key_id(const EVP_PKEY *key, unsigned char out[key_id_len]) {
    if (key == nullptr)
        return false;
    unsigned char *der = nullptr;
    const int der_len = i2d_PUBKEY(key, &der);
    const bytes_ptr owned(der);
    if (der_len <= 0)
        return false;
    unsigned int out_len = 0;
    return EVP_Digest(der, static_cast<std::size_t>(der_len), out, &out_len, EVP_sha256(),
                      nullptr) == 1 &&
           out_len == key_id_len;
}

const char *rsa_public_key_problem(const BIGNUM *n, const BIGNUM *e) {
    if (n == nullptr || e == nullptr)
        return "the key has no modulus or no public exponent";
    if (!BN_is_odd(n))
        return "the modulus is even";
    if (BN_is_negative(e) || BN_cmp(e, BN_value_one()) <= 0 || BN_is_word(e, 2))
        return "the public exponent is below 3";
    if (!BN_is_odd(e))
        return "the public exponent is even";
    if (BN_ucmp(e, n) >= 0)
        return "the public exponent is not below the modulus";
    return nullptr;
}

} // namespace tessera
