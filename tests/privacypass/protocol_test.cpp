// SPDX-License-Identifier: Apache-2.0
// The roles on the fixed keys: whole issuances of both token types in both
// modes, the issuer's, the origin's and the saved state's refusals, the
// parsers' refusals of cut, extended and out-of-range input, and the key
// forms the module reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"

namespace {

using namespace privacypass_test;

constexpr int plain = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
constexpr int metadata = PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA;

// Where a 2048-bit token key encoding holds its salt length, and the last
// byte of its hash's OID.
constexpr size_t pss_salt_at = 66;
// The SHA-2 object identifiers differ in their last byte, so changing this one byte names another
// hash while all DER lengths stay valid. The offset holds only for the 2048-bit encodings used
// here.
constexpr size_t pss_hash_oid_end = 33;

// A token type, a mode, its key and, under 0xDA7A, an extension list.
struct setup {
    const char *name;
    int type;
    int mode;
    // Empty for the plain type, which takes no extensions. For the metadata type an empty list is
    // the two zero bytes of its length prefix, which is not the same as passing no list.
    bytes extensions;
};

// Several tests pick entries by index: 0 for the plain type, 2 for metadata with one extension, 3
// for metadata in the zero-salt mode. New entries belong at the end. The static vector is built on
// the first call, so references into it stay valid.
const std::vector<setup> &setups() {
    static const std::vector<setup> all = {
        {"0x0002 PSS", plain, PRIVACYPASS_MODE_PSS, {}},
        {"0x0002 PSSZERO", plain, PRIVACYPASS_MODE_PSSZERO, {}},
        {"0xDA7A PSS, one extension", metadata, PRIVACYPASS_MODE_PSS, one_extension(1, {1, 2, 3})},
        {"0xDA7A PSSZERO, none", metadata, PRIVACYPASS_MODE_PSSZERO, bytes{0, 0}},
    };
    return all;
}

// Each token type has its own fixed key, so a mix-up of types in a test also shows up as a mix-up
// of keys.
const char *key_name(int type) {
    return type == metadata ? "pbrsa-2048" : "rsa-2048";
}
// The reverse of key_name, for tests that need a valid key which did not issue the token.
const char *other_key_name(int type) {
    return type == metadata ? "rsa-2048" : "pbrsa-2048";
}

// A challenge of the given type with a full 32-byte redemption context. The names and the context
// are constant, so two calls with the same type give the same bytes.
bytes challenge_for(int type) {
    return challenge_of(static_cast<unsigned>(type), "issuer.example", bytes(32, 0x11),
                        "origin.example");
}

// Runs a whole issuance for one setup. The issuer side gets the private key and the client side
// the public-only handle, which the last argument of fixed_key selects.
run_bytes run_of(const setup &s) {
    return issuance(fixed_key(key_name(s.type), s.mode), fixed_key(key_name(s.type), s.mode, true),
                    s.type, challenge_for(s.type), s.extensions);
}

origin_ptr origin_on(const privacypass_key *key, int type) {
    privacypass_origin *raw = nullptr;
    EXPECT_EQ(privacypass_origin_new(&raw, key, type), 1);
    return origin_ptr(raw);
}

// Returns 1 for a token that verifies, 0 when only the signature fails, and an error code when an
// earlier check refuses the token.
int verify(privacypass_origin *origin, const bytes &token, const bytes &challenge, int type,
           const bytes &extensions) {
    return privacypass_origin_verify(origin, token.data(), token.size(), challenge.data(),
                                     challenge.size(), extensions_arg(type, extensions),
                                     extensions.size());
}

// Each refusal changes one input of a token that has just verified, so the expected code can be
// put down to that change.
TEST(Issuance, EveryTypeAndModeVerifiesAndRefusesWhatDiffers) {
    for (const setup &s : setups()) {
        SCOPED_TRACE(s.name);
        const run_bytes run = run_of(s);
        ASSERT_EQ(run.token.size(), static_cast<size_t>(PRIVACYPASS_TOKEN_LEN));
        const origin_ptr origin = origin_on(fixed_key(key_name(s.type), s.mode, true), s.type);
        EXPECT_EQ(verify(origin.get(), run.token, run.challenge, s.type, s.extensions), 1);

        // Another challenge, another key, another extension list, a bit
        // flipped anywhere in the token.
        const bytes other_challenge =
            challenge_of(static_cast<unsigned>(s.type), "issuer.example", {}, "origin.example");
        // The second challenge differs only in having no redemption context. The token holds the
        // digest of the first one, so the comparison fails before any signature check.
        EXPECT_EQ(verify(origin.get(), run.token, other_challenge, s.type, s.extensions),
                  PRIVACYPASS_ERR_CHALLENGE);
        // An origin with the other key compares the key id in the token with its own and refuses
        // there, without trying the signature.
        const origin_ptr other = origin_on(fixed_key(other_key_name(s.type), s.mode), s.type);
        EXPECT_EQ(verify(other.get(), run.token, run.challenge, s.type, s.extensions),
                  PRIVACYPASS_ERR_KEY_ID);
        if (s.type == metadata) {
            // A token does not carry its extensions, so a wrong list cannot be noticed by
            // comparing fields. It only makes the signature check fail, hence 0 and not an error
            // code.
            EXPECT_EQ(verify(origin.get(), run.token, run.challenge, s.type, one_extension(2, {9})),
                      0);
            // Leaving the list out altogether is a misuse for this type and has its own code,
            // unlike a list that is present but different.
            EXPECT_EQ(privacypass_origin_verify(origin.get(), run.token.data(), run.token.size(),
                                                run.challenge.data(), run.challenge.size(), nullptr,
                                                0),
                      PRIVACYPASS_ERR_EXTENSIONS);
        }
        // The offsets fall in the nonce (2), the challenge digest (40), the last byte of the key
        // id (97) and the first and last bytes of the signature (98 and 353). The two type bytes
        // are left out, as they are tested separately below.
        for (size_t at : {size_t{2}, size_t{40}, size_t{97}, size_t{98}, size_t{353}}) {
            bytes flipped = run.token;
            flipped[at] ^= 0x01;
            const int rc = verify(origin.get(), flipped, run.challenge, s.type, s.extensions);
            // Which of the three results appears depends on the field that was hit, and the test
            // accepts any of them; what matters is that no flipped token returns 1.
            EXPECT_TRUE(rc == 0 || rc == PRIVACYPASS_ERR_CHALLENGE || rc == PRIVACYPASS_ERR_KEY_ID)
                << "bit at " << at << " gave " << rc;
        }
        // The token of another type is refused as such.
        bytes retyped = run.token;
        // The XOR swaps the two types in either direction. A 0x0002 token has 0x00 ^ 0xDA = 0xDA
        // and 0x02 ^ 0x7A ^ 0x02 = 0x7A, so it becomes 0xDA7A, and a 0xDA7A token becomes 0x0002
        // in the same way.
        retyped[0] ^= 0xDA ^ 0x00;
        retyped[1] ^= 0x7A ^ 0x02;
        EXPECT_EQ(verify(origin.get(), retyped, run.challenge, s.type, s.extensions),
                  PRIVACYPASS_ERR_TOKEN_TYPE);
    }
}

// The request and the finalize may happen in different clients: the saved bytes must hold
// everything that is needed besides the key, and lead to exactly the token the first client got.
TEST(Issuance, SavedStateFinalizesInAnotherClient) {
    for (const setup &s : setups()) {
        SCOPED_TRACE(s.name);
        const run_bytes run = run_of(s);
        privacypass_client *raw = nullptr;
        ASSERT_EQ(privacypass_client_new(&raw, fixed_key(key_name(s.type), s.mode, true), s.type),
                  1);
        const client_ptr client(raw);
        privacypass_client_state *loaded = nullptr;
        // A load returns the number of bytes it read, so a full read equals the size of the saved
        // state.
        ASSERT_EQ(privacypass_client_state_load(client.get(), run.saved.data(), run.saved.size(),
                                                &loaded),
                  static_cast<int>(run.saved.size()));
        const state_ptr state(loaded);
        int rc = 0;
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_client_finalize(client.get(), state.get(),
                                                                 run.response.data(),
                                                                 run.response.size(), buf, len);
                          }),
                  run.token);
        unsigned char a[32], b[32];
        ASSERT_EQ(privacypass_token_id(run.token.data(), run.token.size(), a), 1);
        bytes other_sig = run.token;
        // Offset 200 lies inside the signature, which starts at 98, so both ids must agree. An id
        // that covered the signature would let one token count as two.
        other_sig[200] ^= 1;
        ASSERT_EQ(privacypass_token_id(other_sig.data(), other_sig.size(), b), 1);
        EXPECT_EQ(bytes(a, a + 32), bytes(b, b + 32)) << "the id ignores the authenticator";
    }
}

