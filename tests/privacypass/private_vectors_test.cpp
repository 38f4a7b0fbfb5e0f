// SPDX-License-Identifier: Apache-2.0
// Known answers of the privately verifiable types and the batches: RFC 9578's
// type 0x0001 vectors (the Go and Rust files, and the Rust crate's copies),
// the batched-tokens draft's 0x0005 vectors, its amortized batches of both
// types and its generic batches (Go, Rust and privacypass-ts files). Every
// intermediate is compared through the C API and the C++ API; the nonces
// and blinds come in through the test seam. The issuers' proofs are random,
// so an issuer's answer is compared on its evaluated elements, and both the
// vectors' response and ours must finalize to the vectors' tokens.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

// The 32-byte buffer matches SHA-256's fixed output size, so len is taken but not read. A failed
// digest only records a test failure and the helper still returns its buffer, because a fatal
// gtest assertion cannot be used in a function that returns a value.
bytes sha256(const bytes &in) {
    bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
    return out;
}

// Copies n bytes starting at offset at. Nothing is bounds-checked here, so at + n must not pass
// the end of b; where the input is our own output, the tests assert its size before slicing.
bytes slice(const bytes &b, std::size_t at, std::size_t n) {
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// A field the makers name differently (skS, sk_s).
bytes field(const json &v, const char *camel, const char *snake) {
    return hex_field(v, v.contains(camel) ? camel : snake);
}

// Decodes an array of hex strings and keeps its order. The amortized cases depend on that order,
// since entry i of the nonces, the blinds and the tokens belong together.
std::vector<bytes> hex_list(const json &v, const char *name) {
    std::vector<bytes> out;
    for (const auto &item : v[name])
        out.push_back(test_support::hex(std::string(item)));
    return out;
}

// Asks the library for the element, proof, token and authenticator sizes of a type, so the tests
// can compute offsets for both VOPRF types without fixed numbers.
privacypass_type_sizes sizes_of(int type) {
    privacypass_type_sizes s{};
    EXPECT_EQ(privacypass_token_type_sizes(type, &s), 1);
    return s;
}

// One token of a VOPRF type.
struct single_case {
    // The file name and the position within it; it goes into SCOPED_TRACE so that a failure names
    // the vector it came from.
    std::string name;
    int type = 0;
    // The secret and public key, the inputs of one issuance, and every message it produces, each
    // as raw bytes in its wire encoding.
    bytes sk, pk, challenge, nonce, blind, request, response, token;
};

std::vector<single_case> single_cases() {
    std::vector<single_case> all;
    for (const char *file :
         {"priv_verif_rfc9578.go.json", "priv_verif_rfc9578.rust.json",
          "kat-rust-crate/private_p384_go.json", "kat-rust-crate/private_p384_rs.json",
          "kat-rust-crate/private_ristretto255_go.json",
          "kat-rust-crate/private_ristretto255_rs.json"}) {
        // Restarts for each file, so the first vector of every file is called "#0" after that
        // file's name.
        int index = 0;
        for (const auto &v : test_support::read_json(std::string("privacypass/") + file)) {
            single_case c;
            c.name = std::string(file) + " #" + std::to_string(index++);
            c.sk = field(v, "skS", "sk_s");
            c.pk = field(v, "pkS", "pk_s");
            c.challenge = hex_field(v, "token_challenge");
            // The type is taken from the challenge, which opens with it as two big-endian bytes:
            // 0x00 0x05 gives 0 << 8 | 5 = 5. The challenge must therefore hold at least two
            // bytes.
            c.type = c.challenge[0] << 8 | c.challenge[1];
            c.nonce = hex_field(v, "nonce");
            c.blind = hex_field(v, "blind");
            c.request = hex_field(v, "token_request");
            c.response = hex_field(v, "token_response");
            c.token = hex_field(v, "token");
            all.push_back(std::move(c));
        }
    }
    return all;
}

// One amortized batch.
struct amortized_case {
    // As for the single cases, the file name and position, shown when a comparison fails.
    std::string name;
    int type = 0;
    // One request and one response cover the whole batch, and one challenge is shared by all of
    // its tokens.
    bytes sk, pk, challenge, request, response;
    // Parallel lists: nonces[i] and blinds[i] are the draws that lead to tokens[i]. The length of
    // tokens is used as the batch size.
    std::vector<bytes> nonces, blinds, tokens;
};

std::vector<amortized_case> amortized_cases() {
    std::vector<amortized_case> all;
    for (const char *file : {"amortized_p384_go.json", "amortized_p384_rs.json",
                             "amortized_ristretto255_go.json", "amortized_ristretto255_rs.json"}) {
        int index = 0;
        for (const auto &v :
             test_support::read_json(std::string("privacypass/kat-rust-crate/") + file)) {
            amortized_case c;
            c.name = std::string(file) + " #" + std::to_string(index++);
            c.sk = field(v, "skS", "sk_s");
            c.pk = field(v, "pkS", "pk_s");
            c.challenge = hex_field(v, "token_challenge");
            // Read from the first two bytes of the challenge, high byte first, as in single_cases.
            c.type = c.challenge[0] << 8 | c.challenge[1];
            c.nonces = hex_list(v, "nonces");
            c.blinds = hex_list(v, "blinds");
            c.request = hex_field(v, "token_request");
            c.response = hex_field(v, "token_response");
            c.tokens = hex_list(v, "tokens");
            all.push_back(std::move(c));
        }
    }
    return all;
}

// A client of a vector's key whose draws are the vector's.
struct seamed_client {
    // Members are destroyed in reverse order, so the client goes before the key it was made from.
    // The key is read from the public encoding alone, as a client needs no secret scalar.
    key_ptr key;
    client_ptr client;
    // Kept as a member so that the fixed nonces and blinds live past the constructor, as the
    // requests that use them are made later.
    oprf_draws draws;
    seamed_client(int type, const bytes &pk, const std::vector<bytes> &nonces,
                  const std::vector<bytes> &blinds)
        : key(read_voprf_key(type, pk, PRIVACYPASS_KEY_TOKEN_KEY)), draws(nonces, blinds) {
        // The checks here are EXPECT rather than ASSERT because gtest's fatal assertions cannot be
        // used in a constructor.
        privacypass_client *raw = nullptr;
        EXPECT_EQ(privacypass_client_new(&raw, key.get(), type), 1);
        client.reset(raw);
        // Has to come before the first request, otherwise that request would use fresh random
        // draws and could not match the vector's bytes.
        privacypass_internal::set_fixed_draws(client.get(), draws.client());
    }
};

// Makes an issuer for one type that holds a single key. Callers declare the key before the issuer,
// so the key is destroyed after it.
issuer_ptr issuer_on(const privacypass_key *key, int type) {
    privacypass_issuer *raw = nullptr;
    EXPECT_EQ(privacypass_issuer_new(&raw, type), 1);
    issuer_ptr issuer(raw);
    EXPECT_EQ(privacypass_issuer_add_key(issuer.get(), key), 1);
    return issuer;
}

// Makes an origin for one key and type. For the VOPRF types the callers pass the secret key,
// because checking such a token means recomputing its authenticator with the issuer's secret.
origin_ptr origin_on(const privacypass_key *key, int type) {
    privacypass_origin *raw = nullptr;
    EXPECT_EQ(privacypass_origin_new(&raw, key, type), 1);
    return origin_ptr(raw);
}

// The other tests loop over these lists and would pass without checking anything if a list came
// back empty. The fixed counts catch a file that lost vectors, and they have to be updated when
// vectors are added.
TEST(PrivateKnownAnswers, EveryFileIsRead) {
    EXPECT_EQ(single_cases().size(), 30u);
    EXPECT_EQ(amortized_cases().size(), 20u);
}

// Reads each key twice, from its secret scalar and from its published encoding, and expects both
// handles to agree on encoding, id and type. The handle made from the scalar has to derive the
// public key itself, so this also checks the derivation.
TEST(PrivateKnownAnswers, KeysEncodeAndIdentifyAsTheVectorsDo) {
    for (const single_case &c : single_cases()) {
        SCOPED_TRACE(c.name);
        const key_ptr secret = read_voprf_key(c.type, c.sk, PRIVACYPASS_KEY_PRIVATE_SCALAR);
        const key_ptr published = read_voprf_key(c.type, c.pk, PRIVACYPASS_KEY_TOKEN_KEY);
        int rc = 0;
        // Both handles go through the same checks; only the has_private results further down tell
        // them apart.
        for (const privacypass_key *k : {secret.get(), published.get()}) {
            EXPECT_EQ(collect(&rc,
                              [&](unsigned char **buf, int *len) {
                                  return privacypass_key_write(k, PRIVACYPASS_KEY_TOKEN_KEY, buf,
                                                               len);
                              }),
                      c.pk);
            // The key id is the SHA-256 of the encoded token key, so it depends on the exact bytes
            // of that encoding.
            EXPECT_EQ(bytes(privacypass_key_id(k), privacypass_key_id(k) + PRIVACYPASS_NID),
                      sha256(c.pk));
            // A request carries only the last byte of the key id, at offset 2 behind the two-byte
            // token type. That byte is how the issuer picks its key.
            EXPECT_EQ(privacypass_key_id(k)[PRIVACYPASS_NID - 1], c.request[2]);
            EXPECT_EQ(privacypass_key_token_type(k), c.type);
        }
        // The scalar has to come back with the same bytes, including any leading zeros, since the
        // comparison is on the fixed-size encoding and not on the number.
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_key_write(
                                  secret.get(), PRIVACYPASS_KEY_PRIVATE_SCALAR, buf, len);
                          }),
                  c.sk);
        EXPECT_EQ(privacypass_key_has_private(secret.get()), 1);
        EXPECT_EQ(privacypass_key_has_private(published.get()), 0);
        // The text forms read back to the same bytes.
        for (int form : {PRIVACYPASS_KEY_PRIVATE_PEM, PRIVACYPASS_KEY_PUBLIC_PEM}) {
            const bytes text = collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_key_write(secret.get(), form, buf, len);
            });
            // The same read form takes both PEM kinds, so the text itself decides whether the key
            // that comes back has a private part.
            const key_ptr again = read_voprf_key(c.type, text, PRIVACYPASS_KEY_TEXT);
            EXPECT_EQ(privacypass_key_has_private(again.get()),
                      form == PRIVACYPASS_KEY_PRIVATE_PEM ? 1 : 0);
            // The id covers the public key only, so the private and the public text must lead to
            // the same one.
            EXPECT_EQ(bytes(privacypass_key_id(again.get()),
                            privacypass_key_id(again.get()) + PRIVACYPASS_NID),
                      sha256(c.pk));
        }
    }
}

