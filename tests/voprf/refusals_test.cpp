// SPDX-License-Identifier: Apache-2.0
// What the module must refuse, as tables per suite: encodings that are no
// element (the identity, a point off the curve, non-canonical forms), scalars
// not below the order, zero blinds and keys, a response whose proof belongs
// to another batch or has a bit flipped, and the POPRF info whose tweak
// cancels the key; also that secrets never reach the variable-time paths and
// that released keys hold no secret.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <sodium.h>

#include "voprf_support.hpp"

namespace {

using namespace voprf_test;

// Builds malformed encodings from valid ones and feeds them to each call that decodes such bytes,
// expecting the code that names the fault. curve_cases and ristretto_cases produce bad elements,
// while order_of and plus produce scalars around the group order. A prepared run supplies the
// valid key, state and response, of which a test replaces one piece at a time. Later tests go
// beyond decoding: proofs moved or altered, a key chosen to cancel its info, a probe that records
// scalars, and memory inspected after a destructor. Most refusals also check that the output
// pointer is still null.
struct bad_bytes {
    std::string name;
    bytes in;
};

// Writes the number big-endian, padded with leading zeros to the given width. A number that does
// not fit is recorded as a test failure, and the function still returns.
bytes bn_bytes(const BIGNUM *x, std::size_t width) {
    bytes out(width);
    if (BN_bn2binpad(x, out.data(), static_cast<int>(width)) != static_cast<int>(width))
        ADD_FAILURE() << "number wider than " << width;
    return out;
}

bytes prefixed(unsigned char first, const bytes &rest) {
    return test_support::cat({bytes(1, first), rest});
}

// The curve's refusals: x of no point, x + p for a valid x, the identity in
// its one-byte and zero-filled forms, the uncompressed form of a valid point,
// and lengths off by one.
std::vector<bad_bytes> curve_cases(int suite, const bytes &valid) {
    const voprf_internal::suite_params &p = *voprf_internal::suite_of(suite);
    const std::size_t width = voprf_internal::field_bytes(p);
    voprf_internal::ec_group_ptr group(EC_GROUP_new_by_curve_name(p.nid));
    tessera::bn_ctx_ptr ctx(BN_CTX_new());
    tessera::bn_ptr prime(BN_new()), x(BN_new());
    // Fetches only the field prime. The curve's coefficients are not needed, so null is passed for
    // them.
    EC_GROUP_get_curve(group.get(), prime.get(), nullptr, nullptr, ctx.get());
    voprf_internal::ec_point_ptr point(EC_POINT_new(group.get()));
    bytes off_curve, wrapped;
    // Tries x = 1, 2, 3 and so on until it has both a small x with no point and a small x with
    // one. About half of all x values have a point, so this ends after a few steps.
    for (BN_ULONG w = 1; off_curve.empty() || wrapped.empty(); w++) {
        BN_set_word(x.get(), w);
        // A failed try is expected here and leaves an entry in OpenSSL's error queue. The mark and
        // the pop remove just those entries, so later code does not find them.
        ERR_set_mark();
        const bool on = EC_POINT_set_compressed_coordinates(group.get(), point.get(), x.get(), 0,
                                                            ctx.get()) == 1;
        ERR_pop_to_mark();
        if (!on && off_curve.empty())
            off_curve = prefixed(0x02, bn_bytes(x.get(), width));
        if (on && wrapped.empty()) {
            // x + p is the same field element as x, so a decoder that reduced its input would
            // accept it. With so small an x the sum still fits the field's width, and the length
            // stays that of a valid element.
            BN_add(x.get(), x.get(), prime.get());
            wrapped = prefixed(0x02, bn_bytes(x.get(), width));
        }
    }
    // One prefix byte and two full coordinates: 65 bytes on P-256 against 33 compressed.
    bytes uncompressed(1 + 2 * width);
    EC_POINT_oct2point(group.get(), point.get(), valid.data(), valid.size(), ctx.get());
    EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(),
                       uncompressed.size(), ctx.get());
    // Keeps the prefix and x of the uncompressed form and drops y, which gives the compressed
    // length. With 0x06 in front, the prefix is the one thing wrong.
    bytes hybrid = bytes(uncompressed.begin(), uncompressed.begin() + 1 + static_cast<long>(width));
    hybrid[0] = 0x06;
    return {
        {"a point off the curve", off_curve},
        {"x not below p", wrapped},
        {"the identity, zero-filled", bytes(p.ne, 0)},
        {"the identity, one byte", bytes{0}},
        {"uncompressed", uncompressed},
        {"a hybrid prefix", hybrid},
        {"prefix 0x04 on a compressed x", prefixed(0x04, bytes(valid.begin() + 1, valid.end()))},
        {"one byte short", bytes(valid.begin(), valid.end() - 1)},
        {"one byte long", test_support::cat({valid, bytes{0}})},
    };
}

