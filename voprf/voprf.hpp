// SPDX-License-Identifier: Apache-2.0
/*
 * voprf for C++: the C interface of voprf.h behind owners, byte spans,
 * result values and one type per role. Everything is inline over the C calls;
 * nothing throws, except that std::vector reports exhausted memory as it
 * always does.
 *
 *   chaum::voprf::key       owns a key (move-only): generated, derived from a
 *                           seed, or read from its serialized scalar or
 *                           element.
 *   chaum::voprf::server    answers blinded requests (blind_evaluate, one
 *                           proof per batch) and evaluates inputs directly
 *                           (evaluate), with the private key.
 *   chaum::voprf::client    blinds inputs and finalizes the answers; its
 *                           secret between the two is a blinding.
 *   check_element, check_scalar  DeserializeElement's and DeserializeScalar's
 *                           checks of received bytes.
 *
 * A role is made on a suite and a mode and holds its own context, so that a
 * wrong call is a compile error. Errors carry the code, its text
 * (voprf_error_message) and the failure site recorded on the calling thread
 * during that call, which each call clears first.
 *
 * Threads: as for voprf.h. One role object has one caller at a time.
 */
#ifndef VOPRF_HPP
#define VOPRF_HPP

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "tessera.hpp"
#include "voprf.h"

namespace chaum::voprf {

// The suites (VOPRF_SUITE_*).
enum class suite : int {
    ristretto255_sha512 = VOPRF_SUITE_RISTRETTO255_SHA512,
    p256_sha256 = VOPRF_SUITE_P256_SHA256,
    p384_sha384 = VOPRF_SUITE_P384_SHA384,
    p521_sha512 = VOPRF_SUITE_P521_SHA512,
};

// The modes (VOPRF_MODE_*): OPRF, VOPRF with a proof, POPRF with public info.
enum class mode : int {
    oprf = VOPRF_MODE_OPRF,
    voprf = VOPRF_MODE_VOPRF,
    poprf = VOPRF_MODE_POPRF,
};

namespace detail {

using chaum::detail::data_of;
using chaum::detail::fresh;

// The error of |code| with the calling thread's failure site.
inline chaum::error make_error(int code) noexcept {
    return chaum::detail::error_at_site(code, voprf_error_message(code));
}

// A C call under the output-buffer convention, its output as |Bytes|, with
// the thread's failure site cleared first.
template <typename Bytes, typename Call>
result<Bytes> collect(Call &&call) {
    return chaum::detail::collect_fresh<Bytes>(std::forward<Call>(call), make_error);
}

struct ctx_free {
    void operator()(voprf_ctx *ctx) const noexcept {
        voprf_free(ctx);
    }
};
struct key_free {
    void operator()(voprf_key *key) const noexcept {
        voprf_key_free(key);
    }
};
struct state_free {
    void operator()(voprf_state *state) const noexcept {
        voprf_state_free(state);
    }
};
using ctx_owner = std::unique_ptr<voprf_ctx, ctx_free>;

// The context every role holds (voprf_new).
inline result<ctx_owner> make_ctx(suite s, mode m) {
    voprf_ctx *ctx = nullptr;
    const int rc = fresh([&] { return voprf_new(&ctx, static_cast<int>(s), static_cast<int>(m)); });
    if (rc <= 0)
        return make_error(rc);
    return ctx_owner(ctx);
}

// A key made by |call| on a context of |s| and |m|.
template <typename Key, typename Call>
result<Key> make_key(suite s, mode m, Call &&call) {
    result<ctx_owner> ctx = make_ctx(s, m);
    if (!ctx)
        return ctx.error();
    voprf_key *made = nullptr;
    const int rc = fresh([&] { return call(ctx.value().get(), &made); });
    if (rc <= 0)
        return make_error(rc);
    return Key(made);
}

} // namespace detail

// key owns a key (move-only): a private scalar and its public element, or a
// public element alone. It is only read once made, so several roles may
// share one.
class key {
  public:
    key() noexcept = default;
    // Takes ownership of |k| (NULL gives an empty owner).
    explicit key(voprf_key *k) noexcept : key_(k) {}

