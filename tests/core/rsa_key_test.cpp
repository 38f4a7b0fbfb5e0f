// SPDX-License-Identifier: Apache-2.0
// The core's RSA key helpers that every scheme takes keys through: PEM text
// read and classified, PEM written in each form, the key id, and the public
// key's sanity check.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "owners.hpp"
#include "rsa_key.hpp"
#include "support/keys.hpp"
#include "tessera.h"

namespace {

using tessera::pem_form;
using tessera::pem_problem;
using tessera::pkey_ptr;

// The fixed 1024-bit test key, as the dependency reads it.
EVP_PKEY *fixed_key() {
    static const pkey_ptr key = [] {
        pkey_ptr pkey(EVP_PKEY_new());
        EXPECT_EQ(EVP_PKEY_set1_RSA(pkey.get(), test_support::test_key(1024)), 1);
        return pkey;
    }();
    return key.get();
}

// A public-only copy of the fixed key.
pkey_ptr public_part() {
    unsigned char *der = nullptr;
    const int len = i2d_PUBKEY(fixed_key(), &der);
    const unsigned char *at = der;
    pkey_ptr key(d2i_PUBKEY(nullptr, &at, len));
    OPENSSL_free(der);
    return key;
}

// What the dependency writes, independently of the helpers.
using test_support::written_to_bio;

const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

TEST(RsaKeyRead, ReadsEveryRsaFormAndClassifiesTheRest) {
    EVP_PKEY *rsa = fixed_key();
    const pkey_ptr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_NE(ec, nullptr);
    static const char passphrase[] = "secret";
    const std::string pkcs1 = written_to_bio([&](BIO *b) {
        return PEM_write_bio_PrivateKey_traditional(b, rsa, nullptr, nullptr, 0, nullptr, nullptr);
    });
    const struct {
        const char *name;
        std::string input;
        pem_problem why;
    } cases[] = {
        {"PKCS#1 private", pkcs1, pem_problem::none},
        {"PKCS#8 private", written_to_bio([&](BIO *b) {
             return PEM_write_bio_PrivateKey(b, rsa, nullptr, nullptr, 0, nullptr, nullptr);
         }),
         pem_problem::none},
        {"SubjectPublicKeyInfo",
         written_to_bio([&](BIO *b) { return PEM_write_bio_PUBKEY(b, rsa); }), pem_problem::none},
        {"PKCS#1 public", written_to_bio([&](BIO *b) {
             return PEM_write_bio_RSAPublicKey(b, EVP_PKEY_get0_RSA(rsa));
         }),
         pem_problem::none},
        {"encrypted PKCS#8", written_to_bio([&](BIO *b) {
             return PEM_write_bio_PKCS8PrivateKey(b, rsa, EVP_aes_128_cbc(), passphrase,
                                                  sizeof passphrase - 1, nullptr, nullptr);
         }),
         pem_problem::encrypted},
        {"encrypted PKCS#1", written_to_bio([&](BIO *b) {
             return PEM_write_bio_PrivateKey_traditional(
                 b, rsa, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char *>(passphrase),
                 sizeof passphrase - 1, nullptr, nullptr);
         }),
         pem_problem::encrypted},
        {"EC private key", written_to_bio([&](BIO *b) {
             return PEM_write_bio_PrivateKey(b, ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
         }),
         pem_problem::not_rsa},
        {"EC public key", written_to_bio([&](BIO *b) { return PEM_write_bio_PUBKEY(b, ec.get()); }),
         pem_problem::not_rsa},
        {"DER private key", written_to_bio([&](BIO *b) { return i2d_PrivateKey_bio(b, rsa); }),
         pem_problem::der},
        {"DER public key", written_to_bio([&](BIO *b) { return i2d_PUBKEY_bio(b, rsa); }),
         pem_problem::der},
        {"text without a key", "hello\n", pem_problem::corrupt},
        {"PEM cut in half", pkcs1.substr(0, pkcs1.size() / 2), pem_problem::corrupt},
        {"empty", "", pem_problem::corrupt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An error the caller left in the queue stays the only one there.
        ERR_clear_error();
        ERR_raise(ERR_LIB_USER, 1);
        const unsigned long callers = ERR_peek_last_error();
        pem_problem why = pem_problem::nomem;
        const pkey_ptr key(tessera::read_rsa_pem(bytes_of(c.input), c.input.size(), &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(key != nullptr, c.why == pem_problem::none);
        if (key) {
            EXPECT_EQ(EVP_PKEY_eq(key.get(), rsa), 1);
        }
        EXPECT_EQ(ERR_get_error(), callers);
        EXPECT_EQ(ERR_get_error(), 0u);
    }
    pem_problem why = pem_problem::none;
    EXPECT_EQ(tessera::read_rsa_pem(nullptr, 0, &why), nullptr);
    EXPECT_EQ(why, pem_problem::corrupt);
    EXPECT_NE(pkey_ptr(tessera::read_rsa_pem(bytes_of(pkcs1), pkcs1.size(), nullptr)), nullptr);
}

TEST(RsaKeyWrite, WritesEachFormThatReadsBack) {
    static const struct {
        const char *name;
        pem_form form;
        const char *first_line;
    } cases[] = {
        {"PKCS#1 private", pem_form::pkcs1_private, "-----BEGIN RSA PRIVATE KEY-----\n"},
        {"PKCS#8 private", pem_form::pkcs8_private, "-----BEGIN PRIVATE KEY-----\n"},
        {"SubjectPublicKeyInfo", pem_form::spki_public, "-----BEGIN PUBLIC KEY-----\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *buf = nullptr;
        int len = 0;
        const int rc = tessera::write_rsa_pem(fixed_key(), c.form, &buf, &len);
        ASSERT_GT(rc, 0);
        EXPECT_EQ(rc, len);
        const tessera::secret_bytes_ptr owned(buf, {static_cast<size_t>(len)});
        const std::string pem(reinterpret_cast<char *>(buf), static_cast<size_t>(len));
        EXPECT_EQ(pem.rfind(c.first_line, 0), 0u);
        // Read back by the dependency itself.
        tessera::bio_ptr in(BIO_new_mem_buf(buf, len));
        const pkey_ptr back(c.form == pem_form::spki_public
                                ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(back.get(), fixed_key()), 1);
    }
}

TEST(RsaKeyWrite, FollowsTheOutputBufferConventionAndRefusesMissingParts) {
    unsigned char *buf = nullptr;
    int len = 0;
    const int need = tessera::write_rsa_pem(fixed_key(), pem_form::spki_public, &buf, &len);
    ASSERT_GT(need, 0);
    const std::vector<unsigned char> expected(buf, buf + need);
    OPENSSL_free(buf);
    std::vector<unsigned char> caller(static_cast<size_t>(need));
    unsigned char *slot = caller.data();
    int capacity = need - 1;
    EXPECT_EQ(tessera::write_rsa_pem(fixed_key(), pem_form::spki_public, &slot, &capacity),
              TESSERA_ERR_TOO_SMALL);
    capacity = need;
    EXPECT_EQ(tessera::write_rsa_pem(fixed_key(), pem_form::spki_public, &slot, &capacity), need);
    EXPECT_EQ(caller, expected);

    const pkey_ptr public_only = public_part();
    buf = nullptr;
    for (const pem_form form : {pem_form::pkcs1_private, pem_form::pkcs8_private})
        EXPECT_EQ(tessera::write_rsa_pem(public_only.get(), form, &buf, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera::write_rsa_pem(nullptr, pem_form::spki_public, &buf, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera::write_rsa_pem(fixed_key(), pem_form::spki_public, nullptr, &len),
              TESSERA_ERR_NULL);
    EXPECT_EQ(buf, nullptr);
}

TEST(RsaKeyId, IsSha256OfTheDerPublicKeyForPrivateAndPublicAlike) {
    // The oracle: the DER inside the public PEM text, hashed apart.
    const std::string pem =
        written_to_bio([](BIO *b) { return PEM_write_bio_PUBKEY(b, fixed_key()); });
    tessera::bio_ptr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    char *name = nullptr, *header = nullptr;
    unsigned char *der = nullptr;
    long der_len = 0;
    ASSERT_EQ(PEM_read_bio(in.get(), &name, &header, &der, &der_len), 1);
    unsigned char expected[tessera::key_id_len];
    ASSERT_EQ(
        EVP_Digest(der, static_cast<size_t>(der_len), expected, nullptr, EVP_sha256(), nullptr), 1);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);

    const pkey_ptr public_only = public_part();
    for (const EVP_PKEY *key : {static_cast<const EVP_PKEY *>(fixed_key()),
                                static_cast<const EVP_PKEY *>(public_only.get())}) {
        unsigned char id[tessera::key_id_len] = {};
        ASSERT_TRUE(tessera::rsa_key_id(key, id));
        EXPECT_EQ(std::memcmp(id, expected, sizeof id), 0);
    }
    unsigned char id[tessera::key_id_len];
    EXPECT_FALSE(tessera::rsa_key_id(nullptr, id));
}

TEST(RsaPublicKeyProblem, NamesWhatKeepsNAndEFromServing) {
    // n = 2^1023 + 1, odd; its even neighbour; e as given, or n itself.
    static const struct {
        const char *name;
        bool even_n;
        long e; // 0: e = n; -1: e = n + 2
        const char *problem;
    } cases[] = {
        {"e = 65537", false, 65537, nullptr},
        {"e = 3", false, 3, nullptr},
        {"even n", true, 65537, "the modulus is even"},
        {"e = 1", false, 1, "the public exponent is below 3"},
        {"e = 2", false, 2, "the public exponent is below 3"},
        {"e = -3", false, -3, "the public exponent is below 3"},
        {"e = 4", false, 4, "the public exponent is even"},
        {"e = n", false, 0, "the public exponent is not below the modulus"},
        {"e = n + 2", false, -1, "the public exponent is not below the modulus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tessera::bn_ptr n(BN_new()), e(BN_new());
        ASSERT_EQ(BN_set_bit(n.get(), 1023), 1);
        ASSERT_EQ(BN_add_word(n.get(), c.even_n ? 2 : 1), 1);
        if (c.e > 0) {
            ASSERT_EQ(BN_set_word(e.get(), static_cast<BN_ULONG>(c.e)), 1);
        } else if (c.e == -3) {
            ASSERT_EQ(BN_set_word(e.get(), 3), 1);
            BN_set_negative(e.get(), 1);
        } else {
            ASSERT_NE(BN_copy(e.get(), n.get()), nullptr);
            ASSERT_EQ(BN_add_word(e.get(), c.e == 0 ? 0 : 2), 1);
        }
        const char *problem = tessera::rsa_public_key_problem(n.get(), e.get());
        if (c.problem == nullptr)
            EXPECT_EQ(problem, nullptr) << problem;
        else
            EXPECT_STREQ(problem, c.problem);
    }
    const tessera::bn_ptr n(BN_new());
    ASSERT_EQ(BN_set_word(n.get(), 77), 1);
    EXPECT_NE(tessera::rsa_public_key_problem(nullptr, n.get()), nullptr);
    EXPECT_NE(tessera::rsa_public_key_problem(n.get(), nullptr), nullptr);
}

} // namespace
