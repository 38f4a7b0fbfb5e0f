// SPDX-License-Identifier: Apache-2.0
// Header names, lookups and the values handlers compare.
#include "fields.hpp"

namespace chaum_service {

namespace {

// Maps ASCII letters only, whatever the locale, and leaves other bytes as they are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Text of whitespace alone gives an empty view. For " a b " the first kept index is 1 and the last
// 3, so 3 characters remain: "a b".
std::string_view trim_whitespace(std::string_view text) {
    constexpr std::string_view whitespace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

// A repeated header gives |many| with no value, so a caller cannot act on one of several
// conflicting values.
header_lookup find_header(const std::vector<field> &fields, std::string_view name) {
    header_lookup found;
    for (const field &h : fields) {
        if (!equal_ignoring_case(h.name, name))
            continue;
        if (found.count == header_count::one)
            return {header_count::many, {}};
        found = {header_count::one, h.value};
    }
    return found;
}

// Keeps the order of |fields|; the views point into it, so it must outlive them.
std::vector<std::string_view> find_header_values(const std::vector<field> &fields,
                                                 std::string_view name) {
    std::vector<std::string_view> values;
    for (const field &h : fields)
        if (equal_ignoring_case(h.name, name))
            values.push_back(h.value);
    return values;
}

// Parameters are ignored: "Text/HTML; charset=utf-8" matches "text/html". Without a ';' the whole
// value is compared.
bool media_type_is(std::string_view value, std::string_view type) {
    return equal_ignoring_case(trim_whitespace(value.substr(0, value.find(';'))), type);
}

// Compares weakly: a listed W/"a" matches the etag "a", quotes included. |etag| itself is taken
// without a W/ prefix.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    if (trim_whitespace(if_none_match) == "*")
        return true;
    std::size_t at = 0;
    // The last tag sets |at| to one past the size, which ends the loop.
    while (at <= if_none_match.size()) {
        std::size_t comma = if_none_match.find(',', at);
        if (comma == std::string_view::npos)
            comma = if_none_match.size();
        std::string_view tag = trim_whitespace(if_none_match.substr(at, comma - at));
        if (tag.starts_with("W/"))
            tag.remove_prefix(2);
        if (tag == etag)
            return true;
        at = comma + 1;
    }
    return false;
}

} // namespace chaum_service
