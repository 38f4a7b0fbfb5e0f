// SPDX-License-Identifier: Apache-2.0
// The privately verifiable types and the batches beyond the vectors: what
// every role refuses (a table of bad elements and scalars read everywhere
// they are read, batches over the limit and with lying lengths, a proof of
// another batch, a public key at an origin), the variable-length integers,
// the key forms, saved batch states, and the generic batch's partial case.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <sodium.h>

#include "privacypass.hpp"
#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"

namespace {

namespace pp = chaum::privacypass;
using namespace privacypass_test;

constexpr int p384 = PRIVACYPASS_TOKEN_TYPE_VOPRF_P384;
constexpr int ristretto = PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255;

// The struct starts zeroed and the check is an EXPECT, since ASSERT macros can't be used in a
// function that returns a value. If the lookup fails, the test is marked as failed and the caller
// goes on with the zeroed sizes.
privacypass_type_sizes sizes_of(int type) {
    privacypass_type_sizes s{};
    EXPECT_EQ(privacypass_token_type_sizes(type, &s), 1);
    return s;
}

// The issuer name and the 32 bytes of 4 are fixed, so two challenges of one type differ only
// through |origin|. The tests use this to get a second, equally well-formed challenge for which a
// token must not verify.
bytes challenge_for(int type, const std::string &origin = "origin.example") {
    return challenge_of(static_cast<unsigned>(type), "issuer.example", bytes(32, 4), origin);
}

// There is no bounds check: |at| + |n| must not pass the end of |b|. The casts only turn the
// unsigned offsets into the signed type that iterator arithmetic takes.
bytes slice(const bytes &b, std::size_t at, std::size_t n) {
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The shortest variable-length encoding of |v|.
bytes varint(std::uint64_t v) {
    // Eight bytes hold the widest form. The result is trimmed to the length varint_len gives, so
    // 63 comes back as the single byte 3f and 64 as the two bytes 40 40.
    unsigned char out[8];
    privacypass_internal::writer w(out);
    w.varint(v);
    return bytes(out, out + privacypass_internal::varint_len(v));
}

// Overwrites in place and inserts nothing, so the message keeps its length and every other field
// its offset. That lets a test damage one field and be sure that the refusal comes from that field
// and not from a changed size. |part| must fit between |at| and the end of |b|.
bytes with(const bytes &b, std::size_t at, const bytes &part) {
    bytes out = b;
    std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

// One bad encoding with the label that the failure trace shows for it.
struct bad_bytes {
    std::string name;
    bytes in;
};

// Encodings of Ne bytes that are no element of |type|'s group: the
// identity, a point off the curve (an s of no point), non-canonical forms.
std::vector<bad_bytes> bad_elements(int type, const bytes &valid) {
    if (type == ristretto) {
        // The field prime 2^255 - 19 in little-endian: ed, then thirty bytes of ff, then 7f. It
        // stands for the same residue as zero but is not below the prime, so a decoder that merely
        // reduced it would take it.
        bytes p_le(32, 0xff);
        p_le[0] = 0xed;
        p_le[31] = 0x7f;
        bytes off(32, 0);
        // The search goes through even values only. An odd s counts as negative and would be
        // refused for that reason, while a small even s is canonical, so a refusal here can only
        // mean that no group element has this s.
        for (unsigned char s = 2;; s += 2) {
            off[0] = s;
            if (crypto_core_ristretto255_is_valid_point(off.data()) != 1)
                break;
        }
        bytes negative = valid;
        // The low bit of s is its sign in ristretto255. |valid| comes from a real request, so its
        // s is even, and setting the bit gives an otherwise plausible encoding that must be
        // refused for its sign.
        negative[0] |= 1;
        return {{"the identity", bytes(32, 0)},
                {"an s of no point", off},
                {"a non-canonical s (p)", p_le},
                {"a negative s", negative}};
    }
    voprf_internal::ec_group_ptr group(EC_GROUP_new_by_curve_name(NID_secp384r1));
    tessera::bn_ctx_ptr ctx(BN_CTX_new());
    tessera::bn_ptr prime(BN_new()), x(BN_new());
    EC_GROUP_get_curve(group.get(), prime.get(), nullptr, nullptr, ctx.get());
    voprf_internal::ec_point_ptr point(EC_POINT_new(group.get()));
    bytes off, wrapped;
    // One walk over x = 1, 2, 3... serves two searches: the first x with no point on the curve,
    // and the first x that has one. It ends when both are found. Small values matter for the
    // second, because x + p must still fit in the 48 bytes of a coordinate, and p lies just below
    // 2^384.
    for (BN_ULONG w = 1; off.empty() || wrapped.empty(); w++) {
        BN_set_word(x.get(), w);
        // An x off the curve makes OpenSSL push errors on its queue. The mark and the pop drop
        // them again, so that the search leaves nothing behind for later checks of the error
        // state.
        ERR_set_mark();
        const bool on = EC_POINT_set_compressed_coordinates(group.get(), point.get(), x.get(), 0,
                                                            ctx.get()) == 1;
        ERR_pop_to_mark();
        bytes encoded(PRIVACYPASS_VOPRF_P384_NE, 0);
        // 02 is the compressed prefix for an even y, which agrees with the y bit of 0 passed to
        // OpenSSL above. The x coordinate follows, big-endian and padded to its full width.
        encoded[0] = 0x02;
        if (!on && off.empty()) {
            BN_bn2binpad(x.get(), encoded.data() + 1, PRIVACYPASS_VOPRF_P384_NE - 1);
            off = encoded;
        }
        if (on && wrapped.empty()) {
            // This changes x itself, which is harmless because the next round sets it anew from
            // |w|. The sum names the same point modulo p, so only a check that x is below p can
            // refuse it.
            BN_add(x.get(), x.get(), prime.get());
            BN_bn2binpad(x.get(), encoded.data() + 1, PRIVACYPASS_VOPRF_P384_NE - 1);
            wrapped = encoded;
        }
    }
    // 04 announces an uncompressed point, which would need both coordinates, yet the length stays
    // that of a compressed one. The x behind the prefix is valid, so the prefix alone is at fault.
    bytes prefix = valid;
    prefix[0] = 0x04;
    return {{"the identity, zero-filled", bytes(PRIVACYPASS_VOPRF_P384_NE, 0)},
            {"a point off the curve", off},
            {"a non-canonical x (x + p)", wrapped},
            {"prefix 0x04 on a compressed x", prefix}};
}

// The group order of |type| as a serialized scalar: the smallest value a
// scalar must stay below.
bytes order_of(int type) {
    // The two types serialize scalars in opposite byte orders: little-endian here, so the top byte
    // 10 of 2^252 comes last, and big-endian for P-384 below.
    if (type == ristretto) {
        // 2^252 + 27742317777372353535851937790883648493, little-endian.
        return {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    }
    voprf_internal::ec_group_ptr group(EC_GROUP_new_by_curve_name(NID_secp384r1));
    bytes out(PRIVACYPASS_VOPRF_P384_NS);
    // The padded form keeps the full scalar width, as the callers paste the result over a scalar
    // field or pass it as a whole private scalar.
    BN_bn2binpad(EC_GROUP_get0_order(group.get()), out.data(), static_cast<int>(out.size()));
    return out;
}

// The roles of one type on its fixed key, and one single and one batch
// issuance of three.
struct side {
    int type;
    privacypass_type_sizes s;
    // Bare pointers to the fixed keys; nothing in this struct frees them. |secret| goes to the
    // issuer and the origin, |published| to the client.
    const privacypass_key *secret, *published;
    client_ptr client;
    issuer_ptr issuer;
    origin_ptr origin;
    // The order of these members matters. C++ initializes members as they are declared, and |run|
    // and |batch| are built from |type|, the keys and |challenge|, so they must stay below those.
    bytes challenge;
    run_bytes run;
    batch_bytes batch;

    explicit side(int t)
        : type(t), s(sizes_of(t)), secret(fixed_voprf_key(t)), published(fixed_voprf_key(t, true)),
          challenge(challenge_for(t)), run(issuance(secret, published, t, challenge, {})),
          batch(batch_issuance(secret, t, challenge, 3)) {
        // The raw pointers exist because the C constructors return their object through an out
        // parameter; the handles take ownership at the end. The checks are EXPECTs because ASSERT
        // macros return from the function, which doesn't compile in a constructor.
        privacypass_client *c = nullptr;
        privacypass_issuer *i = nullptr;
        privacypass_origin *o = nullptr;
        EXPECT_EQ(privacypass_client_new(&c, published, t), 1);
        EXPECT_EQ(privacypass_issuer_new(&i, t), 1);
        EXPECT_EQ(privacypass_issuer_add_key(i, secret), 1);
        EXPECT_EQ(privacypass_origin_new(&o, secret, t), 1);
        client.reset(c);
        issuer.reset(i);
        origin.reset(o);
    }

    // Loading returns the number of bytes read, so comparing it with the whole size also shows
    // that nothing was left over. The caller owns the state it gets back.
    state_ptr load(const bytes &saved) {
        privacypass_client_state *raw = nullptr;
        EXPECT_EQ(privacypass_client_state_load(client.get(), saved.data(), saved.size(), &raw),
                  static_cast<int>(saved.size()));
        return state_ptr(raw);
    }
    // Passes on the library's code, which is positive on success. Each of these helpers also
    // checks a rule that the tests then needn't repeat: a call that fails must leave the output
    // pointer null. The output itself is freed, since only the code is of interest.
    int answer(const bytes &request) {
        unsigned char *out = nullptr;
        const int rc =
            privacypass_issuer_answer(issuer.get(), request.data(), request.size(), &out, nullptr);
        EXPECT_TRUE(rc > 0 || out == nullptr);
        OPENSSL_free(out);
        return rc;
    }
    int answer_batch(const bytes &request) {
        unsigned char *out = nullptr;
        const int rc = privacypass_issuer_answer_batch(issuer.get(), request.data(), request.size(),
                                                       &out, nullptr);
        EXPECT_TRUE(rc > 0 || out == nullptr);
        OPENSSL_free(out);
        return rc;
    }
    int finalize(const bytes &response) {
        // The state is loaded from its saved bytes on each call, so one refused response can't
        // influence the next and the tests may call this in any order.
        const state_ptr state = load(run.saved);
        unsigned char *out = nullptr;
        const int rc = privacypass_client_finalize(client.get(), state.get(), response.data(),
                                                   response.size(), &out, nullptr);
        EXPECT_TRUE(rc > 0 || out == nullptr);
        OPENSSL_free(out);
        return rc;
    }
    // Takes the saved state as a parameter, unlike the single form, because some tests finalize a
    // batch of another size than the one this struct holds.
    int finalize_batch(const bytes &response, const bytes &saved) {
        const state_ptr state = load(saved);
        unsigned char *out = nullptr;
        const int rc = privacypass_client_finalize_batch(client.get(), state.get(), response.data(),
                                                         response.size(), &out, nullptr);
        EXPECT_TRUE(rc > 0 || out == nullptr);
        OPENSSL_free(out);
        return rc;
    }
    int verify(const bytes &token, const bytes &with_challenge) {
        return privacypass_origin_verify(origin.get(), token.data(), token.size(),
                                         with_challenge.data(), with_challenge.size(), nullptr, 0);
    }
};

TEST(PrivateIssuance, TokensVerifyOnlyForTheirChallengeKeyAndBits) {
    for (int type : voprf_types) {
        SCOPED_TRACE(type);
        side d(type);
        EXPECT_EQ(d.run.token.size(), d.s.token_len);
        EXPECT_EQ(d.verify(d.run.token, d.challenge), 1);
        EXPECT_EQ(d.verify(d.run.token, challenge_for(type, "other.example")),
                  PRIVACYPASS_ERR_CHALLENGE);
        // The batch's tokens lie end to end without separators, each token_len bytes, so token i
        // starts at i * token_len.
        for (std::size_t i = 0; i < 3; i++)
            EXPECT_EQ(
                d.verify(slice(d.batch.tokens, i * d.s.token_len, d.s.token_len), d.challenge), 1);
        // Another key of the same type: its origin sees another key id.
        privacypass_key *raw = nullptr;
        // Only the key differs here: token and challenge are the pair that verified above. The
        // expected code shows that the origin notices the foreign key id and doesn't merely report
        // a failed verification.
        ASSERT_EQ(privacypass_voprf_key_generate(&raw, type), 1);
        const key_ptr other(raw);
        privacypass_origin *other_origin = nullptr;
        ASSERT_EQ(privacypass_origin_new(&other_origin, other.get(), type), 1);
        const origin_ptr owned(other_origin);
        EXPECT_EQ(privacypass_origin_verify(owned.get(), d.run.token.data(), d.run.token.size(),
                                            d.challenge.data(), d.challenge.size(), nullptr, 0),
                  PRIVACYPASS_ERR_KEY_ID);
        // One offset for each part of the token: 2 is the first byte of the nonce, 40 lies in the
        // challenge digest, 97 is the last byte of the key id, 98 the first of the authenticator
        // and the last offset its end.
        for (std::size_t at : {std::size_t{2}, std::size_t{40}, std::size_t{97}, std::size_t{98},
                               d.s.token_len - 1}) {
            bytes flipped = d.run.token;
            flipped[at] ^= 0x01;
            const int rc = d.verify(flipped, d.challenge);
            // Which code comes back depends on the part that was hit. A changed digest or key id
            // can be named as such, while a changed nonce or authenticator can only show as 0, a
            // token that doesn't verify.
            EXPECT_TRUE(rc == 0 || rc == PRIVACYPASS_ERR_CHALLENGE || rc == PRIVACYPASS_ERR_KEY_ID)
                << "bit at " << at << " gave " << rc;
            EXPECT_NE(rc, 1);
        }
        // The token of the other private type is refused as such.
        bytes retyped = d.run.token;
        // The type is two bytes, big-endian, and both private types have a high byte of 0, so
        // changing the low byte is enough. The result must be negative: a token of the wrong type
        // is an error and not just a token that fails to verify.
        retyped[1] = static_cast<unsigned char>(type == p384 ? ristretto : p384);
        EXPECT_LT(d.verify(retyped, d.challenge), 0);
    }
}

// Every encoding that is no element, wherever an element is read: the token
// key, the issuer's single and batch requests, the client's single and batch
// responses. And a scalar not below the order as the private key and as the
// proof's first scalar.
TEST(PrivateRefusals, ElementsAndScalarsWhereverTheyAreRead) {
    for (int type : voprf_types) {
        side d(type);
        const std::size_t ne = d.s.element_len;
        // A request is two bytes of type, one byte of key id and then the element, hence the
        // offset 3. The valid element taken from there is the base for those bad encodings that
        // differ from a good one in a single detail.
        for (const bad_bytes &b : bad_elements(type, slice(d.run.request, 3, ne))) {
            SCOPED_TRACE(std::to_string(type) + ": " + b.name);
            privacypass_key *key = nullptr;
            EXPECT_EQ(privacypass_voprf_key_read(&key, type, PRIVACYPASS_KEY_TOKEN_KEY, b.in.data(),
                                                 b.in.size()),
                      VOPRF_ERR_ELEMENT);
            // The out parameter must still be null after a refusal, so that a caller has nothing
            // to free.
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(d.answer(with(d.run.request, 3, b.in)), VOPRF_ERR_ELEMENT);
            // The elements end the batch request, so this is the start of the last of the three.
            // The first two stay valid, which means that the issuer must look at every element to
            // find the bad one.
            const std::size_t batch_at = d.batch.request.size() - ne;
            EXPECT_EQ(d.answer_batch(with(d.batch.request, batch_at, b.in)), VOPRF_ERR_ELEMENT);
            EXPECT_EQ(d.finalize(with(d.run.response, 0, b.in)), VOPRF_ERR_ELEMENT);
            // In a batch response the proof follows the elements, so the last element starts one
            // proof and one element before the end. Counting from the end avoids having to know
            // how wide the length prefix is.
            const std::size_t last = d.batch.response.size() - d.s.proof_len - ne;
            EXPECT_EQ(d.finalize_batch(with(d.batch.response, last, b.in), d.batch.saved),
                      VOPRF_ERR_ELEMENT);
        }
        SCOPED_TRACE(type);
        // The order itself is the tightest case: one less would be a valid scalar. A check written
        // with "greater than" in place of "not below" would let it through.
        const bytes order = order_of(type);
        privacypass_key *key = nullptr;
        EXPECT_EQ(privacypass_voprf_key_read(&key, type, PRIVACYPASS_KEY_PRIVATE_SCALAR,
                                             order.data(), order.size()),
                  VOPRF_ERR_SCALAR);
        // A proof is two scalars, so half its length is the length of one. Zero is below the order
        // and passes a pure range check, but as a private key it must be refused all the same.
        const bytes zero(d.s.proof_len / 2, 0);
        EXPECT_EQ(privacypass_voprf_key_read(&key, type, PRIVACYPASS_KEY_PRIVATE_SCALAR,
                                             zero.data(), zero.size()),
                  VOPRF_ERR_SCALAR);
        EXPECT_EQ(key, nullptr);
        // A single response is the element and then the proof, so offset |ne| is the proof's first
        // scalar. The element before it is untouched, and the code must name the scalar and not a
        // failed proof.
        EXPECT_EQ(d.finalize(with(d.run.response, ne, order)), VOPRF_ERR_SCALAR);
        EXPECT_EQ(
            d.finalize_batch(with(d.batch.response, d.batch.response.size() - d.s.proof_len, order),
                             d.batch.saved),
            VOPRF_ERR_SCALAR);
    }
}

// A proof of another batch, a flipped bit in the proof, and a response to
// another request: the client writes no token.
TEST(PrivateRefusals, ProofsOfAnotherBatchOrKey) {
    for (int type : voprf_types) {
        SCOPED_TRACE(type);
        side d(type);
        // A second issuance with the same key, challenge and size. Its response is well formed and
        // its proof holds for its own request, so only the comparison with the saved state's own
        // elements can refuse it.
        const batch_bytes other = batch_issuance(d.secret, type, d.challenge, 3);
        EXPECT_EQ(d.finalize_batch(other.response, d.batch.saved), VOPRF_ERR_VERIFY);
        bytes flipped = d.batch.response;
        flipped.back() ^= 0x01;
        const int rc = d.finalize_batch(flipped, d.batch.saved);
        // The flipped bit lies in the proof's second scalar. If the changed value is still below
        // the order, the proof is computed and fails; if not, the scalar is refused first. Which
        // of the two happens depends on the random proof, so both codes pass.
        EXPECT_TRUE(rc == VOPRF_ERR_VERIFY || rc == VOPRF_ERR_SCALAR) << rc;
        // The same elements with the proof of the other batch.
        const std::size_t proof_at = d.batch.response.size() - d.s.proof_len;
        // Both batches have three elements and so the same layout, which is why one offset serves
        // for both responses.
        EXPECT_EQ(d.finalize_batch(with(d.batch.response, proof_at,
                                        slice(other.response, proof_at, d.s.proof_len)),
                                   d.batch.saved),
                  VOPRF_ERR_VERIFY);
        const run_bytes single = issuance(d.secret, d.published, type, d.challenge, {});
        EXPECT_EQ(d.finalize(single.response), VOPRF_ERR_VERIFY);
        // A response of another number of tokens.
        const batch_bytes four = batch_issuance(d.secret, type, d.challenge, 4);
        // The proof in this response is good for its four elements; the mismatch with the three in
        // the saved state is what must be named.
        EXPECT_EQ(d.finalize_batch(four.response, d.batch.saved), PRIVACYPASS_ERR_COUNT);
        // Read as a single response, the batch has bytes left after one element and one proof. The
        // code shows that the size is settled before the element is decoded, since the first bytes
        // here are a length prefix and no element.
        EXPECT_EQ(d.finalize(d.batch.response), PRIVACYPASS_ERR_EXTENDED);
        const state_ptr batch_state = d.load(d.batch.saved);
        unsigned char *out = nullptr;
        // The converse: a sound single response, but a state that holds three requests. The single
        // call must not pick one of them.
        EXPECT_EQ(privacypass_client_finalize(d.client.get(), batch_state.get(),
                                              d.run.response.data(), d.run.response.size(), &out,
                                              nullptr),
                  PRIVACYPASS_ERR_COUNT);
        // A key of another issuer: the proof does not verify under it.
        privacypass_key *raw = nullptr;
        ASSERT_EQ(privacypass_voprf_key_generate(&raw, type), 1);
        const key_ptr stranger(raw);
        privacypass_issuer *raw_issuer = nullptr;
        ASSERT_EQ(privacypass_issuer_new(&raw_issuer, type), 1);
        const issuer_ptr impostor(raw_issuer);
        bytes request = d.batch.request;
        // Byte 2 of a request is the last byte of the issuer's key id. It is rewritten to the
        // stranger's, because the issuer looks its key up by it and would otherwise not answer
        // with the stranger's key.
        request[2] = privacypass_key_id(stranger.get())[PRIVACYPASS_NID - 1];
        ASSERT_EQ(privacypass_issuer_add_key(impostor.get(), stranger.get()), 1);
        int len = 0;
        ASSERT_GT(privacypass_issuer_answer_batch(impostor.get(), request.data(), request.size(),
                                                  &out, &len),
                  0);
        // Copied out so that the buffer can be freed before the check. The answer is a correct one
        // under the stranger's key, and only the client's published key tells it apart from a real
        // one.
        const bytes forged(out, out + len);
        OPENSSL_free(out);
        EXPECT_EQ(d.finalize_batch(forged, d.batch.saved), VOPRF_ERR_VERIFY);
    }
}

// Batches over the limit, and vectors whose length prefix lies, in both
// messages of the amortized batch and both of the generic one.
TEST(PrivateRefusals, BatchLimitsAndLyingLengths) {
    for (int type : voprf_types) {
        SCOPED_TRACE(type);
        side d(type);
        // The batch has three elements, so the limit is tried just below it and at it: 2 refuses
        // and 3 answers, which makes the limit inclusive. The limits 0 and PRIVACYPASS_MAX_BATCH +
        // 1 then bracket the range the setter takes.
        ASSERT_EQ(privacypass_issuer_set_max_batch(d.issuer.get(), 2), 1);
        EXPECT_EQ(d.answer_batch(d.batch.request), PRIVACYPASS_ERR_BATCH_LIMIT);
        ASSERT_EQ(privacypass_issuer_set_max_batch(d.issuer.get(), 3), 1);
        EXPECT_GT(d.answer_batch(d.batch.request), 0);
        EXPECT_EQ(privacypass_issuer_set_max_batch(d.issuer.get(), 0), PRIVACYPASS_ERR_FIELD);
        EXPECT_EQ(privacypass_issuer_set_max_batch(d.issuer.get(), PRIVACYPASS_MAX_BATCH + 1),
                  PRIVACYPASS_ERR_FIELD);

        // A batch of one: its lengths fit one byte.
        const std::size_t ne = d.s.element_len, proof = d.s.proof_len;
        const batch_bytes one = batch_issuance(d.secret, type, d.challenge, 1);
        const bytes &req = one.request;
        // The layout that the slices below rely on: type and key id in three bytes, a one-byte
        // length, and one element of |ne| bytes.
        ASSERT_EQ(req.size(), 3 + 1 + ne);
        const bytes element = slice(req, 4, ne);
        const bytes head = slice(req, 0, 3);
        const auto request_of = [&](const bytes &length, const bytes &body) {
            return test_support::cat({head, length, body});
        };
        // One element more than the format's own maximum. The parser is given no issuer and so no
        // issuer's limit, yet it must refuse this count too. The filler bytes don't matter, as the
        // expected code is about the count and not the elements.
        const std::size_t too_many = ne * (PRIVACYPASS_MAX_BATCH + 1);
        struct lie {
            const char *name;
            bytes message;
            int code;
        };
        // The codes also fix an order of checks. A length of 0 with an element behind it is
        // reported as trailing bytes, and only a length of 0 with nothing behind it as an empty
        // batch. The length ne - 1 comes with just that many bytes, so the vector itself is sound
        // and the division into elements is what fails. For ristretto255 the two-byte length is 40
        // 20, where the single byte 20 says the same.
        const lie lies[] = {
            {"a length past the end", request_of(varint(ne + 1), element), PRIVACYPASS_ERR_CUT},
            {"a length short of the end", request_of(varint(0), element), PRIVACYPASS_ERR_EXTENDED},
            {"a length of no whole element", request_of(varint(ne - 1), slice(element, 0, ne - 1)),
             PRIVACYPASS_ERR_FIELD},
            {"no elements", request_of(varint(0), {}), PRIVACYPASS_ERR_FIELD},
            {"a length in two bytes where one does",
             request_of(bytes{0x40, static_cast<unsigned char>(ne)}, element),
             PRIVACYPASS_ERR_VARINT},
            {"cut in its length", test_support::cat({head, bytes{0x40}}), PRIVACYPASS_ERR_CUT},
            {"cut before its length", head, PRIVACYPASS_ERR_CUT},
            {"more elements than a batch carries", request_of(varint(too_many), bytes(too_many, 2)),
             PRIVACYPASS_ERR_BATCH_LIMIT},
        };
        // Each message goes to the bare parser and to the issuer, which must agree on the code.
        // The issuer's answer may not hide a structural fault behind a code of its own.
        for (const lie &l : lies) {
            SCOPED_TRACE(l.name);
            privacypass_amortized_request parsed{};
            EXPECT_EQ(
                privacypass_amortized_request_parse(&parsed, l.message.data(), l.message.size()),
                l.code);
            EXPECT_EQ(d.answer_batch(l.message), l.code);
        }
        // The response: the elements' length, the elements, the proof.
        const bytes body = slice(one.response, 1, ne + proof);
        // In P-384 an element has 49 bytes and a proof 96, so the body has 145. A length of 98
        // takes 49 bytes from the proof and leaves 47, too few for a proof, hence cut. A length of
        // 0 lets the proof take the first 96 bytes and leaves 49 over, hence extended.
        const lie response_lies[] = {
            {"a length past the proof", test_support::cat({varint(ne + proof + 1), body}),
             PRIVACYPASS_ERR_CUT},
            {"a length into the proof", test_support::cat({varint(2 * ne), body}),
             PRIVACYPASS_ERR_CUT},
            {"a length short of the proof", test_support::cat({varint(0), body}),
             PRIVACYPASS_ERR_EXTENDED},
            {"bytes after the proof", test_support::cat({one.response, bytes{0}}),
             PRIVACYPASS_ERR_EXTENDED},
            {"a length in two bytes",
             test_support::cat({bytes{0x40, static_cast<unsigned char>(ne)}, body}),
             PRIVACYPASS_ERR_VARINT},
        };
        for (const lie &l : response_lies) {
            SCOPED_TRACE(l.name);
            privacypass_token_response parsed{};
            // The type is passed in because a response, unlike a request, doesn't carry it, and
            // the parser needs it to know how long the proof at the end is.
            EXPECT_EQ(privacypass_amortized_response_parse(&parsed, type, l.message.data(),
                                                           l.message.size()),
                      l.code);
            // The saved state is that of the batch of one, so a difference in count can't be the
            // cause of the refusal.
            EXPECT_EQ(d.finalize_batch(l.message, one.saved), l.code);
        }
    }
}

// The client's own bounds on a batch, and the RSA types, which have none.
TEST(PrivateRefusals, BatchRequestsOfTheClient) {
    side d(p384);
    // Frees the state and the request whatever the outcome and returns only the code, so each
    // check below is one line.
    const auto request = [&](privacypass_client *c, std::size_t count) {
        privacypass_client_state *state = nullptr;
        unsigned char *out = nullptr;
        const int rc = privacypass_client_request_batch(c, d.challenge.data(), d.challenge.size(),
                                                        count, &state, &out, nullptr);
        privacypass_client_state_free(state);
        OPENSSL_free(out);
        return rc;
    };
    // The two ends of the range have different codes: no tokens at all is a bad argument, while
    // one too many is named as the batch limit.
    EXPECT_EQ(request(d.client.get(), 0), PRIVACYPASS_ERR_FIELD);
    EXPECT_EQ(request(d.client.get(), PRIVACYPASS_MAX_BATCH + 1), PRIVACYPASS_ERR_BATCH_LIMIT);
    privacypass_client *raw = nullptr;
    ASSERT_EQ(privacypass_client_new(&raw, fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS, true),
                                     PRIVACYPASS_TOKEN_TYPE_BLIND_RSA),
              1);
    const client_ptr rsa(raw);
    // A count of 2 is well within the bounds just tested, so the refusal can only be due to the
    // client's type.
    EXPECT_EQ(request(rsa.get(), 2), PRIVACYPASS_ERR_TOKEN_TYPE);
}

// A private type's origin takes the issuer's private key; a public one is
// refused in words that say why, through both APIs.
TEST(PrivateRefusals, OriginsTakeOnlyThePrivateKey) {
    for (int type : voprf_types) {
        SCOPED_TRACE(type);
        privacypass_origin *origin = nullptr;
        EXPECT_EQ(privacypass_origin_new(&origin, fixed_voprf_key(type, true), type),
                  PRIVACYPASS_ERR_PRIVATE_KEY);
        EXPECT_EQ(origin, nullptr);
        EXPECT_NE(std::string(privacypass_error_message(PRIVACYPASS_ERR_PRIVATE_KEY))
                      .find("verify only with the issuer's private key"),
                  std::string::npos);
        const auto t = static_cast<pp::token_type>(type);
        int rc = 0;
        // The token key is the public form, so writing it from the private key and reading it back
        // gives a key without its private part. That is how the C++ API gets the public key that
        // the C call above took directly.
        const bytes token_key = collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_key_write(fixed_voprf_key(type), PRIVACYPASS_KEY_TOKEN_KEY, buf,
                                         len);
        });
        auto published = pp::key::read_voprf(t, token_key, pp::key_form::token_key);
        ASSERT_TRUE(published);
        auto refused = pp::origin::create(published.value(), t);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, PRIVACYPASS_ERR_PRIVATE_KEY);
        // The C++ error must carry the explanation as well as the code, so that a caller who only
        // prints the message learns which key is needed.
        EXPECT_NE(std::string(refused.error().message).find("private key"), std::string::npos);
        // Keys of another type, each way.
        EXPECT_EQ(
            privacypass_origin_new(&origin, fixed_voprf_key(type), type == p384 ? ristretto : p384),
            PRIVACYPASS_ERR_KEY_TYPE);
        // The keys in these three calls are all private ones, so a mismatch of type must be named
        // as such and not as a missing private part.
        EXPECT_EQ(
            privacypass_origin_new(&origin, fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS), type),
            PRIVACYPASS_ERR_KEY_TYPE);
        EXPECT_EQ(privacypass_origin_new(&origin, fixed_voprf_key(type),
                                         PRIVACYPASS_TOKEN_TYPE_BLIND_RSA),
                  PRIVACYPASS_ERR_KEY_TYPE);
        privacypass_issuer *issuer = nullptr;
        ASSERT_EQ(privacypass_issuer_new(&issuer, type), 1);
        const issuer_ptr owned(issuer);
        // An issuer refuses a public key as well, but with the general key code, unlike the
        // origin, which has a code of its own for this.
        EXPECT_EQ(privacypass_issuer_add_key(issuer, fixed_voprf_key(type, true)),
                  PRIVACYPASS_ERR_KEY);
        EXPECT_EQ(privacypass_issuer_add_key(issuer, fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS)),
                  PRIVACYPASS_ERR_KEY_TYPE);
    }
}

