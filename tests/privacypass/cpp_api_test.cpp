// SPDX-License-Identifier: Apache-2.0
// The C++ roles: origin, client and issuer on their own keys and objects,
// only bytes and header text between them, the client's state saved and
// loaded; the private types' keys in their key file form and an amortized
// batch between processes; errors carry the code, its text and this call's
// failure site. Built without exceptions.
#include <string>

#include <gtest/gtest.h>

#include "privacypass.hpp"
#include "privacypass_support.hpp"

namespace {

namespace pp = chaum::privacypass;

// Both tests that pass origin_info build their full challenge from these two values. Leaving
// origin_info out gives a different challenge, which the last test uses to make a genuine token
// fail.
const chaum::bytes issuer_name = {'i', 's', 's', 'u', 'e', 'r'};
const chaum::bytes origin_info = {'o', 'r', 'i', 'g', 'i', 'n'};

// The mode is chosen at import and isn't taken from the key file's name: "rsa-2048" is loaded as
// psszero in the first test and as pss in the second.
pp::key key_from_file(const std::string &name, pp::mode m) {
    return pp::key::from_pkey(blindrsa_test::fixed_key(name), m).value();
}

TEST(CppRoles, IssueAndRedeemWithHeaderTextBetween) {
    struct setting {
        pp::token_type type;
        pp::mode mode;
        const char *key;
    };
    for (const setting &s :
         {setting{pp::token_type::blind_rsa, pp::mode::psszero, "rsa-2048"},
          setting{pp::token_type::partially_blind_rsa, pp::mode::pss, "pbrsa-2048"}}) {
        // Decides all the branches below. With metadata, the extension bytes must go into the
        // request, the authorization header and the verification; without it, the overloads that
        // take no extensions are used.
        const bool metadata = s.type == pp::token_type::partially_blind_rsa;
        const pp::key secret = key_from_file(s.key, s.mode);
        // What the issuer publishes, and what everyone else reads from it.
        const pp::key published = pp::key::read(secret.public_pem().value(), s.mode).value();
        EXPECT_FALSE(published.has_private());
        // The id has to come out the same from the public half alone, or the parties could not
        // agree on which key a token belongs to.
        EXPECT_EQ(published.id(), secret.id());

        pp::origin origin = pp::origin::create(published, s.type).value();
        const chaum::bytes challenge = origin.challenge(issuer_name, {}, origin_info).value();
        const std::string www = origin.www_authenticate(challenge, 30).value();

        const auto offered = pp::parse_www_authenticate(www).value();
        ASSERT_EQ(offered.size(), 1u);
        // The client's key is built from the header's bytes, not from published, so the test fails
        // if the header text damages the key.
        const pp::key client_key = pp::key::read(offered[0].token_key, s.mode).value();
        pp::client client = pp::client::create(client_key, s.type).value();
        const pp::extension tier{7, {'g', 'o', 'l', 'd'}};
        // The braces form a view of one element over tier, given as pointer and count. The encoded
        // bytes are kept because the same ones are needed again for the authorization header.
        const chaum::bytes extensions = pp::encode_extensions({&tier, 1}).value();
        auto pending = metadata ? client.request(offered[0].challenge, extensions)
                                : client.request(offered[0].challenge);
        ASSERT_TRUE(pending) << pending.error().message;
        // The state is saved before the issuer has answered, so it must hold all that finalizing
        // needs beyond the key and the response.
        const chaum::secret_bytes saved = pending.value().state.save().value();

        pp::issuer issuer = pp::issuer::create(s.type).value();
        ASSERT_TRUE(issuer.add_key(secret));
        const chaum::bytes response = issuer.answer(pending.value().request).value();

        // Another process finishes from the saved state.
        pp::client later = pp::client::create(client_key, s.type).value();
        const pp::client_state state = later.load(saved).value();
        const chaum::bytes token = later.finalize(state, response).value();
        const std::string authorization = metadata
                                              ? pp::write_authorization(token, extensions).value()
                                              : pp::write_authorization(token).value();

        const auto sent = pp::parse_authorization(authorization).value();
        ASSERT_EQ(sent.size(), 1u);
        // The optional must be filled just in the metadata case, as the next statement
        // dereferences it there.
        EXPECT_EQ(sent[0].extensions.has_value(), metadata);
        // The origin checks against the extensions parsed from the header, not the local copy, so
        // they too are tested across the text form.
        const auto verified = metadata
                                  ? origin.verify(sent[0].token, challenge, *sent[0].extensions)
                                  : origin.verify(sent[0].token, challenge);
        EXPECT_TRUE(verified) << verified.error().message;
        EXPECT_EQ(origin.id(), secret.id());
        EXPECT_EQ(pp::token_id(token).value().size(), size_t{PRIVACYPASS_TOKEN_ID_LEN});
    }
}

TEST(CppRoles, ErrorsCarryCodeTextAndThisCallsSite) {
    const pp::key secret = key_from_file("rsa-2048", pp::mode::pss);
    pp::issuer issuer = pp::issuer::create(pp::token_type::blind_rsa).value();
    ASSERT_TRUE(issuer.add_key(secret));
    // The first add succeeded, so adding the identical key again is what clashes; a repeat is an
    // error, not a silent no-op.
    auto clash = issuer.add_key(secret);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().code, PRIVACYPASS_ERR_KEY_CLASH);
    EXPECT_STREQ(clash.error().message, privacypass_error_message(PRIVACYPASS_ERR_KEY_CLASH));
    EXPECT_NE(clash.error().file, nullptr);

