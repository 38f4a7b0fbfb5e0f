// SPDX-License-Identifier: Apache-2.0
// chaum_sign's arithmetic: exactly value^d mod n on every key form it
// accepts (with its CRT numbers, with d alone, of three primes) and at the
// sizes where the dependency takes other paths, and no signature at all when
// the result is wrong.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum.h"
#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

constexpr int key_bits = 1024;
constexpr unsigned char untouched = 0xA5;

// How a key derived from the fixed one is damaged.
struct key_form {
    const char *name;
    bool wrong_d;  // d + 2, which no longer inverts e
    bool with_crt; // p, q, d mod (p-1), d mod (q-1), 1/q mod p
    bool wrong_dp; // d mod (p-1) + 2
    int expected;  // TESSERA_OK for a correct signature, else the code
};

BIGNUM *copy_of(const BIGNUM *x, bool damaged) {
    BIGNUM *y = BN_dup(x);
    if (y != nullptr && damaged)
        BN_add_word(y, 2);
    return y;
}

rsa_ptr derived_key(const key_form &form, int bits = key_bits) {
    const RSA *base = test_key(bits);
    const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *iq;
    RSA_get0_key(base, &n, &e, &d);
    RSA_get0_factors(base, &p, &q);
    RSA_get0_crt_params(base, &dp, &dq, &iq);
    rsa_ptr key(RSA_new());
    EXPECT_EQ(RSA_set0_key(key.get(), BN_dup(n), BN_dup(e), copy_of(d, form.wrong_d)), 1);
    if (form.with_crt) {
        EXPECT_EQ(RSA_set0_factors(key.get(), BN_dup(p), BN_dup(q)), 1);
        EXPECT_EQ(
            RSA_set0_crt_params(key.get(), copy_of(dp, form.wrong_dp), BN_dup(dq), BN_dup(iq)), 1);
    }
    return key;
}

// x^d mod n the plain way, as the reference every signature must equal.
bytes reference_signature(const BIGNUM *x, const RSA *key = test_key(key_bits)) {
    return number(mod_exp(x, d_of(key), n_of(key)).get());
}

// A blinded request as a user would send it.
bytes some_request() {
    return withdraw(test_key(key_bits), nullptr).request;
}

constexpr key_form key_forms[] = {
    {"fixed key with CRT factors", false, true, false, TESSERA_OK},
    {"n, e and d only", false, false, false, TESSERA_OK},
    // The library's private-key operation (core/rsa_private.cpp) checks its
    // CRT result and computes again with d: hidden.
    {"CRT exponent corrupted, d right", false, true, true, TESSERA_OK},
    // With the CRT factors right, d is never used.
    {"d corrupted, CRT factors right", true, true, false, TESSERA_OK},
    // No exponent left gives a result that passes the check (s^e mod n
    // against the request), so the operation refuses to sign.
    {"d corrupted, no CRT factors", true, false, false, TESSERA_ERR_MATH},
    {"CRT exponent and d corrupted", true, true, true, TESSERA_ERR_MATH},
};

TEST(SignFaultCheck, WrongResultIsRefusedAndNothingIsWritten) {
    const bytes request = some_request();
    bn_ptr p(BN_bin2bn(request.data() + 2, static_cast<int>(request.size() - 2), nullptr));
    const bytes expected = reference_signature(p.get());
    for (const key_form &form : key_forms) {
        SCOPED_TRACE(form.name);
        rsa_ptr key = derived_key(form);
        party signer(key.get());
        clear_location();

        bytes out(expected.size() + 8, untouched);
        unsigned char *slot = out.data();
        int capacity = static_cast<int>(out.size());
        const int rc = chaum_sign(signer.get(), request.data(),
                                  static_cast<uint32_t>(request.size()), &slot, &capacity);
        if (form.expected == TESSERA_OK) {
            ASSERT_EQ(rc, static_cast<int>(expected.size()));
            EXPECT_EQ(bytes(out.begin(), out.begin() + rc), expected);
            EXPECT_EQ(tessera_err_file, nullptr);
            continue;
        }
        EXPECT_EQ(rc, form.expected);
        EXPECT_EQ(out, bytes(out.size(), untouched)) << "a signature was written";
        EXPECT_EQ(BN_cmp(signer.get()->value, p.get()), 0) << "value no longer holds the request";
        EXPECT_STREQ(tessera_err_file, "chaum/sign.cpp");

        unsigned char *allocated = nullptr;
        int len = -1;
        EXPECT_EQ(chaum_sign(signer.get(), nullptr, 0, &allocated, &len), form.expected);
        EXPECT_EQ(allocated, nullptr) << "a signature buffer was allocated";
        EXPECT_EQ(len, -1);
        OPENSSL_free(allocated);
    }
}

