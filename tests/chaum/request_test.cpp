// SPDX-License-Identifier: Apache-2.0
// The withdrawal request: the serial's bounds, the blinded message it sends,
// and its refusals in the order they are checked.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

// Drives chaum_request through tables of refusals and successes and through single scenarios, then
// reads the object's fields directly to see what the call changed. Table rows name a key_kind,
// key_of turns it into a borrowed RSA key, and a party wraps that key in a fresh protocol object.
// Successful requests in the table are judged by arithmetic: the blinding is undone with the
// stored unblinder and the result is compared with the reference padding of the held serial. The
// recorded error location outlives a call, so the tests clear it before a call whose site they
// check.
constexpr unsigned char sentinel = 0xA5;

// Here k is the modulus length in whole bytes, rounded up, so 338 bits give k = 43. The first two
// kinds both mean no key; the refusal test tells them apart by passing a null object for
// null_object.
enum class key_kind {
    null_object,
    none,
    without_numbers,
    fixed_338,
    fixed_768,
    // 328 bits: k = 41, one byte too narrow for a drawn serial.
    generated_328,
    // 330 bits: k = 42, a drawn serial fits with no 0xFF run.
    generated_330,
    // 160 bits: k = 20, narrower than the padding itself.
    fake_160,
};

// The four static keys are built together on the first call, whichever kind is asked for, and last
// until the program ends. Callers get a borrowed pointer and must not free it.
RSA *key_of(key_kind kind) {
    static const rsa_ptr without_numbers(RSA_new());
    static const rsa_ptr generated_328 = generate_key(328);
    static const rsa_ptr generated_330 = generate_key(330);
    static const rsa_ptr fake_160 = fake_public_key(160);
    switch (kind) {
    case key_kind::null_object:
    case key_kind::none:
        return nullptr;
    case key_kind::without_numbers:
        return without_numbers.get();
    case key_kind::fixed_338:
        return test_key(338);
    case key_kind::fixed_768:
        return test_key(768);
    case key_kind::generated_328:
        return generated_328.get();
    case key_kind::generated_330:
        return generated_330.get();
    case key_kind::fake_160:
        return fake_160.get();
    }
    // Reached only by a value outside the enum, since each enumerator has its own case above.
    return nullptr;
}

// The message the request blinded: p = b^e * s and u = 1/b, so s = p * u^e.
bytes unblinded_message(const chaum_ctx *user) {
    // Both value and unblinder must be set, so callers check the request's outcome before they
    // come here. No private exponent is needed, because u^e cancels the factor b^e inside p.
    const BIGNUM *n = n_of(user->key);
    const bn_ptr ue = mod_exp(user->unblinder, e_of(user->key), n);
    return magnitude(mod_mul(user->value, ue.get(), n).get());
}

// Neighbouring bytes differ, so a shifted or shortened copy shows up. The values wrap after 0xFF:
// byte 63 is 0xFF and byte 64 is 0x00.
bytes counting_serial(std::size_t len) {
    bytes serial(len);
    for (std::size_t i = 0; i < len; i++)
        serial[i] = static_cast<unsigned char>(0xC0 + i);
    return serial;
}

// With serial_given false the call gets a null pointer, which asks for a drawn serial. Rows that
// break two rules at once pin the order of the checks: 75 bytes on a REQUESTED object must report
// the state, not the length.
struct refusal_case {
    const char *name;
    key_kind key;
    uint32_t state;
    bool serial_given;
    int serial_len;
    int rc;
};

