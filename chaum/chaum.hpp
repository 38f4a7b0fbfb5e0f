// SPDX-License-Identifier: Apache-2.0
/*
 * libchaum for C++: the C interface of chaum.h behind one type per role, byte
 * spans and result values. Everything here is inline over the C calls;
 * nothing throws, except that std::vector and std::string report exhausted
 * memory as they always do.
 *
 *   chaum::rsa_key   owns an RSA key (move-only): generate one, read and write
 *                    it as PEM text, ask its size and id.
 *   chaum::issuer    signs blinded requests with a private key.
 *   chaum::wallet    the user's side: requests, unblinds, shows, saves and
 *                    loads one credential.
 *   chaum::verifier  checks shown credentials and gives their serials; it
 *                    keeps no state between calls.
 *   chaum::result    the value of a call, or a chaum::error with the code, a
 *                    message and the site of this call's failure.
 *
 * Each role holds a reference of its own to the key it was created on, so the
 * rsa_key may go first. A call that does not belong to a role does not
 * compile: an issuer cannot request, a wallet cannot sign. A key that cannot
 * work (chaum_key_check) is refused when a role is created, with a message
 * naming the problem.
 *
 * Inputs are std::span<const unsigned char> (an empty span is an empty
 * message, never "use what the object holds"); outputs are byte vectors that
 * the caller owns. Saved states and private keys come back as secret_bytes or
 * secret_string, whose storage is wiped when released.
 *
 * The parties' calls, each taking the other party's bytes:
 *   wallet:   request()                    -> request bytes to the issuer
 *   issuer:   sign(request)                -> signature bytes to the wallet
 *   wallet:   unblind(signature), show()   -> credential bytes to a verifier
 *   verifier: verify(credential)           -> the credential's serial
 *
 * Threads: as for chaum.h. An issuer or a wallet has one caller at a time; a
 * verifier only reads its key, so one verifier may serve several threads at
 * once. Distinct role objects, also on one shared key, may be used at once
 * from distinct threads.
 */
#ifndef CHAUM_HPP
#define CHAUM_HPP

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "chaum.h"
#include "tessera.hpp"

namespace chaum {

// A key's id: SHA-256 of the DER SubjectPublicKeyInfo of its public part.
using key_id = std::array<unsigned char, CHAUM_KEY_ID_LEN>;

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

// The error of the running call: |code|, |problem| when given (else the
// code's text), and the site this thread recorded since begin_call().
inline chaum::error make_error(int code, const char *problem = nullptr) noexcept {
    return error_at_site(code, problem != nullptr ? problem : message_of(code));
}

inline result<void> status(int rc) {
    return status_of(rc, [](int code) { return make_error(code); });
}

inline chaum::error too_large() {
    TESSERA_SET_ERROR();
    return make_error(TESSERA_ERR_TOO_LARGE);
}

// Runs a C call that writes under the output-buffer convention and copies its
// output into |Out|; the C buffer is wiped and released on every path.
template <typename Out, typename Call>
result<Out> collect(Call &&call) {
    return collect_output<Out>(std::forward<Call>(call), [](int rc) { return make_error(rc); });
}

// The same for an output known to fit |capacity| bytes (chaum_message_size):
// the C call writes straight into the vector, so the C++ call costs what the
// C call does.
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

// A C protocol object with the serial buffer it may hold: the C calls leave
// that buffer to the caller, so the owner releases both.
struct object_deleter {
    void operator()(chaum_ctx *ctx) const noexcept {
        unsigned char *serial = ctx->serial;
        const int serial_len = ctx->serial_len;
        chaum_free(ctx);
        if (serial != nullptr)
            OPENSSL_clear_free(serial, static_cast<std::size_t>(serial_len > 0 ? serial_len : 0));
    }
};
using object = std::unique_ptr<chaum_ctx, object_deleter>;

inline result<object> new_object(RSA *key) {
    chaum_ctx *ctx = nullptr;
    const int rc = chaum_new(&ctx, key);
    if (rc <= 0)
        return make_error(rc);
    return object(ctx);
}

} // namespace detail

