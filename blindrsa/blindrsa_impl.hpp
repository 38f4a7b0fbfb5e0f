// SPDX-License-Identifier: Apache-2.0
// The context, the client state and the pieces the steps share; private to
// the library and its tests, never installed.
#ifndef BLINDRSA_IMPL_HPP
#define BLINDRSA_IMPL_HPP

#include <cstddef>

#include <openssl/bn.h>
#include <openssl/types.h>

#include "blindrsa.h"
#include "owners.hpp"
#include "rsa_key.hpp"
#include "rsa_private.hpp"

namespace blindrsa_internal {

// What a variant fixes.
struct variant_params {
    int variant;
    const char *name;
    int salt_len;
    int prefix_len;
    bool partially_blind;
};

// The parameters of |variant|, or NULL for an unknown one.
const variant_params *params_of(int variant);

// Values the test seam fixes in place of fresh draws; any of them NULL draws.
struct fixed_draws {
    const unsigned char *prefix; // BLINDRSA_PREFIX_LEN bytes
    const unsigned char *salt;   // the variant's salt length
    const BIGNUM *r;             // the blinding factor, below n
};

// The key of one |info| string under a partially blind variant: its public
// exponent e' and, for an issuer, d' reduced modulo p - 1 and q - 1 and the
// blinding of the numbers it signs.
struct derived_key {
    tessera::bytes_ptr info;
    std::size_t info_len = 0;
    bool used = false;
    tessera::bn_ptr e;
    tessera::secret_bn_ptr dp, dq;
    tessera::blinding_factors blinding;
};

// How many derived keys a context keeps; a further |info| replaces the
// oldest.
inline constexpr int derived_cache_size = 8;

inline constexpr int bits_per_byte = 8;

// The public exponent and, for an issuer, the CRT exponents of one key (the
// context's own or a derived one) and the blinding of its private-key
// operation. Borrowed from the context.
struct exponents {
    const BIGNUM *e;
    const BIGNUM *dp;
    const BIGNUM *dq;
    tessera::blinding_factors *blinding;
};

} // namespace blindrsa_internal

struct blindrsa_ctx {
    const blindrsa_internal::variant_params *params = nullptr;
    tessera::pkey_ptr key;
    int k = 0;       // modulus bytes
    int em_bits = 0; // bits of the encoded message: modulus bits less one
    int em_len = 0;  // its bytes: k, or k - 1 for a modulus of 8j + 1 bits
    unsigned char key_id[tessera::key_id_len] = {};
    tessera::bn_ptr n, e;
    // The private part; empty on a public key.
    tessera::secret_bn_ptr p, q, dp, dq, phi;
    tessera::rsa_crt crt;
    tessera::bn_ctx_ptr bn_ctx;
    tessera::bn_mont_ptr mont_n;
    // The blinding of the private-key operation under the context's own key.
    tessera::blinding_factors blinding;
    blindrsa_internal::derived_key derived[blindrsa_internal::derived_cache_size];
    int next_derived = 0;
    const blindrsa_internal::fixed_draws *draws = nullptr;

    bool has_private() const {
        return p != nullptr;
    }
};

struct blindrsa_state {
    const blindrsa_internal::variant_params *params = nullptr;
    unsigned char key_id[tessera::key_id_len] = {};
    int k = 0;
    tessera::secret_bn_ptr inv;
    // inv * R mod n, the Montgomery form of n's context, so that unblinding
    // is one Montgomery product.
    tessera::secret_bn_ptr inv_mont;
    tessera::secret_bytes_ptr message{nullptr, {0}};
    std::size_t message_len = 0;
    tessera::bytes_ptr info;
    std::size_t info_len = 0;
};

