// SPDX-License-Identifier: Apache-2.0
// Issuing, unblinding and showing: results, the order of their checks, the
// output-buffer convention, and the unblinder's single use.
#include <gtest/gtest.h>

#include "support/guarded_input.hpp"
#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

// Checks sign, unblind and show one at a time, using messages and saved states that withdraw()
// produces with a 768-bit test key. The refusal tables pair a return code with the source file
// that must record it, which tells apart checks that share a code. Several rows break two rules at
// once, so the expected answer also fixes which check comes first. Tests reach into the object to
// set its state, numbers or key directly, giving combinations that normal use would not. Expected
// signatures are computed separately with the private exponent rather than taken from the code
// under test.
constexpr unsigned char sentinel = 0xA5;
// Differs from the 7 carried by the valid messages of the refusal table, so a held number
// overwritten by a message would be noticed.
constexpr unsigned held_value = 5;

// Callers borrow the pointer and must not free it.
RSA *issuer_key() {
    return test_key(768);
}

// The issuer's modulus and exponent without its private exponent.
RSA *public_key() {
    // Built on the first call and kept until the program ends, so the pointer handed out stays
    // valid for objects that use it.
    static const rsa_ptr key =
        rsa_from(n_of(issuer_key()), e_of(issuer_key()), nullptr, nullptr, nullptr);
    return key.get();
}

// Computes x^d mod n with the test's own arithmetic. An x at or above n gives the same result as
// its residue.
bn_ptr signed_by_test(const BIGNUM *x) {
    return mod_exp(x, d_of(issuer_key()), n_of(issuer_key()));
}

// Gives the object a number without touching its state, so a test can combine any state with a
// held number. An existing number is reused, which avoids leaking it; a new one belongs to the
// object.
void hold(chaum_ctx *ctx, unsigned value) {
    if (ctx->value == nullptr)
        ctx->value = BN_new();
    BN_set_word(ctx->value, value);
}

enum class sign_key { issuer, none, public_only };

struct sign_refusal {
    const char *name;
    bool null_object;
    sign_key key;
    uint32_t state;
    bool has_value;
    // When false, a null pointer is passed, which asks sign to use the number the object holds.
    bool has_message;
    bytes message;
    int rc;
    // The file expected in the recorded location. one_byte_message and count_past_the_end both
    // give TESSERA_ERR_TOO_SMALL, but the first fails in sign itself and the second in the number
    // decoder, whose count of 5 exceeds the 2 bytes that follow.
    const char *where;
};

// In check order: the object, the state, the message, the number to sign, the key.
const sign_refusal sign_refusals[] = {
    {"null_object", true, sign_key::issuer, CHAUM_READY, false, true, number_of({0x07}),
     TESSERA_ERR_NULL, "chaum/sign.cpp"},
    {"requested_object", false, sign_key::issuer, CHAUM_REQUESTED, true, true, number_of({0x07}),
     TESSERA_ERR_SEQUENCE, "chaum/sign.cpp"},
    {"state_comes_before_the_length", false, sign_key::issuer, CHAUM_REQUESTED, false, true,
     bytes{0x00}, TESSERA_ERR_SEQUENCE, "chaum/sign.cpp"},
    {"empty_message", false, sign_key::issuer, CHAUM_READY, false, true, bytes(),
     TESSERA_ERR_TOO_SMALL, "chaum/sign.cpp"},
    {"one_byte_message", false, sign_key::issuer, CHAUM_READY, false, true, bytes{0x00},
     TESSERA_ERR_TOO_SMALL, "chaum/sign.cpp"},
    {"count_past_the_end", false, sign_key::issuer, CHAUM_READY, true, true,
     bytes{0x00, 0x05, 0x01, 0x02}, TESSERA_ERR_TOO_SMALL, "core/encode.cpp"},
    {"no_message_and_no_value", false, sign_key::issuer, CHAUM_READY, false, false, bytes(),
     TESSERA_ERR_NULL, "chaum/sign.cpp"},
    {"message_comes_before_the_key", false, sign_key::none, CHAUM_READY, false, true, bytes{0x00},
     TESSERA_ERR_TOO_SMALL, "chaum/sign.cpp"},
    {"object_without_key", false, sign_key::none, CHAUM_READY, false, true, number_of({0x07}),
     TESSERA_ERR_NULL, "chaum/sign.cpp"},
    {"key_without_d", false, sign_key::public_only, CHAUM_READY, true, false, bytes(),
     TESSERA_ERR_KEY_TOO_SMALL, "chaum/sign.cpp"},
};