    // A fresh private key of |s| (voprf_key_generate).
    static result<key> generate(suite s) {
        return detail::make_key<key>(s, mode::oprf, [](voprf_ctx *ctx, voprf_key **out) {
            return voprf_key_generate(ctx, out);
        });
    }
    // The private key DeriveKeyPair gives for |seed| (VOPRF_SEED_LEN bytes)
    // and |info| under |s| and |m| (voprf_key_derive).
    static result<key> derive(suite s, mode m, byte_view seed, byte_view info = {}) {
        return detail::make_key<key>(s, m, [&](voprf_ctx *ctx, voprf_key **out) {
            return voprf_key_derive(ctx, detail::data_of(seed), seed.size(), info.data(),
                                    info.size(), out);
        });
    }
    // The private key whose serialized scalar is |scalar|.
    static result<key> from_private(suite s, byte_view scalar) {
        return detail::make_key<key>(s, mode::oprf, [&](voprf_ctx *ctx, voprf_key **out) {
            return voprf_key_read_private(ctx, detail::data_of(scalar), scalar.size(), out);
        });
    }
    // The public key whose serialized element is |element|.
    static result<key> from_public(suite s, byte_view element) {
        return detail::make_key<key>(s, mode::oprf, [&](voprf_ctx *ctx, voprf_key **out) {
            return voprf_key_read_public(ctx, detail::data_of(element), element.size(), out);
        });
    }

    // The serialized private scalar: the server's secret.
    result<secret_bytes> private_bytes() const {
        return detail::collect<secret_bytes>([this](unsigned char **buf, int *len) {
            return voprf_key_write_private(key_.get(), buf, len);
        });
    }
    // The serialized public key, SerializeElement(pkS).
    result<bytes> public_bytes() const {
        return detail::collect<bytes>([this](unsigned char **buf, int *len) {
            return voprf_key_write_public(key_.get(), buf, len);
        });
    }
    // Whether the key holds its private scalar.
    bool has_private() const noexcept {
        return voprf_key_has_private(key_.get()) == 1;
    }
    // The C key, still owned by this object (NULL when empty).
    const voprf_key *get() const noexcept {
        return key_.get();
    }
    // Whether this object holds a key.
    explicit operator bool() const noexcept {
        return key_ != nullptr;
    }

  private:
    std::unique_ptr<voprf_key, detail::key_free> key_;
};

// blinding owns the client's secret between blind and finalize: the blinds'
// inverses, the blinded elements, the inputs and the info. Save it to
// finish in another process; the saved bytes link the request to the
// outputs.
class blinding {
  public:
    // How many inputs it blinded.
    std::size_t count() const noexcept {
        const int n = voprf_state_count(state_.get());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // The blinding as bytes for client::load (voprf_state_save): secret.
    result<secret_bytes> save() const {
        return detail::collect<secret_bytes>([this](unsigned char **buf, int *len) {
            return voprf_state_save(state_.get(), buf, len);
        });
    }
    // The C state, still owned by this blinding.
    const voprf_state *native_handle() const noexcept {
        return state_.get();
    }

  private:
    friend class client;
    explicit blinding(voprf_state *state) noexcept : state_(state) {}
    std::unique_ptr<voprf_state, detail::state_free> state_;
};

// What blind gives: the request for the server (the blinded elements, Ne
// bytes each) and the secret to keep.
struct blinded {
    bytes request;   // the blinded elements, back to back
    blinding secret; // for client::finalize, or to save
};

// server holds the private key: it answers requests and evaluates inputs.
class server {
  public:
    // A server of |s| in |m| on |private_key|, which it keeps.
    static result<server> create(suite s, mode m, key private_key) {
        result<detail::ctx_owner> ctx = detail::make_ctx(s, m);
        if (!ctx)
            return ctx.error();
        if (!private_key.has_private() || voprf_key_suite(private_key.get()) != static_cast<int>(s))
            return detail::make_error(VOPRF_ERR_KEY);
        return server(std::move(ctx).value(), std::move(private_key));
    }

    // The response to |request|, one or more blinded elements: the evaluated
    // elements followed under VOPRF and POPRF by one proof for all of them.
    result<bytes> blind_evaluate(byte_view request, byte_view info = {}) {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return voprf_blind_evaluate(ctx_.get(), key_.get(), detail::data_of(request),
                                        request.size(), info.data(), info.size(), buf, len);
        });
    }

    // The output for |input| (voprf_evaluate): what a client finalizes for
    // it, and how a verifier holding the key checks one.
    result<secret_bytes> evaluate(byte_view input, byte_view info = {}) {
        return detail::collect<secret_bytes>([&](unsigned char **buf, int *len) {
            return voprf_evaluate(ctx_.get(), key_.get(), detail::data_of(input), input.size(),
                                  info.data(), info.size(), buf, len);
        });
    }

