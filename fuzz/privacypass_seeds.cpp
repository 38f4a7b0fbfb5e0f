// SPDX-License-Identifier: Apache-2.0
// Writes the seeds of the privacypass harnesses: the fixed issuances' bytes,
// the header values that carry them, and the keys. Usage: privacypass_seeds
// DIR; the seeds of harness NAME go to DIR/NAME/.
#include <cstdio>
#include <filesystem>
#include <string>

#include "privacypass_fixture.hpp"
#include "seed_files.hpp"

namespace fs = std::filesystem;
using fuzz::write_all;
using privacypass_fuzz::bytes;

namespace {

bytes text(const std::string &s) {
    return bytes(s.begin(), s.end());
}

// Hands run_output a lambda that binds the key and form, so the buffer is copied out and released
// there. run_output copies only on a positive result, so a failed write gives an empty vector.
bytes written(int form, const privacypass_key *key) {
    bytes out;
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) { return privacypass_key_write(key, form, buf, len); },
        &out);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: privacypass_seeds DIR\n");
        return 2;
    }
    // The first call to fixed runs both issuances: sides[0] is the plain type with no extensions,
    // sides[1] the metadata type with one extension.
    const privacypass_fuzz::fixture &f = privacypass_fuzz::fixed();
    const privacypass_test::run_bytes &a = f.sides[0].run;
    const privacypass_test::run_bytes &b = f.sides[1].run;
    bytes www, auth_a, auth_b;
    const bytes key_der = written(PRIVACYPASS_KEY_SPKI_DER, f.sides[0].key);
    // The entry holds pointers into a.challenge and key_der and owns nothing, so both must stay
    // alive and unchanged until the challenge header below is written. key_der also serves later
    // as a key seed.
    const privacypass_www_challenge entry{a.challenge.data(), a.challenge.size(), key_der.data(),
                                          key_der.size(), 10};
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) {
            return privacypass_www_authenticate_write(&entry, 1, buf, len);
        },
        &www);
    // The plain token goes out with null extensions of length 0 and the metadata token below with
    // its own, so the corpus has a header of each shape.
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) {
            return privacypass_authorization_write(a.token.data(), a.token.size(), nullptr, 0, buf,
                                                   len);
        },
        &auth_a);
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) {
            return privacypass_authorization_write(
                b.token.data(), b.token.size(), b.extensions.data(), b.extensions.size(), buf, len);
        },
        &auth_b);
    const fs::path root = argv[1];
    // The && chain stops at the first harness whose seeds cannot be written, leaving earlier ones
    // on disk. The last header seed is handwritten: another scheme comes first, then a challenge
    // without quotes beside a quoted token-key.
    const bool ok =
        write_all(root, "privacypass_challenge", {a.challenge, b.challenge}) &&
        write_all(root, "privacypass_extensions", {b.extensions, bytes{0, 0}}) &&
        write_all(root, "privacypass_request", {a.request, b.request}) &&
        write_all(root, "privacypass_token", {a.token, b.token, a.response, b.response}) &&
        write_all(root, "privacypass_state", {a.saved, b.saved}) &&
        write_all(root, "privacypass_header",
                  {www, auth_a, auth_b,
                   text("Basic realm=\"x\", PrivateToken challenge=AAIA, token-key=\"MIIB\"")}) &&
        write_all(root, "privacypass_key",
                  {key_der, written(PRIVACYPASS_KEY_SPKI_PEM, f.sides[1].key)});
    return ok ? 0 : 1;
}
