// SPDX-License-Identifier: Apache-2.0
// The gate: the token from the Authorization header, checked, then spent
// through the store's committer.
#include "gate.hpp"

#include <ctime>

#include "common/key_file.hpp"
#include "gate_claim.hpp"
#include "verifier.hpp"

namespace chaum_origin {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// What a request's challenges are made of.
struct challenge_inputs {
    // References, not copies: whoever builds this keeps both alive while it is used.
    // pending_answer does so through its own pointers.
    const gate_config &config;
    const issuer_keys &keys;
    chaum::bytes context;
};

// Used both to offer challenges and to judge the token's type in claim_of(), so a client is held
// to the same list it was offered.
std::vector<std::uint16_t> types_of(const challenge_inputs &in) {
    return in.config.types.empty() ? in.keys.types() : in.config.types;
}

// Built only from the configuration, the type and the context, so that checking a token can
// rebuild the challenge it answers; nothing is stored per challenge. Empty bytes mean the encoding
// failed.
chaum::bytes challenge_of(const challenge_inputs &in, std::uint16_t type) {
    const pp::challenge c{type, in.config.issuer_name, in.context, in.config.origin_info};
    chaum::result<chaum::bytes> encoded = c.encode();
    return encoded ? std::move(encoded).value() : chaum::bytes();
}

svc::response unavailable(const gate_config &config, std::string_view text,
                          std::string_view reason) {
    return svc::response::refuse(svc::status::unavailable, text, reason)
        .with_header("Retry-After", config.retry_after);
}

// 401 with a fresh challenge of every type, under |text| and |reason|.
svc::response challenge(const challenge_inputs &in, std::string_view text,
                        std::string_view reason) {
    const std::int64_t now = std::time(nullptr);
    std::vector<pp::www_challenge> list;
    for (const std::uint16_t type : types_of(in)) {
        const accepted_key *key = in.keys.challenging(type, now);
        // A type without a key to challenge with now is left out and the others are still offered;
        // only when none remains does the answer become a 503.
        if (key == nullptr)
            continue;
        chaum::bytes encoded = challenge_of(in, type);
        // One failed encoding refuses the whole request with 500 rather than sending a shorter
        // list.
        if (encoded.empty())
            return svc::response::refuse(svc::status::internal_error, "internal error",
                                         "challenge_failed");
        list.push_back({std::move(encoded), key->token_key, in.config.max_age});
    }
    const chaum::result<std::string> value = pp::write_www_authenticate(list);
    if (list.empty() || !value)
        return unavailable(in.config, "no issuer key to challenge with", "no_issuer_keys");
    return svc::response::refuse(svc::status::unauthorized, text, reason)
        .with_header("WWW-Authenticate", value.value());
}

// The 401 for a token refused before its signature is checked.
svc::response refuse_claim(const challenge_inputs &in, const token_claim &claim) {
    switch (claim.refusal) {
    case claim_refusal::no_token:
        return challenge(in, "token required", "no_token");
    case claim_refusal::two_authorizations:
        return challenge(in, "two Authorization headers", "two_authorizations");
    case claim_refusal::malformed_authorization:
        return challenge(in, "malformed Authorization", "malformed_authorization");
    case claim_refusal::many_tokens:
        return challenge(in, "more than one token", "many_tokens");
    case claim_refusal::malformed_token:
        return challenge(in, "malformed token", "malformed_token");
    case claim_refusal::token_type:
        return challenge(in, "token type not accepted", "token_type");
    // answer_gate() calls this only for a refusal other than none, so what leaves the switch is an
    // unknown key. It is the one refusal here that is counted, under the shared counter, as there
    // is no accepted_key whose counts could take it.
    case claim_refusal::unknown_key:
    case claim_refusal::none:
        break;
    }
    other_counter(*in.config.tokens, svc::token_type_label(claim.type), outcome::invalid).add();
    return challenge(in, "token of an unknown key", "unknown_key");
}

// Takes what verify() returned when it was not 1: 0 is a signature that does not verify, other
// values are error codes.
svc::response refuse_checked(const challenge_inputs &in, const accepted_key &key, int code) {
    key.counts->add(outcome::invalid);
    switch (code) {
    case 0:
        return challenge(in, "token does not verify", "bad_signature");
    case PRIVACYPASS_ERR_CHALLENGE:
        return challenge(in, "token of another challenge", "other_challenge");
    case PRIVACYPASS_ERR_EXTENSIONS:
        return challenge(in, "token without its extensions", "extensions");
    // Failures of the computation itself, not of the token, so the client gets a 500 and no new
    // challenge.
    case TESSERA_ERR_NOMEM:
    case TESSERA_ERR_MATH:
        return svc::response::refuse(svc::status::internal_error, "internal error",
                                     "verify_failed");
    default:
        return challenge(in, "malformed token", "malformed_token");
    }
}

// What a token's answer needs once its verdict comes, on the committer's
// thread: the request is gone by then.
struct pending_answer final : verdict_handler {
    // Takes everything by value or shared ownership except the configuration, which outlives every
    // answer.
    pending_answer(svc::reply r, const gate_config &c, std::shared_ptr<const issuer_keys> k,
                   const accepted_key *of, chaum::bytes ctx)
        : answer(std::move(r)), config(&c), keys(std::move(k)), key(of), context(std::move(ctx)) {}

