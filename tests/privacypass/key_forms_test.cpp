// SPDX-License-Identifier: Apache-2.0
// Token keys in the forms peers publish: RSASSA-PSS SubjectPublicKeyInfos
// with NULL or absent parameters after each SHA-384 identifier (RFC 4055
// section 2.1 has readers take both). tests/data/privacypass holds one key,
// made by OpenSSL, in all four forms. Each reads as the same key: a token a
// peer's issuer signs over its own key id verifies at an origin reading the
// form that issuer publishes, and the id is over exactly those bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "privacypass.hpp"
#include "privacypass_support.hpp"
#include "support/keys.hpp"

namespace {

namespace pp = chaum::privacypass;
using privacypass_test::bytes;

bytes sha256(const bytes &in) {
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
    out.resize(len);
    return out;
}

bytes der_of_pem(const bytes &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    const int read = PEM_read_bio(bio, &name, &header, &data, &len);
    BIO_free(bio);
    bytes out;
    if (read == 1)
        out.assign(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return out;
}

// The token a peer's issuer would hand out for |key_id|: RSASSA-PSS over
// the token input with SHA-384, MGF1-SHA-384 and a 48-byte salt, signed by
// the OpenSSL-made private key directly.
bytes peer_token(const bytes &challenge, const bytes &key_id) {
    pp::token t;
    t.nonce = bytes(PRIVACYPASS_NONCE_LEN, 0x42);
    t.challenge_digest = pp::challenge_digest(challenge).value();
    t.token_key_id = key_id;
    t.authenticator = bytes(PRIVACYPASS_NK, 0);
    bytes input = t.encode().value();
    input.resize(PRIVACYPASS_TOKEN_INPUT_LEN);

    const bytes pem = test_support::read_data_file("privacypass/openssl-pss.key");
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    std::size_t sig_len = t.authenticator.size();
    const bool signed_ok =
        key != nullptr && ctx != nullptr &&
        EVP_DigestSignInit(ctx, &pctx, EVP_sha384(), nullptr, key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, BLINDRSA_SALT_LEN) == 1 &&
        EVP_DigestSign(ctx, t.authenticator.data(), &sig_len, input.data(), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    EXPECT_TRUE(signed_ok);
    return t.encode().value();
}

struct key_form {
    const char *name;
    const char *file;
};

const key_form forms[] = {
    {"absent parameters, as RFC 9578 writes them", "privacypass/openssl-pss-absent.der"},
    {"NULL parameters, as openssl pkey -pubout writes them", "privacypass/openssl-pss-null.pub"},
    {"NULL after the hash only", "privacypass/openssl-pss-hash-null.der"},
    {"NULL after MGF1's hash only", "privacypass/openssl-pss-mgf1-null.der"},
};

TEST(KeyForms, EveryFormReadsAsTheKeyWithTheIdOfItsBytes) {
    const bytes challenge = privacypass_test::challenge_of(2, "issuer.example", {}, "");
    std::vector<bytes> ids;
    for (const key_form &f : forms) {
        SCOPED_TRACE(f.name);
        const bytes file = test_support::read_data_file(f.file);
        const bytes published = file.front() == '-' ? der_of_pem(file) : file;
        auto key = pp::key::read(file, pp::mode::pss);
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_FALSE(key.value().has_private());
        // Written back as it came: the bytes a directory and a challenge
        // carry, whose SHA-256 the tokens name.
        EXPECT_EQ(key.value().token_key().value(), published);
        const pp::key_id held = key.value().id();
        const bytes id(held.begin(), held.end());
        EXPECT_EQ(id, sha256(published));
        ids.push_back(id);

        auto origin = pp::origin::create(key.value(), pp::token_type::blind_rsa);
        ASSERT_TRUE(origin);
        const bytes token = peer_token(challenge, id);
        EXPECT_TRUE(origin.value().verify(token, challenge));
        // The same signature under another form's id is another key's token.
        const bytes other_id = sha256(bytes(published.begin(), published.end() - 1));
        EXPECT_EQ(origin.value().verify(peer_token(challenge, other_id), challenge).error().code,
                  PRIVACYPASS_ERR_KEY_ID);

        // A client on the key answers a challenge that names it.
        EXPECT_TRUE(pp::client::create(key.value(), pp::token_type::blind_rsa));
    }
    for (std::size_t i = 1; i < ids.size(); i++)
        EXPECT_NE(ids[i], ids[0]) << forms[i].name;
}

TEST(KeyForms, OtherParametersAreStillRefused) {
    const bytes absent = test_support::read_data_file("privacypass/openssl-pss-absent.der");
    struct change {
        const char *name;
        std::size_t at;
        unsigned char value;
    };
    // Offsets into the absent form: its AlgorithmIdentifier starts at 4.
    const change changes[] = {
        {"SHA-256 in place of SHA-384", 4 + 29, 0x01},
        {"MGF1 over SHA-256", 4 + 57, 0x01},
        {"a salt of 32 bytes", 4 + 62, 0x20},
        {"another algorithm OID", 4 + 12, 0x0b},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.name);
        bytes changed = absent;
        changed[c.at] = c.value;
        auto key = pp::key::read(changed, pp::mode::pss);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().code, PRIVACYPASS_ERR_KEY);
    }
}

} // namespace
