// Key helpers of the C interface: generation at any supported size, release,
// and PEM text in the structures callers meet in files.
#include <chaum/chaum.h>

#include <cstring>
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
template <typename Write>
text pem_of(Write &&write) {
    const tessera::bio_ptr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(write(bio.get()), 1);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return text(data, data + len);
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
    // 338 is the smallest accepted, 769 a size of 8m + 1 bits, 512 and 1024
    // the sizes either side of the dependency's own lower limit.
    for (const int bits : {CHAUM_MIN_KEY_BITS, 512, 769, 1024}) {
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