    svc::reply answer;
    const gate_config *config;
    // Without this share, a change of keys while the store is deciding could free the accepted_key
    // that the verdict still has to count on.
    std::shared_ptr<const issuer_keys> keys; // holds |key|
    const accepted_key *key;
    chaum::bytes context;

    // Good for one call: it moves the context out, and a second challenge would be built from what
    // is left. The outcome goes back through |counted| and is not added here, since the answer may
    // yet come too late.
    svc::response response_of(redeemed what, outcome &counted) {
        const challenge_inputs in{*config, *keys, std::move(context)};
        switch (what) {
        case redeemed::accepted:
            counted = outcome::accepted;
            return svc::response::ok("text/plain; charset=utf-8", "ok\n");
        case redeemed::already_spent:
            counted = outcome::spent;
            return challenge(in, "token already spent", "spent");
        case redeemed::key_retired:
            counted = outcome::invalid;
            return challenge(in, "token of a retired key", "key_retired");
        case redeemed::unavailable:
            break;
        }
        counted = outcome::unavailable;
        return store_unavailable(*config);
    }

    // The answer the client gets is what is counted: a verdict after the
    // route's own deadline answer counts as unavailable.
    void answered(redeemed what) noexcept override {
        // The function is noexcept, so an exception leaving it would terminate the process.
        try {
            outcome counted = outcome::unavailable;
            svc::response r = response_of(what, counted);
            // Counted before the client can read the answer, so that the
            // metrics it reads next include it.
            if (!answer.send(std::move(r), [this, counted] { key->counts->add(counted); }))
                key->counts->add(outcome::unavailable);
        } catch (...) {
            // No memory for the answer: the route's deadline answers 503.
            key->counts->add(outcome::unavailable);
        }
    }
};

} // namespace

svc::response store_unavailable(const gate_config &config) {
    return unavailable(config, "store unavailable", "store_unavailable");
}

// Runs from cheap checks to costly ones: keys, context, claim, signature, then the store. Each
// failed step answers and returns, so the store sees only tokens that verified, and each path
// answers once or leaves that to the pending_answer.
void answer_gate(const svc::request &r, svc::reply answer, const gate_config &config,
                 const key_snapshot &keys, redeemer &store) {
    // The worker's pointer is untyped: the route's workers must carry a verifier or null here.
    // Null, or a verifier without current keys, ends in 503 before mine->keys() is read.
    auto *mine = static_cast<verifier *>(r.worker());
    if (mine == nullptr || !mine->current(keys)) {
        answer.send(unavailable(config, "no issuer keys", "no_issuer_keys"));
        return;
    }
    std::optional<chaum::bytes> context = redemption_context(
        !config.context_header.empty(),
        config.context_header.empty() ? svc::header_lookup{} : r.header(config.context_header));
    if (!context) {
        answer.send(svc::response::refuse(svc::status::internal_error,
                                          "no single redemption context header", "context_header"));
        return;
    }
    challenge_inputs in{config, mine->keys(), std::move(*context)};
    const token_claim claim = claim_of(r.header("Authorization"), types_of(in), in.keys);
    if (claim.refusal != claim_refusal::none) {
        answer.send(refuse_claim(in, claim));
        return;
    }
    const chaum::bytes &token = claim.credential.token;
    const accepted_key *key = claim.key;
    // The challenge is rebuilt for the token's own type. Only a result of 1 passes; 0 and every
    // error code go to refuse_checked().
    const int checked =
        mine->verify(*key, token, challenge_of(in, claim.type), claim.credential.extensions);
    if (checked != 1) {
        answer.send(refuse_checked(in, *key, checked));
        return;
    }
    // Worked out only after the signature holds; together with the key's id it is what the store
    // records as spent.
    const chaum::result<chaum::bytes> id = pp::token_id(token);
    if (!id) {
        answer.send(svc::response::refuse(svc::status::internal_error, "internal error",
                                          "token_id_failed"));
        return;
    }
    // True means the store now owes the verdict, so nothing may be sent here. The handler holds a
    // copy of |answer|, which leaves this one usable if the submit is turned down.
    if (store.submit(key->id, id.value(),
                     std::make_unique<pending_answer>(answer, config, mine->shared_keys(), key,
                                                      std::move(in.context))))
        return;
    // in.context has been moved into the handler by now, so no challenge can be built from |in|;
    // the 503 needs the configuration alone.
    key->counts->add(outcome::unavailable);
    answer.send(store_unavailable(config));
}

} // namespace chaum_origin
