// SPDX-License-Identifier: Apache-2.0
// Hex and percent-encoding, as the issuer's configuration files and the
// proxy's headers write bytes.
#ifndef CHAUM_ISSUER_TEXT_CODES_HPP
#define CHAUM_ISSUER_TEXT_CODES_HPP

#include <chaum/tessera.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace chaum_issuer {

// hex_digit gives the value of a hex digit of either case, or -1.
int hex_digit(char c);

// hex_decode reads pairs of hex digits, either case, nothing between them;
// nullopt for an odd length or another character.
std::optional<chaum::bytes> hex_decode(std::string_view text);

// percent_decode decodes every %XX of |text|; nullopt for a '%' not
// followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

} // namespace chaum_issuer

#endif
