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
//   503  with Retry-After when there are no issuer keys yet, or the store
//        cannot be reached or gives no verdict within --store-deadline:
//        the gate never lets a token through unrecorded.
//   500  the redemption context header twice (the proxy's fault).
// The redemption context is empty, or with --redemption-context-header the
// SHA-256 of that header's value (of the empty text without one).
//
// Every answer but a valid token's is given on the worker thread, without
// the store; a valid token goes to the store's committer and the worker
// thread moves on, its answer sent from the committer's thread with the
// token's verdict (the route is deferred, common/reply.hpp).
#ifndef CHAUM_ORIGIN_GATE_HPP
#define CHAUM_ORIGIN_GATE_HPP

#include <chaum/privacypass.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/metrics.hpp"
#include "common/reply.hpp"
#include "common/request.hpp"
#include "common/response.hpp"
#include "key_book.hpp"
#include "redeemer.hpp"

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

// answer_gate answers |r| through |answer|: at once, or once |store| has
// the token's verdict. |config|, |keys| and |store| outlive every answer.
void answer_gate(const chaum_service::request &r, chaum_service::reply answer,
                 const gate_config &config, const key_snapshot &keys, redeemer &store);

// store_unavailable is the 503 of a token without a verdict, which is also
// the route's answer at its deadline.
chaum_service::response store_unavailable(const gate_config &config);

} // namespace chaum_origin

#endif
