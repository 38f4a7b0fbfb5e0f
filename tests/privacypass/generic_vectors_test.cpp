// SPDX-License-Identifier: Apache-2.0
// Known answers of the generic batch: the files privacypass-ts 0.8.1 checks
// itself against (generic_batched_tokens_v6_go, _rs) and the Rust crate's
// (generic_go, generic_rs, with 0x0005 among 0x0001 and 0x0002), through the
// C API and the C++ API: each entry's request from the seam's draws, the
// batch's request and response both ways, the issuers' answer (exact for
// the RSA entries, the evaluated elements of the VOPRF ones, whose proofs
// are random), and the tokens of both the vectors' response and ours. The
// crate's generic_ts file frames each entry with a two-byte length, as an
// earlier draft did; privacypass-ts 0.8.1 and the other files do not, so of
// that file the entries are checked, each on its own.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "privacypass.hpp"
#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"
#include "support/vectors.hpp"

namespace {

namespace pp = chaum::privacypass;
using namespace privacypass_test;
using test_support::hex_field;
using test_support::json;

// The vector files spell the key fields in two ways, such as skS and sk_s. The camel-case name is
// taken when the entry has it; otherwise the snake-case one is looked up, so one reader serves all
// the files.
bytes field(const json &v, const char *camel, const char *snake) {
    return hex_field(v, v.contains(camel) ? camel : snake);
}

// Splits the entries in two: a type other than blind RSA takes the VOPRF path throughout these
// tests, so a type of a third family would need more than a change here.
bool is_rsa(int type) {
    return type == PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
}

// One request of a batch, with its client on the seam's draws.
struct entry {
    int type = 0;
    // Bytes as the vector gives them; token is the expected result, not an input. An empty salt
    // means the vector had none, and mode() reads it that way.
    bytes sk, pk, challenge, nonce, blind, salt, token;
    // Both stay null until make_request reads them, so whatever uses the keys, such as issuers,
    // has to come after that call.
    key_ptr secret, published;
    blindrsa_test::bn_ptr r;
    // Holds raw pointers into nonce, salt and r of this same entry, so the entry must stay at its
    // address, and those buffers unchanged, while a client uses the draws.
    privacypass_internal::fixed_draws rsa_draws{};
    // Set for VOPRF entries only; null for RSA ones, which use rsa_draws instead.
    std::unique_ptr<oprf_draws> draws;
    // Members are destroyed in reverse order, so state and client go before the draws and keys
    // declared above them.
    client_ptr client;
    state_ptr state;
    bytes request;

    // Matters for RSA entries only: the mode is derived from the salt's presence and must be the
    // same for both halves of the key and for the C++ keys read later.
    int mode() const {
        return salt.empty() ? PRIVACYPASS_MODE_PSSZERO : PRIVACYPASS_MODE_PSS;
    }
    // The client, its request and state.
    void make_request() {
        // The steps depend on each other: the keys and draws first, then a client on the published
        // key, then the request. The function must stay void, because ASSERT_ macros return from
        // it without a value.
        if (is_rsa(type)) {
            secret = read_key(sk, mode());
            published = read_key(pk, mode());
            // The blind is read as a big-endian number. With a null last argument BN_bin2bn
            // allocates the BIGNUM, and r takes ownership of it.
            r.reset(BN_bin2bn(blind.data(), static_cast<int>(blind.size()), nullptr));
            // An entry without a salt passes a null pointer rather than the address of an empty
            // buffer.
            rsa_draws = {nonce.data(), salt.empty() ? nullptr : salt.data(), r.get(), 1, nullptr};
        } else {
            secret = read_voprf_key(type, sk, PRIVACYPASS_KEY_PRIVATE_SCALAR);
            published = read_voprf_key(type, pk, PRIVACYPASS_KEY_TOKEN_KEY);
            // The draws take lists, one element for each token requested; an entry asks for a
            // single token, so each list has one nonce or one blind.
            draws =
                std::make_unique<oprf_draws>(std::vector<bytes>{nonce}, std::vector<bytes>{blind});
        }
        privacypass_client *raw = nullptr;
        ASSERT_EQ(privacypass_client_new(&raw, published.get(), type), 1);
        client.reset(raw);
        // The draws must be in place before the request is made. With random values in their stead
        // the request could not equal the vector's bytes.
        privacypass_internal::set_fixed_draws(client.get(),
                                              is_rsa(type) ? &rsa_draws : draws->client());
        privacypass_client_state *raw_state = nullptr;
        int rc = 0;
        request = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_client_request(client.get(), challenge.data(), challenge.size(),
                                              nullptr, 0, &raw_state, buf, len);
        });
        // The state is taken over before rc is checked, so it is freed even when the assertion
        // below leaves the function.
        state.reset(raw_state);
        ASSERT_GT(rc, 0);
    }
};