// Follows one issuance from request to verified token. Each step takes the vector's message as its
// input rather than our previous output, so a mistake in one step does not hide or cause failures
// in the next.
TEST(PrivateKnownAnswers, EverySingleStepThroughTheCApi) {
    for (const single_case &c : single_cases()) {
        SCOPED_TRACE(c.name);
        const privacypass_type_sizes s = sizes_of(c.type);
        // One-element lists: a single issuance uses one nonce and one blind.
        seamed_client client(c.type, c.pk, {c.nonce}, {c.blind});
        privacypass_client_state *raw_state = nullptr;
        int rc = 0;
        const bytes request = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_request(client.client.get(), c.challenge.data(),
                                              c.challenge.size(), nullptr, 0, &raw_state, buf, len);
        });
        // The call inside collect fills raw_state, so the owning pointer can only be built once
        // collect has returned.
        const state_ptr state(raw_state);
        EXPECT_EQ(request, c.request);
        privacypass_token_request req{};
        // The parser returns the number of bytes it read, and the whole request must be used up.
        // This is an ASSERT because the lines below read through the pointers the parser sets.
        ASSERT_EQ(privacypass_token_request_parse(&req, c.request.data(), c.request.size()),
                  static_cast<int>(c.request.size()));
        EXPECT_EQ(req.token_type, c.type);
        // The blinded element starts at offset 3, after two bytes of type and one of truncated key
        // id. For P-384, with 49-byte compressed points, the request is 3 + 49 = 52 bytes long.
        EXPECT_EQ(bytes(req.blinded_msg, req.blinded_msg + req.blinded_msg_len),
                  slice(c.request, 3, s.element_len));

        privacypass_token_response resp{};
        // The response has no type field, so the caller has to supply the type, which fixes where
        // the element ends and the proof begins.
        ASSERT_EQ(privacypass_response_parse(&resp, c.type, c.response.data(), c.response.size()),
                  static_cast<int>(c.response.size()));
        EXPECT_EQ(bytes(resp.evaluated, resp.evaluated + resp.evaluated_len),
                  slice(c.response, 0, s.element_len));
        // The proof follows the element directly. For P-384 it is two 48-byte scalars, at offsets
        // 49 to 144 of a 145-byte response.
        EXPECT_EQ(bytes(resp.proof, resp.proof + resp.proof_len),
                  slice(c.response, s.element_len, s.proof_len));
        EXPECT_EQ(
            collect(&rc, [&](unsigned char **buf,
                             int *len) { return privacypass_response_write(&resp, buf, len); }),
            c.response);

        const key_ptr secret = read_voprf_key(c.type, c.sk, PRIVACYPASS_KEY_PRIVATE_SCALAR);
        const issuer_ptr issuer = issuer_on(secret.get(), c.type);
        const bytes ours = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_issuer_answer(issuer.get(), c.request.data(), c.request.size(), buf,
                                             len);
        });
        // Checked with ASSERT first, since the slice on the next line would read past the end of a
        // short answer.
        ASSERT_EQ(ours.size(), s.response_len);
        // Only the evaluated element is fixed by the key and the request; the bytes behind it are
        // the proof and differ on each run.
        EXPECT_EQ(slice(ours, 0, s.element_len), slice(c.response, 0, s.element_len));
        // Both answers are finalized with the same state, so a first finalize must leave the state
        // usable for a second. The two tokens come out equal because the proof is checked but does
        // not enter the token.
        for (const bytes *answer : {&c.response, &ours}) {
            const bytes token = collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_client_finalize(client.client.get(), state.get(), answer->data(),
                                                   answer->size(), buf, len);
            });
            EXPECT_EQ(token, c.token);
        }

        privacypass_token t{};
        ASSERT_EQ(privacypass_token_parse(&t, c.token.data(), c.token.size()),
                  static_cast<int>(s.token_len));
        // A token is two bytes of type, then three 32-byte fields (nonce, challenge digest, key
        // id) and last the authenticator, so 98 bytes come before the authenticator.
        EXPECT_EQ(bytes(t.nonce, t.nonce + 32), c.nonce);
        EXPECT_EQ(bytes(t.challenge_digest, t.challenge_digest + 32), sha256(c.challenge));
        EXPECT_EQ(bytes(t.token_key_id, t.token_key_id + 32), sha256(c.pk));
        // The authenticator's length depends on the type, as it is the output size of the type's
        // hash: 48 bytes with SHA-384 and 64 with SHA-512.
        EXPECT_EQ(t.authenticator_len, s.nk);
        EXPECT_EQ(collect(&rc, [&](unsigned char **buf,
                                   int *len) { return privacypass_token_write(&t, buf, len); }),
                  c.token);

        const origin_ptr origin = origin_on(secret.get(), c.type);
        EXPECT_EQ(privacypass_origin_verify(origin.get(), c.token.data(), c.token.size(),
                                            c.challenge.data(), c.challenge.size(), nullptr, 0),
                  1);
        unsigned char id[PRIVACYPASS_TOKEN_ID_LEN];
        ASSERT_EQ(privacypass_token_id(c.token.data(), c.token.size(), id), 1);
        // The id hashes the token without its authenticator. sizeof gives the full length here
        // because id is a local array and not a pointer.
        EXPECT_EQ(bytes(id, id + sizeof id),
                  sha256(slice(c.token, 0, PRIVACYPASS_TOKEN_INPUT_LEN)));
    }
}

