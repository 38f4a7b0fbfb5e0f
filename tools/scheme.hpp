// The schemes chaum-token speaks, behind one small interface, so that each
// command is written once: a scheme binds a key (with public metadata, for
// the schemes that take it), and the bound key requests, signs, finalizes and
// verifies one record at a time, from many threads at once.
#ifndef CHAUM_TOKEN_SCHEME_HPP
#define CHAUM_TOKEN_SCHEME_HPP

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io.hpp"

namespace chaum_token {

// What became of one record: status::ok, or the status and the library's
// message.
struct verdict {
    status code = status::ok;
    std::string why;
};

inline verdict refused(status code, std::string why) {
    return {code, std::move(why)};
}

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