// The order shows in rows with two defects. A requested object given a one-byte message must
// answer TESSERA_ERR_SEQUENCE, so the state is checked before the length; the same message on an
// object without a key must answer TESSERA_ERR_TOO_SMALL, so the message is checked before the
// key.
TEST(Sign, RefusalsInCheckOrderWriteNothing) {
    for (const sign_refusal &c : sign_refusals) {
        SCOPED_TRACE(c.name);
        clear_location();
        RSA *key = c.key == sign_key::issuer        ? issuer_key()
                   : c.key == sign_key::public_only ? public_key()
                                                    : nullptr;
        party issuer(key);
        issuer->state = c.state;
        if (c.has_value)
            hold(issuer.get(), held_value);
        const guarded_input message(c.message);
        out_buffer signature;
        EXPECT_EQ(chaum_sign(c.null_object ? nullptr : issuer.get(),
                             c.has_message ? message.data() : nullptr,
                             static_cast<uint32_t>(message.size()), &signature.data,
                             &signature.len),
                  c.rc);
        EXPECT_EQ(recorded_file(), c.where);
        // No buffer may be allocated for a refused signature.
        EXPECT_EQ(signature.data, nullptr);
        EXPECT_EQ(issuer->state, c.state);
        // Applies to requested_object, count_past_the_end and key_without_d. In the second, a
        // message that fails to decode must not have replaced the 5 already held.
        if (c.has_value && c.rc != TESSERA_ERR_NULL) {
            EXPECT_TRUE(BN_is_word(issuer->value, held_value)) << "the held number changed";
        }
    }
}

TEST(Sign, SignsZeroAsTheEmptyNumber) {
    party issuer(issuer_key());
    // A count of 0 with no bytes after it. Zero raised to d is zero, so the signature has the same
    // two bytes.
    const bytes zero = {0x00, 0x00};
    out_buffer signature;
    EXPECT_EQ(chaum_sign(issuer.get(), zero.data(), 2, &signature.data, &signature.len), 2);
    EXPECT_EQ(signature.get(), zero);
    EXPECT_TRUE(BN_is_zero(issuer->value));
}

TEST(Sign, WithoutAnOutputAddressReturnsTheBytesRead) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    const bn_ptr p = bn_from(bytes(w.request.begin() + 2, w.request.end()));
    // The three extra bytes make the buffer longer than the request, so a result equal to the
    // buffer's size would be caught.
    const bytes followed = cat({w.request, {0xEE, 0xEE, 0xEE}});
    party issuer(issuer_key());
    EXPECT_EQ(chaum_sign(issuer.get(), followed.data(), static_cast<uint32_t>(followed.size()),
                         nullptr, nullptr),
              static_cast<int>(w.request.size()));
    // Without an output address the signature is still computed and left in the object as its held
    // number.
    EXPECT_EQ(BN_cmp(issuer->value, signed_by_test(p.get()).get()), 0);
    EXPECT_EQ(issuer->state, CHAUM_READY);

    // Without a message the number held is signed again: p^(d*d).
    EXPECT_EQ(chaum_sign(issuer.get(), nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(BN_cmp(issuer->value, signed_by_test(signed_by_test(p.get()).get()).get()), 0);
}

TEST(Sign, ANumberNotBelowNIsSignedModuloN) {
    const bn_ptr x = bn_hex("123456789ABCDEF");
    const bn_ptr x_plus_n = add(x.get(), n_of(issuer_key()));
    const bytes request = number(x_plus_n.get());
    party issuer(issuer_key());
    out_buffer signature;
    ASSERT_GT(chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()),
                         &signature.data, &signature.len),
              0);
    // x + n and x are the same residue, so their signatures match. The issuer does not refuse
    // numbers at or above n.
    EXPECT_EQ(signature.get(), number(signed_by_test(x.get()).get()));
}

