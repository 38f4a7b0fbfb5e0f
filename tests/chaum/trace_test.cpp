// SPDX-License-Identifier: Apache-2.0
// The verbose trace: its lines word for word and in order, the equations its
// numbers must satisfy, and where a failure cuts it.
#include <algorithm>
#include <cctype>
#include <map>

#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/output.hpp"
#include "support/parties.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

using lines = std::vector<std::string>;

// The self-test case cuts the serial out of s by counting back from the end. The digest is the
// last 20 bytes, and the CHAUM_SERIAL_LEN bytes before it are the serial.
constexpr int digest_len = 20;

// An entry ending in " = " stands for a value line: that label, then a number
// as BN_print_fp writes it. Any other entry is a line compared word for word.
const lines key_lines = {"e = ", "d = ", "n = "};
// Order and count both matter here. The short-buffer case below takes the first 7 entries, which
// end with "p = ", so a line added or removed before that point moves the expected cut.
const lines request_lines = {
    "# s = msg = pad || serial || h(serial)",
    "s = ",
    "b = ",
    "# c = b^e",
    "c = ",
    "# p = c.s = b^e.msg = b^e.[pad||serial||h(serial)]",
    "p = ",
    "# u = 1/b; u.b = 1",
    "u = ",
};
const lines sign_lines = {"# a = p^d = b.q^d = b.msg^d = b.[serial||h(serial)]^d", "a = "};
const lines unblind_lines = {"# t = b.q^d/b = a*u = serial^d = [x||h(x)]^d", "t = "};
const lines verify_lines = {"# s' ?= q = t^e = (q^d)^e = q = pad || x || h(x)", "q = "};

// Keeps the order given and does not drop repeats. The self-test case passes verify_lines three
// times and so expects three "q = " lines.
lines joined(std::initializer_list<lines> parts) {
    lines out;
    for (const lines &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The count must not exceed all.size(), because the end iterator is computed without a check.
lines first(const lines &all, std::size_t count) {
    return lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// Only the tail decides. "# p = c.s = ..." holds " = " in its middle but does not end with it, so
// it is compared as a whole line. The size test goes first, since the subtraction would wrap for
// an entry shorter than three characters.
bool is_label(const std::string &entry) {
    static const std::string tail = " = ";
    return entry.size() >= tail.size() &&
           entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0;
}

// Upper-case hexadecimal without leading zeros, "0" for zero.
bool printed_form(const std::string &digits) {
    // An empty string needs its own refusal because all_of is true over an empty range. "0"
    // passes, while "05" is refused for its leading zero.
    if (digits.empty() || (digits[0] == '0' && digits != "0"))
        return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) {
        // isdigit is undefined for a negative value other than EOF, which a plain char can hold,
        // hence the cast. A minus sign or a lower-case digit fails both tests.
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    });
}

// The numbers of the value lines, by label, in the order they came.
using trace_values = std::map<std::string, std::vector<bn_ptr>>;

// Compares line by line and collects the numbers: "a = 0" against the entry "a = " stores zero
// under "a = ". Mismatches are recorded without stopping, so the returned map may lack labels.
// Callers have to check HasFailure or test for null before they use a value that may be absent.
trace_values match_trace(const std::string &text, const lines &expected) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the trace ends inside a line";
    const lines got = lines_of(text);
    EXPECT_EQ(got.size(), expected.size()) << text;
    trace_values values;
    // A count mismatch does not end the function, so the loop stops at the shorter list to stay
    // inside both.
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); i++) {
        const std::string &want = expected[i];
        if (!is_label(want)) {
            EXPECT_EQ(got[i], want) << "line " << i;
            continue;
        }
        if (got[i].compare(0, want.size(), want) != 0) {
            ADD_FAILURE() << "line " << i << " is \"" << got[i] << "\", expected label \"" << want
                          << "\"";
            continue;
        }
        const std::string digits = got[i].substr(want.size());
        if (!printed_form(digits)) {
            ADD_FAILURE() << "line " << i << " does not hold a number as printed: " << got[i];
            continue;
        }
        // Values under one label pile up in order, which is how several verifications in one trace
        // stay apart.
        values[want].push_back(bn_hex(digits));
    }
    return values;
}

bool same(const BIGNUM *x, const BIGNUM *y) {
    return BN_cmp(x, y) == 0;
}

