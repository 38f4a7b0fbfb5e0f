// SPDX-License-Identifier: Apache-2.0
// The seeds of the services' harnesses: issuer directories as chaum-issuer
// writes them, of one key and of both token types with a type of another
// kind among them; requests to the gate with tokens of its keys; the header
// lines of directories' and origins' answers; key files; attester files,
// attester credential headers and metadata policies as the issuer's manual
// page shows them; request heads as the daemons get them, fair and foul;
// methods and paths for the router; and header values with what they are
// compared against.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base64url.hpp"
#include "privacypass_support.hpp"
#include "seed_files.hpp"
#include "support/keys.hpp"

namespace {

using test_support::bytes;

// Turns a named test key into the text a directory carries: its SPKI in DER, then base64url.
// Returns an empty string when the key cannot be written.
std::string token_key_of(const char *name) {
    const privacypass_key *key = privacypass_test::fixed_key(name, PRIVACYPASS_MODE_PSS, true);
    unsigned char *der = nullptr;
    int len = 0;
    // |der| starts out null so that the call allocates the buffer, which this function then owns
    // and must release with OPENSSL_free.
    if (privacypass_key_write(key, PRIVACYPASS_KEY_SPKI_DER, &der, &len) <= 0)
        return {};
    // The encoder builds its own string from the DER bytes, so the buffer can be freed before
    // returning.
    const std::string out = chaum_service::base64url_encode({der, static_cast<std::size_t>(len)});
    OPENSSL_free(der);
    return out;
}

// Goes by the string's length and not by a terminator, so a NUL inside the text is kept; pair_of
// depends on that.
bytes bytes_of(const std::string &text) {
    return bytes(text.begin(), text.end());
}

// A token of |type|, of its type's length (PRIVACYPASS_TOKEN_LEN for a type
// not served), naming the key whose id is 32 bytes of |fill|, as the gate's
// harness holds them.
std::string token_of(unsigned type, unsigned char fill) {
    privacypass_type_sizes sizes{};
    const std::size_t len =
        privacypass_token_type_sizes(static_cast<int>(type), &sizes) == TESSERA_OK
            ? sizes.token_len
            : PRIVACYPASS_TOKEN_LEN;
    // Everything starts as filler, and only the type and the key id are overwritten. The nonce,
    // the digest and whatever follows the key id keep the value 0x5A.
    bytes token(len, 0x5A);
    // The type goes in high byte first: 0x0003 becomes 0x00, 0x03.
    token[0] = static_cast<unsigned char>(type >> 8);
    token[1] = static_cast<unsigned char>(type);
    // The key id comes after the two type bytes, the nonce and the digest. The token must be at
    // least that offset plus PRIVACYPASS_NID long, or the fill would run past its end.
    std::fill_n(token.begin() + 2 + PRIVACYPASS_NONCE_LEN + PRIVACYPASS_DIGEST_LEN, PRIVACYPASS_NID,
                fill);
    return chaum_service::base64url_encode(token);
}

// Builds the gate's inputs around tokens of both RSA types, both VOPRF types and type 0x0003. The
// fill bytes tell the key ids apart, such as 0x33 for P-384 and 0x44 for ristretto255, and have to
// agree with the ids the gate's harness uses. One input puts a Bearer credential ahead of the same
// token given twice.
std::vector<bytes> gate_seeds() {
    const std::string blind = token_of(PRIVACYPASS_TOKEN_TYPE_BLIND_RSA, 0x11);
    const std::string metadata = token_of(PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA, 0x22);
    // The first input quotes its token and the last leaves it bare, so both spellings of the
    // parameter value are covered.
    return {bytes_of(std::string("\x01/page?id=7\nPrivateToken token=\"") + blind + "\""),
            bytes_of(std::string("\x00\nPrivateToken token=") + metadata + ", extensions=AAA="),
            bytes_of(std::string("\x03\nBearer abc, PrivateToken token=\"") + blind +
                     "\", PrivateToken token=\"" + blind + "\""),
            bytes_of(std::string("\x00\nPrivateToken token=\"") + token_of(0x0003, 0x11) + "\""),
            bytes_of(std::string("\x00\nPrivateToken token=\"") +
                     token_of(PRIVACYPASS_TOKEN_TYPE_VOPRF_P384, 0x33) + "\""),
            bytes_of(std::string("\x01\nPrivateToken token=") +
                     token_of(PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255, 0x44))};
}

// Each entry bends the format in its own way: header names in lower case, a max-age too large for
// a 64-bit integer in a block without its closing blank line, and an interim 100 response ahead of
// the final 401. That 401 also has control bytes in its reason phrase and two challenge headers
// whose names differ in case.
std::vector<bytes> header_line_seeds() {
    return {bytes_of("HTTP/1.1 200 OK\r\nETag: \"d41d8\"\r\nCache-Control: max-age=300, "
                     "public\r\n\r\n"),
            bytes_of("HTTP/1.1 304 Not Modified\r\ncache-control:  no-store\r\n\r\n"),
            bytes_of("HTTP/2 200\r\nCache-Control: MAX-AGE=99999999999999999999\r\n"),
            bytes_of("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized \x1b]0;t\x07\r\n"
                     "WWW-Authenticate: PrivateToken challenge=\"AAIA\", token-key=\"AAAA\"\r\n"
                     "www-authenticate: Basic realm=\"r\"\r\n\r\n")};
}

std::vector<bytes> key_file_seeds() {
    const bytes pem = test_support::read_data_file("keys/rsa-2048.pem");
    const std::string text(pem.begin(), pem.end());
    const bytes voprf_pem = test_support::read_data_file("keys/voprf-p384.pem");
    const std::string voprf(voprf_pem.begin(), voprf_pem.end());
    // The same PEM text appears bare and under two preambles. One has a comment line, a
    // hexadecimal type, a calendar date and a blank line before the key; the other has names in
    // mixed case, a decimal type and seconds since the epoch. Both dates are the same instant, as
    // 2026-01-01T00:00:00Z is 1767225600. The VOPRF key comes with its type alone.
    return {bytes_of(text),
            bytes_of("# the partially blind key\ntoken-type: 0xDA7A\nmode: pss\n"
                     "not-before: 2026-01-01T00:00:00Z\n\n" +
                     text),
            bytes_of("Token-Type: 2\nMODE: psszero\nnot-before: 1767225600\n" + text),
            bytes_of("token-type: 0x0001\n" + voprf)};
}

// The pair |first| NUL |second|, as the router's and the header values'
// harnesses split their input.
bytes pair_of(const std::string &first, const std::string &second) {
    // The separator is built by count because a "\0" literal would convert to an empty string and
    // the two halves would run together. "GET" and "/nope" give 3 + 1 + 5 = 9 bytes.
    return bytes_of(first + std::string(1, '\0') + second);
}

// Writes the seeds of three harnesses and returns false at the first failure. The request heads
// end at their blank line, so a Content-Length such as 259 has no body after it. The last head is
// malformed on purpose: a space inside the path, two Host headers in different case, and
// Content-Length given as both 1 and 01.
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

// Builds the JSON and header texts first and writes them afterwards. Exits with 2 on a wrong
// argument count and 1 when a seed cannot be written.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_services_seeds DIR\n");
        return 2;
    }
    // Both keys are pasted into the JSON below without escaping, which works because the base64url
    // alphabet has neither quotes nor backslashes.
    const std::string blind = token_key_of("rsa-2048");
    const std::string metadata = token_key_of("pbrsa-2048");
    const std::string one =
        R"({"issuer-request-uri":"/token-request","token-keys":[{"token-type":2,"token-key":")" +
        blind + R"(","not-before":1767225600}]})";
    // Differs from the single-key directory in having an absolute request URI and three keys, of
    // which only the last has a not-before. Type 55930 is 0xDA7A in decimal, the type that one of
    // the key files spells in hexadecimal.
    const std::string both =
        R"({"issuer-request-uri":"https://issuer.example/r","token-keys":[)"
        R"({"token-type":1,"token-key":"AAAA"},{"token-type":2,"token-key":")" +
        blind + R"("},{"token-type":55930,"token-key":")" + metadata +
        R"(","not-before":1767225600}]})";
    // One attester is identified by a certificate fingerprint and the other by a shared HMAC
    // secret. Their quotas differ as well: the first limits the total of tokens, the second the
    // number of clients, and both set a limit per client.
    const std::string attesters =
        R"({"attesters": [{"name": "partner", "certificate-sha256": )"
        R"("f3:4c:e7:b7:63:38:0c:0f:83:cf:74:3b:47:18:44:62:a6:d8:09:f9:49:34:ce:04:55:a8:93:03:dd:4e:cb:69",)"
        R"( "quota": {"window-seconds": 3600, "tokens": 100000, "tokens-per-client": 10}},)"
        R"( {"name": "login", "hmac-secret": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)"
        R"( "quota": {"window-seconds": 86400, "tokens-per-client": 50, "clients": 200000}}]})";
    // The name matches the second attester above, the one with an HMAC secret.
    const std::string credential =
        "name=login; time=1767225600; mac=3q2-7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // Combines whole lists given in hexadecimal with rules per extension type, one naming its
    // allowed values and one setting a time limit and marked as required.
    const std::string policy = R"({"lists": ["000700010003010203"], "extensions": [)"
                               R"({"type": 1, "values": ["00", "01"]},)"
                               R"( {"type": 2, "expiry-within-days": 7, "required": true}]})";
    const std::filesystem::path root(argv[1]);
    bool written = fuzz::write_all(root, "issuer_directory", {bytes_of(one), bytes_of(both)}) &&
                   fuzz::write_all(root, "attester_file", {bytes_of(attesters)}) &&
                   fuzz::write_all(root, "attester_credential", {bytes_of(credential)}) &&
                   fuzz::write_all(root, "metadata_policy", {bytes_of(policy)});
    // Kept in a variable because two harnesses, origin_directory_headers and fetch_headers,
    // receive the same seeds.
    const std::vector<bytes> lines = header_line_seeds();
    // Testing |written| first means that after an earlier failure nothing more is built or
    // written.
    written = written && fuzz::write_all(root, "origin_gate", gate_seeds()) &&
              fuzz::write_all(root, "origin_directory_headers", lines) &&
              fuzz::write_all(root, "fetch_headers", lines) &&
              fuzz::write_all(root, "key_file", key_file_seeds()) && write_request_seeds(root);
    return written ? 0 : 1;
}
