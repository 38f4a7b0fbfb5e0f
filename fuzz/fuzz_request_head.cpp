// SPDX-License-Identifier: Apache-2.0
// The server's checks on a request's head on any bytes, split as the HTTP
// library hands them over: the request line's target and version, and the
// header lines as names and trimmed values. Whatever the bytes, the header
// lookups agree with each other, a head that passes has one Host where its
// version needs it, no Transfer-Encoding and at most one Content-Length of
// digits whose value it gives, and a length that parses prints back the
// same digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/head.hpp"
#include "harness.hpp"

namespace {

namespace svc = chaum_service;

constexpr std::size_t max_head_bytes = 1024;

struct head_parts {
    std::string target;
    std::string version;
    std::vector<svc::field> headers;
};

head_parts split_head(std::string_view text) {
    head_parts parts;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first != std::string_view::npos && last > first) {
        parts.target = line.substr(first + 1, last - first - 1);
        parts.version = svc::trim_whitespace(line.substr(last + 1));
    }
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find('\n');
        line = text.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        parts.headers.push_back({std::string(line.substr(0, colon)),
                                 std::string(svc::trim_whitespace(line.substr(colon + 1)))});
    }
    return parts;
}

bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void check_lookups(const std::vector<svc::field> &headers, std::string_view name) {
    const svc::header_lookup found = svc::find_header(headers, name);
    const std::vector<std::string_view> values = svc::find_header_values(headers, name);
    FUZZ_CHECK(values.size() == 0 ? found.count == svc::header_count::none
               : values.size() == 1
                   ? found.count == svc::header_count::one && found.value == values[0]
                   : found.count == svc::header_count::many && found.value.empty());
}

void check_length(std::string_view text) {
    std::size_t length = 0;
    if (!svc::parse_content_length(text, length))
        return;
    FUZZ_CHECK(all_digits(text));
    const std::size_t zeros = std::min(text.find_first_not_of('0'), text.size() - 1);
    FUZZ_CHECK(std::to_string(length) == text.substr(zeros));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const head_parts parts = split_head(text);
    for (const std::string_view name : {"Host", "Content-Length", "Transfer-Encoding"})
        check_lookups(parts.headers, name);
    for (const svc::field &h : parts.headers)
        check_length(h.value);
    const bool target_ok = svc::target_is_valid(parts.target);
    const svc::head_check head =
        svc::check_head(target_ok, size, max_head_bytes, parts.version, parts.headers);
    if (head.status != 0) {
        FUZZ_CHECK(head.status == 400 || head.status == 411 || head.status == 431);
        FUZZ_CHECK(!head.text.empty() && !head.reason.empty() && head.declared == 0);
        return 0;
    }
    FUZZ_CHECK(target_ok && size <= max_head_bytes);
    const svc::header_lookup host = svc::find_header(parts.headers, "Host");
    FUZZ_CHECK(host.count != svc::header_count::many);
    FUZZ_CHECK(host.count == svc::header_count::one || parts.version == "HTTP/1.0" ||
               !parts.version.starts_with("HTTP/1."));
    FUZZ_CHECK(svc::find_header(parts.headers, "Transfer-Encoding").count ==
               svc::header_count::none);
    const svc::header_lookup length = svc::find_header(parts.headers, "Content-Length");
    FUZZ_CHECK(length.count != svc::header_count::many);
    if (length.count == svc::header_count::none) {
        FUZZ_CHECK(head.declared == 0);
        return 0;
    }
    FUZZ_CHECK(all_digits(length.value));
    std::size_t again = 0;
    FUZZ_CHECK(svc::parse_content_length(length.value, again) && again == head.declared);
    return 0;
}
