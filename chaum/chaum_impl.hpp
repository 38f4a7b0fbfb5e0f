// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the scheme's operations; not installed.
#ifndef CHAUM_IMPL_HPP
#define CHAUM_IMPL_HPP

#include <cstddef>

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/types.h>

#include "chaum.h"
#include "owners.hpp"
#include "rsa_private.hpp"

// What an issuer's object keeps for signing on its key (chaum_ctx.signer):
// copies of the primes with their Montgomery forms and the coefficients that
// join the CRT halves, n's Montgomery form, and the blinding factors. The key
// itself is only read, so that one key serves any number of signers on any
// number of threads without a lock.
struct chaum_signer {
    const RSA *key = nullptr; // the key it was made on
    tessera::bn_ptr n;        // that key's modulus, to notice another key
    tessera::bn_mont_ptr mont_n;
    tessera::secret_bn_ptr p, q; // empty when the whole exponent serves
    tessera::rsa_crt crt;
    tessera::blinding_factors blinding;
};

namespace chaum_internal {

// The signing state of |ctx| for its key: the one held, or a new one when
// there is none or it was made on another key. Returns TESSERA_OK or
// TESSERA_ERR_NOMEM (then the object holds none).
int signer_for(chaum_ctx *ctx, chaum_signer **out);

// The key as the private-key operation takes it: |signer|'s forms and |key|'s
// exponents.
tessera::rsa_private_key signing_key(const chaum_signer &signer, const RSA *key);

// Wipes and releases |signer| (NULL is fine).
void free_signer(chaum_signer *signer);

// The numbers of a key; any of them NULL when the key is NULL or lacks it.
struct key_numbers {
    const BIGNUM *n;
    const BIGNUM *e;
    const BIGNUM *d;
};
key_numbers numbers_of(const RSA *key);

// The dependency's generic form of |key| (a new reference, EVP_PKEY_free), for
// the core's key helpers; NULL when it cannot be made.
EVP_PKEY *pkey_of(const RSA *key);

// The dependency's RSA operations refuse larger moduli, so the bytes they
// work on fit on the stack.
inline constexpr int max_rsa_modulus_bytes = OPENSSL_RSA_MAX_MODULUS_BITS / 8;

// |Parts| byte buffers of the modulus width |k| for one RSA operation, on the
// stack, wiped when they go: a credential is as good as its holder's.
template <int Parts>
class rsa_scratch {
  public:
    explicit rsa_scratch(int k) : k_(k) {}
    ~rsa_scratch() {
        if (fits())
            OPENSSL_cleanse(bytes_, static_cast<std::size_t>(Parts * k_));
    }
    rsa_scratch(const rsa_scratch &) = delete;
    rsa_scratch &operator=(const rsa_scratch &) = delete;

    // False for a modulus the dependency would refuse anyway.
    bool fits() const {
        return k_ >= 0 && k_ <= max_rsa_modulus_bytes;
    }
    unsigned char *part(int i) {
        return bytes_ + i * k_;
    }

  private:
    int k_;
    unsigned char bytes_[Parts * max_rsa_modulus_bytes];
};

// Zero-size requests still give a real pointer, released like any other.
unsigned char *alloc_bytes(int len);

// Verbose trace: a comment line, or a label and a number in upper-case hex,
// given as a BIGNUM or as |len| big-endian bytes. Tracing allocates nothing.
void trace_comment(const char *text);
void trace_value(const char *label, const BIGNUM *x);
void trace_bytes(const char *label, const unsigned char *m, int len);

// A fresh RSA key of exactly |bits| bits with public exponent 65537 and CRT
// factors, or NULL on failure. The caller releases it with RSA_free.
RSA *generate_key(int bits);

// Stores |text| where the caller of a key check asked for the problem's name.
inline void name_problem(const char **problem, const char *text) {
    if (problem != nullptr)
        *problem = text;
}

} // namespace chaum_internal

#endif
