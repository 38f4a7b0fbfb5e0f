/*
 * libchaum for C++: the C interface of chaum.h behind owners, byte spans and
 * result values. Everything here is inline over the C calls; nothing throws,
 * except that std::vector reports exhausted memory as it always does.
 *
 *   chaum::rsa_key  owns an RSA key (move-only): generate one, or read and
 *                   write it as PEM text.
 *   chaum::context  owns a protocol object (move-only) bound to a key, and
 *                   the object's serial buffer too: its destructor releases
 *                   both, so nothing is left to OPENSSL_free.
 *   chaum::result   the value of a call or a chaum::error carrying the code,
 *                   its message and the recorded failure location.
 *
 * Inputs are std::span<const unsigned char> (an empty span is an empty
 * message, never "use what the object holds"); outputs are byte vectors that
 * the caller owns. Saved states and private keys come back as secret_bytes,
 * whose storage is wiped when released.
 *
 * A party's calls, each taking the other party's bytes:
 *   user:     request()                     -> request bytes to the issuer
 *   issuer:   sign(request)                 -> signature bytes to the user
 *   user:     unblind(signature), verify(), show() -> credential bytes
 *   verifier: verify(credential), then serial() is the credential's serial
 *
 * Threads: as for chaum.h. A context has one caller at a time; distinct
 * contexts, also on one shared key, may be used at once from distinct threads.
 */
#ifndef CHAUM_HPP
#define CHAUM_HPP

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "chaum.h"
#include "tessera.hpp"

