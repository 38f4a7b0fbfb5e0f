// SPDX-License-Identifier: Apache-2.0
// The token request handler: who vouches for the request, the checks before
// signing, the metadata policy and the quota, then the signature.
#include "token_request.hpp"

#include <algorithm>
#include <variant>

#include "attestation.hpp"
#include "batch_request.hpp"
#include "common/log.hpp"
#include "signer.hpp"

namespace chaum_issuer {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// The token type and the truncated key id come first in every request.
constexpr std::size_t request_prefix = 3;
// Takes a token request from attestation to signature. answer_token_request reads the published
// state and the time once, finds the attester when the state lists any, and passes them to issue.
// There the checks for the body's media type give a refusal or an issuance_plan; with a plan, the
// attester's quota is taken, the plan signs, and tokens not issued are given back. count then
// records the outcome for the attester. A refusal is itself a response, so a step that fails ends
// the request with its own answer.
constexpr unsigned too_many_requests = 429;
// A shared quota that cannot be reached is asked again this soon.
constexpr std::int64_t unavailable_retry_seconds = 1;

// Splits errors by whose fault they are: codes that the request's content can cause become
// bad-request answers with a reason, and the rest are logged and answered as the issuer's own
// failure.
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
    case VOPRF_ERR_ELEMENT:
        return svc::response::refuse(svc::status::bad_request,
                                     "blinded element not one of the group", "element_refused");
    case PRIVACYPASS_ERR_CUT:
    case PRIVACYPASS_ERR_EXTENDED:
    case PRIVACYPASS_ERR_FIELD:
    case PRIVACYPASS_ERR_BLINDED_SIZE:
    case PRIVACYPASS_ERR_EXTENSIONS:
        return malformed_request();
    default:
        return signing_failure(code);
    }
}

svc::response outside_policy(policy_verdict verdict) {
    // Indexed by the verdict's numeric value, so the order must follow policy_verdict; a verdict
    // added there without a text here would read past the end.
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
    // At least 1, since a wait of 0 would invite the client to retry at once.
    const std::string retry = std::to_string(std::max<std::int64_t>(d.retry_after, 1));
    switch (d.outcome) {
    case quota_outcome::over:
        return svc::response::refuse(too_many_requests, "over the attester's quota", "over_quota")
            .with_header("Retry-After", retry);
    case quota_outcome::clients_full:
        return svc::response::refuse(too_many_requests, "over the attester's quota",
                                     "quota_clients_full")
            .with_header("Retry-After", retry);
    // Covers unavailable. d.retry_after is not used, as the shared book leaves it at 0 in this
    // case.
    default:
        return svc::response::refuse(svc::status::unavailable, "quota unavailable",
                                     "quota_unavailable")
            .with_header("Retry-After", std::to_string(unavailable_retry_seconds));
    }
}

// What a POST's media type makes of its body.
enum class request_kind { single, amortized, generic };

// The kind of |r| by its one Content-Type, or the refusal.
std::variant<request_kind, svc::response> kind_of(const svc::request &r) {
    const svc::header_lookup content_type = r.header("Content-Type");
    // The media type decides how the body is read, so two headers are refused instead of one being
    // picked.
    if (content_type.count == svc::header_count::many)
        return svc::response::refuse(svc::status::bad_request, "two Content-Type headers",
                                     "two_content_types");
    if (content_type.count == svc::header_count::one) {
        if (svc::media_type_is(content_type.value, request_media_type))
            return request_kind::single;
        if (svc::media_type_is(content_type.value, amortized_request_media_type))
            return request_kind::amortized;
        if (svc::media_type_is(content_type.value, generic_request_media_type))
            return request_kind::generic;
    }
    // A request with no Content-Type ends here too, like one with an unknown type.
    return svc::response::refuse(svc::status::unsupported_media_type,
                                 "expected application/private-token-request", "wrong_media_type");
}