// QUIC's integers at each width's edges, written and read back; a value in
// more bytes than it needs is refused.
TEST(WireFormats, VariableLengthIntegers) {
    struct varint_case {
        std::uint64_t value;
        bytes encoded;
    };
    // The top two bits of the first byte give the width: 00 one byte, 01 two, 10 four and 11
    // eight, with the value in the remaining bits. 15293 is 3bbd in hex and becomes 7bbd with the
    // bits 01 in front. Most cases sit in pairs at an edge, such as 63 in one byte and 64 in two.
    const varint_case cases[] = {
        {0, {0x00}},
        {37, {0x25}},
        {63, {0x3f}},
        {64, {0x40, 0x40}},
        {15293, {0x7b, 0xbd}},
        {16383, {0x7f, 0xff}},
        {16384, {0x80, 0x00, 0x40, 0x00}},
        {494878333, {0x9d, 0x7f, 0x3e, 0x7d}},
        {(1u << 30) - 1, {0xbf, 0xff, 0xff, 0xff}},
        {1u << 30, {0xc0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
        {151288809941952652, {0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}},
        {privacypass_internal::varint_max, bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const varint_case &c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char out[8] = {};
        privacypass_internal::writer w(out);
        w.varint(c.value);
        EXPECT_EQ(bytes(out, out + privacypass_internal::varint_len(c.value)), c.encoded);
        privacypass_internal::reader r(c.encoded.data(), c.encoded.size());
        std::uint64_t back = 0;
        EXPECT_EQ(privacypass_internal::read_varint(r, &back), 1);
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(r.left(), 0u);
        // The same bytes less the last one. For a one-byte value the reader is then empty, and for
        // the others the first byte promises more than is there; both must be reported as cut.
        privacypass_internal::reader cut(c.encoded.data(), c.encoded.size() - 1);
        EXPECT_EQ(privacypass_internal::read_varint(cut, &back), PRIVACYPASS_ERR_CUT);
    }
    // 37 in two and in four bytes, then 16383 in four and 2^30 - 1 in eight. The last two are the
    // largest values that the next smaller width still holds, so they catch a check that is off by
    // one.
    const bytes longer[] = {{0x40, 0x25},
                            {0x80, 0x00, 0x00, 0x25},
                            {0x80, 0x00, 0x3f, 0xff},
                            {0xc0, 0, 0, 0, 0x3f, 0xff, 0xff, 0xff}};
    for (const bytes &l : longer) {
        privacypass_internal::reader r(l.data(), l.size());
        std::uint64_t v = 0;
        EXPECT_EQ(privacypass_internal::read_varint(r, &v), PRIVACYPASS_ERR_VARINT);
    }
}

// The key forms: each written form reads back, and the reader refuses text
// of another kind or type.
TEST(PrivateKeys, FormsAndTheirRefusals) {
    for (int type : voprf_types) {
        SCOPED_TRACE(type);
        const privacypass_key *key = fixed_voprf_key(type);
        int rc = 0;
        // |rc| is shared by all writes in this test and holds the code of the latest one. A check
        // of it must therefore follow directly on the write it belongs to.
        const auto written = [&](const privacypass_key *k, int form) {
            return collect(&rc, [&](unsigned char **buf, int *len) {
                return privacypass_key_write(k, form, buf, len);
            });
        };
        const bytes text = written(key, PRIVACYPASS_KEY_PRIVATE_PEM);
        const std::string as_text(text.begin(), text.end());
        EXPECT_NE(as_text.find(type == p384 ? "-----BEGIN PRIVACYPASS VOPRF P384 PRIVATE KEY-----"
                                            : "-----BEGIN PRIVACYPASS VOPRF RISTRETTO255 PRIVATE "
                                              "KEY-----"),
                  std::string::npos);
        // A key file's attribute lines before the block are no matter.
        const bytes filed = test_support::cat(
            {bytes{'t', 'o', 'k', 'e', 'n', '-', 't', 'y', 'p', 'e', ':', ' ', '1', '\n'}, text});
        // The line put in front says type 1 for both types, and the key must still read as |type|.
        // This shows that the text before the block is skipped and not interpreted.
        const key_ptr again = read_voprf_key(type, filed, PRIVACYPASS_KEY_TEXT);
        EXPECT_EQ(written(again.get(), PRIVACYPASS_KEY_PRIVATE_SCALAR),
                  written(key, PRIVACYPASS_KEY_PRIVATE_SCALAR));
        // A public key has no private form to write, so the output is empty and the code says that
        // something is missing. The RSA key below does have a private part but no such scalar,
        // which is a different code.
        EXPECT_EQ(written(fixed_voprf_key(type, true), PRIVACYPASS_KEY_PRIVATE_PEM), bytes());
        EXPECT_EQ(rc, TESSERA_ERR_NULL);
        EXPECT_EQ(
            written(fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS), PRIVACYPASS_KEY_PRIVATE_SCALAR),
            bytes());
        EXPECT_EQ(rc, TESSERA_ERR_INCONSISTENT);

        const int other = type == p384 ? ristretto : p384;
        const bytes rsa_pem =
            written(fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS), PRIVACYPASS_KEY_SPKI_PEM);
        // Cut just before the END line, so that the header and the whole body are intact and only
        // the closing line is absent.
        std::string unfinished = as_text.substr(0, as_text.find("-----END"));
        std::string not_base64 = as_text;
        // The first character after the first line break is the start of the block's body. An
        // asterisk isn't in the base64 alphabet, and replacing one character keeps the length and
        // the framing as they were.
        not_base64[not_base64.find('\n') + 1] = '*';
        struct refusal {
            const char *name;
            int read_as;
            int form;
            bytes in;
            int code;
        };
        // The codes separate what was wrong: a sound block of the other private type is a wrong
        // key type, a sound block of another kind is no usable key, and text whose block is absent
        // or damaged is corrupt. The short scalar has 47 bytes for P-384 and 31 for ristretto255,
        // and is refused for its size before its value matters.
        const refusal refusals[] = {
            {"a block of the other type", other, PRIVACYPASS_KEY_TEXT, text,
             PRIVACYPASS_ERR_KEY_TYPE},
            {"an RSA public key", type, PRIVACYPASS_KEY_TEXT, rsa_pem, PRIVACYPASS_ERR_KEY},
            {"no block", type, PRIVACYPASS_KEY_TEXT, bytes{'k', 'e', 'y'}, TESSERA_ERR_CORRUPT},
            {"no END line", type, PRIVACYPASS_KEY_TEXT, bytes(unfinished.begin(), unfinished.end()),
             TESSERA_ERR_CORRUPT},
            {"not base64", type, PRIVACYPASS_KEY_TEXT, bytes(not_base64.begin(), not_base64.end()),
             TESSERA_ERR_CORRUPT},
            {"a scalar one byte short", type, PRIVACYPASS_KEY_PRIVATE_SCALAR,
             bytes(sizes_of(type).proof_len / 2 - 1, 1), VOPRF_ERR_SIZE},
            {"an RSA type", PRIVACYPASS_TOKEN_TYPE_BLIND_RSA, PRIVACYPASS_KEY_TEXT, text,
             PRIVACYPASS_ERR_TOKEN_TYPE},
            {"an unknown form", type, 9, text, TESSERA_ERR_INCONSISTENT},
        };
        for (const refusal &r : refusals) {
            SCOPED_TRACE(r.name);
            privacypass_key *out = nullptr;
            EXPECT_EQ(privacypass_voprf_key_read(&out, r.read_as, r.form, r.in.data(), r.in.size()),
                      r.code);
            EXPECT_EQ(out, nullptr);
        }
        // A fresh key is of its type and private.
        auto fresh = pp::key::generate(static_cast<pp::token_type>(type));
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh.value().has_private());
        EXPECT_EQ(fresh.value().type(), static_cast<pp::token_type>(type));
        // The token key of a private type is the bare serialized element, with no wrapper around
        // it, so its length is exactly that of an element.
        EXPECT_EQ(fresh.value().token_key().value().size(), sizes_of(type).element_len);
    }
    auto rsa = pp::key::generate(pp::token_type::blind_rsa);
    ASSERT_FALSE(rsa);
    EXPECT_EQ(rsa.error().code, PRIVACYPASS_ERR_TOKEN_TYPE);
}