// Starts from one valid saved state and changes it in one way at a time, all against the same
// client.
TEST(Issuance, SavedStateRefusals) {
    const setup &s = setups()[2];
    const run_bytes run = run_of(s);
    privacypass_client *raw = nullptr;
    ASSERT_EQ(privacypass_client_new(&raw, fixed_key(key_name(s.type), s.mode, true), s.type), 1);
    const client_ptr client(raw);
    // Frees whatever the load returned before handing back the code, so a load that unexpectedly
    // succeeds does not leak its state.
    const auto load = [&](const bytes &in) {
        privacypass_client_state *state = nullptr;
        const int rc = privacypass_client_state_load(client.get(), in.data(), in.size(), &state);
        privacypass_client_state_free(state);
        return rc;
    };
    // Tries every proper prefix except the empty one. Either of two codes is accepted, depending
    // on the place of the cut.
    for (size_t cut = 1; cut < run.saved.size(); cut++) {
        const bytes in(run.saved.begin(), run.saved.begin() + static_cast<long>(cut));
        const int rc = load(in);
        EXPECT_TRUE(rc == PRIVACYPASS_ERR_CUT || rc == PRIVACYPASS_ERR_STATE)
            << "cut at " << cut << " gave " << rc;
    }
    bytes extended = run.saved;
    // The saved state has to fill its input exactly, so a single extra byte is refused.
    extended.push_back(0);
    EXPECT_EQ(load(extended), PRIVACYPASS_ERR_EXTENDED);
    bytes format = run.saved;
    format[0] = 2;
    EXPECT_EQ(load(format), PRIVACYPASS_ERR_STATE);
    bytes type = run.saved;
    // Changes a single byte and keeps the length, so the refusal can only come from the contents.
    type[2] = 0x02;
    EXPECT_EQ(load(type), PRIVACYPASS_ERR_STATE);
    // A state of another key, and one of the other mode on the same key.
    const run_bytes zero = run_of(setups()[3]);
    // The salt length is part of the key's encoding and so of its id. One RSA key in the two modes
    // therefore counts as two keys, and their states are not interchangeable.
    EXPECT_EQ(load(zero.saved), PRIVACYPASS_ERR_STATE);
    const run_bytes plain_run = run_of(setups()[0]);
    // This state differs from the client in both the token type and the key.
    EXPECT_EQ(load(plain_run.saved), PRIVACYPASS_ERR_STATE);
}

