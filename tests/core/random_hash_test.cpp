// SPDX-License-Identifier: Apache-2.0
// Random residues and hashing into the modulus.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "support/alloc_tracker.hpp"
#include "support/bytes.hpp"
#include "support/numbers.hpp"
#include "support/record.hpp"
#include "tessera.h"

using test_support::alloc_tracker;
using test_support::bn_ctx_ptr;
using test_support::bn_ptr;
using test_support::bytes;
using test_support::clear_location;
using test_support::hex;

namespace {

// A number in BN_hex2bn syntax; nullptr stays nullptr.
bn_ptr bn_value(const char *text) {
    return text != nullptr ? test_support::bn_hex(text) : nullptr;
}

class RandomBelow : public ::testing::Test {
  protected:
    // Draws |draws| values below |bound| and counts each.
    std::map<unsigned long, int> histogram(const char *bound, int nonzero, int draws) {
        const bn_ptr b = bn_value(bound);
        std::map<unsigned long, int> seen;
        for (int i = 0; i < draws; i++) {
            EXPECT_EQ(tessera_random_below(r_, nonzero, b.get()), TESSERA_OK);
            EXPECT_LT(BN_cmp(r_, b.get()), 0);
            EXPECT_FALSE(BN_is_negative(r_));
            seen[BN_get_word(r_)]++;
        }
        return seen;
    }

    const bn_ptr r_owner_ = test_support::new_bn();
    BIGNUM *const r_ = r_owner_.get();
};

TEST_F(RandomBelow, SmallBoundsHaveTheirOnlyValue) {
    EXPECT_EQ(histogram("2", 1, 200), (std::map<unsigned long, int>{{1, 200}}));
    EXPECT_EQ(histogram("1", 0, 200), (std::map<unsigned long, int>{{0, 200}}));
}

TEST_F(RandomBelow, CoversEveryValueRoughlyEvenly) {
    // 6000 draws over 6 values: 1000 expected each, about 29 standard deviation.
    const auto all = histogram("6", 0, 6000);
    ASSERT_EQ(all.size(), 6u);
    for (const auto &[value, hits] : all) {
        EXPECT_LT(value, 6u);
        EXPECT_GT(hits, 800) << value;
        EXPECT_LT(hits, 1200) << value;
    }
    // Excluding zero spreads the draws over 1 to 6 alone.
    const auto nonzero = histogram("7", 1, 6000);
    ASSERT_EQ(nonzero.size(), 6u);
    EXPECT_EQ(nonzero.count(0), 0u);
    for (const auto &[value, hits] : nonzero) {
        EXPECT_GT(hits, 800) << value;
        EXPECT_LT(hits, 1200) << value;
    }
}

TEST_F(RandomBelow, WideBoundUsesItsFullWidth) {
    const bn_ptr bound =
        bn_value("100000000000000000000000000000000000000000000000001"); // 2^200 + 1
    int top_bits = 0;
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(tessera_random_below(r_, 1, bound.get()), TESSERA_OK);
        ASSERT_LT(BN_cmp(r_, bound.get()), 0);
        if (BN_num_bits(r_) >= 199)
            top_bits++;
    }
    // Each draw reaches 2^198 with probability 3/4.
    EXPECT_GT(top_bits, 10);
}

struct random_error_case {
    const char *name;
    bool give_r;
    const char *bound;
    int nonzero;
    int code;
};

const random_error_case random_error_cases[] = {
    {"no result number", false, "5", 0, TESSERA_ERR_NULL},
    {"no bound", true, nullptr, 0, TESSERA_ERR_NULL},
    {"bound 0", true, "0", 0, TESSERA_ERR_RNG},
    {"bound 0, nonzero", true, "0", 1, TESSERA_ERR_RNG},
    {"negative bound", true, "-5", 0, TESSERA_ERR_RNG},
    {"bound -1, nonzero", true, "-1", 1, TESSERA_ERR_RNG},
    {"bound 1, nonzero: no value qualifies", true, "1", 1, TESSERA_ERR_TOO_SMALL},
};

TEST_F(RandomBelow, RefusesBadArguments) {
    for (const random_error_case &c : random_error_cases) {
        SCOPED_TRACE(c.name);
        clear_location();
        const bn_ptr bound = bn_value(c.bound);
        EXPECT_EQ(tessera_random_below(c.give_r ? r_ : nullptr, c.nonzero, bound.get()), c.code);
        EXPECT_STREQ(tessera_err_file, "core/random.cpp");
    }
}

// ---- Hashing into the modulus ---------------------------------------------

// E is written out by hand: the number encodings of a and b, then the data.
struct hash_case {
    const char *name;
    const char *a;
    const char *b;
    const char *data; // nullptr: no data; "": data given with len 0
    const char *encoded;
    const char *modulus;
};

const char *const wide = "1" // 2^200: the digest is its own residue
                         "00000000000000000000000000000000000000000000000000";

