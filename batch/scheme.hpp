// SPDX-License-Identifier: Apache-2.0
// The schemes chaum-token speaks, behind one small interface, so that each
// command is written once: a scheme binds a key (with public metadata, for
// the schemes that take it, and the challenges its tokens answer, for
// Privacy Pass), and the bound key requests, signs, finalizes and verifies
// one record at a time, from many threads at once.
#ifndef CHAUM_TOKEN_SCHEME_HPP
#define CHAUM_TOKEN_SCHEME_HPP

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chaum/tessera.hpp>

#include "verdict.hpp"

namespace chaum_token {

// Role objects of a scheme's C++ API made on demand and reused, each with one
// caller at a time, so that every thread of a batch has one of its own
// without making one per record.
template <class Role>
class role_pool {
  public:
    using maker = std::function<chaum::result<Role>()>;
    explicit role_pool(maker make) : make_(std::move(make)) {}

    // Runs |use| on a role object of the pool's, made when none is free.
    template <class Use>
    verdict with(Use &&use) const {
        std::unique_ptr<Role> held = take();
        if (!held) {
            chaum::result<Role> made = make_();
            if (!made)
                return refused(status::data, made.error().message);
            held = std::make_unique<Role>(std::move(made).value());
        }
        verdict v = use(*held);
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(std::move(held));
        return v;
    }

  private:
    std::unique_ptr<Role> take() const {
        std::lock_guard<std::mutex> hold(lock_);
        if (free_.empty())
            return nullptr;
        std::unique_ptr<Role> held = std::move(free_.back());
        free_.pop_back();
        return held;
    }

    maker make_;
    mutable std::mutex lock_;
    mutable std::vector<std::unique_ptr<Role>> free_;
};

// A key as one scheme uses it. Every call may run on several threads at once.
class bound_key {
  public:
    virtual ~bound_key() = default;

    // The id under which the scheme's files and the spent-token store know
    // the key: SHA-256 of its rsaEncryption SubjectPublicKeyInfo, or for
    // Privacy Pass its token key id.
    virtual const bytes &id() const = 0;
    // The key as the scheme publishes it, when it has a form of its own: a
    // Privacy Pass token key (DER); empty otherwise.
    virtual const bytes &published() const {
        static const bytes none;
        return none;
    }
    // The public key in the text form of a scheme whose keys have a form of
    // their own (scheme::own_key_form); empty otherwise.
    virtual const bytes &public_text() const {
        static const bytes none;
        return none;
    }
    // Whether a key of a form of its own holds its private part; the RSA
    // schemes' keys are told apart as they are read, before binding.
    virtual bool holds_private() const {
        return false;
    }
    // How many of the binding's challenges name this key; a Privacy Pass
    // request answers the first, a token any of them.
    virtual std::size_t challenges() const {
        return 0;
    }

