// SPDX-License-Identifier: Apache-2.0
// The checks on a request's head, made once its headers are in and before
// any byte of its body is read: the request target as sent, the size of the
// head, Host, and how the body is framed. Pure functions on plain values
// (the HTTP library hands over the parts), so that a fuzz harness can call
// them.
//
// The refusals, in the order they are checked:
//   400 bad_target        a target with a space or a control byte
//   431 headers_too_large a request line and headers over the limit
//   400 no_host           an HTTP/1.1 request without Host
//   400 two_hosts         more than one Host
//   411 length_required   a Transfer-Encoding header: a body must declare its
//                         length, so that its limit is known before it is read
//   400 bad_content_length more than one Content-Length, or one that is not
//                         a decimal number that fits
#ifndef CHAUM_SERVICE_HEAD_HPP
#define CHAUM_SERVICE_HEAD_HPP

#include <cstddef>
#include <string_view>
#include <vector>

#include "fields.hpp"

namespace chaum_service {

struct head_check {
    unsigned status = 0;      // 0: the request goes on to routing
    std::string_view text;    // the refusal's text line (static)
    std::string_view reason;  // its metric reason (static)
    std::size_t declared = 0; // the body's declared length when status is 0
};

// target_is_valid tells whether a request target as sent (before
// percent-decoding) holds no space, control byte or DEL.
bool target_is_valid(std::string_view target);

// parse_content_length reads a Content-Length value: decimal digits only,
// no sign or space, within size_t; false otherwise.
bool parse_content_length(std::string_view text, std::size_t &length);

// check_head checks a head whose target was |target_ok|, of |head_bytes|
// bytes (request line and headers) against |max_head_bytes|, with the
// request line's |version| ("HTTP/1.1") and its |headers|, and gives the
// first refusal above or, with status 0, the declared body length.
head_check check_head(bool target_ok, std::size_t head_bytes, std::size_t max_head_bytes,
                      std::string_view version, const std::vector<field> &headers);

} // namespace chaum_service

#endif
