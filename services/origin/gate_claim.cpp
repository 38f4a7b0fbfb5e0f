// SPDX-License-Identifier: Apache-2.0
#include "gate_claim.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace chaum_origin {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// Turns the raw headers of a request into what the gate checks: a redemption context and a token
// claim. redemption_context() hashes the configured header, so the context has a fixed length
// whatever the value's; claim_of() narrows the Authorization header step by step to one token and
// its key, stopping at the first refusal. Neither keeps state or verifies a signature.
std::optional<chaum::bytes> redemption_context(bool configured, const svc::header_lookup &header) {
    if (!configured)
        return chaum::bytes();
    if (header.count == svc::header_count::many)
        return std::nullopt;
    chaum::bytes digest(PRIVACYPASS_REDEMPTION_CONTEXT_LEN);
    unsigned int len = 0;
    if (EVP_Digest(header.value.data(), header.value.size(), digest.data(), &len, EVP_sha256(),
                   nullptr) != 1)
        return std::nullopt;
    return digest;
}

token_claim claim_of(const svc::header_lookup &authorization,
                     const std::vector<std::uint16_t> &types, const issuer_keys &keys) {
    token_claim out;
    if (authorization.count != svc::header_count::one) {
        out.refusal = authorization.count == svc::header_count::none
                          ? claim_refusal::no_token
                          : claim_refusal::two_authorizations;
        return out;
    }
    chaum::result<std::vector<pp::credential>> parsed =
        pp::parse_authorization(authorization.value);
    if (!parsed) {
        // A missing credential counts as no token, so the client is asked for one instead of being
        // told its header is malformed.
        out.refusal = parsed.error().code == PRIVACYPASS_ERR_MISSING
                          ? claim_refusal::no_token
                          : claim_refusal::malformed_authorization;
        return out;
    }
    if (parsed.value().size() != 1) {
        out.refusal = claim_refusal::many_tokens;
        return out;
    }
    out.credential = std::move(parsed.value()[0]);
    const chaum::bytes &token = out.credential.token;
    // Guards the two reads below, which would run past a shorter token.
    if (token.size() < token_type_len) {
        out.refusal = claim_refusal::malformed_token;
        return out;
    }
    // The type is big-endian: bytes 0xDA 0x7A give 0xDA7A.
    out.type = static_cast<std::uint16_t>(token[0] << 8 | token[1]);
    // A type not served has no length to check: it is refused as a type.
    const std::optional<privacypass_type_sizes> sizes =
        pp::sizes_of(static_cast<pp::token_type>(out.type));
    if (sizes && token.size() != sizes->token_len) {
        out.refusal = claim_refusal::malformed_token;
        return out;
    }
    if (std::find(types.begin(), types.end(), out.type) == types.end()) {
        out.refusal = claim_refusal::token_type;
        return out;
    }
    // find() gets a bare pointer and no length, so the length check has to come before it.
    const accepted_key *key = keys.find(token.data() + key_id_offset);
    // A key id that matches a key of another type is refused just like an unknown one.
    if (key == nullptr || key->type != out.type) {
        out.refusal = claim_refusal::unknown_key;
        return out;
    }
    out.key = key;
    return out;
}

} // namespace chaum_origin
