// SPDX-License-Identifier: Apache-2.0
// The attesters the issuer trusts (--attesters FILE): whoever stands in
// front of it and decides which clients get tokens, and how many. Each has a
// name and one way to prove itself:
//
//   {"attesters": [
//     {"name": "partner", "certificate-sha256": "3f:a9:...:0c",
//      "quota": {"window-seconds": 3600, "tokens": 100000, "tokens-per-client": 10}},
//     {"name": "login", "hmac-secret": "<base64url of 32 to 256 random bytes>",
//      "quota": {"window-seconds": 86400, "tokens-per-client": 50, "clients": 200000}}
//   ]}
//
// certificate-sha256 is SHA-256 of the attester's TLS client certificate
// (DER), 64 hex digits with or without colons, as `openssl x509 -noout
// -fingerprint -sha256` prints it: trusted when the proxy in front verified
// that certificate and forwards it over a Unix socket (attestation.hpp).
// hmac-secret is the key of the attester's HMAC-SHA-256 credential header
// (credential.hpp). A quota is optional (none: the attester's requests are
// not counted): tokens a window of window-seconds for the attester in all
// and for each client key it names; at least one of the two; clients bounds
// the client keys one process keeps a window (default 100000). Names are
// 1 to 64 of [a-z0-9_-], each once, since they are metric labels. Every
// other member is refused, so that a misspelt one is not ignored.
#ifndef CHAUM_ISSUER_ATTESTERS_HPP
#define CHAUM_ISSUER_ATTESTERS_HPP

#include <chaum/tessera.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chaum_issuer {

inline constexpr std::size_t max_attester_name_bytes = 64;
inline constexpr std::size_t min_hmac_secret_bytes = 32;
inline constexpr std::size_t max_hmac_secret_bytes = 256;
inline constexpr std::size_t certificate_digest_bytes = 32;
inline constexpr std::uint32_t max_quota_window_seconds = 366 * 24 * 3600;
inline constexpr std::size_t default_quota_clients = 100000;
inline constexpr std::size_t max_quota_clients = 10000000;

using certificate_digest = std::array<unsigned char, certificate_digest_bytes>;

// Tokens an attester may have a window: windows are window_seconds long
// and aligned on multiples of it since 1970, so that issuers that share a
// quota agree on them.
struct quota_rule {
    std::uint32_t window_seconds = 0;    // 0: no quota
    std::uint64_t tokens = 0;            // the attester's in all; 0: no limit
    std::uint64_t tokens_per_client = 0; // each client key's; 0: no limit
    std::size_t clients = default_quota_clients;

    bool limited() const {
        return window_seconds > 0;
    }
};

enum class attester_proof { certificate, hmac };

struct attester {
    std::string name;
    attester_proof proof = attester_proof::hmac;
    certificate_digest certificate_sha256{};
    chaum::secret_bytes hmac_secret;
    quota_rule quota;
};

struct attester_set {
    std::vector<attester> attesters;

    // The attester called |name|, or nullptr.
    const attester *named(std::string_view name) const;
    // The attester of the certificate whose SHA-256 is |digest|, or nullptr.
    const attester *of_certificate(const certificate_digest &digest) const;
};

// parse_attesters reads the attester file's text (above). nullopt with
// |why| naming the entry and the problem; the text of a secret is never in
// |why|.
std::optional<attester_set> parse_attesters(std::string_view text, std::string &why);

// load_attesters reads the attester file at |path|, refused when other
// users may read or change it (config_file.hpp). nullptr with |why| naming
// the path and the problem.
std::shared_ptr<const attester_set> load_attesters(const std::string &path, std::string &why);

// valid_attester_name tells whether |name| can name an attester: 1 to
// max_attester_name_bytes of a-z, 0-9, _ and -.
bool valid_attester_name(std::string_view name);

// parse_hex_digest reads 64 hex digits, in either case, pairs optionally
// separated by colons.
std::optional<certificate_digest> parse_hex_digest(std::string_view text);

} // namespace chaum_issuer

#endif
