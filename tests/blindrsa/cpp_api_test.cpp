// The C++ roles: issuer, client and verifier on their own keys and objects,
// bytes between them; errors carry the code, its text and this call's
// failure site. Built without exceptions.
#include <string>

#include <gtest/gtest.h>

#include "blindrsa.hpp"
#include "support.hpp"

namespace {

namespace br = chaum::blindrsa;
using chaum::byte_view;

br::key key_from_file(const std::string &name) {
    EVP_PKEY *shared = blindrsa_test::fixed_key(name);
    EXPECT_EQ(EVP_PKEY_up_ref(shared), 1);
    return br::key(shared);
}

const chaum::bytes msg = {'h', 'e', 'l', 'l', 'o'};
const chaum::bytes info = {'2', '0', '2', '6'};

TEST(CppRoles, IssueFinalizeVerifyAcrossProcessesAsBytes) {
    for (br::variant v : {br::variant::rsabssa_sha384_pss_deterministic,
                          br::variant::rsapbssa_sha384_pss_randomized}) {
        const bool partial = v == br::variant::rsapbssa_sha384_pss_randomized;
        const byte_view meta = partial ? byte_view(info) : byte_view();
        br::key secret = key_from_file("pbrsa-1024");
        auto private_pem = secret.private_pem();
        auto public_pem = secret.public_pem();
        ASSERT_TRUE(private_pem && public_pem);
        br::key issuer_key = br::key::from_pem(private_pem.value()).value();
        br::key public_key = br::key::from_pem(public_pem.value()).value();

        br::client client = br::client::create(public_key, v).value();
        br::issuer issuer = br::issuer::create(issuer_key, v).value();
        auto prepared = client.prepare(msg);
        ASSERT_TRUE(prepared);
        auto blinded = client.blind(prepared.value(), meta);
        ASSERT_TRUE(blinded);
        auto saved = blinded.value().secret.save();
        ASSERT_TRUE(saved);

        auto blind_sig = issuer.blind_sign(blinded.value().message, meta);
        ASSERT_TRUE(blind_sig);

        br::client later = br::client::create(public_key, v).value();
        auto restored = later.load(saved.value());
        ASSERT_TRUE(restored);
        EXPECT_TRUE(std::ranges::equal(restored.value().prepared_message(), prepared.value()));
        auto sig = later.finalize(restored.value(), blind_sig.value());
        ASSERT_TRUE(sig);

        br::verifier verifier = br::verifier::create(public_key, v).value();
        EXPECT_TRUE(verifier.verify(prepared.value(), sig.value(), meta));
        EXPECT_TRUE(br::verify(public_key, v, prepared.value(), sig.value(), meta));
        auto refused = verifier.verify(info, sig.value(), meta);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, BLINDRSA_ERR_INVALID_SIGNATURE);
    }
}

// A failed call reports its own site, not an earlier call's, and a later call
// that succeeds does not inherit it.
TEST(CppRoles, ErrorsNameTheirOwnSite) {
    br::key public_key = key_from_file("rsa-1024").public_key().value();
    br::issuer no_private =
        br::issuer::create(public_key, br::variant::rsabssa_sha384_pss_randomized).value();
    auto first = no_private.blind_sign(chaum::bytes(128, 1));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, BLINDRSA_ERR_INVALID_KEY);
    ASSERT_NE(first.error().file, nullptr);
    EXPECT_NE(std::string(first.error().file).find("blindrsa/"), std::string::npos);
    EXPECT_STREQ(first.error().message, blindrsa_error_message(BLINDRSA_ERR_INVALID_KEY));

    auto second = no_private.blind_sign(chaum::bytes(3, 1));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, BLINDRSA_ERR_UNEXPECTED_SIZE);
    EXPECT_NE(second.error().line, first.error().line);

    br::client client =
        br::client::create(public_key, br::variant::rsabssa_sha384_pss_randomized).value();
    EXPECT_TRUE(client.prepare(msg));
    auto bad_variant = br::client::create(public_key, static_cast<br::variant>(42));
    ASSERT_FALSE(bad_variant);
    EXPECT_EQ(bad_variant.error().code, BLINDRSA_ERR_VARIANT);
    auto bad_pem = br::key::from_pem(msg);
    ASSERT_FALSE(bad_pem);
    EXPECT_EQ(bad_pem.error().code, TESSERA_ERR_CORRUPT);
}

} // namespace
