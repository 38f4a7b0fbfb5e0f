// SPDX-License-Identifier: Apache-2.0
// Privacy Pass in chaum-token: token type 0x0002 in its modes PSS and
// PSSZERO, and 0xDA7A under an Extensions list as its metadata. Requests
// answer a challenge; records are the RFC's bytes; a token is checked against
// the challenges it may answer, and its id in the store is the module's,
// under the token key id.
#include <algorithm>

#include <chaum/privacypass.hpp>
#include <chaum/records.hpp>

#include "privacypass_common.hpp"
#include "scheme.hpp"

namespace chaum_token {
namespace {

namespace pp = chaum::privacypass;

struct token_variant {
    std::string_view name;
    pp::token_type type;
    pp::mode mode;
};

constexpr token_variant token_variants[] = {
    {CHAUM_RECORDS_PRIVACYPASS, pp::token_type::blind_rsa, pp::mode::pss},
    {CHAUM_RECORDS_PRIVACYPASS_ZERO, pp::token_type::blind_rsa, pp::mode::psszero},
    {CHAUM_RECORDS_PRIVACYPASS_METADATA, pp::token_type::partially_blind_rsa, pp::mode::pss},
};

// Token keys are RSA keys of this size, whatever the token type.
constexpr int token_key_bits = 2048;

bool has_extensions(const token_variant &v) {
    return v.type == pp::token_type::partially_blind_rsa;
}

class bound_token_key final : public privacypass_bound_key {
  public:
    bound_token_key(pp::key key, const token_variant &v, bytes info)
        : privacypass_bound_key(std::move(key), v.type), variant_(v), info_(std::move(info)) {}

    // Whether the key serves the type: its encoding and one origin made now
    // show it. Keeps the challenges that name this key.
    verdict check(const std::vector<challenge_entry> &challenges) {
        if (verdict kept = keep_challenges(challenges); kept.code != status::ok)
            return kept;
        // Commands that name no extensions (public-key, key-id) bind without.
        if (!info_.empty())
            if (chaum::result<std::vector<pp::extension>> list = pp::parse_extensions(info_); !list)
                return refused(status::data, std::string("the extensions are not an Extensions "
                                                         "list: ") +
                                                 list.error().message);
        return origins_.with([](pp::origin &) { return verdict{}; });
    }

    verdict request(const std::optional<bytes> &message, bytes &request,
                    secret_bytes &state) const override {
        if (message)
            return refused(status::usage, "a Privacy Pass token has no message of its own");
        const auto make = [&](pp::client &client, byte_view challenge) {
            return has_extensions(variant_) ? client.request(challenge, info_)
                                            : client.request(challenge);
        };
        return request_with(make, request, state);
    }

    verdict sign(byte_view request, bytes &response) const override {
        // The issuer signs under the extensions it names, never under those a
        // requester asks for.
        if (has_extensions(variant_)) {
            chaum::result<pp::token_request> parsed = pp::token_request::parse(request);
            if (!parsed)
                return failed(privacypass_malformed(parsed.error().code) ? status::data
                                                                         : status::software,
                              parsed.error());
            if (parsed.value().extensions != info_)
                return refused(status::data, "the request asks for other extensions than the "
                                             "issuer's");
        }
        return issuers_.with([&](pp::issuer &issuer) -> verdict {
            chaum::result<bytes> answered = issuer.answer(request);
            if (!answered) {
                const int code = answered.error().code;
                if (code == PRIVACYPASS_ERR_KEY_ID)
                    return refused(status::data, "a request for another key");
                return failed(privacypass_malformed(code) ? status::data : status::software,
                              answered.error());
            }
            response = std::move(answered).value();
            return {};
        });
    }

    verdict finalize(byte_view state, byte_view response, bytes &token) const override {
        return clients_.with([&](pp::client &client) -> verdict {
            chaum::result<pp::client_state> loaded = client.load(state);
            if (!loaded)
                return failed(status::data, loaded.error());
            chaum::result<bytes> made = client.finalize(loaded.value(), response);
            if (!made)
                return finalize_failure(made.error());
            token = std::move(made).value();
            return {};
        });
    }

    verdict verify(byte_view token, bytes &id, bytes &shown) const override {
        const auto check = [&](pp::origin &origin, byte_view challenge) {
            return has_extensions(variant_) ? origin.verify(token, challenge, info_)
                                            : origin.verify(token, challenge);
        };
        return verify_with(token, variant_.name, info_, check, id, shown);
    }

  private:
    const token_variant &variant_;
    bytes info_;
};

// The token key of a binding: read again from the file's bytes, so that a
// key published in the RSASSA-PSS form keeps its bytes and its key id.
chaum::result<pp::key> key_of(const binding &b, pp::mode mode) {
    if (!b.encoded.empty())
        return pp::key::read(b.encoded, mode);
    return pp::key::from_pkey(const_cast<EVP_PKEY *>(b.key), mode);
}

class privacypass_scheme final : public privacypass_scheme_base {
  public:
    explicit privacypass_scheme(const token_variant &v)
        : privacypass_scheme_base(v.name, v.type), variant_(v) {}

    metadata_kind metadata() const override {
        return has_extensions(variant_) ? metadata_kind::extensions : metadata_kind::none;
    }
    key_rules keys() const override {
        return {token_key_bits, has_extensions(variant_)};
    }
    verdict bind(const binding &b, std::unique_ptr<bound_key> &out) const override {
        return bind_checked<bound_token_key>(key_of(b, variant_.mode), b.challenges, out, variant_,
                                             b.info);
    }

  private:
    const token_variant &variant_;
};

} // namespace

std::vector<const scheme *> privacypass_schemes() {
    std::vector<const scheme *> out = schemes_of<privacypass_scheme>(token_variants);
    for (const scheme *s : privacypass_voprf_schemes())
        out.push_back(s);
    return out;
}

} // namespace chaum_token