// The issuer's refusals of a 0x0002 issuer, checked in order: type, key id,
// size, range.
TEST(Issuer, RefusesWithDistinctCodes) {
    const run_bytes run = run_of(setups()[0]);
    const run_bytes extended_run = run_of(setups()[2]);
    privacypass_issuer *raw = nullptr;
    ASSERT_EQ(privacypass_issuer_new(&raw, plain), 1);
    const issuer_ptr issuer(raw);
    ASSERT_EQ(privacypass_issuer_add_key(issuer.get(), fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS)),
              1);
    bytes other_id = run.request;
    // Byte 2 is the truncated key id, so one flipped bit asks for a key this issuer does not hold.
    other_id[2] ^= 0x01;
    bytes short_msg(run.request.begin(), run.request.end() - 1);
    bytes long_msg = run.request;
    long_msg.push_back(0);
    bytes high = run.request;
    // The three header bytes stay valid so that the type and key checks pass. The 256 bytes of
    // 0xFF make 2^2048 - 1, which is at least as large as any 2048-bit modulus.
    std::fill(high.begin() + 3, high.end(), 0xFF);
    struct refusal {
        const char *name;
        bytes request;
        int code;
    };
    // Each request is valid up to the check it is meant to fail. A row that broke two rules would
    // report whichever check runs first and prove nothing about the other.
    const refusal refusals[] = {
        {"cut before the key id", bytes{0x00, 0x02}, PRIVACYPASS_ERR_CUT},
        {"a type it does not serve", extended_run.request, PRIVACYPASS_ERR_TOKEN_TYPE},
        {"an unknown type",
         test_support::cat({bytes{0x00, 0x01}, bytes(run.request.begin() + 2, run.request.end())}),
         PRIVACYPASS_ERR_TOKEN_TYPE},
        {"a truncated key id it does not hold", other_id, PRIVACYPASS_ERR_KEY_ID},
        {"a blinded message one byte short", short_msg, PRIVACYPASS_ERR_BLINDED_SIZE},
        {"a blinded message one byte long", long_msg, PRIVACYPASS_ERR_BLINDED_SIZE},
        {"a blinded message not below n", high, PRIVACYPASS_ERR_BLINDED_RANGE},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        unsigned char *out = nullptr;
        EXPECT_EQ(privacypass_issuer_answer(issuer.get(), r.request.data(), r.request.size(), &out,
                                            nullptr),
                  r.code);
        // A refusal must leave the output pointer untouched, so the caller has nothing to free.
        EXPECT_EQ(out, nullptr);
    }
    // A private key is needed, and one per truncated key id.
    EXPECT_EQ(privacypass_issuer_add_key(issuer.get(),
                                         fixed_key("pbrsa-2048", PRIVACYPASS_MODE_PSS, true)),
              PRIVACYPASS_ERR_KEY);
    // The same key was added at the start of the test. Requests name a key by one byte, so a
    // second key with that byte could not be told apart.
    EXPECT_EQ(privacypass_issuer_add_key(issuer.get(), fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS)),
              PRIVACYPASS_ERR_KEY_CLASH);
}

