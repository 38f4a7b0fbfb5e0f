// SPDX-License-Identifier: Apache-2.0
/*
 * privacypass for C++: the C interface of privacypass.h behind owners, byte
 * spans, result values and one type per role. Everything is inline over the
 * C calls; nothing throws, except that std::vector and std::string report
 * exhausted memory as they always do.
 *
 *   chaum::privacypass::key     a token key (move-only): read from any of its
 *                               forms, its token key encoding and key id.
 *   chaum::privacypass::origin  makes challenges and WWW-Authenticate values,
 *                               verifies tokens, names them for the store.
 *   chaum::privacypass::client  turns a challenge into a token request and
 *                               the issuer's response into a token; its
 *                               secret between the two is a client_state.
 *   chaum::privacypass::issuer  answers token requests of its keys.
 *
 * The wire formats are structs with encode() and parse(); the header values
 * are parse_www_authenticate, write_www_authenticate, parse_authorization
 * and write_authorization, on text. Errors carry the code, its text
 * (privacypass_error_message) and the failure site recorded on the calling
 * thread during that call, which each call clears first.
 *
 * Threads: as for privacypass.h. One role object has one caller at a time;
 * distinct objects, also on one key, may be used at once.
 */
#ifndef PRIVACYPASS_HPP
#define PRIVACYPASS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "privacypass.h"
#include "tessera.hpp"

namespace chaum::privacypass {

enum class token_type : std::uint16_t {
    blind_rsa = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA,
    partially_blind_rsa = PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA,
};

enum class mode : int {
    pss = PRIVACYPASS_MODE_PSS,
    psszero = PRIVACYPASS_MODE_PSSZERO,
};

namespace detail {

using chaum::detail::data_of;
using chaum::detail::fresh;

// The error of |code| with the calling thread's failure site.
inline chaum::error make_error(int code) noexcept {
    return chaum::detail::error_at_site(code, privacypass_error_message(code));
}

inline result<void> status(int rc) {
    return chaum::detail::status_of(rc, make_error);
}

// A C call under the output-buffer convention, its output as |Bytes|, with
// the thread's failure site cleared first.
template <typename Bytes, typename Call>
result<Bytes> collect(Call &&call) {
    return chaum::detail::collect_fresh<Bytes>(std::forward<Call>(call), make_error);
}

inline bytes copy(const unsigned char *data, std::size_t len) {
    return len > 0 ? bytes(data, data + len) : bytes();
}

template <auto Free>
struct free_with {
    template <typename T>
    void operator()(T *p) const noexcept {
        Free(p);
    }
};

using key_owner = std::unique_ptr<privacypass_key, free_with<privacypass_key_free>>;
using client_owner = std::unique_ptr<privacypass_client, free_with<privacypass_client_free>>;
using state_owner =
    std::unique_ptr<privacypass_client_state, free_with<privacypass_client_state_free>>;
using issuer_owner = std::unique_ptr<privacypass_issuer, free_with<privacypass_issuer_free>>;
using origin_owner = std::unique_ptr<privacypass_origin, free_with<privacypass_origin_free>>;
using header_owner = std::unique_ptr<privacypass_header, free_with<privacypass_header_free>>;

// A new object of a C constructor |make|(&out, args...) in |Owner|.
template <typename Owner, typename Make>
result<Owner> make(Make &&construct) {
    typename Owner::pointer raw = nullptr;
    const int rc = fresh([&] { return construct(&raw); });
    if (rc <= 0)
        return make_error(rc);
    return Owner(raw);
}

inline result<header_owner> parse_header(int kind, std::string_view value) {
    return make<header_owner>([&](privacypass_header **out) {
        return privacypass_header_parse(out, kind, value.data() != nullptr ? value.data() : "",
                                        value.size());
    });
}

} // namespace detail

// A token key id: SHA-256 of the token key encoding.
using key_id = std::array<unsigned char, PRIVACYPASS_NID>;

// key owns a token key (move-only): an RSA key of 2048 bits and its mode.
class key {
  public:
    // The key in |in|: the RSASSA-PSS SubjectPublicKeyInfo, or an RSA key in
    // an rsaEncryption form, DER or PEM (privacypass_key_read).
    static result<key> read(byte_view in, privacypass::mode m) {
        result<detail::key_owner> k = detail::make<detail::key_owner>([&](privacypass_key **out) {
            return privacypass_key_read(out, detail::data_of(in), in.size(), static_cast<int>(m));
        });
        if (!k)
            return k.error();
        return key(std::move(k).value());
    }

