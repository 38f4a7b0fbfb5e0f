// SPDX-License-Identifier: Apache-2.0
#include "keys.hpp"

#include <string_view>

#include <chaum/blindrsa.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "files.hpp"

namespace chaum_token {
namespace {

// Reads RSA keys from files and encodes keys as ids or PEM text. read_key loads the bytes and
// tries the library's PEM reader first; if that refuses them, read_published_key decodes a
// SubjectPublicKeyInfo and rebuilds its modulus and exponent as a plain RSA public key.
// read_private_key adds the demand for a private part. The writing side returns empty containers
// on failure, so callers have to test for emptiness.
constexpr std::string_view pem_begin = "-----BEGIN";

// Searches the whole data, so text ahead of the BEGIN line does not turn a PEM file into supposed
// DER.
bool is_pem(byte_view data) {
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    return text.find(pem_begin) != std::string_view::npos;
}

// The SubjectPublicKeyInfo in |data|, PEM or DER, of any algorithm the
// dependency decodes.
pkey_ptr decode_public_key(byte_view data) {
    if (is_pem(data)) {
        bio_ptr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
        if (!bio)
            return nullptr;
        return pkey_ptr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    }
    const unsigned char *at = data.data();
    pkey_ptr key(d2i_PUBKEY(nullptr, &at, static_cast<long>(data.size())));
    // d2i_PUBKEY moves at past what it decoded. If 294 of 295 bytes were used, at stops one short
    // of the end and the key is dropped.
    if (key && at != data.data() + data.size())
        key.reset();
    return key;
}

// The plain RSA key of the same modulus and exponent, which every scheme
// takes.
pkey_ptr as_rsa(const EVP_PKEY *key) {
    BIGNUM *n = nullptr, *e = nullptr;
    const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                     EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
    // Owned before got is tested, so that n is freed even when reading e failed.
    const bn_ptr modulus(n), exponent(e);
    if (!got)
        return nullptr;
    param_bld_ptr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1)
        return nullptr;
    // The builder only refers to n and e until this call copies them, so their owners must still
    // be alive here.
    params_ptr params(OSSL_PARAM_BLD_to_param(bld.get()));
    pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *out = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return pkey_ptr(out);
}

// A public key the library's PEM reader refuses but a scheme can use: the
// RSASSA-PSS SubjectPublicKeyInfo a Privacy Pass issuer publishes, or any RSA
// SubjectPublicKeyInfo in DER.
pkey_ptr read_published_key(byte_view data) {
    // Errors queued by this attempt are dropped at the mark's removal, while those queued earlier
    // stay.
    ERR_set_mark();
    pkey_ptr decoded = decode_public_key(data);
    pkey_ptr key;
    if (decoded && (EVP_PKEY_get_base_id(decoded.get()) == EVP_PKEY_RSA_PSS ||
                    EVP_PKEY_get_base_id(decoded.get()) == EVP_PKEY_RSA))
        key = as_rsa(decoded.get());
    ERR_pop_to_mark();
    return key;
}

} // namespace

status read_key(const std::string &path, key_file &out) {
    if (const status rc = read_secret_file(path, out.encoded); rc != status::ok)
        return rc;
    EVP_PKEY *key = nullptr;
    const char *problem = nullptr;
    const int rc = blindrsa_key_read_pem_ex(&key, out.encoded.data(), out.encoded.size(), &problem);
    if (rc > 0) {
        out.key.reset(key);
        return status::ok;
    }
    // Running out of memory says nothing about the format, so only other failures lead to the
    // second reader.
    if (rc != TESSERA_ERR_NOMEM)
        if ((out.key = read_published_key(out.encoded)))
            return status::ok;
    if (rc == BLINDRSA_ERR_INVALID_KEY)
        return report(status::data, describe(path), "not a usable RSA key", problem);
    return report(rc == TESSERA_ERR_NOMEM ? status::software : status::data, describe(path),
                  "not a key file", problem != nullptr ? problem : library_message(rc));
}

status read_private_key(const std::string &path, key_file &out) {
    if (const status rc = read_key(path, out); rc != status::ok)
        return rc;
    if (blindrsa_key_has_private(out.key.get()) != 1) {
        // A caller that gets an error finds no key here, though the file's bytes stay in
        // out.encoded.
        out.key.reset();
        return report(status::data, describe(path), "holds no private key",
                      "signing takes the issuer's private key");
    }
    return status::ok;
}

bytes key_id(const EVP_PKEY *key) {
    bytes id(BLINDRSA_KEY_ID_LEN);
    if (blindrsa_key_id(key, id.data()) <= 0)
        id.clear();
    return id;
}

secret_bytes key_pem(const EVP_PKEY *key, int form, std::string &why) {
    unsigned char *pem = nullptr;
    int pem_len = 0;
    const int rc = blindrsa_key_write_pem(key, form, &pem, &pem_len);
    secret_bytes out;
    // A positive rc is also the length of the text.
    if (rc > 0)
        out.assign(pem, pem + rc);
    else
        why = blindrsa_error_message(rc);
    // The buffer may hold a private key, so it is wiped as it is freed.
    if (pem != nullptr)
        OPENSSL_clear_free(pem, static_cast<std::size_t>(pem_len));
    return out;
}

bytes public_pem(byte_view der) {
    bio_ptr bio(BIO_new(BIO_s_mem()));
    char *text = nullptr;
    long len = 0;
    if (!bio ||
        PEM_write_bio(bio.get(), PEM_STRING_PUBLIC, "", der.data(),
                      static_cast<long>(der.size())) <= 0 ||
        (len = BIO_get_mem_data(bio.get(), &text)) <= 0)
        return {};
    // The text belongs to the BIO, so it is copied before the BIO goes.
    return bytes(text, text + len);
}

} // namespace chaum_token
