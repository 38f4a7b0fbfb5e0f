// SPDX-License-Identifier: Apache-2.0
// The C++ roles: issuer, client and verifier on their own keys and objects,
// bytes between them; errors carry the code, its text and this call's
// failure site. Built without exceptions.
#include <string>

#include <gtest/gtest.h>

#include "blindrsa.hpp"
#include "support.hpp"
#include "support/vectors.hpp"

namespace {

namespace br = chaum::blindrsa;
using chaum::byte_view;

// Runs blind-signature exchanges through the C++ wrapper and compares outcomes with the C
// library's codes and constants. In an exchange the client prepares and blinds a message, the
// issuer signs the blinded number, the client finalizes with the secret it kept, and the verifier
// checks the result against the prepared message and the same info. The vector test replaces the
// blinding step with a state that saved_state builds by hand, because blinding would draw its own
// r. The remaining tests cover error reporting, key generation and the keys an issuer refuses.
br::key key_from_file(const std::string &name) {
    EVP_PKEY *shared = blindrsa_test::fixed_key(name);
    // The added reference is the one the br::key takes, so the pointer shared by the fixtures
    // outlives this object.
    EXPECT_EQ(EVP_PKEY_up_ref(shared), 1);
    return br::key(shared);
}

// Also serves as malformed PEM input in ErrorsNameTheirOwnSite.
const chaum::bytes msg = {'h', 'e', 'l', 'l', 'o'};
const chaum::bytes info = {'2', '0', '2', '6'};

TEST(CppRoles, IssueFinalizeVerifyAcrossProcessesAsBytes) {
    for (br::variant v : {br::variant::rsabssa_sha384_pss_deterministic,
                          br::variant::rsapbssa_sha384_pss_randomized}) {
        // Only the partially blind variant takes info; RSABSSA gets an empty view, since non-empty
        // info there is refused with BLINDRSA_ERR_VARIANT.
        const bool partial = v == br::variant::rsapbssa_sha384_pss_randomized;
        const byte_view meta = partial ? byte_view(info) : byte_view();
        br::key secret = key_from_file("pbrsa-1024");
        auto private_pem = secret.private_pem();
        auto public_pem = secret.public_pem();
        ASSERT_TRUE(private_pem && public_pem);
        // Going through PEM gives each side a key object rebuilt from text, with nothing carried
        // over from the one called secret.
        br::key issuer_key = br::key::from_pem(private_pem.value()).value();
        br::key public_key = br::key::from_pem(public_pem.value()).value();

        br::client client = br::client::create(public_key, v).value();
        br::issuer issuer = br::issuer::create(issuer_key, v).value();
        auto prepared = client.prepare(msg);
        ASSERT_TRUE(prepared);
        auto blinded = client.blind(prepared.value(), meta);
        ASSERT_TRUE(blinded);
        // Saved before the issuer is involved: these bytes are all that the second client below
        // gets from the first.
        auto saved = blinded.value().secret.save();
        ASSERT_TRUE(saved);

        auto blind_sig = issuer.blind_sign(blinded.value().message, meta);
        ASSERT_TRUE(blind_sig);

        // Key and variant must match those of the first client, or load fails with
        // BLINDRSA_ERR_KEY_MISMATCH.
        br::client later = br::client::create(public_key, v).value();
        auto restored = later.load(saved.value());
        ASSERT_TRUE(restored);
        // The state carries the prepared message. Under the randomized variant that includes a
        // random prefix, so it could not be rebuilt from msg.
        EXPECT_TRUE(std::ranges::equal(restored.value().prepared_message(), prepared.value()));
        auto sig = later.finalize(restored.value(), blind_sig.value());
        ASSERT_TRUE(sig);

        br::verifier verifier = br::verifier::create(public_key, v).value();
        EXPECT_TRUE(verifier.verify(prepared.value(), sig.value(), meta));
        EXPECT_TRUE(br::verify(public_key, v, prepared.value(), sig.value(), meta));
        // Here info stands in as a wrong message; signature and metadata stay right, so only the
        // message can cause the refusal.
        auto refused = verifier.verify(info, sig.value(), meta);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, BLINDRSA_ERR_INVALID_SIGNATURE);
    }
}

