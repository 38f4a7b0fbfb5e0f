// SPDX-License-Identifier: Apache-2.0
// What the daemons' tests share: key files of the daemons' form made from
// the fixed keys in a folder of the test's own, the daemons started on
// them, and token requests as raw HTTP.
#ifndef CHAUM_TEST_SERVICES_SERVICE_FIXTURE_HPP
#define CHAUM_TEST_SERVICES_SERVICE_FIXTURE_HPP

#include <chaum/privacypass.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "daemon_process.hpp"

namespace chaum_test {

// The not-before every test key file names.
inline constexpr long long test_not_before = 1767225600; // 2026-01-01T00:00:00Z

// write_key_file writes |attributes| (lines of the key file's form) and the
// PEM text of the fixed key |source| (a path under tests/data) to
// |folder|/|name|, mode 0600; gives its path.
std::string write_key_file(const std::string &folder, const std::string &name,
                           const std::string &source, const std::string &attributes);

// The key files of a test: a 0x0002 key, a 0xDA7A key and another 0x0002
// key that no daemon loads unless a test gives it; keys of 0x0001 and
// 0x0005, which none loads either unless given.
struct test_keys {
    std::string blind, metadata, other;
    std::string voprf_p384, voprf_ristretto255;
};
test_keys write_test_keys(const std::string &folder);

// write_public_key_file writes the public token key of |private_file| (with
// its attributes) to |path|, as an origin's operator gets it.
void write_public_key_file(const std::string &private_file, const std::string &path);

// token_request_post gives a POST of |body| to /token-request with
// |content_type| (none when empty).
std::string token_request_post(const chaum::bytes &body,
                               std::string_view content_type = "application/private-token-request",
                               std::string_view extra = {});

// create_store makes an empty spent-token store at |location|, as
// chaum-token store init does.
void create_store(const std::string &location);

// issuer_process and origin_process give the daemons, not yet started, on
// a port of their own; the issuer signs for anyone and under any metadata
// (--open-issuance --any-metadata).
daemon_process issuer_process();
daemon_process origin_process();

// gated_issuer_process gives the issuer on |listen| with no flag of who gets
// tokens: the test gives --attesters or --open-issuance, and the metadata
// flags.
daemon_process gated_issuer_process(const std::string &listen = "127.0.0.1:0");

} // namespace chaum_test

#endif
