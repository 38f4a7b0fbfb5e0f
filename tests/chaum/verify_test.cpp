// SPDX-License-Identifier: Apache-2.0
// Verification: every rule of the padded message on messages the issuer has
// really signed, the serial rule, and the order of the refusals.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/guarded_input.hpp"
#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

// Size of the digest that closes a padded message. Together with the lead byte 0x01 and the 0x00
// separator it makes the 22 bytes that a message needs besides its serial, which is where k - 22
// below comes from.
constexpr std::size_t digest_len = 20;

// At 768 bits the modulus takes k = 96 bytes, the width used in the worked numbers below.
RSA *issuer_key() {
    return test_key(768);
}

// Bytes count up from first, so serials with the same first are prefixes of one another:
// serial_of(20) is the start of serial_of(21). The serial rule test relies on that to vary length
// alone. No byte used here is 0x00 or 0xFF, so a serial can't be taken for a separator or for part
// of the run.
bytes serial_of(std::size_t len, unsigned char first = 0x40) {
    bytes serial(len);
    for (std::size_t i = 0; i < len; i++)
        serial[i] = static_cast<unsigned char>(first + i);
    return serial;
}

// The result is handed back as it stands: the credential's size when accepted, 0 when the digest
// does not match, otherwise an error code.
int verify(chaum_ctx *ctx, const bytes &cred) {
    const guarded_input in(cred);
    return chaum_verify(ctx, in.data(), static_cast<uint32_t>(in.size()));
}

// Messages of k bytes, each signed by the issuer as it stands. The valid one
// ends in a 20-byte serial and its digest, the separator just before them.
constexpr std::size_t valid_serial_len = 20;

// Index of the separator in a message from valid_20, and in no other layout. For k = 96 it is 96 -
// 20 - 20 - 1 = 55: the run fills 1 to 54, the serial 56 to 75, the digest 76 to 95.
std::size_t separator_at(int k) {
    return static_cast<std::size_t>(k) - digest_len - valid_serial_len - 1;
}

bytes valid_20(int k) {
    return padded_message(k, serial_of(valid_serial_len));
}
// The 22 bytes left over are lead byte, separator and digest, so the run has length zero. For k =
// 96 the serial has 74 bytes and the separator sits at index 1.
bytes longest_serial(int k) {
    return padded_message(k, serial_of(static_cast<std::size_t>(k - 22)));
}
// One byte under the shortest serial accepted here, with a matching digest, so that the length is
// the sole reason to refuse it.
bytes serial_19(int k) {
    return padded_message(k, serial_of(19));
}
bytes empty_serial(int k) {
    return padded_message(k, {});
}
// Holds no 0x00 at all, so there is no separator to end the run.
bytes all_ff(int k) {
    return filled(k, {0x01}, {});
}
// The separator is present but nothing follows it, not even room for a digest. The expected answer
// is a serial that is too small, not bad padding.
bytes separator_as_last_byte(int k) {
    return filled(k, {0x01}, {0x00});
}
// The modulus has 768 bits, so its top byte is at least 0x80 and this message still lies below n.
// Signing and recovering it gives back the same bytes, wrong lead byte included.
bytes lead_byte_02(int k) {
    bytes m = valid_20(k);
    m[0] = 0x02;
    return m;
}
// A well-formed message of k - 1 bytes behind a zero byte. Its value alone would look right at 95
// bytes; it fails because 0x01 has to be the first of all k bytes.
bytes one_byte_short(int k) {
    return cat({{0x00}, padded_message(k - 1, serial_of(20))});
}
// The run now ends in 0x01 where 0x00 is required, and no serial byte is zero either.
bytes separator_missing(int k) {
    bytes m = valid_20(k);
    m[separator_at(k)] = 0x01;
    return m;
}
// Index 2 lies inside the run, which spans 1 to 54 for k = 96, so the run stops at a byte that is
// neither 0xFF nor the separator.
bytes run_broken_by_fe(int k) {
    bytes m = valid_20(k);
    m[2] = 0xFE;
    return m;
}
// For k = 96 this changes index 55 + 10 = 65, a byte inside the serial. The layout stays correct
// and the digest no longer matches.
bytes serial_byte_flipped(int k) {
    bytes m = valid_20(k);
    m[separator_at(k) + valid_serial_len / 2] ^= 0x01;
    return m;
}
bytes digest_byte_flipped(int k) {
    bytes m = valid_20(k);
    m.back() ^= 0x80;
    return m;
}

