// Pieces shared by the scheme's operations; not installed.
#ifndef CHAUM_IMPL_HPP
#define CHAUM_IMPL_HPP

#include <cstddef>

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/types.h>

#include "chaum.h"

namespace chaum_internal {

// The padded serial message: 0x01, a run of 0xFF, 0x00, the serial, and the
// SHA-1 digest of the serial, exactly as wide as the modulus.
inline constexpr unsigned char pad_lead = 0x01;
inline constexpr unsigned char pad_fill = 0xFF;
inline constexpr unsigned char pad_separator = 0x00;
// The lead byte, the separator and the digest.
inline constexpr int pad_overhead = CHAUM_PAD_OVERHEAD;

// Fills the |k| bytes at |m| with the padded message of the |serial_len| bytes
// at |serial|; needs serial_len <= k - pad_overhead. False when hashing fails.
bool build_padded_message(unsigned char *m, int k, const unsigned char *serial, int serial_len);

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

struct key_copy;
struct copy_pool;

// The key to sign with on this thread: a copy of |key| that no other signer
// holds meanwhile, borrowed from a pool attached to |key| (released with it by
// RSA_free), or |key| itself when it cannot be copied faithfully. The copy goes
// back to the pool when this is destroyed.
class signing_key {
  public:
    explicit signing_key(RSA *key);
    ~signing_key();
    signing_key(const signing_key &) = delete;
    signing_key &operator=(const signing_key &) = delete;

    // Borrows or makes the copy: TESSERA_OK or TESSERA_ERR_NOMEM.
    int acquire();
    RSA *get() const;

  private:
    RSA *key_;
    copy_pool *pool_ = nullptr;
    key_copy *copy_ = nullptr;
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

} // namespace chaum_internal

#endif
