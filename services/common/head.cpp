// SPDX-License-Identifier: Apache-2.0
// The checks on a request's head.
#include "head.hpp"

#include <charconv>

#include "response.hpp"

namespace chaum_service {

namespace {

// Turns the parts of a request head into one head_check: the first refusal met, or status 0 with
// the declared body length. check_head runs its tests in a fixed order and stops at the first
// failure, looking headers up through find_header and reading the length with
// parse_content_length. The target is judged apart, by target_is_valid, and reaches check_head as
// a flag.
constexpr unsigned char first_printable = 0x21;
constexpr unsigned char del = 0x7f;

head_check refuse(unsigned status, std::string_view text, std::string_view reason) {
    return {status, text, reason, 0};
}

// Every HTTP/1.x request from 1.1 on names its host (RFC 9112, section 3.2).
bool needs_host(std::string_view version) {
    return version.starts_with("HTTP/1.") && version != "HTTP/1.0";
}

} // namespace

bool target_is_valid(std::string_view target) {
    for (const char c : target) {
        // Where char is signed, a byte from 0x80 up would compare as negative and be refused; as
        // unsigned it passes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < first_printable || byte == del)
            return false;
    }
    return true;
}

bool parse_content_length(std::string_view text, std::size_t &length) {
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, length);
    // Trailing text fails here, but after |length| was written: "12a" leaves 12 in it, so the
    // value counts only when true is returned.
    return ec == std::errc() && ptr == end;
}

head_check check_head(bool target_ok, std::size_t head_bytes, std::size_t max_head_bytes,
                      std::string_view version, const std::vector<field> &headers) {
    if (!target_ok)
        return refuse(status::bad_request, "bad request target", "bad_target");
    if (head_bytes > max_head_bytes)
        return refuse(status::header_fields_too_large, "request headers too large",
                      "headers_too_large");
    const header_lookup host = find_header(headers, "Host");
    if (host.count == header_count::none && needs_host(version))
        return refuse(status::bad_request, "a request needs a Host header", "no_host");
    if (host.count == header_count::many)
        return refuse(status::bad_request, "two Host headers", "two_hosts");
    if (find_header(headers, "Transfer-Encoding").count != header_count::none)
        return refuse(status::length_required, "a body needs a Content-Length", "length_required");
    const header_lookup length = find_header(headers, "Content-Length");
    head_check ok;
    // Two equal lengths are refused as well; with no such header, declared stays 0.
    if (length.count == header_count::many ||
        (length.count == header_count::one && !parse_content_length(length.value, ok.declared)))
        return refuse(status::bad_request, "bad Content-Length", "bad_content_length");
    return ok;
}

} // namespace chaum_service