// Messages are given as functions because k is known only once the test has its key.
struct message_case {
    const char *name;
    bytes (*message)(int k);
    int rc; // 1 stands for "accepted"
};

// An rc of 0 is kept apart from the error codes: the message is well formed, but its digest does
// not belong to its serial.
const message_case message_cases[] = {
    {"serial_of_20_bytes", valid_20, 1},
    {"serial_of_k_minus_22_bytes_and_no_ff_run", longest_serial, 1},
    {"serial_of_19_bytes", serial_19, TESSERA_ERR_SERIAL_TOO_SMALL},
    {"empty_serial", empty_serial, TESSERA_ERR_SERIAL_TOO_SMALL},
    {"separator_as_the_last_byte", separator_as_last_byte, TESSERA_ERR_SERIAL_TOO_SMALL},
    {"0x01_then_only_0xff", all_ff, TESSERA_ERR_BAD_PADDING},
    {"lead_byte_02", lead_byte_02, TESSERA_ERR_BAD_PADDING},
    {"message_one_byte_narrower_than_n", one_byte_short, TESSERA_ERR_BAD_PADDING},
    {"separator_missing", separator_missing, TESSERA_ERR_BAD_PADDING},
    {"ff_run_broken_by_fe", run_broken_by_fe, TESSERA_ERR_BAD_PADDING},
    {"one_serial_byte_flipped", serial_byte_flipped, 0},
    {"one_digest_byte_flipped", digest_byte_flipped, 0},
};

TEST(Verify, AppliesEachRuleOfThePaddedMessage) {
    RSA *key = issuer_key();
    const int k = modulus_bytes(key);
    for (const message_case &c : message_cases) {
        SCOPED_TRACE(c.name);
        // Messages that break a rule are signed too, so a refusal comes from the message recovered
        // from the credential and not from a bad signature.
        const bytes m = c.message(k);
        const bytes cred = credential_for(key, m);
        // A new verifier for each case, since one that had accepted a message would hold its
        // serial and could refuse the next for a mismatch.
        party verifier(key);
        // Cleared after the signing and right before the call, so that a recorded site can only
        // come from this verification.
        clear_location();
        const int rc = verify(verifier.get(), cred);
        if (c.rc == 1) {
            // Success with input is reported as the number of bytes read, not as 1.
            EXPECT_EQ(rc, static_cast<int>(cred.size()));
            EXPECT_FALSE(location_recorded());
            // Start of the serial, worked back from the end by the length the verifier adopted.
            // With k = 96, 20 bytes start at 96 - 20 - 20 = 56 and 74 bytes start at 2.
            const std::size_t serial_at = static_cast<std::size_t>(k) - digest_len -
                                          static_cast<std::size_t>(verifier->serial_len);
            EXPECT_EQ(verifier.serial(), bytes(m.begin() + static_cast<std::ptrdiff_t>(serial_at),
                                               m.end() - digest_len));
            continue;
        }
        EXPECT_EQ(rc, c.rc);
        // A refused message must not leave its serial behind in a verifier that had none.
        EXPECT_EQ(verifier->serial, nullptr);
        if (c.rc == 0) {
            EXPECT_FALSE(location_recorded()) << "a check that did not hold recorded a site";
        } else {
            EXPECT_EQ(recorded_file(), "chaum/padding.cpp");
        }
        EXPECT_EQ(verifier->state, CHAUM_READY);
    }
}