TEST(Sign, FollowsTheOutputBufferConvention) {
    const bn_ptr x = bn_hex("CAFE");
    const bytes request = number(x.get());
    const bytes expected = number(signed_by_test(x.get()).get());
    const int need = static_cast<int>(expected.size());
    // Four spare bytes follow the signature, so a write past its end hits a sentinel and not
    // foreign memory.
    bytes space(expected.size() + 4, sentinel);
    unsigned char *slot = space.data();
    party issuer(issuer_key());

    clear_location();
    // One byte too few: the refusal must come from the shared buffer code and leave the whole
    // space as it was, including the part that would have fitted.
    int capacity = need - 1;
    EXPECT_EQ(chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()), &slot,
                         &capacity),
              TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(recorded_file(), "core/buffer.cpp");
    EXPECT_EQ(space, repeat(sentinel, space.size())) << "a refused signature wrote bytes";

    capacity = need;
    EXPECT_EQ(chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()), &slot,
                         &capacity),
              need);
    EXPECT_EQ(capacity, need);
    EXPECT_EQ(bytes(space.begin(), space.begin() + need), expected);
    // The first byte after the signature must still be the sentinel.
    EXPECT_EQ(space[expected.size()], sentinel);

    // Wipes the previous signature; otherwise a call that wrote nothing would pass the next
    // comparison on the old bytes.
    std::fill(space.begin(), space.end(), sentinel);
    // With no length address the caller states no capacity, so the space must already be large
    // enough. The signature is written in full.
    EXPECT_EQ(chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()), &slot,
                         nullptr),
              need);
    EXPECT_EQ(bytes(space.begin(), space.begin() + need), expected);

    // An empty out_buffer offers no space, so the call allocates the output and reports its
    // length.
    out_buffer allocated;
    EXPECT_EQ(chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()),
                         &allocated.data, &allocated.len),
              need);
    EXPECT_EQ(allocated.len, need);
    EXPECT_EQ(allocated.get(), expected);
}

// A user object in CHAUM_REQUESTED, loaded from a withdrawal's saved state.
class RequestedUser : public ::testing::Test {
  protected:
    void SetUp() override {
        w_ = withdraw(issuer_key(), nullptr);
        // A successful load returns the number of bytes read, here the whole state. If an
        // assertion fails in SetUp, the test body is not run.
        ASSERT_EQ(
            chaum_load(user_.get(), w_.user_state.data(), static_cast<int>(w_.user_state.size())),
            static_cast<int>(w_.user_state.size()));
        ASSERT_EQ(user_->state, CHAUM_REQUESTED);
        ASSERT_NE(user_->unblinder, nullptr);
    }

    // The signature and credential in here belong to the request behind user_'s state, so they fit
    // that user's unblinder and no other withdrawal should be mixed in.
    withdrawal w_;
    party user_{issuer_key()};
};

// What is done to a freshly loaded requested object before the call. holding_without_unblinder
// imitates the object after a successful unblind, while holding_with_both has a wrong state as its
// sole defect.
enum class damage {
    none,
    no_value,
    no_unblinder,
    ready,
    holding_without_unblinder,
    holding_with_both,
    state_7,
    no_key,
};

enum class answer { signature, one_byte, count_past_the_end };

struct unblind_case {
    const char *name;
    damage before;
    answer message;
    int rc;
    // Equal to the state the object had when the call began, in every row: a refusal releases the
    // unblinder but does not move the state.
    uint32_t state_after;
    const char *where;
};

