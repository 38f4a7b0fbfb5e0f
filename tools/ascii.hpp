// SPDX-License-Identifier: Apache-2.0
// ASCII text as HTTP has it: names in any case, spaces and line ends around
// values.
#ifndef CHAUM_TOKEN_ASCII_HPP
#define CHAUM_TOKEN_ASCII_HPP

#include <cstddef>
#include <string_view>

namespace chaum_token {

inline bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// |s| without the spaces, tabs and line ends around it.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (is_space(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whether |s| starts with |lower| (lower case) in any case.
inline bool starts_with_lower(std::string_view s, std::string_view lower) {
    if (s.size() < lower.size())
        return false;
    for (std::size_t i = 0; i < lower.size(); i++) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

} // namespace chaum_token

#endif
