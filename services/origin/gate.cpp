// SPDX-License-Identifier: Apache-2.0
// The gate: the token from the Authorization header, checked, then spent.
#include "gate.hpp"

#include <ctime>

#include <openssl/evp.h>

#include "common/key_file.hpp"
#include "verifier.hpp"

namespace chaum_origin {

namespace {

namespace pp = chaum::privacypass;
namespace svc = chaum_service;

// Where a token names its key: after the type, the nonce and the digest.
constexpr std::size_t key_id_offset = 2 + PRIVACYPASS_NONCE_LEN + PRIVACYPASS_DIGEST_LEN;

// What a request's challenges are made of.
struct challenge_inputs {
    const gate_config &config;
    const issuer_keys &keys;
    chaum::bytes context;
};

std::vector<std::uint16_t> types_of(const challenge_inputs &in) {
    return in.config.types.empty() ? in.keys.types() : in.config.types;
}

bool challenged(const challenge_inputs &in, std::uint16_t type) {
    for (const std::uint16_t t : types_of(in))
        if (t == type)
            return true;
    return false;
}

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
        if (key == nullptr)
            continue;
        chaum::bytes encoded = challenge_of(in, type);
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

// The request's redemption context: none, or SHA-256 of the context header's
// one value (of the empty text without one); nullopt for a header the proxy
// sent twice or a digest that failed.
std::optional<chaum::bytes> context_of(const svc::request &r, const gate_config &config) {
    if (config.context_header.empty())
        return chaum::bytes();
    const svc::header_lookup header = r.header(config.context_header);
    if (header.count == svc::header_count::many)
        return std::nullopt;
    chaum::bytes digest(PRIVACYPASS_REDEMPTION_CONTEXT_LEN);
    unsigned int len = 0;
    if (EVP_Digest(header.value.data(), header.value.size(), digest.data(), &len, EVP_sha256(),
                   nullptr) != 1)
        return std::nullopt;
    return digest;
}

// The one credential of the request's Authorization header, or the 401 that
// refuses it.
std::optional<pp::credential> credential_of(const svc::request &r, const challenge_inputs &in,
                                            svc::response &refusal) {
    const svc::header_lookup auth = r.header("Authorization");
    if (auth.count == svc::header_count::none) {
        refusal = challenge(in, "token required", "no_token");
        return std::nullopt;
    }
    if (auth.count == svc::header_count::many) {
        refusal = challenge(in, "two Authorization headers", "two_authorizations");
        return std::nullopt;
    }
    chaum::result<std::vector<pp::credential>> parsed = pp::parse_authorization(auth.value);
    if (!parsed) {
        const bool other_scheme = parsed.error().code == PRIVACYPASS_ERR_MISSING;
        refusal = other_scheme
                      ? challenge(in, "token required", "no_token")
                      : challenge(in, "malformed Authorization", "malformed_authorization");
        return std::nullopt;
    }
    if (parsed.value().size() != 1) {
        refusal = challenge(in, "more than one token", "many_tokens");
        return std::nullopt;
    }
    return std::move(parsed.value()[0]);
}

svc::response refuse_checked(const challenge_inputs &in, const accepted_key &key, int code) {
    key.counts->add(outcome::invalid);
    switch (code) {
    case 0:
        return challenge(in, "token does not verify", "bad_signature");
    case PRIVACYPASS_ERR_CHALLENGE:
        return challenge(in, "token of another challenge", "other_challenge");
    case PRIVACYPASS_ERR_EXTENSIONS:
        return challenge(in, "token without its extensions", "extensions");
    case TESSERA_ERR_NOMEM:
    case TESSERA_ERR_MATH:
        return svc::response::refuse(svc::status::internal_error, "internal error",
                                     "verify_failed");
    default:
        return challenge(in, "malformed token", "malformed_token");
    }
}

} // namespace

svc::response answer_gate(const svc::request &r, const gate_config &config,
                          const key_snapshot &keys) {
    auto *mine = static_cast<verifier *>(r.worker());
    if (mine == nullptr || !mine->current(keys))
        return unavailable(config, "no issuer keys", "no_issuer_keys");
    std::optional<chaum::bytes> context = context_of(r, config);
    if (!context)
        return svc::response::refuse(svc::status::internal_error,
                                     "no single redemption context header", "context_header");
    const challenge_inputs in{config, mine->keys(), std::move(*context)};
    svc::response refusal;
    const std::optional<pp::credential> credential = credential_of(r, in, refusal);
    if (!credential)
        return refusal;
    const chaum::bytes &token = credential->token;
    if (token.size() != PRIVACYPASS_TOKEN_LEN)
        return challenge(in, "malformed token", "malformed_token");
    const auto type = static_cast<std::uint16_t>(token[0] << 8 | token[1]);
    if (!challenged(in, type))
        return challenge(in, "token type not accepted", "token_type");
    const accepted_key *key = in.keys.find(token.data() + key_id_offset);
    if (key == nullptr || key->type != type) {
        other_counter(*config.tokens, svc::token_type_label(type), outcome::invalid).add();
        return challenge(in, "token of an unknown key", "unknown_key");
    }
    const int checked = mine->verify(*key, token, challenge_of(in, type), credential->extensions);
    if (checked != 1)
        return refuse_checked(in, *key, checked);
    const chaum::result<chaum::bytes> id = pp::token_id(token);
    if (!id)
        return svc::response::refuse(svc::status::internal_error, "internal error",
                                     "token_id_failed");
    switch (mine->redeem(*key, id.value())) {
    case redeemed::accepted:
        key->counts->add(outcome::accepted);
        return svc::response::ok("text/plain; charset=utf-8", "ok\n");
    case redeemed::already_spent:
        key->counts->add(outcome::spent);
        return challenge(in, "token already spent", "spent");
    case redeemed::key_retired:
        key->counts->add(outcome::invalid);
        return challenge(in, "token of a retired key", "key_retired");
    case redeemed::unavailable:
        break;
    }
    key->counts->add(outcome::unavailable);
    return unavailable(config, "store unavailable", "store_unavailable");
}

} // namespace chaum_origin
