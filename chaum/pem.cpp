// Keys as PEM text, for callers who keep their keys in files.
#include "chaum.h"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"

namespace {

struct bio_deleter {
    void operator()(BIO *bio) const {
        BIO_free(bio);
    }
};
struct pkey_deleter {
    void operator()(EVP_PKEY *pkey) const {
        EVP_PKEY_free(pkey);
    }
};
struct decoder_deleter {
    void operator()(OSSL_DECODER_CTX *dctx) const {
        OSSL_DECODER_CTX_free(dctx);
    }
};
using bio_ptr = std::unique_ptr<BIO, bio_deleter>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_deleter>;
using decoder_ptr = std::unique_ptr<OSSL_DECODER_CTX, decoder_deleter>;

// Key material travels unattended (services, CI), so an encrypted key is
// refused rather than a passphrase asked for on a terminal.
int refuse_passphrase(char *, size_t, size_t *, const OSSL_PARAM *, void *) {
    return 0;
}

// Any RSA key in the text, private or public, in any structure the dependency
// knows; NULL when there is none.
EVP_PKEY *decode_rsa(const unsigned char *pem, size_t pem_len) {
    EVP_PKEY *pkey = nullptr;
    decoder_ptr dctx(
        OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", nullptr, "RSA", 0, nullptr, nullptr));
    if (!dctx || OSSL_DECODER_CTX_set_passphrase_cb(dctx.get(), refuse_passphrase, nullptr) != 1)
        return nullptr;
    const unsigned char *data = pem;
    size_t left = pem_len;
    if (OSSL_DECODER_from_data(dctx.get(), &data, &left) != 1) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

bool write_pem(BIO *bio, const RSA *key, bool with_private) {
    if (with_private)
        return PEM_write_bio_RSAPrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return PEM_write_bio_RSA_PUBKEY(bio, key) == 1;
}

} // namespace

extern "C" {

int chaum_key_read_pem(RSA **key, const unsigned char *pem, int pem_len) {
    if (key == nullptr || pem == nullptr) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_NULL;
    }
    *key = nullptr;
    if (pem_len < 0) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_TOO_SMALL;
    }
    // A refused text is the caller's answer, not a reason to leave the
    // dependency's error queue filled.
    ERR_set_mark();
    pkey_ptr pkey(decode_rsa(pem, static_cast<size_t>(pem_len)));
    ERR_pop_to_mark();
    if (!pkey) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_CORRUPT;
    }
    *key = EVP_PKEY_get1_RSA(pkey.get());
    if (*key == nullptr) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_NOMEM;
    }
    return 1;
}

int chaum_key_write_pem(const RSA *key, int with_private, unsigned char **buf, int *len) {
    const chaum_internal::key_numbers numbers = chaum_internal::numbers_of(key);
    if (buf == nullptr || numbers.n == nullptr || numbers.e == nullptr ||
        (with_private != 0 && numbers.d == nullptr)) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_NULL;
    }
    // Secure memory, since the private form passes through this buffer.
    bio_ptr bio(BIO_new(BIO_s_secmem()));
    if (!bio) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_NOMEM;
    }
    if (!write_pem(bio.get(), key, with_private != 0)) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_MATH;
    }
    char *text = nullptr;
    const long text_len = BIO_get_mem_data(bio.get(), &text);
    if (text_len <= 0 || text_len > INT_MAX) {
        TESSERA_SET_ERROR();
        return TESSERA_ERR_MATH;
    }
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(text_len));
    if (rc <= 0) {
        TESSERA_SET_ERROR();
        return rc;
    }
    std::memcpy(*buf, text, static_cast<size_t>(text_len));
    return static_cast<int>(text_len);
}

} // extern "C"
