// SPDX-License-Identifier: Apache-2.0
// POST to the request URI, by its media type: a TokenRequest (0x0001,
// 0x0002, 0x0005) or ExtendedTokenRequest (0xDA7A) as
// application/private-token-request, answered 200 with the TokenResponse as
// application/private-token-response; or a batch (batch_request.hpp). Signed
// on the worker thread's own signer. In order, each refusal one text line and
// nothing signed:
//   401  no trusted attester vouches for it (attestation.hpp), with
//        WWW-Authenticate; 400 for a malformed Chaum-Client;
//   415  no or another Content-Type;
//   400  two Content-Type headers, a request cut, extended or otherwise
//        malformed, a token type no key serves, a truncated key id of no
//        key, a blinded message not below the modulus or no element of the
//        group; an attester whose quota counts clients that named none;
//   422  0xDA7A extensions outside the metadata policy; a batch refused as
//        batch_request.hpp says;
//   429  over the attester's quota, with Retry-After;
//   503  the worker has no signer (memory), or the shared quota cannot be
//        reached, with Retry-After;
//   500  signing failed.
// Without attesters (open issuance) the first and the quota do not apply.
// The quota counts tokens: a batch of N takes N, and gets back those of its
// entries left absent.
#ifndef CHAUM_ISSUER_TOKEN_REQUEST_HPP
#define CHAUM_ISSUER_TOKEN_REQUEST_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "attester_metrics.hpp"
#include "common/request.hpp"
#include "common/response.hpp"
#include "published.hpp"
#include "quota.hpp"

namespace chaum_issuer {

inline constexpr std::string_view request_media_type = "application/private-token-request";
inline constexpr std::string_view response_media_type = "application/private-token-response";

// Tokens one request asks for: one TokenRequest is one token, and a request
// refused before its tokens are known counts as one.
inline constexpr std::uint64_t tokens_per_request = 1;

// What the handler works with; everything outlives the server.
struct issuance {
    const published_snapshot *published = nullptr;
    quota_book *quota = nullptr;
    attester_metrics *metrics = nullptr;
    std::function<std::int64_t()> now; // Unix seconds
    // The most tokens of one batch (--max-batch).
    std::size_t max_batch = PRIVACYPASS_DEFAULT_MAX_BATCH;
};

chaum_service::response answer_token_request(const chaum_service::request &r,
                                             const issuance &context);

} // namespace chaum_issuer

#endif
