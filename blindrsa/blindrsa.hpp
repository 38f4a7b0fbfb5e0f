// SPDX-License-Identifier: Apache-2.0
/*
 * blindrsa for C++: the C interface of blindrsa.h behind owners, byte spans,
 * result values and one type per role. Everything is inline over the C calls;
 * nothing throws, except that std::vector reports exhausted memory as it
 * always does.
 *
 *   chaum::blindrsa::key       owns an RSA key (move-only): read or write PEM
 *                              text, its id, or generate one (ordinary or on
 *                              safe primes).
 *   chaum::blindrsa::issuer    signs blinded messages (blind_sign).
 *   chaum::blindrsa::client    prepares, blinds and finalizes; its secret
 *                              between the two is a blinding.
 *   chaum::blindrsa::verifier  checks signatures with the public key alone.
 *
 * A role is made on a key and a variant; each holds its own context, so that
 * a wrong call is a compile error. Errors carry the code, its text
 * (blindrsa_error_message) and the failure site recorded on the calling
 * thread during that call, which each call clears first.
 *
 * Threads: as for blindrsa.h. One role object has one caller at a time;
 * distinct objects, also on one key, may be used at once.
 */
#ifndef BLINDRSA_HPP
#define BLINDRSA_HPP

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "blindrsa.h"
#include "tessera.hpp"

