// The schemes chaum-token speaks, behind one small interface, so that each
// command is written once: a scheme binds a key (with public metadata, for
// the schemes that take it), and the bound key requests, signs, finalizes and
// verifies one record at a time, from many threads at once.
#ifndef CHAUM_TOKEN_SCHEME_HPP
#define CHAUM_TOKEN_SCHEME_HPP

#include <functional>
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

    // A blinded request for |message|, or for a fresh random message or
    // serial, and the saved state that finalizes its response.
    virtual verdict request(const std::optional<bytes> &message, bytes &request,
                            secret_bytes &state) const = 0;
    // The issuer's response to |request|; needs the private key.
    virtual verdict sign(byte_view request, bytes &response) const = 0;
    // The token that |response| and the saved |state| give; status::invalid
    // for a response whose signature does not verify.
    virtual verdict finalize(byte_view state, byte_view response, bytes &token) const = 0;
    // Checks |token|; when it is valid, |id| is its id in the spent-token
    // store and |shown| what `verify` prints (the serial or the message).
    virtual verdict verify(byte_view token, bytes &id, bytes &shown) const = 0;
};

class scheme {
  public:
    virtual ~scheme() = default;
    virtual std::string_view name() const = 0;
    // Whether the scheme takes public metadata (--info).
    virtual bool takes_info() const = 0;
    // Whether --message may ask for one message in several requests.
    virtual bool repeats_messages() const = 0;
    // |key| bound to the scheme, with the metadata |info|.
    virtual verdict bind(const EVP_PKEY *key, const bytes &info,
                         std::unique_ptr<bound_key> &out) const = 0;
};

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

} // namespace chaum_token

#endif