// In check order: the numbers, the state, the message, the key.
const unblind_case unblind_cases[] = {
    {"value_missing", damage::no_value, answer::signature, TESSERA_ERR_NULL, CHAUM_REQUESTED,
     "chaum/unblind.cpp"},
    {"unblinder_missing", damage::no_unblinder, answer::signature, TESSERA_ERR_NULL,
     CHAUM_REQUESTED, "chaum/unblind.cpp"},
    {"holding_after_an_unblind", damage::holding_without_unblinder, answer::signature,
     TESSERA_ERR_NULL, CHAUM_HOLDS_CREDENTIAL, "chaum/unblind.cpp"},
    {"ready_with_both_numbers", damage::ready, answer::signature, TESSERA_ERR_SEQUENCE, CHAUM_READY,
     "chaum/unblind.cpp"},
    {"holding_with_both_numbers", damage::holding_with_both, answer::signature,
     TESSERA_ERR_SEQUENCE, CHAUM_HOLDS_CREDENTIAL, "chaum/unblind.cpp"},
    {"state_7_with_both_numbers", damage::state_7, answer::signature, TESSERA_ERR_SEQUENCE, 7,
     "chaum/unblind.cpp"},
    {"one_byte_message", damage::none, answer::one_byte, TESSERA_ERR_TOO_SMALL, CHAUM_REQUESTED,
     "chaum/unblind.cpp"},
    {"count_past_the_end", damage::none, answer::count_past_the_end, TESSERA_ERR_TOO_SMALL,
     CHAUM_REQUESTED, "core/encode.cpp"},
    {"object_without_key", damage::no_key, answer::signature, TESSERA_ERR_NULL, CHAUM_REQUESTED,
     "chaum/unblind.cpp"},
};

// Returns the real signature or a malformed message. The count 0x0060 announces 96 bytes, the size
// of a 768-bit number, but a single byte follows, so the length check passes and the decoder has
// to refuse it.
bytes message_for(answer a, const bytes &signature) {
    switch (a) {
    case answer::signature:
        break;
    case answer::one_byte:
        return {0x01};
    case answer::count_past_the_end:
        return {0x00, 0x60, 0x01};
    }
    return signature;
}

void apply(chaum_ctx *ctx, damage d) {
    switch (d) {
    case damage::none:
        break;
    case damage::no_value:
        BN_free(ctx->value);
        // The pointer is cleared along with the free, because the object releases its numbers
        // again when it is destroyed.
        ctx->value = nullptr;
        break;
    case damage::no_unblinder:
        BN_free(ctx->unblinder);
        ctx->unblinder = nullptr;
        break;
    case damage::ready:
        ctx->state = CHAUM_READY;
        break;
    case damage::holding_without_unblinder:
        BN_free(ctx->unblinder);
        ctx->unblinder = nullptr;
        ctx->state = CHAUM_HOLDS_CREDENTIAL;
        break;
    case damage::holding_with_both:
        ctx->state = CHAUM_HOLDS_CREDENTIAL;
        break;
    case damage::state_7:
        ctx->state = 7;
        break;
    case damage::no_key:
        // The key is not freed here, just detached. The test puts the same key back, so the object
        // ends with the one it started with.
        ctx->key = nullptr;
        break;
    }
}

TEST(Unblind, RefusalsInCheckOrderReleaseTheUnblinder) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    for (const unblind_case &c : unblind_cases) {
        SCOPED_TRACE(c.name);
        party user(issuer_key());
        // Each case loads the object anew, since the previous call has used up the unblinder.
        ASSERT_GT(
            chaum_load(user.get(), w.user_state.data(), static_cast<int>(w.user_state.size())), 0);
        apply(user.get(), c.before);
        clear_location();
        const guarded_input message(message_for(c.message, w.signature));
        EXPECT_EQ(chaum_unblind(user.get(), message.data(), static_cast<uint32_t>(message.size())),
                  c.rc);
        EXPECT_EQ(recorded_file(), c.where);
        // Holds even for refusals decided before the message is looked at, such as a wrong state
        // or a missing value.
        EXPECT_EQ(user->unblinder, nullptr);
        EXPECT_EQ(user->state, c.state_after);
        // Key and state are repaired so that neither can cause the second refusal. With a valid
        // signature at hand, TESSERA_ERR_NULL then comes from the missing numbers.
        user->key = issuer_key();
        user->state = CHAUM_REQUESTED;
        EXPECT_EQ(chaum_unblind(user.get(), w.signature.data(),
                                static_cast<uint32_t>(w.signature.size())),
                  TESSERA_ERR_NULL)
            << "the unblinder is used at most once";
    }
}