// In check order: the object and its key, the state, then the serial.
const refusal_case refusal_cases[] = {
    {"null_object", key_kind::null_object, CHAUM_READY, true, 20, TESSERA_ERR_NULL},
    {"object_without_key", key_kind::none, CHAUM_READY, true, 20, TESSERA_ERR_NULL},
    {"key_without_n_and_e", key_kind::without_numbers, CHAUM_READY, false, 0, TESSERA_ERR_NULL},
    {"missing_key_comes_before_the_state", key_kind::none, CHAUM_REQUESTED, true, 20,
     TESSERA_ERR_NULL},
    {"second_request", key_kind::fixed_768, CHAUM_REQUESTED, false, 0, TESSERA_ERR_SEQUENCE},
    {"holding_a_credential", key_kind::fixed_768, CHAUM_HOLDS_CREDENTIAL, true, 20,
     TESSERA_ERR_SEQUENCE},
    {"empty_state", key_kind::fixed_768, CHAUM_EMPTY, true, 20, TESSERA_ERR_SEQUENCE},
    {"state_comes_before_the_serial_length", key_kind::fixed_768, CHAUM_REQUESTED, true, 75,
     TESSERA_ERR_SEQUENCE},
    {"serial_of_k_minus_21_bytes", key_kind::fixed_768, CHAUM_READY, true, 75,
     TESSERA_ERR_TOO_LARGE},
    {"serial_far_beyond_the_key", key_kind::fixed_768, CHAUM_READY, true, 100000,
     TESSERA_ERR_TOO_LARGE},
    {"negative_serial_length", key_kind::fixed_768, CHAUM_READY, true, -1, TESSERA_ERR_NOMEM},
    {"drawn_serial_with_k_41", key_kind::generated_328, CHAUM_READY, false, 0,
     TESSERA_ERR_KEY_TOO_SMALL},
    {"empty_serial_with_k_below_22", key_kind::fake_160, CHAUM_READY, true, 0,
     TESSERA_ERR_TOO_LARGE},
};

TEST(Request, RefusalsChangeNothingAndRecordTheirSite) {
    for (const refusal_case &c : refusal_cases) {
        SCOPED_TRACE(c.name);
        clear_location();
        party user(key_of(c.key));
        user->state = c.state;
        // At least one byte is allocated so that data() is not null for the lengths 0 and -1. A
        // null pointer would ask for a drawn serial and take another path.
        const bytes serial(static_cast<std::size_t>(std::max(c.serial_len, 1)), 0x33);
        out_buffer request;
        chaum_ctx *ctx = c.key == key_kind::null_object ? nullptr : user.get();
        EXPECT_EQ(chaum_request(ctx, c.serial_given ? serial.data() : nullptr, c.serial_len,
                                &request.data, &request.len),
                  c.rc);
        EXPECT_EQ(recorded_file(), "chaum/request.cpp");
        EXPECT_EQ(user->state, c.state);
        EXPECT_EQ(user->serial, nullptr);
        EXPECT_EQ(user->value, nullptr);
        EXPECT_EQ(request.data, nullptr);
    }
}

TEST(Request, ARefusedSerialLeavesTheSerialHeldBefore) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    party verifier(key);
    ASSERT_GT(chaum_verify(verifier.get(), w.credential.data(),
                           static_cast<uint32_t>(w.credential.size())),
              0);
    // The address is kept as well as the contents, to tell a buffer left alone from one replaced
    // by equal bytes.
    unsigned char *adopted = verifier->serial;
    ASSERT_NE(adopted, nullptr);
    // The 768-bit key has k = 96 and a limit of 74, so this serial has 75 bytes. Its length is
    // judged only if verification left the object READY, since the state is checked earlier.
    const bytes too_long(static_cast<std::size_t>(chaum_max_serial_len(verifier.get()) + 1));
    EXPECT_EQ(chaum_request(verifier.get(), too_long.data(), static_cast<int>(too_long.size()),
                            nullptr, nullptr),
              TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(verifier->serial, adopted);
    EXPECT_EQ(verifier.serial(), w.serial);

    // A negative length fails the copy's allocation: the object holds no
    // serial afterwards (the old buffer stays the caller's).
    verifier.keep_serial();
    // The length -1 lies below the limit that stopped 75, and the pointer is not null, so the call
    // gets as far as copying the serial.
    EXPECT_EQ(chaum_request(verifier.get(), too_long.data(), -1, nullptr, nullptr),
              TESSERA_ERR_NOMEM);
    EXPECT_EQ(verifier->serial, nullptr);
    EXPECT_EQ(verifier->state, CHAUM_READY);
}

// For a drawn serial, expected_len is CHAUM_SERIAL_LEN whatever serial_len says; for a given one
// the two are equal.
struct success_case {
    const char *name;
    key_kind key;
    bool serial_given;
    int serial_len;
    int expected_len;
};

// A serial may have up to k - 22 bytes, and a drawn one has 20, so drawing needs k of at least 42.
// The 328-bit key, with k = 41, still accepts a given serial of 19 bytes although it refuses to
// draw one.
const success_case success_cases[] = {
    {"drawn_serial_ignores_a_large_length", key_kind::fixed_768, false, 1000, CHAUM_SERIAL_LEN},
    {"drawn_serial_ignores_a_negative_length", key_kind::fixed_768, false, -5, CHAUM_SERIAL_LEN},
    {"longest_serial_leaves_no_ff_run", key_kind::fixed_768, true, 74, 74},
    {"empty_serial", key_kind::fixed_768, true, 0, 0},
    {"short_serial", key_kind::fixed_768, true, 19, 19},
    {"drawn_serial_at_k_42_leaves_no_ff_run", key_kind::generated_330, false, 0, CHAUM_SERIAL_LEN},
    {"given_serial_needs_no_lower_bound_on_k", key_kind::generated_328, true, 19, 19},
    {"smallest_self_test_key", key_kind::fixed_338, false, 0, CHAUM_SERIAL_LEN},
};