// Runs the same single vectors through the C++ classes. The draws can only be fixed on the C
// client here, so the state crosses over as saved bytes, which also checks that both APIs share
// one state format.
TEST(PrivateKnownAnswers, EverySingleStepThroughTheCppApi) {
    for (const single_case &c : single_cases()) {
        SCOPED_TRACE(c.name);
        const auto type = static_cast<pp::token_type>(c.type);
        const std::size_t ne = pp::sizes_of(type)->element_len;
        auto secret = pp::key::read_voprf(type, c.sk, pp::key_form::private_scalar);
        auto published = pp::key::read_voprf(type, c.pk, pp::key_form::token_key);
        // Each result is tested before value() is called on it; ASSERT leaves the test at the
        // first vector that fails.
        ASSERT_TRUE(secret && published);
        EXPECT_EQ(published.value().token_key().value(), c.pk);
        // The scalar comes back in the secret_bytes container, so the expected value is built in
        // that type for the comparison.
        EXPECT_EQ(secret.value().private_scalar().value(),
                  chaum::secret_bytes(c.sk.begin(), c.sk.end()));
        EXPECT_EQ(secret.value().type(), type);
        const bytes id = sha256(c.pk);
        // This form of std::equal takes its length from the first range only, so the id must have
        // at least the digest's 32 bytes.
        EXPECT_TRUE(std::equal(id.begin(), id.end(), published.value().id().begin()));

        // The seam's client makes the request; the C++ client goes on from
        // its saved state.
        seamed_client seam(c.type, c.pk, {c.nonce}, {c.blind});
        privacypass_client_state *raw_state = nullptr;
        int rc = 0;
        const bytes request = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_request(seam.client.get(), c.challenge.data(),
                                              c.challenge.size(), nullptr, 0, &raw_state, buf, len);
        });
        const state_ptr seam_state(raw_state);
        // Stops here on a mismatch, because a state saved from a different request could not
        // finalize the vector's response.
        ASSERT_EQ(request, c.request);
        const bytes saved = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_state_save(seam_state.get(), buf, len);
        });
        auto client = pp::client::create(published.value(), type);
        ASSERT_TRUE(client);
        // Loading needs a client of the same key and type. This one is built from the published
        // key alone.
        auto state = client.value().load(saved);
        ASSERT_TRUE(state);
        EXPECT_EQ(state.value().count(), 1u);

        auto parsed = pp::token_request::parse(c.request);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed.value().blinded_msg, slice(c.request, 3, ne));
        EXPECT_EQ(parsed.value().encode().value(), c.request);
        auto response = pp::token_response::parse(type, c.response);
        ASSERT_TRUE(response);
        // Asserted before element 0 is read. A single response is held in the same list type as a
        // batch, with one entry.
        ASSERT_EQ(response.value().evaluated.size(), 1u);
        EXPECT_EQ(response.value().evaluated[0], slice(c.response, 0, ne));
        EXPECT_EQ(response.value().encode().value(), c.response);

        auto issuer = pp::issuer::create(type);
        ASSERT_TRUE(issuer);
        ASSERT_TRUE(issuer.value().add_key(secret.value()));
        auto ours = issuer.value().answer(c.request);
        ASSERT_TRUE(ours);
        EXPECT_EQ(slice(ours.value(), 0, ne), slice(c.response, 0, ne));
        for (const bytes &answer : {c.response, ours.value()}) {
            auto token = client.value().finalize(state.value(), answer);
            // gtest evaluates the streamed message only when the assertion fails, so error() is
            // not called on a successful result.
            ASSERT_TRUE(token) << token.error().message;
            EXPECT_EQ(token.value(), c.token);
        }
        auto t = pp::token::parse(c.token);
        ASSERT_TRUE(t);
        EXPECT_EQ(t.value().nonce, c.nonce);
        EXPECT_EQ(t.value().encode().value(), c.token);

        auto origin = pp::origin::create(secret.value(), type);
        ASSERT_TRUE(origin);
        const auto verified = origin.value().verify(c.token, c.challenge);
        EXPECT_TRUE(verified) << verified.error().message;
        EXPECT_EQ(pp::token_id(c.token).value(),
                  sha256(slice(c.token, 0, PRIVACYPASS_TOKEN_INPUT_LEN)));
    }
}

