// SPDX-License-Identifier: Apache-2.0
// base64url and hex, table-driven.
#include "base64url.hpp"

#include <array>
#include <cstdint>

namespace chaum_service {

namespace {

// Encodes bytes as base64url or lowercase hex, and decodes base64url. The encoder writes padding,
// while the decoder takes text with full padding or none. Both directions use this one alphabet,
// from which the decoding table is built at compile time, so they cannot disagree.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char not_base64 = 0xFF;
constexpr std::size_t group_chars = 4;
constexpr std::size_t group_bytes = 3;
constexpr unsigned bits_per_char = 6;

// Maps each character to its position in the alphabet. Positions end at 63, so not_base64 cannot
// be mistaken for one.
constexpr std::array<unsigned char, 256> decode_table() {
    std::array<unsigned char, 256> table{};
    for (auto &entry : table)
        entry = not_base64;
    for (std::size_t i = 0; i < alphabet.size(); i++)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}
constexpr std::array<unsigned char, 256> values = decode_table();

} // namespace

std::string base64url_encode(std::span<const unsigned char> in) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + group_bytes - 1) / group_bytes * group_chars);
    std::size_t i = 0;
    for (; i + group_bytes <= in.size(); i += group_bytes) {
        const std::uint32_t v =
            std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        out += alphabet[v >> 18 & 0x3F];
        out += alphabet[v >> 12 & 0x3F];
        out += alphabet[v >> 6 & 0x3F];
        out += alphabet[v & 0x3F];
    }
    const std::size_t left = in.size() - i;
    if (left == 0)
        return out;
    // The last one or two bytes sit at the top of the 24-bit group with zeros below. The single
    // byte 0x66 gives the values 25 and 32, so "Zg==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (left == 2)
        v |= std::uint32_t{in[i + 1]} << 8;
    out += alphabet[v >> 18 & 0x3F];
    out += alphabet[v >> 12 & 0x3F];
    out += left == 2 ? alphabet[v >> 6 & 0x3F] : '=';
    out += '=';
    return out;
}

std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text) {
    std::size_t chars = text.size();
    while (chars > 0 && text[chars - 1] == '=')
        chars--;
    const std::size_t padding = text.size() - chars;
    // One character beyond a full group carries 6 bits, too few for a byte. Padding, if present,
    // must complete the group: "Zg" and "Zg==" pass, "Zg=" does not.
    if (chars % group_chars == 1 ||
        (padding > 0 && (padding > 2 || (chars + padding) % group_chars != 0)))
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(chars * bits_per_char / 8);
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (std::size_t i = 0; i < chars; i++) {
        const unsigned char v = values[static_cast<unsigned char>(text[i])];
        if (v == not_base64)
            return std::nullopt;
        // At most 6 bits are pending before the shift and 12 after it, so the mask drops only bits
        // already written out.
        acc = (acc << bits_per_char | v) & 0xFFFFFF;
        bits += bits_per_char;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    // Leftover bits must be zero, otherwise several texts would decode to the same bytes: "Zg"
    // gives 0x66, and "Zh", which differs only in those bits, is refused.
    if ((acc & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

std::string to_hex(std::span<const unsigned char> in) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * in.size());
    for (const unsigned char b : in) {
        // High half first, so 0x0A becomes "0a" and each byte takes two digits.
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace chaum_service