// ristretto255's: the identity, s not below p, a negative s, an s of no
// point, the top bit set, lengths off by one.
std::vector<bad_bytes> ristretto_cases(const bytes &valid) {
    // p is 2^255 - 19, little-endian: 0xed first, then 0xff bytes, and 0x7f at the top.
    bytes p_le(32, 0xff);
    p_le[0] = 0xed;
    p_le[31] = 0x7f;
    bytes off_curve(32, 0);
    // Steps through even values because an odd s is negative and would be refused for that
    // instead. The other bytes stay zero, so s is canonical and the value found fails for having
    // no point.
    for (unsigned char s = 2;; s += 2) {
        off_curve[0] = s;
        if (crypto_core_ristretto255_is_valid_point(off_curve.data()) != 1)
            break;
    }
    bytes negative = valid;
    // A valid encoding has its lowest bit clear, so setting it gives an odd s, which ristretto255
    // counts as negative.
    negative[0] |= 1;
    bytes top_bit = valid;
    // A valid s is below 2^255, so bit 255 is clear. A decoder that masked this bit off would take
    // the altered bytes for the valid element.
    top_bit[31] |= 0x80;
    bytes above_p = p_le;
    // 0xed plus 2 is 0xef with no carry, so this is p + 2.
    above_p[0] = 0xef;
    return {
        {"the identity", bytes(32, 0)},
        {"s equal to p", p_le},
        {"s above p", above_p},
        {"a negative s", negative},
        {"an s of no point", off_curve},
        {"the top bit set", top_bit},
        {"one byte short", bytes(valid.begin(), valid.end() - 1)},
        {"one byte long", test_support::cat({valid, bytes{0}})},
    };
}

std::vector<bad_bytes> element_cases(int suite, const bytes &valid) {
    return suite == VOPRF_SUITE_RISTRETTO255_SHA512 ? ristretto_cases(valid)
                                                    : curve_cases(suite, valid);
}

// Passes each bad element to the four calls that decode one: the plain check, reading a public
// key, answering a request and finalizing a response. They must agree on the code.
TEST(Refusals, ElementsEverywhereTheyAreRead) {
    for (int suite : all_suites) {
        const run_bytes &r = fixed_run(suite, VOPRF_MODE_VOPRF, 1);
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_VOPRF);
        key_ptr key = read_private(ctx.get(), r.sk);
        state_ptr state;
        voprf_state *loaded = nullptr;
        ASSERT_GT(voprf_state_load(ctx.get(), r.saved.data(), r.saved.size(), &loaded), 0);
        state.reset(loaded);
        const std::size_t ne = static_cast<std::size_t>(voprf_element_len(ctx.get()));
        // Shows that the starting element is accepted, so the refusals below come from the changes
        // made to it.
        ASSERT_EQ(voprf_element_check(ctx.get(), r.pk.data(), r.pk.size()), 1);
        for (const bad_bytes &c : element_cases(suite, r.pk)) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + ": " + c.name);
            EXPECT_EQ(voprf_element_check(ctx.get(), c.in.data(), c.in.size()), VOPRF_ERR_ELEMENT);
            voprf_key *k = nullptr;
            EXPECT_EQ(voprf_key_read_public(ctx.get(), c.in.data(), c.in.size(), &k),
                      VOPRF_ERR_ELEMENT);
            EXPECT_EQ(k, nullptr);
            // In a request or a response a wrong length is a matter of size, not of the element,
            // and the copy below needs exactly ne bytes. Cases of other lengths stop here.
            if (c.in.size() != ne)
                continue;
            unsigned char *out = nullptr;
            EXPECT_EQ(voprf_blind_evaluate(ctx.get(), key.get(), c.in.data(), c.in.size(), nullptr,
                                           0, &out, nullptr),
                      VOPRF_ERR_ELEMENT);
            bytes response = r.response;
            // Replaces the one evaluated element and leaves the proof alone. The code must name
            // the element, so a bad encoding is reported as such and not as a proof that fails.
            std::memcpy(response.data(), c.in.data(), ne);
            EXPECT_EQ(voprf_finalize(ctx.get(), state.get(), response.data(), response.size(), &out,
                                     nullptr),
                      VOPRF_ERR_ELEMENT);
            EXPECT_EQ(out, nullptr);
        }
    }
}

