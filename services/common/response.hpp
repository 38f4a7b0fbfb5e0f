// SPDX-License-Identifier: Apache-2.0
// What a handler answers: a status, a media type, headers and a body. A
// refusal carries a reason of the service's own words, which the server
// counts (chaum_http_refusals_total) and logs, one line per refusal.
#ifndef CHAUM_SERVICE_RESPONSE_HPP
#define CHAUM_SERVICE_RESPONSE_HPP

#include <string>
#include <string_view>
#include <vector>

#include "request.hpp"

namespace chaum_service {

namespace status {
inline constexpr unsigned ok = 200;
inline constexpr unsigned not_modified = 304;
inline constexpr unsigned bad_request = 400;
inline constexpr unsigned unauthorized = 401;
inline constexpr unsigned not_found = 404;
inline constexpr unsigned method_not_allowed = 405;
inline constexpr unsigned length_required = 411;
inline constexpr unsigned content_too_large = 413;
inline constexpr unsigned unsupported_media_type = 415;
inline constexpr unsigned header_fields_too_large = 431;
inline constexpr unsigned internal_error = 500;
inline constexpr unsigned unavailable = 503;
} // namespace status

struct response {
    unsigned status = status::ok;
    std::string content_type;
    std::vector<field> headers;
    std::string body;
    // A short snake_case reason (a metric label, so from a fixed set) for a
    // refusal; empty for an answer that is not one.
    std::string reason;

    // ok gives 200 with |body| of |content_type|.
    static response ok(std::string content_type, std::string body);
    // refuse gives |status| with the one-line text body |text| (a newline is
    // added), counted and logged under |reason|. WARNING: |text| goes to the
    // client and |reason| to the log and the metrics: neither may hold
    // anything taken from the request.
    static response refuse(unsigned status, std::string_view text, std::string_view reason);

    response &with_header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

} // namespace chaum_service

#endif
