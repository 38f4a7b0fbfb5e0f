// SPDX-License-Identifier: Apache-2.0
// The seeds of the services' harnesses: issuer directories as chaum-issuer
// writes them, of one key and of both token types with a type of another
// kind among them; attester files, attester credential headers and metadata
// policies as the issuer's manual page shows them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/base64url.hpp"
#include "privacypass_support.hpp"
#include "seed_files.hpp"

namespace {

using test_support::bytes;

std::string token_key_of(const char *name) {
    const privacypass_key *key = privacypass_test::fixed_key(name, PRIVACYPASS_MODE_PSS, true);
    unsigned char *der = nullptr;
    int len = 0;
    if (privacypass_key_write(key, PRIVACYPASS_KEY_SPKI_DER, &der, &len) <= 0)
        return {};
    const std::string out = chaum_service::base64url_encode({der, static_cast<std::size_t>(len)});
    OPENSSL_free(der);
    return out;
}

bytes bytes_of(const std::string &text) {
    return bytes(text.begin(), text.end());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_services_seeds DIR\n");
        return 2;
    }
    const std::string blind = token_key_of("rsa-2048");
    const std::string metadata = token_key_of("pbrsa-2048");
    const std::string one =
        R"({"issuer-request-uri":"/token-request","token-keys":[{"token-type":2,"token-key":")" +
        blind + R"(","not-before":1767225600}]})";
    const std::string both =
        R"({"issuer-request-uri":"https://issuer.example/r","token-keys":[)"
        R"({"token-type":1,"token-key":"AAAA"},{"token-type":2,"token-key":")" +
        blind + R"("},{"token-type":55930,"token-key":")" + metadata +
        R"(","not-before":1767225600}]})";
    const std::string attesters =
        R"({"attesters": [{"name": "partner", "certificate-sha256": )"
        R"("f3:4c:e7:b7:63:38:0c:0f:83:cf:74:3b:47:18:44:62:a6:d8:09:f9:49:34:ce:04:55:a8:93:03:dd:4e:cb:69",)"
        R"( "quota": {"window-seconds": 3600, "tokens": 100000, "tokens-per-client": 10}},)"
        R"( {"name": "login", "hmac-secret": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)"
        R"( "quota": {"window-seconds": 86400, "tokens-per-client": 50, "clients": 200000}}]})";
    const std::string credential =
        "name=login; time=1767225600; mac=3q2-7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string policy = R"({"lists": ["000700010003010203"], "extensions": [)"
                               R"({"type": 1, "values": ["00", "01"]},)"
                               R"( {"type": 2, "expiry-within-days": 7, "required": true}]})";
    const std::filesystem::path root(argv[1]);
    const bool written =
        fuzz::write_all(root, "issuer_directory", {bytes_of(one), bytes_of(both)}) &&
        fuzz::write_all(root, "attester_file", {bytes_of(attesters)}) &&
        fuzz::write_all(root, "attester_credential", {bytes_of(credential)}) &&
        fuzz::write_all(root, "metadata_policy", {bytes_of(policy)});
    return written ? 0 : 1;
}
