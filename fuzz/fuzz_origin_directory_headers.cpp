// SPDX-License-Identifier: Apache-2.0
// chaum-origin's directory client on an answer's header lines, any bytes,
// one line per line feed: ETag and Cache-Control kept trimmed, max-age read
// as a number of seconds or not at all, and the answer kept between 1 s and
// a day whatever the server says.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "directory_client.hpp"
#include "harness.hpp"

namespace {

bool trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return text.empty() || (!space(text.front()) && !space(text.back()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace chaum_origin;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    directory_headers headers;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        take_directory_header(text.substr(at, end - at), headers);
        at = end;
    }
    FUZZ_CHECK(trimmed(headers.etag) && trimmed(headers.cache_control));
    const std::optional<long> age = max_age_of(headers.cache_control);
    FUZZ_CHECK(!age || *age >= 0);
    const std::chrono::seconds keep = keep_time(headers.cache_control);
    FUZZ_CHECK(keep >= std::chrono::seconds(1) && keep <= std::chrono::hours(24));
    if (age && *age >= 1 && *age <= 24 * 3600)
        FUZZ_CHECK(keep.count() == *age);
    return 0;
}
