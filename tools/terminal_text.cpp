// SPDX-License-Identifier: Apache-2.0
#include "terminal_text.hpp"

namespace chaum_token {

namespace {

// Turns control bytes into visible text in a single pass over the input. shown decides byte by
// byte, looking one ahead for the two-byte C1 forms, and escape appends the four characters that
// replace a byte.
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char del = 0x7F;
// U+0080 to U+009F in UTF-8: 0xC2 then 0x80 to 0x9F.
constexpr unsigned char c1_lead = 0xC2;
constexpr unsigned char c1_first = 0x80;
constexpr unsigned char c1_last = 0x9F;

// The high half picks the first digit, the low half the second: 0x1B becomes \x1b.
void escape(unsigned char c, std::string &out) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

} // namespace

std::string shown(std::string_view text, bool keep_lines) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
        // below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        const bool kept_space = keep_lines && (c == '\n' || c == '\t');
        if ((c < first_printable && !kept_space) || c == del) {
            escape(c, out);
            continue;
        }
        if (c == c1_lead && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= c1_first && next <= c1_last) {
                escape(c, out);
                escape(next, out);
                i++;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

} // namespace chaum_token