namespace chaum::blindrsa {

// The variants of blindrsa.h (BLINDRSA_RSABSSA_* and BLINDRSA_RSAPBSSA_*).
enum class variant : int {
    rsabssa_sha384_pss_randomized = BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED,
    rsabssa_sha384_psszero_randomized = BLINDRSA_RSABSSA_SHA384_PSSZERO_RANDOMIZED,
    rsabssa_sha384_pss_deterministic = BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC,
    rsabssa_sha384_psszero_deterministic = BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC,
    rsapbssa_sha384_pss_randomized = BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED,
    rsapbssa_sha384_psszero_randomized = BLINDRSA_RSAPBSSA_SHA384_PSSZERO_RANDOMIZED,
    rsapbssa_sha384_pss_deterministic = BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC,
    rsapbssa_sha384_psszero_deterministic = BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC,
};

namespace detail {

using chaum::detail::data_of;
using chaum::detail::fresh;

// The error of |code| with the calling thread's failure site.
inline chaum::error make_error(int code) noexcept {
    return chaum::detail::error_at_site(code, blindrsa_error_message(code));
}

// As make_error, with |problem| as its message when given.
inline chaum::error make_error_naming(int code, const char *problem) noexcept {
    chaum::error e = make_error(code);
    if (problem != nullptr)
        e.message = problem;
    return e;
}

// What keeps |key| from signing when it has more primes than two, or NULL.
inline const char *prime_count_problem(const EVP_PKEY *key) noexcept {
    static constexpr const char *texts[] = {
        "a private key of 3 primes: signing takes keys of two",
        "a private key of 4 primes: signing takes keys of two",
        "a private key of 5 primes: signing takes keys of two",
    };
    constexpr int first = 3;
    constexpr int count = static_cast<int>(std::size(texts));
    const int primes = blindrsa_key_prime_count(key);
    if (primes < first)
        return nullptr;
    if (primes >= first + count)
        return "a private key of more than 5 primes: signing takes keys of two";
    return texts[primes - first];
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

// Whether |v| prepends a random prefix when it prepares a message.
inline bool randomized(int v) noexcept {
    return v == BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED ||
           v == BLINDRSA_RSABSSA_SHA384_PSSZERO_RANDOMIZED ||
           v == BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED ||
           v == BLINDRSA_RSAPBSSA_SHA384_PSSZERO_RANDOMIZED;
}

struct ctx_free {
    void operator()(blindrsa_ctx *ctx) const noexcept {
        blindrsa_free(ctx);
    }
};
struct state_free {
    void operator()(blindrsa_state *state) const noexcept {
        blindrsa_state_free(state);
    }
};
using ctx_owner = std::unique_ptr<blindrsa_ctx, ctx_free>;

// The context every role holds.
inline result<ctx_owner> make_ctx(EVP_PKEY *key, variant v) {
    blindrsa_ctx *ctx = nullptr;
    const int rc = fresh([&] { return blindrsa_new(&ctx, key, static_cast<int>(v)); });
    if (rc == BLINDRSA_ERR_INVALID_KEY)
        return make_error_naming(rc, prime_count_problem(key));
    if (rc <= 0)
        return make_error(rc);
    return ctx_owner(ctx);
}

} // namespace detail

// key owns an RSA key (move-only); its destructor releases it.
class key {
  public:
    key() noexcept = default;
    // Takes ownership of |pkey| (NULL gives an empty owner).
    explicit key(EVP_PKEY *pkey) noexcept : key_(pkey) {}
    ~key() {
        EVP_PKEY_free(key_);
    }
    // Takes |other|'s key, leaving |other| empty; assignment first releases
    // the key held.
    key(key &&other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    key &operator=(key &&other) noexcept {
        if (this != &other) {
            EVP_PKEY_free(key_);
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    key(const key &) = delete;
    key &operator=(const key &) = delete;

    // The private or public RSA key in |pem| (blindrsa_key_read_pem).
    static result<key> from_pem(byte_view pem) {
        EVP_PKEY *pkey = nullptr;
        const int rc = detail::fresh(
            [&] { return blindrsa_key_read_pem(&pkey, detail::data_of(pem), pem.size()); });
        if (rc <= 0)
            return detail::make_error(rc);
        return key(pkey);
    }

    // A fresh key of |bits| bits on two random primes
    // (blindrsa_generate_rsa_key): fast, for the RSABSSA variants.
    static result<key> generate(int bits) {
        EVP_PKEY *pkey = nullptr;
        const int rc = detail::fresh([&] { return blindrsa_generate_rsa_key(&pkey, bits); });
        if (rc <= 0)
            return detail::make_error(rc);
        return key(pkey);
    }

    // A fresh key of |bits| bits on two safe primes (blindrsa_generate_key),
    // as partially blind issuers need; it serves RSABSSA too. WARNING: slow:
    // 2048 bits took 1.0 to 5.0 s here (8 runs, median 2.0 s, on one core of
    // an AMD EPYC, family 26, with AVX-512 IFMA), 4096 bits about a minute.
    static result<key> generate_safe_primes(int bits) {
        EVP_PKEY *pkey = nullptr;
        const int rc = detail::fresh([&] { return blindrsa_generate_key(&pkey, bits); });
        if (rc <= 0)
            return detail::make_error(rc);
        return key(pkey);
    }

    // The private key as PKCS#8 PEM text: the issuer's secret.
    result<secret_bytes> private_pem() const {
        return detail::collect<secret_bytes>([this](unsigned char **buf, int *len) {
            return blindrsa_key_write_pem(key_, BLINDRSA_PEM_PKCS8_PRIVATE, buf, len);
        });
    }

    // The public part as SubjectPublicKeyInfo PEM text.
    result<bytes> public_pem() const {
        return detail::collect<bytes>([this](unsigned char **buf, int *len) {
            return blindrsa_key_write_pem(key_, BLINDRSA_PEM_SPKI_PUBLIC, buf, len);
        });
    }

    // A key holding only the public part of this one.
    result<key> public_key() const {
        result<bytes> pem = public_pem();
        if (!pem)
            return pem.error();
        return from_pem(pem.value());
    }

    // The project's key id (blindrsa_key_id): SHA-256 of the DER rsaEncryption
    // SubjectPublicKeyInfo, the same for a private key and its public key.
    // The Privacy Pass token key id is chaum::privacypass::key::id()'s.
    result<std::array<unsigned char, BLINDRSA_KEY_ID_LEN>> id() const {
        std::array<unsigned char, BLINDRSA_KEY_ID_LEN> out{};
        const int rc = detail::fresh([&] { return blindrsa_key_id(key_, out.data()); });
        if (rc <= 0)
            return detail::make_error(rc);
        return out;
    }

    // Whether the key holds its private part, which only an issuer needs.
    bool has_private() const noexcept {
        return blindrsa_key_has_private(key_) == 1;
    }

    // The key itself, still owned by this object (NULL when empty); the C
    // calls take their own reference to it.
    EVP_PKEY *get() const noexcept {
        return key_;
    }
    // Whether this object holds a key.
    explicit operator bool() const noexcept {
        return key_ != nullptr;
    }

  private:
    EVP_PKEY *key_ = nullptr;
};

// blinding owns the client's secret between blind and finalize: the inverse
// of r, the prepared message and the info. Save it to finish in another
// process; the saved bytes link the blinded message to the signature.
class blinding {
  public:
    // The prepared message: what finalize signs and the client shows.
    byte_view prepared_message() const noexcept {
        std::size_t len = 0;
        const unsigned char *data = blindrsa_state_message(state_.get(), &len);
        return {data, len};
    }
    // The info it was blinded with (blindrsa_state_info), empty under an
    // RSABSSA variant; the bytes belong to this blinding.
    byte_view info() const noexcept {
        std::size_t len = 0;
        const unsigned char *data = blindrsa_state_info(state_.get(), &len);
        return {data, len};
    }
    // The blinding as bytes for client::load (blindrsa_state_save): secret,
    // as they link the blinded message to the signature.
    result<secret_bytes> save() const {
        return detail::collect<secret_bytes>([this](unsigned char **buf, int *len) {
            return blindrsa_state_save(state_.get(), buf, len);
        });
    }
    // The C state, still owned by this blinding, for the blindrsa.h calls.
    const blindrsa_state *native_handle() const noexcept {
        return state_.get();
    }

  private:
    friend class client;
    explicit blinding(blindrsa_state *state) noexcept : state_(state) {}
    std::unique_ptr<blindrsa_state, detail::state_free> state_;
};

// What blind gives: the message for the issuer and the secret to keep.
struct blinded {
    bytes message;   // the blinded message, modulus_len bytes
    blinding secret; // for client::finalize, or to save
};

// issuer signs blinded messages with the private key. WARNING: it signs
// whatever it is sent; the key must serve nothing else.
class issuer {
  public:
    // An issuer of variant |v| on |private_key| (blindrsa_new), which holds
    // its own reference to the key.
    static result<issuer> create(const key &private_key, variant v) {
        result<detail::ctx_owner> ctx = detail::make_ctx(private_key.get(), v);
        if (!ctx)
            return ctx.error();
        return issuer(std::move(ctx).value());
    }

    // The blind signature on |blinded_message| (with |info| under a partially
    // blind variant).
    result<bytes> blind_sign(byte_view blinded_message, byte_view info = {}) {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return blindrsa_blind_sign(ctx_.get(), detail::data_of(blinded_message),
                                       blinded_message.size(), info.data(), info.size(), buf, len);
        });
    }

  private:
    explicit issuer(detail::ctx_owner ctx) noexcept : ctx_(std::move(ctx)) {}
    detail::ctx_owner ctx_;
};

// client prepares, blinds and finalizes on the issuer's public key.
class client {
  public:
    // A client of variant |v| on the issuer's |public_key| (blindrsa_new),
    // which holds its own reference to the key.
    static result<client> create(const key &public_key, variant v) {
        result<detail::ctx_owner> ctx = detail::make_ctx(public_key.get(), v);
        if (!ctx)
            return ctx.error();
        return client(std::move(ctx).value());
    }