    // The key of |pkey|, which it takes a reference of its own to (a
    // blindrsa::key's get(), say).
    static result<key> from_pkey(EVP_PKEY *pkey, privacypass::mode m) {
        result<detail::key_owner> k = detail::make<detail::key_owner>([&](privacypass_key **out) {
            return privacypass_key_from_pkey(out, pkey, static_cast<int>(m));
        });
        if (!k)
            return k.error();
        return key(std::move(k).value());
    }

    // The token key encoding: the RSASSA-PSS SubjectPublicKeyInfo in DER, as
    // a WWW-Authenticate value carries it.
    result<bytes> token_key() const {
        return write<bytes>(PRIVACYPASS_KEY_SPKI_DER);
    }
    // The same as PEM text.
    result<bytes> public_pem() const {
        return write<bytes>(PRIVACYPASS_KEY_SPKI_PEM);
    }
    // The private key as PKCS#8 PEM text: the issuer's secret.
    result<secret_bytes> private_pem() const {
        return write<secret_bytes>(PRIVACYPASS_KEY_PKCS8_PEM);
    }

    // The token key id, also the store's key id for this key's tokens.
    key_id id() const noexcept {
        key_id out{};
        const unsigned char *id = privacypass_key_id(key_.get());
        std::copy(id, id + PRIVACYPASS_NID, out.begin());
        return out;
    }
    // The truncated key id: the last byte of id(), as a token request
    // carries it.
    unsigned char truncated_id() const noexcept {
        return privacypass_key_id(key_.get())[PRIVACYPASS_NID - 1];
    }
    // The key's mode, PSS or PSSZERO (privacypass_key_mode).
    privacypass::mode mode() const noexcept {
        return static_cast<privacypass::mode>(privacypass_key_mode(key_.get()));
    }
    // Whether the key holds its private part, which only an issuer needs.
    bool has_private() const noexcept {
        return privacypass_key_has_private(key_.get()) == 1;
    }
    // The C key, still owned by this object; the C calls that keep it take
    // their own reference.
    const privacypass_key *get() const noexcept {
        return key_.get();
    }

  private:
    explicit key(detail::key_owner k) noexcept : key_(std::move(k)) {}
    template <typename Bytes>
    result<Bytes> write(int form) const {
        return detail::collect<Bytes>([&](unsigned char **buf, int *len) {
            return privacypass_key_write(key_.get(), form, buf, len);
        });
    }
    detail::key_owner key_;
};

// A TokenChallenge.
struct challenge {
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
    bytes issuer_name, redemption_context, origin_info;

    // The encoded TokenChallenge (privacypass_challenge_write).
    result<bytes> encode() const {
        const privacypass_challenge c{type,
                                      issuer_name.data(),
                                      issuer_name.size(),
                                      redemption_context.data(),
                                      redemption_context.size(),
                                      origin_info.data(),
                                      origin_info.size()};
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_challenge_write(&c, buf, len);
        });
    }
    // The challenge in exactly the bytes of |in|, of any token type, its
    // fields copied out (privacypass_challenge_parse).
    static result<challenge> parse(byte_view in) {
        privacypass_challenge c{};
        const int rc = detail::fresh(
            [&] { return privacypass_challenge_parse(&c, detail::data_of(in), in.size()); });
        if (rc <= 0)
            return detail::make_error(rc);
        return challenge{c.token_type, detail::copy(c.issuer_name, c.issuer_name_len),
                         detail::copy(c.redemption_context, c.redemption_context_len),
                         detail::copy(c.origin_info, c.origin_info_len)};
    }
};