// The order's bytes in the suite's scalar encoding.
bytes order_of(int suite) {
    if (suite == VOPRF_SUITE_RISTRETTO255_SHA512) {
        // The order of ristretto255 is 2^252 plus a smaller number. Its encoding is little-endian,
        // so the 0x10 at the end is the top byte.
        bytes l = test_support::hex("edd3f55c1a631258d69cf7a2def9de14"
                                    "00000000000000000000000000000010");
        return l;
    }
    const voprf_internal::suite_params &p = *voprf_internal::suite_of(suite);
    voprf_internal::ec_group_ptr group(EC_GROUP_new_by_curve_name(p.nid));
    // The curves' scalars are big-endian and padded to ns bytes.
    return bn_bytes(EC_GROUP_get0_order(group.get()), p.ns);
}

// |x| plus |d| in the suite's byte order (d below 256, no overflow past the
// top byte).
bytes plus(int suite, bytes x, int d) {
    const bool little = suite == VOPRF_SUITE_RISTRETTO255_SHA512;
    int carry = d;
    // Starts at the lowest byte and stops once there is no carry. For d = -1 a byte 0xed becomes
    // 0xec and the loop ends. A zero byte becomes 0xff and passes -1 on as a borrow.
    for (std::size_t i = 0; i < x.size() && carry != 0; i++) {
        unsigned char &b = little ? x[i] : x[x.size() - 1 - i];
        const int v = b + carry;
        b = static_cast<unsigned char>(v & 0xff);
        carry = v >> 8;
    }
    return x;
}

TEST(Refusals, ScalarsNotBelowTheOrderAndZero) {
    for (int suite : all_suites) {
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_VOPRF);
        const bytes order = order_of(suite);
        // The order minus one is the largest scalar there is. Accepting it while refusing the
        // order itself pins the bound exactly.
        const bytes below = plus(suite, order, -1);
        EXPECT_EQ(voprf_scalar_check(ctx.get(), below.data(), below.size()), 1);
        const bad_bytes cases[] = {{"the order", order},
                                   {"the order plus one", plus(suite, order, 1)},
                                   {"all ones", bytes(order.size(), 0xff)}};
        const run_bytes &r = fixed_run(suite, VOPRF_MODE_VOPRF, 1);
        voprf_state *loaded = nullptr;
        ASSERT_GT(voprf_state_load(ctx.get(), r.saved.data(), r.saved.size(), &loaded), 0);
        const state_ptr state(loaded);
        const std::size_t ns = order.size(),
                          ne = static_cast<std::size_t>(voprf_element_len(ctx.get()));
        for (const bad_bytes &c : cases) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + ": " + c.name);
            EXPECT_EQ(voprf_scalar_check(ctx.get(), c.in.data(), c.in.size()), VOPRF_ERR_SCALAR);
            voprf_key *k = nullptr;
            EXPECT_EQ(voprf_key_read_private(ctx.get(), c.in.data(), c.in.size(), &k),
                      VOPRF_ERR_SCALAR);
            // With one input the response is an element of ne bytes followed by c and s of ns
            // bytes each, so these offsets replace first c and then s.
            for (std::size_t at : {ne, ne + ns}) {
                bytes response = r.response;
                std::memcpy(response.data() + at, c.in.data(), ns);
                unsigned char *out = nullptr;
                // Expects the scalar code and not a failed proof, so a value outside the range is
                // refused as an encoding and not reduced.
                EXPECT_EQ(voprf_finalize(ctx.get(), state.get(), response.data(), response.size(),
                                         &out, nullptr),
                          VOPRF_ERR_SCALAR);
                EXPECT_EQ(out, nullptr);
            }
        }
        // Zero lies below the order, so the range check alone would let it through. A private key
        // needs this rule of its own.
        const bytes zero(order.size(), 0);
        voprf_key *k = nullptr;
        EXPECT_EQ(voprf_key_read_private(ctx.get(), zero.data(), zero.size(), &k),
                  VOPRF_ERR_SCALAR);
        // A zero blind, were the generator ever to give one, is refused.
        const std::vector<voprf_internal::scalar> zero_blind(1);
        // Pins one blind of zero and no nonce, which blinding does not need.
        const voprf_internal::fixed_draws draws{zero_blind.data(), 1, nullptr};
        voprf_internal::set_fixed_draws(ctx.get(), &draws);
        key_ptr key = read_public(ctx.get(), r.pk);
        state_ptr s;
        bytes request;
        EXPECT_EQ(blind(ctx.get(), key.get(), {bytes{1}}, {}, &s, &request), VOPRF_ERR_SCALAR);
        EXPECT_EQ(s, nullptr);
        // A saved state whose inverse is zero does not load.
        bytes saved = r.saved;
        // The first inverse follows the five header bytes. Zero cannot be the inverse of any
        // blind, so the loader calls the state corrupt.
        std::memset(saved.data() + 5, 0, ns);
        voprf_state *bad = nullptr;
        EXPECT_EQ(voprf_state_load(ctx.get(), saved.data(), saved.size(), &bad),
                  TESSERA_ERR_CORRUPT);
    }
}

