// SPDX-License-Identifier: Apache-2.0
// Header lookups on a request.
#include "request.hpp"

#include "worker.hpp"

namespace chaum_service {

namespace {

// Finds headers by name in a request and trims text for comparison. Case folding covers ASCII
// letters only and ignores the locale. The views handed out point into the request's own strings,
// or into the caller's text when trimming, and must not outlive them.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Besides being quick, this keeps b[i] in range in the loop below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view trim_whitespace(std::string_view text) {
    constexpr std::string_view whitespace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos)
        return {};
    // The second search cannot fail, since a character to keep was found above. For "  ab " first
    // is 2 and the last is 3, giving length 2.
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

header_lookup request::header(std::string_view name) const {
    header_lookup found;
    for (const field &h : headers_) {
        if (!equal_ignoring_case(h.name, name))
            continue;
        // A second match settles the answer, even if both values are the same.
        if (found.count == header_count::one)
            return {header_count::many, {}};
        found = {header_count::one, h.value};
    }
    return found;
}

std::vector<std::string_view> request::header_values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const field &h : headers_)
        if (equal_ignoring_case(h.name, name))
            values.push_back(h.value);
    return values;
}

worker_state *request::worker() const {
    return workers_ == nullptr ? nullptr : workers_->current();
}

} // namespace chaum_service