// One issuer holds two keys, and the truncated id in the request has to lead to the right one.
TEST(Issuer, ServesSeveralKeysByTruncatedId) {
    for (const setup &s : {setups()[0], setups()[2]}) {
        SCOPED_TRACE(s.name);
        privacypass_issuer *raw = nullptr;
        ASSERT_EQ(privacypass_issuer_new(&raw, s.type), 1);
        const issuer_ptr issuer(raw);
        // The same RSA key in two modes gives two token keys, because the salt length in the
        // encoding changes the key id.
        const privacypass_key *pss = fixed_key("pbrsa-2048", PRIVACYPASS_MODE_PSS);
        const privacypass_key *zero = fixed_key("pbrsa-2048", PRIVACYPASS_MODE_PSSZERO);
        // Confirms that the last bytes of the two ids differ. If they were equal, the second
        // add_key would be refused as a clash.
        ASSERT_NE(privacypass_key_id(pss)[31], privacypass_key_id(zero)[31]);
        ASSERT_EQ(privacypass_issuer_add_key(issuer.get(), pss), 1);
        ASSERT_EQ(privacypass_issuer_add_key(issuer.get(), zero), 1);
        for (const privacypass_key *k : {pss, zero}) {
            const bytes ext = s.type == metadata ? s.extensions : bytes{};
            // The private handle plays both the issuer and the client here; the client side uses
            // only its public part.
            const run_bytes run = issuance(k, k, s.type, challenge_for(s.type), ext);
            int rc = 0;
            const bytes answer = collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_issuer_answer(issuer.get(), run.request.data(),
                                                 run.request.size(), buf, len);
            });
            // An RSA blind signature depends only on the key and the blinded message, so answering
            // the same request again must give identical bytes. An answer made with the wrong key
            // would differ.
            EXPECT_EQ(answer, run.response);
        }
    }
}

