// SPDX-License-Identifier: Apache-2.0
// chaum seen from C++ as a consumer builds it (find_package, add_subdirectory
// or FetchContent, no C++ standard set by the consumer): one credential from
// request to verification, the parties sharing only the public key's PEM text
// and the messages; and one VOPRF evaluation on P-384.
#include <chaum/chaum.hpp>
#include <chaum/voprf.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr int key_bits = 1024;

int fail(const char *step, const chaum::error &e) {
    std::printf("cpp consumer: %s: %s at %s:%d\n", step, e.message, e.file ? e.file : "?", e.line);
    return EXIT_FAILURE;
}

} // namespace

int main() {
    auto issuer_key = chaum::rsa_key::generate(key_bits);
    if (!issuer_key)
        return fail("generate", issuer_key.error());
    auto public_pem = issuer_key.value().public_pem();
    if (!public_pem)
        return fail("public key", public_pem.error());
    auto public_key = chaum::rsa_key::from_pem(public_pem.value());
    if (!public_key)
        return fail("read public key", public_key.error());
    auto issuer = chaum::issuer::create(issuer_key.value());
    if (!issuer)
        return fail("issuer", issuer.error());
    auto wallet = chaum::wallet::create(public_key.value());
    if (!wallet)
        return fail("wallet", wallet.error());
    auto verifier = chaum::verifier::create(public_key.value());
    if (!verifier)
        return fail("verifier", verifier.error());

    auto request = wallet.value().request();
    if (!request)
        return fail("request", request.error());
    auto signature = issuer.value().sign(request.value());
    if (!signature)
        return fail("sign", signature.error());
    if (auto r = wallet.value().unblind(signature.value()); !r)
        return fail("unblind", r.error());
    auto credential = wallet.value().show();
    if (!credential)
        return fail("show", credential.error());
    auto serial = verifier.value().verify(credential.value());
    if (!serial)
        return fail("verify", serial.error());

    // A VOPRF evaluation on P-384 through the C++ roles.
    namespace cv = chaum::voprf;
    auto oprf_key = cv::key::generate(cv::suite::p384_sha384);
    if (!oprf_key)
        return fail("voprf key", oprf_key.error());
    auto server_public = oprf_key.value().public_bytes();
    if (!server_public)
        return fail("voprf public key", server_public.error());
    auto oprf_server =
        cv::server::create(cv::suite::p384_sha384, cv::mode::voprf, std::move(oprf_key).value());
    auto oprf_client =
        cv::client::create(cv::suite::p384_sha384, cv::mode::voprf, server_public.value());
    if (!oprf_server || !oprf_client)
        return fail("voprf roles", !oprf_server ? oprf_server.error() : oprf_client.error());
    const unsigned char input[] = {'p', 'w'};
    auto blinded = oprf_client.value().blind(input);
    if (!blinded)
        return fail("voprf blind", blinded.error());
    auto response = oprf_server.value().blind_evaluate(blinded.value().request);
    if (!response)
        return fail("voprf evaluate", response.error());
    auto output = oprf_client.value().finalize(blinded.value().secret, response.value());
    auto direct = oprf_server.value().evaluate(input);
    if (!output || !direct || output.value() != direct.value())
        return fail("voprf finalize", !output ? output.error() : direct.error());

    const bool same = std::ranges::equal(serial.value(), wallet.value().serial());
    std::printf("cpp consumer (C++ %ld): %s\n", static_cast<long>(__cplusplus),
                same ? "ok" : "serial differs");
    return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