// SHA-256 of an encoded TokenChallenge, as a token carries it.
inline result<bytes> challenge_digest(byte_view encoded) {
    bytes out(PRIVACYPASS_DIGEST_LEN);
    const int rc = detail::fresh([&] {
        return privacypass_challenge_digest(detail::data_of(encoded), encoded.size(), out.data());
    });
    if (rc <= 0)
        return detail::make_error(rc);
    return out;
}

// One Extension of an Extensions list.
struct extension {
    std::uint16_t type = 0;
    bytes data;
};

// The Extensions list of |list|, sorted by type.
inline result<bytes> encode_extensions(std::span<const extension> list) {
    std::vector<privacypass_extension> c;
    c.reserve(list.size());
    for (const extension &e : list)
        c.push_back({e.type, e.data.data(), e.data.size()});
    return detail::collect<bytes>([&](unsigned char **buf, int *len) {
        return privacypass_extensions_write(c.data(), c.size(), buf, len);
    });
}

// The extensions of exactly one Extensions list.
inline result<std::vector<extension>> parse_extensions(byte_view in) {
    std::size_t count = 0;
    int rc = detail::fresh([&] {
        return privacypass_extensions_parse(detail::data_of(in), in.size(), nullptr, 0, &count);
    });
    if (rc <= 0)
        return detail::make_error(rc);
    std::vector<privacypass_extension> c(count);
    rc = detail::fresh([&] {
        return privacypass_extensions_parse(detail::data_of(in), in.size(), c.data(), c.size(),
                                            &count);
    });
    if (rc <= 0)
        return detail::make_error(rc);
    std::vector<extension> out;
    for (const privacypass_extension &e : c)
        out.push_back({e.extension_type, detail::copy(e.data, e.data_len)});
    return out;
}

// A TokenRequest, or under 0xDA7A an ExtendedTokenRequest.
struct token_request {
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
    unsigned char truncated_key_id = 0;
    bytes blinded_msg;
    std::optional<bytes> extensions;

    // The encoded request, extended when it has extensions
    // (privacypass_token_request_write).
    result<bytes> encode() const {
        const privacypass_token_request r{type,
                                          truncated_key_id,
                                          detail::data_of(blinded_msg),
                                          blinded_msg.size(),
                                          extensions ? detail::data_of(*extensions) : nullptr,
                                          extensions ? extensions->size() : 0};
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_token_request_write(&r, buf, len);
        });
    }
    // The request in exactly the bytes of |in|, its fields copied out
    // (privacypass_token_request_parse).
    static result<token_request> parse(byte_view in) {
        privacypass_token_request r{};
        const int rc = detail::fresh(
            [&] { return privacypass_token_request_parse(&r, detail::data_of(in), in.size()); });
        if (rc <= 0)
            return detail::make_error(rc);
        token_request out{r.token_type, r.truncated_key_id,
                          detail::copy(r.blinded_msg, r.blinded_msg_len), std::nullopt};
        if (r.extensions != nullptr)
            out.extensions = detail::copy(r.extensions, r.extensions_len);
        return out;
    }
};

// A Token.
struct token {
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;
    bytes nonce, challenge_digest, token_key_id, authenticator;