// Each parser on cut, extended and out-of-range input.
TEST(WireFormats, ParsersRefuseCutExtendedAndOutOfRange) {
    const run_bytes run = run_of(setups()[2]);
    const bytes challenge = run.challenge;
    // This and the lambdas below give the parsers one common shape, bytes in and a length or an
    // error code out. They capture nothing, so the unary plus in the tables can turn them into
    // plain function pointers.
    const auto parse_challenge = [](const bytes &in) {
        privacypass_challenge c{};
        return privacypass_challenge_parse(&c, in.data(), in.size());
    };
    const auto parse_request = [](const bytes &in) {
        privacypass_token_request r{};
        return privacypass_token_request_parse(&r, in.data(), in.size());
    };
    const auto parse_token = [](const bytes &in) {
        privacypass_token t{};
        return privacypass_token_parse(&t, in.data(), in.size());
    };
    const auto parse_extensions = [](const bytes &in) {
        size_t count = 0;
        // With no array and a capacity of 0 the parser only checks and counts the extensions,
        // which is enough to see its return code.
        return privacypass_extensions_parse(in.data(), in.size(), nullptr, 0, &count);
    };
    const auto parse_response = [](const bytes &in) {
        const unsigned char *sig = nullptr;
        return privacypass_token_response_parse(&sig, in.data(), in.size());
    };
    using parser = int (*)(const bytes &);
    struct format {
        const char *name;
        parser parse;
        bytes valid;
    };
    // One valid encoding per format. Both request forms share a parser, which has to tell from the
    // type whether an extension list follows the blinded message.
    const format formats[] = {
        {"TokenChallenge", +parse_challenge, challenge},
        {"ExtendedTokenRequest", +parse_request, run.request},
        {"TokenRequest", +parse_request, run_of(setups()[0]).request},
        {"Token", +parse_token, run.token},
        {"Extensions", +parse_extensions, one_extension(3, {1, 2})},
        {"TokenResponse", +parse_response, run.response},
    };
    for (const format &f : formats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.parse(f.valid), static_cast<int>(f.valid.size()));
        // Starts at 1, so the empty input is not covered. Every other proper prefix has to be
        // reported as cut, wherever the cut falls.
        for (size_t cut = 1; cut < f.valid.size(); cut++) {
            EXPECT_EQ(f.parse(bytes(f.valid.begin(), f.valid.begin() + static_cast<long>(cut))),
                      PRIVACYPASS_ERR_CUT)
                << "cut at " << cut;
        }
        bytes extended = f.valid;
        extended.push_back(0);
        // One trailing byte is refused, so a caller cannot mistake a longer message for a valid
        // one.
        EXPECT_EQ(f.parse(extended), PRIVACYPASS_ERR_EXTENDED);
    }
    struct out_of_range {
        const char *name;
        parser parse;
        bytes in;
        int code;
    };
    // Lengths are big-endian prefixes. In the unsorted list 0, 8 announces eight bytes, which are
    // two empty extensions of types 2 and 1 with four bytes each. In the cut list 0, 3 announces
    // three bytes, but one extension header alone needs four.
    const out_of_range cases[] = {
        {"an empty issuer name", +parse_challenge, bytes{0, 2, 0, 0, 0, 0, 0},
         PRIVACYPASS_ERR_FIELD},
        {"a redemption context of 5 bytes", +parse_challenge,
         bytes{0, 2, 0, 1, 'i', 5, 1, 2, 3, 4, 5, 0, 0}, PRIVACYPASS_ERR_FIELD},
        {"unsorted extensions", +parse_extensions, bytes{0, 8, 0, 2, 0, 0, 0, 1, 0, 0},
         PRIVACYPASS_ERR_FIELD},
        {"an extension cut inside the list", +parse_extensions, bytes{0, 3, 0, 2, 0},
         PRIVACYPASS_ERR_CUT},
        {"a token of type 3, not served", +parse_token,
         test_support::cat({bytes{0, 3}, bytes(run.token.begin() + 2, run.token.end())}),
         PRIVACYPASS_ERR_TOKEN_TYPE},
        {"a token of 0x0002's length under type 1", +parse_token,
         test_support::cat({bytes{0, 1}, bytes(run.token.begin() + 2, run.token.end())}),
         PRIVACYPASS_ERR_EXTENDED},
    };
    // The last row has the length of a 2048-bit RSA token, 98 + 256 = 354 bytes, under a type
    // whose tokens have 98 + 48 = 146, so the rest counts as extra input.
    for (const out_of_range &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parse(c.in), c.code);
    }
}