// A batch's saved state finalizes in another client of the key, and only
// there.
TEST(PrivateIssuance, SavedBatchStatesFinalizeInAnotherClient) {
    for (int type : voprf_types) {
        SCOPED_TRACE(type);
        side d(type);
        int rc = 0;
        // The client in |d| was made after the batch had been issued, so it is already a different
        // client object than the one that wrote this state. What they share is the key.
        const state_ptr state = d.load(d.batch.saved);
        EXPECT_EQ(privacypass_client_state_count(state.get()), 3);
        // Loading and saving again must give the same bytes, which shows that the state loses
        // nothing on the way.
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_client_state_save(state.get(), buf, len);
                          }),
                  d.batch.saved);
        // The tokens must come out equal byte for byte, not just verify. The state holds all that
        // was chosen at random for the request, so finalizing the same response adds nothing new.
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return privacypass_client_finalize_batch(
                                  d.client.get(), state.get(), d.batch.response.data(),
                                  d.batch.response.size(), buf, len);
                          }),
                  d.batch.tokens);
        privacypass_key *raw = nullptr;
        ASSERT_EQ(privacypass_voprf_key_generate(&raw, type), 1);
        const key_ptr other(raw);
        privacypass_client *raw_client = nullptr;
        ASSERT_EQ(privacypass_client_new(&raw_client, other.get(), type), 1);
        const client_ptr stranger(raw_client);
        privacypass_client_state *loaded = nullptr;
        // The saved bytes are sound, as the other client has just read them. It is the stranger's
        // key that doesn't match, and this must be found at loading and not first at finalizing.
        EXPECT_EQ(privacypass_client_state_load(stranger.get(), d.batch.saved.data(),
                                                d.batch.saved.size(), &loaded),
                  PRIVACYPASS_ERR_STATE);
        bytes cut = d.batch.saved;
        cut.pop_back();
        EXPECT_EQ(privacypass_client_state_load(d.client.get(), cut.data(), cut.size(), &loaded),
                  PRIVACYPASS_ERR_CUT);
        bytes longer = test_support::cat({d.batch.saved, bytes{0}});
        EXPECT_EQ(
            privacypass_client_state_load(d.client.get(), longer.data(), longer.size(), &loaded),
            PRIVACYPASS_ERR_EXTENDED);
        // Checked once after three refusals: had any of them set the pointer, it would no longer
        // be null here.
        EXPECT_EQ(loaded, nullptr);
    }
}

