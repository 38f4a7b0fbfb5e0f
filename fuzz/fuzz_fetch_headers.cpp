// SPDX-License-Identifier: Apache-2.0
// chaum-token fetch's reader of an answer's header lines, on any bytes, one
// line per line feed: the reason phrase of the last status line, trimmed,
// and the WWW-Authenticate fields of the last answer within their bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.hpp"
#include "response_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace chaum_token;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    http_answer answer;
    std::size_t challenges_since_status = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        const std::size_t before = answer.www_authenticate.size();
        take_header_line(line, answer);
        if (line.starts_with("HTTP/"))
            challenges_since_status = 0;
        else if (answer.www_authenticate.size() != before)
            challenges_since_status++;
        FUZZ_CHECK(answer.www_authenticate.size() <= max_challenges_len);
        at = end;
    }
    FUZZ_CHECK(challenges_since_status > 0 || answer.www_authenticate.empty());
    const std::string_view reason = answer.reason;
    FUZZ_CHECK(reason.empty() || (reason.front() != ' ' && reason.back() != '\n' &&
                                  reason.back() != '\r' && reason.back() != ' '));
    return 0;
}
