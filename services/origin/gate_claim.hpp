// SPDX-License-Identifier: Apache-2.0
// What the gate reads of a request before any signature is checked: the
// redemption context from the proxy's context header, and from the
// Authorization header the one token, with its length, type and key id
// checked against the keys. No server is needed (the fuzz harnesses call
// these on any bytes); gate.cpp answers what they find.
#ifndef CHAUM_ORIGIN_GATE_CLAIM_HPP
#define CHAUM_ORIGIN_GATE_CLAIM_HPP

#include <chaum/privacypass.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/request.hpp"
#include "issuer_keys.hpp"

namespace chaum_origin {

// A token's first field, its type.
inline constexpr std::size_t token_type_len = 2;
// Where a token names its key, in every type: after the type, the nonce and
// the digest.
inline constexpr std::size_t key_id_offset =
    token_type_len + PRIVACYPASS_NONCE_LEN + PRIVACYPASS_DIGEST_LEN;

// redemption_context gives the context of a request: empty when no context
// header is |configured|, else SHA-256 of the header's value (of the empty
// text without one); nullopt for a header sent twice (the proxy's fault) or
// a digest that failed.
std::optional<chaum::bytes> redemption_context(bool configured,
                                               const chaum_service::header_lookup &header);

// Why a request's token is refused before its signature is checked.
enum class claim_refusal {
    none,
    no_token, // no Authorization, or one of another scheme
    two_authorizations,
    malformed_authorization,
    many_tokens,
    malformed_token, // shorter than a type, or not its type's length
    token_type,      // a type not challenged for
    unknown_key,     // no key of |keys| has its key id and type
};

struct token_claim {
    claim_refusal refusal = claim_refusal::none;
    chaum::privacypass::credential credential; // the one credential, when read
    std::uint16_t type = 0;                    // the token's type, when it has one
    const accepted_key *key = nullptr;         // a key of |keys|, when refusal is none
};

// claim_of reads the Authorization header |authorization| against the
// challenged |types| and the accepted |keys|: refusal none, with the key
// that has the token's key id and type, or why not.
token_claim claim_of(const chaum_service::header_lookup &authorization,
                     const std::vector<std::uint16_t> &types, const issuer_keys &keys);

} // namespace chaum_origin

#endif