// Checks the batch messages of the C API in the order of an issuance. It differs from the single
// case in that one proof covers all elements and the finalized tokens come back as one buffer.
TEST(PrivateKnownAnswers, AmortizedBatchesThroughTheCApi) {
    for (const amortized_case &c : amortized_cases()) {
        SCOPED_TRACE(c.name);
        const privacypass_type_sizes s = sizes_of(c.type);
        const std::size_t n = c.tokens.size();
        seamed_client client(c.type, c.pk, c.nonces, c.blinds);
        privacypass_client_state *raw_state = nullptr;
        int rc = 0;
        const bytes request = collect(&rc, [&](unsigned char **buf, int *len) {
            // The client makes n blinded elements for one challenge, taking the fixed nonces and
            // blinds in list order; any other order would change the request's bytes.
            return privacypass_client_request_batch(client.client.get(), c.challenge.data(),
                                                    c.challenge.size(), n, &raw_state, buf, len);
        });
        const state_ptr state(raw_state);
        EXPECT_EQ(request, c.request);
        EXPECT_EQ(privacypass_client_state_count(state.get()), static_cast<int>(n));

        privacypass_amortized_request req{};
        ASSERT_EQ(privacypass_amortized_request_parse(&req, c.request.data(), c.request.size()),
                  static_cast<int>(c.request.size()));
        EXPECT_EQ(req.count, n);
        // The same last byte of the key id that a single request carries, here checked against the
        // hash of the public key.
        EXPECT_EQ(req.truncated_key_id, sha256(c.pk).back());
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_amortized_request_write(&req, buf, len);
                          }),
                  c.request);
        privacypass_token_response resp{};
        ASSERT_EQ(privacypass_amortized_response_parse(&resp, c.type, c.response.data(),
                                                       c.response.size()),
                  static_cast<int>(c.response.size()));
        EXPECT_EQ(resp.count, n);
        EXPECT_EQ(resp.proof_len, s.proof_len);
        // The proof is located from the end of the message, because the part before it grows with
        // the number of elements.
        EXPECT_EQ(bytes(resp.proof, resp.proof + resp.proof_len),
                  slice(c.response, c.response.size() - s.proof_len, s.proof_len));
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_amortized_response_write(&resp, buf, len);
                          }),
                  c.response);

        const key_ptr secret = read_voprf_key(c.type, c.sk, PRIVACYPASS_KEY_PRIVATE_SCALAR);
        const issuer_ptr issuer = issuer_on(secret.get(), c.type);
        const bytes ours = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_issuer_answer_batch(issuer.get(), c.request.data(), c.request.size(),
                                                   buf, len);
        });
        // The subtraction on the next line is unsigned and would wrap if our answer were shorter
        // than a proof, so the size is asserted first.
        ASSERT_EQ(ours.size(), c.response.size());
        // Everything before the proof must be equal, which covers the evaluated elements, their
        // order and the framing in front of them.
        EXPECT_EQ(slice(ours, 0, ours.size() - s.proof_len),
                  slice(c.response, 0, c.response.size() - s.proof_len));
        // The batch finalize writes its tokens back to back in request order, so the expected
        // output is the plain concatenation of the vector's tokens.
        bytes joined;
        for (const bytes &t : c.tokens)
            joined.insert(joined.end(), t.begin(), t.end());
        for (const bytes *answer : {&c.response, &ours})
            EXPECT_EQ(collect(&rc,
                              [&](unsigned char **buf, int *len) {
                                  return privacypass_client_finalize_batch(
                                      client.client.get(), state.get(), answer->data(),
                                      answer->size(), buf, len);
                              }),
                      joined);
        const origin_ptr origin = origin_on(secret.get(), c.type);
        for (std::size_t i = 0; i < n; i++) {
            // The nonce sits at offset 2, behind the type. Comparing it by index confirms that
            // token i comes from nonce i.
            EXPECT_EQ(slice(c.tokens[i], 2, PRIVACYPASS_NONCE_LEN), c.nonces[i]);
            // Once issued, a token of a batch stands on its own: the origin checks it alone, just
            // like a token issued singly.
            EXPECT_EQ(privacypass_origin_verify(origin.get(), c.tokens[i].data(),
                                                c.tokens[i].size(), c.challenge.data(),
                                                c.challenge.size(), nullptr, 0),
                      1);
        }
    }
}