// The checks of a TokenRequest itself: its type and key id; the refusal, or
// none with |key| set.
std::optional<svc::response> check_request(const svc::request &r, signer &mine,
                                           const issuer_key *&key) {
    const std::string &body = r.body();
    // Must come before bytes 0 to 2 are read below.
    if (body.size() < request_prefix)
        return malformed_request();
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    // The type is sent high byte first: 0xDA then 0x7A gives 0xDA00 | 0x7A = 0xDA7A.
    const auto type = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    // Tested before the key lookup, so that a client can tell a type not served from a key id not
    // known, as after a key change.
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
    // A null policy lets all extensions through; load_published gives that together with 0xDA7A
    // keys only under any_metadata.
    if (policy == nullptr || type != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        return std::nullopt;
    const std::string &body = r.body();
    const chaum::result<pp::token_request> parsed = pp::token_request::parse(
        {reinterpret_cast<const unsigned char *>(body.data()), body.size()});
    // The extensions are optional in the parsed request and are dereferenced below, so their
    // absence has to be refused first.
    if (!parsed || !parsed.value().extensions)
        return malformed_request();
    const policy_verdict verdict = decide(*policy, *parsed.value().extensions, now);
    if (verdict != policy_verdict::allowed)
        return outside_policy(verdict);
    return std::nullopt;
}

svc::response sign(const svc::request &r, signer &mine, const issuer_key &key,
                   std::uint64_t &issued) {
    const std::string &body = r.body();
    chaum::result<chaum::bytes> answer = mine.answer(
        key.file.token_type, {reinterpret_cast<const unsigned char *>(body.data()), body.size()});
    if (!answer)
        return refusal_of(answer.error().code);
    // Counted after the signature succeeded. issued stays as the caller set it on failure, which
    // is how issue learns what to give back.
    key.issued->add(tokens_per_request);
    issued = tokens_per_request;
    const chaum::bytes &out = answer.value();
    // The answer belongs to one blinded request, so caches are told not to keep it.
    return svc::response::ok(std::string(response_media_type), std::string(out.begin(), out.end()))
        .with_header("Cache-Control", "no-store");
}

// The checks of a TokenRequest, and the plan of its one token.
checked_request check_single(const svc::request &r, signer &mine, const published &state,
                             std::int64_t now) {
    const issuer_key *key = nullptr;
    if (std::optional<svc::response> refused = check_request(r, mine, key))
        return *refused;
    if (std::optional<svc::response> refused =
            check_policy(r, key->file.token_type, state.policy.get(), now))
        return *refused;
    // The request and signer are captured by reference, but key by value, because the local
    // pointer is gone when the plan runs. The plan must be signed before the signer's next
    // rebuild, which may free the key set that key points into; issue does so at once.
    return issuance_plan{tokens_per_request, [&r, &mine, key](std::uint64_t &issued) {
                             return sign(r, mine, *key, issued);
                         }};
}

// What became of a request: the answer, the tokens it asked for and those
// it got.
struct outcome {
    svc::response answer;
    // Refusals made before a plan exists count as one token, as the number asked for is not known
    // yet.
    std::uint64_t asked = tokens_per_request;
    std::uint64_t issued = 0;
};

// The request's own checks, by its media type.
checked_request check(const svc::request &r, request_kind kind, signer &mine,
                      const issuance &context, const published &state, std::int64_t now) {
    switch (kind) {
    case request_kind::amortized:
        // Amortized batches are of types 0x0001 and 0x0005, which the 0xDA7A policy does not
        // concern, so they are checked without the state or the time.
        return check_amortized(r, mine, context.max_batch);
    case request_kind::generic:
        return check_generic(r, mine, state, context.max_batch, now);
    case request_kind::single:
        break;
    }
    return check_single(r, mine, state, now);
}

outcome issue(const svc::request &r, const issuance &context, const published &state,
              const attestation &vouched, std::int64_t now) {
    auto *mine = static_cast<signer *>(r.worker());
    // Has to come before the checks, which look types and keys up in the signer's own set. The
    // cast above relies on the server having been given signers as its worker states.
    if (mine == nullptr || !mine->current(*context.published))
        return {svc::response::refuse(svc::status::unavailable, "signer unavailable", "no_signer")
                    .with_header("Retry-After", "1")};
    std::variant<request_kind, svc::response> kind = kind_of(r);
    if (svc::response *refused = std::get_if<svc::response>(&kind))
        return {std::move(*refused)};
    checked_request checked = check(r, std::get<request_kind>(kind), *mine, context, state, now);
    if (svc::response *refused = std::get_if<svc::response>(&checked))
        return {std::move(*refused)};
    const issuance_plan &plan = std::get<issuance_plan>(checked);
    // From here asked is the plan's real number, so a quota refusal is counted for the whole
    // batch.
    outcome out{{}, plan.tokens};
    // No attester at this point means open issuance, since an unattested request was refused
    // earlier when attesters are configured. There is no quota to take.
    if (vouched.who == nullptr) {
        out.answer = plan.sign(out.issued);
        return out;
    }
    const attester &who = *vouched.who;
    // Without this, all clients the attester left unnamed would share one count under the empty
    // key.
    if (who.quota.limited() && who.quota.tokens_per_client > 0 && vouched.client.empty()) {
        out.answer =
            svc::response::refuse(svc::status::bad_request,
                                  "the attester named no client (Chaum-Client)", "no_client_key");
        return out;
    }
    // Taken before signing, so that requests running at once cannot all pass the check and
    // together exceed the limit.
    const quota_decision taken = context.quota->take(who, vouched.client, plan.tokens, now);
    if (taken.outcome != quota_outcome::taken) {
        out.answer = refusal_of(taken);
        return out;
    }
    out.answer = plan.sign(out.issued);
    // Covers a failed signature and a batch signed in part: of 10 tokens with 7 issued, 3 go back.
    // The same now is passed as to take, so that both name the same window.
    if (out.issued < plan.tokens)
        context.quota->give_back(who, vouched.client, plan.tokens - out.issued, now);
    return out;
}

// The attester's counts of an outcome: the tokens issued, and the rest
// refused or over its quota.
void count(attester_metrics &metrics, const attester &who, const outcome &done) {
    // In the flow through issue, the quota refusals are what carries this status, so it marks them
    // without a further field. A store out of reach answers with another status and counts as
    // refused.
    if (done.answer.status == too_many_requests) {
        metrics.count(who, attester_outcome::over_quota, done.asked);
        return;
    }
    // A partly signed batch is counted on both sides: 10 asked and 7 issued add 7 to issued and 3
    // to refused.
    if (done.issued > 0)
        metrics.count(who, attester_outcome::issued, done.issued);
    if (done.issued < done.asked)
        metrics.count(who, attester_outcome::refused, done.asked - done.issued);
}

} // namespace