// Gives null for a missing label and also for a repeated one, so an unexpected second value is not
// silently ignored. The pointer is borrowed from the map and is valid only while the map's entry
// lives.
const BIGNUM *only(const trace_values &v, const char *label) {
    const auto found = v.find(label);
    return found != v.end() && found->second.size() == 1 ? found->second[0].get() : nullptr;
}

// The equations that tie a withdrawal's numbers together.
void expect_withdrawal_equations(const trace_values &v, const BIGNUM *n, const BIGNUM *e,
                                 const BIGNUM *d, std::size_t verifications) {
    const BIGNUM *s = only(v, "s = "), *b = only(v, "b = "), *c = only(v, "c = ");
    const BIGNUM *p = only(v, "p = "), *u = only(v, "u = "), *a = only(v, "a = ");
    const BIGNUM *t = only(v, "t = ");
    // A fatal assertion leaves only this function, not the test that called it. The caller must
    // supply n, e and d non-null, as they are not checked here.
    ASSERT_TRUE(s && b && c && p && u && a && t);
    EXPECT_GE(BN_cmp(b, BN_value_one()), 0) << "b below 1";
    EXPECT_LT(BN_cmp(b, n), 0) << "b not below n";
    // The steps chain, so each printed number is checked against the ones before it. With n = 33,
    // e = 3, d = 7, b = 2 and s = 5: c = 8, p = 8*5 = 7, a = 7^7 = 28, u = 17, t = 28*17 = 14, and
    // 14^3 = 5 gives s back.
    EXPECT_TRUE(same(c, mod_exp(b, e, n).get())) << "c != b^e";
    EXPECT_TRUE(same(p, mod_mul(c, s, n).get())) << "p != c*s";
    EXPECT_TRUE(BN_is_one(mod_mul(u, b, n).get())) << "u*b != 1";
    EXPECT_TRUE(same(a, mod_exp(p, d, n).get())) << "a != p^d";
    EXPECT_TRUE(same(t, mod_mul(a, u, n).get())) << "t != a*u";
    EXPECT_TRUE(same(mod_exp(t, e, n).get(), s)) << "t^e != s";
    // Looked up directly because a trace may hold several q values, for which only() would return
    // null. The count is checked as well, so a verification that printed nothing is noticed.
    const auto qs = v.find("q = ");
    ASSERT_NE(qs, v.end());
    ASSERT_EQ(qs->second.size(), verifications);
    for (const bn_ptr &q : qs->second)
        EXPECT_TRUE(same(q.get(), s)) << "q != s";
}

struct traced {
    int rc;
    std::string text;
};

// Verbose output is on only while this function runs, so set-up done before it adds no lines. The
// return code is stored before finish() collects the text, and callers check both afterwards,
// outside the capture.
template <class F>
traced trace_of(F &&call) {
    verbose_scope verbose;
    stdout_capture capture;
    const int rc = call();
    return {rc, capture.finish()};
}

// chaum_test makes its own key, so n, e and d can only be taken from the trace itself. The three
// verify_lines match the 3 passed to the equations.
TEST(Trace, SelfTestPrintsTheKeyThenEveryStepInOrder) {
    const traced run = trace_of([] { return chaum_test(CHAUM_MIN_TEST_BITS); });
    ASSERT_GT(run.rc, 0);
    const trace_values v =
        match_trace(run.text, joined({key_lines, request_lines, sign_lines, unblind_lines,
                                      verify_lines, verify_lines, verify_lines}));
    // Stops here if any line failed to match, before its numbers are put into equations.
    ASSERT_FALSE(HasFailure());
    const BIGNUM *e = only(v, "e = "), *d = only(v, "d = "), *n = only(v, "n = ");
    ASSERT_TRUE(e && d && n);
    EXPECT_EQ(BN_get_word(e), 65537u);
    EXPECT_EQ(BN_num_bits(n), CHAUM_MIN_TEST_BITS);
    expect_withdrawal_equations(v, n, e, d, 3);

    // s is the padded message of the serial it carries.
    const bytes s = magnitude(only(v, "s = "));
    const int k = BN_num_bytes(n);
    // The slice below counts back from the end, so the length must be settled first. At 338 bits k
    // is 43, which puts the digest at bytes 23 to 42.
    ASSERT_EQ(s.size(), static_cast<std::size_t>(k));
    const bytes serial(s.end() - digest_len - CHAUM_SERIAL_LEN, s.end() - digest_len);
    EXPECT_EQ(s, padded_message(k, serial));
}