TEST_F(RequestedUser, NullObjectIsRefused) {
    EXPECT_EQ(
        chaum_unblind(nullptr, w_.signature.data(), static_cast<uint32_t>(w_.signature.size())),
        TESSERA_ERR_NULL);
}

TEST_F(RequestedUser, SuccessReturnsTheBytesReadAndReleasesTheUnblinder) {
    // Two trailing bytes separate the bytes read from the bytes offered.
    const bytes followed = cat({w_.signature, {0x00, 0x00}});
    EXPECT_EQ(chaum_unblind(user_.get(), followed.data(), static_cast<uint32_t>(followed.size())),
              static_cast<int>(w_.signature.size()));
    EXPECT_EQ(user_->state, CHAUM_HOLDS_CREDENTIAL);
    EXPECT_EQ(user_->unblinder, nullptr);
    EXPECT_EQ(number(user_->value), w_.credential) << "the same signature, the same credential";
    // A second attempt answers TESSERA_ERR_NULL, not TESSERA_ERR_SEQUENCE, because the missing
    // unblinder is noticed before the state.
    EXPECT_EQ(
        chaum_unblind(user_.get(), w_.signature.data(), static_cast<uint32_t>(w_.signature.size())),
        TESSERA_ERR_NULL);
}

TEST_F(RequestedUser, WithoutAMessageTheHeldNumberIsUnblinded) {
    // Both numbers are copied first: the call replaces the value and frees the unblinder.
    const bn_ptr held = bn_copy(user_->value);
    const bn_ptr u = bn_copy(user_->unblinder);
    // The result is 1 since no message was read; the held number takes the place of the signature
    // and is multiplied by the unblinder modulo n.
    EXPECT_EQ(chaum_unblind(user_.get(), nullptr, 0), 1);
    EXPECT_EQ(user_->state, CHAUM_HOLDS_CREDENTIAL);
    EXPECT_EQ(BN_cmp(user_->value, mod_mul(held.get(), u.get(), n_of(issuer_key())).get()), 0);
}

TEST_F(RequestedUser, ASavedRequestedStateCanBeUnblindedAgainAfterAFailure) {
    // Offering one byte of the signature is refused, yet it costs user_ its unblinder. The saved
    // bytes still contain one, so a second object can finish the withdrawal.
    EXPECT_EQ(chaum_unblind(user_.get(), w_.signature.data(), 1), TESSERA_ERR_TOO_SMALL);
    party again(issuer_key());
    ASSERT_GT(chaum_load(again.get(), w_.user_state.data(), static_cast<int>(w_.user_state.size())),
              0);
    EXPECT_EQ(
        chaum_unblind(again.get(), w_.signature.data(), static_cast<uint32_t>(w_.signature.size())),
        static_cast<int>(w_.signature.size()));
    EXPECT_EQ(chaum_verify(again.get(), nullptr, 0), 1);
}

struct show_null_case {
    const char *name;
    bool null_object;
    uint32_t state;
};

const show_null_case show_null_cases[] = {
    {"null_object", true, CHAUM_READY},
    {"empty", false, CHAUM_EMPTY},
    {"ready", false, CHAUM_READY},
    {"requested", false, CHAUM_REQUESTED},
    {"holding", false, CHAUM_HOLDS_CREDENTIAL},
    {"state_7", false, 7},
};