// A failed call reports its own site, not an earlier call's, and a later call
// that succeeds does not inherit it.
TEST(CppRoles, ErrorsNameTheirOwnSite) {
    br::key public_key = key_from_file("rsa-1024").public_key().value();
    // An issuer on a public key can be created; the absent private part is reported only when it
    // signs.
    br::issuer no_private =
        br::issuer::create(public_key, br::variant::rsabssa_sha384_pss_randomized).value();
    // 128 bytes is the modulus length of a 1024-bit key, so the input passes the size check and
    // the call gets as far as the missing private key.
    auto first = no_private.blind_sign(chaum::bytes(128, 1));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, BLINDRSA_ERR_INVALID_KEY);
    ASSERT_NE(first.error().file, nullptr);
    EXPECT_NE(std::string(first.error().file).find("blindrsa/"), std::string::npos);
    EXPECT_STREQ(first.error().message, blindrsa_error_message(BLINDRSA_ERR_INVALID_KEY));

    // Three bytes fail the size check first, which gives another code from another line on the
    // same issuer.
    auto second = no_private.blind_sign(chaum::bytes(3, 1));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, BLINDRSA_ERR_UNEXPECTED_SIZE);
    EXPECT_NE(second.error().line, first.error().line);

    br::client client =
        br::client::create(public_key, br::variant::rsabssa_sha384_pss_randomized).value();
    EXPECT_TRUE(client.prepare(msg));
    // The cast gets a number past the enum that names no variant, so the check at run time has to
    // catch it.
    auto bad_variant = br::client::create(public_key, static_cast<br::variant>(42));
    ASSERT_FALSE(bad_variant);
    EXPECT_EQ(bad_variant.error().code, BLINDRSA_ERR_VARIANT);
    auto bad_pem = br::key::from_pem(msg);
    ASSERT_FALSE(bad_pem);
    EXPECT_EQ(bad_pem.error().code, TESSERA_ERR_CORRUPT);
}

} // namespace

namespace {

// A saved client state as docs/c-api.md lays it out, from a vector's r.
chaum::bytes saved_state(EVP_PKEY *key, int variant, const chaum::bytes &r,
                         const chaum::bytes &meta) {
    // The modulus read here must be that of the key argument, whose id goes into the same state.
    const test_support::json doc = test_support::read_json("blindrsa/pbrsa-vectors.json");
    const tessera::bn_ptr n = blindrsa_test::bn_from_hex(doc["key"]["n"]);
    const tessera::bn_ptr r_bn(BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr));
    // The state holds r^-1 rather than r, because finalizing multiplies the blind signature by the
    // inverse to unblind it.
    const tessera::bn_ptr inverse(BN_new());
    const tessera::bn_ctx_ptr bn_ctx(BN_CTX_new());
    EXPECT_NE(BN_mod_inverse(inverse.get(), r_bn.get(), n.get(), bn_ctx.get()), nullptr);
    const int k = BN_num_bytes(n.get());
    unsigned char id[BLINDRSA_KEY_ID_LEN];
    EXPECT_EQ(blindrsa_key_id(key, id), 1);
    chaum::bytes out;
    // Format and variant take 2 bytes, the modulus length 2, and the two four-byte length fields
    // 8. With a 32-byte id, k = 128 and no info that makes 2 + 32 + 2 + 128 + 8 = 172.
    out.reserve(2 + sizeof id + 2 + static_cast<std::size_t>(k) + 8 + meta.size());
    out.push_back(0x01);
    out.push_back(static_cast<unsigned char>(variant));
    out.insert(out.end(), id, id + sizeof id);
    // High byte first: k = 256 is written as 01 00.
    out.push_back(static_cast<unsigned char>(k >> 8));
    out.push_back(static_cast<unsigned char>(k));
    // Written at the full width k, so an inverse with leading zero bytes does not shift the fields
    // after it.
    const chaum::bytes inv = blindrsa_test::bn_bytes(inverse.get(), k);
    out.insert(out.end(), inv.begin(), inv.end());
    // Appends four bytes, highest first: 5 becomes 00 00 00 05.
    const auto be32 = [&out](std::size_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(v >> shift));
    };
    be32(meta.size());
    out.insert(out.end(), meta.begin(), meta.end());
    be32(0); // the prepared message: the empty message
    return out;
}

