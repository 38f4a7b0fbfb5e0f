// SPDX-License-Identifier: Apache-2.0
// The token request handler: the checks before signing, then the signature.
#include "token_request.hpp"

#include "common/log.hpp"
#include "signer.hpp"

namespace chaum_issuer {

namespace {

namespace svc = chaum_service;

// The token type and the truncated key id come first in every request.
constexpr std::size_t request_prefix = 3;

svc::response malformed() {
    return svc::response::refuse(svc::status::bad_request, "malformed token request",
                                 "malformed_request");
}

svc::response refusal_of(int code) {
    switch (code) {
    case PRIVACYPASS_ERR_TOKEN_TYPE:
        return svc::response::refuse(svc::status::bad_request, "token type not served",
                                     "token_type");
    case PRIVACYPASS_ERR_KEY_ID:
        return svc::response::refuse(svc::status::bad_request, "unknown token key", "unknown_key");
    case PRIVACYPASS_ERR_BLINDED_RANGE:
        return svc::response::refuse(svc::status::bad_request, "blinded message out of range",
                                     "blinded_out_of_range");
    case PRIVACYPASS_ERR_CUT:
    case PRIVACYPASS_ERR_EXTENDED:
    case PRIVACYPASS_ERR_FIELD:
    case PRIVACYPASS_ERR_BLINDED_SIZE:
    case PRIVACYPASS_ERR_EXTENSIONS:
        return malformed();
    default:
        svc::log::error(std::string("signing failed: ") + privacypass_error_message(code));
        return svc::response::refuse(svc::status::internal_error, "signing failed",
                                     "signing_failed");
    }
}

} // namespace

svc::response answer_token_request(const svc::request &r, const published_snapshot &published) {
    const svc::header_lookup content_type = r.header("Content-Type");
    if (content_type.count == svc::header_count::many)
        return svc::response::refuse(svc::status::bad_request, "two Content-Type headers",
                                     "two_content_types");
    if (content_type.count == svc::header_count::none ||
        !svc::media_type_is(content_type.value, request_media_type))
        return svc::response::refuse(svc::status::unsupported_media_type,
                                     "expected application/private-token-request",
                                     "wrong_media_type");
    auto *mine = static_cast<signer *>(r.worker());
    if (mine == nullptr || !mine->current(published))
        return svc::response::refuse(svc::status::unavailable, "signer unavailable", "no_signer")
            .with_header("Retry-After", "1");
    const std::string &body = r.body();
    if (body.size() < request_prefix)
        return malformed();
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    const auto type = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    if (!mine->keys().serves(type))
        return refusal_of(PRIVACYPASS_ERR_TOKEN_TYPE);
    const issuer_key *key = mine->keys().find(type, bytes[2]);
    if (key == nullptr)
        return refusal_of(PRIVACYPASS_ERR_KEY_ID);
    chaum::result<chaum::bytes> answer = mine->answer(type, {bytes, body.size()});
    if (!answer)
        return refusal_of(answer.error().code);
    key->issued->add();
    const chaum::bytes &out = answer.value();
    return svc::response::ok(std::string(response_media_type), std::string(out.begin(), out.end()))
        .with_header("Cache-Control", "no-store");
}

} // namespace chaum_issuer
