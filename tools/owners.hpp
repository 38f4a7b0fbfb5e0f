// SPDX-License-Identifier: Apache-2.0
// Owners for the dependency's objects the tool holds.
#ifndef CHAUM_TOKEN_OWNERS_HPP
#define CHAUM_TOKEN_OWNERS_HPP

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace chaum_token {

// Ties each OpenSSL object type to its own free function through a unique_ptr deleter, so that
// early returns release what they hold.
template <auto Free>
struct free_with {
    template <typename T>
    void operator()(T *p) const noexcept {
        // The function is a template argument, so the deleter stores nothing, and unique_ptr does
        // not call it for null.
        Free(p);
    }
};

using pkey_ptr = std::unique_ptr<EVP_PKEY, free_with<EVP_PKEY_free>>;
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, free_with<EVP_PKEY_CTX_free>>;
using bio_ptr = std::unique_ptr<BIO, free_with<BIO_free>>;
using bn_ptr = std::unique_ptr<BIGNUM, free_with<BN_free>>;
using param_bld_ptr = std::unique_ptr<OSSL_PARAM_BLD, free_with<OSSL_PARAM_BLD_free>>;
using params_ptr = std::unique_ptr<OSSL_PARAM, free_with<OSSL_PARAM_free>>;

} // namespace chaum_token

#endif
