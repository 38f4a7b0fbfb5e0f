// SPDX-License-Identifier: Apache-2.0
// Owners for the dependency's objects, one deleter per type, shared by the
// library, its tests, benchmarks and fuzzers; not installed. Numbers and bytes
// that hold secrets have owners of their own that wipe them.
#ifndef TESSERA_OWNERS_HPP
#define TESSERA_OWNERS_HPP

#include <cstddef>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace tessera {

// The deleter that calls |Free|.
template <auto Free>
struct free_with {
    template <typename T>
    void operator()(T *p) const noexcept {
        Free(p);
    }
};

using bn_ptr = std::unique_ptr<BIGNUM, free_with<BN_free>>;
using secret_bn_ptr = std::unique_ptr<BIGNUM, free_with<BN_clear_free>>;
using bn_ctx_ptr = std::unique_ptr<BN_CTX, free_with<BN_CTX_free>>;
using bn_mont_ptr = std::unique_ptr<BN_MONT_CTX, free_with<BN_MONT_CTX_free>>;
using rsa_ptr = std::unique_ptr<RSA, free_with<RSA_free>>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, free_with<EVP_PKEY_free>>;
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, free_with<EVP_PKEY_CTX_free>>;
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, free_with<EVP_MD_CTX_free>>;
using md_ptr = std::unique_ptr<EVP_MD, free_with<EVP_MD_free>>;
using kdf_ptr = std::unique_ptr<EVP_KDF, free_with<EVP_KDF_free>>;
using kdf_ctx_ptr = std::unique_ptr<EVP_KDF_CTX, free_with<EVP_KDF_CTX_free>>;
using bio_ptr = std::unique_ptr<BIO, free_with<BIO_free>>;
using decoder_ptr = std::unique_ptr<OSSL_DECODER_CTX, free_with<OSSL_DECODER_CTX_free>>;
using encoder_ptr = std::unique_ptr<OSSL_ENCODER_CTX, free_with<OSSL_ENCODER_CTX_free>>;
using param_bld_ptr = std::unique_ptr<OSSL_PARAM_BLD, free_with<OSSL_PARAM_BLD_free>>;
using params_ptr = std::unique_ptr<OSSL_PARAM, free_with<OSSL_PARAM_free>>;

struct openssl_free {
    void operator()(void *p) const noexcept {
        OPENSSL_free(p);
    }
};
// Bytes from OPENSSL_malloc.
using bytes_ptr = std::unique_ptr<unsigned char, openssl_free>;

// Bytes from OPENSSL_malloc that hold a secret: wiped over |len| when released.
struct openssl_clear_free {
    std::size_t len;
    void operator()(unsigned char *p) const noexcept {
        OPENSSL_clear_free(p, len);
    }
};
using secret_bytes_ptr = std::unique_ptr<unsigned char, openssl_clear_free>;

// Balances BN_CTX_start with BN_CTX_end on every path.
class bn_ctx_frame {
  public:
    explicit bn_ctx_frame(BN_CTX *ctx) : ctx_(ctx) {
        BN_CTX_start(ctx_);
    }
    ~bn_ctx_frame() {
        BN_CTX_end(ctx_);
    }
    bn_ctx_frame(const bn_ctx_frame &) = delete;
    bn_ctx_frame &operator=(const bn_ctx_frame &) = delete;

    // A number of value zero, or NULL when the context cannot grow.
    BIGNUM *get() {
        return BN_CTX_get(ctx_);
    }

  private:
    BN_CTX *ctx_;
};

// A frame of the caller's BN_CTX for numbers that hold secrets: each number it
// hands out is wiped before the frame gives it back to the context, where it
// would otherwise linger until reused.
class secret_bn_frame {
  public:
    explicit secret_bn_frame(BN_CTX *ctx) : ctx_(ctx) {
        BN_CTX_start(ctx_);
    }
    ~secret_bn_frame() {
        for (int i = 0; i < taken_; i++)
            BN_clear(numbers_[i]);
        BN_CTX_end(ctx_);
    }
    secret_bn_frame(const secret_bn_frame &) = delete;
    secret_bn_frame &operator=(const secret_bn_frame &) = delete;

    // A number of value zero, or NULL when the context cannot grow or the
    // frame is full.
    BIGNUM *get() {
        if (taken_ == capacity)
            return nullptr;
        BIGNUM *x = BN_CTX_get(ctx_);
        if (x != nullptr)
            numbers_[taken_++] = x;
        return x;
    }

  private:
    static constexpr int capacity = 8;
    BN_CTX *ctx_;
    BIGNUM *numbers_[capacity] = {};
    int taken_ = 0;
};

} // namespace tessera

#endif
