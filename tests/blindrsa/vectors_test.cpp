// SPDX-License-Identifier: Apache-2.0
// Known answers: RFC 9474 Appendix A (all four variants) and the partially
// blind draft's vectors, every intermediate compared. The prefix, salt and r
// of Blind come in through the test seam; the issuer's blinding does not.
// The encoded message is checked two ways: against the file, and as
// blinded_msg * inv^e' mod n with separate arithmetic.
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "blindrsa_impl.hpp"
#include "support.hpp"
#include "support/vectors.hpp"

namespace {

using namespace blindrsa_test;
using test_support::hex_field;

int variant_named(const std::string &name) {
    for (int v : all_variants)
        if (name == blindrsa_variant_name(v))
            return v;
    ADD_FAILURE() << "unknown variant " << name;
    return 0;
}

// One vector's inputs and expected outputs, from either file.
struct vector_case {
    std::string name;
    int variant;
    bytes msg, prefix, input_msg, info, salt, encoded_msg, blinded_msg, blind_sig, sig;
    bn_ptr r, e_prime;
};

// r^-1 mod n or r's inverse: the RFC's vectors give inv, the draft's r.
bn_ptr inverse_of(const BIGNUM *x, const BIGNUM *n) {
    tessera::bn_ctx_ptr ctx(BN_CTX_new());
    bn_ptr out(BN_mod_inverse(nullptr, x, n, ctx.get()));
    EXPECT_TRUE(out);
    return out;
}

// The encoded message recovered from the blinded one: z * inv^e' mod n.
bytes unblinded_encoding(const bytes &blinded, const BIGNUM *inv, const BIGNUM *e, const BIGNUM *n,
                         int width) {
    tessera::bn_ctx_ptr ctx(BN_CTX_new());
    bn_ptr z(BN_bin2bn(blinded.data(), static_cast<int>(blinded.size()), nullptr));
    bn_ptr t(BN_new());
    EXPECT_EQ(BN_mod_exp(t.get(), inv, e, n, ctx.get()), 1);
    EXPECT_EQ(BN_mod_mul(t.get(), t.get(), z.get(), n, ctx.get()), 1);
    return bn_bytes(t.get(), width);
}

// Runs every step of |c| on |key| and compares each output.
void check_vector(const vector_case &c, EVP_PKEY *key) {
    SCOPED_TRACE(c.name);
    ctx_ptr ctx = make_ctx(key, c.variant);
    const blindrsa_internal::fixed_draws draws{c.prefix.empty() ? nullptr : c.prefix.data(),
                                               c.salt.data(), c.r.get()};
    blindrsa_internal::set_fixed_draws(ctx.get(), &draws);
    const int k = blindrsa_modulus_len(ctx.get());
    int rc = 0;

    const bytes prepared = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_prepare(ctx.get(), c.msg.data(), c.msg.size(), buf, len);
    });
    EXPECT_EQ(prepared, c.input_msg);

    blindrsa_internal::exponents x{};
    ASSERT_EQ(blindrsa_internal::exponents_for(ctx.get(), c.info.data(), c.info.size(), false, &x),
              1);
    if (c.e_prime) {
        EXPECT_EQ(BN_cmp(x.e, c.e_prime.get()), 0);
    }

    blindrsa_internal::signed_message msg;
    blindrsa_internal::build_signed_message(ctx.get(), c.input_msg.data(), c.input_msg.size(),
                                            c.info.data(), c.info.size(), &msg);
    bytes encoded(static_cast<size_t>(ctx->em_len));
    ASSERT_EQ(blindrsa_internal::pss_encode(msg, ctx->em_bits, c.salt.data(),
                                            static_cast<int>(c.salt.size()), encoded.data()),
              1);
    EXPECT_EQ(encoded, c.encoded_msg);

    blindrsa_state *raw = nullptr;
    const bytes blinded = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_blind(ctx.get(), c.input_msg.data(), c.input_msg.size(), c.info.data(),
                              c.info.size(), &raw, buf, len);
    });
    state_ptr state(raw);
    ASSERT_EQ(rc, k);
    EXPECT_EQ(blinded, c.blinded_msg);
    const bn_ptr inv = inverse_of(c.r.get(), ctx->n.get());
    EXPECT_EQ(BN_cmp(state->inv.get(), inv.get()), 0);
    EXPECT_EQ(unblinded_encoding(blinded, inv.get(), x.e, ctx->n.get(), ctx->em_len),
              c.encoded_msg);

    // Signing is deterministic: the blinding of the private-key operation,
    // which moves on between the two signatures, does not show in them.
    for (const char *which : {"first", "second"}) {
        const bytes blind_sig = collect(&rc, [&](unsigned char **buf, int *len) {
            return blindrsa_blind_sign(ctx.get(), blinded.data(), blinded.size(), c.info.data(),
                                       c.info.size(), buf, len);
        });
        EXPECT_EQ(blind_sig, c.blind_sig) << which << " signature";
    }

    const bytes sig = collect(&rc, [&](unsigned char **buf, int *len) {
        return blindrsa_finalize(ctx.get(), state.get(), c.blind_sig.data(), c.blind_sig.size(),
                                 buf, len);
    });
    EXPECT_EQ(sig, c.sig);
    EXPECT_EQ(blindrsa_verify(ctx.get(), c.input_msg.data(), c.input_msg.size(), c.info.data(),
                              c.info.size(), c.sig.data(), c.sig.size()),
              1);
}

