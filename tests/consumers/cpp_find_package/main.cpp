// An installed chaum seen from C++ through find_package: one credential from
// request to verification, the parties sharing only the public key's PEM text
// and the messages.
#include <chaum/chaum.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Walks the exchange through chaum::context objects, the issuer's on the generated key and the
// other two on the key that public_key() returns. Steps hand back results that are tested before
// value() is taken, and the first failure leaves main through fail with the step's name. Success
// needs an accepted credential and the same serial on both sides.
constexpr int key_bits = 1024;

int fail(const char *step, const chaum::error &e) {
    std::printf("cpp_find_package: %s: %s\n", step, e.message);
    return EXIT_FAILURE;
}

} // namespace

int main() {
    auto issuer_key = chaum::rsa_key::generate(key_bits);
    if (!issuer_key)
        return fail("generate", issuer_key.error());
    auto public_key = issuer_key.value().public_key();
    if (!public_key)
        return fail("public key", public_key.error());
    auto issuer = chaum::context::create(issuer_key.value());
    auto user = chaum::context::create(public_key.value());
    auto verifier = chaum::context::create(public_key.value());
    // Pointers let the three results share one check without being copied.
    for (const auto *party : {&issuer, &user, &verifier})
        if (!*party)
            return fail("create", party->error());

    auto request = user.value().request();
    if (!request)
        return fail("request", request.error());
    auto signature = issuer.value().sign(request.value());
    if (!signature)
        return fail("sign", signature.error());
    if (auto r = user.value().unblind(signature.value()); !r)
        return fail("unblind", r.error());
    auto credential = user.value().show();
    if (!credential)
        return fail("show", credential.error());
    if (auto r = verifier.value().verify(credential.value()); !r)
        return fail("verify", r.error());
    // verify() succeeding is not enough: the serial the verifier ended up with must also equal the
    // user's, byte for byte.
    const bool same = std::ranges::equal(verifier.value().serial(), user.value().serial());
    std::printf("cpp_find_package: %s\n", same ? "ok" : "serial differs");
    return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
