// SPDX-License-Identifier: Apache-2.0
// Token keys: the RSASSA-PSS SubjectPublicKeyInfo that identifies an issuer's
// key (its SHA-256 is the token key id), read from that form or from the
// rsaEncryption forms, and written in it.
#include <climits>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "privacypass_impl.hpp"
#include "rsa_key.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::key_info;
using privacypass_internal::max_key_der;

constexpr int token_key_bits = 2048;
constexpr unsigned char der_sequence = 0x30;
constexpr unsigned char der_bit_string = 0x03;
constexpr unsigned char der_long_length = 0x80;

// The AlgorithmIdentifier of RSASSA-PSS with SHA-384, MGF1 with SHA-384 and
// the salt length in its last byte, as RFC 9578 writes it (no NULL after the
// hash OIDs).
constexpr unsigned char pss_algorithm[] = {
    0x30, 0x3d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a, 0x30, 0x30, 0xa0,
    0x0d, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0xa1, 0x1a,
    0x30, 0x18, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08, 0x30, 0x0b, 0x06,
    0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0xa2, 0x03, 0x02, 0x01, 0x00,
};

// RFC 4055 section 2.1 has every reader take NULL parameters after a hash OID
// as well as none, and OpenSSL writes them, so the two hash identifiers (of
// the hash, and of MGF1's hash) come in either form: four encodings of one
// algorithm, the first RFC 9578's.
struct pss_form {
    bool hash_null;
    bool mgf1_hash_null;
};
constexpr pss_form pss_forms[] = {{false, false}, {true, true}, {true, false}, {false, true}};
constexpr unsigned char der_null[] = {0x05, 0x00};
// Each NULL lengthens the identifier and every element around it by 2 bytes.
constexpr std::size_t max_pss_algorithm = sizeof pss_algorithm + 2 * sizeof der_null;

// Offsets in pss_algorithm: the end of the hash OID, the end of MGF1's hash
// OID, and the length bytes of the elements that hold them.
constexpr std::size_t hash_oid_end = 30;
constexpr std::size_t mgf1_hash_oid_end = 58;
constexpr std::size_t lengths_around_hash[] = {1, 14, 16, 18};
constexpr std::size_t lengths_around_mgf1_hash[] = {1, 14, 31, 33, 46};

// pss_algorithm in |form| with salt length |salt| into |out|
// (max_pss_algorithm bytes); returns its length.
std::size_t pss_algorithm_in(const pss_form &form, int salt, unsigned char *out) {
    unsigned char grown[max_pss_algorithm];
    std::memcpy(grown, pss_algorithm, sizeof pss_algorithm);
    grown[sizeof pss_algorithm - 1] = static_cast<unsigned char>(salt);
    std::size_t len = sizeof pss_algorithm;
    // MGF1's NULL first: it lies after the hash's, whose insertion would
    // move it.
    const auto insert_null = [&](std::size_t at, std::span<const std::size_t> lengths) {
        std::memmove(grown + at + sizeof der_null, grown + at, len - at);
        std::memcpy(grown + at, der_null, sizeof der_null);
        len += sizeof der_null;
        for (const std::size_t l : lengths)
            grown[l] = static_cast<unsigned char>(grown[l] + sizeof der_null);
    };
    if (form.mgf1_hash_null)
        insert_null(mgf1_hash_oid_end, lengths_around_mgf1_hash);
    if (form.hash_null)
        insert_null(hash_oid_end, lengths_around_hash);
    std::memcpy(out, grown, len);
    return len;
}

// Whether |alg| of |len| bytes is RSASSA-PSS with this module's parameters
// in one of their forms, whatever its salt length.
bool is_pss_algorithm(const unsigned char *alg, std::size_t len) {
    for (const pss_form &form : pss_forms) {
        unsigned char expected[max_pss_algorithm];
        const std::size_t n = pss_algorithm_in(form, alg[len - 1], expected);
        if (n == len && std::memcmp(expected, alg, len) == 0)
            return true;
    }
    return false;
}

