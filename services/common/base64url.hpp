// SPDX-License-Identifier: Apache-2.0
// base64url (RFC 4648, section 5) for what the daemons write and read as
// text: the issuer directory's token keys. Written with padding, as RFC 9578
// writes token-key; read with or without it.
#ifndef CHAUM_SERVICE_BASE64URL_HPP
#define CHAUM_SERVICE_BASE64URL_HPP

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chaum_service {

// base64url_encode gives |in| in the URL-safe alphabet, padded with '='.
std::string base64url_encode(std::span<const unsigned char> in);

// base64url_decode reads |text|, padded or not. It refuses characters of
// another alphabet, padding anywhere but at the end or of the wrong length,
// a lone character at the end and non-zero spare bits: nullopt.
std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text);

// to_hex gives |in| in lowercase hexadecimal.
std::string to_hex(std::span<const unsigned char> in);

} // namespace chaum_service

#endif
