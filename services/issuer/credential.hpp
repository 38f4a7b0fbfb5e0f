// SPDX-License-Identifier: Apache-2.0
// The HMAC credential of an attester on the same host: a header that names
// the attester and proves, under its hmac-secret, that it vouches for this
// very request, now:
//
//   Chaum-Attester: name=login; time=1767225600; mac=<base64url, 43 characters>
//   Chaum-Client: <the client key, when the attester names one>
//
// mac is HMAC-SHA-256 under the secret of the text
//
//   chaum-attester-v1 LF name LF time LF client LF hex(SHA-256(body))
//
// (time in decimal Unix seconds, client "" when there is no Chaum-Client,
// hex in lowercase). A header taken from one request is worth nothing for
// another body, client or attester, and nothing after
// credential_lifetime_seconds either way of the issuer's clock. The same
// request sent again within that time gets the same signature again (blind
// RSA is deterministic) and counts against the quota again.
#ifndef CHAUM_ISSUER_CREDENTIAL_HPP
#define CHAUM_ISSUER_CREDENTIAL_HPP

#include <chaum/tessera.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attesters.hpp"

namespace chaum_issuer {

inline constexpr std::string_view credential_header = "Chaum-Attester";
inline constexpr std::string_view client_header = "Chaum-Client";
inline constexpr std::int64_t credential_lifetime_seconds = 30;
inline constexpr std::size_t credential_mac_bytes = 32;
inline constexpr std::size_t max_client_key_bytes = 128;

using credential_mac = std::array<unsigned char, credential_mac_bytes>;

struct credential {
    std::string name;
    std::int64_t time = 0;
    credential_mac mac{};
};

// parse_credential reads a Chaum-Attester value: name, time and mac once
// each, in any order, separated by ';' with optional spaces around. nullopt
// for anything else (another member, a name that is no attester name, a
// time that is not a decimal number, a mac that is not 32 bytes of
// base64url).
std::optional<credential> parse_credential(std::string_view value);

// valid_client_key tells whether |key| can be a Chaum-Client value: 1 to
// max_client_key_bytes of A-Z a-z 0-9 and - . _ ~ + / = :.
bool valid_client_key(std::string_view key);

// mac_of computes the mac (above) under |secret|; false when the
// dependency fails.
bool mac_of(chaum::byte_view secret, std::string_view name, std::int64_t time,
            std::string_view client, std::string_view body, credential_mac &out);

// write_credential gives the Chaum-Attester value for these, "" when the
// dependency fails: what an attester sends.
std::string write_credential(chaum::byte_view secret, std::string_view name, std::int64_t time,
                             std::string_view client, std::string_view body);

enum class credential_verdict { valid, unknown_attester, expired, mismatch };

// check_credential checks |c| against the attesters of |trusted|, for a
// request of |client| (empty: no Chaum-Client) and |body| at |now|: valid
// with |who| set when an HMAC attester of that name made that mac (compared
// in constant time) within credential_lifetime_seconds of |now|.
credential_verdict check_credential(const credential &c, const attester_set &trusted,
                                    std::string_view client, std::string_view body,
                                    std::int64_t now, const attester *&who);

} // namespace chaum_issuer

#endif