struct batch_case {
    std::string name;
    bool entry_lengths = false; // the earlier draft's framing
    // Position matters: entry i belongs to request i and response i of the batch. Holding entries
    // by pointer lets a case be moved while each entry, with the pointers in its rsa_draws, stays
    // where it is.
    std::vector<std::unique_ptr<entry>> entries;
    // The encodings of the whole batch as the vector gives them, against which ours are compared.
    bytes request, response;
};

// Each element of the file's top-level array becomes one batch, and each element of its issuance
// list one entry. Only bytes and types are read here; keys and clients wait for make_request.
std::vector<batch_case> cases_of(const char *file, bool entry_lengths) {
    std::vector<batch_case> out;
    int index = 0;
    for (const auto &v : test_support::read_json(std::string("privacypass/") + file)) {
        batch_case c;
        // The number counts from 0 within its file, so a trace ending in #2 points to the third
        // batch of that file.
        c.name = std::string(file) + " #" + std::to_string(index++);
        c.entry_lengths = entry_lengths;
        c.request = hex_field(v, "token_request");
        c.response = hex_field(v, "token_response");
        for (const auto &i : v["issuance"]) {
            auto e = std::make_unique<entry>();
            // The type is hexadecimal text under either of two names. Base 16 accepts it with or
            // without the 0x prefix, so 0x0002 and 0002 both give 2; text that is no number makes
            // stoul throw.
            e->type = static_cast<int>(std::stoul(
                std::string(i.contains("type") ? i["type"] : i["token_type"]), nullptr, 16));
            e->sk = field(i, "skS", "sk_s");
            e->pk = field(i, "pkS", "pk_s");
            e->challenge = hex_field(i, "token_challenge");
            e->nonce = hex_field(i, "nonce");
            e->blind = hex_field(i, "blind");
            // A salt that is absent or JSON null is left empty instead of being parsed, which is
            // what makes mode() choose PRIVACYPASS_MODE_PSSZERO.
            if (i.contains("salt") && i["salt"].is_string())
                e->salt = hex_field(i, "salt");
            e->token = hex_field(i, "token");
            c.entries.push_back(std::move(e));
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Gathers the batches of the four files whose framing the library's own parser reads. They are
// moved, not copied, since a case owns its entries through unique_ptr.
std::vector<batch_case> v6_cases() {
    std::vector<batch_case> all;
    for (const char *file :
         {"generic_batched_tokens_v6_go.json", "generic_batched_tokens_v6_rs.json",
          "kat-rust-crate/generic_go.json", "kat-rust-crate/generic_rs.json"})
        for (batch_case &c : cases_of(file, false))
            all.push_back(std::move(c));
    return all;
}

// Copies n bytes starting at offset at. Nothing checks the range, so the caller must keep at + n
// within b.
bytes slice(const bytes &b, std::size_t at, std::size_t n) {
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The issuers of a batch's types, each with the keys of its entries.
struct issuers {
    // owned frees the issuers; list has the same pointers in the same order, as the plain array
    // the C call takes.
    std::vector<issuer_ptr> owned;
    std::vector<privacypass_issuer *> list;
    // Needs make_request to have run on each entry, since it reads their secret keys. Entries of
    // types 1, 2 and 1 give two issuers, the first of them offered two keys.
    explicit issuers(const batch_case &c) {
        for (const auto &e : c.entries) {
            privacypass_issuer *held = nullptr;
            // No break is needed: an issuer is added only when its type is not yet in the list, so
            // at most one can match.
            for (privacypass_issuer *i : list)
                if (i->token_type == e->type)
                    held = i;
            if (held == nullptr) {
                EXPECT_EQ(privacypass_issuer_new(&held, e->type), 1);
                owned.emplace_back(held);
                list.push_back(held);
            }
            // The key-clash code is accepted besides success, so entries whose keys clash do not
            // fail the set-up. Any other code does, and is printed.
            const int rc = privacypass_issuer_add_key(held, e->secret.get());
            EXPECT_TRUE(rc == 1 || rc == PRIVACYPASS_ERR_KEY_CLASH) << rc;
        }
    }
};

// The earlier draft's entries: after the vector's length, each entry after
// its own two-byte length.
std::vector<bytes> framed_entries(const bytes &in) {
    privacypass_internal::reader r(in.data(), in.size());
    const unsigned char *body = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(privacypass_internal::read_vector(r, &body, &len), 1);
    std::vector<bytes> out;
    // A second reader bounded by the vector's body keeps an entry's length from reaching past the
    // end of that body.
    privacypass_internal::reader entries(body, len);
    unsigned n = 0;
    const unsigned char *one = nullptr;
    // Stops when a length, or the entry it announces, cannot be read. A length of 3 with three
    // bytes after it gives one entry of three bytes; a single stray byte after that ends the loop
    // and is caught by the check on left().
    while (entries.u16(&n) && entries.take(n, &one))
        out.emplace_back(one, one + n);
    EXPECT_EQ(entries.left(), 0u);
    return out;
}

// Pins the number of batches. The other tests loop over what was read, so a file that gave no
// cases would let them pass without checking anything; here the count would differ.
TEST(GenericKnownAnswers, EveryFileIsRead) {
    EXPECT_EQ(v6_cases().size(), 15u);
    EXPECT_EQ(cases_of("kat-rust-crate/generic_ts.json", true).size(), 5u);
}

// Goes round the whole exchange for each batch: request, its parsing, the response, our own
// answer, the tokens and their verification. Each stage uses what an earlier one left in the
// entries.
TEST(GenericKnownAnswers, EveryStepThroughTheCApi) {
    for (batch_case &c : v6_cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.entries.size();
        std::vector<privacypass_token_request> ours(n);
        for (std::size_t i = 0; i < n; i++) {
            // Comes first because the request, the keys, the client and the state used further
            // down are all made by it.
            c.entries[i]->make_request();
            ASSERT_GT(privacypass_token_request_parse(&ours[i], c.entries[i]->request.data(),
                                                      c.entries[i]->request.size()),
                      0);
        }
        int rc = 0;
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_generic_request_write(ours.data(), n, buf, len);
                          }),
                  c.request);
        std::vector<privacypass_token_request> parsed(n);
        std::size_t count = 0;
        // On success the parser returns the number of bytes it read. Comparing that with the full
        // size shows that nothing was left over at the end.
        ASSERT_EQ(privacypass_generic_request_parse(c.request.data(), c.request.size(),
                                                    parsed.data(), n, &count),
                  static_cast<int>(c.request.size()));
        ASSERT_EQ(count, n);
        for (std::size_t i = 0; i < n; i++) {
            EXPECT_EQ(parsed[i].token_type, c.entries[i]->type);
            // The blinded message starts at offset 3 of a request, after the two-byte token type
            // and the one-byte truncated key id.
            EXPECT_EQ(
                bytes(parsed[i].blinded_msg, parsed[i].blinded_msg + parsed[i].blinded_msg_len),
                slice(c.entries[i]->request, 3, parsed[i].blinded_msg_len));
        }

        std::vector<privacypass_generic_entry> answers(n);
        ASSERT_EQ(privacypass_generic_response_parse(c.response.data(), c.response.size(),
                                                     answers.data(), n, &count),
                  static_cast<int>(c.response.size()));
        ASSERT_EQ(count, n);
        for (std::size_t i = 0; i < n; i++) {
            // An entry of a generic response may be absent when an issuer gave no answer; these
            // vectors answer each of their requests.
            EXPECT_EQ(answers[i].present, 1);
            EXPECT_EQ(answers[i].response.token_type, c.entries[i]->type);
        }
        // Writing back the parsed entries must give the same bytes, which ties the reader and the
        // writer to one framing.
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_generic_response_write(answers.data(), n, buf,
                                                                        len);
                          }),
                  c.response);

        // Can only be built now: the secret keys were read by make_request in the loop above.
        const issuers held(c);
        std::size_t answered = 0;
        const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_generic_answer(held.list.data(), held.list.size(), n,
                                              c.request.data(), c.request.size(), &answered, buf,
                                              len);
        });
        ASSERT_GT(rc, 0);
        EXPECT_EQ(answered, n);
        std::vector<privacypass_generic_entry> mine(n);
        ASSERT_GT(privacypass_generic_response_parse(response.data(), response.size(), mine.data(),
                                                     n, &count),
                  0);
        for (std::size_t i = 0; i < n; i++) {
            const privacypass_token_response &a = answers[i].response, &b = mine[i].response;
            EXPECT_EQ(bytes(a.evaluated, a.evaluated + a.evaluated_len),
                      bytes(b.evaluated, b.evaluated + b.evaluated_len));
        }
        // True only when no entry is of a VOPRF type; a single one in the batch makes the whole
        // response differ from run to run, leaving just the comparison of evaluated above.
        if (std::none_of(c.entries.begin(), c.entries.end(),
                         [](const auto &e) { return !is_rsa(e->type); })) {
            EXPECT_EQ(response, c.response);
        }

        // These arrays run parallel to the entries, because finalize pairs client i and state i
        // with response entry i. tokens is the expected output, the entries' tokens joined in that
        // order.
        std::vector<privacypass_client *> clients;
        std::vector<const privacypass_client_state *> states;
        bytes tokens;
        for (const auto &e : c.entries) {
            clients.push_back(e->client.get());
            states.push_back(e->state.get());
            tokens.insert(tokens.end(), e->token.begin(), e->token.end());
        }
        // Both passes use the same clients and states, so finalize has to leave them usable for a
        // second response. The cast gives both pointers one type, which the braced list needs.
        for (const bytes *answer : {static_cast<const bytes *>(&c.response), &response}) {
            // Tokens are written back to back and differ in length by type, so lens is what marks
            // where each one ends.
            std::vector<std::size_t> lens(n);
            EXPECT_EQ(collect(&rc,
                              [&](unsigned char **buf, int *len) {
                                  return privacypass_generic_finalize(
                                      clients.data(), states.data(), n, answer->data(),
                                      answer->size(), lens.data(), buf, len);
                              }),
                      tokens);
            for (std::size_t i = 0; i < n; i++)
                EXPECT_EQ(lens[i], c.entries[i]->token.size());
        }
        for (const auto &e : c.entries) {
            // A blind RSA token is verified with the public key alone, while a VOPRF token can
            // only be checked by a holder of the secret key.
            const privacypass_key *key = is_rsa(e->type) ? e->published.get() : e->secret.get();
            privacypass_origin *raw = nullptr;
            ASSERT_EQ(privacypass_origin_new(&raw, key, e->type), 1);
            const origin_ptr origin(raw);
            EXPECT_EQ(privacypass_origin_verify(origin.get(), e->token.data(), e->token.size(),
                                                e->challenge.data(), e->challenge.size(), nullptr,
                                                0),
                      1);
        }
    }
}

