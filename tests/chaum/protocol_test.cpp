// SPDX-License-Identifier: Apache-2.0
// The whole protocol between separate parties, checked against the test's own
// arithmetic, and the self-test run.
#include <climits>

#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/output.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

constexpr int count_bytes = 2;
// The modulus bytes of the smallest self-test key.
constexpr int smallest_k = (CHAUM_MIN_TEST_BITS + 7) / 8;

// The number carried by a message, read by the test itself.
bn_ptr message_number(const bytes &message) {
    if (message.size() < static_cast<std::size_t>(count_bytes)) {
        ADD_FAILURE() << "a message shorter than its count";
        return bn_from({});
    }
    const bytes count(message.begin(), message.begin() + count_bytes);
    const bytes mag(message.begin() + count_bytes, message.end());
    EXPECT_EQ(count, be16(static_cast<unsigned>(mag.size()))) << "count and bytes disagree";
    return bn_from(mag);
}

class WholeProtocol : public ::testing::TestWithParam<int> {};

TEST_P(WholeProtocol, PartiesSharingOnlyBytesCompleteAWithdrawal) {
    RSA *key = test_key(GetParam());
    const int k = modulus_bytes(key);
    party issuer(key), user(key);
    out_buffer request, user_state, signature, restored_state, shown;

    ASSERT_EQ(chaum_request(user.get(), nullptr, 0, &request.data, &request.len), request.len);
    ASSERT_EQ(user->state, CHAUM_REQUESTED);
    ASSERT_EQ(user->serial_len, CHAUM_SERIAL_LEN);
    ASSERT_EQ(chaum_save(user.get(), &user_state.data, &user_state.len), user_state.len);
    ASSERT_EQ(chaum_sign(issuer.get(), request.data, static_cast<uint32_t>(request.len),
                         &signature.data, &signature.len),
              signature.len);
    EXPECT_EQ(issuer->state, CHAUM_READY);
    EXPECT_LE(signature.len, count_bytes + k);

    party restored(key);
    ASSERT_EQ(chaum_load(restored.get(), user_state.data, user_state.len), user_state.len);
    ASSERT_EQ(restored->state, CHAUM_REQUESTED);
    ASSERT_EQ(chaum_unblind(restored.get(), signature.data, static_cast<uint32_t>(signature.len)),
              signature.len);
    EXPECT_EQ(restored->state, CHAUM_HOLDS_CREDENTIAL);
    EXPECT_EQ(restored->unblinder, nullptr);
    ASSERT_EQ(chaum_verify(restored.get(), nullptr, 0), 1);
    ASSERT_EQ(chaum_save(restored.get(), &restored_state.data, &restored_state.len),
              restored_state.len);

    party holder(key);
    ASSERT_EQ(chaum_load(holder.get(), restored_state.data, restored_state.len),
              restored_state.len);
    ASSERT_EQ(holder->state, CHAUM_HOLDS_CREDENTIAL);
    ASSERT_EQ(chaum_verify(holder.get(), nullptr, 0), 1);
    ASSERT_EQ(chaum_show(holder.get(), &shown.data, &shown.len), shown.len);
    EXPECT_LE(shown.len, count_bytes + k);

    ASSERT_EQ(issuer->serial, nullptr);
    ASSERT_EQ(chaum_verify(issuer.get(), shown.data, static_cast<uint32_t>(shown.len)), shown.len);
    EXPECT_EQ(issuer->state, CHAUM_READY);
    EXPECT_EQ(issuer.serial(), user.serial());
    EXPECT_EQ(holder.serial(), user.serial());
    EXPECT_FALSE(location_recorded());

    // The credential is the plain RSA signature of the padded serial message.
    const bn_ptr t = message_number(shown.get());
    const bytes s = padded_message(k, user.serial());
    EXPECT_EQ(magnitude(mod_exp(t.get(), e_of(key), n_of(key)).get()), s);
    EXPECT_EQ(BN_cmp(t.get(), mod_exp(bn_from(s).get(), d_of(key), n_of(key)).get()), 0);
}

INSTANTIATE_TEST_SUITE_P(FixedKeys, WholeProtocol, ::testing::Values(338, 768, 2048),
                         ::testing::PrintToStringParamName());

