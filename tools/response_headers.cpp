// SPDX-License-Identifier: Apache-2.0
#include "response_headers.hpp"

#include "ascii.hpp"

namespace chaum_token {

namespace {

constexpr std::string_view www_authenticate_name = "www-authenticate:";
constexpr std::string_view content_type_name = "content-type:";
// A media type and its parameters are short; a longer value is none.
constexpr std::size_t max_content_type_len = 256;
constexpr std::string_view status_line_start = "HTTP/";
constexpr std::string_view list_separator = ", ";

} // namespace

void take_header_line(std::string_view line, http_answer &a) {
    if (line.starts_with(status_line_start)) {
        a.www_authenticate.clear();
        a.content_type.clear();
        // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found", while
        // "HTTP/2 200" has no second space and gives an empty reason.
        const std::size_t code_end = line.find(' ', line.find(' ') + 1);
        a.reason = code_end == std::string_view::npos ? "" : trim(line.substr(code_end + 1));
        return;
    }
    if (starts_with_lower(line, content_type_name)) {
        const std::string_view value = trim(line.substr(content_type_name.size()));
        // A later field replaces an earlier one, and a value over the limit clears it rather than
        // being cut short.
        a.content_type = value.size() <= max_content_type_len ? value : std::string_view();
        return;
    }
    if (!starts_with_lower(line, www_authenticate_name))
        return;
    const std::string_view value = trim(line.substr(www_authenticate_name.size()));
    // The separator is counted even for the first value, so the list stays within the bound. A
    // field that does not fit is left out whole, never cut, and a shorter one after it may still
    // be added.
    if (a.www_authenticate.size() + value.size() + list_separator.size() > max_challenges_len)
        return;
    if (!a.www_authenticate.empty())
        a.www_authenticate += list_separator;
    a.www_authenticate += value;
}

} // namespace chaum_token
