// SPDX-License-Identifier: Apache-2.0
// Known answers: RFC 9578's token type 2 vectors (the Go and Rust files) and
// the public-metadata vectors of type 0xDA7A, every intermediate compared
// through the C API and the C++ API; the nonce, salt and blind come in
// through the test seam. Then the header and token-input vectors of the
// authentication scheme.
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "privacypass.hpp"
#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"
#include "support/vectors.hpp"

namespace {

namespace pp = chaum::privacypass;
using namespace privacypass_test;
using test_support::hex_field;
using test_support::json;

// One issuance vector.
struct vector_case {
    // File name plus position, such as "pub_verif_rfc9578.go.json #0"; the tests put it in
    // SCOPED_TRACE so that a failure inside a loop names its vector.
    std::string name;
    int type = 0;
    // Inputs and expected outputs, already decoded from hex. An empty salt selects the zero-salt
    // mode, and empty extensions mean that the vector has none. pk serves both as the key to load
    // and as the exact encoding that a written key must match.
    bytes sk_pem, pk, challenge, extensions, nonce, blind, salt, request, response, token;
};

// Turns each element of the file's JSON array into one vector_case, in file order.
std::vector<vector_case> cases_of(const char *file) {
    const json doc = test_support::read_json(std::string("privacypass/") + file);
    std::vector<vector_case> out;
    int index = 0;
    for (const auto &v : doc) {
        vector_case c;
        c.name = std::string(file) + " #" + std::to_string(index++);
        c.sk_pem = hex_field(v, "skS");
        c.pk = hex_field(v, "pkS");
        c.challenge = hex_field(v, "token_challenge");
        // The token type is not read from a field of its own but from the first two bytes of the
        // challenge, in network order: 0xDA and 0x7A give 0xDA00 | 0x7A = 0xDA7A. The challenge
        // must therefore hold at least two bytes.
        c.type = c.challenge[0] << 8 | c.challenge[1];
        // The field is optional; without it the extensions stay empty.
        if (v.contains("extensions"))
            c.extensions = hex_field(v, "extensions");
        c.nonce = hex_field(v, "nonce");
        c.blind = hex_field(v, "blind");
        c.salt = hex_field(v, "salt");
        c.request = hex_field(v, "token_request");
        c.response = hex_field(v, "token_response");
        c.token = hex_field(v, "token");
        out.push_back(std::move(c));
    }
    return out;
}

// Reads the files afresh on each call, so no test sees a vector that another test has touched. A
// new file with the same field names only has to be added to this list.
std::vector<vector_case> all_cases() {
    std::vector<vector_case> all;
    for (const char *file : {"pub_verif_rfc9578.go.json", "pub_verif_rfc9578.rust.json",
                             "pub_verif_with_metadata_v3.json"}) {
        std::vector<vector_case> some = cases_of(file);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// Both keys of a vector are loaded with this mode, so issuer and client agree on the salt. A
// vector without salt bytes means a PSS salt of length zero, not a missing value.
int mode_of(const vector_case &c) {
    return c.salt.empty() ? PRIVACYPASS_MODE_PSSZERO : PRIVACYPASS_MODE_PSS;
}

// An independent digest straight from OpenSSL, to compare with what the library computes. The
// check is EXPECT_EQ because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
bytes sha256(const bytes &in) {
    bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
    return out;
}

// The fixed draws of a vector; the files' blind is the blinding factor r.
struct draws {
    // The number stays here because the struct below takes only the raw pointer from r.get().
    blindrsa_test::bn_ptr r;
    privacypass_internal::fixed_draws fixed{};
    explicit draws(const vector_case &c)
        : r(BN_bin2bn(c.blind.data(), static_cast<int>(c.blind.size()), nullptr)) {
        // The nonce and salt pointers lead into the vector_case, so both it and this object must
        // outlive the requests that use the draws. A vector without a salt passes a null pointer
        // rather than a pointer into an empty buffer.
        fixed = {c.nonce.data(), c.salt.empty() ? nullptr : c.salt.data(), r.get(), 1, nullptr};
    }
};

// Loads the private and the public form of each key and expects the same public encoding and key
// id from both, since issuer and client must name the key alike.
TEST(KnownAnswers, KeysEncodeAndIdentifyAsTheVectorsDo) {
    for (const vector_case &c : all_cases()) {
        SCOPED_TRACE(c.name);
        const key_ptr issuer = read_key(c.sk_pem, mode_of(c));
        const key_ptr published = read_key(c.pk, mode_of(c));
        int rc = 0;
        for (const privacypass_key *k : {issuer.get(), published.get()}) {
            EXPECT_EQ(collect(&rc,
                              [&](unsigned char **buf, int *len) {
                                  return privacypass_key_write(k, PRIVACYPASS_KEY_SPKI_DER, buf,
                                                               len);
                              }),
                      c.pk);
            // The key id is the SHA-256 of the encoded public key, so a single byte of difference
            // in the encoding would give another id.
            EXPECT_EQ(bytes(privacypass_key_id(k), privacypass_key_id(k) + PRIVACYPASS_NID),
                      sha256(c.pk));
            // A token request carries only the last byte of the key id, right after the two-byte
            // token type, hence index 2.
            EXPECT_EQ(privacypass_key_id(k)[PRIVACYPASS_NID - 1], c.request[2]);
        }
        EXPECT_EQ(privacypass_key_has_private(issuer.get()), 1);
        EXPECT_EQ(privacypass_key_has_private(published.get()), 0);
    }
}

// Runs the protocol in order: challenge, request, response, token, verification. The issuer, the
// finalizing and the origin are given the vector's bytes instead of the previous step's output, so
// a mismatch shows at the step that caused it.
TEST(KnownAnswers, EveryStepThroughTheCApi) {
    for (const vector_case &c : all_cases()) {
        SCOPED_TRACE(c.name);
        const key_ptr issuer_key = read_key(c.sk_pem, mode_of(c));
        const key_ptr public_key = read_key(c.pk, mode_of(c));
        const unsigned char *ext = extensions_arg(c.type, c.extensions);

        privacypass_challenge parsed{};
        // The parser returns the number of bytes it read; equality with the full size shows that
        // nothing was left over.
        ASSERT_EQ(privacypass_challenge_parse(&parsed, c.challenge.data(), c.challenge.size()),
                  static_cast<int>(c.challenge.size()));
        EXPECT_EQ(parsed.token_type, c.type);
        int rc = 0;
        EXPECT_EQ(
            collect(&rc, [&](unsigned char **buf,
                             int *len) { return privacypass_challenge_write(&parsed, buf, len); }),
            c.challenge);

        privacypass_client *raw_client = nullptr;
        ASSERT_EQ(privacypass_client_new(&raw_client, public_key.get(), c.type), 1);
        // Wrapped right after the assertion, so that a later ASSERT, which returns from the test,
        // still releases the client. The other raw pointers are handled the same way.
        const client_ptr client(raw_client);
        const draws fixed(c);
        // Must come before the request, which is where nonce, salt and blind are used; with random
        // draws neither the request nor the token could match the vector.
        privacypass_internal::set_fixed_draws(client.get(), &fixed.fixed);
        privacypass_client_state *raw_state = nullptr;
        const bytes request = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_request(client.get(), c.challenge.data(), c.challenge.size(),
                                              ext, c.extensions.size(), &raw_state, buf, len);
        });
        // The state belongs to this one request and is needed again when the response is
        // finalized.
        const state_ptr state(raw_state);
        EXPECT_EQ(request, c.request);
        privacypass_token_request req{};
        ASSERT_EQ(privacypass_token_request_parse(&req, request.data(), request.size()),
                  static_cast<int>(request.size()));
        // For a vector without extensions the length is 0, so the range is empty and equals the
        // empty field.
        EXPECT_EQ(bytes(req.extensions, req.extensions + req.extensions_len), c.extensions);

        privacypass_issuer *raw_issuer = nullptr;
        ASSERT_EQ(privacypass_issuer_new(&raw_issuer, c.type), 1);
        const issuer_ptr issuer(raw_issuer);
        ASSERT_EQ(privacypass_issuer_add_key(issuer.get(), issuer_key.get()), 1);
        const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_issuer_answer(issuer.get(), c.request.data(), c.request.size(), buf,
                                             len);
        });
        EXPECT_EQ(response, c.response);