// t and t + n would verify alike without the bound, which verification applies
// before any arithmetic; numbers of more bytes than n fail there too, zero and
// an arbitrary number in the padding's rules.
TEST(Verify, RefusesNumbersThatAreNoCredentialAsBadPadding) {
    RSA *key = issuer_key();
    const BIGNUM *n = n_of(key);
    const auto k = static_cast<unsigned>(modulus_bytes(key));
    const withdrawal w = withdraw(key, nullptr);
    // Skips the 2-byte count in front of the number.
    const bn_ptr t = bn_from(bytes(w.credential.begin() + 2, w.credential.end()));
    const bn_ptr one = bn_hex("1");
    const bn_ptr arbitrary = bn_hex("5DEECE66D0123456789ABCDEF0FEDCBA9876543210");
    const char *const bound = "chaum/verify.cpp";
    const char *const padding = "chaum/padding.cpp";
    // Cases differ in where they are stopped. The widest is 0x01 followed by k zero bytes, which
    // needs k + 1 bytes and so exceeds n. Zero passes the bound, but zero to the power e is zero,
    // which lacks the lead byte 0x01.
    const struct {
        const char *name;
        bytes cred;
        const char *where;
    } cases[] = {
        {"t_equal_to_n", number(n), bound},
        {"n_plus_1", number(add(n, one.get()).get()), bound},
        {"valid_t_plus_n", number(add(t.get(), n).get()), bound},
        {"one_byte_wider_than_n", cat({be16(k + 1), {0x01}, repeat(0x00, k)}), bound},
        {"zero", {0x00, 0x00}, padding},
        {"arbitrary_number", number(arbitrary.get()), padding},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        party verifier(key);
        clear_location();
        EXPECT_EQ(verify(verifier.get(), c.cred), TESSERA_ERR_BAD_PADDING);
        // Both sites return the same code, so the recorded file is what tells the bound from the
        // padding rules.
        EXPECT_EQ(recorded_file(), c.where);
        EXPECT_EQ(verifier->serial, nullptr);
    }
}

// How the object is prepared: ready is a new object with a key, requested is loaded from a user's
// saved state, and the last two have their state field overwritten. For null_object a real object
// is built but a null pointer is passed.
enum class verifier_kind { null_object, no_key, ready, requested, holding_without_value, empty };

struct refusal_case {
    const char *name;
    verifier_kind kind;
    bool with_input;
    std::size_t input_len; // of the valid credential; SIZE_MAX for all of it
    int rc;
    const char *where;
};

// In check order: the object and its key, the state, the input length, the number.
const refusal_case refusal_cases[] = {
    {"null_object", verifier_kind::null_object, true, SIZE_MAX, TESSERA_ERR_NULL,
     "chaum/verify.cpp"},
    {"object_without_key", verifier_kind::no_key, true, SIZE_MAX, TESSERA_ERR_NULL,
     "chaum/verify.cpp"},
    {"requested_with_input", verifier_kind::requested, true, SIZE_MAX, TESSERA_ERR_SEQUENCE,
     "chaum/verify.cpp"},
    {"requested_without_input", verifier_kind::requested, false, 0, TESSERA_ERR_SEQUENCE,
     "chaum/verify.cpp"},
    {"state_comes_before_the_length", verifier_kind::requested, true, 1, TESSERA_ERR_SEQUENCE,
     "chaum/verify.cpp"},
    {"empty_state", verifier_kind::empty, true, SIZE_MAX, TESSERA_ERR_SEQUENCE, "chaum/verify.cpp"},
    {"length_0", verifier_kind::ready, true, 0, TESSERA_ERR_TOO_SMALL, "chaum/verify.cpp"},
    {"length_1", verifier_kind::ready, true, 1, TESSERA_ERR_TOO_SMALL, "chaum/verify.cpp"},
    {"count_past_the_end", verifier_kind::ready, true, 50, TESSERA_ERR_TOO_SMALL,
     "core/encode.cpp"},
    {"no_input_and_no_value", verifier_kind::ready, false, 0, TESSERA_ERR_NULL, "chaum/verify.cpp"},
    {"holding_without_value", verifier_kind::holding_without_value, false, 0, TESSERA_ERR_NULL,
     "chaum/verify.cpp"},
};

