// SPDX-License-Identifier: Apache-2.0
// Writes the seeds of the privacypass harnesses: the fixed issuances' bytes
// (single, amortized and generic), the header values that carry them, the
// keys, and variable-length integers of each width. Usage: privacypass_seeds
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

// Copies the characters only; the string's terminating NUL does not become part of the seed.
bytes text(const std::string &s) {
    return bytes(s.begin(), s.end());
}

// Hands privacypass_key_write to run_output, which supplies the buffer and length pointers and is
// given |out| to fill. Nothing here checks the outcome: the seed is whatever |out| holds
// afterwards.
bytes written(int form, const privacypass_key *key) {
    bytes out;
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) { return privacypass_key_write(key, form, buf, len); },
        &out);
    return out;
}

} // namespace

// Gathers the fixture's bytes, builds three header values from them, then writes one directory per
// harness. Exits with 2 on a wrong argument count, 1 when a seed cannot be written and 0
// otherwise.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: privacypass_seeds DIR\n");
        return 2;
    }
    const privacypass_fuzz::fixture &f = privacypass_fuzz::fixed();
    // |a| is written below without extensions and |b| with them, so the two cover both shapes of
    // an Authorization value.
    const privacypass_test::run_bytes &a = f.sides[0].run;
    const privacypass_test::run_bytes &b = f.sides[1].run;
    bytes www, auth_a, auth_b;
    const bytes key_der = written(PRIVACYPASS_KEY_SPKI_DER, f.sides[0].key);
    // The entry holds bare pointers into the challenge and |key_der|, so both must stay alive and
    // unchanged until the challenge header has been written.
    const privacypass_www_challenge entry{a.challenge.data(), a.challenge.size(), key_der.data(),
                                          key_der.size(), 10};
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) {
            return privacypass_www_authenticate_write(&entry, 1, buf, len);
        },
        &www);
    privacypass_fuzz::run_output(
        [&](unsigned char **buf, int *len) {
            // The null pointer with length 0 stands for a token that has no extensions to send
            // along.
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
    const privacypass_fuzz::private_side &p = f.privates[0];
    const privacypass_fuzz::private_side &q = f.privates[1];
    // Only swaps the arguments of written(), so that the key comes first in the list of key seeds
    // below.
    const auto key_form = [](const privacypass_key *key, int form) { return written(form, key); };
    const fs::path root = argv[1];
    // The && chain stops at the first harness that fails, leaving the seeds written before it in
    // place. Within a list the position gives the file name: the first entry becomes seed-0, so
    // inserting one renumbers those after it. The integers at the end are 1, 2, 4 and 8 bytes
    // long, followed by a second one of 2 bytes.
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
                  {key_der, written(PRIVACYPASS_KEY_SPKI_PEM, f.sides[1].key),
                   key_form(p.key, PRIVACYPASS_KEY_TOKEN_KEY),
                   key_form(q.key, PRIVACYPASS_KEY_PRIVATE_SCALAR),
                   key_form(p.key, PRIVACYPASS_KEY_PRIVATE_PEM),
                   key_form(q.key, PRIVACYPASS_KEY_PUBLIC_PEM)}) &&
        write_all(root, "privacypass_private_request",
                  {p.run.request, q.run.request, p.batch.request, q.batch.request}) &&
        write_all(root, "privacypass_private_response",
                  {p.run.response, q.run.response, p.batch.response, q.batch.response}) &&
        write_all(root, "privacypass_private_token", {p.run.token, q.run.token}) &&
        write_all(root, "privacypass_generic", {f.generic.request, f.generic.response}) &&
        write_all(root, "privacypass_varint",
                  {bytes{0x25}, bytes{0x7b, 0xbd}, bytes{0x9d, 0x7f, 0x3e, 0x7d},
                   bytes{0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}, bytes{0x40, 0x25}});
    return ok ? 0 : 1;
}