svc::response malformed_request() {
    return svc::response::refuse(svc::status::bad_request, "malformed token request",
                                 "malformed_request");
}

// The library's message goes to the log; the client gets a fixed text that tells nothing of the
// cause.
svc::response signing_failure(int code) {
    svc::log::error(std::string("signing failed: ") + privacypass_error_message(code));
    return svc::response::refuse(svc::status::internal_error, "signing failed", "signing_failed");
}

svc::response answer_token_request(const svc::request &r, const issuance &context) {
    // Held to the end of the call: vouched.who points into this state's attesters, and a reload
    // may replace the published state meanwhile.
    const std::shared_ptr<const published> state = context.published->current();
    // One reading serves the attestation, the policy and the quota, so they cannot disagree about
    // the time.
    const std::int64_t now = context.now();
    attestation vouched;
    if (state->attesters != nullptr) {
        vouched = attest(attestation_input_of(r), *state->attesters, now);
        // Returns before count, as there is no attester to count the refusal under.
        if (vouched.who == nullptr)
            return unattested(vouched.failure);
    }
    outcome done = issue(r, context, *state, vouched, now);
    if (vouched.who != nullptr)
        count(*context.metrics, *vouched.who, done);
    // The move is spelled out because a member of a local variable is not moved by a plain return.
    return std::move(done.answer);
}

} // namespace chaum_issuer
