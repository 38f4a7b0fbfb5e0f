// SPDX-License-Identifier: Apache-2.0
// The gate a proxy's subrequest asks (nginx auth_request, or any proxy's
// forward authentication), on /auth with any method:
//   200  a valid token of an accepted key, answering this origin's
//        challenge, spent now for the first time;
//   401  with WWW-Authenticate: PrivateToken, one challenge per token type
//        (the issuer name, the redemption context, the origin info, the
//        type's current token key and max-age), for every request without
//        such a token: none, two Authorization headers, a malformed value,
//        more than one token, a token of a type not challenged for, of an
//        unknown key, of another challenge, that does not verify, that was
//        spent before, or whose key the store has retired;
//   503  with Retry-After when there are no issuer keys yet or the store
//        cannot be reached: the gate never lets a token through unrecorded.
//   500  the redemption context header twice (the proxy's fault).
// The redemption context is empty, or with --redemption-context-header the
// SHA-256 of that header's value (of the empty text without one).
#ifndef CHAUM_ORIGIN_GATE_HPP
#define CHAUM_ORIGIN_GATE_HPP

#include <chaum/privacypass.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/metrics.hpp"
#include "common/request.hpp"
#include "common/response.hpp"
#include "key_book.hpp"

namespace chaum_origin {

struct gate_config {
    chaum::bytes issuer_name;
    chaum::bytes origin_info;
    std::vector<std::uint16_t> types; // empty: every type of the keys
    long max_age = 60;
    std::string context_header; // empty: the empty redemption context
    std::string retry_after;
    // chaum_origin_tokens_total, for tokens of keys not in the set
    // (key="other").
    chaum_service::metrics::counter_family *tokens = nullptr;
};

chaum_service::response answer_gate(const chaum_service::request &r, const gate_config &config,
                                    const key_snapshot &keys);

} // namespace chaum_origin

#endif