struct serial_case {
    const char *name;
    std::size_t len;
};

// Serials of every length a request admits become credentials on their own
// padded message, whether or not a verifier later accepts the length.
const serial_case serial_cases[] = {
    {"empty", 0},   {"one_byte", 1},           {"shortest_verifiable", 20},
    {"middle", 47}, {"longest_no_ff_run", 74},
};

TEST(CredentialOracle, CredentialToTheEIsThePaddedMessageOfItsSerial) {
    RSA *key = test_key(768);
    const int k = modulus_bytes(key);
    for (const serial_case &c : serial_cases) {
        SCOPED_TRACE(c.name);
        bytes serial(c.len);
        for (std::size_t i = 0; i < c.len; i++)
            serial[i] = static_cast<unsigned char>(0xA0 + i);
        const withdrawal w = withdraw(key, &serial);
        EXPECT_EQ(w.serial, serial);
        const bn_ptr t = message_number(w.credential);
        EXPECT_EQ(magnitude(mod_exp(t.get(), e_of(key), n_of(key)).get()),
                  padded_message(k, serial));
    }
}

TEST(SelfTest, RunsAtTheSmallestSizeWithoutPrinting) {
    stdout_capture capture;
    const int result = chaum_test(CHAUM_MIN_TEST_BITS);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_GT(result, 0);
    EXPECT_LE(result, count_bytes + smallest_k);
    EXPECT_FALSE(location_recorded());
}

// The result is the shown credential's length, 2 + the bytes of t; t has all
// 96 bytes unless it falls below 2^760, which happens in under 1 run in 128.
TEST(SelfTest, ReturnsTheShownCredentialLengthAt768) {
    constexpr int full_length = count_bytes + 96;
    constexpr int tries = 3;
    int result = 0;
    for (int i = 0; i < tries && result != full_length; i++) {
        result = chaum_test(768);
        ASSERT_GT(result, count_bytes);
        ASSERT_LE(result, full_length);
    }
    EXPECT_EQ(result, full_length);
    EXPECT_FALSE(location_recorded());
}

TEST(SelfTest, Refuses337BitsWithItsOwnSiteAndPrintsOnlyWhenVerbose) {
    stdout_capture quiet;
    EXPECT_EQ(chaum_test(CHAUM_MIN_TEST_BITS - 1), 0);
    EXPECT_EQ(quiet.finish(), "");
    EXPECT_EQ(recorded_file(), "chaum/selftest.cpp");
    const int first_line = tessera_err_line;
    EXPECT_GT(first_line, 0);

    std::string printed;
    {
        verbose_scope verbose;
        stdout_capture capture;
        EXPECT_EQ(chaum_test(CHAUM_MIN_TEST_BITS - 1), 0);
        printed = capture.finish();
    }
    EXPECT_EQ(printed, "key size 337 too small, must be >= 338\n");
    // A second failing run leaves the first run's location.
    EXPECT_EQ(recorded_file(), "chaum/selftest.cpp");
    EXPECT_EQ(tessera_err_line, first_line);
}

// Keys above the largest size are refused before any work, at a site of the
// self-test's own, and without a trace line.
TEST(SelfTest, RefusesSizesAboveTheLargestKeyAtOnce) {
    for (const int bits : {CHAUM_MAX_KEY_BITS + 1, 100000, INT_MAX}) {
        SCOPED_TRACE(bits);
        clear_location();
        verbose_scope verbose;
        stdout_capture capture;
        EXPECT_EQ(chaum_test(bits), TESSERA_ERR_TOO_LARGE);
        EXPECT_EQ(capture.finish(), "");
        EXPECT_EQ(recorded_file(), "chaum/selftest.cpp");
        EXPECT_GT(recorded_line(), 0);
    }
}

TEST(SelfTest, KeepsALocationRecordedBeforeItRan) {
    static const char earlier[] = "earlier.cpp";
    tessera_err_file = earlier;
    tessera_err_line = 7;
    EXPECT_EQ(chaum_test(CHAUM_MIN_TEST_BITS - 1), 0);
    EXPECT_EQ(tessera_err_file, earlier);
    EXPECT_EQ(tessera_err_line, 7);
}

} // namespace