namespace blindrsa_internal {

// The test seam: |draws| (NULL for none) replaces the context's random draws
// until changed; the caller keeps it alive meanwhile. Not exported.
void set_fixed_draws(blindrsa_ctx *ctx, const fixed_draws *draws);

// Refuses |info| under a variant without public metadata: TESSERA_OK,
// TESSERA_ERR_NULL (bytes announced without an address), TESSERA_ERR_TOO_LARGE
// (2^32 bytes or more) or BLINDRSA_ERR_VARIANT.
int check_info(const blindrsa_ctx *ctx, const unsigned char *info, std::size_t info_len);

// The exponents to work with for |info|: the context's own under RSABSSA,
// those derived for |info| (taken from the cache or derived and cached) under
// RSAPBSSA, with the private ones and the key's blinding only when
// |with_private|. Returns TESSERA_OK, BLINDRSA_ERR_INVALID_KEY (no private
// key, or d' does not exist) or TESSERA_ERR_NOMEM.
int exponents_for(blindrsa_ctx *ctx, const unsigned char *info, std::size_t info_len,
                  bool with_private, exponents *out);

// e' for |info| on the modulus |n| of |k| bytes: HKDF-SHA384 as the partially
// blind draft derives it. Returns TESSERA_OK or TESSERA_ERR_NOMEM.
int derive_public_exponent(const BIGNUM *n, int k, const unsigned char *info, std::size_t info_len,
                           BIGNUM *e_prime);

// One piece of a message to encode; a message is the concatenation of its
// pieces, so that the partially blind message prefix costs no copy.
struct message_part {
    const unsigned char *data;
    std::size_t len;
};

// The message the PSS encoding covers: the prepared message, after the
// partially blind prefix "msg" || len(info) (4 bytes) || info under RSAPBSSA.
// |length_bytes| must outlive the parts.
inline constexpr std::size_t max_message_parts = 4;
struct signed_message {
    message_part parts[max_message_parts];
    std::size_t count;
    unsigned char length_bytes[4];
};
void build_signed_message(const blindrsa_ctx *ctx, const unsigned char *input,
                          std::size_t input_len, const unsigned char *info, std::size_t info_len,
                          signed_message *out);

// EMSA-PSS-ENCODE with SHA-384 and MGF1-SHA384 of |msg| into the
// ceil(|em_bits| / 8) bytes at |em|, with the |salt_len| bytes at |salt|.
// Returns TESSERA_OK, BLINDRSA_ERR_ENCODING (|em_bits| too small for the
// salt) or TESSERA_ERR_NOMEM.
int pss_encode(const signed_message &msg, int em_bits, const unsigned char *salt, int salt_len,
               unsigned char *em);

// EMSA-PSS-VERIFY of the ceil(|em_bits| / 8) bytes at |em| against |msg|.
// Returns 1 (consistent), 0 (inconsistent) or TESSERA_ERR_NOMEM.
int pss_verify(const signed_message &msg, const unsigned char *em, int em_bits, int salt_len);

// s = m^d mod n for m below n: the core's private-key operation
// (rsa_private.hpp) with |x|'s private exponents and blinding factors,
// checked before anything leaves. On failure the factors are dropped, for
// fresh ones at the next call. Returns TESSERA_OK, BLINDRSA_ERR_SIGNING_FAILURE
// (the result failed its check), BLINDRSA_ERR_INVALID_KEY (|x| without a
// blinding), TESSERA_ERR_RNG or TESSERA_ERR_NOMEM.
int private_op(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *s);

// x^e mod n with the context's Montgomery form of n; |secret_base| picks the
// constant-time ladder. Returns TESSERA_OK or TESSERA_ERR_NOMEM.
int public_op(blindrsa_ctx *ctx, const BIGNUM *e, const BIGNUM *x, BIGNUM *out, bool secret_base);

// z = m * r^e mod n for a fresh (or fixed) r, and inv = r^-1 mod n, from the
// encoded message |m|. Returns TESSERA_OK, BLINDRSA_ERR_INVALID_INPUT (m not
// coprime to n), BLINDRSA_ERR_INVALID_BLIND (r not coprime to n),
// TESSERA_ERR_RNG or TESSERA_ERR_NOMEM.
int blind_number(blindrsa_ctx *ctx, const exponents &x, const BIGNUM *m, BIGNUM *z, BIGNUM *inv);

// Whether |sig| (the context's k bytes) is a valid signature on |msg| under
// the public exponent |e|. Returns 1, 0 or a negative code.
int verify_signature(blindrsa_ctx *ctx, const BIGNUM *e, const signed_message &msg,
                     const unsigned char *sig, std::size_t sig_len);

// The largest modulus, in bytes: what a message buffer on the stack holds.
inline constexpr int max_modulus_bytes = BLINDRSA_MAX_BITS / 8;

// Writes the k big-endian bytes of |x| under the output-buffer convention.
// Returns k or the code of tessera_buffer_prepare.
int write_number(const blindrsa_ctx *ctx, const BIGNUM *x, unsigned char **buf, int *len);

// Fills |out| with |len| random bytes, or the fixed ones when given. Returns
// TESSERA_OK or TESSERA_ERR_RNG.
int draw_bytes(const unsigned char *fixed, unsigned char *out, int len);

// A new state of |ctx|'s key and variant holding a copy of |inv|, of the
// prepared message and of |info|; the caller's (blindrsa_state_free). Returns
// TESSERA_OK or TESSERA_ERR_NOMEM.
int new_state(blindrsa_ctx *ctx, const BIGNUM *inv, const unsigned char *message,
              std::size_t message_len, const unsigned char *info, std::size_t info_len,
              blindrsa_state **out);

// A private key of exactly |bits| bits from two safe primes, exponent 65537;
// any size from 256 bits, for tests. NULL on failure, with *rc the code.
EVP_PKEY *generate_safe_prime_key(int bits, int *rc);

} // namespace blindrsa_internal

#endif
