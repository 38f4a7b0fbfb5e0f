// Pieces shared by the scheme's operations; not installed.
#ifndef CHAUM_IMPL_HPP
#define CHAUM_IMPL_HPP

#include <cstddef>

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/types.h>

#include "chaum.h"

namespace chaum_internal {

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
