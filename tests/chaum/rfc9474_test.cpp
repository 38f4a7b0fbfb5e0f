// SPDX-License-Identifier: Apache-2.0
// Published RSA blind-signature vectors (RFC 9474, appendix A): the issuer's
// raw signature of a blinded message and the unblinding by the inverse of the
// blinding factor are the same operations as here.
#include <cctype>

#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"
#include "support/vectors.hpp"

namespace {

using namespace test_support;

// Runs the signing and unblinding steps once for each published vector, taking all numbers from a
// JSON file that is read a single time. Signing starts from the vector's blinded message with a
// private key, while unblinding loads a handmade REQUESTED state and needs only n and e. The count
// is fixed here because the test instances are registered from it, and SetUp checks it against the
// file before a test body uses its vector.
constexpr std::size_t vector_count = 4;

// The function-local static is read on first use, which may be while test names are being made.
// The returned reference stays valid for the whole run.
const json &vectors() {
    static const json all = read_json("rfc9474-vectors.json");
    return all;
}

bn_ptr field_bn(const json &v, const char *name) {
    return bn_from(hex_field(v, name));
}

class Rfc9474 : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        ASSERT_EQ(vectors().size(), vector_count);
    }
    const json &v() const {
        return vectors().at(GetParam());
    }
};

// The blinding factor and its inverse travel in the saved state exactly as
// the user's own would: 02 | p | u | serial.
bytes requested_state(const json &v) {
    // The vectors have no serial, but a REQUESTED state must carry one to load, so a filler of the
    // usual length is used. The expected signature does not depend on it.
    const bytes serial(CHAUM_SERIAL_LEN, 0x5C);
    return cat({{CHAUM_REQUESTED},
                number_of(hex_field(v, "blinded_msg")),
                number_of(hex_field(v, "inv")),
                blob(serial)});
}

TEST_P(Rfc9474, SigningTheBlindedMessageGivesTheBlindSignature) {
    const bn_ptr n = field_bn(v(), "n"), e = field_bn(v(), "e"), d = field_bn(v(), "d");
    const bn_ptr p = field_bn(v(), "p"), q = field_bn(v(), "q");
    const rsa_ptr with_factors = rsa_from(n.get(), e.get(), d.get(), p.get(), q.get());
    // Without p and q the signature has to come from d alone, and both keys must give identical
    // bytes.
    const rsa_ptr exponent_only = rsa_from(n.get(), e.get(), d.get(), nullptr, nullptr);
    const bytes request = number_of(hex_field(v(), "blinded_msg"));
    // Going through a BIGNUM drops leading zero bytes, which is the form chaum_sign writes;
    // number_of would keep the vector's bytes as they stand.
    const bytes expected = number(field_bn(v(), "blind_sig").get());

    for (RSA *key : {with_factors.get(), exponent_only.get()}) {
        SCOPED_TRACE(key == with_factors.get() ? "CRT key" : "key with n, e and d only");
        party issuer(key);
        out_buffer signature;
        EXPECT_EQ(chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()),
                             &signature.data, &signature.len),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(signature.get(), expected);
    }
    EXPECT_FALSE(location_recorded());
}

TEST_P(Rfc9474, UnblindingTheBlindSignatureGivesTheSignature) {
    const bn_ptr n = field_bn(v(), "n"), e = field_bn(v(), "e");
    // The object keeps a pointer to this key, so the key is declared before the party and outlives
    // it.
    const rsa_ptr key = rsa_from(n.get(), e.get(), nullptr, nullptr, nullptr);
    const bytes state = requested_state(v());
    const bytes answer = number_of(hex_field(v(), "blind_sig"));

    party user(key.get());
    ASSERT_EQ(chaum_load(user.get(), state.data(), static_cast<int>(state.size())),
              static_cast<int>(state.size()));
    ASSERT_EQ(chaum_unblind(user.get(), answer.data(), static_cast<uint32_t>(answer.size())),
              static_cast<int>(answer.size()));
    EXPECT_EQ(user->state, CHAUM_HOLDS_CREDENTIAL);
    // Comparing as numbers makes leading zeros in the published signature irrelevant.
    EXPECT_EQ(BN_cmp(user->value, field_bn(v(), "sig").get()), 0);
    EXPECT_FALSE(location_recorded());
}

// GoogleTest accepts only letters, digits and underscores in these names, so "A-1 b" becomes
// "A_1_b". An index beyond the file or an entry without a name falls back to a form such as
// "vector_2".
std::string vector_name(const ::testing::TestParamInfo<std::size_t> &info) {
    if (info.param >= vectors().size() || !vectors()[info.param].contains("name"))
        return "vector_" + std::to_string(info.param);
    std::string name = vectors()[info.param].at("name").get<std::string>();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Published, Rfc9474, ::testing::Range<std::size_t>(0, vector_count),
                         vector_name);

} // namespace
