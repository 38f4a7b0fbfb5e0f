// SPDX-License-Identifier: Apache-2.0
// Hex and percent-encoding.
#include "text_codes.hpp"

namespace chaum_issuer {

namespace {

// Decodes hex and percent-encoded text. Both decoders work through hex_digit, which gives 0 to 15
// or -1, and return nullopt at the first bad digit, so no partly decoded result gets out.
constexpr int hex_letter_offset = 10;
constexpr int nibble_bits = 4;

} // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + hex_letter_offset;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + hex_letter_offset;
    return -1;
}

std::optional<chaum::bytes> hex_decode(std::string_view text) {
    // Empty text passes and decodes to no bytes, which differs from nullopt.
    if (text.size() % 2 != 0)
        return std::nullopt;
    chaum::bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
        out[i] = static_cast<unsigned char>(high << nibble_bits | low);
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // A '+' is copied as it is, not turned into a space as in form encoding.
            out += text[i];
            continue;
        }
        // Two characters must follow: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3, so it
        // is refused, while "%41" passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high << nibble_bits | low);
        i += 2;
    }
    return out;
}

} // namespace chaum_issuer