        const bytes token = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_finalize(client.get(), state.get(), c.response.data(),
                                               c.response.size(), buf, len);
        });
        EXPECT_EQ(token, c.token);
        privacypass_token t{};
        // 354 bytes are the two-byte type, three 32-byte fields (nonce, challenge digest, key id)
        // and a 256-byte RSA signature: 2 + 96 + 256.
        ASSERT_EQ(privacypass_token_parse(&t, c.token.data(), c.token.size()), 354);
        EXPECT_EQ(bytes(t.nonce, t.nonce + 32), c.nonce);
        // The token carries the hash of the challenge, not the challenge itself, which is why the
        // origin below is handed the challenge again.
        EXPECT_EQ(bytes(t.challenge_digest, t.challenge_digest + 32), sha256(c.challenge));
        EXPECT_EQ(bytes(t.token_key_id, t.token_key_id + 32), sha256(c.pk));

        privacypass_origin *raw_origin = nullptr;
        ASSERT_EQ(privacypass_origin_new(&raw_origin, public_key.get(), c.type), 1);
        const origin_ptr origin(raw_origin);
        // The origin was built from the public key alone: verification needs no private key. The
        // extensions go in beside the token because the token has no field for them.
        EXPECT_EQ(privacypass_origin_verify(origin.get(), c.token.data(), c.token.size(),
                                            c.challenge.data(), c.challenge.size(), ext,
                                            c.extensions.size()),
                  1);
        unsigned char id[PRIVACYPASS_TOKEN_ID_LEN];
        ASSERT_EQ(privacypass_token_id(c.token.data(), c.token.size(), id), 1);
        // The token id hashes only the part in front of the authenticator, so the signature bytes
        // do not influence it.
        EXPECT_EQ(bytes(id, id + sizeof id),
                  sha256(bytes(c.token.begin(), c.token.begin() + PRIVACYPASS_TOKEN_INPUT_LEN)));
    }
}