TEST(GenericKnownAnswers, EveryStepThroughTheCppApi) {
    for (batch_case &c : v6_cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.entries.size();
        // The seam's clients make the requests; the C++ clients go on from
        // their saved states.
        std::vector<pp::client> clients;
        // The four vectors grow together, one element per entry, so index i means the same entry
        // in each of them.
        std::vector<pp::client_state> states;
        std::vector<pp::token_request> requests;
        std::vector<pp::key> keys;
        for (const auto &e : c.entries) {
            e->make_request();
            const auto type = static_cast<pp::token_type>(e->type);
            // The VOPRF client is built here from the private scalar; the test of generic_batch
            // below builds its clients from the token key instead.
            auto key = is_rsa(e->type)
                           ? pp::key::read(e->pk, static_cast<pp::mode>(e->mode()))
                           : pp::key::read_voprf(type, e->sk, pp::key_form::private_scalar);
            ASSERT_TRUE(key);
            auto client = pp::client::create(key.value(), type);
            ASSERT_TRUE(client);
            int rc = 0;
            // Carries the state across the two APIs: it is serialised from the C client and loaded
            // by a C++ client of the same key and type, so the saved form is tested too.
            const bytes saved = collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_client_state_save(e->state.get(), buf, len);
            });
            auto state = client.value().load(saved);
            ASSERT_TRUE(state);
            states.push_back(std::move(state).value());
            clients.push_back(std::move(client).value());
            requests.push_back(pp::token_request::parse(e->request).value());
            // The key is moved away last, after the client has been created from it.
            keys.push_back(std::move(key).value());
        }
        EXPECT_EQ(pp::encode_generic_request(requests).value(), c.request);
        auto parsed = pp::parse_generic_request(c.request);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed.value().size(), n);
        for (std::size_t i = 0; i < n; i++)
            EXPECT_EQ(parsed.value()[i].encode().value(), c.entries[i]->request);
        auto entries = pp::parse_generic_response(c.response);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries.value().size(), n);
        EXPECT_EQ(pp::encode_generic_response(entries.value()).value(), c.response);

        std::vector<pp::issuer> owned;
        std::vector<pp::issuer *> issuers;
        for (const auto &e : c.entries) {
            const auto type = static_cast<pp::token_type>(e->type);
            // Creates an issuer only for a type not seen before, so a batch with several entries
            // of one type still has one issuer for it.
            if (std::none_of(owned.begin(), owned.end(), [&](const pp::issuer &i) {
                    return i.native_handle()->token_type == e->type;
                }))
                owned.push_back(pp::issuer::create(type).value());
        }
        // Pointers are taken only once owned is complete, since a later push_back could reallocate
        // it and leave them dangling.
        for (pp::issuer &i : owned)
            issuers.push_back(&i);
        // The return code is dropped, so a clash between keys is no failure here; the check below
        // that all n entries were answered covers the outcome.
        for (const auto &e : c.entries)
            for (pp::issuer *i : issuers)
                if (i->native_handle()->token_type == e->type)
                    (void)privacypass_issuer_add_key(i->native_handle(), e->secret.get());
        auto answer = pp::answer_generic(issuers, c.request, n);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer.value().answered, n);

        for (const bytes &response : {c.response, answer.value().response}) {
            std::vector<privacypass_client *> cs;
            std::vector<const privacypass_client_state *> ss;
            for (std::size_t i = 0; i < n; i++) {
                cs.push_back(clients[i].native_handle());
                ss.push_back(states[i].native_handle());
            }
            std::vector<std::size_t> lens(n);
            int rc = 0;
            const bytes tokens = collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_generic_finalize(cs.data(), ss.data(), n, response.data(),
                                                    response.size(), lens.data(), buf, len);
            });
            // Walks the joined tokens by their lengths: with lengths of 146 and 354, the first
            // token is at 0, the second at 146 and a third would start at 500.
            std::size_t at = 0;
            for (std::size_t i = 0; i < n; i++) {
                EXPECT_EQ(slice(tokens, at, lens[i]), c.entries[i]->token);
                at += lens[i];
            }
        }
        for (std::size_t i = 0; i < n; i++) {
            const auto type = static_cast<pp::token_type>(c.entries[i]->type);
            // Reads a fresh key for the origin: for RSA the public key in the mode of the client's
            // key, for VOPRF the secret scalar that verification needs.
            pp::key origin_key =
                is_rsa(c.entries[i]->type)
                    ? pp::key::read(c.entries[i]->pk, keys[i].mode()).value()
                    : pp::key::read_voprf(type, c.entries[i]->sk, pp::key_form::private_scalar)
                          .value();
            auto origin = pp::origin::create(origin_key, type);
            ASSERT_TRUE(origin);
            EXPECT_TRUE(origin.value().verify(c.entries[i]->token, c.entries[i]->challenge));
        }
    }
}