    // A blinded request for |message|, or for a fresh random message or
    // serial, and the saved state that finalizes its response.
    virtual verdict request(const std::optional<bytes> &message, bytes &request,
                            secret_bytes &state) const = 0;
    // One request for |count| tokens (2 up to the scheme's max_batch), and
    // its saved state: an amortized batch, whose response proves all of
    // them at once. Refused (64) by the schemes without one.
    virtual verdict request_batch(std::size_t /*count*/, bytes & /*request*/,
                                  secret_bytes & /*state*/) const {
        return refused(status::usage, "the scheme has no batches of one request");
    }
    // The issuer's response to |request|; needs the private key.
    virtual verdict sign(byte_view request, bytes &response) const = 0;
    // The token that |response| and the saved |state| give; status::invalid
    // for a response whose signature does not verify.
    virtual verdict finalize(byte_view state, byte_view response, bytes &token) const = 0;
    // The tokens that |response| and |state| give, appended to |tokens|: one
    // but for the state of a batch (request_batch), whose response gives
    // them all or none.
    virtual verdict finalize_tokens(byte_view state, byte_view response,
                                    std::vector<bytes> &tokens) const {
        bytes token;
        verdict v = finalize(state, response, token);
        if (v.code == status::ok)
            tokens.push_back(std::move(token));
        return v;
    }
    // Checks |token|; when it is valid, |id| is its id in the spent-token
    // store and |shown| what `verify` prints (the serial, the message, or a
    // Privacy Pass token's nonce).
    virtual verdict verify(byte_view token, bytes &id, bytes &shown) const = 0;
};

// The public metadata a scheme takes, and the option that gives it.
enum class metadata_kind {
    none,
    info,       // --info or --info-hex: partially blind RSA's info string
    extensions, // --extensions-hex: a Privacy Pass Extensions list
};

// What keygen must make for a scheme.
struct key_rules {
    int bits = 0; // 0: any size
    bool safe_primes = false;
};

// One PrivateToken challenge of a WWW-Authenticate value: the encoded
// TokenChallenge and the token key it names (empty: none, the key comes
// from elsewhere).
struct challenge_entry {
    bytes challenge;
    bytes token_key;
};

// What a scheme binds to: the issuer's key as read, the key file's bytes (a
// scheme with a key form of its own reads them again), the public metadata,
// and the challenges of the scheme's token type that tokens answer.
struct binding {
    const EVP_PKEY *key = nullptr;
    byte_view encoded;
    bytes info;
    std::vector<challenge_entry> challenges;
};

class scheme {
  public:
    virtual ~scheme() = default;
    virtual std::string_view name() const = 0;
    // The public metadata the scheme takes.
    virtual metadata_kind metadata() const = 0;
    // Whether the scheme takes public metadata of either kind.
    bool takes_info() const {
        return metadata() != metadata_kind::none;
    }
    // Whether --message may ask for one message in several requests.
    virtual bool repeats_messages() const = 0;
    // Whether --message may ask for a message at all.
    virtual bool takes_messages() const {
        return true;
    }
    // The Privacy Pass token type, 0 for the schemes that answer no
    // challenges.
    virtual std::uint16_t token_type() const {
        return 0;
    }
    virtual key_rules keys() const {
        return {};
    }
    // Whether its keys have a form of their own instead of being RSA keys:
    // bind then reads them from the key file's bytes alone, and keygen has
    // generate_key make them.
    virtual bool own_key_form() const {
        return false;
    }
    // A fresh private key in its file form (own_key_form schemes).
    virtual verdict generate_key(secret_bytes & /*file*/) const {
        return refused(status::usage, "the scheme's keys are RSA keys");
    }
    // The most tokens one request may ask for (request_batch); 1 for the
    // schemes without batches.
    virtual std::size_t max_batch() const {
        return 1;
    }
    // Whether its tokens verify only with the issuer's private key.
    virtual bool verifies_privately() const {
        return false;
    }
    // The key of |b| bound to the scheme, with its metadata and challenges.
    virtual verdict bind(const binding &b, std::unique_ptr<bound_key> &out) const = 0;
};

// The schemes of each of |variants|, made once and kept for the program's
// life, as the scheme lists hand them out.
template <class Scheme, class Variant, std::size_t N>
std::vector<const scheme *> schemes_of(const Variant (&variants)[N]) {
    static const std::vector<Scheme> instances(std::begin(variants), std::end(variants));
    std::vector<const scheme *> out;
    for (const Scheme &s : instances)
        out.push_back(&s);
    return out;
}

// The scheme --scheme names when it is not given and no file names one.
inline constexpr std::string_view default_scheme = "RSABSSA-SHA384-PSS-Randomized";

// The scheme of that name, or NULL.
const scheme *find_scheme(std::string_view name);

// Every scheme's name, the default first.
std::vector<std::string> scheme_names();

// The Chaum scheme (scheme_chaum.cpp).
const scheme &chaum_scheme();

// RFC 9474's variants and partially blind RSA's, by their names
// (scheme_blindrsa.cpp).
std::vector<const scheme *> blindrsa_schemes();

// Privacy Pass: token type 0x0002 in both modes and 0xDA7A
// (scheme_privacypass.cpp), then the privately verifiable types.
std::vector<const scheme *> privacypass_schemes();

// Privacy Pass's privately verifiable types 0x0001 and 0x0005, with their
// amortized batches (scheme_privacypass_voprf.cpp).
std::vector<const scheme *> privacypass_voprf_schemes();

// The first scheme of the Privacy Pass token type |type| (its mode PSS), or
// NULL.
const scheme *scheme_of_token_type(std::uint16_t type);

} // namespace chaum_token

#endif