// Numbers chaum_sign accepts to sign, in terms of n.
struct value_case {
    const char *name;
    int multiple_of_n; // value = multiple * n + offset
    long offset;
};

constexpr value_case value_cases[] = {
    {"zero", 0, 0},
    {"one", 0, 1},
    {"n - 1", 1, -1},
    {"n itself", 1, 0},
    {"n + 1", 1, 1},
    {"just below 2n", 2, -1},
    {"a large multiple of n plus 7", 1000, 7},
};

bn_ptr value_of(const value_case &c, const BIGNUM *n) {
    bn_ptr x = new_bn();
    const bn_ctx_ptr ctx = new_bn_ctx();
    const bn_ptr multiple = bn_word(static_cast<unsigned long>(c.multiple_of_n));
    EXPECT_EQ(BN_mul(x.get(), n, multiple.get(), ctx.get()), 1);
    if (c.offset >= 0)
        EXPECT_EQ(BN_add_word(x.get(), static_cast<BN_ULONG>(c.offset)), 1);
    else
        EXPECT_EQ(BN_sub_word(x.get(), static_cast<BN_ULONG>(-c.offset)), 1);
    return x;
}

// Each value on one object, so that the blinding moves on between them; at
// 2048 bits both CRT halves run at once on a CPU with AVX-512 IFMA
// (chaum_tests.signing_without_ifma runs this again with it masked).
void expect_every_value_signed(RSA *key, const std::string &name) {
    party signer(key);
    for (const value_case &c : value_cases) {
        SCOPED_TRACE(name + ": " + c.name);
        bn_ptr x = value_of(c, RSA_get0_n(key));
        const bytes in = number(x.get());
        const bytes expected = reference_signature(x.get(), key);
        unsigned char *out = nullptr;
        int len = 0;
        const int rc =
            chaum_sign(signer.get(), in.data(), static_cast<uint32_t>(in.size()), &out, &len);
        ASSERT_EQ(rc, static_cast<int>(expected.size()));
        EXPECT_EQ(bytes(out, out + rc), expected);
        OPENSSL_free(out);
    }
}

TEST(SignArithmetic, EveryValueGivesValueToTheDModN) {
    for (int bits : {key_bits, 2048}) {
        for (const key_form &form : {key_forms[0], key_forms[1]}) {
            rsa_ptr key = derived_key(form, bits);
            expect_every_value_signed(key.get(), std::to_string(bits) + " bits, " + form.name);
        }
    }
}

// The CRT joins two halves, so a key of three primes signs with the whole
// exponent, as correctly.
TEST(SignArithmetic, AKeyOfThreePrimesSignsWithTheWholeExponent) {
    const bytes pem = read_data_file("keys/rsa3-2048.pem");
    RSA *raw = nullptr;
    ASSERT_EQ(chaum_key_read_pem(&raw, pem.data(), static_cast<int>(pem.size())), 1);
    rsa_ptr key(raw);
    ASSERT_EQ(RSA_get_multi_prime_extra_count(key.get()), 1);
    expect_every_value_signed(key.get(), "three primes");
}

} // namespace
