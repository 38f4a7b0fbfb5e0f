// SPDX-License-Identifier: Apache-2.0
// What the Privacy Pass schemes of chaum-token share, publicly and privately
// verifiable alike: the challenges a key's tokens answer, and the statuses
// of the module's codes.
#ifndef CHAUM_TOKEN_PRIVACYPASS_COMMON_HPP
#define CHAUM_TOKEN_PRIVACYPASS_COMMON_HPP

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <chaum/privacypass.hpp>
#include <chaum/records.hpp>

#include "scheme.hpp"

namespace chaum_token {

// Where a token's challenge digest and nonce sit: after its 2-byte type.
inline constexpr std::size_t token_nonce_at = 2;
inline constexpr std::size_t token_digest_at = token_nonce_at + PRIVACYPASS_NONCE_LEN;

// Codes that say a record is not a well-formed one of the scheme.
inline bool privacypass_malformed(int code) {
    switch (code) {
    case PRIVACYPASS_ERR_CUT:
    case PRIVACYPASS_ERR_EXTENDED:
    case PRIVACYPASS_ERR_TOKEN_TYPE:
    case PRIVACYPASS_ERR_FIELD:
    case PRIVACYPASS_ERR_EXTENSIONS:
    case PRIVACYPASS_ERR_STATE:
    case PRIVACYPASS_ERR_KEY_ID:
    case PRIVACYPASS_ERR_BLINDED_SIZE:
    case PRIVACYPASS_ERR_BLINDED_RANGE:
    case PRIVACYPASS_ERR_VARINT:
    case PRIVACYPASS_ERR_COUNT:
    case PRIVACYPASS_ERR_BATCH_LIMIT:
    case VOPRF_ERR_ELEMENT:
    case VOPRF_ERR_SCALAR:
    case VOPRF_ERR_SIZE:
        return true;
    default:
        return false;
    }
}

// The status of a failed token check: a token that parses but does not hold
// is invalid, one that does not parse is malformed.
inline status privacypass_verify_status(int code) {
    switch (code) {
    case BLINDRSA_ERR_INVALID_SIGNATURE:
    case VOPRF_ERR_VERIFY:
    case PRIVACYPASS_ERR_CHALLENGE:
    case PRIVACYPASS_ERR_KEY_ID:
        return status::invalid;
    default:
        return privacypass_malformed(code) ? status::data : status::software;
    }
}

// What a failed token check says: the signature or authenticator that does
// not hold, or the module's text.
inline std::string privacypass_verify_text(const chaum::error &e) {
    switch (e.code) {
    case PRIVACYPASS_ERR_KEY_ID:
        return "a token of another key";
    case BLINDRSA_ERR_INVALID_SIGNATURE:
        return "invalid signature";
    case VOPRF_ERR_VERIFY:
        return "invalid authenticator";
    default:
        return e.message;
    }
}

// The verdict of a response that did not finalize: invalid when its
// signature or proof does not verify, else malformed or ours.
inline verdict finalize_failure(const chaum::error &e) {
    if (e.code == BLINDRSA_ERR_INVALID_SIGNATURE || e.code == VOPRF_ERR_VERIFY)
        return refused(status::invalid, std::string("the response does not verify: ") + e.message);
    return failed(e.code == TESSERA_ERR_NOMEM ? status::software : status::data, e);
}

// The challenges of a binding that a key's tokens answer, with their
// digests, which tell which one a token carries.
class challenge_set {
  public:
    // Keeps those of |given| that name |token_key|: a challenge that names no
    // key (RFC 9577 lets the key come from elsewhere) is one for the key
    // given.
    verdict keep(const std::vector<challenge_entry> &given, const bytes &token_key) {
        for (const challenge_entry &c : given) {
            if (!c.token_key.empty() && c.token_key != token_key)
                continue;
            chaum::result<bytes> digest = chaum::privacypass::challenge_digest(c.challenge);
            if (!digest)
                return failed(status::data, digest.error());
            challenges_.push_back(c.challenge);
            digests_.push_back(std::move(digest).value());
        }
        return {};
    }

    std::size_t size() const {
        return challenges_.size();
    }
    bool empty() const {
        return challenges_.empty();
    }
    // The challenge a request answers.
    const bytes &first() const {
        return challenges_.front();
    }
    // The challenge whose digest |token| carries, else the first, against
    // which the origin tells what is wrong.
    byte_view of(byte_view token) const {
        if (token.size() >= token_digest_at + PRIVACYPASS_DIGEST_LEN)
            for (std::size_t i = 0; i < digests_.size(); i++)
                if (std::equal(digests_[i].begin(), digests_[i].end(),
                               token.begin() + token_digest_at))
                    return challenges_[i];
        return challenges_.front();
    }

  private:
    std::vector<bytes> challenges_;
    std::vector<bytes> digests_;
};

// What a Privacy Pass key bound to its scheme holds, whatever its type: the
// key, its id and published token key, the challenges its tokens answer, and
// role objects of each kind on it, made on demand.
class privacypass_bound_key : public bound_key {
  public:
    const bytes &id() const override {
        return id_;
    }
    const bytes &published() const override {
        return published_;
    }
    std::size_t challenges() const override {
        return challenges_.size();
    }