// rsa_key owns an RSA key; its destructor releases it (chaum_key_free). Keys
// are frozen once used: their numbers never change.
class rsa_key {
  public:
    rsa_key() noexcept = default;
    // Takes ownership of |key| (NULL gives an empty owner). A key made
    // elsewhere is checked when a role is created on it.
    explicit rsa_key(RSA *key) noexcept : key_(key) {}
    ~rsa_key() {
        chaum_key_free(key_);
    }
    // Takes |other|'s key, leaving |other| empty; assignment first releases
    // the key held (chaum_key_free).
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
    // (chaum_generate_key). Sizes that cannot work are refused with a message
    // naming the problem: below 338 bits, above 16384, or 8m + 1 bits.
    static result<rsa_key> generate(int bits) {
        detail::begin_call();
        const char *problem = nullptr;
        const int checked = chaum_key_check_bits(bits, &problem);
        if (checked <= 0)
            return detail::make_error(checked, problem);
        RSA *key = nullptr;
        const int rc = chaum_generate_key(&key, bits);
        if (rc <= 0)
            return detail::make_error(rc);
        return rsa_key(key);
    }

    // The private or public RSA key in the PEM text |pem|
    // (chaum_key_read_pem_ex). An encrypted key, a key of another algorithm,
    // DER bytes and a key that cannot work are refused, each with a message
    // saying so.
    static result<rsa_key> from_pem(std::string_view pem) {
        detail::begin_call();
        if (pem.size() > INT_MAX)
            return detail::too_large();
        RSA *key = nullptr;
        const char *problem = nullptr;
        const int rc = chaum_key_read_pem_ex(&key, detail::data_of(pem),
                                             static_cast<int>(pem.size()), &problem);
        if (rc <= 0)
            return detail::make_error(rc, problem);
        return rsa_key(key);
    }

    // The key as PEM text: the private key ("RSA PRIVATE KEY") when it has
    // one, else the public key ("PUBLIC KEY"). Wiped when released.
    result<secret_string> to_pem() const {
        detail::begin_call();
        const int with_private = chaum_key_has_private(key_);
        return detail::collect<secret_string>([this, with_private](unsigned char **buf, int *len) {
            return chaum_key_write_pem(key_, with_private, buf, len);
        });
    }

    // The public part as PEM text ("PUBLIC KEY"), for wallets and verifiers.
    result<std::string> public_pem() const {
        detail::begin_call();
        return detail::collect<std::string>([this](unsigned char **buf, int *len) {
            return chaum_key_write_pem(key_, 0, buf, len);
        });
    }

    // A key holding only the public part (n, e) of this one.
    result<rsa_key> public_key() const {
        result<std::string> pem = public_pem();
        if (!pem)
            return pem.error();
        return from_pem(pem.value());
    }

    // The modulus size in bits; 0 for an empty owner.
    int bits() const noexcept {
        return key_ != nullptr ? chaum_key_bits(key_) : 0;
    }

    // Whether the key holds its private part, which only an issuer needs.
    bool has_private() const noexcept {
        return chaum_key_has_private(key_) == 1;
    }

    // The key id (chaum_key_id): the same for a private key and its public
    // key, so a verifier can tell which issuer key a credential needs.
    result<key_id> id() const {
        detail::begin_call();
        key_id out{};
        const int rc = chaum_key_id(key_, out.data());
        if (rc <= 0)
            return detail::make_error(rc);
        return out;
    }

    // The key itself, still owned by this object (NULL when empty); a role
    // takes its own reference (chaum_key_up_ref).
    RSA *get() const noexcept {
        return key_;
    }
    // Gives the key up; the caller then releases it with chaum_key_free.
    RSA *release() noexcept {
        return std::exchange(key_, nullptr);
    }
    // Whether this object holds a key.
    explicit operator bool() const noexcept {
        return key_ != nullptr;
    }

  private:
    RSA *key_ = nullptr;
};