// The writers refuse what no parser would read.
TEST(WireFormats, WritersRefuseOutOfRange) {
    // Shared by all the calls below and checked once at the end: no refused write may have set it.
    unsigned char *out = nullptr;
    const unsigned char ctx[5] = {1, 2, 3, 4, 5};
    const privacypass_challenge no_name{2, nullptr, 0, nullptr, 0, nullptr, 0};
    // A redemption context is either absent or 32 bytes long, so 5 bytes are refused. The name is
    // given one byte so that it is not the field at fault.
    const privacypass_challenge odd_context{2, ctx, 1, ctx, 5, nullptr, 0};
    EXPECT_EQ(privacypass_challenge_write(&no_name, &out, nullptr), PRIVACYPASS_ERR_FIELD);
    EXPECT_EQ(privacypass_challenge_write(&odd_context, &out, nullptr), PRIVACYPASS_ERR_FIELD);
    // Types 2 and 1 in descending order. The writer does not sort for the caller, it refuses.
    const privacypass_extension unsorted[] = {{2, nullptr, 0}, {1, nullptr, 0}};
    EXPECT_EQ(privacypass_extensions_write(unsorted, 2, &out, nullptr), PRIVACYPASS_ERR_FIELD);
    // One byte short of the RSA modulus size that the writer expects for a blinded message.
    const bytes blinded(PRIVACYPASS_NK - 1, 1);
    const privacypass_token_request short_request{2, 0, blinded.data(), blinded.size(), nullptr, 0};
    EXPECT_EQ(privacypass_token_request_write(&short_request, &out, nullptr),
              PRIVACYPASS_ERR_BLINDED_SIZE);
    const bytes full(PRIVACYPASS_NK, 1);
    // The blinded message has the right size here, so only the missing list is wrong. A caller
    // with no extensions has to pass the encoded empty list instead of a null pointer.
    const privacypass_token_request no_extensions{metadata,    0,       full.data(),
                                                  full.size(), nullptr, 0};
    EXPECT_EQ(privacypass_token_request_write(&no_extensions, &out, nullptr),
              PRIVACYPASS_ERR_EXTENSIONS);
    EXPECT_EQ(out, nullptr);
}

TEST(Client, RefusesChallengesAndExtensionsThatDoNotFit) {
    privacypass_client *raw = nullptr;
    ASSERT_EQ(
        privacypass_client_new(&raw, fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS, true), plain), 1);
    const client_ptr client(raw);
    // Every call made through this helper is expected to fail, so it also checks that neither a
    // state nor a request is handed out.
    const auto request = [&](const bytes &challenge, const unsigned char *ext, size_t ext_len) {
        privacypass_client_state *state = nullptr;
        unsigned char *out = nullptr;
        const int rc = privacypass_client_request(client.get(), challenge.data(), challenge.size(),
                                                  ext, ext_len, &state, &out, nullptr);
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(out, nullptr);
        return rc;
    };
    const bytes ext = one_extension(1, {1});
    // The challenge is well formed, but it asks for the other token type than the one this client
    // was made for.
    EXPECT_EQ(request(challenge_for(metadata), nullptr, 0), PRIVACYPASS_ERR_TOKEN_TYPE);
    // The plain type has no place for extensions, so a valid list is refused and not silently
    // dropped.
    EXPECT_EQ(request(challenge_for(plain), ext.data(), ext.size()), PRIVACYPASS_ERR_EXTENSIONS);
    bytes cut = challenge_for(plain);
    cut.pop_back();
    EXPECT_EQ(request(cut, nullptr, 0), PRIVACYPASS_ERR_CUT);
    // raw can be reused because the first client is already owned by its smart pointer. Type 3 is
    // not served at all, whereas the next call names a served type that does not fit an RSA key,
    // so the codes differ.
    EXPECT_EQ(privacypass_client_new(&raw, fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS), 3),
              PRIVACYPASS_ERR_TOKEN_TYPE);
    EXPECT_EQ(privacypass_client_new(&raw, fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS),
                                     PRIVACYPASS_TOKEN_TYPE_VOPRF_P384),
              PRIVACYPASS_ERR_KEY_TYPE);
}

