// SPDX-License-Identifier: Apache-2.0
// Every reader of outside bytes against inputs cut short and inputs that claim
// or carry more than they should. Each input sits in an allocation of exactly
// its length, so a read past the end shows under a sanitizer.
#include <gtest/gtest.h>

#include "support/guarded_input.hpp"
#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

// The most a two-byte count can state, 0xFFFF.
constexpr std::size_t largest_count = 65535;

RSA *issuer_key() {
    return test_key(768);
}

// Each call loads into a new object, so nothing left by an earlier load can affect the result. The
// buffer and the length passed are both len, and a load that succeeds returns the bytes it read.
int load_prefix(const bytes &state, std::size_t len) {
    party obj(issuer_key());
    const guarded_input in(state, len);
    return chaum_load(obj.get(), in.data(), static_cast<int>(len));
}

TEST(Truncation, EveryPrefixOfASavedStateIsCorrupt) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    const bytes t = {0x42, 0x43};
    // The last two states are built by hand to reach forms a withdrawal does not give. The zero
    // one is 1 + 2 + 2 + 4 = 9 bytes, so lengths 0 to 8 must fail and 9 must load.
    const struct {
        const char *name;
        bytes state;
    } states[] = {
        {"requested", w.user_state},
        {"holding_with_serial", w.holder_state},
        {"holding_without_serial", cat({{CHAUM_HOLDS_CREDENTIAL}, number_of(t), {0x00}})},
        {"requested_zero_numbers_empty_serial",
         cat({{CHAUM_REQUESTED}, be16(0), be16(0), be32(0)})},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.name);
        for (std::size_t len = 0; len < s.state.size(); len++)
            ASSERT_EQ(load_prefix(s.state, len), TESSERA_ERR_CORRUPT) << "prefix of " << len;
        // The whole state has to load, or the prefixes might have been refused for some reason
        // other than being short.
        EXPECT_EQ(load_prefix(s.state, s.state.size()), static_cast<int>(s.state.size()));
    }
}

// The lengths passed to chaum_load are true here, and only a count inside the state overstates: 3
// where 2 bytes follow, or 65535 where 40 do. The serial lengths from 2^31 up matter because a
// signed 32-bit reading makes them negative, and 0xFFFFFFFF becomes -1, which would slip under a
// signed comparison with the bytes left.
TEST(Truncation, SavedStatesClaimingMoreThanTheyHoldAreCorrupt) {
    const bytes serial(CHAUM_SERIAL_LEN, 0x77);
    const bytes numbers = cat({{CHAUM_REQUESTED}, number_of({0x05}), number_of({0x07})});
    const struct {
        const char *name;
        bytes state;
    } cases[] = {
        {"largest_number_count", cat({{CHAUM_REQUESTED}, be16(0xFFFF), repeat(0x01, 40)})},
        {"unblinder_count_one_past_the_end",
         cat({{CHAUM_REQUESTED}, number_of({0x05}), be16(3), {0x01, 0x02}})},
        {"serial_length_one_past_the_end", cat({numbers, be32(21), serial})},
        {"serial_length_2_31_minus_1", cat({numbers, be32(0x7FFFFFFF), serial})},
        {"serial_length_2_31", cat({numbers, be32(0x80000000), serial})},
        {"serial_length_2_32_minus_1", cat({numbers, be32(0xFFFFFFFF), serial})},
        {"holding_serial_length_2_32_minus_1",
         cat({{CHAUM_HOLDS_CREDENTIAL}, number_of({0x05}), {0x01}, be32(0xFFFFFFFF), serial})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_prefix(c.state, c.state.size()), TESSERA_ERR_CORRUPT);
    }
}

TEST(Truncation, ANumberOfTheLargestCountLoadsWhole) {
    const bytes huge = repeat(0xFF, largest_count);
    const bytes state = cat({{CHAUM_HOLDS_CREDENTIAL}, number_of(huge), {0x00}});
    party obj(issuer_key());
    const guarded_input in(state);
    ASSERT_EQ(chaum_load(obj.get(), in.data(), static_cast<int>(in.size())),
              static_cast<int>(state.size()));
    // Loading does not reduce the number modulo n, which is only 96 bytes wide. The top byte is
    // 0xFF, so BN_num_bytes counts all 65535.
    EXPECT_EQ(BN_num_bytes(obj->value), static_cast<int>(largest_count));
}

// One issuer takes every refused prefix and then the whole request, so a refusal must leave it
// able to sign. The final signature equals the earlier one because the same request under the same
// key gives the same result.
TEST(Truncation, EveryPrefixOfARequestIsTooSmallForSign) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    party issuer(issuer_key());
    for (std::size_t len = 0; len < w.request.size(); len++) {
        const guarded_input in(w.request, len);
        out_buffer signature;
        ASSERT_EQ(chaum_sign(issuer.get(), in.data(), static_cast<uint32_t>(len), &signature.data,
                             &signature.len),
                  TESSERA_ERR_TOO_SMALL)
            << "prefix of " << len;
        // A refused call must not hand out a buffer.
        ASSERT_EQ(signature.data, nullptr);
    }
    const guarded_input whole(w.request);
    out_buffer signature;
    // EXPECT_EQ binds signature.len by reference, so the comparison uses the value that the call
    // has stored.
    EXPECT_EQ(chaum_sign(issuer.get(), whole.data(), static_cast<uint32_t>(whole.size()),
                         &signature.data, &signature.len),
              signature.len);
    EXPECT_EQ(signature.get(), w.signature);
}

