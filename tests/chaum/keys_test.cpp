// SPDX-License-Identifier: Apache-2.0
// Key helpers of the C interface: generation at any supported size, release,
// and PEM text in the structures callers meet in files.
#include <chaum/chaum.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/keys.hpp"
#include "support/numbers.hpp"

namespace {

using namespace test_support;
using text = bytes;
using key_ptr = tessera::rsa_ptr;

constexpr unsigned long public_exponent = 65537;

// A PEM text written by the dependency itself, independently of the helpers.
text pem_of(const std::function<int(BIO *)> &write) {
    const std::string pem = test_support::written_to_bio(write);
    EXPECT_FALSE(pem.empty());
    return text(pem.begin(), pem.end());
}

text text_of(const char *s) {
    return text(s, s + std::strlen(s));
}

// A fixed key, read by the dependency itself.
RSA *fixed_key() {
    return test_key(1024);
}

key_ptr read_pem(const text &pem, int expected_rc = 1) {
    RSA *key = nullptr;
    EXPECT_EQ(chaum_key_read_pem(&key, pem.data(), static_cast<int>(pem.size())), expected_rc);
    return key_ptr(key);
}

// An independent check that n, e and d belong together: (m^e)^d = m mod n.
bool exponents_agree(const RSA *key) {
    const BIGNUM *n = n_of(key);
    const bn_ptr m = new_bn();
    return BN_rand_range(m.get(), n) == 1 &&
           BN_cmp(mod_exp(mod_exp(m.get(), e_of(key), n).get(), d_of(key), n).get(), m.get()) == 0;
}

TEST(GenerateKey, GivesExactlyTheAskedSizeWithExponent65537) {
    // 338 is the smallest accepted, 776 a size just above one of 8m + 1 bits,
    // 512 and 1024 the sizes either side of the dependency's own lower limit.
    for (const int bits : {CHAUM_MIN_KEY_BITS, 512, 776, 1024}) {
        SCOPED_TRACE(bits);
        RSA *raw = nullptr;
        ASSERT_EQ(chaum_generate_key(&raw, bits), 1);
        key_ptr key(raw);
        EXPECT_EQ(BN_num_bits(RSA_get0_n(key.get())), bits);
        EXPECT_EQ(BN_get_word(RSA_get0_e(key.get())), public_exponent);
        EXPECT_TRUE(exponents_agree(key.get()));
    }
}

TEST(GenerateKey, RefusesSizesOutsideTheRangeAndLeavesNoKey) {
    static const struct {
        const char *name;
        int bits;
        int rc;
    } cases[] = {
        {"one bit below the smallest", CHAUM_MIN_KEY_BITS - 1, TESSERA_ERR_KEY_TOO_SMALL},
        {"zero", 0, TESSERA_ERR_KEY_TOO_SMALL},
        {"negative", -1024, TESSERA_ERR_KEY_TOO_SMALL},
        {"one bit above the largest", CHAUM_MAX_KEY_BITS + 1, TESSERA_ERR_TOO_LARGE},
        {"8m + 1 bits", 769, TESSERA_ERR_BAD_PADDING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RSA *key = fixed_key();
        EXPECT_EQ(chaum_generate_key(&key, c.bits), c.rc);
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(chaum_generate_key(nullptr, 1024), TESSERA_ERR_NULL);
    EXPECT_NE(tessera_err_file, nullptr);
}

TEST(KeyFree, AcceptsNull) {
    EXPECT_EQ(chaum_key_free(nullptr), 1);
}

// Each shared reference goes with its own chaum_key_free; leak checkers see
// the key go with the last.
TEST(KeyFree, ReleasesOneReferenceEach) {
    RSA *key = nullptr;
    ASSERT_EQ(chaum_generate_key(&key, CHAUM_MIN_KEY_BITS), 1);
    ASSERT_EQ(chaum_key_up_ref(key), 1);
    EXPECT_EQ(chaum_key_free(key), 1);
    EXPECT_EQ(chaum_key_bits(key), CHAUM_MIN_KEY_BITS) << "the first release freed a shared key";
    EXPECT_EQ(chaum_key_free(key), 1);
    EXPECT_EQ(chaum_key_up_ref(nullptr), TESSERA_ERR_NULL);
}

TEST(KeyCheckBits, PassesTheSizesThatCarryThePaddedMessage) {
    static const struct {
        const char *name;
        int bits;
        int rc;
    } cases[] = {
        {"smallest", CHAUM_MIN_KEY_BITS, 1},
        {"below the smallest", CHAUM_MIN_KEY_BITS - 1, TESSERA_ERR_KEY_TOO_SMALL},
        {"largest", CHAUM_MAX_KEY_BITS, 1},
        {"above the largest", CHAUM_MAX_KEY_BITS + 1, TESSERA_ERR_TOO_LARGE},
        {"8m + 1 bits", 769, TESSERA_ERR_BAD_PADDING},
        {"8m + 1 bits, larger", 2049, TESSERA_ERR_BAD_PADDING},
        {"8m bits", 768, 1},
        {"8m + 2 bits", 770, 1},
        {"8m - 1 bits", 767, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *problem = "stale";
        EXPECT_EQ(chaum_key_check_bits(c.bits, &problem), c.rc);
        EXPECT_EQ(problem == nullptr, c.rc == 1) << (problem ? problem : "");
        EXPECT_EQ(chaum_key_check_bits(c.bits, nullptr), c.rc);
    }
}

// The checks of a key's numbers, on keys crafted for each problem; the
// wording is the C++ API's to show, so only its presence is checked here.
TEST(KeyCheck, RefusesKeysThatCannotWork) {
    constexpr unsigned long e = public_exponent;
    static const struct {
        const char *name;
        int bits;
        unsigned long low;
        unsigned long e;
        int rc;
    } cases[] = {
        {"a working public key", 1024, 1, e, 1},
        {"8m + 1 bits", 1025, 1, e, TESSERA_ERR_BAD_PADDING},
        {"below the smallest", CHAUM_MIN_KEY_BITS - 1, 1, e, TESSERA_ERR_KEY_TOO_SMALL},
        {"even modulus", 1024, 0, e, TESSERA_ERR_INCONSISTENT},
        {"e = 1", 1024, 1, 1, TESSERA_ERR_INCONSISTENT},
        {"e = 3", 1024, 1, 3, 1},
        {"e even", 1024, 1, 4, TESSERA_ERR_INCONSISTENT},
        {"e above n", 1024, 1, 0, TESSERA_ERR_INCONSISTENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        key_ptr key = test_support::crafted_public_key(c.bits, c.low, c.e);
        const char *problem = "stale";
        EXPECT_EQ(chaum_key_check(key.get(), 0, &problem), c.rc);
        EXPECT_EQ(problem == nullptr, c.rc == 1) << (problem ? problem : "");
        if (c.rc == 1) {
            // A public key that works still cannot sign.
            EXPECT_EQ(chaum_key_check(key.get(), 1, &problem), TESSERA_ERR_KEY_TOO_SMALL);
            EXPECT_NE(problem, nullptr);
        }
        // Reading it back from PEM refuses it the same way.
        const text pem = pem_of([&](BIO *b) { return PEM_write_bio_RSA_PUBKEY(b, key.get()); });
        RSA *read = fixed_key();
        EXPECT_EQ(chaum_key_read_pem(&read, pem.data(), static_cast<int>(pem.size())), c.rc);
        EXPECT_EQ(read != nullptr, c.rc == 1);
        chaum_key_free(read);
    }
    const char *problem = nullptr;
    EXPECT_EQ(chaum_key_check(fixed_key(), 1, &problem), 1);
    EXPECT_EQ(chaum_key_check(nullptr, 0, &problem), TESSERA_ERR_NULL);
    EXPECT_NE(problem, nullptr);
    const key_ptr no_numbers(RSA_new());
    EXPECT_EQ(chaum_key_check(no_numbers.get(), 0, nullptr), TESSERA_ERR_NULL);
}

TEST(KeyFacts, SizePrivatePartAndId) {
    const text public_pem = pem_of([](BIO *b) { return PEM_write_bio_RSA_PUBKEY(b, fixed_key()); });
    key_ptr public_only = read_pem(public_pem);
    ASSERT_NE(public_only, nullptr);
    EXPECT_EQ(chaum_key_bits(fixed_key()), 1024);
    EXPECT_EQ(chaum_key_bits(public_only.get()), 1024);
    EXPECT_EQ(chaum_key_bits(nullptr), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_key_has_private(fixed_key()), 1);
    EXPECT_EQ(chaum_key_has_private(public_only.get()), 0);
    EXPECT_EQ(chaum_key_has_private(nullptr), 0);

    // The id is SHA-256 of the DER that the public PEM text carries.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size())), BIO_free);
    char *name = nullptr, *header = nullptr;
    unsigned char *der = nullptr;
    long der_len = 0;
    ASSERT_EQ(PEM_read_bio(in.get(), &name, &header, &der, &der_len), 1);
    unsigned char expected[CHAUM_KEY_ID_LEN];
    ASSERT_EQ(
        EVP_Digest(der, static_cast<size_t>(der_len), expected, nullptr, EVP_sha256(), nullptr), 1);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    for (RSA *key : {fixed_key(), public_only.get()}) {
        unsigned char id[CHAUM_KEY_ID_LEN] = {};
        ASSERT_EQ(chaum_key_id(key, id), 1);
        EXPECT_EQ(std::memcmp(id, expected, sizeof id), 0);
    }
    unsigned char id[CHAUM_KEY_ID_LEN];
    EXPECT_EQ(chaum_key_id(nullptr, id), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_key_id(fixed_key(), nullptr), TESSERA_ERR_NULL);
}

// The capacity the C++ API sizes its outputs with: the modulus width, or the
// held number's when a loaded credential is longer.
TEST(MessageSize, IsTheModulusWidthOrTheHeldNumbers) {
    chaum_ctx *ctx = nullptr;
    ASSERT_EQ(chaum_new(&ctx, fixed_key()), 1);
    EXPECT_EQ(chaum_message_size(ctx), 2 + 128);
    // 03, a number of 200 bytes, no serial.
    std::vector<unsigned char> saved = {CHAUM_HOLDS_CREDENTIAL, 0x00, 200};
    saved.insert(saved.end(), 200, 0x5A);
    saved.push_back(0x00);
    ASSERT_EQ(chaum_load(ctx, saved.data(), static_cast<int>(saved.size())),
              static_cast<int>(saved.size()));
    EXPECT_EQ(chaum_message_size(ctx), 2 + 200);
    unsigned char *shown = nullptr;
    int shown_len = 0;
    EXPECT_EQ(chaum_show(ctx, &shown, &shown_len), chaum_message_size(ctx));
    OPENSSL_free(shown);
    chaum_free(ctx);

    EXPECT_EQ(chaum_message_size(nullptr), TESSERA_ERR_NULL);
    ASSERT_EQ(chaum_new(&ctx, nullptr), 1);
    EXPECT_EQ(chaum_message_size(ctx), TESSERA_ERR_NULL);
    chaum_free(ctx);
}

TEST(ReadPem, AcceptsPrivateAndPublicKeysInTheUsualStructures) {
    RSA *original = fixed_key();
    const tessera::pkey_ptr pkey(EVP_PKEY_new());
    ASSERT_EQ(EVP_PKEY_set1_RSA(pkey.get(), original), 1);
    const struct {
        const char *name;
        text pem;
        bool has_private;
    } cases[] = {
        {"PKCS#1 private key", pem_of([&](BIO *b) {
             return PEM_write_bio_RSAPrivateKey(b, original, nullptr, nullptr, 0, nullptr, nullptr);
         }),
         true},
        {"PKCS#8 private key", pem_of([&](BIO *b) {
             return PEM_write_bio_PrivateKey(b, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
         }),
         true},
        {"SubjectPublicKeyInfo",
         pem_of([&](BIO *b) { return PEM_write_bio_PUBKEY(b, pkey.get()); }), false},
        {"PKCS#1 public key",
         pem_of([&](BIO *b) { return PEM_write_bio_RSAPublicKey(b, original); }), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        key_ptr key = read_pem(c.pem);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(BN_cmp(RSA_get0_n(key.get()), RSA_get0_n(original)), 0);
        EXPECT_EQ(BN_cmp(RSA_get0_e(key.get()), RSA_get0_e(original)), 0);
        EXPECT_EQ(RSA_get0_d(key.get()) != nullptr, c.has_private);
    }
}

TEST(ReadPem, RefusesWhatIsNoUnencryptedRsaKeyWithoutPromptingOrLeavingErrors) {
    const text private_pem = pem_of([](BIO *b) {
        return PEM_write_bio_RSAPrivateKey(b, fixed_key(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    static const unsigned char passphrase[] = "secret";
    const tessera::pkey_ptr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_NE(ec, nullptr);
    const struct {
        const char *name;
        text pem;
    } cases[] = {
        {"empty text", text{}},
        {"no PEM at all", text_of("not a key\n")},
        {"PEM cut in half",
         text(private_pem.begin(), private_pem.begin() + private_pem.size() / 2)},
        {"encrypted private key", pem_of([](BIO *b) {
             return PEM_write_bio_RSAPrivateKey(b, fixed_key(), EVP_aes_128_cbc(), passphrase,
                                                sizeof passphrase - 1, nullptr, nullptr);
         })},
        {"EC key", pem_of([&](BIO *b) {
             return PEM_write_bio_PrivateKey(b, ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
         })},
    };
    static const unsigned char one_byte = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        RSA *key = fixed_key();
        const unsigned char *data = c.pem.empty() ? &one_byte : c.pem.data();
        EXPECT_EQ(chaum_key_read_pem(&key, data, static_cast<int>(c.pem.size())),
                  TESSERA_ERR_CORRUPT);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST(ReadPem, RefusesMissingArguments) {
    const text pem = text_of("-----BEGIN PUBLIC KEY-----\n");
    RSA *key = nullptr;
    EXPECT_EQ(chaum_key_read_pem(nullptr, pem.data(), static_cast<int>(pem.size())),
              TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_key_read_pem(&key, nullptr, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_key_read_pem(&key, pem.data(), -1), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(key, nullptr);
}

TEST(WritePem, RoundTripsPrivateAndPublicForms) {
    static const struct {
        const char *name;
        int with_private;
        const char *first_line;
    } cases[] = {
        {"private", 1, "-----BEGIN RSA PRIVATE KEY-----\n"},
        {"public", 0, "-----BEGIN PUBLIC KEY-----\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *buf = nullptr;
        int len = 0;
        const int rc = chaum_key_write_pem(fixed_key(), c.with_private, &buf, &len);
        ASSERT_GT(rc, 0);
        EXPECT_EQ(rc, len);
        const text pem(buf, buf + len);
        OPENSSL_clear_free(buf, static_cast<size_t>(len));
        EXPECT_EQ(std::string(pem.begin(), pem.begin() + std::strlen(c.first_line)), c.first_line);
        key_ptr back = read_pem(pem);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(BN_cmp(RSA_get0_n(back.get()), RSA_get0_n(fixed_key())), 0);
        if (c.with_private)
            EXPECT_EQ(BN_cmp(RSA_get0_d(back.get()), RSA_get0_d(fixed_key())), 0);
        else
            EXPECT_EQ(RSA_get0_d(back.get()), nullptr);
    }
}

TEST(WritePem, FollowsTheOutputBufferConvention) {
    unsigned char *buf = nullptr;
    int len = 0;
    const int need = chaum_key_write_pem(fixed_key(), 0, &buf, &len);
    ASSERT_GT(need, 0);
    const text expected(buf, buf + need);
    OPENSSL_free(buf);

    text caller(static_cast<size_t>(need));
    unsigned char *slot = caller.data();
    int capacity = need - 1;
    EXPECT_EQ(chaum_key_write_pem(fixed_key(), 0, &slot, &capacity), TESSERA_ERR_TOO_SMALL);
    capacity = need;
    EXPECT_EQ(chaum_key_write_pem(fixed_key(), 0, &slot, &capacity), need);
    EXPECT_EQ(caller, expected);
}

TEST(WritePem, RefusesMissingKeyPartsAndSlots) {
    const text public_pem = pem_of([](BIO *b) { return PEM_write_bio_RSA_PUBKEY(b, fixed_key()); });
    key_ptr public_only = read_pem(public_pem);
    ASSERT_NE(public_only, nullptr);
    unsigned char *buf = nullptr;
    int len = 0;
    EXPECT_EQ(chaum_key_write_pem(public_only.get(), 1, &buf, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_key_write_pem(nullptr, 0, &buf, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_key_write_pem(fixed_key(), 0, nullptr, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(buf, nullptr);
}

} // namespace