namespace detail {

// A role's own reference to |key|, once chaum_key_check has passed it.
inline result<rsa_key> role_key(const rsa_key &key, bool for_signing) {
    const char *problem = nullptr;
    const int rc = chaum_key_check(key.get(), for_signing ? 1 : 0, &problem);
    if (rc <= 0)
        return make_error(rc, problem);
    const int shared = chaum_key_up_ref(key.get());
    if (shared <= 0)
        return make_error(shared);
    return rsa_key(key.get());
}

// What an issuer or a wallet holds: its key, a C object on it, and the
// capacity its messages need (chaum_message_size). The object borrows the
// key, so it is declared after it and goes first. The capacity holds for the
// object's life: the numbers that later calls make are below n, and only a
// load at creation can bring a longer one.
struct keyed_object {
    rsa_key key;
    object ctx;
    int message_size;
};

inline result<keyed_object> new_keyed_object(const rsa_key &key, bool for_signing) {
    result<rsa_key> own = role_key(key, for_signing);
    if (!own)
        return own.error();
    result<object> ctx = new_object(own.value().get());
    if (!ctx)
        return ctx.error();
    const int message_size = chaum_message_size(ctx.value().get());
    return keyed_object{std::move(own).value(), std::move(ctx).value(), message_size};
}

} // namespace detail

// issuer signs blinded requests with its private key. Move-only; a moved-from
// issuer fails every call with TESSERA_ERR_NULL.
class issuer {
  public:
    // An issuer on |key|, which must hold its private part. WARNING: the
    // issuer signs whatever it is sent; its key must serve nothing else.
    static result<issuer> create(const rsa_key &key) {
        detail::begin_call();
        result<detail::keyed_object> parts = detail::new_keyed_object(key, true);
        if (!parts)
            return parts.error();
        return issuer(std::move(parts).value());
    }

    // The signature on a wallet's request (chaum_sign).
    result<bytes> sign(byte_view request) {
        detail::begin_call();
        if (request.size() > UINT32_MAX)
            return detail::too_large();
        return detail::write_into(
            parts_.message_size, [this, request](unsigned char **buf, int *len) {
                return chaum_sign(ctx(), detail::data_of(request),
                                  static_cast<std::uint32_t>(request.size()), buf, len);
            });
    }

  private:
    explicit issuer(detail::keyed_object parts) noexcept : parts_(std::move(parts)) {}
    chaum_ctx *ctx() const noexcept {
        return parts_.ctx.get();
    }

    detail::keyed_object parts_;
};

// The states of a wallet (CHAUM_EMPTY and the others of chaum.h).
enum class state : std::uint32_t {
    empty = CHAUM_EMPTY,
    ready = CHAUM_READY,
    requested = CHAUM_REQUESTED,
    holds_credential = CHAUM_HOLDS_CREDENTIAL,
};

// wallet is the user's side of one credential: it requests on a serial,
// unblinds the issuer's signature into the credential, shows it, and keeps
// its progress as a saved state between steps. It owns its serial buffer.
// Move-only; a moved-from wallet is state::empty and fails every call.
class wallet {
  public:
    // A wallet in state::ready on |key|, the issuer's public key (a private
    // key serves too).
    static result<wallet> create(const rsa_key &key) {
        detail::begin_call();
        result<detail::keyed_object> parts = detail::new_keyed_object(key, false);
        if (!parts)
            return parts.error();
        return wallet(std::move(parts).value());
    }

    // A wallet on |key| restored from a state that save() gave (chaum_load);
    // |key| must be the key the state was made on.
    static result<wallet> load(const rsa_key &key, byte_view saved) {
        result<wallet> made = create(key);
        if (!made)
            return made;
        if (saved.size() > INT_MAX)
            return detail::too_large();
        const int rc =
            chaum_load(made.value().ctx(), detail::data_of(saved), static_cast<int>(saved.size()));
        if (rc <= 0)
            return detail::make_error(rc);
        made.value().parts_.message_size = chaum_message_size(made.value().ctx());
        return made;
    }

    // A request on a drawn CHAUM_SERIAL_LEN-byte serial (chaum_request). On
    // success the wallet is state::requested.
    result<bytes> request() {
        detail::begin_call();
        return replacing_serial([this](unsigned char **buf, int *len) {
            return chaum_request(ctx(), nullptr, 0, buf, len);
        });
    }

    // A request on |serial|, at most max_serial_len() bytes.
    result<bytes> request(byte_view serial) {
        detail::begin_call();
        if (serial.size() > INT_MAX)
            return detail::too_large();
        return replacing_serial([this, serial](unsigned char **buf, int *len) {
            return chaum_request(ctx(), detail::data_of(serial), static_cast<int>(serial.size()),
                                 buf, len);
        });
    }