    // The encoded Token (privacypass_token_write); PRIVACYPASS_ERR_FIELD for
    // a nonce, digest or key id of the wrong length.
    result<bytes> encode() const {
        if (nonce.size() != PRIVACYPASS_NONCE_LEN ||
            challenge_digest.size() != PRIVACYPASS_DIGEST_LEN ||
            token_key_id.size() != PRIVACYPASS_NID)
            return detail::make_error(PRIVACYPASS_ERR_FIELD);
        const privacypass_token t{type,
                                  nonce.data(),
                                  challenge_digest.data(),
                                  token_key_id.data(),
                                  detail::data_of(authenticator),
                                  authenticator.size()};
        return detail::collect<bytes>(
            [&](unsigned char **buf, int *len) { return privacypass_token_write(&t, buf, len); });
    }
    // The token in exactly the bytes of |in|, its fields copied out
    // (privacypass_token_parse).
    static result<token> parse(byte_view in) {
        privacypass_token t{};
        const int rc = detail::fresh(
            [&] { return privacypass_token_parse(&t, detail::data_of(in), in.size()); });
        if (rc <= 0)
            return detail::make_error(rc);
        return token{t.token_type, detail::copy(t.nonce, PRIVACYPASS_NONCE_LEN),
                     detail::copy(t.challenge_digest, PRIVACYPASS_DIGEST_LEN),
                     detail::copy(t.token_key_id, PRIVACYPASS_NID),
                     detail::copy(t.authenticator, t.authenticator_len)};
    }
};

// The spent-token store's id of an encoded token (privacypass_token_id).
inline result<bytes> token_id(byte_view encoded) {
    bytes out(PRIVACYPASS_TOKEN_ID_LEN);
    const int rc = detail::fresh(
        [&] { return privacypass_token_id(detail::data_of(encoded), encoded.size(), out.data()); });
    if (rc <= 0)
        return detail::make_error(rc);
    return out;
}

// One PrivateToken challenge of a WWW-Authenticate value.
struct www_challenge {
    bytes challenge, token_key; // token_key empty: the challenge names none
    long max_age = -1;          // none
};

// The PrivateToken challenges of a WWW-Authenticate value
// (privacypass_header_parse).
inline result<std::vector<www_challenge>> parse_www_authenticate(std::string_view value) {
    result<detail::header_owner> h =
        detail::parse_header(PRIVACYPASS_HEADER_WWW_AUTHENTICATE, value);
    if (!h)
        return h.error();
    std::vector<www_challenge> out;
    const int count = privacypass_header_count(h.value().get());
    for (int i = 0; i < count; i++) {
        privacypass_www_challenge c{};
        (void)privacypass_header_challenge(h.value().get(), static_cast<std::size_t>(i), &c);
        out.push_back({detail::copy(c.challenge, c.challenge_len),
                       detail::copy(c.token_key, c.token_key_len), c.max_age});
    }
    return out;
}

// One WWW-Authenticate value of |list|'s challenges.
inline result<std::string> write_www_authenticate(std::span<const www_challenge> list) {
    std::vector<privacypass_www_challenge> c;
    c.reserve(list.size());
    for (const www_challenge &w : list)
        c.push_back({detail::data_of(w.challenge), w.challenge.size(), detail::data_of(w.token_key),
                     w.token_key.size(), w.max_age});
    return detail::collect<std::string>([&](unsigned char **buf, int *len) {
        return privacypass_www_authenticate_write(c.data(), c.size(), buf, len);
    });
}

// One PrivateToken credential of an Authorization value.
struct credential {
    bytes token;
    std::optional<bytes> extensions;
};

// The PrivateToken credentials of an Authorization value.
inline result<std::vector<credential>> parse_authorization(std::string_view value) {
    result<detail::header_owner> h = detail::parse_header(PRIVACYPASS_HEADER_AUTHORIZATION, value);
    if (!h)
        return h.error();
    std::vector<credential> out;
    const int count = privacypass_header_count(h.value().get());
    for (int i = 0; i < count; i++) {
        privacypass_credential c{};
        (void)privacypass_header_credential(h.value().get(), static_cast<std::size_t>(i), &c);
        credential one{detail::copy(c.token, c.token_len), std::nullopt};
        if (c.extensions != nullptr)
            one.extensions = detail::copy(c.extensions, c.extensions_len);
        out.push_back(std::move(one));
    }
    return out;
}