// The withdrawal is split over objects: user makes the request, restored takes over from its saved
// state and unblinds, and issuer signs and later verifies. Saving, loading and showing must print
// nothing even with verbose on.
TEST(Trace, EachOperationPrintsItsOwnLinesAndTheNumbersItHolds) {
    RSA *key = test_key(768);
    party user(key), issuer(key), restored(key);
    out_buffer request, state, signature, shown;

    traced step = trace_of(
        [&] { return chaum_request(user.get(), nullptr, 0, &request.data, &request.len); });
    ASSERT_GT(step.rc, 0);
    trace_values v = match_trace(step.text, request_lines);
    EXPECT_TRUE(same(only(v, "p = "), user->value));
    EXPECT_TRUE(same(only(v, "u = "), user->unblinder));
    EXPECT_EQ(magnitude(only(v, "s = ")), padded_message(modulus_bytes(key), user.serial()));

    step = trace_of([&] { return chaum_save(user.get(), &state.data, &state.len); });
    EXPECT_GT(step.rc, 0);
    EXPECT_EQ(step.text, "");

    step = trace_of([&] {
        return chaum_sign(issuer.get(), request.data, static_cast<uint32_t>(request.len),
                          &signature.data, &signature.len);
    });
    ASSERT_GT(step.rc, 0);
    trace_values signed_values = match_trace(step.text, sign_lines);
    EXPECT_TRUE(same(only(signed_values, "a = "), issuer->value));
    // merge moves over only labels that v does not have yet and leaves others behind. It works
    // because no two steps here share a value label, and signed_values has to be read before it is
    // emptied.
    v.merge(signed_values);

    step = trace_of([&] { return chaum_load(restored.get(), state.data, state.len); });
    EXPECT_GT(step.rc, 0);
    EXPECT_EQ(step.text, "");

    step = trace_of([&] {
        return chaum_unblind(restored.get(), signature.data, static_cast<uint32_t>(signature.len));
    });
    ASSERT_GT(step.rc, 0);
    trace_values unblinded = match_trace(step.text, unblind_lines);
    EXPECT_TRUE(same(only(unblinded, "t = "), restored->value));
    v.merge(unblinded);

    step = trace_of([&] { return chaum_show(restored.get(), &shown.data, &shown.len); });
    EXPECT_GT(step.rc, 0);
    EXPECT_EQ(step.text, "");

    step = trace_of(
        [&] { return chaum_verify(issuer.get(), shown.data, static_cast<uint32_t>(shown.len)); });
    ASSERT_GT(step.rc, 0);
    // One verification was traced, so v gains a single q, matching the 1 passed below.
    v.merge(match_trace(step.text, verify_lines));
    ASSERT_FALSE(HasFailure());
    expect_withdrawal_equations(v, n_of(key), e_of(key), d_of(key), 1);
}

TEST(Trace, NothingIsPrintedWhenVerboseIsOff) {
    RSA *key = test_key(768);
    stdout_capture capture;
    const withdrawal w = withdraw(key, nullptr);
    party verifier(key);
    const int rc = chaum_verify(verifier.get(), w.credential.data(),
                                static_cast<uint32_t>(w.credential.size()));
    // The capture is finished before rc is checked, so a failure report about rc is not swallowed
    // by it.
    EXPECT_EQ(capture.finish(), "");
    EXPECT_GT(rc, 0);
}

// Runs for the cases below; each builds what it needs, then traces one call.
traced request_into_a_short_buffer() {
    // One byte of room cannot hold a request under a 768-bit key, so the call fails at its output
    // step, after p has been printed and before u.
    party user(test_key(768));
    unsigned char small[1] = {0};
    unsigned char *slot = small;
    int capacity = sizeof small;
    return trace_of([&] { return chaum_request(user.get(), nullptr, 0, &slot, &capacity); });
}

traced sign_into_a_short_buffer() {
    party issuer(test_key(768));
    // A well-formed number, so that the refusal comes from the output buffer and not from reading
    // the request.
    const bytes request = number_of({0x05});
    unsigned char small[1] = {0};
    unsigned char *slot = small;
    int capacity = sizeof small;
    return trace_of([&] {
        return chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()),
                          &slot, &capacity);
    });
}