// The C++ batch of clients from the start: requests made by generic_batch
// on the vectors' draws give the vectors' batch request and tokens.
TEST(GenericKnownAnswers, GenericBatchClientMakesTheVectorsRequest) {
    for (batch_case &c : v6_cases()) {
        SCOPED_TRACE(c.name);
        // The batch is given a reference to each client. Holding them by pointer keeps their
        // addresses fixed while the vector grows, and declaring them before the batch means they
        // outlive it.
        std::vector<std::unique_ptr<pp::client>> clients;
        std::vector<std::unique_ptr<entry>> seams;
        pp::generic_batch batch;
        for (const auto &e : c.entries) {
            const auto type = static_cast<pp::token_type>(e->type);
            auto key = is_rsa(e->type) ? pp::key::read(e->pk, static_cast<pp::mode>(e->mode()))
                                       : pp::key::read_voprf(type, e->pk, pp::key_form::token_key);
            ASSERT_TRUE(key);
            clients.push_back(
                std::make_unique<pp::client>(pp::client::create(key.value(), type).value()));
            // The seam's draws go on the C client under the C++ one.
            e->make_request();
            // Has to stand between make_request, which fills the draws, and add, which makes the
            // request with them.
            privacypass_internal::set_fixed_draws(clients.back()->native_handle(),
                                                  is_rsa(e->type) ? &e->rsa_draws
                                                                  : e->draws->client());
            ASSERT_TRUE(batch.add(*clients.back(), e->challenge));
        }
        EXPECT_EQ(batch.size(), c.entries.size());
        EXPECT_EQ(batch.request().value(), c.request);
        auto tokens = batch.finalize(c.response);
        ASSERT_TRUE(tokens) << tokens.error().message;
        ASSERT_EQ(tokens.value().size(), c.entries.size());
        // Each result is an optional, so an entry without a token fails this comparison as well as
        // one with the wrong bytes.
        for (std::size_t i = 0; i < c.entries.size(); i++)
            EXPECT_EQ(tokens.value()[i], std::optional<bytes>(c.entries[i]->token));
    }
}

