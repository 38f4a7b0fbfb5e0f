// SPDX-License-Identifier: Apache-2.0
// The seeds of the services' harnesses: issuer directories as chaum-issuer
// writes them, of one key and of both token types with a type of another
// kind among them; request heads as the daemons get them, fair and foul;
// methods and paths for the router; and header values with what they are
// compared against.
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

// The pair |first| NUL |second|, as the router's and the header values'
// harnesses split their input.
bytes pair_of(const std::string &first, const std::string &second) {
    return bytes_of(first + std::string(1, '\0') + second);
}

bool write_request_seeds(const std::filesystem::path &root) {
    return fuzz::write_all(
               root, "request_head",
               {bytes_of("POST /token-request HTTP/1.1\r\nHost: issuer.example\r\n"
                         "Content-Type: application/private-token-request\r\n"
                         "Content-Length: 259\r\n\r\n"),
                bytes_of("GET /auth HTTP/1.1\r\nHost: origin\r\n"
                         "Authorization: PrivateToken token=abc\r\n\r\n"),
                bytes_of("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"),
                bytes_of("GET / HTTP/1.0\r\n\r\n"),
                bytes_of("GET /a b HTTP/1.1\r\nHost: a\r\nhost: b\r\nContent-Length: 1\r\n"
                         "Content-Length: 01\r\n\r\n")}) &&
           fuzz::write_all(root, "router",
                           {pair_of("POST", "/token-request"),
                            pair_of("HEAD", "/.well-known/private-token-issuer-directory"),
                            pair_of("DELETE", "/auth"), pair_of("GET", "/nope")}) &&
           fuzz::write_all(root, "header_values",
                           {pair_of("application/private-token-request; charset=utf-8",
                                    "application/private-token-request"),
                            pair_of("W/\"abc\", \"def\"", "\"def\""), pair_of(" * ", "\"x\"")});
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
    const std::filesystem::path root(argv[1]);
    return fuzz::write_all(root, "issuer_directory", {bytes_of(one), bytes_of(both)}) &&
                   write_request_seeds(root)
               ? 0
               : 1;
}
