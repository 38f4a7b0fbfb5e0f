// SPDX-License-Identifier: Apache-2.0
// What a token request asks of the signer once its own checks have passed,
// whatever its media type: the tokens the attester's quota counts, and the
// signing, which answers the request and says how many tokens it issued, so
// that the quota gets back those it did not.
#ifndef CHAUM_ISSUER_ISSUANCE_PLAN_HPP
#define CHAUM_ISSUER_ISSUANCE_PLAN_HPP

#include <cstdint>
#include <functional>
#include <variant>

#include "common/response.hpp"

namespace chaum_issuer {

inline constexpr unsigned unprocessable_content = 422;

struct issuance_plan {
    std::uint64_t tokens = 0;
    // Runs once the quota has taken |tokens|; |issued| receives how many
    // tokens the answer holds.
    std::function<chaum_service::response(std::uint64_t &issued)> sign;
};

// The refusal of a request's own checks, or its plan.
using checked_request = std::variant<chaum_service::response, issuance_plan>;

// The refusal of a request that does not parse.
chaum_service::response malformed_request();

// The refusal of a request whose signing failed with |code| (logged): the
// issuer's failure, not the client's.
chaum_service::response signing_failure(int code);

} // namespace chaum_issuer

#endif