// Takes the batch apart by hand with framed_entries and runs each entry through the single-token
// calls, since the generic ones expect another framing.
TEST(GenericKnownAnswers, EntriesOfTheEarlierFraming) {
    for (batch_case &c : cases_of("kat-rust-crate/generic_ts.json", true)) {
        SCOPED_TRACE(c.name);
        const std::vector<bytes> requests = framed_entries(c.request);
        const std::vector<bytes> responses = framed_entries(c.response);
        ASSERT_EQ(requests.size(), c.entries.size());
        ASSERT_EQ(responses.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); i++) {
            entry &e = *c.entries[i];
            e.make_request();
            EXPECT_EQ(e.request, requests[i]);
            int rc = 0;
            EXPECT_EQ(collect(&rc,
                              [&](unsigned char **buf, int *len) {
                                  return privacypass_client_finalize(e.client.get(), e.state.get(),
                                                                     responses[i].data(),
                                                                     responses[i].size(), buf, len);
                              }),
                      e.token);
        }
        // Our parser reads no such framing.
        std::size_t count = 0;
        // Any negative code will do: the point is that the differently framed bytes are refused,
        // not where the parser notices.
        EXPECT_LT(privacypass_generic_request_parse(c.request.data(), c.request.size(), nullptr, 0,
                                                    &count),
                  0);
    }
}

} // namespace