// Takes the same vectors through the C++ wrappers, where results are checked before value() is
// called. Only the request is made through the C API, since that is where the draws can be fixed.
TEST(KnownAnswers, EveryStepThroughTheCppApi) {
    for (const vector_case &c : all_cases()) {
        SCOPED_TRACE(c.name);
        // The casts rely on the C++ enumerators having the same numeric values as the C constants
        // and the wire's token types.
        const auto m = static_cast<pp::mode>(mode_of(c));
        const auto type = static_cast<pp::token_type>(c.type);
        const bool metadata = type == pp::token_type::partially_blind_rsa;
        auto issuer_key = pp::key::read(c.sk_pem, m);
        auto public_key = pp::key::read(c.pk, m);
        ASSERT_TRUE(issuer_key && public_key);
        EXPECT_EQ(public_key.value().token_key().value(), c.pk);
        const bytes id = sha256(c.pk);
        EXPECT_TRUE(std::equal(id.begin(), id.end(), public_key.value().id().begin()));

        auto challenge = pp::challenge::parse(c.challenge);
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge.value().encode().value(), c.challenge);

        auto client = pp::client::create(public_key.value(), type);
        ASSERT_TRUE(client);
        const draws fixed(c);
        // The seam fixes the draws of a C client; the C++ client goes on from
        // its saved state.
        privacypass_client *raw_seam = nullptr;
        ASSERT_EQ(privacypass_client_new(&raw_seam, public_key.value().get(), c.type), 1);
        const client_ptr seam(raw_seam);
        privacypass_internal::set_fixed_draws(seam.get(), &fixed.fixed);
        privacypass_client_state *raw_state = nullptr;
        int rc = 0;
        const bytes request = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_request(seam.get(), c.challenge.data(), c.challenge.size(),
                                              extensions_arg(c.type, c.extensions),
                                              c.extensions.size(), &raw_state, buf, len);
        });
        const state_ptr seam_state(raw_state);
        // An assertion rather than an expectation, because the state saved below belongs to this
        // request and would not fit the vector's response if the request differed.
        ASSERT_EQ(request, c.request);
        auto saved = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_state_save(seam_state.get(), buf, len);
        });
        // The C++ client loads the state that the seam's request made.
        auto state = client.value().load(saved);
        ASSERT_TRUE(state);

        auto parsed = pp::token_request::parse(request);
        ASSERT_TRUE(parsed);
        // Extensions are optional in the parsed request: present for the partially blind type, and
        // absent, not merely empty, for the other.
        EXPECT_EQ(parsed.value().extensions.has_value(), metadata);
        EXPECT_EQ(parsed.value().encode().value(), c.request);

        auto issuer = pp::issuer::create(type);
        ASSERT_TRUE(issuer);
        ASSERT_TRUE(issuer.value().add_key(issuer_key.value()));
        EXPECT_EQ(issuer.value().answer(c.request).value(), c.response);

        auto token = client.value().finalize(state.value(), c.response);
        ASSERT_TRUE(token);
        EXPECT_EQ(token.value(), c.token);
        auto t = pp::token::parse(c.token);
        ASSERT_TRUE(t);
        EXPECT_EQ(t.value().nonce, c.nonce);
        EXPECT_EQ(t.value().encode().value(), c.token);

        auto origin = pp::origin::create(public_key.value(), type);
        ASSERT_TRUE(origin);
        // The type without metadata uses the overload that takes no extensions.
        const auto verified = metadata ? origin.value().verify(c.token, c.challenge, c.extensions)
                                       : origin.value().verify(c.token, c.challenge);
        // The streamed part runs only when the expectation fails, so error() is not called on a
        // success.
        EXPECT_TRUE(verified) << verified.error().message;
        EXPECT_EQ(pp::token_id(c.token).value(),
                  sha256(bytes(c.token.begin(), c.token.begin() + PRIVACYPASS_TOKEN_INPUT_LEN)));
    }
}

