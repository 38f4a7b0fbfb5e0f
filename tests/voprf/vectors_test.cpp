// SPDX-License-Identifier: Apache-2.0
// Known answers through the C interface: RFC 9380's expand_message_xmd and
// hash_to_curve for the three curves, every intermediate (u0, u1, Q0, Q1,
// P), and RFC 9497's vectors for the four suites in their three modes,
// batches included: the derived key, the blinded elements, the evaluated
// elements with the proof, and the outputs both finalized and evaluated
// directly. The blinds and the proof's nonce come in through the test seam.
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "support/vectors.hpp"
#include "voprf_support.hpp"

namespace {

using namespace voprf_test;
using test_support::hex;
using test_support::hex_field;
using test_support::json;

// No separator or length goes between the parts, since a batch is compared as one run of bytes:
// two parts of 33 bytes give 66. An empty list gives empty bytes.
bytes joined(const std::vector<bytes> &parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Messages and domain separation tags stand in the files as plain text, not hex, so their
// characters are taken as they are.
bytes text_bytes(const std::string &s) {
    return bytes(s.begin(), s.end());
}

TEST(ExpandMessageXmd, KnownAnswers) {
    for (const char *file :
         {"voprf/expand_message_xmd_SHA256_38.json", "voprf/expand_message_xmd_SHA512_38.json"}) {
        const json doc = test_support::read_json(file);
        // The hash is fetched by the name the file itself carries, so one loop body serves both
        // files.
        tessera::md_ptr md(
            EVP_MD_fetch(nullptr, doc.at("hash").get<std::string>().c_str(), nullptr));
        ASSERT_TRUE(md);
        const bytes dst = text_bytes(doc.at("DST").get<std::string>());
        for (const json &t : doc.at("tests")) {
            const bytes msg = text_bytes(t.at("msg").get<std::string>());
            const bytes expected = hex_field(t, "uniform_bytes");
            // The length asked for is that of the expected value. It has to be exact, because
            // expand_message_xmd hashes the requested length along with the message: a longer
            // request gives different bytes, not the same ones with more after them.
            bytes out(expected.size());
            SCOPED_TRACE(std::string(file) + " msg \"" + t.at("msg").get<std::string>() + "\"");
            ASSERT_EQ(voprf_internal::expand_message_xmd(md.get(), {{msg.data(), msg.size()}},
                                                         dst.data(), dst.size(), out.data(),
                                                         out.size()),
                      1);
            EXPECT_EQ(out, expected);
        }
    }
}

struct curve_case {
    const char *file;
    int suite;
};

// Pads with zeros on the left to |width|, so that a number with leading zero bytes still matches
// the fixed-width hex of the files. A P-521 coordinate, for one, takes 66 bytes of which the first
// holds a single bit, so that byte is often 00. A number too wide for |width| makes BN_bn2binpad
// return -1, which is recorded as a failure while the test goes on.
bytes number_bytes(const BIGNUM *x, std::size_t width) {
    bytes out(width);
    EXPECT_EQ(BN_bn2binpad(x, out.data(), static_cast<int>(width)), static_cast<int>(width));
    return out;
}

TEST(HashToCurve, EveryIntermediate) {
    const curve_case cases[] = {
        {"voprf/hash_to_curve_P256_XMD_SHA-256_SSWU_RO_.json", VOPRF_SUITE_P256_SHA256},
        {"voprf/hash_to_curve_P384_XMD_SHA-384_SSWU_RO_.json", VOPRF_SUITE_P384_SHA384},
        {"voprf/hash_to_curve_P521_XMD_SHA-512_SSWU_RO_.json", VOPRF_SUITE_P521_SHA512},
    };
    for (const curve_case &c : cases) {
        const voprf_internal::suite_params &p = *voprf_internal::suite_of(c.suite);
        const json doc = test_support::read_json(c.file);
        const std::size_t width = voprf_internal::field_bytes(p);
        voprf_internal::ec_group_ptr group(EC_GROUP_new_by_curve_name(p.nid));
        tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
        tessera::md_ptr md(EVP_MD_fetch(nullptr, p.hash_name, nullptr));
        voprf_internal::curve_map map;
        // The map depends on the curve and its Z alone, not on the message, so it is set up once
        // here and used for all the vectors of the file.
        ASSERT_EQ(voprf_internal::curve_map_init(&map, group.get(), p.sswu_z, bn_ctx.get()), 1);
        const bytes dst = text_bytes(doc.at("dst").get<std::string>());
        for (const json &v : doc.at("vectors")) {
            const bytes msg = text_bytes(v.at("msg").get<std::string>());
            SCOPED_TRACE(std::string(c.file) + " msg \"" + v.at("msg").get<std::string>() + "\"");
            // x and y are scratch: they hold Q0, then Q1, then P, so each pair must be compared
            // before the next call overwrites it.
            tessera::bn_ptr u0(BN_new()), u1(BN_new()), x(BN_new()), y(BN_new());
            // The two field elements are checked before they are mapped, so a mismatch here points
            // at the hashing and one further down at the map or the addition.
            ASSERT_EQ(voprf_internal::curve_hash_to_field(
                          map, p, md.get(), {{msg.data(), msg.size()}}, dst.data(), dst.size(),
                          u0.get(), u1.get(), bn_ctx.get()),
                      1);
            EXPECT_EQ(number_bytes(u0.get(), width), hex(v.at("u")[0].get<std::string>()));
            EXPECT_EQ(number_bytes(u1.get(), width), hex(v.at("u")[1].get<std::string>()));
            const BIGNUM *us[] = {u0.get(), u1.get()};
            const char *qs[] = {"Q0", "Q1"};
            for (int i = 0; i < 2; i++) {
                // Each computed element is mapped by itself, u0 to Q0 and u1 to Q1, before
                // anything is added.
                ASSERT_EQ(
                    voprf_internal::curve_map_apply(map, us[i], x.get(), y.get(), bn_ctx.get()), 1);
                EXPECT_EQ(number_bytes(x.get(), width), hex_field(v.at(qs[i]), "x")) << qs[i];
                EXPECT_EQ(number_bytes(y.get(), width), hex_field(v.at(qs[i]), "y")) << qs[i];
            }
            voprf_internal::ec_point_ptr point(EC_POINT_new(group.get()));
            // Starts again from the message and takes nothing from the steps above, so it checks
            // that the single call joins hashing, both maps and the addition of Q0 and Q1 into P.
            ASSERT_EQ(voprf_internal::curve_hash_to_curve(group.get(), map, p, md.get(), msg.data(),
                                                          msg.size(), dst.data(), dst.size(),
                                                          point.get(), bn_ctx.get()),
                      1);
            // EC_POINT may hold projective coordinates, in which one point has many forms; only
            // the affine x and y can be compared with the file.
            ASSERT_EQ(EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(),
                                                      bn_ctx.get()),
                      1);
            EXPECT_EQ(number_bytes(x.get(), width), hex_field(v.at("P"), "x"));
            EXPECT_EQ(number_bytes(y.get(), width), hex_field(v.at("P"), "y"));
        }
    }
}

// The vectors through the C interface, each step against the file.
void check_mode(const kat_mode &k) {
    SCOPED_TRACE(k.name);
    ctx_ptr ctx = make_ctx(k.suite, k.mode);
    // The C call hands the key back through a plain pointer. The key_ptr takes it over once the
    // call is known to have succeeded, so an ASSERT that returns early further down still releases
    // it.
    voprf_key *derived = nullptr;
    ASSERT_EQ(voprf_key_derive(ctx.get(), k.seed.data(), k.seed.size(), k.key_info.data(),
                               k.key_info.size(), &derived),
              1);
    const key_ptr key(derived);
    int rc = 0;
    // rc needs no check of its own here: collect returns empty bytes when the call fails, and
    // those do not equal the expected key.
    EXPECT_EQ(collect(&rc, [&](unsigned char **buf,
                               int *len) { return voprf_key_write_private(key.get(), buf, len); }),
              k.sk);
    // pk is empty when the file gives no public key for the mode, and there is then nothing to
    // compare.
    if (!k.pk.empty()) {
        EXPECT_EQ(
            collect(&rc, [&](unsigned char **buf,
                             int *len) { return voprf_key_write_public(key.get(), buf, len); }),
            k.pk);
    }
    for (std::size_t n = 0; n < k.vectors.size(); n++) {
        const kat_vector &v = k.vectors[n];
        SCOPED_TRACE("vector " + std::to_string(n));
        const std::vector<voprf_internal::scalar> blinds = scalars_of(v.blinds);
        const std::vector<voprf_internal::scalar> nonce = scalars_of({v.nonce});
        // An empty nonce still yields one element from scalars_of, so the choice rests on v.nonce
        // itself: a vector without a proof passes a null pointer. The struct only points into
        // blinds and nonce, which must therefore outlive each call that draws from it.
        const voprf_internal::fixed_draws draws{blinds.data(), blinds.size(),
                                                v.nonce.empty() ? nullptr : nonce.data()};
        voprf_internal::set_fixed_draws(ctx.get(), &draws);
        state_ptr state;
        bytes request;
        ASSERT_GT(blind(ctx.get(), key.get(), v.inputs, v.info, &state, &request), 0);
        EXPECT_EQ(request, joined(v.blinded));
        // The evaluation is given the request made above, not the file's bytes, so the steps run
        // as one chain from blind to finalize.
        const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
            return voprf_blind_evaluate(ctx.get(), key.get(), request.data(), request.size(),
                                        v.info.data(), v.info.size(), buf, len);
        });
        ASSERT_GT(rc, 0) << voprf_error_message(rc);
        // The response is the evaluated elements in input order with the proof after them. Without
        // a proof the insert adds nothing and the elements stand alone.
        bytes expected = joined(v.evaluated);
        expected.insert(expected.end(), v.proof.begin(), v.proof.end());
        EXPECT_EQ(response, expected);
        // Finalize needs the state that blind left for this same request, and writes the outputs
        // of the whole batch end to end: two outputs of 32 bytes come back as 64.
        EXPECT_EQ(collect(&rc,
                          [&](unsigned char **buf, int *len) {
                              return voprf_finalize(ctx.get(), state.get(), response.data(),
                                                    response.size(), buf, len);
                          }),
                  joined(v.outputs));
        // The key holder can compute each output straight from the input, with no blinding. It
        // must equal what the blinded exchange gave, and is asked for one input at a time, so it
        // is compared with single outputs and not the joined ones.
        for (std::size_t i = 0; i < v.inputs.size(); i++)
            EXPECT_EQ(collect(&rc,
                              [&](unsigned char **buf, int *len) {
                                  return voprf_evaluate(ctx.get(), key.get(), v.inputs[i].data(),
                                                        v.inputs[i].size(), v.info.data(),
                                                        v.info.size(), buf, len);
                              }),
                      v.outputs[i]);
        // Takes the draws away before they, the blinds and the nonce go out of scope with this
        // iteration, while the context lives on to the next vector.
        voprf_internal::set_fixed_draws(ctx.get(), nullptr);
    }
}

TEST(KnownAnswers, EverySuiteAndMode) {
    // Four suites in three modes make 12. Without this count, a file that lacked a mode would
    // shorten the loop and the test would still pass.
    ASSERT_EQ(known_answers().size(), 12u);
    for (const kat_mode &k : known_answers())
        check_mode(k);
}

} // namespace
