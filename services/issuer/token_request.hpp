// SPDX-License-Identifier: Apache-2.0
// POST to the request URI: a TokenRequest (0x0002) or ExtendedTokenRequest
// (0xDA7A) as application/private-token-request, answered 200 with the
// TokenResponse as application/private-token-response, signed on the
// worker thread's own signer. Refusals, each one text line:
//   415  no or another Content-Type;
//   400  two Content-Type headers, a request cut, extended or otherwise
//        malformed, a token type no key serves, a truncated key id of no
//        key, a blinded message not below the modulus;
//   503  the worker has no signer (memory), with Retry-After;
//   500  signing failed.
#ifndef CHAUM_ISSUER_TOKEN_REQUEST_HPP
#define CHAUM_ISSUER_TOKEN_REQUEST_HPP

#include <string_view>

#include "common/request.hpp"
#include "common/response.hpp"
#include "published.hpp"

namespace chaum_issuer {

inline constexpr std::string_view request_media_type = "application/private-token-request";
inline constexpr std::string_view response_media_type = "application/private-token-response";

chaum_service::response answer_token_request(const chaum_service::request &r,
                                             const published_snapshot &published);

} // namespace chaum_issuer

#endif