// Reads one DER element's tag and length at |in|; the element's contents
// follow at *contents. False when it does not fit |len|.
bool der_element(const unsigned char *in, std::size_t len, unsigned char tag,
                 const unsigned char **contents, std::size_t *contents_len,
                 std::size_t *element_len) {
    if (len < 2 || in[0] != tag)
        return false;
    std::size_t at = 2, n = in[1];
    if (n & der_long_length) {
        const std::size_t bytes = n & ~std::size_t{der_long_length};
        if (bytes == 0 || bytes > 2 || len < 2 + bytes)
            return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; i++)
            n = n << 8 | in[2 + i];
        at += bytes;
    }
    if (n > len - at)
        return false;
    *contents = in + at;
    *contents_len = n;
    *element_len = at + n;
    return true;
}

std::size_t der_length_bytes(std::size_t n) {
    return n < der_long_length ? 1 : n <= 0xFF ? 2 : 3;
}

void put_der_header(unsigned char tag, std::size_t n, unsigned char **at) {
    unsigned char *out = *at;
    *out++ = tag;
    if (n < der_long_length) {
        *out++ = static_cast<unsigned char>(n);
    } else if (n <= 0xFF) {
        *out++ = der_long_length | 1;
        *out++ = static_cast<unsigned char>(n);
    } else {
        *out++ = der_long_length | 2;
        *out++ = static_cast<unsigned char>(n >> 8);
        *out++ = static_cast<unsigned char>(n);
    }
    *at = out;
}

// The subjectPublicKey bit string's contents of a SubjectPublicKeyInfo, and
// its AlgorithmIdentifier when |alg| is given.
bool subject_public_key(const unsigned char *spki, std::size_t len, const unsigned char **key,
                        std::size_t *key_len, const unsigned char **alg_at = nullptr,
                        std::size_t *alg_size = nullptr) {
    const unsigned char *body = nullptr, *alg = nullptr;
    std::size_t body_len = 0, alg_len = 0, used = 0;
    if (!der_element(spki, len, der_sequence, &body, &body_len, &used) || used != len ||
        !der_element(body, body_len, der_sequence, &alg, &alg_len, &used))
        return false;
    const unsigned char *bits = nullptr;
    std::size_t bits_len = 0, bits_used = 0;
    if (!der_element(body + used, body_len - used, der_bit_string, &bits, &bits_len, &bits_used) ||
        used + bits_used != body_len || bits_len < 1 || bits[0] != 0)
        return false;
    *key = bits;
    *key_len = bits_len;
    if (alg_at != nullptr) {
        *alg_at = body;
        *alg_size = used;
    }
    return true;
}

// The RSASSA-PSS SubjectPublicKeyInfo of the key of |spki| in |form| into
// |out|: encode_token_key's work, in any of the forms.
int encode_token_key_in(const pss_form &form, const unsigned char *spki, std::size_t spki_len,
                        int salt_len, unsigned char *out) {
    const unsigned char *key = nullptr;
    std::size_t key_len = 0;
    if (!subject_public_key(spki, spki_len, &key, &key_len))
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
    unsigned char alg[max_pss_algorithm];
    const std::size_t alg_len = pss_algorithm_in(form, salt_len, alg);
    const std::size_t bits_len = key_len;
    const std::size_t body_len = alg_len + 1 + der_length_bytes(bits_len) + bits_len;
    const std::size_t total = 1 + der_length_bytes(body_len) + body_len;
    if (total > max_key_der)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
    unsigned char *at = out;
    put_der_header(der_sequence, body_len, &at);
    std::memcpy(at, alg, alg_len);
    at += alg_len;
    put_der_header(der_bit_string, bits_len, &at);
    std::memcpy(at, key, key_len);
    return static_cast<int>(total);
}