// A count of zero with no bytes after it is read as the number zero. 0^d is 0, so the trace shows
// "a = 0", and the call returns 2.
traced sign_zero() {
    party issuer(test_key(768));
    const bytes zero = {0x00, 0x00};
    return trace_of([&] { return chaum_sign(issuer.get(), zero.data(), 2, nullptr, nullptr); });
}

traced unblind_a_one_byte_message() {
    const withdrawal w = withdraw(test_key(768), nullptr);
    party user(test_key(768));
    EXPECT_GT(chaum_load(user.get(), w.user_state.data(), static_cast<int>(w.user_state.size())),
              0);
    // The length of 1 ends inside the two-byte count. The loaded state is one that permits
    // unblinding, so the length is the reason for the refusal.
    return trace_of([&] { return chaum_unblind(user.get(), w.signature.data(), 1); });
}

traced verify_t_equal_to_n() {
    RSA *key = test_key(768);
    party verifier(key);
    // The smallest t that is not below n. It is refused before q is computed, so no line appears.
    const bytes cred = number(n_of(key));
    return trace_of([&] {
        return chaum_verify(verifier.get(), cred.data(), static_cast<uint32_t>(cred.size()));
    });
}

traced verify_an_all_ff_message() {
    RSA *key = test_key(768);
    party verifier(key);
    const bytes cred = credential_for(key, filled(modulus_bytes(key), {0x01}, {}));
    return trace_of([&] {
        return chaum_verify(verifier.get(), cred.data(), static_cast<uint32_t>(cred.size()));
    });
}

traced verify_in_the_requested_state() {
    RSA *key = test_key(768);
    party user(key);
    // Made outside trace_of so that the request's own lines stay out of the text. It puts the
    // object in the state in which verifying is refused.
    EXPECT_EQ(chaum_request(user.get(), nullptr, 0, nullptr, nullptr), 1);
    return trace_of([&] { return chaum_verify(user.get(), nullptr, 0); });
}

// The expected line spells out 337 and 338, so it has to change together with CHAUM_MIN_TEST_BITS.
// The refusal returns 0 and not a negative error code.
traced self_test_at_337() {
    return trace_of([] { return chaum_test(CHAUM_MIN_TEST_BITS - 1); });
}

struct cut_case {
    const char *name;
    traced (*run)();
    int rc;
    lines expected;
};

// Built at start-up from request_lines, sign_lines and verify_lines, so it must stay below them:
// objects in one source file are initialised in the order they are defined.
const cut_case cut_cases[] = {
    {"request_stops_before_u_when_the_output_fails", request_into_a_short_buffer,
     TESSERA_ERR_TOO_SMALL, first(request_lines, 7)},
    {"sign_prints_nothing_when_the_output_fails", sign_into_a_short_buffer, TESSERA_ERR_TOO_SMALL,
     lines()},
    {"zero_prints_as_a_single_digit", sign_zero, 2, lines{sign_lines[0], "a = 0"}},
    {"unblind_prints_nothing_for_a_short_message", unblind_a_one_byte_message,
     TESSERA_ERR_TOO_SMALL, lines()},
    {"verify_refuses_t_not_below_n_before_printing_q", verify_t_equal_to_n, TESSERA_ERR_BAD_PADDING,
     lines()},
    {"verify_prints_q_before_checking_it", verify_an_all_ff_message, TESSERA_ERR_BAD_PADDING,
     verify_lines},
    {"verify_prints_nothing_in_a_refused_state", verify_in_the_requested_state,
     TESSERA_ERR_SEQUENCE, lines()},
    {"self_test_prints_the_key_size_refusal", self_test_at_337, 0,
     lines{"key size 337 too small, must be >= 338"}},
};

// An empty expected list demands an empty trace. Nothing here is fatal, so one bad case does not
// hide the rest.
TEST(Trace, AFailureCutsTheTraceAtItsStep) {
    for (const cut_case &c : cut_cases) {
        SCOPED_TRACE(c.name);
        const traced run = c.run();
        EXPECT_EQ(run.rc, c.rc);
        match_trace(run.text, c.expected);
    }
}

} // namespace