namespace chaum {

// The code of an error for a credential that was read and checked but whose
// digest does not match its serial (chaum_verify's 0).
inline constexpr int not_verified = 0;

namespace detail {

inline const char *message_of(int code) noexcept {
    if (code == not_verified)
        return "credential does not verify";
    if (code < 0 && code >= -TESSERA_ERROR_COUNT)
        return tessera_error_strings[-code];
    return tessera_error_strings[-TESSERA_ERR_UNKNOWN];
}

// The error of |code|. Its |file| and |line| are the process's first recorded
// failure (tessera.h): this failure's innermost site when it is the first,
// else the earlier one; not_verified records nothing.
inline chaum::error make_error(int code) noexcept {
    chaum::error e{code, message_of(code), nullptr, 0};
    tessera_error_location(&e.file, &e.line);
    return e;
}

} // namespace detail

namespace detail {

// The C calls read a NULL message as "use the number the object holds"; an
// empty span is an empty message, which data_of gives a real address.

inline result<void> status(int rc) {
    if (rc > 0)
        return {};
    return make_error(rc);
}

inline chaum::error too_large() {
    TESSERA_SET_ERROR();
    return make_error(TESSERA_ERR_TOO_LARGE);
}

// Runs a C call that writes under the output-buffer convention and copies its
// output into |Bytes|.
template <typename Bytes, typename Call>
result<Bytes> collect(Call &&call) {
    return collect_output<Bytes>(std::forward<Call>(call), make_error);
}

// The same for an output known to fit |capacity| bytes: the C call writes
// straight into the vector, so the C++ call costs what the C call does.
template <typename Call>
result<bytes> write_into(int capacity, Call &&call) {
    if (capacity <= 0)
        return collect<bytes>(std::forward<Call>(call));
    bytes out(static_cast<std::size_t>(capacity));
    unsigned char *buf = out.data();
    int len = capacity;
    const int rc = call(&buf, &len);
    if (rc <= 0)
        return make_error(rc);
    out.resize(static_cast<std::size_t>(rc));
    return out;
}

// The number encoding's count.
inline constexpr int number_count_bytes = 2;

} // namespace detail

// rsa_key owns an RSA key; its destructor releases it (chaum_key_free).
class rsa_key {
  public:
    rsa_key() noexcept = default;
    // Takes ownership of |key| (NULL gives an empty owner).
    explicit rsa_key(RSA *key) noexcept : key_(key) {}
    ~rsa_key() {
        chaum_key_free(key_);
    }
    rsa_key(rsa_key &&other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    rsa_key &operator=(rsa_key &&other) noexcept {
        if (this != &other) {
            chaum_key_free(key_);
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    rsa_key(const rsa_key &) = delete;
    rsa_key &operator=(const rsa_key &) = delete;

    // A fresh key of exactly |bits| bits, public exponent 65537
    // (chaum_generate_key).
    static result<rsa_key> generate(int bits) {
        RSA *key = nullptr;
        const int rc = chaum_generate_key(&key, bits);
        if (rc <= 0)
            return detail::make_error(rc);
        return rsa_key(key);
    }

    // The private or public RSA key in |pem| (chaum_key_read_pem).
    static result<rsa_key> from_pem(byte_view pem) {
        if (pem.size() > INT_MAX)
            return detail::too_large();
        RSA *key = nullptr;
        const int rc = chaum_key_read_pem(&key, detail::data_of(pem), static_cast<int>(pem.size()));
        if (rc <= 0)
            return detail::make_error(rc);
        return rsa_key(key);
    }

    // The private key as PEM text: the issuer's secret.
    result<secret_bytes> private_pem() const {
        return detail::collect<secret_bytes>([this](unsigned char **buf, int *len) {
            return chaum_key_write_pem(key_, 1, buf, len);
        });
    }

    // The public part as PEM text, for users and verifiers.
    result<bytes> public_pem() const {
        return detail::collect<bytes>([this](unsigned char **buf, int *len) {
            return chaum_key_write_pem(key_, 0, buf, len);
        });
    }

    // A key holding only the public part (n, e) of this one.
    result<rsa_key> public_key() const {
        result<bytes> pem = public_pem();
        if (!pem)
            return pem.error();
        return from_pem(pem.value());
    }

    RSA *get() const noexcept {
        return key_;
    }
    // Gives the key up; the caller then releases it with chaum_key_free.
    RSA *release() noexcept {
        return std::exchange(key_, nullptr);
    }
    explicit operator bool() const noexcept {
        return key_ != nullptr;
    }

  private:
    RSA *key_ = nullptr;
};

enum class state : std::uint32_t {
    empty = CHAUM_EMPTY,
    ready = CHAUM_READY,
    requested = CHAUM_REQUESTED,
    holds_credential = CHAUM_HOLDS_CREDENTIAL,
};

// context owns one party's protocol object and its serial buffer. It borrows
// the RSA object of the rsa_key it was created on: that key (the RSA object,
// which moving its owner does not change) must outlive the context. A
// moved-from context is empty; its calls fail with TESSERA_ERR_NULL.
class context {
  public:
    // A CHAUM_READY object on |key|; an empty key is refused with
    // TESSERA_ERR_NULL.
    static result<context> create(const rsa_key &key) {
        if (!key) {
            TESSERA_SET_ERROR();
            return detail::make_error(TESSERA_ERR_NULL);
        }
        chaum_ctx *ctx = nullptr;
        const int rc = chaum_new(&ctx, key.get());
        if (rc <= 0)
            return detail::make_error(rc);
        return context(ctx);
    }

    ~context() {
        reset();
    }
    context(context &&other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
    context &operator=(context &&other) noexcept {
        if (this != &other) {
            reset();
            ctx_ = std::exchange(other.ctx_, nullptr);
        }
        return *this;
    }
    context(const context &) = delete;
    context &operator=(const context &) = delete;

    // User: a request on a drawn CHAUM_SERIAL_LEN-byte serial
    // (chaum_request). On success the context is state::requested.
    result<bytes> request() {
        return replacing_serial([this](unsigned char **buf, int *len) {
            return chaum_request(ctx_, nullptr, 0, buf, len);
        });
    }

    // User: a request on |serial|, at most max_serial_len() bytes.
    result<bytes> request(byte_view serial) {
        if (serial.size() > INT_MAX)
            return detail::too_large();
        return replacing_serial([this, serial](unsigned char **buf, int *len) {
            return chaum_request(ctx_, detail::data_of(serial), static_cast<int>(serial.size()),
                                 buf, len);
        });
    }

    // Issuer: the signature on a request (chaum_sign). WARNING: the issuer
    // signs whatever it is sent; its key must serve nothing else.
    result<bytes> sign(byte_view request) {
        if (request.size() > UINT32_MAX)
            return detail::too_large();
        return detail::write_into(
            message_capacity(), [this, request](unsigned char **buf, int *len) {
                return chaum_sign(ctx_, detail::data_of(request),
                                  static_cast<std::uint32_t>(request.size()), buf, len);
            });
    }

    // User: turns the issuer's signature into the credential
    // (chaum_unblind). The unblinder is spent even when this fails; a saved
    // state taken before still holds it.
    result<void> unblind(byte_view signature) {
        if (signature.size() > UINT32_MAX)
            return detail::too_large();
        return detail::status(chaum_unblind(ctx_, detail::data_of(signature),
                                            static_cast<std::uint32_t>(signature.size())));
    }

    // Holder: the credential message to show a verifier (chaum_show).
    result<bytes> show() const {
        const int capacity = ctx_ != nullptr && ctx_->value != nullptr
                                 ? detail::number_count_bytes + BN_num_bytes(ctx_->value)
                                 : 0;
        return detail::write_into(
            capacity, [this](unsigned char **buf, int *len) { return chaum_show(ctx_, buf, len); });
    }

    // Holder: checks the credential it holds against its serial.
    result<void> verify() {
        return detail::status(chaum_verify(ctx_, nullptr, 0));
    }

    // Verifier: checks a shown credential (chaum_verify). A context without
    // a serial adopts the credential's, readable from serial() afterwards,
    // and accepts only that serial from then on: use a fresh context per
    // credential. A credential that does not verify gives not_verified or a
    // TESSERA_ERR_* code. WARNING: keep the serials you accepted, and refuse
    // one shown twice.
    result<void> verify(byte_view credential) {
        if (credential.size() > UINT32_MAX)
            return detail::too_large();
        return detail::status(replacing_serial_call([this, credential] {
            return chaum_verify(ctx_, detail::data_of(credential),
                                static_cast<std::uint32_t>(credential.size()));
        }));
    }

    // User: the saved state (chaum_save), in state::requested or
    // state::holds_credential.
    result<secret_bytes> save() const {
        return detail::collect<secret_bytes>(
            [this](unsigned char **buf, int *len) { return chaum_save(ctx_, buf, len); });
    }

    // User: restores a saved state (chaum_load) into this context, which must
    // be on the same key; the saved serial, or none, replaces the held one.
    result<void> load(byte_view saved) {
        if (saved.size() > INT_MAX)
            return detail::too_large();
        drop_serial();
        return detail::status(
            chaum_load(ctx_, detail::data_of(saved), static_cast<int>(saved.size())));
    }

    chaum::state state() const noexcept {
        return ctx_ != nullptr ? static_cast<chaum::state>(ctx_->state) : chaum::state::empty;
    }

    // The serial the context holds (empty when none); valid until the next
    // call that changes it (request, verify, load) or the end of the context.
    byte_view serial() const noexcept {
        if (ctx_ == nullptr || ctx_->serial == nullptr)
            return {};
        return {ctx_->serial, static_cast<std::size_t>(ctx_->serial_len)};
    }

    // The longest serial request() takes on this key (chaum_max_serial_len).
    int max_serial_len() const noexcept {
        return chaum_max_serial_len(ctx_);
    }

    // The C object, for calls of chaum.h. The context keeps owning it and its
    // serial: do not chaum_free it, and a serial buffer that a C call replaces
    // is then the caller's to release.
    chaum_ctx *native_handle() const noexcept {
        return ctx_;
    }

  private:
    explicit context(chaum_ctx *ctx) noexcept : ctx_(ctx) {}

    void drop_serial() noexcept {
        if (ctx_ == nullptr || ctx_->serial == nullptr)
            return;
        OPENSSL_clear_free(ctx_->serial,
                           static_cast<std::size_t>(ctx_->serial_len > 0 ? ctx_->serial_len : 0));
        ctx_->serial = nullptr;
        ctx_->serial_len = 0;
    }

    void reset() noexcept {
        drop_serial();
        chaum_free(ctx_);
        ctx_ = nullptr;
    }

    // The C calls store a new serial buffer without releasing the one held
    // before; as its owner, the context releases that one.
    template <typename Call>
    int replacing_serial_call(Call &&call) {
        unsigned char *held = ctx_ != nullptr ? ctx_->serial : nullptr;
        const int held_len = held != nullptr ? ctx_->serial_len : 0;
        const int rc = call();
        if (held != nullptr && ctx_->serial != held)
            OPENSSL_clear_free(held, static_cast<std::size_t>(held_len > 0 ? held_len : 0));
        return rc;
    }

    template <typename Call>
    result<bytes> replacing_serial(Call &&call) {
        return detail::write_into(message_capacity(), [this, &call](unsigned char **buf, int *len) {
            return replacing_serial_call([&] { return call(buf, len); });
        });
    }

    // The longest request or signature message on the object's key: a number
    // below n. 0 without a key, so that the C call reports that itself.
    int message_capacity() const noexcept {
        if (ctx_ == nullptr || ctx_->key == nullptr)
            return 0;
        return detail::number_count_bytes + chaum_max_serial_len(ctx_) + CHAUM_PAD_OVERHEAD;
    }

    chaum_ctx *ctx_ = nullptr;
};

} // namespace chaum

#endif /* CHAUM_HPP */