    // The prepared message of |msg|: a random prefix and |msg| under a
    // Randomized variant, |msg| otherwise; the empty message prepares to
    // itself under a Deterministic variant.
    result<bytes> prepare(byte_view msg) {
        // A prepared message of no bytes is a success of length 0, which the
        // output-buffer convention cannot tell from a failure.
        if (msg.empty() && blindrsa_ctx_variant(ctx_.get()) > 0 &&
            !detail::randomized(blindrsa_ctx_variant(ctx_.get())))
            return bytes{};
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return blindrsa_prepare(ctx_.get(), detail::data_of(msg), msg.size(), buf, len);
        });
    }

    // Blinds the prepared message (with |info| under a partially blind
    // variant).
    result<blinded> blind(byte_view prepared, byte_view info = {}) {
        blindrsa_state *state = nullptr;
        result<bytes> message = detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return blindrsa_blind(ctx_.get(), detail::data_of(prepared), prepared.size(),
                                  info.data(), info.size(), &state, buf, len);
        });
        blinding secret(state);
        if (!message)
            return message.error();
        return blinded{std::move(message).value(), std::move(secret)};
    }

    // The signature from the issuer's |blind_signature|, verified before it
    // is returned.
    result<bytes> finalize(const blinding &secret, byte_view blind_signature) {
        return detail::collect<bytes>([&](unsigned char **buf, int *len) {
            return blindrsa_finalize(ctx_.get(), secret.native_handle(),
                                     detail::data_of(blind_signature), blind_signature.size(), buf,
                                     len);
        });
    }

    // A saved blinding, for this client's key and variant.
    result<blinding> load(byte_view saved) {
        blindrsa_state *state = nullptr;
        const int rc = detail::fresh([&] {
            return blindrsa_state_load(ctx_.get(), detail::data_of(saved), saved.size(), &state);
        });
        if (rc <= 0)
            return detail::make_error(rc);
        return blinding(state);
    }

  private:
    explicit client(detail::ctx_owner ctx) noexcept : ctx_(std::move(ctx)) {}
    detail::ctx_owner ctx_;
};

// verifier checks signatures with the public key; it keeps no state between
// calls but the derived keys it caches.
class verifier {
  public:
    // A verifier of variant |v| on |public_key| (blindrsa_new), which holds
    // its own reference to the key.
    static result<verifier> create(const key &public_key, variant v) {
        result<detail::ctx_owner> ctx = detail::make_ctx(public_key.get(), v);
        if (!ctx)
            return ctx.error();
        return verifier(std::move(ctx).value());
    }

    // Success for a valid signature on |prepared| (and |info|); an error with
    // code BLINDRSA_ERR_INVALID_SIGNATURE for one that does not verify.
    // WARNING: a valid signature proves issuance, not that it was never
    // shown before; keep the messages you accepted.
    result<void> verify(byte_view prepared, byte_view signature, byte_view info = {}) {
        const int rc = detail::fresh([&] {
            return blindrsa_verify(ctx_.get(), detail::data_of(prepared), prepared.size(),
                                   info.data(), info.size(), detail::data_of(signature),
                                   signature.size());
        });
        if (rc == 0)
            return detail::make_error(BLINDRSA_ERR_INVALID_SIGNATURE);
        return detail::status(rc);
    }

  private:
    explicit verifier(detail::ctx_owner ctx) noexcept : ctx_(std::move(ctx)) {}
    detail::ctx_owner ctx_;
};

// One verification without a verifier object to keep.
inline result<void> verify(const key &public_key, variant v, byte_view prepared,
                           byte_view signature, byte_view info = {}) {
    result<verifier> checker = verifier::create(public_key, v);
    if (!checker)
        return checker.error();
    return checker.value().verify(prepared, signature, info);
}

} // namespace chaum::blindrsa

#endif /* BLINDRSA_HPP */