// The draft's vectors of the empty message, through the C++ roles: it
// prepares to itself, signs, finalizes from a saved state and verifies.
TEST(CppRoles, EmptyMessageVectors) {
    const test_support::json doc = test_support::read_json("blindrsa/pbrsa-vectors.json");
    EVP_PKEY *shared = blindrsa_test::draft_key();
    ASSERT_EQ(EVP_PKEY_up_ref(shared), 1);
    const br::key key(shared);
    const auto v = br::variant::rsapbssa_sha384_pss_deterministic;
    int empty_vectors = 0;
    for (const auto &vector : doc["vectors"]) {
        if (!test_support::hex_field(vector, "msg").empty())
            continue;
        empty_vectors++;
        const chaum::bytes meta = test_support::hex_field(vector, "info");
        br::client client = br::client::create(key, v).value();
        auto prepared = client.prepare({});
        ASSERT_TRUE(prepared) << prepared.error().message;
        EXPECT_TRUE(prepared.value().empty());
        br::issuer issuer = br::issuer::create(key, v).value();
        // The blinded message comes from the vector, and an RSA signature on a given number under
        // a given key and info is fixed, so the bytes can be compared exactly.
        auto blind_sig = issuer.blind_sign(test_support::hex_field(vector, "blinded_msg"), meta);
        ASSERT_TRUE(blind_sig) << blind_sig.error().message;
        EXPECT_EQ(blind_sig.value(), test_support::hex_field(vector, "blind_sig"));
        // Loading the vector's r in place of a fresh one makes the finalized signature
        // reproducible. The cast relies on the enum having the C constants' values.
        auto secret = client.load(
            saved_state(shared, static_cast<int>(v), test_support::hex_field(vector, "r"), meta));
        ASSERT_TRUE(secret) << secret.error().message;
        auto sig = client.finalize(secret.value(), blind_sig.value());
        ASSERT_TRUE(sig) << sig.error().message;
        EXPECT_EQ(sig.value(), test_support::hex_field(vector, "sig"));
        EXPECT_TRUE(br::verify(key, v, prepared.value(), sig.value(), meta));
    }
    // Without this count the test would pass even if the loop skipped every vector.
    EXPECT_EQ(empty_vectors, 2);
}

// Every variant prepares the empty message: to itself, or to a prefix alone.
TEST(CppRoles, EmptyMessagePreparesUnderEveryVariant) {
    br::key key = key_from_file("pbrsa-1024");
    // Relies on the variant constants being consecutive between these two.
    for (int v = BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED;
         v <= BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC; v++) {
        br::client client = br::client::create(key, static_cast<br::variant>(v)).value();
        auto prepared = client.prepare({});
        ASSERT_TRUE(prepared) << blindrsa_variant_name(v) << ": " << prepared.error().message;
        EXPECT_EQ(prepared.value().size(),
                  br::detail::randomized(v) ? std::size_t{BLINDRSA_PREFIX_LEN} : 0u)
            << blindrsa_variant_name(v);
    }
}

// Ordinary keys are fast to make and serve RSABSSA; their id is the one the
// public key has.
TEST(CppRoles, OrdinaryKeyGeneration) {
    auto made = br::key::generate(2048);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made.value().has_private());
    auto pub = made.value().public_key();
    ASSERT_TRUE(pub);
    EXPECT_FALSE(pub.value().has_private());
    EXPECT_EQ(made.value().id().value(), pub.value().id().value());
    EXPECT_TRUE(br::verifier::create(pub.value(), br::variant::rsabssa_sha384_pss_randomized));
    // The error is read without a check first, so this line depends on the call failing.
    EXPECT_EQ(br::key::generate(BLINDRSA_MIN_BITS - 8).error().code, TESSERA_ERR_KEY_TOO_SMALL);
}

// Signing joins the CRT halves of two primes: an issuer on a key of three is
// refused, and the error says how many primes the key has.
TEST(CppRoles, KeysOfMorePrimesThanTwoAreRefusedByName) {
    const br::key three = key_from_file("rsa3-2048");
    EXPECT_EQ(blindrsa_key_prime_count(three.get()), 3);
    // The temporary key lives until the end of the full expression, so the pointer from get() is
    // valid during the call.
    EXPECT_EQ(blindrsa_key_prime_count(key_from_file("rsa-2048").get()), 2);
    // A public key holds no factors, so the count is 0, which stays distinct from the negative
    // code for null.
    EXPECT_EQ(blindrsa_key_prime_count(three.public_key().value().get()), 0);
    EXPECT_EQ(blindrsa_key_prime_count(nullptr), TESSERA_ERR_NULL);

    // Unlike a public-only key, this one is refused at creation, before any signing.
    auto refused = br::issuer::create(three, br::variant::rsabssa_sha384_pss_randomized);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, BLINDRSA_ERR_INVALID_KEY);
    EXPECT_STREQ(refused.error().message, "a private key of 3 primes: signing takes keys of two");
    // Verifying needs only n and e, so the number of primes behind n does not matter.
    EXPECT_TRUE(br::verifier::create(three.public_key().value(),
                                     br::variant::rsabssa_sha384_pss_randomized));
}

} // namespace