    // Three bytes are too few for a real request, yet the expected error is about the token type,
    // so the type has to be judged before the length.
    auto answer = issuer.answer(chaum::bytes{0xDA, 0x7A, 0x00});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, PRIVACYPASS_ERR_TOKEN_TYPE);
    // Matches only a directory fragment, so the check doesn't depend on what path prefix the build
    // puts in front of the file name.
    EXPECT_NE(std::string(answer.error().file).find("privacypass/"), std::string::npos);

    pp::origin origin = pp::origin::create(secret, pp::token_type::blind_rsa).value();
    const chaum::bytes challenge = origin.challenge(issuer_name).value();
    // The support helper does a whole issuance in one call, because this test only needs a
    // finished token to damage.
    const privacypass_test::run_bytes run = privacypass_test::issuance(
        secret.get(), secret.get(), PRIVACYPASS_TOKEN_TYPE_BLIND_RSA, challenge, {});
    chaum::bytes forged = run.token;
    ASSERT_EQ(forged.size(), size_t{PRIVACYPASS_TOKEN_LEN});
    // Flips the lowest bit of the last byte. The length and the leading fields stay intact, so the
    // refusal comes from the signature check, and its code is from the BLINDRSA family, passed up
    // unchanged.
    forged[PRIVACYPASS_TOKEN_LEN - 1] ^= 1;
    auto refused = origin.verify(forged, challenge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, BLINDRSA_ERR_INVALID_SIGNATURE);
    // The two token parameters have equal values, so it is the repetition itself that is refused,
    // not a conflict between them.
    auto bad_header = pp::parse_authorization("PrivateToken token=\"AAAA\", token=\"AAAA\"");
    ASSERT_FALSE(bad_header);
    EXPECT_EQ(bad_header.error().code, PRIVACYPASS_ERR_DUPLICATE);
    EXPECT_EQ(pp::key::read(chaum::bytes{1, 2, 3}, pp::mode::pss).error().code,
              TESSERA_ERR_CORRUPT);
}

// A private type's issuer writes its key file; the origin reads it back,
// the client takes the token key from the WWW-Authenticate value, and an
// amortized batch of five finishes in another client from the saved state.
TEST(CppRoles, PrivateTypesFromTheKeyFileOn) {
    for (pp::token_type type : {pp::token_type::voprf_p384, pp::token_type::voprf_ristretto255}) {
        const pp::key made = pp::key::generate(type).value();
        const chaum::secret_bytes file = made.private_pem().value();
        const pp::key secret = pp::key::read_voprf(type, file).value();
        EXPECT_EQ(secret.id(), made.id());

        // Unlike the RSA test, the origin gets the private key: VOPRF tokens can't be verified
        // with the public key alone.
        pp::origin origin = pp::origin::create(secret, type).value();
        const chaum::bytes challenge = origin.challenge(issuer_name, {}, origin_info).value();
        const auto offered = pp::parse_www_authenticate(origin.www_authenticate(challenge).value());
        ASSERT_TRUE(offered);
        // The header carries the bare token key rather than a key file, so the form must be named,
        // and the type is supplied by the caller.
        const pp::key published =
            pp::key::read_voprf(type, offered.value()[0].token_key, pp::key_form::token_key)
                .value();
        EXPECT_FALSE(published.has_private());

        pp::client client = pp::client::create(published, type).value();
        // One request covers five tokens for the same challenge, and a single state object holds
        // what is needed to finish all five.
        auto pending = client.request_batch(challenge, 5);
        ASSERT_TRUE(pending) << pending.error().message;
        EXPECT_EQ(pending.value().state.count(), 5u);
        const chaum::secret_bytes saved = pending.value().state.save().value();

        pp::issuer issuer = pp::issuer::create(type).value();
        ASSERT_TRUE(issuer.add_key(secret));
        // The limit is inclusive: a batch of 5 passes with a maximum of 5, and the same request is
        // refused below once the maximum is 4.
        ASSERT_TRUE(issuer.set_max_batch(5));
        const chaum::bytes response = issuer.answer_batch(pending.value().request).value();

        pp::client later = pp::client::create(published, type).value();
        const pp::client_state state = later.load(saved).value();
        auto tokens = later.finalize_batch(state, response);
        ASSERT_TRUE(tokens) << tokens.error().message;
        // Stops here on a wrong count, since the checks below index the first token.
        ASSERT_EQ(tokens.value().size(), 5u);
        for (const chaum::bytes &t : tokens.value())
            EXPECT_TRUE(origin.verify(t, challenge));

        ASSERT_TRUE(issuer.set_max_batch(4));
        auto refused = issuer.answer_batch(pending.value().request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, PRIVACYPASS_ERR_BATCH_LIMIT);
        EXPECT_NE(refused.error().file, nullptr);
        // The token is genuine, but this challenge lacks origin_info, so the mismatch is reported
        // as a challenge error and not as a failed verification.
        auto wrong = origin.verify(tokens.value()[0], origin.challenge(issuer_name).value());
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().code, PRIVACYPASS_ERR_CHALLENGE);
        chaum::bytes forged = tokens.value()[0];
        // This index is the first byte after the token input. The input, with its link to the
        // challenge, is unchanged, so the challenge check passes and the VOPRF verification is
        // what fails.
        forged.at(PRIVACYPASS_TOKEN_INPUT_LEN) ^= 1;
        auto unverified = origin.verify(forged, challenge);
        ASSERT_FALSE(unverified);
        EXPECT_EQ(unverified.error().code, VOPRF_ERR_VERIFY);
    }
}

} // namespace