// The generic batch of all four types, some answered and some not: the
// issuers mark what they refuse absent, and the client makes the tokens of
// the rest.
TEST(GenericBatch, PartialAnswersGiveTheTokensOfTheAnswered) {
    const privacypass_key *rsa_secret = fixed_key("rsa-2048", PRIVACYPASS_MODE_PSS);
    const privacypass_key *pb_secret = fixed_key("pbrsa-2048", PRIVACYPASS_MODE_PSS);
    // The same key object later serves the client, the issuer and the origin of its type, so that
    // the tokens can be followed through all three roles.
    auto rsa_key = pp::key::from_pkey(rsa_secret->pkey.get(), pp::mode::pss).value();
    auto pb_key = pp::key::from_pkey(pb_secret->pkey.get(), pp::mode::pss).value();
    auto p384_key = pp::key::generate(pp::token_type::voprf_p384).value();
    auto r255_key = pp::key::generate(pp::token_type::voprf_ristretto255).value();
    auto c1 = pp::client::create(p384_key, pp::token_type::voprf_p384).value();
    auto c2 = pp::client::create(rsa_key, pp::token_type::blind_rsa).value();
    auto c5 = pp::client::create(r255_key, pp::token_type::voprf_ristretto255).value();
    auto cd = pp::client::create(pb_key, pp::token_type::partially_blind_rsa).value();
    const bytes ext = one_extension(1, {7});
    pp::generic_batch batch;
    // The order of these calls fixes the indexes used further down: 0 and 4 are P-384, 1 is blind
    // RSA, 2 is ristretto255 and 3 is partially blind RSA. The first client adds two entries with
    // different challenges, so a mix-up between entries of one type would show when the tokens are
    // verified.
    ASSERT_TRUE(batch.add(c1, challenge_for(p384)));
    ASSERT_TRUE(batch.add(c2, challenge_for(PRIVACYPASS_TOKEN_TYPE_BLIND_RSA)));
    ASSERT_TRUE(batch.add(c5, challenge_for(ristretto)));
    ASSERT_TRUE(batch.add(cd, challenge_for(PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA), ext));
    ASSERT_TRUE(batch.add(c1, challenge_for(p384, "other.example")));
    const bytes request = batch.request().value();
    EXPECT_EQ(pp::parse_generic_request(request).value().size(), 5u);

    auto i1 = pp::issuer::create(pp::token_type::voprf_p384).value();
    auto i2 = pp::issuer::create(pp::token_type::blind_rsa).value();
    auto i5 = pp::issuer::create(pp::token_type::voprf_ristretto255).value();
    auto id = pp::issuer::create(pp::token_type::partially_blind_rsa).value();
    ASSERT_TRUE(i1.add_key(p384_key) && i2.add_key(rsa_key) && id.add_key(pb_key));
    // No key for 0x0005 is held: its entry is refused.
    pp::issuer *all[] = {&i1, &i2, &i5, &id};
    // Empties the thread's error first, so that the check after the call can only see what the
    // call itself left there.
    tessera_clear_thread_error();
    auto answer = pp::answer_generic(all, request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value().answered, 4u);
    EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 0) << "a refused entry is no failure";
    auto entries = pp::parse_generic_response(answer.value().response).value();
    ASSERT_EQ(entries.size(), 5u);
    // The refused entry keeps its place in the response. Without that the client couldn't match
    // the later entries to its own requests.
    EXPECT_FALSE(entries[2].response.has_value());
    auto tokens = batch.finalize(answer.value().response);
    ASSERT_TRUE(tokens) << tokens.error().message;
    ASSERT_EQ(tokens.value().size(), 5u);
    EXPECT_FALSE(tokens.value()[2].has_value());
    // Lined up with the batch by index. Entry 2 is blank, since no token exists for it and its
    // challenge isn't used.
    const bytes challenges[] = {challenge_for(p384),
                                challenge_for(PRIVACYPASS_TOKEN_TYPE_BLIND_RSA),
                                {},
                                challenge_for(PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA),
                                challenge_for(p384, "other.example")};
    auto o1 = pp::origin::create(p384_key, pp::token_type::voprf_p384).value();
    auto o2 = pp::origin::create(rsa_key, pp::token_type::blind_rsa).value();
    auto od = pp::origin::create(pb_key, pp::token_type::partially_blind_rsa).value();
    EXPECT_TRUE(o1.verify(*tokens.value()[0], challenges[0]));
    EXPECT_TRUE(o2.verify(*tokens.value()[1], challenges[1]));
    // The extensions must be given again here, as they were bound to the token when it was
    // requested. The other types take none.
    EXPECT_TRUE(od.verify(*tokens.value()[3], challenges[3], ext));
    EXPECT_TRUE(o1.verify(*tokens.value()[4], challenges[4]));

    // Issuers that answer nothing, a limit below the batch's size, and
    // responses that do not fit the batch.
    pp::issuer *none[] = {&i5};
    // Only the issuer without a key is asked, so all five entries are refused. The call still
    // succeeds, with a count of 0: refusing entries is a normal answer for the issuers, and it is
    // the client that reports an error when no entry is left to make a token from.
    auto nothing = pp::answer_generic(none, request);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing.value().answered, 0u);
    auto absent = batch.finalize(nothing.value().response);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, PRIVACYPASS_ERR_ABSENT);
    // Five requests against a limit of 4. Unlike a refused entry, this fails the whole call, and
    // there is no answer to the first four.
    auto limited = pp::answer_generic(all, request, 4);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, PRIVACYPASS_ERR_BATCH_LIMIT);
    // Drops the last entry, so four answers meet five requests. Every entry left is sound, and the
    // count alone must refuse the response.
    std::vector<pp::generic_entry> fewer(entries.begin(), entries.end() - 1);
    auto short_response = batch.finalize(pp::encode_generic_response(fewer).value());
    ASSERT_FALSE(short_response);
    EXPECT_EQ(short_response.error().code, PRIVACYPASS_ERR_COUNT);
    std::vector<pp::generic_entry> swapped = entries;
    // Entries belong to requests by position. After the swap a blind RSA answer stands where the
    // batch expects P-384, and the type written in the entry gives this away.
    std::swap(swapped[0], swapped[1]);
    auto crossed = batch.finalize(pp::encode_generic_response(swapped).value());
    ASSERT_FALSE(crossed);
    EXPECT_EQ(crossed.error().code, PRIVACYPASS_ERR_TOKEN_TYPE);
    std::vector<pp::generic_entry> forged = entries;
    // The last byte of the first entry's proof. One bad proof fails the whole response, though the
    // other answers are sound: absent entries are passed over, false ones are not.
    forged[0].response->proof.back() ^= 1;
    auto unverified = batch.finalize(pp::encode_generic_response(forged).value());
    ASSERT_FALSE(unverified);
    EXPECT_TRUE(unverified.error().code == VOPRF_ERR_VERIFY ||
                unverified.error().code == VOPRF_ERR_SCALAR);
}

