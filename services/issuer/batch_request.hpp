// SPDX-License-Identifier: Apache-2.0
// The batches of draft-ietf-privacypass-batched-tokens, each POSTed to the
// request URI under its own media type and checked before anything is
// signed:
//
//   application/private-token-amortized-batch-request: an
//     AmortizedBatchTokenRequest of 0x0001 or 0x0005, N elements under one
//     key, answered 200 with the AmortizedBatchTokenResponse (one proof for
//     all N) as application/private-token-amortized-batch-response. 400 for
//     a request cut, extended or of a length not in its shortest form; 422
//     for a token type not served, a truncated key id of no key, more than
//     --max-batch elements, or any element that is not one of the group.
//   application/private-token-generic-batch-request: a
//     GenericBatchTokenRequest of single requests of any types, each
//     answered as a TokenRequest alone would be, or left absent (no key of
//     its id, a blinded message refused, 0xDA7A extensions outside the
//     metadata policy), as application/private-token-generic-batch-response:
//     200 when all are answered, 206 when some are (the draft's partial
//     case), 400 when none is. 400 for a batch cut or extended; 422 for an
//     entry of a token type not served here, or more than --max-batch
//     entries.
//
// Either counts N tokens against the attester's quota.
#ifndef CHAUM_ISSUER_BATCH_REQUEST_HPP
#define CHAUM_ISSUER_BATCH_REQUEST_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/request.hpp"
#include "issuance_plan.hpp"
#include "published.hpp"
#include "signer.hpp"

namespace chaum_issuer {

inline constexpr std::string_view amortized_request_media_type =
    "application/private-token-amortized-batch-request";
inline constexpr std::string_view amortized_response_media_type =
    "application/private-token-amortized-batch-response";
inline constexpr std::string_view generic_request_media_type =
    "application/private-token-generic-batch-request";
inline constexpr std::string_view generic_response_media_type =
    "application/private-token-generic-batch-response";

// check_amortized checks the AmortizedBatchTokenRequest of |r| against the
// keys of |mine| (current) and |max_batch|.
checked_request check_amortized(const chaum_service::request &r, signer &mine,
                                std::size_t max_batch);

// check_generic checks the GenericBatchTokenRequest of |r| against
// |max_batch|; its plan answers each entry with the keys of |mine| under
// the metadata policy of |state| at |now|.
checked_request check_generic(const chaum_service::request &r, signer &mine, const published &state,
                              std::size_t max_batch, std::int64_t now);

} // namespace chaum_issuer

#endif