const hash_case hash_cases[] = {
    {"empty data only", nullptr, nullptr, "", "", wide},
    {"data only", nullptr, nullptr, "61 62 63", "61 62 63", wide},
    {"a only", "102", nullptr, nullptr, "00 02 01 02", wide},
    {"b only, same number", nullptr, "102", nullptr, "00 02 01 02", wide},
    {"zero contributes its count", "0", nullptr, "", "00 00", wide},
    {"negative number hashes its magnitude", "-102", nullptr, nullptr, "00 02 01 02", wide},
    {"b then data", nullptr, "1", "00", "00 01 01 00", wide},
    {"a, b and data, reduced", "5", "100", "61 62", "00 01 05 00 02 01 00 61 62", "F4243"},
    {"a and b, modulus below 2^160", "FFFF", "0", nullptr, "00 02 FF FF 00 00",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    {"modulus 1", nullptr, nullptr, "61", "61", "1"},
};

class HashToZn : public ::testing::Test {
  protected:
    const bn_ptr r_owner_ = test_support::new_bn();
    const bn_ctx_ptr ctx_owner_ = test_support::new_bn_ctx();
    BIGNUM *const r_ = r_owner_.get();
    BN_CTX *const ctx_ = ctx_owner_.get();
};

// SHA-1 of |encoded| read as a big-endian number, reduced mod |n|, computed
// without the core.
bn_ptr expected_residue(const bytes &encoded, const BIGNUM *n, BN_CTX *ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(encoded.data(), encoded.size(), digest, &digest_len, EVP_sha1(), nullptr) != 1 ||
        digest_len != 20)
        return nullptr;
    bn_ptr x(BN_bin2bn(digest, 20, nullptr));
    if (!x || BN_mod(x.get(), x.get(), n, ctx) != 1)
        return nullptr;
    return x;
}

TEST_F(HashToZn, MatchesSha1OfTheEncodedInput) {
    for (const hash_case &c : hash_cases) {
        SCOPED_TRACE(c.name);
        const bn_ptr a = bn_value(c.a), b = bn_value(c.b), n = bn_value(c.modulus);
        const bytes data = c.data != nullptr ? hex(c.data) : bytes();
        const unsigned char none = 0;
        const unsigned char *data_ptr =
            c.data == nullptr ? nullptr : (data.empty() ? &none : data.data());
        const bn_ptr expected = expected_residue(hex(c.encoded), n.get(), ctx_);
        ASSERT_NE(expected, nullptr);

        EXPECT_GT(tessera_hash_to_zn(r_, a.get(), b.get(), data_ptr, static_cast<int>(data.size()),
                                     n.get(), ctx_),
                  0);
        EXPECT_EQ(BN_cmp(r_, expected.get()), 0);
    }
}

TEST_F(HashToZn, NegativeLenIsIgnoredWithoutData) {
    const bn_ptr a = bn_value("102"), n = bn_value(wide);
    const bn_ptr expected = expected_residue(hex("00 02 01 02"), n.get(), ctx_);
    ASSERT_NE(expected, nullptr);
    EXPECT_GT(tessera_hash_to_zn(r_, a.get(), nullptr, nullptr, -1, n.get(), ctx_), 0);
    EXPECT_EQ(BN_cmp(r_, expected.get()), 0);
}

struct hash_error_case {
    const char *name;
    bool give_r;
    bool give_a;
    bool give_data;
    int len;
    const char *modulus;
    bool give_ctx;
    int code;
    bool r_untouched;
};

const hash_error_case hash_error_cases[] = {
    {"no result number", false, true, false, 0, "61", true, TESSERA_ERR_NULL, true},
    {"no modulus", true, true, false, 0, nullptr, true, TESSERA_ERR_NULL, true},
    {"no scratch context", true, true, false, 0, "61", false, TESSERA_ERR_NULL, true},
    {"nothing to hash", true, false, false, 0, "61", true, TESSERA_ERR_NULL, true},
    {"negative len with data", true, false, true, -1, "61", true, TESSERA_ERR_TOO_SMALL, true},
    {"zero modulus", true, true, false, 0, "0", true, TESSERA_ERR_NOMEM, false},
};

TEST_F(HashToZn, RefusesBadArguments) {
    for (const hash_error_case &c : hash_error_cases) {
        SCOPED_TRACE(c.name);
        clear_location();
        ASSERT_TRUE(BN_set_word(r_, 0x77));
        const bn_ptr a = bn_value("5"), n = bn_value(c.modulus);
        const unsigned char data[1] = {0x61};
        EXPECT_EQ(tessera_hash_to_zn(c.give_r ? r_ : nullptr, c.give_a ? a.get() : nullptr, nullptr,
                                     c.give_data ? data : nullptr, c.len, n.get(),
                                     c.give_ctx ? ctx_ : nullptr),
                  c.code);
        if (c.r_untouched) {
            EXPECT_TRUE(BN_is_word(r_, 0x77));
        }
        EXPECT_STREQ(tessera_err_file, "core/hash.cpp");
    }
}

TEST_F(HashToZn, FailedTemporaryBufferIsRecordedAtItsSite) {
    ASSERT_TRUE(alloc_tracker::installed());
    clear_location();
    const bn_ptr a = bn_value("5"), n = bn_value(wide);
    int rc = 0;
    ASSERT_TRUE(test_support::with_failing_allocation(
        1, [&] { rc = tessera_hash_to_zn(r_, a.get(), nullptr, nullptr, 0, n.get(), ctx_); }));
    EXPECT_EQ(rc, TESSERA_ERR_NOMEM);
    EXPECT_STREQ(tessera_err_file, "core/buffer.cpp");
}

} // namespace