    // Turns the issuer's signature into the credential (chaum_unblind). The
    // unblinder is spent even when this fails; a saved state taken before
    // still holds it.
    result<void> unblind(byte_view signature) {
        detail::begin_call();
        if (signature.size() > UINT32_MAX)
            return detail::too_large();
        return detail::status(chaum_unblind(ctx(), detail::data_of(signature),
                                            static_cast<std::uint32_t>(signature.size())));
    }

    // Checks the credential held against the wallet's serial (chaum_verify).
    result<void> verify() {
        detail::begin_call();
        return detail::status(
            replacing_serial_call([this] { return chaum_verify(ctx(), nullptr, 0); }));
    }

    // The credential message to show a verifier (chaum_show).
    result<bytes> show() const {
        detail::begin_call();
        return detail::write_into(parts_.message_size, [this](unsigned char **buf, int *len) {
            return chaum_show(ctx(), buf, len);
        });
    }

    // The saved state (chaum_save), in state::requested or
    // state::holds_credential. WARNING: it holds the unblinder or the
    // credential; keep it as private as the credential itself.
    result<secret_bytes> save() const {
        detail::begin_call();
        return detail::collect<secret_bytes>(
            [this](unsigned char **buf, int *len) { return chaum_save(ctx(), buf, len); });
    }

    // Where the wallet is in its protocol, from its C object's state;
    // state::empty for a moved-from wallet.
    chaum::state state() const noexcept {
        return ctx() != nullptr ? static_cast<chaum::state>(ctx()->state) : chaum::state::empty;
    }

    // The serial the wallet holds (empty when none); valid until the next
    // request or the end of the wallet.
    byte_view serial() const noexcept {
        if (ctx() == nullptr || ctx()->serial == nullptr)
            return {};
        return {ctx()->serial, static_cast<std::size_t>(ctx()->serial_len)};
    }

    // The longest serial request() takes on this key (chaum_max_serial_len).
    int max_serial_len() const noexcept {
        return chaum_max_serial_len(ctx());
    }

  private:
    explicit wallet(detail::keyed_object parts) noexcept : parts_(std::move(parts)) {}
    chaum_ctx *ctx() const noexcept {
        return parts_.ctx.get();
    }

    // The C calls store a new serial buffer without releasing the one held
    // before; as its owner, the wallet releases that one.
    template <typename Call>
    int replacing_serial_call(Call &&call) {
        unsigned char *held = ctx() != nullptr ? ctx()->serial : nullptr;
        const int held_len = held != nullptr ? ctx()->serial_len : 0;
        const int rc = call();
        if (held != nullptr && ctx()->serial != held)
            OPENSSL_clear_free(held, static_cast<std::size_t>(held_len > 0 ? held_len : 0));
        return rc;
    }

    template <typename Call>
    result<bytes> replacing_serial(Call &&call) {
        return detail::write_into(parts_.message_size,
                                  [this, &call](unsigned char **buf, int *len) {
                                      return replacing_serial_call([&] { return call(buf, len); });
                                  });
    }

    detail::keyed_object parts_;
};

// verifier checks credentials that wallets show, against the issuer's public
// key. It keeps no state: each call works on a fresh C object, so one
// verifier serves any number of credentials, from several threads at once.
// WARNING: keep the serials you accepted, and refuse one shown twice.
class verifier {
  public:
    // A verifier on |key|, the issuer's public key (a private key serves too).
    static result<verifier> create(const rsa_key &key) {
        detail::begin_call();
        result<rsa_key> own = detail::role_key(key, false);
        if (!own)
            return own.error();
        return verifier(std::move(own).value());
    }

    // The serial of a valid credential (chaum_verify). A credential that does
    // not verify gives not_verified or a TESSERA_ERR_* code.
    result<bytes> verify(byte_view credential) const {
        detail::begin_call();
        if (credential.size() > UINT32_MAX)
            return detail::too_large();
        result<detail::object> ctx = detail::new_object(key_.get());
        if (!ctx)
            return ctx.error();
        chaum_ctx *c = ctx.value().get();
        const int rc = chaum_verify(c, detail::data_of(credential),
                                    static_cast<std::uint32_t>(credential.size()));
        if (rc <= 0)
            return detail::make_error(rc);
        return bytes(c->serial, c->serial + c->serial_len);
    }

  private:
    explicit verifier(rsa_key key) noexcept : key_(std::move(key)) {}

    rsa_key key_;
};

} // namespace chaum

#endif /* CHAUM_HPP */