// The forms of one key, each read into the same token key.
TEST(Keys, EveryFormReadsToTheSameTokenKey) {
    EVP_PKEY *pkey = blindrsa_test::fixed_key("rsa-2048");
    const privacypass_key *reference = fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS);
    int rc = 0;
    const auto write = [&](const privacypass_key *k, int form) {
        return collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_key_write(k, form, buf, len);
        });
    };
    const auto pem = [&](int form) {
        return collect(&rc, [&](unsigned char **buf, int *len) {
            return blindrsa_key_write_pem(pkey, form, buf, len);
        });
    };
    // With a null pointer OpenSSL allocates the buffer itself and leaves it to the caller to free.
    unsigned char *der = nullptr;
    const int der_len = i2d_PUBKEY(pkey, &der);
    const bytes spki_der(der, der + der_len);
    OPENSSL_free(der);
    // Must be reset before the next call, since i2d_PrivateKey would otherwise write through the
    // old pointer into freed memory.
    der = nullptr;
    const int priv_len = i2d_PrivateKey(pkey, &der);
    const bytes private_der(der, der + priv_len);
    // Wipes the buffer before freeing it, because it holds the private key.
    OPENSSL_clear_free(der, static_cast<size_t>(priv_len));
    struct form {
        const char *name;
        bytes in;
        bool with_private;
    };
    const form forms[] = {
        {"RSASSA-PSS SubjectPublicKeyInfo, DER", write(reference, PRIVACYPASS_KEY_SPKI_DER), false},
        {"RSASSA-PSS SubjectPublicKeyInfo, PEM", write(reference, PRIVACYPASS_KEY_SPKI_PEM), false},
        {"rsaEncryption SubjectPublicKeyInfo, PEM", pem(BLINDRSA_PEM_SPKI_PUBLIC), false},
        {"rsaEncryption SubjectPublicKeyInfo, DER", spki_der, false},
        {"PKCS#8 PEM", pem(BLINDRSA_PEM_PKCS8_PRIVATE), true},
        {"PKCS#1 PEM", pem(BLINDRSA_PEM_PKCS1_PRIVATE), true},
        {"PKCS#1 DER", private_der, true},
    };
    const bytes expected = write(reference, PRIVACYPASS_KEY_SPKI_DER);
    for (const form &f : forms) {
        SCOPED_TRACE(f.name);
        const key_ptr k = read_key(f.in, PRIVACYPASS_MODE_PSS);
        EXPECT_EQ(write(k.get(), PRIVACYPASS_KEY_SPKI_DER), expected);
        // Only the private forms may report a private part; the public ones must not gain one from
        // the read.
        EXPECT_EQ(privacypass_key_has_private(k.get()), f.with_private ? 1 : 0);
    }
    // The salt length by mode, and a key published with the other one keeps
    // its bytes, and so its id.
    const bytes zero =
        write(fixed_key("rsa-2048", PRIVACYPASS_MODE_PSSZERO), PRIVACYPASS_KEY_SPKI_DER);
    // The PSS mode uses a salt as long as its SHA-384 hash, 48 bytes, and the zero mode uses none.
    // The encodings differ at this offset, which is what gives the two modes different key ids.
    EXPECT_EQ(expected[pss_salt_at], 48);
    EXPECT_EQ(zero[pss_salt_at], 0);
    const key_ptr zero_as_pss = read_key(zero, PRIVACYPASS_MODE_PSS);
    EXPECT_EQ(write(zero_as_pss.get(), PRIVACYPASS_KEY_SPKI_DER), zero);
    const key_ptr pss_as_zero = read_key(expected, PRIVACYPASS_MODE_PSSZERO);
    EXPECT_EQ(write(pss_as_zero.get(), PRIVACYPASS_KEY_SPKI_DER), expected);
}