// Finalizes |response| and expects a refusal that writes nothing.
void expect_refused(voprf_ctx *ctx, const voprf_state *state, const bytes &response, int code,
                    const std::string &what) {
    unsigned char *out = nullptr;
    EXPECT_EQ(voprf_finalize(ctx, state, response.data(), response.size(), &out, nullptr), code)
        << what;
    EXPECT_EQ(out, nullptr) << what;
}

// Takes a batch of three whose proof holds and breaks the link between proof and elements in
// several ways. The altered pieces stay valid encodings, so it is the proof check that has to
// refuse them.
TEST(Refusals, ProofsOfAnotherBatchOrTampered) {
    for (int suite : all_suites) {
        for (int mode : {VOPRF_MODE_VOPRF, VOPRF_MODE_POPRF}) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + " mode " + std::to_string(mode));
            // Two prepared runs of the same suite and mode but of different sizes. The second one
            // is there to lend its proof.
            const run_bytes &r = fixed_run(suite, mode, 3);
            const run_bytes &other = fixed_run(suite, mode, 2);
            ctx_ptr ctx = make_ctx(suite, mode);
            voprf_state *loaded = nullptr;
            ASSERT_GT(voprf_state_load(ctx.get(), r.saved.data(), r.saved.size(), &loaded), 0);
            const state_ptr state(loaded);
            const std::size_t ne = static_cast<std::size_t>(voprf_element_len(ctx.get()));
            const std::size_t proof_len = static_cast<std::size_t>(voprf_proof_len(ctx.get()));
            // The proof is the tail of the response. On P-256 three elements take 99 bytes and the
            // proof 64, so it starts at byte 99 of 163.
            const std::size_t proof_at = r.response.size() - proof_len;
            int rc = 0;
            const bytes outputs = collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_finalize(ctx.get(), state.get(), r.response.data(), r.response.size(),
                                      buf, len);
            });
            // The untouched response must pass first. The same state then serves all the refusals
            // below.
            EXPECT_EQ(outputs, r.outputs);
            bytes foreign = r.response;
            // The lending response is one element shorter, so its proof is located from its own
            // end and not by proof_at.
            std::memcpy(foreign.data() + proof_at,
                        other.response.data() + other.response.size() - proof_len, proof_len);
            expect_refused(ctx.get(), state.get(), foreign, VOPRF_ERR_VERIFY,
                           "the proof of another batch");
            // Elements swapped in place keep every element valid.
            bytes swapped = r.response;
            std::memcpy(swapped.data(), r.response.data() + ne, ne);
            std::memcpy(swapped.data() + ne, r.response.data(), ne);
            expect_refused(ctx.get(), state.get(), swapped, VOPRF_ERR_VERIFY,
                           "two evaluated elements swapped");
            // The lowest bit of c and of s: still scalars, no longer the proof.
            const bool little = suite == VOPRF_SUITE_RISTRETTO255_SHA512;
            const std::size_t ns = proof_len / 2;
            // The proof is two scalars of ns bytes, c and then s. Each is altered in turn, with
            // the other left as it was.
            for (std::size_t scalar_at : {proof_at, proof_at + ns}) {
                bytes flipped = r.response;
                // The lowest bit sits in the first byte of a little-endian scalar and in the last
                // byte of a big-endian one. Flipping it changes the value by one, which
                // practically cannot carry it past the order.
                flipped[little ? scalar_at : scalar_at + ns - 1] ^= 1;
                expect_refused(ctx.get(), state.get(), flipped, VOPRF_ERR_VERIFY,
                               "a flipped proof bit at " + std::to_string(scalar_at));
            }
            expect_refused(ctx.get(), state.get(), bytes(r.response.begin(), r.response.end() - 1),
                           VOPRF_ERR_SIZE, "a cut response");
        }
    }
}

