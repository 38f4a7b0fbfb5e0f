// SPDX-License-Identifier: Apache-2.0
// The seeds of the services' harnesses: issuer directories as chaum-issuer
// writes them, of one key and of both token types with a type of another
// kind among them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/base64url.hpp"
#include "privacypass_support.hpp"
#include "seed_files.hpp"

namespace {

using test_support::bytes;

// Gives the key's DER form as base64url text, ready to stand in a JSON string. A failed write
// gives an empty string, which main would put into the directory as an empty token-key.
std::string token_key_of(const char *name) {
    const privacypass_key *key = privacypass_test::fixed_key(name, PRIVACYPASS_MODE_PSS, true);
    unsigned char *der = nullptr;
    int len = 0;
    if (privacypass_key_write(key, PRIVACYPASS_KEY_SPKI_DER, &der, &len) <= 0)
        return {};
    // The encoder reads straight from der, so the buffer is freed only once the text has its own
    // copy.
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
    // The JSON is joined by hand, which works because base64url text has no quote or backslash to
    // escape.
    const std::string one =
        R"({"issuer-request-uri":"/token-request","token-keys":[{"token-type":2,"token-key":")" +
        blind + R"(","not-before":1767225600}]})";
    // Unlike the first directory, this one has an absolute request URI, and its type 1 entry comes
    // before types 2 and 55930, so a reader meets it first. Only the last entry carries
    // not-before.
    const std::string both =
        R"({"issuer-request-uri":"https://issuer.example/r","token-keys":[)"
        R"({"token-type":1,"token-key":"AAAA"},{"token-type":2,"token-key":")" +
        blind + R"("},{"token-type":55930,"token-key":")" + metadata +
        R"(","not-before":1767225600}]})";
    return fuzz::write_all(std::filesystem::path(argv[1]), "issuer_directory",
                           {bytes_of(one), bytes_of(both)})
               ? 0
               : 1;
}
