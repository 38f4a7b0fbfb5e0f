// SPDX-License-Identifier: Apache-2.0
// What fetch keeps of an answer's header lines as they arrive, apart from
// the HTTP client so that a fuzzer can feed it: the reason phrase of the
// last status line, the WWW-Authenticate fields of the last answer (an
// interim answer's start over), joined as one list value and bounded, and
// its Content-Type.
#ifndef CHAUM_TOKEN_RESPONSE_HEADERS_HPP
#define CHAUM_TOKEN_RESPONSE_HEADERS_HPP

#include <cstddef>
#include <string_view>

#include "http_client.hpp"

namespace chaum_token {

// The longest list of challenges kept: more than any header parser takes.
inline constexpr std::size_t max_challenges_len = 1 << 17;

// take_header_line reads one header line of an answer, as received (its
// line end included), into |answer|.
void take_header_line(std::string_view line, http_answer &answer);

} // namespace chaum_token

#endif