// In POPRF the server works with the key plus a scalar derived from the info, and needs the
// inverse of that sum. This test builds the one key for which the sum is zero.
TEST(Refusals, PoprfInfoThatCancelsTheKey) {
    const bytes info = {'c', 'a', 'n', 'c', 'e', 'l'};
    for (int suite : all_suites) {
        SCOPED_TRACE(voprf_suite_name(suite));
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_POPRF);
        voprf_internal::scalar m, zero, sk;
        ASSERT_EQ(voprf_internal::info_tweak(ctx.get(), info.data(), info.size(), &m), 1);
        // The key is set to 0 - m, so adding the tweak m gives zero, which has no inverse.
        ASSERT_EQ(ctx->g->scalar_sub(zero, m, &sk), 1);
        key_ptr key = read_private(ctx.get(), bytes(sk.b, sk.b + voprf_scalar_len(ctx.get())));
        unsigned char *out = nullptr;
        // Direct evaluation meets the zero sum and reports the missing inverse. Answering a
        // request below must report the same.
        EXPECT_EQ(voprf_evaluate(ctx.get(), key.get(), info.data(), info.size(), info.data(),
                                 info.size(), &out, nullptr),
                  VOPRF_ERR_INVERSE);
        const run_bytes &r = fixed_run(suite, VOPRF_MODE_POPRF, 1);
        EXPECT_EQ(voprf_blind_evaluate(ctx.get(), key.get(), r.request.data(), r.request.size(),
                                       info.data(), info.size(), &out, nullptr),
                  VOPRF_ERR_INVERSE);
        EXPECT_EQ(out, nullptr);
        // The client sees the same info make its tweaked key the identity.
        state_ptr state;
        bytes request;
        EXPECT_EQ(blind(ctx.get(), key.get(), {bytes{1}}, info, &state, &request),
                  VOPRF_ERR_INVALID_INPUT);
        // Other info under the same key serves.
        int rc = 0;
        // Empty info gives another tweak, so the sum is no longer zero. This shows that the pair
        // of key and info was refused, not the key as such.
        collect(&rc, [&](unsigned char **buf, int *len) {
            return voprf_evaluate(ctx.get(), key.get(), info.data(), info.size(), nullptr, 0, buf,
                                  len);
        });
        EXPECT_GT(rc, 0);
    }
}

// Every scalar the variable-time paths were given.
struct seen_scalars {
    std::vector<bytes> all;
    // Static, so that it can serve as a plain function pointer. The recording object comes back
    // through arg, and the bytes are copied for comparison after the run.
    static void note(void *arg, const unsigned char *s, std::size_t len) {
        static_cast<seen_scalars *>(arg)->all.emplace_back(s, s + len);
    }
    // Looks for an exact match of the whole encoding, length included, so secrets must be passed
    // in at the scalar length of the suite.
    bool saw(const bytes &secret) const {
        for (const bytes &b : all)
            if (b == secret)
                return true;
        return false;
    }
};