TEST(KnownAnswers, Rfc9474AllFourVariants) {
    const test_support::json doc = test_support::read_json("blindrsa/rfc9474-vectors.json");
    ASSERT_EQ(doc["vectors"].size(), 4u);
    for (const auto &v : doc["vectors"]) {
        const bn_ptr p = bn_from_hex(v["p"]), q = bn_from_hex(v["q"]), e = bn_from_hex(v["e"]);
        const pkey_ptr key = key_from_primes(p.get(), q.get(), e.get());
        const bn_ptr n = bn_from_hex(v["n"]);
        vector_case c;
        c.name = v["name"];
        c.variant = variant_named(c.name);
        c.msg = hex_field(v, "msg");
        c.prefix = hex_field(v, "msg_prefix");
        c.input_msg = hex_field(v, "input_msg");
        c.salt = hex_field(v, "salt");
        c.encoded_msg = hex_field(v, "encoded_msg");
        c.blinded_msg = hex_field(v, "blinded_msg");
        c.blind_sig = hex_field(v, "blind_sig");
        c.sig = hex_field(v, "sig");
        c.r = inverse_of(bn_from_hex(v["inv"]).get(), n.get());
        check_vector(c, key.get());
    }
}

TEST(KnownAnswers, PartiallyBlindDraft) {
    const test_support::json doc = test_support::read_json("blindrsa/pbrsa-vectors.json");
    ASSERT_EQ(doc["vectors"].size(), 4u);
    for (const auto &v : doc["vectors"]) {
        vector_case c;
        c.variant = variant_named(v["name"]);
        c.msg = hex_field(v, "msg");
        c.info = hex_field(v, "info");
        c.name = std::string(v["name"]) + " msg=" + std::string(v["msg"]) +
                 " info=" + std::string(v["info"]);
        c.input_msg = c.msg;
        c.salt = hex_field(v, "salt");
        c.encoded_msg = hex_field(v, "encoded_msg");
        c.blinded_msg = hex_field(v, "blinded_msg");
        c.blind_sig = hex_field(v, "blind_sig");
        c.sig = hex_field(v, "sig");
        c.r = bn_from_hex(v["r"]);
        c.e_prime = bn_from_hex(v["eprime"]);
        check_vector(c, draft_key());
    }
}

// The public key alone verifies the vectors' signatures, and refuses them on
// another message or info.
TEST(KnownAnswers, PublicKeyVerifiesAndRefuses) {
    const test_support::json doc = test_support::read_json("blindrsa/pbrsa-vectors.json");
    const pkey_ptr pub = public_part(draft_key());
    ctx_ptr verifier = make_ctx(pub.get(), BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC);
    for (const auto &v : doc["vectors"]) {
        const bytes msg = hex_field(v, "msg"), info = hex_field(v, "info"),
                    sig = hex_field(v, "sig");
        EXPECT_EQ(blindrsa_verify(verifier.get(), msg.data(), msg.size(), info.data(), info.size(),
                                  sig.data(), sig.size()),
                  1);
        const bytes other_info = {'x'};
        EXPECT_EQ(blindrsa_verify(verifier.get(), msg.data(), msg.size(), other_info.data(),
                                  other_info.size(), sig.data(), sig.size()),
                  0);
        const bytes other_msg = {'h', 'i'};
        EXPECT_EQ(blindrsa_verify(verifier.get(), other_msg.data(), other_msg.size(), info.data(),
                                  info.size(), sig.data(), sig.size()),
                  0);
    }
}

} // namespace