// The Authorization value of |token|, and of its extensions under 0xDA7A.
inline result<std::string> write_authorization(byte_view token_bytes,
                                               const std::optional<bytes> &extensions = {}) {
    return detail::collect<std::string>([&](unsigned char **buf, int *len) {
        return privacypass_authorization_write(detail::data_of(token_bytes), token_bytes.size(),
                                               extensions ? detail::data_of(*extensions) : nullptr,
                                               extensions ? extensions->size() : 0, buf, len);
    });
}

// client_state owns the client's secret between request and finalize. Save
// it to finish in another process; the saved bytes link the request to the
// token.
class client_state {
  public:
    // The state as bytes for client::load (privacypass_client_state_save):
    // secret, as they link the request to the token.
    result<secret_bytes> save() const {
        return detail::collect<secret_bytes>([this](unsigned char **buf, int *len) {
            return privacypass_client_state_save(state_.get(), buf, len);
        });
    }
    // The C state, still owned by this object, for the privacypass.h calls.
    const privacypass_client_state *native_handle() const noexcept {
        return state_.get();
    }

  private:
    friend class client;
    explicit client_state(privacypass_client_state *state) noexcept : state_(state) {}
    detail::state_owner state_;
};

// What a request gives: the bytes for the issuer and the secret to keep.
struct pending_request {
    bytes request;
    client_state state;
};

// client makes token requests on the issuer's token key and finalizes them.
class client {
  public:
    // A client of |type| on |issuer_key| (privacypass_client_new), which
    // keeps its own reference to the key.
    static result<client> create(const key &issuer_key, token_type type) {
        result<detail::client_owner> c =
            detail::make<detail::client_owner>([&](privacypass_client **out) {
                return privacypass_client_new(out, issuer_key.get(), static_cast<int>(type));
            });
        if (!c)
            return c.error();
        return client(std::move(c).value());
    }

    // A TokenRequest for the encoded |challenge| (type 0x0002).
    result<pending_request> request(byte_view challenge) {
        return make_request(challenge, nullptr, 0);
    }
    // An ExtendedTokenRequest for |challenge| with |extensions|, an encoded
    // Extensions list (type 0xDA7A).
    result<pending_request> request(byte_view challenge, byte_view extensions) {
        return make_request(challenge, detail::data_of(extensions), extensions.size());
    }

    // The token from the issuer's |response|, verified before it is
    // returned.
    result<bytes> finalize(const client_state &state, byte_view response) {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_client_finalize(c_.get(), state.native_handle(),
                                               detail::data_of(response), response.size(), buf,
                                               len);
        });
    }

    // A saved state, for this client's key and token type.
    result<client_state> load(byte_view saved) {
        privacypass_client_state *state = nullptr;
        const int rc = detail::fresh([&] {
            return privacypass_client_state_load(c_.get(), detail::data_of(saved), saved.size(),
                                                 &state);
        });
        if (rc <= 0)
            return detail::make_error(rc);
        return client_state(state);
    }

  private:
    explicit client(detail::client_owner c) noexcept : c_(std::move(c)) {}
    result<pending_request> make_request(byte_view challenge, const unsigned char *extensions,
                                         std::size_t extensions_len) {
        privacypass_client_state *state = nullptr;
        result<bytes> request = detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_client_request(c_.get(), detail::data_of(challenge),
                                              challenge.size(), extensions, extensions_len, &state,
                                              buf, len);
        });
        client_state secret(state);
        if (!request)
            return request.error();
        return pending_request{std::move(request).value(), std::move(secret)};
    }
    detail::client_owner c_;
};