// Parses each header, compares every challenge found with the numbered fields of the vector, then
// writes the result and parses it again.
TEST(KnownAnswers, WwwAuthenticateVectors) {
    for (const char *file :
         {"auth_scheme_header_v14.json", "auth_scheme_header_complicated.json"}) {
        const json doc = test_support::read_json(std::string("privacypass/") + file);
        for (const auto &v : doc) {
            const std::string header = v["WWW-Authenticate"];
            SCOPED_TRACE(header);
            auto parsed = pp::parse_www_authenticate(header);
            ASSERT_TRUE(parsed) << parsed.error().message;
            // The fields are numbered from zero, so the first challenge is compared with
            // "token-challenge-0" and "token-key-0".
            for (std::size_t i = 0; i < parsed.value().size(); i++) {
                const std::string n = std::to_string(i);
                const pp::www_challenge &w = parsed.value()[i];
                EXPECT_EQ(w.challenge, hex_field(v, ("token-challenge-" + n).c_str()));
                EXPECT_EQ(w.token_key, hex_field(v, ("token-key-" + n).c_str()));
                const auto &age = v["max-age-" + n];
                // The value is accepted as a JSON string or as a JSON number.
                EXPECT_EQ(w.max_age,
                          age.is_string() ? std::stol(std::string(age)) : age.get<long>());
                auto challenge = pp::challenge::parse(w.challenge);
                ASSERT_TRUE(challenge);
                const auto &type = v["token-type-" + n];
                // The type comes from the decoded challenge, as the header has no separate value
                // for it. A string is read as decimal here, so 0xDA7A would be "55930"; the token
                // vectors further down use base 16.
                EXPECT_EQ(challenge.value().type,
                          type.is_string() ? std::stoi(std::string(type)) : type.get<int>());
            }
            // The loop runs only over what was parsed and would not notice a dropped challenge.
            // With two parsed, "token-challenge-2" must not exist.
            EXPECT_TRUE(v.contains("token-challenge-" + std::to_string(parsed.value().size())) ==
                        false);
            // What we write parses back to the same challenges.
            auto written = pp::write_www_authenticate(parsed.value());
            ASSERT_TRUE(written);
            auto again = pp::parse_www_authenticate(written.value());
            ASSERT_TRUE(again);
            // The sizes must agree before the loop indexes both lists.
            ASSERT_EQ(again.value().size(), parsed.value().size());
            for (std::size_t i = 0; i < again.value().size(); i++) {
                EXPECT_EQ(again.value()[i].challenge, parsed.value()[i].challenge);
                EXPECT_EQ(again.value()[i].token_key, parsed.value()[i].token_key);
                EXPECT_EQ(again.value()[i].max_age, parsed.value()[i].max_age);
            }
        }
    }
}

// Rebuilds the signed part of a token from its fields: the challenge is assembled and hashed, and
// a token with that digest is written and compared up to the authenticator.
TEST(KnownAnswers, TokenInputVectors) {
    for (const char *file :
         {"auth_scheme_token_v14.json", "auth_scheme_token_with_extensions_v1.json"}) {
        const json doc = test_support::read_json(std::string("privacypass/") + file);
        for (const auto &v : doc) {
            SCOPED_TRACE(std::string(v["comment"]));
            // Base 16, with or without a 0x prefix: "da7a" gives 55930.
            const unsigned type =
                static_cast<unsigned>(std::stoul(std::string(v["token_type"]), nullptr, 16));
            const bytes issuer = hex_field(v, "issuer_name");
            const bytes context = hex_field(v, "redemption_context");
            const bytes origin_info = hex_field(v, "origin_info");
            const bytes challenge =
                challenge_of(type, std::string(issuer.begin(), issuer.end()), context,
                             std::string(origin_info.begin(), origin_info.end()));
            const bytes nonce = hex_field(v, "nonce");
            const bytes key_id = hex_field(v, "token_key_id");
            const bytes digest = sha256(challenge);
            // Filler of the right length, so that a whole token can be written; the comparison
            // stops before these bytes.
            const bytes authenticator(PRIVACYPASS_NK, 0);
            // The struct holds pointers into the vectors above, which must stay alive and
            // unchanged until the token is written.
            const privacypass_token t{
                static_cast<uint16_t>(type), nonce.data(),        digest.data(), key_id.data(),
                authenticator.data(),        authenticator.size()};
            int rc = 0;
            const bytes token = collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_token_write(&t, buf, len);
            });
            EXPECT_EQ(bytes(token.begin(), token.begin() + PRIVACYPASS_TOKEN_INPUT_LEN),
                      hex_field(v, "token_authenticator_input"));
        }
    }
}

} // namespace