TEST(Verify, RefusalsInCheckOrder) {
    RSA *key = issuer_key();
    const withdrawal w = withdraw(key, nullptr);
    for (const refusal_case &c : refusal_cases) {
        SCOPED_TRACE(c.name);
        party obj(c.kind == verifier_kind::no_key ? nullptr : key);
        if (c.kind == verifier_kind::requested) {
            ASSERT_GT(
                chaum_load(obj.get(), w.user_state.data(), static_cast<int>(w.user_state.size())),
                0);
        }
        // Set by hand because a new object has no value, and this state without one is the case
        // wanted.
        if (c.kind == verifier_kind::holding_without_value)
            obj->state = CHAUM_HOLDS_CREDENTIAL;
        if (c.kind == verifier_kind::empty)
            obj->state = CHAUM_EMPTY;
        // Copy of the number the object held before the call, or null if it had none; it shows
        // below that a refusal did not overwrite it.
        const bn_ptr before = obj->value != nullptr ? bn_copy(obj->value) : nullptr;
        // The clamp turns SIZE_MAX into the full credential and leaves 0, 1 and 50 as they are.
        const guarded_input in(w.credential, std::min(c.input_len, w.credential.size()));
        clear_location();
        // Rows without input have length 0, so a null pointer is never passed with a positive
        // length.
        EXPECT_EQ(chaum_verify(c.kind == verifier_kind::null_object ? nullptr : obj.get(),
                               c.with_input ? in.data() : nullptr,
                               static_cast<uint32_t>(in.size())),
                  c.rc);
        EXPECT_EQ(recorded_file(), c.where);
        if (before) {
            EXPECT_EQ(BN_cmp(obj->value, before.get()), 0) << "the input was read";
        }
    }
}

TEST(Verify, AVerifierAdoptsTheFirstSerialAndHoldsToIt) {
    RSA *key = issuer_key();
    const withdrawal first = withdraw(key, nullptr);
    const withdrawal second = withdraw(key, nullptr);
    // One verifier serves all the calls, because the rule under test depends on the serial kept
    // from the first.
    party verifier(key);
    EXPECT_EQ(verify(verifier.get(), first.credential), static_cast<int>(first.credential.size()));
    EXPECT_EQ(verifier.serial(), first.serial);
    EXPECT_EQ(verify(verifier.get(), first.credential), static_cast<int>(first.credential.size()));
    clear_location();
    EXPECT_EQ(verify(verifier.get(), second.credential), TESSERA_ERR_SERIAL_MISMATCH);
    EXPECT_EQ(recorded_file(), "chaum/verify.cpp");
    // The mismatch must not replace the adopted serial, or the verifier would change sides after
    // one refusal.
    EXPECT_EQ(verifier.serial(), first.serial);
    EXPECT_EQ(verifier->state, CHAUM_READY);
}

TEST(Verify, AHolderChecksItsOwnCredentialAndRefusesAnother) {
    RSA *key = issuer_key();
    const withdrawal own = withdraw(key, nullptr);
    const withdrawal other = withdraw(key, nullptr);
    party holder(key);
    ASSERT_GT(chaum_load(holder.get(), own.holder_state.data(),
                         static_cast<int>(own.holder_state.size())),
              0);
    // Addresses, not contents: checking the held credential must leave the same value and serial
    // buffers in place.
    BIGNUM *value = holder->value;
    unsigned char *serial = holder->serial;
    // Without input the held value is checked, and success is 1 because no bytes were read.
    EXPECT_EQ(chaum_verify(holder.get(), nullptr, 0), 1);
    EXPECT_EQ(holder->value, value);
    EXPECT_EQ(holder->serial, serial);
    EXPECT_EQ(holder->state, CHAUM_HOLDS_CREDENTIAL);

    EXPECT_EQ(verify(holder.get(), other.credential), TESSERA_ERR_SERIAL_MISMATCH);
    EXPECT_EQ(number(holder->value), other.credential) << "the input replaces the held credential";
    EXPECT_EQ(holder.serial(), own.serial);
    EXPECT_EQ(holder->state, CHAUM_HOLDS_CREDENTIAL);
}