// The AlgorithmIdentifier of rsaEncryption, with its NULL parameters.
constexpr unsigned char rsa_algorithm[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                           0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

// What a SubjectPublicKeyInfo's algorithm is to this module.
enum class spki_kind { none, rsa, pss, other };

spki_kind kind_of(const unsigned char *spki, std::size_t len, const unsigned char **key,
                  std::size_t *key_len) {
    const unsigned char *alg = nullptr;
    std::size_t alg_len = 0;
    if (!subject_public_key(spki, len, key, key_len, &alg, &alg_len))
        return spki_kind::none;
    if (alg_len == sizeof rsa_algorithm && std::memcmp(alg, rsa_algorithm, alg_len) == 0)
        return spki_kind::rsa;
    // The salt length is checked with the whole encoding.
    if (alg_len > 0 && is_pss_algorithm(alg, alg_len))
        return spki_kind::pss;
    return spki_kind::other;
}

constexpr unsigned char der_integer = 0x02;

// One positive INTEGER at |in| into |out|: TESSERA_OK, TESSERA_ERR_CORRUPT
// or TESSERA_ERR_NOMEM.
int der_positive(const unsigned char **in, std::size_t *len, tessera::bn_ptr &out) {
    const unsigned char *value = nullptr;
    std::size_t value_len = 0, used = 0;
    if (!der_element(*in, *len, der_integer, &value, &value_len, &used) || value_len == 0 ||
        (value[0] & 0x80) != 0)
        return TESSERA_ERR_CORRUPT;
    out.reset(BN_bin2bn(value, static_cast<int>(value_len), nullptr));
    if (!out)
        return TESSERA_ERR_NOMEM;
    *in += used;
    *len -= used;
    return TESSERA_OK;
}

// The public RSA key of an RSAPublicKey (PKCS#1) in DER: its modulus and
// exponent, read here so that a public key needs none of the dependency's
// decoders. NULL, with *nomem set when memory ran out.
EVP_PKEY *public_key_of(const unsigned char *der, std::size_t len, bool *nomem) {
    *nomem = false;
    const unsigned char *body = nullptr;
    std::size_t body_len = 0, used = 0;
    tessera::bn_ptr n, e;
    if (!der_element(der, len, der_sequence, &body, &body_len, &used) || used != len)
        return nullptr;
    int rc = der_positive(&body, &body_len, n);
    if (rc > 0)
        rc = der_positive(&body, &body_len, e);
    if (rc <= 0 || body_len != 0) {
        *nomem = rc == TESSERA_ERR_NOMEM;
        return nullptr;
    }
    tessera::param_bld_ptr bld(OSSL_PARAM_BLD_new());
    EVP_PKEY *pkey = nullptr;
    *nomem = true;
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    tessera::params_ptr params(OSSL_PARAM_BLD_to_param(bld.get()));
    tessera::pkey_ctx_ptr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        EVP_PKEY_fromdata(pctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    *nomem = false;
    return pkey;
}

// How a key came in: the SubjectPublicKeyInfo bytes when it came as one.
struct key_source {
    tessera::pkey_ptr pkey;
    const unsigned char *spki = nullptr;
    std::size_t spki_len = 0;
    bool pss = false; // the SubjectPublicKeyInfo names RSASSA-PSS
};

bool is_rsa(const EVP_PKEY *pkey) {
    const int type = EVP_PKEY_get_base_id(pkey);
    return type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS;
}

bool has_private_exponent(const EVP_PKEY *key) {
    BIGNUM *d = nullptr;
    ERR_set_mark();
    const bool present = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    ERR_pop_to_mark();
    BN_clear_free(d);
    return present;
}

// An RSA key of any rsaEncryption structure in DER.
EVP_PKEY *decode_der(const unsigned char *der, std::size_t len) {
    EVP_PKEY *pkey = nullptr;
    tessera::decoder_ptr dctx(
        OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", nullptr, "RSA", 0, nullptr, nullptr));
    if (!dctx)
        return nullptr;
    const unsigned char *at = der;
    std::size_t left = len;
    if (OSSL_DECODER_from_data(dctx.get(), &at, &left) != 1 || left != 0) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

// The token key encoding of a key that came as a SubjectPublicKeyInfo: the
// bytes themselves for the RSASSA-PSS form, which must be exactly this
// module's encoding in one of its forms under a salt length of 48 or 0. The
// bytes are kept as they came: the token key id is over the bytes the issuer
// publishes, and a peer's issuer publishes the form it writes.
int encoding_of_spki(const key_source &src, int mode, key_info *info) {
    const int salt = privacypass_internal::salt_of(mode);
    if (!src.pss) {
        const int rc =
            privacypass_internal::encode_token_key(src.spki, src.spki_len, salt, info->der);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        info->der_len = static_cast<std::size_t>(rc);
        return TESSERA_OK;
    }
    for (const pss_form &form : pss_forms)
        for (int named : {BLINDRSA_SALT_LEN, 0}) {
            unsigned char expected[max_key_der];
            const int rc = encode_token_key_in(form, src.spki, src.spki_len, named, expected);
            if (rc <= 0)
                return TESSERA_FAIL(rc);
            if (static_cast<std::size_t>(rc) == src.spki_len &&
                std::memcmp(expected, src.spki, src.spki_len) == 0) {
                std::memcpy(info->der, src.spki, src.spki_len);
                info->der_len = src.spki_len;
                return TESSERA_OK;
            }
        }
    return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
}

// The token key encoding of a key in hand, whatever form it came in.
int encoding_of_pkey(const EVP_PKEY *pkey, int mode, key_info *info) {
    unsigned char *spki = nullptr;
    const int spki_len = i2d_PUBKEY(pkey, &spki);
    const tessera::bytes_ptr owned(spki);
    if (spki_len <= 0)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = privacypass_internal::encode_token_key(
        spki, static_cast<std::size_t>(spki_len), privacypass_internal::salt_of(mode), info->der);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    info->der_len = static_cast<std::size_t>(rc);
    return TESSERA_OK;
}

// A new key of |src| for |mode|.
int make_key(key_source &src, int mode, privacypass_key **out) {
    const EVP_PKEY *pkey = src.pkey.get();
    if (!is_rsa(pkey))
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
    // The modulus read as a number: the size the dependency reports through
    // its providers tells no failed allocation apart from a missing key.
    BIGNUM *n = nullptr;
    ERR_set_mark();
    const bool got_n = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1;
    ERR_pop_to_mark();
    const tessera::bn_ptr modulus(n);
    if (!got_n)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (BN_num_bits(modulus.get()) != token_key_bits)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY);
    void *memory = OPENSSL_malloc(sizeof(privacypass_key));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *key = new (memory) privacypass_key;
    key->info.mode = mode;
    key->has_private = has_private_exponent(pkey);
    int rc = src.spki != nullptr ? encoding_of_spki(src, mode, &key->info)
                                 : encoding_of_pkey(pkey, mode, &key->info);
    unsigned int id_len = 0;
    if (rc > 0 && (EVP_Digest(key->info.der, key->info.der_len, key->info.id, &id_len, EVP_sha256(),
                              nullptr) != 1 ||
                   id_len != PRIVACYPASS_NID))
        rc = TESSERA_ERR_NOMEM;
    if (rc <= 0) {
        privacypass_key_free(key);
        return TESSERA_FAIL(rc);
    }
    key->pkey = std::move(src.pkey);
    *out = key;
    return TESSERA_OK;
}

bool is_pem(const unsigned char *in, std::size_t len) {
    const std::string_view text(reinterpret_cast<const char *>(in), len);
    return text.find("-----BEGIN") != std::string_view::npos;
}

// Whether the last error the dependency queued is a failed allocation.
bool out_of_memory() {
    return ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE;
}

// The RSA key of a SubjectPublicKeyInfo of |spki_len| bytes at |spki|, read
// from its RSAPublicKey: rsaEncryption, or RSASSA-PSS with this module's
// parameters.
int read_spki(const unsigned char *spki, std::size_t spki_len, key_source *src) {
    const unsigned char *key = nullptr;
    std::size_t key_len = 0;
    const spki_kind kind = kind_of(spki, spki_len, &key, &key_len);
    if (kind == spki_kind::none)
        return TESSERA_ERR_CORRUPT;
    if (kind == spki_kind::other)
        return PRIVACYPASS_ERR_KEY;
    // The bit string's first byte counts its unused bits.
    bool nomem = false;
    src->pkey.reset(public_key_of(key + 1, key_len - 1, &nomem));
    if (!src->pkey)
        return nomem ? TESSERA_ERR_NOMEM : TESSERA_ERR_CORRUPT;
    src->spki = spki;
    src->spki_len = spki_len;
    src->pss = kind == spki_kind::pss;
    return TESSERA_OK;
}

// Reads the key in |in| into |src|; the caller keeps |block| alive for it.
int read_source(const unsigned char *in, std::size_t len, privacypass_internal::text_block &block,
                key_source *src) {
    if (is_pem(in, len)) {
        // The token key's PEM form, decoded here, as it has nothing but
        // base64 in it.
        const int rc = privacypass_internal::read_text_block(in, len, "PUBLIC KEY", &block);
        if (rc <= 0)
            return rc;
        if (block.bytes)
            return read_spki(block.bytes.get(), block.len, src);
        tessera::pem_problem why = tessera::pem_problem::none;
        src->pkey.reset(tessera::read_rsa_pem(in, len, &why));
        if (!src->pkey)
            return why == tessera::pem_problem::nomem     ? TESSERA_ERR_NOMEM
                   : why == tessera::pem_problem::not_rsa ? PRIVACYPASS_ERR_KEY
                                                          : TESSERA_ERR_CORRUPT;
        return TESSERA_OK;
    }
    const int rc = read_spki(in, len, src);
    if (rc != TESSERA_ERR_CORRUPT || src->pkey)
        return rc;
    const unsigned char *key = nullptr;
    std::size_t key_len = 0;
    if (kind_of(in, len, &key, &key_len) != spki_kind::none)
        return rc;
    // Not a SubjectPublicKeyInfo: a private key, or a PKCS#1 public key.
    src->pkey.reset(decode_der(in, len));
    if (!src->pkey)
        return out_of_memory() ? TESSERA_ERR_NOMEM : TESSERA_ERR_CORRUPT;
    return TESSERA_OK;
}

} // namespace

namespace privacypass_internal {

int encode_token_key(const unsigned char *spki, std::size_t spki_len, int salt_len,
                     unsigned char *out) {
    return encode_token_key_in(pss_forms[0], spki, spki_len, salt_len, out);
}

} // namespace privacypass_internal

extern "C" {

int privacypass_key_read(privacypass_key **key, const unsigned char *in, size_t len, int mode) {
    if (key == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (privacypass_internal::salt_of(mode) < 0)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    if (len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    privacypass_internal::text_block block;
    key_source src;
    // A refused key is the caller's answer, not a reason to fill the
    // dependency's error queue.
    ERR_set_mark();
    int rc = read_source(in, len, block, &src);
    ERR_pop_to_mark();
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    rc = make_key(src, mode, key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

int privacypass_key_from_pkey(privacypass_key **key, EVP_PKEY *pkey, int mode) {
    if (key == nullptr || pkey == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (privacypass_internal::salt_of(mode) < 0)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    if (EVP_PKEY_up_ref(pkey) != 1)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    key_source src;
    src.pkey.reset(pkey);
    const int rc = make_key(src, mode, key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

void privacypass_key_free(privacypass_key *key) {
    if (key == nullptr)
        return;
    key->~privacypass_key();
    OPENSSL_free(key);
}

int privacypass_key_write(const privacypass_key *key, int form, unsigned char **buf, int *len) {
    if (key == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (key->oprf != nullptr)
        return privacypass_internal::write_oprf_key(key, form, buf, len);
    if (form == PRIVACYPASS_KEY_PKCS8_PEM) {
        const int rc =
            blindrsa_key_write_pem(key->pkey.get(), BLINDRSA_PEM_PKCS8_PRIVATE, buf, len);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        return rc;
    }
    if (form != PRIVACYPASS_KEY_SPKI_DER && form != PRIVACYPASS_KEY_SPKI_PEM)
        return TESSERA_FAIL(TESSERA_ERR_INCONSISTENT);
    const unsigned char *data = key->info.der;
    long data_len = static_cast<long>(key->info.der_len);
    tessera::bio_ptr bio;
    if (form == PRIVACYPASS_KEY_SPKI_PEM) {
        bio.reset(BIO_new(BIO_s_mem()));
        char *text = nullptr;
        if (!bio || PEM_write_bio(bio.get(), PEM_STRING_PUBLIC, "", key->info.der, data_len) <= 0 ||
            (data_len = BIO_get_mem_data(bio.get(), &text)) <= 0)
            return TESSERA_FAIL(TESSERA_ERR_NOMEM);
        data = reinterpret_cast<const unsigned char *>(text);
    }
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(data_len));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    std::memcpy(*buf, data, static_cast<std::size_t>(data_len));
    return static_cast<int>(data_len);
}

const unsigned char *privacypass_key_id(const privacypass_key *key) {
    return key != nullptr ? key->info.id : nullptr;
}

int privacypass_key_mode(const privacypass_key *key) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return key->info.mode;
}

int privacypass_key_has_private(const privacypass_key *key) {
    if (key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    return key->has_private ? 1 : 0;
}

} // extern "C"
