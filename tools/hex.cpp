// SPDX-License-Identifier: Apache-2.0
#include "hex.hpp"

#include <algorithm>

namespace chaum_token {
namespace {

// Converts bytes to lowercase hex and back; reading takes either case but no separators or prefix.
constexpr char hex_digits[] = "0123456789abcdef";
// Enough of a key id to tell keys apart in a message.
constexpr std::size_t short_id_bytes = 8;

// Gives 0 to 15, or -1 for any other character, which from_hex turns into a refusal.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string to_hex(byte_view data) {
    std::string out;
    out.reserve(2 * data.size());
    for (unsigned char b : data) {
        out += hex_digits[b >> 4];
        out += hex_digits[b & 0xf];
    }
    return out;
}

// Empty text gives empty bytes, not a refusal. "4F" gives 4 << 4 | 15 = 79; "4F0" is refused for
// its odd length.
std::optional<bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return out;
}

std::string short_id(byte_view id) {
    // An id shorter than the limit is shown whole, since first() must not exceed the size.
    return to_hex(id.first(std::min(id.size(), short_id_bytes)));
}

} // namespace chaum_token