  protected:
    // The key's roles of |type|, whose issuers answer amortized batches of at
    // most |max_batch| tokens (0: the library's default).
    privacypass_bound_key(chaum::privacypass::key key, chaum::privacypass::token_type type,
                          std::size_t max_batch = 0)
        : key_(std::move(key)), type_(type),
          clients_([this] { return chaum::privacypass::client::create(key_, type_); }),
          issuers_([this, max_batch] { return make_issuer(max_batch); }),
          origins_([this] { return chaum::privacypass::origin::create(key_, type_); }) {
        const chaum::privacypass::key_id id = key_.id();
        id_.assign(id.begin(), id.end());
    }

    // The request a client makes with |make|(client, challenge) for the
    // first challenge, and its saved state.
    template <class Make>
    verdict request_with(Make &&make, bytes &request, secret_bytes &state) const {
        if (challenges_.empty())
            return refused(status::usage, "a Privacy Pass request answers a challenge");
        return clients_.with([&](chaum::privacypass::client &client) -> verdict {
            chaum::result<chaum::privacypass::pending_request> made =
                make(client, challenges_.first());
            if (!made)
                return failed(status::software, made.error());
            chaum::result<secret_bytes> saved = made.value().state.save();
            if (!saved)
                return failed(status::software, saved.error());
            request = std::move(made.value().request);
            state = std::move(saved).value();
            return {};
        });
    }

    // The check of |token| by an origin, |check|(origin, challenge) against
    // the challenge whose digest it carries; when valid, its id in the store
    // under |scheme| and |info|, and its nonce in |shown|.
    template <class Check>
    verdict verify_with(byte_view token, std::string_view scheme, byte_view info, Check &&check,
                        bytes &id, bytes &shown) const {
        if (challenges_.empty())
            return refused(status::usage, "a Privacy Pass token is checked against a challenge");
        const byte_view challenge = challenges_.of(token);
        return origins_.with([&](chaum::privacypass::origin &origin) -> verdict {
            chaum::result<void> valid = check(origin, challenge);
            if (!valid)
                return refused(privacypass_verify_status(valid.error().code),
                               privacypass_verify_text(valid.error()));
            chaum::result<bytes> made = chaum::records::token_id(scheme, info, token);
            if (!made)
                return failed(status::software, made.error());
            id = std::move(made).value();
            shown.assign(token.begin() + token_nonce_at, token.begin() + token_digest_at);
            return {};
        });
    }

    // Keeps the key's published token key, and the challenges of |given|
    // that name it.
    verdict keep_challenges(const std::vector<challenge_entry> &given) {
        chaum::result<bytes> published = key_.token_key();
        if (!published)
            return failed(status::data, published.error());
        published_ = std::move(published).value();
        return challenges_.keep(given, published_);
    }

    chaum::privacypass::key key_;
    chaum::privacypass::token_type type_;
    bytes id_;
    bytes published_;
    challenge_set challenges_;
    role_pool<chaum::privacypass::client> clients_;
    role_pool<chaum::privacypass::issuer> issuers_;
    role_pool<chaum::privacypass::origin> origins_;

  private:
    chaum::result<chaum::privacypass::issuer> make_issuer(std::size_t max_batch) const {
        chaum::result<chaum::privacypass::issuer> made = chaum::privacypass::issuer::create(type_);
        if (!made)
            return made;
        if (max_batch != 0)
            if (chaum::result<void> set = made.value().set_max_batch(max_batch); !set)
                return set.error();
        if (chaum::result<void> added = made.value().add_key(key_); !added)
            return added.error();
        return made;
    }
};

// What every Privacy Pass scheme says of itself: its name and token type,
// and tokens that carry a fresh nonce each rather than a message.
class privacypass_scheme_base : public scheme {
  public:
    privacypass_scheme_base(std::string_view name, chaum::privacypass::token_type type)
        : name_(name), type_(type) {}

    std::string_view name() const override {
        return name_;
    }
    // Each request draws a nonce of its own.
    bool repeats_messages() const override {
        return true;
    }
    bool takes_messages() const override {
        return false;
    }
    std::uint16_t token_type() const override {
        return static_cast<std::uint16_t>(type_);
    }

  private:
    std::string_view name_;
    chaum::privacypass::token_type type_;
};

// A Privacy Pass key as read (or why not) bound as |Bound|, made of it and
// |args|, whose check() keeps the |challenges| that name it.
template <class Bound, class... Args>
verdict bind_checked(chaum::result<chaum::privacypass::key> key,
                     const std::vector<challenge_entry> &challenges,
                     std::unique_ptr<bound_key> &out, Args &&...args) {
    if (!key)
        return failed(status::data, key.error());
    auto made = std::make_unique<Bound>(std::move(key).value(), std::forward<Args>(args)...);
    if (verdict v = made->check(challenges); v.code != status::ok)
        return v;
    out = std::move(made);
    return {};
}

} // namespace chaum_token

#endif
