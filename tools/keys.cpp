// SPDX-License-Identifier: Apache-2.0
#include "keys.hpp"

#include <string_view>

#include <chaum/blindrsa.h>
#include <chaum/records.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ascii.hpp"
#include "files.hpp"

namespace chaum_token {
namespace {

// Reads key files into OpenSSL keys, maps between Privacy Pass schemes and the text lines that
// name them, and writes keys as PEM. read_key is the base of the readers: it tries the library's
// PEM reader, then read_published_key, and read_private_key and read_client_key add their own look
// at the private part. key_lines and named_scheme share one table, so that what the first writes
// the second reads back. The readers report failures as a status, while the encoders return an
// empty value.
constexpr std::string_view pem_begin = "-----BEGIN";

// Searches the whole data and not just its start, since text lines may stand ahead of the PEM
// block.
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
    // d2i_PUBKEY moves |at| past what it decoded, so bytes left over after the structure make the
    // whole input no key.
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
    // Both numbers get an owner before |got| is tested, so that a modulus already fetched is freed
    // when the exponent fails. They must also live until OSSL_PARAM_BLD_to_param has run, because
    // the builder refers to them until then.
    const bn_ptr modulus(n), exponent(e);
    if (!got)
        return nullptr;
    param_bld_ptr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1)
        return nullptr;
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
    // Errors raised while the data is tried as a key are dropped at the matching pop; entries
    // already in OpenSSL's queue stay.
    ERR_set_mark();
    pkey_ptr decoded = decode_public_key(data);
    pkey_ptr key;
    // Keys of other algorithms end here as null. An RSASSA-PSS key can carry parameters that
    // restrict its use; the rebuilt key has just the modulus and exponent.
    if (decoded && (EVP_PKEY_get_base_id(decoded.get()) == EVP_PKEY_RSA_PSS ||
                    EVP_PKEY_get_base_id(decoded.get()) == EVP_PKEY_RSA))
        key = as_rsa(decoded.get());
    ERR_pop_to_mark();
    return key;
}

// The Privacy Pass schemes' key lines: the token type as the services
// write it, and the mode (none for the privately verifiable types, which
// have no modes).
struct scheme_lines {
    std::string_view scheme;
    std::string_view token_type;
    std::string_view mode;
};
// key_lines finds a row by scheme, named_scheme by token type and mode together, so that pair must
// be unique: 0x0002 stands twice, told apart by pss and psszero. Token types must be spelled
// exactly as token_type_named returns them, and modes in lower case, since the file's mode is
// lowered before the comparison.
constexpr scheme_lines schemes_lines[] = {
    {CHAUM_RECORDS_PRIVACYPASS, "0x0002", "pss"},
    {CHAUM_RECORDS_PRIVACYPASS_ZERO, "0x0002", "psszero"},
    {CHAUM_RECORDS_PRIVACYPASS_METADATA, "0xDA7A", "pss"},
    {CHAUM_RECORDS_PRIVACYPASS_VOPRF_P384, "0x0001", ""},
    {CHAUM_RECORDS_PRIVACYPASS_VOPRF_RISTRETTO255, "0x0005", ""},
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The token type |value| names in the services' forms (2, 0x0002, 0xDA7A,
// 55930, and so for 0x0001 and 0x0005), as key_lines writes it; empty for
// another.
std::string_view token_type_named(std::string_view value) {
    const std::string v = lower(value);
    if (v == "2" || v == "0x0002" || v == "0x2")
        return "0x0002";
    if (v == "0xda7a" || v == "55930")
        return "0xDA7A";
    if (v == "1" || v == "0x0001" || v == "0x1")
        return "0x0001";
    if (v == "5" || v == "0x0005" || v == "0x5")
        return "0x0005";
    return {};
}

// The mode a key file without a mode line has: PSS for the RSA types, none
// for the others.
std::string_view default_mode(std::string_view type) {
    return type == "0x0002" || type == "0xDA7A" ? "pss" : "";
}

} // namespace

std::string key_lines(std::string_view scheme) {
    for (const scheme_lines &s : schemes_lines)
        if (s.scheme == scheme)
            return "token-type: " + std::string(s.token_type) + "\n" +
                   (s.mode.empty() ? "" : "mode: " + std::string(s.mode) + "\n");
    return {};
}

// Reads line by line up to the first PEM header, so nothing inside or after the block is taken for
// a setting. Blank lines, # lines, lines without a colon and unknown names are skipped, and of a
// repeated name the last value counts. A file with just "Mode: PSS" gets type 0x0002 by default,
// matches the first row of the table and yields CHAUM_RECORDS_PRIVACYPASS.
status named_scheme(const std::string &path, byte_view encoded, std::string &scheme) {
    const std::string_view text(reinterpret_cast<const char *>(encoded.data()), encoded.size());
    std::string_view type, mode;
    bool named = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.starts_with(pem_begin))
            break;
        const std::size_t colon = line.find(':');
        if (line.empty() || line.front() == '#' || colon == std::string_view::npos)
            continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "token-type") {
            type = token_type_named(value);
            if (type.empty())
                return report(status::data, describe(path), "a token-type no scheme here has",
                              std::string(value) + " (0x0001, 0x0002, 0x0005 or 0xDA7A)");
            named = true;
        } else if (name == "mode") {
            mode = value;
            named = true;
        }
    }
    scheme.clear();
    // A file with neither line is no error: the scheme stays empty, and the caller decides whether
    // one is required.
    if (!named)
        return status::ok;
    if (type.empty())
        type = "0x0002";
    if (mode.empty())
        mode = default_mode(type);
    for (const scheme_lines &s : schemes_lines)
        if (s.token_type == type && s.mode == lower(mode)) {
            scheme = s.scheme;
            return status::ok;
        }
    // Picks the message that fits: 0x0001 with mode pss lands here, as its default mode is empty,
    // while 0x0002 with an unknown mode gets the report below.
    if (default_mode(type).empty())
        return report(status::data, describe(path), "names no Privacy Pass scheme",
                      "token-type " + std::string(type) + " has no modes (mode " +
                          std::string(mode) + ")");
    return report(status::data, describe(path), "names no Privacy Pass scheme",
                  "token-type " + std::string(type) + " in mode " + std::string(mode));
}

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
    // Running out of memory says nothing about the file, so no second reader is tried then. After
    // any other refusal the data may still be a published key; if that fails too, the reports
    // below give the first reader's result, as |rc| and |problem| are unchanged.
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
    // The key is dropped before the refusal, so a public key never stays in |out.key| as if it
    // could sign; the file's bytes remain in |out.encoded|.
    if (blindrsa_key_has_private(out.key.get()) != 1) {
        out.key.reset();
        return report(status::data, describe(path), "holds no private key",
                      "signing takes the issuer's private key");
    }
    return status::ok;
}

status read_client_key(const std::string &path, key_file &out) {
    if (const status rc = read_key(path, out); rc != status::ok)
        return rc;
    if (blindrsa_key_has_private(out.key.get()) == 1)
        warn(describe(path), "holds the issuer's private key",
             "the client needs only the public key (chaum-token public-key --key " + path +
                 " writes it)");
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
    if (rc > 0)
        out.assign(pem, pem + rc);
    else
        why = blindrsa_error_message(rc);
    // The buffer may hold a private key, so it is erased as it is freed; |out| has its own copy by
    // now.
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
    // |text| points into memory the BIO owns, so the bytes are copied out before |bio| releases
    // it.
    return bytes(text, text + len);
}

} // namespace chaum_token