// The generic batch's own refusals of structure.
TEST(GenericBatch, ParsersRefuseWhatIsNoBatch) {
    side d(p384);
    const bytes &one = d.run.request;
    const auto batch_of = [](const bytes &length, const bytes &body) {
        return test_support::cat({length, body});
    };
    // A P-384 request has 52 bytes, 3 of header and 49 of element. This and n + 1 are below 64, so
    // one byte is the right form for these lengths.
    const unsigned char n = static_cast<unsigned char>(one.size());
    bytes unknown = one;
    unknown[1] = 0x03;
    struct refusal {
        const char *name;
        bytes in;
        int code;
    };
    // The outer length is checked against the message before the entries are read. With length n -
    // 1 and the full request behind it, the code is about the byte left over; only when the
    // message is shortened too does the cut inside the request come to light. The two-byte form 40
    // 34 says 52, which the single byte 34 does as well.
    const refusal requests[] = {
        {"a length past the end", batch_of({static_cast<unsigned char>(n + 1)}, one),
         PRIVACYPASS_ERR_CUT},
        {"a length short of the end", batch_of({static_cast<unsigned char>(n - 1)}, one),
         PRIVACYPASS_ERR_EXTENDED},
        {"a request cut inside",
         batch_of({static_cast<unsigned char>(n - 1)}, slice(one, 0, n - 1)), PRIVACYPASS_ERR_CUT},
        {"no requests", bytes{0}, PRIVACYPASS_ERR_FIELD},
        {"a type not served", batch_of({n}, unknown), PRIVACYPASS_ERR_TOKEN_TYPE},
        {"a length in two bytes", batch_of({0x40, n}, one), PRIVACYPASS_ERR_VARINT},
    };
    for (const refusal &r : requests) {
        SCOPED_TRACE(r.name);
        std::size_t count = 0;
        // Called without an array for the entries, which leaves just the walk over the message and
        // the count.
        EXPECT_EQ(privacypass_generic_request_parse(r.in.data(), r.in.size(), nullptr, 0, &count),
                  r.code);
        std::size_t answered = 0;
        unsigned char *out = nullptr;
        privacypass_issuer *issuers[] = {d.issuer.get()};
        // The limit of 10 is well above the single request here, so it can't be the reason. The
        // codes must equal the parser's: a malformed message fails the call and isn't treated as
        // an entry to refuse.
        EXPECT_EQ(privacypass_generic_answer(issuers, 1, 10, r.in.data(), r.in.size(), &answered,
                                             &out, nullptr),
                  r.code);
        EXPECT_EQ(out, nullptr);
    }
    // An entry that is present: the presence byte 1, the type 0001 and then the response itself.
    // With P-384 that is 3 + 49 + 96 = 148 bytes, too long for a one-byte length, which is why
    // varint() builds the prefix below.
    const bytes answered_entry = test_support::cat({bytes{0x01, 0x00, 0x01}, d.run.response});
    const std::size_t m = answered_entry.size();
    // The small cases are written out by hand. {1} and {2} is a vector of one byte whose presence
    // byte is neither 0 nor 1, and {1} with {0, 0} is one absent entry followed by a byte outside
    // the vector.
    const refusal responses[] = {
        {"a presence byte of 2", batch_of({1}, {2}), PRIVACYPASS_ERR_FIELD},
        {"an entry cut inside", batch_of(varint(m - 1), slice(answered_entry, 0, m - 1)),
         PRIVACYPASS_ERR_CUT},
        {"an entry of a type not served", batch_of({3}, {1, 0, 3}), PRIVACYPASS_ERR_TOKEN_TYPE},
        {"no entries", bytes{0}, PRIVACYPASS_ERR_FIELD},
        {"bytes after the vector", batch_of({1}, {0, 0}), PRIVACYPASS_ERR_EXTENDED},
    };
    for (const refusal &r : responses) {
        SCOPED_TRACE(r.name);
        std::size_t count = 0;
        EXPECT_EQ(privacypass_generic_response_parse(r.in.data(), r.in.size(), nullptr, 0, &count),
                  r.code);
    }
    // An absent entry is one byte, and parses as none.
    std::size_t count = 0;
    privacypass_generic_entry entry{};
    const bytes absent = batch_of({1}, {0});
    // The return value is the number of bytes read: one for the length and one for the presence
    // byte. No type follows an absent entry, so the client can tell which request it belongs to
    // only from its position.
    ASSERT_EQ(privacypass_generic_response_parse(absent.data(), absent.size(), &entry, 1, &count),
              2);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(entry.present, 0);
}

} // namespace