TEST(Request, BlindsThePaddedMessageOfItsOwnCopyOfTheSerial) {
    for (const success_case &c : success_cases) {
        SCOPED_TRACE(c.name);
        RSA *key = key_of(c.key);
        const int k = modulus_bytes(key);
        const bytes serial = counting_serial(static_cast<std::size_t>(std::max(c.serial_len, 1)));
        party user(key);
        out_buffer request;
        const int rc = chaum_request(user.get(), c.serial_given ? serial.data() : nullptr,
                                     c.serial_len, &request.data, &request.len);
        ASSERT_EQ(user->state, CHAUM_REQUESTED);
        ASSERT_NE(user->value, nullptr);
        ASSERT_NE(user->unblinder, nullptr);
        // The request is a two-byte count followed by p without leading zero bytes, so its length
        // follows p rather than k: a 96-byte p gives 98.
        EXPECT_EQ(rc, 2 + BN_num_bytes(user->value));
        EXPECT_EQ(request.len, rc);
        EXPECT_EQ(request.get(), number(user->value));
        EXPECT_LT(BN_cmp(user->value, n_of(key)), 0);
        ASSERT_EQ(user->serial_len, c.expected_len);
        EXPECT_NE(user->serial, serial.data()) << "the object keeps its own copy";
        const bytes held = user.serial();
        if (c.serial_given) {
            EXPECT_EQ(held, bytes(serial.begin(), serial.begin() + c.serial_len));
        }
        // The expected padding is built from the serial the object holds, so the same check covers
        // rows whose serial was drawn and is unknown beforehand.
        EXPECT_EQ(unblinded_message(user.get()), padded_message(k, held));
    }
}