// Every altered key starts from a valid encoding, so each refusal has one cause.
TEST(Keys, RefusesWhatIsNoTokenKey) {
    const privacypass_key *reference = fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS);
    int rc = 0;
    bytes pss = collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_key_write(reference, PRIVACYPASS_KEY_SPKI_DER, buf, len);
    });
    bytes salt32 = pss;
    // Replacing one byte by another leaves the DER lengths intact, so the key still parses and is
    // refused for its parameters, not its syntax.
    salt32[pss_salt_at] = 32;
    bytes sha256_hash = pss;
    sha256_hash[pss_hash_oid_end] = 0x01; // SHA-256
    const bytes small = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_key_write_pem(blindrsa_test::fixed_key("rsa-1024"),
                                      BLINDRSA_PEM_SPKI_PUBLIC, buf, len);
    });
    struct refusal {
        const char *name;
        bytes in;
        int code;
    };
    // Two kinds of refusal: a key that can be read but does not meet the rules gives
    // PRIVACYPASS_ERR_KEY, while bytes that do not decode as a key give TESSERA_ERR_CORRUPT.
    const refusal refusals[] = {
        {"a salt length of 32", salt32, PRIVACYPASS_ERR_KEY},
        {"SHA-256 as the hash", sha256_hash, PRIVACYPASS_ERR_KEY},
        {"a 1024-bit key", small, PRIVACYPASS_ERR_KEY},
        {"no key at all", bytes{'h', 'i'}, TESSERA_ERR_CORRUPT},
        {"a cut key", bytes(pss.begin(), pss.end() - 1), TESSERA_ERR_CORRUPT},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        privacypass_key *key = nullptr;
        EXPECT_EQ(privacypass_key_read(&key, r.in.data(), r.in.size(), PRIVACYPASS_MODE_PSS),
                  r.code);
        EXPECT_EQ(key, nullptr);
    }
    privacypass_key *key = nullptr;
    // The key bytes are valid here, so the refusal comes from the mode alone, 3 being none of the
    // known ones.
    EXPECT_EQ(privacypass_key_read(&key, pss.data(), pss.size(), 3), TESSERA_ERR_INCONSISTENT);
}

TEST(Errors, EveryCodeHasItsText) {
    // The codes run downwards without gaps, so the loop counts down. A code added without a text
    // would return the unknown-error text and fail here.
    for (int code = PRIVACYPASS_ERR_FIRST; code >= PRIVACYPASS_ERR_LAST; code--)
        EXPECT_STRNE(privacypass_error_message(code),
                     privacypass_error_message(TESSERA_ERR_UNKNOWN))
            << code;
    // Codes that come from the layers below are passed on to those layers' own tables, so a caller
    // can use this one function for all of them.
    EXPECT_STREQ(privacypass_error_message(BLINDRSA_ERR_OUT_OF_RANGE),
                 blindrsa_error_message(BLINDRSA_ERR_OUT_OF_RANGE));
    // The codes are negative and the table is indexed by their absolute value.
    EXPECT_STREQ(privacypass_error_message(TESSERA_ERR_NOMEM),
                 tessera_error_strings[-TESSERA_ERR_NOMEM]);
    // 0 is the result of a verification that ran and failed, not an error code, but it has a text
    // as well.
    EXPECT_STREQ(privacypass_error_message(0), "token does not verify");
    EXPECT_STREQ(privacypass_error_message(VOPRF_ERR_VERIFY),
                 voprf_error_message(VOPRF_ERR_VERIFY));
    // The first value past the range has to fall back to the unknown-error text.
    // PRIVACYPASS_ERR_LAST must move along when a code is added.
    EXPECT_STREQ(privacypass_error_message(PRIVACYPASS_ERR_LAST - 1),
                 privacypass_error_message(TESSERA_ERR_UNKNOWN));
}

} // namespace
