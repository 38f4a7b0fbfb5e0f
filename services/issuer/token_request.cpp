// SPDX-License-Identifier: Apache-2.0
// The token request handler: who vouches for the request, the checks before
// signing, the metadata policy and the quota, then the signature.
#include "token_request.hpp"

#include <algorithm>

#include "attestation.hpp"
#include "common/log.hpp"
#include "signer.hpp"

namespace chaum_issuer {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// The token type and the truncated key id come first in every request.
constexpr std::size_t request_prefix = 3;
constexpr unsigned unprocessable_content = 422;
constexpr unsigned too_many_requests = 429;
// A shared quota that cannot be reached is asked again this soon.
constexpr std::int64_t unavailable_retry_seconds = 1;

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

svc::response outside_policy(policy_verdict verdict) {
    static constexpr const char *reasons[] = {
        "",
        "malformed_extensions",
        "extension_type_not_allowed",
        "extension_value_not_allowed",
        "extension_expiry_out_of_range",
        "extension_type_repeated",
        "extension_required_missing",
    };
    return svc::response::refuse(unprocessable_content, "extensions outside the issuance policy",
                                 reasons[static_cast<int>(verdict)]);
}

svc::response refusal_of(const quota_decision &d) {
    const std::string retry = std::to_string(std::max<std::int64_t>(d.retry_after, 1));
    switch (d.outcome) {
    case quota_outcome::over:
        return svc::response::refuse(too_many_requests, "over the attester's quota", "over_quota")
            .with_header("Retry-After", retry);
    case quota_outcome::clients_full:
        return svc::response::refuse(too_many_requests, "over the attester's quota",
                                     "quota_clients_full")
            .with_header("Retry-After", retry);
    default:
        return svc::response::refuse(svc::status::unavailable, "quota unavailable",
                                     "quota_unavailable")
            .with_header("Retry-After", std::to_string(unavailable_retry_seconds));
    }
}

// The checks of the request itself: its media type, then its type and key
// id; the refusal, or none with |key| set.
std::optional<svc::response> check_request(const svc::request &r, signer &mine,
                                           const issuer_key *&key) {
    const svc::header_lookup content_type = r.header("Content-Type");
    if (content_type.count == svc::header_count::many)
        return svc::response::refuse(svc::status::bad_request, "two Content-Type headers",
                                     "two_content_types");
    if (content_type.count == svc::header_count::none ||
        !svc::media_type_is(content_type.value, request_media_type))
        return svc::response::refuse(svc::status::unsupported_media_type,
                                     "expected application/private-token-request",
                                     "wrong_media_type");
    const std::string &body = r.body();
    if (body.size() < request_prefix)
        return malformed();
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    const auto type = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    if (!mine.keys().serves(type))
        return refusal_of(PRIVACYPASS_ERR_TOKEN_TYPE);
    key = mine.keys().find(type, bytes[2]);
    if (key == nullptr)
        return refusal_of(PRIVACYPASS_ERR_KEY_ID);
    return std::nullopt;
}

// Whether the request's extensions are the policy's to sign; the refusal
// when not.
std::optional<svc::response> check_policy(const svc::request &r, std::uint16_t type,
                                          const metadata_policy *policy, std::int64_t now) {
    if (policy == nullptr || type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        return std::nullopt;
    const std::string &body = r.body();
    const chaum::result<pp::token_request> parsed = pp::token_request::parse(
        {reinterpret_cast<const unsigned char *>(body.data()), body.size()});
    if (!parsed || !parsed.value().extensions)
        return malformed();
    const policy_verdict verdict = decide(*policy, *parsed.value().extensions, now);
    if (verdict != policy_verdict::allowed)
        return outside_policy(verdict);
    return std::nullopt;
}

svc::response sign(const svc::request &r, signer &mine, const issuer_key &key) {
    const std::string &body = r.body();
    chaum::result<chaum::bytes> answer = mine.answer(
        key.file.token_type, {reinterpret_cast<const unsigned char *>(body.data()), body.size()});
    if (!answer)
        return refusal_of(answer.error().code);
    key.issued->add(tokens_per_request);
    const chaum::bytes &out = answer.value();
    return svc::response::ok(std::string(response_media_type), std::string(out.begin(), out.end()))
        .with_header("Cache-Control", "no-store");
}

svc::response issue(const svc::request &r, const issuance &context, const published &state,
                    const attestation &vouched, std::int64_t now) {
    auto *mine = static_cast<signer *>(r.worker());
    if (mine == nullptr || !mine->current(*context.published))
        return svc::response::refuse(svc::status::unavailable, "signer unavailable", "no_signer")
            .with_header("Retry-After", "1");
    const issuer_key *key = nullptr;
    if (std::optional<svc::response> refused = check_request(r, *mine, key))
        return *refused;
    if (std::optional<svc::response> refused =
            check_policy(r, key->file.token_type, state.policy.get(), now))
        return *refused;
    if (vouched.who == nullptr)
        return sign(r, *mine, *key);
    const attester &who = *vouched.who;
    if (who.quota.limited() && who.quota.tokens_per_client > 0 && vouched.client.empty())
        return svc::response::refuse(svc::status::bad_request,
                                     "the attester named no client (Chaum-Client)",
                                     "no_client_key");
    const quota_decision taken = context.quota->take(who, vouched.client, tokens_per_request, now);
    if (taken.outcome != quota_outcome::taken)
        return refusal_of(taken);
    svc::response signed_answer = sign(r, *mine, *key);
    if (signed_answer.status != svc::status::ok)
        context.quota->give_back(who, vouched.client, tokens_per_request, now);
    return signed_answer;
}

attester_outcome outcome_of(const svc::response &answer) {
    if (answer.status == svc::status::ok)
        return attester_outcome::issued;
    return answer.status == too_many_requests ? attester_outcome::over_quota
                                              : attester_outcome::refused;
}

} // namespace

svc::response answer_token_request(const svc::request &r, const issuance &context) {
    const std::shared_ptr<const published> state = context.published->current();
    const std::int64_t now = context.now();
    attestation vouched;
    if (state->attesters != nullptr) {
        vouched = attest(attestation_input_of(r), *state->attesters, now);
        if (vouched.who == nullptr)
            return unattested(vouched.failure);
    }
    svc::response answer = issue(r, context, *state, vouched, now);
    if (vouched.who != nullptr)
        context.metrics->count(*vouched.who, outcome_of(answer), tokens_per_request);
    return answer;
}

} // namespace chaum_issuer
