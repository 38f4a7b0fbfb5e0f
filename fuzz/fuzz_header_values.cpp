// SPDX-License-Identifier: Apache-2.0
// The header values handlers compare, on any bytes (a value, a NUL, then a
// media type or an entity tag): Content-Type against a media type, with an
// oracle of its own (lower-cased, cut at ';', trimmed), and If-None-Match
// against an entity tag: "*" matches, and a value that matches still
// matches with other tags listed around it, weak or not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fields.hpp"
#include "harness.hpp"

namespace {

namespace svc = chaum_service;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool oracle_media_type_is(std::string_view value, std::string_view type) {
    std::string_view head = value.substr(0, value.find(';'));
    while (!head.empty() &&
           std::string_view(" \t\r\n").find(head.front()) != std::string_view::npos)
        head.remove_prefix(1);
    while (!head.empty() && std::string_view(" \t\r\n").find(head.back()) != std::string_view::npos)
        head.remove_suffix(1);
    return lowered(head) == lowered(type);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = text.find('\0');
    const std::string_view value = text.substr(0, nul);
    const std::string_view other =
        nul == std::string_view::npos ? "application/private-token-request" : text.substr(nul + 1);

    FUZZ_CHECK(svc::media_type_is(value, other) == oracle_media_type_is(value, other));
    FUZZ_CHECK(svc::media_type_is(std::string(other) + "; charset=utf-8", other) ==
               (svc::trim_whitespace(other) == other && other.find(';') == std::string_view::npos));

    const bool matches = svc::etag_matches(value, other);
    if (svc::trim_whitespace(value) == "*")
        FUZZ_CHECK(matches);
    const std::string listed = "\"x\", " + std::string(value) + " , W/\"y\"";
    if (matches && value.find('*') == std::string_view::npos)
        FUZZ_CHECK(svc::etag_matches(listed, other));
    if (other.find(',') == std::string_view::npos && svc::trim_whitespace(other) == other &&
        !other.empty() && !other.starts_with("W/")) {
        FUZZ_CHECK(svc::etag_matches(std::string(other), other));
        FUZZ_CHECK(svc::etag_matches("W/" + std::string(other), other));
    }
    return 0;
}
