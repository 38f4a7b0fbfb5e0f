// SPDX-License-Identifier: Apache-2.0
/*
 * privacypass for C++: the C interface of privacypass.h behind owners, byte
 * spans, result values and one type per role. Everything is inline over the
 * C calls; nothing throws, except that std::vector and std::string report
 * exhausted memory as they always do.
 *
 *   chaum::privacypass::key     a token key (move-only): read from any of its
 *                               forms, its token key encoding and key id; an
 *                               RSA key, or a VOPRF key of 0x0001 or 0x0005
 *                               (generate, read_voprf).
 *   chaum::privacypass::origin  makes challenges and WWW-Authenticate values,
 *                               verifies tokens, names them for the store;
 *                               under 0x0001 and 0x0005 on the issuer's
 *                               private key.
 *   chaum::privacypass::client  turns a challenge into a token request and
 *                               the issuer's response into a token (or into
 *                               N tokens, request_batch, finalize_batch);
 *                               its secret between the two is a
 *                               client_state.
 *   chaum::privacypass::issuer  answers token requests of its keys, and
 *                               amortized batches of them (answer_batch).
 *   chaum::privacypass::generic_batch  a client's generic batch: requests of
 *                               several clients in one, and the tokens of
 *                               the answered ones; answer_generic is the
 *                               issuers' side.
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

// The token types (PRIVACYPASS_TOKEN_TYPE_*).
enum class token_type : std::uint16_t {
    voprf_p384 = PRIVACYPASS_TOKEN_TYPE_VOPRF_P384,
    blind_rsa = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA,
    voprf_ristretto255 = PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255,
    partially_blind_rsa = PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA,
};

// The forms of a VOPRF key's bytes (key::read_voprf).
enum class key_form : int {
    token_key = PRIVACYPASS_KEY_TOKEN_KEY,           // SerializeElement(pkI)
    private_scalar = PRIVACYPASS_KEY_PRIVATE_SCALAR, // SerializeScalar(skI)
    text = PRIVACYPASS_KEY_TEXT,                     // either text block
};

// What a token type fixes, in bytes (privacypass_token_type_sizes); empty
// for a type not served.
inline std::optional<privacypass_type_sizes> sizes_of(token_type type) {
    privacypass_type_sizes out{};
    if (privacypass_token_type_sizes(static_cast<int>(type), &out) != TESSERA_OK)
        return std::nullopt;
    return out;
}

// The modes of the RSA types (PRIVACYPASS_MODE_*): a PSS salt of 48 bytes,
// or none.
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

    // A fresh private key of 0x0001 or 0x0005 (privacypass_voprf_key_generate).
    static result<key> generate(token_type type) {
        result<detail::key_owner> k = detail::make<detail::key_owner>([&](privacypass_key **out) {
            return privacypass_voprf_key_generate(out, static_cast<int>(type));
        });
        if (!k)
            return k.error();
        return key(std::move(k).value());
    }

    // The key of 0x0001 or 0x0005 in |in| (privacypass_voprf_key_read): its
    // token key, its private scalar, or the text form of either.
    static result<key> read_voprf(token_type type, byte_view in, key_form form = key_form::text) {
        result<detail::key_owner> k = detail::make<detail::key_owner>([&](privacypass_key **out) {
            return privacypass_voprf_key_read(out, static_cast<int>(type), static_cast<int>(form),
                                              detail::data_of(in), in.size());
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

    // The token key encoding, as a WWW-Authenticate value carries it: the
    // RSASSA-PSS SubjectPublicKeyInfo in DER, or SerializeElement(pkI).
    result<bytes> token_key() const {
        return write<bytes>(PRIVACYPASS_KEY_TOKEN_KEY);
    }
    // The same as PEM text (a VOPRF key's public text block).
    result<bytes> public_pem() const {
        return write<bytes>(PRIVACYPASS_KEY_PUBLIC_PEM);
    }
    // The private key as PEM text, PKCS#8 or a VOPRF key's private text
    // block (its key file form): the issuer's secret.
    result<secret_bytes> private_pem() const {
        return write<secret_bytes>(PRIVACYPASS_KEY_PRIVATE_PEM);
    }
    // A VOPRF key's private scalar, SerializeScalar(skI): the issuer's
    // secret.
    result<secret_bytes> private_scalar() const {
        return write<secret_bytes>(PRIVACYPASS_KEY_PRIVATE_SCALAR);
    }
    // The token type of a VOPRF key; empty for an RSA key.
    std::optional<token_type> type() const noexcept {
        const int t = privacypass_key_token_type(key_.get());
        if (t <= 0)
            return std::nullopt;
        return static_cast<token_type>(t);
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
    // An RSA key's mode, PSS or PSSZERO (privacypass_key_mode).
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
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA; // PRIVACYPASS_TOKEN_TYPE_*
    bytes issuer_name, redemption_context, origin_info;    // as in privacypass_challenge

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
    std::uint16_t type = 0; // the ExtensionType
    bytes data;             // its extension_data, at most 65535 bytes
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
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA; // PRIVACYPASS_TOKEN_TYPE_*
    unsigned char truncated_key_id = 0;                    // the last byte of the token key id
    bytes blinded_msg;               // Nk bytes under the RSA types, Ne under the others
    std::optional<bytes> extensions; // the serialized Extensions list, under 0xDA7A alone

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
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_BLIND_RSA;      // PRIVACYPASS_TOKEN_TYPE_*
    bytes nonce, challenge_digest, token_key_id, authenticator; // as in privacypass_token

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

// A TokenResponse, or the responses of an amortized batch: the evaluated
// messages (one blind signature under the RSA types; elements under 0x0001
// and 0x0005) and under 0x0001 and 0x0005 the proof for all of them.
struct token_response {
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_VOPRF_P384; // PRIVACYPASS_TOKEN_TYPE_*
    std::vector<bytes> evaluated; // one message each, Nk bytes (RSA types) or Ne
    bytes proof;                  // c || s, 2 Ns bytes; empty under the RSA types

    // The encoded TokenResponse of one evaluated message
    // (privacypass_response_write).
    result<bytes> encode() const {
        return write(privacypass_response_write);
    }
    // The encoded AmortizedBatchTokenResponse
    // (privacypass_amortized_response_write).
    result<bytes> encode_amortized() const {
        return write(privacypass_amortized_response_write);
    }
    // The TokenResponse of |t| in exactly the bytes of |in|
    // (privacypass_response_parse).
    static result<token_response> parse(token_type t, byte_view in) {
        return read(privacypass_response_parse, t, in);
    }
    // The AmortizedBatchTokenResponse of |t| in exactly the bytes of |in|.
    static result<token_response> parse_amortized(token_type t, byte_view in) {
        return read(privacypass_amortized_response_parse, t, in);
    }

    // The C view of |self|, over |joined|, its evaluated messages back to
    // back.
    privacypass_token_response view(bytes &joined) const {
        joined.clear();
        for (const bytes &e : evaluated)
            joined.insert(joined.end(), e.begin(), e.end());
        return {type,
                evaluated.size(),
                detail::data_of(joined),
                joined.size(),
                proof.empty() ? nullptr : proof.data(),
                proof.size()};
    }
    // The copy of a C view.
    static token_response of(const privacypass_token_response &r) {
        token_response out{r.token_type, {}, detail::copy(r.proof, r.proof_len)};
        const std::size_t each = r.count > 0 ? r.evaluated_len / r.count : 0;
        for (std::size_t i = 0; i < r.count; i++)
            out.evaluated.push_back(detail::copy(r.evaluated + i * each, each));
        return out;
    }

  private:
    template <typename Write>
    result<bytes> write(Write &&w) const {
        bytes joined;
        const privacypass_token_response r = view(joined);
        return detail::collect<bytes>(
            [&](unsigned char **buf, int *len) { return w(&r, buf, len); });
    }
    template <typename Parse>
    static result<token_response> read(Parse &&p, token_type t, byte_view in) {
        privacypass_token_response r{};
        const int rc = detail::fresh(
            [&] { return p(&r, static_cast<int>(t), detail::data_of(in), in.size()); });
        if (rc <= 0)
            return detail::make_error(rc);
        return of(r);
    }
};

// An AmortizedBatchTokenRequest of 0x0001 or 0x0005: blinded elements under
// one truncated key id.
struct amortized_request {
    std::uint16_t type = PRIVACYPASS_TOKEN_TYPE_VOPRF_P384; // PRIVACYPASS_TOKEN_TYPE_VOPRF_*
    unsigned char truncated_key_id = 0;                     // the last byte of the token key id
    std::vector<bytes> blinded;                             // one element of Ne bytes per token

    // The encoded request (privacypass_amortized_request_write).
    result<bytes> encode() const {
        bytes joined;
        for (const bytes &b : blinded)
            joined.insert(joined.end(), b.begin(), b.end());
        const privacypass_amortized_request r{type, truncated_key_id, detail::data_of(joined),
                                              blinded.size()};
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_amortized_request_write(&r, buf, len);
        });
    }
    // The request in exactly the bytes of |in|
    // (privacypass_amortized_request_parse).
    static result<amortized_request> parse(byte_view in) {
        privacypass_amortized_request r{};
        const int rc = detail::fresh([&] {
            return privacypass_amortized_request_parse(&r, detail::data_of(in), in.size());
        });
        if (rc <= 0)
            return detail::make_error(rc);
        amortized_request out{r.token_type, r.truncated_key_id, {}};
        const std::size_t each = sizes_of(static_cast<token_type>(r.token_type))->element_len;
        for (std::size_t i = 0; i < r.count; i++)
            out.blinded.push_back(detail::copy(r.blinded + i * each, each));
        return out;
    }
};

// The encoded GenericBatchTokenRequest of |requests|
// (privacypass_generic_request_write).
inline result<bytes> encode_generic_request(std::span<const token_request> requests) {
    std::vector<privacypass_token_request> c;
    c.reserve(requests.size());
    for (const token_request &r : requests)
        c.push_back({r.type, r.truncated_key_id, detail::data_of(r.blinded_msg),
                     r.blinded_msg.size(), r.extensions ? detail::data_of(*r.extensions) : nullptr,
                     r.extensions ? r.extensions->size() : 0});
    return detail::collect<bytes>([&](unsigned char **buf, int *len) {
        return privacypass_generic_request_write(c.data(), c.size(), buf, len);
    });
}

// The requests of exactly one GenericBatchTokenRequest
// (privacypass_generic_request_parse).
inline result<std::vector<token_request>> parse_generic_request(byte_view in) {
    std::size_t count = 0;
    int rc = detail::fresh([&] {
        return privacypass_generic_request_parse(detail::data_of(in), in.size(), nullptr, 0,
                                                 &count);
    });
    if (rc <= 0)
        return detail::make_error(rc);
    std::vector<privacypass_token_request> c(count);
    rc = detail::fresh([&] {
        return privacypass_generic_request_parse(detail::data_of(in), in.size(), c.data(), c.size(),
                                                 &count);
    });
    if (rc <= 0)
        return detail::make_error(rc);
    std::vector<token_request> out;
    for (const privacypass_token_request &r : c) {
        token_request one{r.token_type, r.truncated_key_id,
                          detail::copy(r.blinded_msg, r.blinded_msg_len), std::nullopt};
        if (r.extensions != nullptr)
            one.extensions = detail::copy(r.extensions, r.extensions_len);
        out.push_back(std::move(one));
    }
    return out;
}

// One entry of a GenericBatchTokenResponse: the response, or none where the
// issuer refused or failed the request.
struct generic_entry {
    std::optional<token_response> response; // empty where the request was not answered
};

// The encoded GenericBatchTokenResponse of |entries|
// (privacypass_generic_response_write).
inline result<bytes> encode_generic_response(std::span<const generic_entry> entries) {
    std::vector<bytes> joined(entries.size());
    std::vector<privacypass_generic_entry> c;
    c.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); i++)
        c.push_back(entries[i].response
                        ? privacypass_generic_entry{1, entries[i].response->view(joined[i])}
                        : privacypass_generic_entry{});
    return detail::collect<bytes>([&](unsigned char **buf, int *len) {
        return privacypass_generic_response_write(c.data(), c.size(), buf, len);
    });
}

// The entries of exactly one GenericBatchTokenResponse
// (privacypass_generic_response_parse).
inline result<std::vector<generic_entry>> parse_generic_response(byte_view in) {
    std::size_t count = 0;
    int rc = detail::fresh([&] {
        return privacypass_generic_response_parse(detail::data_of(in), in.size(), nullptr, 0,
                                                  &count);
    });
    if (rc <= 0)
        return detail::make_error(rc);
    std::vector<privacypass_generic_entry> c(count);
    rc = detail::fresh([&] {
        return privacypass_generic_response_parse(detail::data_of(in), in.size(), c.data(),
                                                  c.size(), &count);
    });
    if (rc <= 0)
        return detail::make_error(rc);
    std::vector<generic_entry> out;
    for (const privacypass_generic_entry &e : c)
        out.push_back(e.present ? generic_entry{token_response::of(e.response)} : generic_entry{});
    return out;
}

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
    bytes challenge, token_key; // the TokenChallenge, and the token key (empty when none)
    long max_age = -1;          // in seconds; -1 for none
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
    bytes token;                     // the encoded Token
    std::optional<bytes> extensions; // the serialized Extensions list, when the value has one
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
    // The number of tokens it awaits: 1 but for an amortized batch.
    std::size_t count() const noexcept {
        const int n = privacypass_client_state_count(state_.get());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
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
    bytes request;      // the encoded TokenRequest, for the issuer
    client_state state; // for client::finalize, or to save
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

    // A TokenRequest for the encoded |challenge| (types 0x0001, 0x0002,
    // 0x0005).
    result<pending_request> request(byte_view challenge) {
        return make_request(challenge, nullptr, 0);
    }
    // An AmortizedBatchTokenRequest of |count| tokens for |challenge|
    // (0x0001, 0x0005): one proof answers them all.
    result<pending_request> request_batch(byte_view challenge, std::size_t count) {
        privacypass_client_state *state = nullptr;
        result<bytes> request = detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_client_request_batch(c_.get(), detail::data_of(challenge),
                                                    challenge.size(), count, &state, buf, len);
        });
        client_state secret(state);
        if (!request)
            return request.error();
        return pending_request{std::move(request).value(), std::move(secret)};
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

    // The tokens of the issuer's AmortizedBatchTokenResponse, in the order
    // of the request, once its one proof has verified.
    result<std::vector<bytes>> finalize_batch(const client_state &state, byte_view response) {
        result<secret_bytes> joined =
            detail::collect<secret_bytes>([&](unsigned char **buf, int *len) {
                return privacypass_client_finalize_batch(c_.get(), state.native_handle(),
                                                         detail::data_of(response), response.size(),
                                                         buf, len);
            });
        if (!joined)
            return joined.error();
        const std::size_t n = state.count();
        const std::size_t each = n > 0 ? joined.value().size() / n : 0;
        std::vector<bytes> tokens;
        for (std::size_t i = 0; i < n; i++)
            tokens.push_back(detail::copy(joined.value().data() + i * each, each));
        return tokens;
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

    // The C client, still owned by this object.
    privacypass_client *native_handle() const noexcept {
        return c_.get();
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

    // The most tokens of one amortized batch it answers (1 to
    // PRIVACYPASS_MAX_BATCH; PRIVACYPASS_DEFAULT_MAX_BATCH until set).
    result<void> set_max_batch(std::size_t max) {
        return detail::status(
            detail::fresh([&] { return privacypass_issuer_set_max_batch(i_.get(), max); }));
    }

    // The AmortizedBatchTokenResponse to an encoded
    // AmortizedBatchTokenRequest (0x0001, 0x0005).
    result<bytes> answer_batch(byte_view request) {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return privacypass_issuer_answer_batch(i_.get(), detail::data_of(request),
                                                   request.size(), buf, len);
        });
    }

    // The C issuer, still owned by this object.
    privacypass_issuer *native_handle() const noexcept {
        return i_.get();
    }

  private:
    explicit issuer(detail::issuer_owner i) noexcept : i_(std::move(i)) {}
    detail::issuer_owner i_;
};

// origin challenges clients and verifies their tokens of one issuer key.
class origin {
  public:
    // An origin of |type| accepting tokens of |issuer_key|
    // (privacypass_origin_new): its public key under the RSA types, its
    // private key under 0x0001 and 0x0005 (a public one is refused with
    // PRIVACYPASS_ERR_PRIVATE_KEY). The key may be released after.
    static result<origin> create(const key &issuer_key, token_type type) {
        result<detail::origin_owner> o =
            detail::make<detail::origin_owner>([&](privacypass_origin **out) {
                return privacypass_origin_new(out, issuer_key.get(), static_cast<int>(type));
            });
        if (!o)
            return o.error();
        return origin(std::move(o).value(), type);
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

    // Success for a valid token of type 0x0001, 0x0002 or 0x0005 answering
    // |challenge|; an error with code BLINDRSA_ERR_INVALID_SIGNATURE for one
    // whose signature does not verify, VOPRF_ERR_VERIFY for one whose
    // authenticator is not the issuer's. WARNING: redeem its token_id in the
    // store.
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
    origin(detail::origin_owner o, token_type type) noexcept : o_(std::move(o)), type_(type) {}
    result<void> check(byte_view token_bytes, byte_view challenge, const unsigned char *extensions,
                       std::size_t extensions_len) {
        const int rc = detail::fresh([&] {
            return privacypass_origin_verify(o_.get(), detail::data_of(token_bytes),
                                             token_bytes.size(), detail::data_of(challenge),
                                             challenge.size(), extensions, extensions_len);
        });
        if (rc == 0)
            return detail::make_error(type_ == token_type::voprf_p384 ||
                                              type_ == token_type::voprf_ristretto255
                                          ? VOPRF_ERR_VERIFY
                                          : BLINDRSA_ERR_INVALID_SIGNATURE);
        return detail::status(rc);
    }
    detail::origin_owner o_;
    token_type type_;
};

// What the issuers' answer to a generic batch gives: the response and how
// many of its requests it answered (all, some: the draft's partial case, or
// none).
struct generic_answer {
    bytes response;           // the encoded GenericBatchTokenResponse
    std::size_t answered = 0; // how many of its requests it answered
};

// The GenericBatchTokenResponse of |issuers| (one per token type) to an
// encoded GenericBatchTokenRequest of at most |max_entries| requests
// (privacypass_generic_answer).
inline result<generic_answer>
answer_generic(std::span<issuer *const> issuers, byte_view request,
               std::size_t max_entries = PRIVACYPASS_DEFAULT_MAX_BATCH) {
    std::vector<privacypass_issuer *> c;
    c.reserve(issuers.size());
    for (issuer *i : issuers)
        c.push_back(i->native_handle());
    std::size_t answered = 0;
    result<bytes> response = detail::collect<bytes>([&](unsigned char **buf, int *len) {
        return privacypass_generic_answer(c.data(), c.size(), max_entries, detail::data_of(request),
                                          request.size(), &answered, buf, len);
    });
    if (!response)
        return response.error();
    return generic_answer{std::move(response).value(), answered};
}

// The tokens of a GenericBatchTokenResponse, one per request in their order,
// each made by |clients|[i] with |states|[i] (from their requests, or loaded
// from saved ones): empty where the issuer answered none (the partial case).
// An error when no request was answered (PRIVACYPASS_ERR_ABSENT) or any
// answer does not verify (privacypass_generic_finalize).
inline result<std::vector<std::optional<bytes>>>
finalize_generic(std::span<client *const> clients, std::span<const client_state *const> states,
                 byte_view response) {
    if (clients.size() != states.size())
        return detail::make_error(PRIVACYPASS_ERR_COUNT);
    std::vector<privacypass_client *> c;
    std::vector<const privacypass_client_state *> st;
    for (std::size_t i = 0; i < clients.size(); i++) {
        c.push_back(clients[i]->native_handle());
        st.push_back(states[i]->native_handle());
    }
    std::vector<std::size_t> lens(c.size());
    result<secret_bytes> joined = detail::collect<secret_bytes>([&](unsigned char **buf, int *len) {
        return privacypass_generic_finalize(c.data(), st.data(), c.size(),
                                            detail::data_of(response), response.size(), lens.data(),
                                            buf, len);
    });
    if (!joined)
        return joined.error();
    std::vector<std::optional<bytes>> tokens;
    std::size_t at = 0;
    for (std::size_t n : lens) {
        if (n == 0) {
            tokens.emplace_back();
            continue;
        }
        tokens.emplace_back(detail::copy(joined.value().data() + at, n));
        at += n;
    }
    return tokens;
}

// generic_batch collects token requests of several clients (any types and
// keys) into one GenericBatchTokenRequest, and turns the issuers' response
// into a token for each request they answered. WARNING: the clients added
// are the caller's, and must outlive the batch.
class generic_batch {
  public:
    // Adds a request of |c| for the encoded |challenge| (0x0001, 0x0002,
    // 0x0005).
    result<void> add(client &c, byte_view challenge) {
        return keep(c, c.request(challenge));
    }
    // Adds an ExtendedTokenRequest of |c| for |challenge| with |extensions|
    // (0xDA7A).
    result<void> add(client &c, byte_view challenge, byte_view extensions) {
        return keep(c, c.request(challenge, extensions));
    }
    // The number of requests added.
    std::size_t size() const noexcept {
        return requests_.size();
    }
    // The states of the requests, in their order, to save for later.
    std::span<const client_state> states() const noexcept {
        return states_;
    }

    // The encoded GenericBatchTokenRequest of the requests added.
    result<bytes> request() const {
        std::vector<token_request> parsed;
        for (const bytes &r : requests_) {
            result<token_request> one = token_request::parse(r);
            if (!one)
                return one.error();
            parsed.push_back(std::move(one).value());
        }
        return encode_generic_request(parsed);
    }

    // The tokens of the issuers' |response|, one per request in their order:
    // empty where the issuer answered none (the partial case). An error when
    // no request was answered (PRIVACYPASS_ERR_ABSENT) or any answer does not
    // verify (privacypass_generic_finalize).
    result<std::vector<std::optional<bytes>>> finalize(byte_view response) const {
        std::vector<const client_state *> states;
        for (const client_state &s : states_)
            states.push_back(&s);
        return finalize_generic(clients_, states, response);
    }

  private:
    result<void> keep(client &c, result<pending_request> made) {
        if (!made)
            return made.error();
        clients_.push_back(&c);
        requests_.push_back(std::move(made.value().request));
        states_.push_back(std::move(made.value().state));
        return {};
    }
    std::vector<client *> clients_;
    std::vector<bytes> requests_;
    std::vector<client_state> states_;
};

} // namespace chaum::privacypass

#endif /* PRIVACYPASS_HPP */
