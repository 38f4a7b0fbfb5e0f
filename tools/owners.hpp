// Owners for the dependency's objects the tool holds.
#ifndef CHAUM_TOKEN_OWNERS_HPP
#define CHAUM_TOKEN_OWNERS_HPP

#include <memory>

#include <openssl/evp.h>

namespace chaum_token {

struct pkey_free {
    void operator()(EVP_PKEY *key) const noexcept {
        EVP_PKEY_free(key);
    }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

} // namespace chaum_token

#endif