// issuer answers token requests of the keys it holds. WARNING: it signs
// whatever it is sent; its keys must serve nothing else.
class issuer {
  public:
    // An issuer of |type| without keys (privacypass_issuer_new); add_key
    // gives it some.
    static result<issuer> create(token_type type) {
        result<detail::issuer_owner> i =
            detail::make<detail::issuer_owner>([&](privacypass_issuer **out) {
                return privacypass_issuer_new(out, static_cast<int>(type));
            });
        if (!i)
            return i.error();
        return issuer(std::move(i).value());
    }

    // Adds a private key, whose truncated key id no other held key has.
    result<void> add_key(const key &private_key) {
        return detail::status(
            detail::fresh([&] { return privacypass_issuer_add_key(i_.get(), private_key.get()); }));
    }

    // The TokenResponse to an encoded request.
    result<bytes> answer(byte_view request) {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_issuer_answer(i_.get(), detail::data_of(request), request.size(),
                                             buf, len);
        });
    }

  private:
    explicit issuer(detail::issuer_owner i) noexcept : i_(std::move(i)) {}
    detail::issuer_owner i_;
};

// origin challenges clients and verifies their tokens of one issuer key.
class origin {
  public:
    // An origin of |type| accepting tokens of |issuer_key|
    // (privacypass_origin_new); the key may be released after.
    static result<origin> create(const key &issuer_key, token_type type) {
        result<detail::origin_owner> o =
            detail::make<detail::origin_owner>([&](privacypass_origin **out) {
                return privacypass_origin_new(out, issuer_key.get(), static_cast<int>(type));
            });
        if (!o)
            return o.error();
        return origin(std::move(o).value());
    }

    // An encoded TokenChallenge of the origin's type.
    result<bytes> challenge(byte_view issuer_name, byte_view redemption_context = {},
                            byte_view origin_info = {}) const {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_origin_challenge(
                o_.get(), detail::data_of(issuer_name), issuer_name.size(),
                detail::data_of(redemption_context), redemption_context.size(),
                detail::data_of(origin_info), origin_info.size(), buf, len);
        });
    }

    // The WWW-Authenticate value that sends |challenge| with the token key.
    result<std::string> www_authenticate(byte_view challenge, long max_age = -1) const {
        return detail::collect<std::string>([&](unsigned char **buf, int *len) {
            return privacypass_origin_www_authenticate(o_.get(), detail::data_of(challenge),
                                                       challenge.size(), max_age, buf, len);
        });
    }

    // Success for a valid token of type 0x0002 answering |challenge|; an
    // error with code BLINDRSA_ERR_INVALID_SIGNATURE for one whose signature
    // does not verify. WARNING: redeem its token_id in the store.
    result<void> verify(byte_view token_bytes, byte_view challenge) {
        return check(token_bytes, challenge, nullptr, 0);
    }
    // The same under 0xDA7A, with the |extensions| the client sent.
    result<void> verify(byte_view token_bytes, byte_view challenge, byte_view extensions) {
        return check(token_bytes, challenge, detail::data_of(extensions), extensions.size());
    }

    // The token key id: the store's key id for this origin's tokens.
    key_id id() const noexcept {
        key_id out{};
        const unsigned char *id = privacypass_origin_key_id(o_.get());
        std::copy(id, id + PRIVACYPASS_NID, out.begin());
        return out;
    }

  private:
    explicit origin(detail::origin_owner o) noexcept : o_(std::move(o)) {}
    result<void> check(byte_view token_bytes, byte_view challenge, const unsigned char *extensions,
                       std::size_t extensions_len) {
        const int rc = detail::fresh([&] {
            return privacypass_origin_verify(o_.get(), detail::data_of(token_bytes),
                                             token_bytes.size(), detail::data_of(challenge),
                                             challenge.size(), extensions, extensions_len);
        });
        if (rc == 0)
            return detail::make_error(BLINDRSA_ERR_INVALID_SIGNATURE);
        return detail::status(rc);
    }
    detail::origin_owner o_;
};

} // namespace chaum::privacypass

#endif /* PRIVACYPASS_HPP */
