// SPDX-License-Identifier: Apache-2.0
// Responses: answers and refusals.
#include "response.hpp"

namespace chaum_service {

// Builds the two kinds of answer: ok keeps the default status 200 and an empty reason, while
// refuse sets both and copies its views into strings the response owns.
response response::ok(std::string content_type, std::string body) {
    response r;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    return r;
}

response response::refuse(unsigned status, std::string_view text, std::string_view reason) {
    response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::string(text) + "\n";
    r.reason = std::string(reason);
    return r;
}

} // namespace chaum_service