// Runs a whole exchange with a probe on the context and then searches what it recorded for each
// secret. One context plays both roles, so the client's secrets and the server's land in the same
// record.
TEST(Secrets, NeverReachTheVariableTimePaths) {
    for (int suite : all_suites) {
        for (int mode : all_modes) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + " mode " + std::to_string(mode));
            const run_bytes &r = fixed_run(suite, mode, 3);
            ctx_ptr ctx = make_ctx(suite, mode);
            seen_scalars seen;
            const voprf_internal::multiplication_probe probe{&seen_scalars::note, &seen};
            // The probe is installed before the key is read, so the key's own handling is watched
            // as well.
            voprf_internal::set_probe(ctx.get(), &probe);
            key_ptr key = read_private(ctx.get(), r.sk);
            // A nonce and blinds of the test's own, so that the test knows them.
            voprf_internal::scalar nonce, blind_value;
            ASSERT_EQ(ctx->g->random_scalar(&nonce), 1);
            ASSERT_EQ(ctx->g->random_scalar(&blind_value), 1);
            // All three inputs share one blind, so a single comparison for the blind and one for
            // its inverse cover the whole batch.
            const voprf_internal::scalar fixed_blinds[3] = {blind_value, blind_value, blind_value};
            const voprf_internal::fixed_draws draws{fixed_blinds, 3, &nonce};
            voprf_internal::set_fixed_draws(ctx.get(), &draws);
            state_ptr state;
            bytes request;
            ASSERT_GT(blind(ctx.get(), key.get(), r.inputs, r.info, &state, &request), 0);
            int rc = 0;
            const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_blind_evaluate(ctx.get(), key.get(), request.data(), request.size(),
                                            r.info.data(), r.info.size(), buf, len);
            });
            ASSERT_GT(rc, 0);
            collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_finalize(ctx.get(), state.get(), response.data(), response.size(), buf,
                                      len);
            });
            ASSERT_GT(rc, 0);
            // Direct evaluation also multiplies by the key, so it runs under the probe too.
            collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_evaluate(ctx.get(), key.get(), r.inputs[0].data(), r.inputs[0].size(),
                                      r.info.data(), r.info.size(), buf, len);
            });
            ASSERT_GT(rc, 0);
            const std::size_t ns = r.sk.size();
            voprf_internal::scalar inverse;
            // Finalizing removes the blind by means of its inverse, which is as secret as the
            // blind itself, so it is looked for too.
            ASSERT_EQ(ctx->g->scalar_invert(blind_value, &inverse), 1);
            EXPECT_FALSE(seen.saw(r.sk)) << "the key";
            EXPECT_FALSE(seen.saw(bytes(nonce.b, nonce.b + ns))) << "the nonce";
            EXPECT_FALSE(seen.saw(bytes(blind_value.b, blind_value.b + ns))) << "a blind";
            EXPECT_FALSE(seen.saw(bytes(inverse.b, inverse.b + ns))) << "a blind's inverse";
            if (mode == VOPRF_MODE_POPRF) {
                voprf_internal::scalar m, t, t_inverse;
                ASSERT_EQ(voprf_internal::info_tweak(ctx.get(), r.info.data(), r.info.size(), &m),
                          1);
                // t is the private key plus the info's tweak. The tweak can be computed from
                // public info, so anyone who learned t would have the key.
                ASSERT_EQ(ctx->g->scalar_add(key->sk, m, &t), 1);
                ASSERT_EQ(ctx->g->scalar_invert(t, &t_inverse), 1);
                EXPECT_FALSE(seen.saw(bytes(t.b, t.b + ns))) << "the tweaked key";
                EXPECT_FALSE(seen.saw(bytes(t_inverse.b, t_inverse.b + ns)))
                    << "the tweaked key's inverse";
            }
            // Checking a proof involves public scalars, so in the two modes with proofs the probe
            // must have recorded something. Without this, a probe that was not connected would let
            // all the checks above pass. OPRF has no proof and is left out.
            if (mode != VOPRF_MODE_OPRF) {
                EXPECT_FALSE(seen.all.empty()) << "the probe saw no public scalar at all";
            }
            voprf_internal::set_fixed_draws(ctx.get(), nullptr);
        }
    }
}

// Builds objects in raw local storage and calls their destructors by hand, so that the bytes they
// leave behind can still be read.
TEST(Secrets, WipedWhenReleased) {
    alignas(voprf_internal::scalar) unsigned char room[sizeof(voprf_internal::scalar)];
    auto *s = new (room) voprf_internal::scalar;
    // A pattern without zero bytes, so that a wipe that did not happen would show.
    std::memset(s->b, 0xA5, sizeof s->b);
    s->~scalar();
    // The whole object must read as zero, not just some leading part of the scalar.
    EXPECT_EQ(bytes(room, room + sizeof room), bytes(sizeof room, 0));

    for (int suite : all_suites) {
        SCOPED_TRACE(voprf_suite_name(suite));
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_OPRF);
        const run_bytes &r = fixed_run(suite, VOPRF_MODE_OPRF, 1);
        // The key holds more than its scalar, so its memory is searched for the secret instead of
        // being compared with zeros.
        alignas(voprf_key) unsigned char key_room[sizeof(voprf_key)];
        auto *key = new (key_room) voprf_key;
        // The scalar is written straight into the field, so the secret sits at a known place
        // before the destructor runs.
        std::memcpy(key->sk.b, r.sk.data(), r.sk.size());
        key->~voprf_key();
        const bytes left(key_room, key_room + sizeof key_room);
        EXPECT_EQ(std::search(left.begin(), left.end(), r.sk.begin(), r.sk.end()), left.end())
            << "the key's scalar outlived it";
    }
}

} // namespace
