// Pieces shared by the scheme's operations; not installed.
#ifndef CHAUM_IMPL_HPP
#define CHAUM_IMPL_HPP

#include <openssl/types.h>

#include "chaum.h"

namespace chaum_internal {

// The padded serial message: 0x01, a run of 0xFF, 0x00, the serial, and the
// SHA-1 digest of the serial, exactly as wide as the modulus.
inline constexpr unsigned char pad_lead = 0x01;
inline constexpr unsigned char pad_fill = 0xFF;
inline constexpr unsigned char pad_separator = 0x00;
// The lead byte, the separator and the digest.
inline constexpr int pad_overhead = 22;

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
