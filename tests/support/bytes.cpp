// SPDX-License-Identifier: Apache-2.0
#include "support/bytes.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/require.hpp"

namespace test_support {
namespace {

// Turns hexadecimal text into bytes and back, and builds byte strings from integers, pieces and
// repeated values. hex() first collects the value of each digit through digit_value and pairs them
// only at the end, so spaces may fall anywhere, even inside a pair. What to_hex writes can be read
// again by hex().
constexpr int nibble_bits = 4;
constexpr unsigned nibble_mask = 0xF;
constexpr int decimal_digits = 10;

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + decimal_digits;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + decimal_digits;
    return -1;
}

} // namespace

bytes hex(std::string_view text) {
    // Only a prefix at the very start is dropped; after a leading space, the x reaches digit_value
    // and is refused.
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")
        text.remove_prefix(2);
    std::vector<int> digits;
    for (const char c : text) {
        if (c == ' ')
            continue;
        const int v = digit_value(c);
        if (v < 0) {
            std::fprintf(stderr, "hex: '%c' in \"%.*s\"\n", c, static_cast<int>(text.size()),
                         text.data());
            set_up_failed("reading hexadecimal digits");
        }
        digits.push_back(v);
    }
    // The count is known only once the spaces are gone. "10001" becomes the digits 0 1 0 0 0 1 and
    // so the bytes 01 00 01.
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), 0);
    bytes out;
    out.reserve(digits.size() / 2);
    // The first digit of a pair is the high half: a and e give 10 << 4 | 14, which is 0xae. The
    // padding above keeps i + 1 in range.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(digits[i] << nibble_bits | digits[i + 1]));
    return out;
}

std::string to_hex(const unsigned char *data, std::size_t len) {
    static const char upper[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < len; i++) {
        if (i > 0)
            out += ' ';
        out += upper[data[i] >> nibble_bits];
        out += upper[data[i] & nibble_mask];
    }
    return out;
}

std::string to_hex(const bytes &b) {
    return to_hex(b.data(), b.size());
}

// Only the low 16 bits are kept: 0x12345 gives 23 45.
bytes be16(unsigned v) {
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

bytes be32(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

bytes repeat(unsigned char byte, std::size_t count) {
    return bytes(count, byte);
}

} // namespace test_support