// Success is reported as 1 instead of a length, yet the object moves on completely. Other tests
// use this form when they need only a REQUESTED object.
TEST(Request, WithoutAnOutputAddressWritesNothingAndReturns1) {
    party user(test_key(768));
    EXPECT_EQ(chaum_request(user.get(), nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(user->state, CHAUM_REQUESTED);
    EXPECT_NE(user->value, nullptr);
    EXPECT_NE(user->unblinder, nullptr);
}

TEST(Request, WritesIntoACallerBufferAndLeavesItsCapacity) {
    RSA *key = test_key(768);
    const int k = modulus_bytes(key);
    // The largest request takes 2 + k bytes. The four extra bytes leave a sentinel to inspect at
    // index rc even when p has its full width.
    bytes space(static_cast<std::size_t>(2 + k) + 4, sentinel);

    party user(key);
    unsigned char *slot = space.data();
    int capacity = 2 + k;
    const int rc = chaum_request(user.get(), nullptr, 0, &slot, &capacity);
    ASSERT_GT(rc, 0);
    // The capacity is an input only: it is not replaced by the length written, which the return
    // value gives.
    EXPECT_EQ(capacity, 2 + k);
    EXPECT_EQ(bytes(space.begin(), space.begin() + rc), number(user->value));
    EXPECT_EQ(space[static_cast<std::size_t>(rc)], sentinel);

    party unbounded(key);
    EXPECT_GT(chaum_request(unbounded.get(), nullptr, 0, &slot, nullptr), 0)
        << "a caller buffer without a capacity is taken to be large enough";
}

// The request is written before u is computed: a buffer one byte short leaves
// the object READY with the new p and serial, and a later request succeeds.
TEST(Request, ABufferOneByteShortFailsAfterPIsStored) {
    RSA *key = test_key(768);
    const int k = modulus_bytes(key);
    // The capacity below is too small only when p fills all k bytes. With n of 768 bits, roughly
    // one p in 128 at most has a zero top byte, so eight short draws in a row are not to be
    // expected.
    constexpr int tries = 8;
    for (int attempt = 0; attempt < tries; attempt++) {
        party user(key);
        bytes space(static_cast<std::size_t>(2 + k), sentinel);
        unsigned char *slot = space.data();
        int capacity = 2 + k - 1;
        clear_location();
        const int rc = chaum_request(user.get(), nullptr, 0, &slot, &capacity);
        if (rc > 0)
            continue; // p came out a byte shorter than n; draw again
        ASSERT_EQ(rc, TESSERA_ERR_TOO_SMALL);
        ASSERT_NE(user->value, nullptr);
        // With k = 96 the capacity is 97 and the full request 98. This also shows that a refusal
        // leaves the capacity as it was given.
        ASSERT_EQ(capacity, 2 + BN_num_bytes(user->value) - 1) << "exactly one byte short";
        EXPECT_EQ(recorded_file(), "core/buffer.cpp");
        EXPECT_EQ(user->state, CHAUM_READY);
        EXPECT_EQ(user->serial_len, CHAUM_SERIAL_LEN);
        EXPECT_NE(user->serial, nullptr);
        EXPECT_EQ(space, repeat(sentinel, space.size())) << "a refused request wrote bytes";

        // The failed attempt left a serial in the object, and the next request stores a new one
        // without releasing the old buffer, so the test takes charge of it first.
        user.keep_serial();
        out_buffer request;
        EXPECT_GT(chaum_request(user.get(), nullptr, 0, &request.data, &request.len), 0);
        EXPECT_EQ(user->state, CHAUM_REQUESTED);
        return;
    }
    FAIL() << "no request came out at the full width of n";
}

TEST(Request, ASecondRequestChangesNothing) {
    party user(test_key(768));
    ASSERT_EQ(chaum_request(user.get(), nullptr, 0, nullptr, nullptr), 1);
    BIGNUM *value = user->value;
    // Equal pointers alone would not reveal a number changed in place, so the values of p and u
    // are copied for comparison too.
    const bn_ptr p = bn_copy(user->value);
    const bn_ptr u = bn_copy(user->unblinder);
    unsigned char *serial = user->serial;
    out_buffer request;
    EXPECT_EQ(chaum_request(user.get(), nullptr, 0, &request.data, &request.len),
              TESSERA_ERR_SEQUENCE);
    EXPECT_EQ(request.data, nullptr);
    EXPECT_EQ(user->value, value);
    EXPECT_EQ(BN_cmp(user->value, p.get()), 0);
    EXPECT_EQ(BN_cmp(user->unblinder, u.get()), 0);
    EXPECT_EQ(user->serial, serial);
}

// Both objects get the same serial, so a difference between the two values of p can come only from
// the blinding. Unblinding must then lead back to one common message.
TEST(Request, EveryRequestDrawsAFreshBlindingFactor) {
    RSA *key = test_key(768);
    const bytes serial = counting_serial(CHAUM_SERIAL_LEN);
    party first(key), second(key);
    ASSERT_EQ(chaum_request(first.get(), serial.data(), CHAUM_SERIAL_LEN, nullptr, nullptr), 1);
    ASSERT_EQ(chaum_request(second.get(), serial.data(), CHAUM_SERIAL_LEN, nullptr, nullptr), 1);
    EXPECT_NE(BN_cmp(first->value, second->value), 0);
    EXPECT_NE(BN_cmp(first->unblinder, second->unblinder), 0);
    EXPECT_EQ(unblinded_message(first.get()), unblinded_message(second.get()));
}

// A nonzero bits field selects test_key(bits) and the key field is ignored; otherwise key_of(key)
// supplies the key.
struct max_serial_case {
    const char *name;
    key_kind key;
    int bits;
    int expected;
};

// Partial bytes round up: 769 bits give k = 97 and a limit of 75, one more than 768 bits. With k =
// 20 the result is -2, so the limit is not clamped at zero.
const max_serial_case max_serial_cases[] = {
    {"338_bits", key_kind::fixed_338, 0, 21},      {"768_bits", key_kind::fixed_768, 0, 74},
    {"769_bits", key_kind::none, 769, 75},         {"1024_bits", key_kind::none, 1024, 106},
    {"2048_bits", key_kind::none, 2048, 234},      {"k_41", key_kind::generated_328, 0, 19},
    {"no_serial_fits", key_kind::fake_160, 0, -2},
};

TEST(Request, MaxSerialLenIsKMinus22) {
    for (const max_serial_case &c : max_serial_cases) {
        SCOPED_TRACE(c.name);
        party obj(c.bits != 0 ? test_key(c.bits) : key_of(c.key));
        EXPECT_EQ(chaum_max_serial_len(obj.get()), c.expected);
    }
}

} // namespace