TEST(Truncation, EveryPrefixOfASignatureIsTooSmallForUnblind) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    for (std::size_t len = 0; len < w.signature.size(); len++) {
        // A new object is loaded for each prefix because a refused signature still costs the
        // object its unblinder, as the last check in the loop shows. Its state stays
        // CHAUM_REQUESTED all the same.
        party user(issuer_key());
        ASSERT_GT(
            chaum_load(user.get(), w.user_state.data(), static_cast<int>(w.user_state.size())), 0);
        const guarded_input in(w.signature, len);
        ASSERT_EQ(chaum_unblind(user.get(), in.data(), static_cast<uint32_t>(len)),
                  TESSERA_ERR_TOO_SMALL)
            << "prefix of " << len;
        ASSERT_EQ(user->state, CHAUM_REQUESTED);
        ASSERT_EQ(user->unblinder, nullptr);
    }
}

// The same verifier is used throughout. A short credential must leave no serial behind in it, and
// it must still accept the whole credential at the end.
TEST(Truncation, EveryPrefixOfACredentialIsTooSmallForVerify) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    party verifier(issuer_key());
    for (std::size_t len = 0; len < w.credential.size(); len++) {
        const guarded_input in(w.credential, len);
        ASSERT_EQ(chaum_verify(verifier.get(), in.data(), static_cast<uint32_t>(len)),
                  TESSERA_ERR_TOO_SMALL)
            << "prefix of " << len;
        ASSERT_EQ(verifier->serial, nullptr);
    }
    const guarded_input whole(w.credential);
    EXPECT_EQ(chaum_verify(verifier.get(), whole.data(), static_cast<uint32_t>(whole.size())),
              static_cast<int>(whole.size()));
}

TEST(Truncation, AMessageClaimingTheLargestCountIsTooSmall) {
    const withdrawal w = withdraw(issuer_key(), nullptr);
    // 102 bytes in all: the count states 65535 and 100 follow.
    const bytes claim = cat({be16(0xFFFF), repeat(0x5A, 100)});
    const guarded_input in(claim);
    const auto len = static_cast<uint32_t>(in.size());

    party issuer(issuer_key());
    EXPECT_EQ(chaum_sign(issuer.get(), in.data(), len, nullptr, nullptr), TESSERA_ERR_TOO_SMALL);
    party user(issuer_key());
    // Unblinding needs a requested state, so one is loaded first. That way the short message is
    // what gets refused, and not the order of calls.
    ASSERT_GT(chaum_load(user.get(), w.user_state.data(), static_cast<int>(w.user_state.size())),
              0);
    EXPECT_EQ(chaum_unblind(user.get(), in.data(), len), TESSERA_ERR_TOO_SMALL);
    party verifier(issuer_key());
    EXPECT_EQ(chaum_verify(verifier.get(), in.data(), len), TESSERA_ERR_TOO_SMALL);
}

// Numbers far wider than n are read whole and reduced by the arithmetic.
TEST(Truncation, NumbersOfTheLargestCountAreReadWhole) {
    RSA *key = issuer_key();
    const BIGNUM *n = n_of(key);
    const withdrawal w = withdraw(key, nullptr);
    const bytes huge = repeat(0xFF, largest_count);
    const bytes message = number_of(huge);
    const guarded_input in(message);
    const auto len = static_cast<uint32_t>(in.size());
    // The same number held apart from the library, for computing the results expected below.
    const bn_ptr x = bn_from(huge);

    party issuer(key);
    out_buffer signature;
    EXPECT_EQ(chaum_sign(issuer.get(), in.data(), len, &signature.data, &signature.len),
              signature.len);
    EXPECT_EQ(signature.get(), number(mod_exp(x.get(), d_of(key), n).get()));

    party user(key);
    ASSERT_GT(chaum_load(user.get(), w.user_state.data(), static_cast<int>(w.user_state.size())),
              0);
    // Copied before the call because chaum_unblind does not reliably leave the unblinder in place,
    // as the prefix test above shows.
    const bn_ptr u = bn_copy(user->unblinder);
    // The return value counts the bytes read, 2 + 65535 = 65537, so the number was not cut to the
    // width of n.
    EXPECT_EQ(chaum_unblind(user.get(), in.data(), len), static_cast<int>(len));
    EXPECT_EQ(BN_cmp(user->value, mod_mul(x.get(), u.get(), n).get()), 0);

    party verifier(key);
    // The number is all there, so the error is not TESSERA_ERR_TOO_SMALL. As a credential it is
    // refused because t has to be below n, whereas signing and unblinding reduce it.
    EXPECT_EQ(chaum_verify(verifier.get(), in.data(), len), TESSERA_ERR_BAD_PADDING);
}

} // namespace