// Without an address there is nothing to write, so show answers 1 before it looks at the object,
// its number or its state.
TEST(Show, NullOutputAddressReturns1WhateverTheState) {
    for (const show_null_case &c : show_null_cases) {
        SCOPED_TRACE(c.name);
        party obj(issuer_key());
        obj->state = c.state;
        int len = 0;
        EXPECT_EQ(chaum_show(c.null_object ? nullptr : obj.get(), nullptr, &len), 1);
        EXPECT_FALSE(location_recorded());
        EXPECT_EQ(obj->state, c.state);
    }
}

struct show_refusal {
    const char *name;
    bool null_object;
    uint32_t state;
    bool has_value;
    int rc;
};

// value_comes_before_the_state has both defects, a missing number and a wrong state, and must
// report the missing number. The last two rows do hold a number and so reach the state check.
const show_refusal show_refusals[] = {
    {"null_object", true, CHAUM_HOLDS_CREDENTIAL, true, TESSERA_ERR_NULL},
    {"holding_without_value", false, CHAUM_HOLDS_CREDENTIAL, false, TESSERA_ERR_NULL},
    {"value_comes_before_the_state", false, CHAUM_REQUESTED, false, TESSERA_ERR_NULL},
    {"requested", false, CHAUM_REQUESTED, true, TESSERA_ERR_SEQUENCE},
    {"ready_with_a_value", false, CHAUM_READY, true, TESSERA_ERR_SEQUENCE},
};

TEST(Show, RefusalsInCheckOrderWriteNothing) {
    for (const show_refusal &c : show_refusals) {
        SCOPED_TRACE(c.name);
        clear_location();
        party obj(issuer_key());
        obj->state = c.state;
        // A new object holds no number, so rows without a value need no further preparation.
        if (c.has_value)
            hold(obj.get(), held_value);
        out_buffer shown;
        EXPECT_EQ(chaum_show(c.null_object ? nullptr : obj.get(), &shown.data, &shown.len), c.rc);
        EXPECT_EQ(recorded_file(), "chaum/show.cpp");
        EXPECT_EQ(shown.data, nullptr);
    }
}

TEST(Show, FollowsTheOutputBufferConventionAndChangesNothing) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    party holder(issuer_key());
    ASSERT_GT(
        chaum_load(holder.get(), w.holder_state.data(), static_cast<int>(w.holder_state.size())),
        0);
    const int need = static_cast<int>(w.credential.size());
    bytes space(w.credential.size() + 4, sentinel);
    unsigned char *slot = space.data();

    clear_location();
    // The same sequence as for sign: one byte short, then exact, with sentinels showing what was
    // written.
    int capacity = need - 1;
    EXPECT_EQ(chaum_show(holder.get(), &slot, &capacity), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(recorded_file(), "core/buffer.cpp");
    EXPECT_EQ(space, repeat(sentinel, space.size())) << "a refused show wrote bytes";

    capacity = need;
    EXPECT_EQ(chaum_show(holder.get(), &slot, &capacity), need);
    EXPECT_EQ(capacity, need);
    EXPECT_EQ(bytes(space.begin(), space.begin() + need), w.credential);
    EXPECT_EQ(space[w.credential.size()], sentinel);

    out_buffer first, second;
    EXPECT_EQ(chaum_show(holder.get(), &first.data, &first.len), need);
    EXPECT_EQ(first.len, need);
    // Allocation also works without a length address, but then the caller has to know the size.
    // The comparison below therefore uses need instead of a reported length.
    EXPECT_EQ(chaum_show(holder.get(), &second.data, nullptr), need);
    EXPECT_EQ(first.get(), w.credential);
    EXPECT_EQ(bytes(second.data, second.data + need), w.credential);
    // Showing twice gave equal bytes and left the state alone, so a credential can be shown again.
    EXPECT_EQ(holder->state, CHAUM_HOLDS_CREDENTIAL);
    // A credential is a two-byte count and a number below n, at most 2 + 96 = 98 bytes for a
    // 768-bit key. The bound is not an equality because a smaller number takes fewer bytes.
    EXPECT_LE(need, 2 + modulus_bytes(issuer_key()));
}

} // namespace
