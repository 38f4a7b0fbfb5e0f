// SPDX-License-Identifier: Apache-2.0
// Lowercase hex, as the tool prints serials, messages and key ids and reads
// --message and --info-hex.
#ifndef CHAUM_TOKEN_HEX_HPP
#define CHAUM_TOKEN_HEX_HPP

#include <optional>
#include <string>
#include <string_view>

#include "status.hpp"

namespace chaum_token {

std::string to_hex(byte_view data);
std::optional<bytes> from_hex(std::string_view text);

// A key id as every message, listing and log line names it: its first 16
// hex digits (64 bits, enough to tell keys apart); key-id prints the whole.
std::string short_id(byte_view id);

} // namespace chaum_token

#endif