    // The server's key, whose public_bytes() clients need under VOPRF and
    // POPRF.
    const chaum::voprf::key &server_key() const noexcept {
        return key_;
    }
    // The C context, still owned by this server.
    voprf_ctx *native_handle() const noexcept {
        return ctx_.get();
    }

  private:
    server(detail::ctx_owner ctx, chaum::voprf::key k) noexcept
        : ctx_(std::move(ctx)), key_(std::move(k)) {}
    detail::ctx_owner ctx_;
    chaum::voprf::key key_;
};

// client blinds inputs and finalizes the server's answers, checking the
// proof first under VOPRF and POPRF.
class client {
  public:
    // A client of |s| in |m|; under VOPRF and POPRF on the server's
    // serialized public key |server_public|, ignored under OPRF.
    static result<client> create(suite s, mode m, byte_view server_public = {}) {
        result<detail::ctx_owner> ctx = detail::make_ctx(s, m);
        if (!ctx)
            return ctx.error();
        chaum::voprf::key k;
        if (m != mode::oprf) {
            result<chaum::voprf::key> read = key::from_public(s, server_public);
            if (!read)
                return read.error();
            k = std::move(read).value();
        }
        return client(std::move(ctx).value(), std::move(k));
    }

    // Blinds |input| (with POPRF's |info|): the request and the blinding.
    result<blinded> blind(byte_view input, byte_view info = {}) {
        const byte_view one[] = {input};
        return blind_batch(one, info);
    }

    // Blinds every input at once, for one proof over the batch.
    result<blinded> blind_batch(std::span<const byte_view> inputs, byte_view info = {}) {
        std::vector<const unsigned char *> addresses;
        std::vector<std::size_t> lengths;
        addresses.reserve(inputs.size());
        lengths.reserve(inputs.size());
        for (byte_view in : inputs) {
            addresses.push_back(detail::data_of(in));
            lengths.push_back(in.size());
        }
        voprf_state *state = nullptr;
        result<bytes> request = detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return voprf_blind(ctx_.get(), key_.get(), addresses.data(), lengths.data(),
                               inputs.size(), info.data(), info.size(), &state, buf, len);
        });
        blinding secret(state);
        if (!request)
            return request.error();
        return blinded{std::move(request).value(), std::move(secret)};
    }

    // The outputs for the server's |response|, Nh bytes per input in their
    // order, once the proof has verified: the client's secrets.
    result<secret_bytes> finalize(const blinding &secret, byte_view response) {
        return detail::collect<secret_bytes>([&](unsigned char **buf, int *len) {
            return voprf_finalize(ctx_.get(), secret.native_handle(), detail::data_of(response),
                                  response.size(), buf, len);
        });
    }

    // A saved blinding, for this client's suite and mode.
    result<blinding> load(byte_view saved) {
        voprf_state *state = nullptr;
        const int rc = detail::fresh([&] {
            return voprf_state_load(ctx_.get(), detail::data_of(saved), saved.size(), &state);
        });
        if (rc <= 0)
            return detail::make_error(rc);
        return blinding(state);
    }

    // The C context, still owned by this client.
    voprf_ctx *native_handle() const noexcept {
        return ctx_.get();
    }

  private:
    client(detail::ctx_owner ctx, chaum::voprf::key k) noexcept
        : ctx_(std::move(ctx)), key_(std::move(k)) {}
    detail::ctx_owner ctx_;
    chaum::voprf::key key_;
};

// Success when |element| is the canonical encoding of an element of |s|'s
// group other than the identity (voprf_element_check); the error
// VOPRF_ERR_ELEMENT otherwise.
inline result<void> check_element(suite s, byte_view element) {
    result<detail::ctx_owner> ctx = detail::make_ctx(s, mode::oprf);
    if (!ctx)
        return ctx.error();
    return chaum::detail::status_of(
        detail::fresh([&] {
            return voprf_element_check(ctx.value().get(), detail::data_of(element), element.size());
        }),
        detail::make_error);
}

// Success when |scalar| is Ns bytes of a scalar below |s|'s group order
// (voprf_scalar_check).
inline result<void> check_scalar(suite s, byte_view scalar) {
    result<detail::ctx_owner> ctx = detail::make_ctx(s, mode::oprf);
    if (!ctx)
        return ctx.error();
    return chaum::detail::status_of(
        detail::fresh([&] {
            return voprf_scalar_check(ctx.value().get(), detail::data_of(scalar), scalar.size());
        }),
        detail::make_error);
}

} // namespace chaum::voprf

#endif /* VOPRF_HPP */