// The batch counterpart of the C++ test above: the C client makes the request with fixed draws,
// and the C++ client loads the saved state and finishes.
TEST(PrivateKnownAnswers, AmortizedBatchesThroughTheCppApi) {
    for (const amortized_case &c : amortized_cases()) {
        SCOPED_TRACE(c.name);
        const auto type = static_cast<pp::token_type>(c.type);
        auto secret = pp::key::read_voprf(type, c.sk, pp::key_form::private_scalar);
        ASSERT_TRUE(secret);
        seamed_client seam(c.type, c.pk, c.nonces, c.blinds);
        privacypass_client_state *raw_state = nullptr;
        int rc = 0;
        const bytes request = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_request_batch(seam.client.get(), c.challenge.data(),
                                                    c.challenge.size(), c.tokens.size(), &raw_state,
                                                    buf, len);
        });
        const state_ptr seam_state(raw_state);
        ASSERT_EQ(request, c.request);
        const bytes saved = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_state_save(seam_state.get(), buf, len);
        });
        // Built from the secret key although the state was saved by a client of the public one.
        // Both have the same key id, so the state still loads.
        auto client = pp::client::create(secret.value(), type);
        ASSERT_TRUE(client);
        auto state = client.value().load(saved);
        ASSERT_TRUE(state);
        EXPECT_EQ(state.value().count(), c.tokens.size());

        auto parsed = pp::amortized_request::parse(c.request);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed.value().blinded.size(), c.tokens.size());
        EXPECT_EQ(parsed.value().encode().value(), c.request);
        auto response = pp::token_response::parse_amortized(type, c.response);
        ASSERT_TRUE(response);
        ASSERT_EQ(response.value().evaluated.size(), c.tokens.size());
        EXPECT_EQ(response.value().encode_amortized().value(), c.response);

        auto issuer = pp::issuer::create(type);
        ASSERT_TRUE(issuer);
        ASSERT_TRUE(issuer.value().add_key(secret.value()));
        auto ours = issuer.value().answer_batch(c.request);
        ASSERT_TRUE(ours);
        auto ours_parsed = pp::token_response::parse_amortized(type, ours.value());
        ASSERT_TRUE(ours_parsed);
        // Compares the parsed elements rather than raw bytes, which leaves the random proof out
        // without computing where it starts.
        EXPECT_EQ(ours_parsed.value().evaluated, response.value().evaluated);
        for (const bytes &answer : {c.response, ours.value()}) {
            auto tokens = client.value().finalize_batch(state.value(), answer);
            ASSERT_TRUE(tokens) << tokens.error().message;
            // The C++ call returns one entry per token, so the result is compared with the list
            // directly and needs no joining.
            EXPECT_EQ(tokens.value(), c.tokens);
        }
        auto origin = pp::origin::create(secret.value(), type);
        ASSERT_TRUE(origin);
        for (const bytes &t : c.tokens)
            EXPECT_TRUE(origin.value().verify(t, c.challenge));
    }
}

} // namespace
