// SPDX-License-Identifier: Apache-2.0
// Privacy Pass's privately verifiable types in chaum-token: 0x0001,
// VOPRF(P-384, SHA-384), and 0x0005, VOPRF(ristretto255, SHA-512). Their keys
// are the module's text blocks (a token key alone for a client); a request
// answers a challenge, one token, or an amortized batch of up to
// PRIVACYPASS_MAX_BATCH tokens under one proof; a token verifies only with
// the issuer's private key, and its id in the store is the module's, under
// the token key id.
#include <chaum/privacypass.hpp>
#include <chaum/records.hpp>

#include "privacypass_common.hpp"
#include "scheme.hpp"

namespace chaum_token {
namespace {

namespace pp = chaum::privacypass;

struct voprf_variant {
    std::string_view name;
    pp::token_type type;
};

constexpr voprf_variant voprf_variants[] = {
    {CHAUM_RECORDS_PRIVACYPASS_VOPRF_P384, pp::token_type::voprf_p384},
    {CHAUM_RECORDS_PRIVACYPASS_VOPRF_RISTRETTO255, pp::token_type::voprf_ristretto255},
};

// A TokenRequest: the type, the truncated key id and one element.
constexpr std::size_t request_prefix_len = 3;

// The status of a failed issuance step: malformed input, else ours.
verdict step_failure(const chaum::error &e) {
    if (e.code == PRIVACYPASS_ERR_KEY_ID)
        return refused(status::data, "a request for another key");
    return failed(privacypass_malformed(e.code) ? status::data : status::software, e);
}

class bound_voprf_key final : public privacypass_bound_key {
  public:
    // The tool's operator signs the batches of a file whole; the services
    // hold their clients to a limit of their own.
    bound_voprf_key(pp::key key, const voprf_variant &v)
        : privacypass_bound_key(std::move(key), v.type, PRIVACYPASS_MAX_BATCH), variant_(v),
          sizes_(*pp::sizes_of(v.type)) {}

    // The key's encodings, and one client made now to show that it serves
    // the type. Keeps the challenges that name this key.
    verdict check(const std::vector<challenge_entry> &challenges) {
        if (verdict kept = keep_challenges(challenges); kept.code != status::ok)
            return kept;
        chaum::result<bytes> text = key_.public_pem();
        if (!text)
            return failed(status::data, text.error());
        text_ = std::move(text).value();
        return clients_.with([](pp::client &) { return verdict{}; });
    }

    const bytes &public_text() const override {
        return text_;
    }
    bool holds_private() const override {
        return key_.has_private();
    }

    verdict request(const std::optional<bytes> &message, bytes &request,
                    secret_bytes &state) const override {
        if (message)
            return refused(status::usage, "a Privacy Pass token has no message of its own");
        return make_request(1, request, state);
    }

    verdict request_batch(std::size_t count, bytes &request, secret_bytes &state) const override {
        return make_request(count, request, state);
    }

    // A TokenRequest is answered by a TokenResponse, an
    // AmortizedBatchTokenRequest (any other size) by its batch's response.
    verdict sign(byte_view request, bytes &response) const override {
        const bool single = request.size() == request_prefix_len + sizes_.element_len;
        return issuers_.with([&](pp::issuer &issuer) -> verdict {
            chaum::result<bytes> answered =
                single ? issuer.answer(request) : issuer.answer_batch(request);
            if (!answered)
                return step_failure(answered.error());
            response = std::move(answered).value();
            return {};
        });
    }

    verdict finalize(byte_view state, byte_view response, bytes &token) const override {
        std::vector<bytes> tokens;
        verdict v = finalize_tokens(state, response, tokens);
        if (v.code == status::ok && tokens.size() != 1)
            return refused(status::data,
                           "the state of a batch, of " + std::to_string(tokens.size()) + " tokens");
        if (v.code == status::ok)
            token = std::move(tokens.front());
        return v;
    }

    // One token of a single request's state, all of a batch's; the proof
    // verifies before any token is made.
    verdict finalize_tokens(byte_view state, byte_view response,
                            std::vector<bytes> &tokens) const override {
        return clients_.with([&](pp::client &client) -> verdict {
            chaum::result<pp::client_state> loaded = client.load(state);
            if (!loaded)
                return failed(status::data, loaded.error());
            chaum::result<std::vector<bytes>> made =
                loaded.value().count() == 1 ? single_token(client, loaded.value(), response)
                                            : client.finalize_batch(loaded.value(), response);
            if (!made)
                return finalize_failure(made.error());
            for (bytes &t : made.value())
                tokens.push_back(std::move(t));
            return {};
        });
    }

    verdict verify(byte_view token, bytes &id, bytes &shown) const override {
        const auto check = [&](pp::origin &origin, byte_view challenge) {
            return origin.verify(token, challenge);
        };
        return verify_with(token, variant_.name, {}, check, id, shown);
    }

  private:
    verdict make_request(std::size_t count, bytes &request, secret_bytes &state) const {
        const auto make = [count](pp::client &client, byte_view challenge) {
            return count == 1 ? client.request(challenge) : client.request_batch(challenge, count);
        };
        return request_with(make, request, state);
    }

    static chaum::result<std::vector<bytes>>
    single_token(pp::client &client, const pp::client_state &state, byte_view response) {
        chaum::result<bytes> token = client.finalize(state, response);
        if (!token)
            return token.error();
        return std::vector<bytes>{std::move(token).value()};
    }

    const voprf_variant &variant_;
    privacypass_type_sizes sizes_;
    bytes text_;
};

// The key of a key file's bytes: either text block, or the token key's own
// bytes (SerializeElement(pkI)), as a challenge's token-key carries them.
chaum::result<pp::key> voprf_key_of(const binding &b, pp::token_type type) {
    chaum::result<pp::key> key = pp::key::read_voprf(type, b.encoded);
    if (key || b.encoded.size() != pp::sizes_of(type)->element_len)
        return key;
    return pp::key::read_voprf(type, b.encoded, pp::key_form::token_key);
}

class voprf_scheme final : public privacypass_scheme_base {
  public:
    explicit voprf_scheme(const voprf_variant &v)
        : privacypass_scheme_base(v.name, v.type), variant_(v) {}

    metadata_kind metadata() const override {
        return metadata_kind::none;
    }
    bool own_key_form() const override {
        return true;
    }
    verdict generate_key(secret_bytes &file) const override {
        chaum::result<pp::key> key = pp::key::generate(variant_.type);
        if (!key)
            return failed(status::software, key.error());
        chaum::result<secret_bytes> text = key.value().private_pem();
        if (!text)
            return failed(status::software, text.error());
        file = std::move(text).value();
        return {};
    }
    std::size_t max_batch() const override {
        return PRIVACYPASS_MAX_BATCH;
    }
    bool verifies_privately() const override {
        return true;
    }
    verdict bind(const binding &b, std::unique_ptr<bound_key> &out) const override {
        return bind_checked<bound_voprf_key>(voprf_key_of(b, variant_.type), b.challenges, out,
                                             variant_);
    }

  private:
    const voprf_variant &variant_;
};

} // namespace

std::vector<const scheme *> privacypass_voprf_schemes() {
    return schemes_of<voprf_scheme>(voprf_variants);
}

} // namespace chaum_token
