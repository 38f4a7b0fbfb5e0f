// SPDX-License-Identifier: Apache-2.0
// The issuer directory (RFC 9578, section 4) at
// /.well-known/private-token-issuer-directory:
//   {"issuer-request-uri": "/token-request",
//    "token-keys": [{"token-type": 2, "token-key": "MIIB...", "not-before": 1767225600}]}
// served as application/private-token-issuer-directory with Cache-Control
// max-age and a strong ETag of its bytes; a GET whose If-None-Match names
// that ETag (or *) gets 304 without a body.
#ifndef CHAUM_ISSUER_DIRECTORY_HPP
#define CHAUM_ISSUER_DIRECTORY_HPP

#include <string>
#include <string_view>

#include "common/request.hpp"
#include "common/response.hpp"
#include "key_set.hpp"

namespace chaum_issuer {

inline constexpr std::string_view directory_path = "/.well-known/private-token-issuer-directory";
inline constexpr std::string_view directory_media_type =
    "application/private-token-issuer-directory";

struct directory_document {
    std::string body;
    std::string etag; // quoted, as the header carries it
};

// make_directory writes the directory of |keys| with |request_uri|, keys in
// the set's order.
directory_document make_directory(const key_set &keys, const std::string &request_uri);

// serve_directory answers |r| with |document|, cacheable for |max_age|
// seconds.
chaum_service::response serve_directory(const chaum_service::request &r,
                                        const directory_document &document, unsigned max_age);

} // namespace chaum_issuer

#endif