TEST(Verify, SerialRuleComparesLengthAndBytesOnlyAfterTheDigest) {
    RSA *key = issuer_key();
    const int k = modulus_bytes(key);
    // With 21 bytes there is room for an accepted serial on either side: 20 bytes match its whole
    // start, and 22 bytes contain it entirely.
    const bytes own = serial_of(21);
    // A holder's state written by hand, with the number zero (count 0) as its value, so the serial
    // is what the cases compare against.
    const bytes own_state = cat({{CHAUM_HOLDS_CREDENTIAL}, be16(0), {0x01}, blob(own)});
    // Breaks both the digest and the serial rule. The expected 0 shows that the digest decides
    // before the serials are compared.
    bytes wrong_digest = padded_message(k, serial_of(21, 0x41));
    wrong_digest.back() ^= 0xFF;
    const struct {
        const char *name;
        bytes message;
        int rc;
    } cases[] = {
        {"same_bytes", padded_message(k, own), 1},
        {"shorter_serial_with_the_same_start", padded_message(k, serial_of(20)),
         TESSERA_ERR_SERIAL_MISMATCH},
        {"longer_serial_with_the_same_start", padded_message(k, serial_of(22)),
         TESSERA_ERR_SERIAL_MISMATCH},
        {"same_length_other_bytes", padded_message(k, serial_of(21, 0x41)),
         TESSERA_ERR_SERIAL_MISMATCH},
        {"other_serial_with_a_wrong_digest", wrong_digest, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        party holder(key);
        ASSERT_GT(chaum_load(holder.get(), own_state.data(), static_cast<int>(own_state.size())),
                  0);
        const bytes cred = credential_for(key, c.message);
        EXPECT_EQ(verify(holder.get(), cred), c.rc == 1 ? static_cast<int>(cred.size()) : c.rc);
        EXPECT_EQ(holder.serial(), own);
    }
}

// With a modulus of 8m + 1 bits (leading byte 0x01) a padded message with a
// 0xFF run exceeds n; its credential yields s - n, one byte short.
TEST(Verify, AModulusOf8mPlus1BitsRefusesMessagesAboveN) {
    RSA *key = test_key(769);
    const int k = modulus_bytes(key);
    ASSERT_EQ(k, 97);
    const bytes serial = serial_of(CHAUM_SERIAL_LEN);
    // The number the padded bytes stand for before any reduction; the assertion below makes sure
    // that it really exceeds n.
    const bn_ptr s = bn_from(padded_message(k, serial));
    ASSERT_GT(BN_cmp(s.get(), n_of(key)), 0);

    const withdrawal w = withdraw(key, &serial);
    party holder(key);
    ASSERT_GT(
        chaum_load(holder.get(), w.holder_state.data(), static_cast<int>(w.holder_state.size())),
        0);
    // The lead byte keeps s below 2^769, and n is at least 2^768, so s is below 2n and one
    // subtraction is the full reduction mod n.
    bn_ptr s_minus_n(BN_new());
    ASSERT_EQ(BN_sub(s_minus_n.get(), s.get(), n_of(key)), 1);
    // Raising the credential to e recovers s - n, not s. That is below 2^768, so at 97 bytes its
    // first byte is 0x00 instead of 0x01.
    EXPECT_EQ(BN_cmp(mod_exp(holder->value, e_of(key), n_of(key)).get(), s_minus_n.get()), 0);
    EXPECT_EQ(chaum_verify(holder.get(), nullptr, 0), TESSERA_ERR_BAD_PADDING);

    // With no 0xFF run the message stays below n and verifies.
    const bytes longest = serial_of(static_cast<std::size_t>(k - 22));
    // For k = 97 the serial has 75 bytes, and the message starts 0x01, 0x00 instead of 0x01, 0xFF.
    const withdrawal fits = withdraw(key, &longest);
    party verifier(key);
    EXPECT_EQ(verify(verifier.get(), fits.credential), static_cast<int>(fits.credential.size()));
    EXPECT_EQ(verifier.serial(), longest);
}

// A 96-byte credential is smaller than a 1024-bit modulus, so the bound does not stop it. Raising
// it to e under the wrong modulus gives a number without the padded layout.
TEST(Verify, ACredentialOfAnotherKeyIsBadPadding) {
    const bytes serial = serial_of(CHAUM_SERIAL_LEN);
    const withdrawal w = withdraw(test_key(768), &serial);
    party verifier(test_key(1024));
    EXPECT_EQ(verify(verifier.get(), w.credential), TESSERA_ERR_BAD_PADDING);
}

} // namespace
