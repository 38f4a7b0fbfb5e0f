// SPDX-License-Identifier: Apache-2.0
// The issuer directory (RFC 9578 section 4) as `fetch` reads it: the URL of
// token requests and the token keys, each with its type and the base64url
// text of its token key.
#ifndef CHAUM_TOKEN_ISSUER_DIRECTORY_HPP
#define CHAUM_TOKEN_ISSUER_DIRECTORY_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.hpp"

namespace chaum_token {

// Where the directory of an issuer lives, below its origin.
inline constexpr const char *directory_path = "/.well-known/private-token-issuer-directory";

struct directory_key {
    std::uint16_t token_type = 0;
    // The token key's base64url text as the directory gives it, padding
    // removed.
    std::string token_key;
    std::optional<std::int64_t> not_before;
};

struct issuer_directory {
    std::string request_uri;
    std::vector<directory_key> keys;
};

// Reads the directory in |text|, the answer of |where|: a JSON object with
// "issuer-request-uri" (a string) and "token-keys" (an array of objects with
// "token-type", "token-key" and optionally "not-before"); other members are
// skipped. 65 for anything else.
status parse_directory(const std::string &where, const bytes &text, issuer_directory &out);

// base64url of |data| without padding, as directory keys are compared.
std::string base64url_unpadded(byte_view data);

// The bytes of the base64url |text| (padded or not); nullopt for text that
// is not base64url.
std::optional<bytes> base64url_decode(std::string_view text);

// The key of |type| a client takes from |directory| when the challenge
// names none: the first listed (RFC 9578 lists keys in the issuer's order of
// preference) whose not-before has passed at Unix time |now|; nullptr when
// none of |type| has.
const directory_key *preferred_key(const issuer_directory &directory, std::uint16_t type,
                                   std::int64_t now);

} // namespace chaum_token

#endif
