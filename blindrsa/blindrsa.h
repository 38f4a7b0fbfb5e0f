/* SPDX-License-Identifier: Apache-2.0 */
/*
 * blindrsa: RSA blind signatures as RFC 9474 specifies them (RSABSSA), and
 * partially blind RSA signatures with public metadata (RSAPBSSA, the CFRG
 * draft draft-amjad-cfrg-partially-blind-rsa-02 and its successors, which
 * keep its key derivation).
 *
 * A client prepares its message (a random prefix for the Randomized
 * variants), blinds it under the issuer's public key and sends the blinded
 * message; the issuer signs it blindly; the client finalizes the blind
 * signature into an ordinary RSASSA-PSS signature on the prepared message,
 * which any verifier checks with the public key alone. Under a partially
 * blind variant the client and the issuer also share an |info| string, the
 * public metadata (an expiry epoch, say), and every step works under a key
 * derived from the issuer's key and |info|.
 *
 *   client:   blindrsa_prepare, blindrsa_blind       -> blinded message
 *   issuer:   blindrsa_blind_sign(blinded message)    -> blind signature
 *   client:   blindrsa_finalize(state, blind sig)     -> signature
 *   verifier: blindrsa_verify(prepared message, signature)
 *
 * Every party works through a blindrsa_ctx made on the issuer's key (the
 * private key for the issuer, the public key for everyone else) and one
 * variant. A context takes its own reference to the key and keeps per-key
 * arithmetic and the keys derived for recent |info| strings, so reuse one
 * context for many calls. An issuer's context also keeps a blinding factor
 * per key it signs with (its own, and each cached derived key): a secret
 * that every signature moves on, wiped when the context or the cache entry
 * is released. The client's secret between blinding and
 * finalizing is a blindrsa_state, which saves to bytes and loads into a
 * context on the same key and variant.
 *
 * Results follow the core's convention (tessera.h): a positive value on
 * success, 0 from blindrsa_verify for a signature that does not verify, a
 * negative TESSERA_ERR_* or BLINDRSA_ERR_* code otherwise, each failure's
 * site recorded (the process's first one and the thread's first since
 * tessera_clear_thread_error). blindrsa_error_message gives every code's
 * text. Byte buffers an operation allocates follow the output-buffer
 * convention of tessera.h and are the caller's (OPENSSL_free, or
 * OPENSSL_clear_free for a saved state or a private key).
 *
 * Messages. The blinded message, the blind signature and the signature are
 * each exactly modulus_len bytes (blindrsa_modulus_len), the big-endian
 * number with leading zeros, as the RFC writes them; nothing else is sent.
 *
 * Keys. A key is frozen once a context holds it: do not change its
 * parameters afterwards. A partially blind issuer's key must be the product
 * of two safe primes (blindrsa_generate_key), or signing fails for some
 * |info| strings, and its modulus a multiple of 16 bits. WARNING: an issuer
 * signs whatever it is sent; its key must serve nothing else, not even
 * another variant.
 *
 * Threads. Distinct contexts may be used from distinct threads at the same
 * time, also when they share one key, which they only read: signing takes no
 * lock, each context blinding with factors of its own. One context, and
 * one state, has one caller at a time: blindrsa_blind_sign changes the
 * context's blinding factors, and blindrsa_verify its cache of derived keys,
 * so concurrent issuers and verifiers need a context each.
 */
#ifndef BLINDRSA_H
#define BLINDRSA_H

#include <stddef.h>

#include <openssl/types.h>

#include "tessera.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The variants: RFC 9474's four and the partially blind draft's four. PSS
 * encodes with a 48-byte salt, PSSZERO with none; Randomized prepends 32
 * random bytes to the message, Deterministic leaves it as it is. RFC 9474
 * recommends RSABSSA-SHA384-PSS-Randomized or -PSSZERO-Randomized; Privacy
 * Pass's publicly verifiable tokens use RSABSSA-SHA384-PSS-Deterministic. */
#define BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED 1
#define BLINDRSA_RSABSSA_SHA384_PSSZERO_RANDOMIZED 2
#define BLINDRSA_RSABSSA_SHA384_PSS_DETERMINISTIC 3
#define BLINDRSA_RSABSSA_SHA384_PSSZERO_DETERMINISTIC 4
#define BLINDRSA_RSAPBSSA_SHA384_PSS_RANDOMIZED 5
#define BLINDRSA_RSAPBSSA_SHA384_PSSZERO_RANDOMIZED 6
#define BLINDRSA_RSAPBSSA_SHA384_PSS_DETERMINISTIC 7
#define BLINDRSA_RSAPBSSA_SHA384_PSSZERO_DETERMINISTIC 8

/* The random prefix of the Randomized variants, the PSS salt of the PSS
 * variants and the SHA-384 digest, in bytes. */
#define BLINDRSA_PREFIX_LEN 32
#define BLINDRSA_SALT_LEN 48
#define BLINDRSA_HASH_LEN 48

/* The key sizes blindrsa_new accepts, in bits. The PSS encoding needs a
 * modulus of at least 8 * (2 * BLINDRSA_HASH_LEN + 2) + 1 bits; the smallest
 * size here fits every variant. */
#define BLINDRSA_MIN_BITS 1024
#define BLINDRSA_MAX_BITS 16384

/* The largest key blindrsa_generate_key makes, in bits; it makes keys from
 * BLINDRSA_MIN_BITS. Safe primes of half a 2048-bit modulus take minutes to
 * find, those of 4096 bits far longer. */
#define BLINDRSA_MAX_GENERATE_BITS 4096

/* Result codes of this module, beside the core's TESSERA_ERR_* codes. Each
 * names one of the RFC's distinct failures or a refusal of this library. */
#define BLINDRSA_ERR_INVALID_INPUT (-101)     /* encoded message not coprime to n */
#define BLINDRSA_ERR_INVALID_BLIND (-102)     /* the blinding factor has no inverse */
#define BLINDRSA_ERR_ENCODING (-103)          /* modulus too small for the PSS encoding */
#define BLINDRSA_ERR_OUT_OF_RANGE (-104)      /* blinded message not below n */
#define BLINDRSA_ERR_SIGNING_FAILURE (-105)   /* the signature failed its check */
#define BLINDRSA_ERR_INVALID_SIGNATURE (-106) /* finalized signature does not verify */
#define BLINDRSA_ERR_UNEXPECTED_SIZE (-107)   /* message not modulus_len bytes */
#define BLINDRSA_ERR_INVALID_KEY (-108)       /* key unusable for this use */
#define BLINDRSA_ERR_KEY_MISMATCH (-109)      /* saved state of another key or variant */
#define BLINDRSA_ERR_VARIANT (-110)           /* unknown variant, or info without one */

/* The highest and lowest code of this module. */
#define BLINDRSA_ERR_FIRST (-101)
#define BLINDRSA_ERR_LAST (-110)

/* Forms of PEM text for blindrsa_key_write_pem. */
#define BLINDRSA_PEM_SPKI_PUBLIC 0
#define BLINDRSA_PEM_PKCS8_PRIVATE 1
#define BLINDRSA_PEM_PKCS1_PRIVATE 2

/* The objects of this module: a context on one key and variant
 * (blindrsa_new), and a client's blinding between blindrsa_blind and
 * blindrsa_finalize. */
typedef struct blindrsa_ctx blindrsa_ctx;
typedef struct blindrsa_state blindrsa_state;

/* blindrsa_error_message returns the text of |code|: of this module's codes,
 * of the core's TESSERA_ERR_* codes (tessera_error_strings), "ok" for a
 * positive code and "signature does not verify" for 0. Unknown codes give
 * the core's "unknown_error". The text is static; never free it. */
const char *blindrsa_error_message(int code);

/* blindrsa_variant_name returns the variant's name as its document writes it
 * ("RSABSSA-SHA384-PSS-Randomized", ...), or NULL for an unknown variant. */
const char *blindrsa_variant_name(int variant);

/* blindrsa_new stores in *ctx a new context for |variant| on |key|, an RSA
 * key (private for an issuer, public otherwise) of BLINDRSA_MIN_BITS to
 * BLINDRSA_MAX_BITS bits. The context takes a reference of its own to |key|;
 * the caller keeps its own and may free it. Returns TESSERA_OK,
 * TESSERA_ERR_NULL, BLINDRSA_ERR_VARIANT, BLINDRSA_ERR_INVALID_KEY (not RSA,
 * or its public part fails the core's checks, or a partially blind variant on
 * a modulus that is not a multiple of 16 bits, or a private key of more than
 * two primes, whose public part serves: see blindrsa_key_prime_count),
 * TESSERA_ERR_KEY_TOO_SMALL,
 * TESSERA_ERR_TOO_LARGE or TESSERA_ERR_NOMEM. Release the context with
 * blindrsa_free. */
int blindrsa_new(blindrsa_ctx **ctx, EVP_PKEY *key, int variant);

/* blindrsa_free releases |ctx| (NULL is fine) and its reference to the key,
 * wiping the private numbers it derived. */
void blindrsa_free(blindrsa_ctx *ctx);

/* blindrsa_modulus_len returns the modulus length in bytes, the size of every
 * message, or TESSERA_ERR_NULL. */
int blindrsa_modulus_len(const blindrsa_ctx *ctx);

/* blindrsa_ctx_variant returns the context's variant, or TESSERA_ERR_NULL. */
int blindrsa_ctx_variant(const blindrsa_ctx *ctx);

/* blindrsa_prepare writes the prepared message of the |msg_len| bytes at |msg|
 * under the output-buffer convention: BLINDRSA_PREFIX_LEN fresh random bytes
 * and the message for a Randomized variant, the message alone otherwise.
 * The prepared message is what the client blinds, finalizes and shows.
 * Returns its length, TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_RNG,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int blindrsa_prepare(blindrsa_ctx *ctx, const unsigned char *msg, size_t msg_len,
                                        unsigned char **buf, int *len);

/* blindrsa_blind blinds the prepared message of |input_len| bytes at |input|
 * (with the |info_len| bytes at |info| under a partially blind variant; give
 * NULL and 0 otherwise): it PSS-encodes it, draws the blinding factor r
 * uniformly from 1 to n - 1, and writes the modulus_len-byte blinded message
 * under the output-buffer convention. *state receives a new blindrsa_state
 * that holds the inverse of r, the prepared message and |info|: the caller's,
 * released with blindrsa_state_free, needed for blindrsa_finalize. Returns
 * modulus_len, TESSERA_ERR_NULL, BLINDRSA_ERR_VARIANT (|info| under an
 * RSABSSA variant), BLINDRSA_ERR_INVALID_INPUT, BLINDRSA_ERR_INVALID_BLIND
 * (retry), BLINDRSA_ERR_INVALID_KEY (no key derives for |info|),
 * TESSERA_ERR_TOO_LARGE, TESSERA_ERR_RNG, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. On failure *state is left as it was. */
TESSERA_MUST_CHECK int blindrsa_blind(blindrsa_ctx *ctx, const unsigned char *input,
                                      size_t input_len, const unsigned char *info, size_t info_len,
                                      blindrsa_state **state, unsigned char **buf, int *len);

/* blindrsa_blind_sign signs the |blinded_len|-byte blinded message at
 * |blinded| with the context's private key (derived for |info| under a
 * partially blind variant), checks the result with the public key, and only
 * then writes the modulus_len-byte blind signature under the output-buffer
 * convention. The private-key operation runs in constant time on the
 * message times r^e for the context's blinding factor r, which changes with
 * every call, so that its timing tells nothing of the message the caller
 * chose; the signature is the same as without it. Returns modulus_len,
 * TESSERA_ERR_NULL, BLINDRSA_ERR_UNEXPECTED_SIZE (not modulus_len bytes),
 * BLINDRSA_ERR_OUT_OF_RANGE (not below n), BLINDRSA_ERR_INVALID_KEY (no
 * private key, or none derives for |info|), BLINDRSA_ERR_SIGNING_FAILURE (a
 * faulty computation; nothing written, and the next call draws a fresh
 * blinding factor), BLINDRSA_ERR_VARIANT, TESSERA_ERR_MATH, TESSERA_ERR_RNG,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int blindrsa_blind_sign(blindrsa_ctx *ctx, const unsigned char *blinded,
                                           size_t blinded_len, const unsigned char *info,
                                           size_t info_len, unsigned char **buf, int *len);

/* blindrsa_finalize unblinds the |blind_sig_len|-byte blind signature at
 * |blind_sig| with |state| (from blindrsa_blind or blindrsa_state_load on this
 * context's key and variant), verifies the signature on the state's prepared
 * message and writes the modulus_len-byte signature under the output-buffer
 * convention. The state stays valid. Returns modulus_len, TESSERA_ERR_NULL,
 * BLINDRSA_ERR_UNEXPECTED_SIZE, BLINDRSA_ERR_INVALID_SIGNATURE (nothing
 * written), BLINDRSA_ERR_KEY_MISMATCH, BLINDRSA_ERR_INVALID_KEY,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int blindrsa_finalize(blindrsa_ctx *ctx, const blindrsa_state *state,
                                         const unsigned char *blind_sig, size_t blind_sig_len,
                                         unsigned char **buf, int *len);

/* blindrsa_verify checks the |sig_len|-byte signature at |sig| on the
 * prepared message of |input_len| bytes at |input| (and |info| under a
 * partially blind variant): RSASSA-PSS verification under the context's
 * public key, or the key derived for |info|. It needs no client state.
 * Returns 1 for a valid signature and 0 for one that does not verify (also
 * one of the wrong length or not below n); a negative code only for
 * TESSERA_ERR_NULL, BLINDRSA_ERR_VARIANT, BLINDRSA_ERR_INVALID_KEY or a failed
 * resource (TESSERA_ERR_NOMEM, TESSERA_ERR_MATH). Accept a signature only
 * when the result is 1. */
TESSERA_MUST_CHECK int blindrsa_verify(blindrsa_ctx *ctx, const unsigned char *input,
                                       size_t input_len, const unsigned char *info, size_t info_len,
                                       const unsigned char *sig, size_t sig_len);

/* blindrsa_state_save writes |state| under the output-buffer convention in
 * the layout docs/c-api.md documents (the inverse, the prepared message, |info|,
 * the variant and the key id). The bytes let whoever holds them link the
 * blinded message to the signature: release them with OPENSSL_clear_free.
 * Returns their length, TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int blindrsa_state_save(const blindrsa_state *state, unsigned char **buf,
                                           int *len);

/* blindrsa_state_load reads the |in_len| bytes at |in|, a saved state, never
 * beyond them, and stores a new state in *state (the caller's, released with
 * blindrsa_state_free). The bytes must be exactly one saved state of |ctx|'s
 * key and variant. Returns |in_len|, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL
 * (cut), TESSERA_ERR_TOO_LARGE (bytes beyond the state), TESSERA_ERR_CORRUPT
 * (an unknown layout, an inverse that is not one, |info| under an RSABSSA
 * variant), BLINDRSA_ERR_KEY_MISMATCH (another key or variant) or
 * TESSERA_ERR_NOMEM. On failure *state is left as it was. */
TESSERA_MUST_CHECK int blindrsa_state_load(blindrsa_ctx *ctx, const unsigned char *in,
                                           size_t in_len, blindrsa_state **state);

/* blindrsa_state_message returns the state's prepared message and stores its
 * length in *len when |len| is given; the bytes belong to the state. NULL for
 * a NULL state. */
const unsigned char *blindrsa_state_message(const blindrsa_state *state, size_t *len);

/* blindrsa_state_info returns the state's |info| the same way (a non-NULL
 * pointer with length 0 when it has none). */
const unsigned char *blindrsa_state_info(const blindrsa_state *state, size_t *len);

/* blindrsa_state_free wipes and releases |state|; NULL is fine. */
void blindrsa_state_free(blindrsa_state *state);

/* blindrsa_key_read_pem stores in *key the RSA key, private or public, in the
 * |len| bytes of PEM text at |pem| (PKCS#1, unencrypted PKCS#8 or
 * SubjectPublicKeyInfo). The key is the caller's (EVP_PKEY_free). Returns
 * TESSERA_OK, TESSERA_ERR_NULL, TESSERA_ERR_CORRUPT (no RSA key in the text:
 * corrupt, encrypted, DER or of another algorithm) or TESSERA_ERR_NOMEM. */
int blindrsa_key_read_pem(EVP_PKEY **key, const unsigned char *pem, size_t len);

/* blindrsa_key_write_pem writes |key| as PEM text of |form| (a BLINDRSA_PEM_*
 * value) under the output-buffer convention, with no terminating NUL. The
 * private forms are secret: release them with OPENSSL_clear_free. Returns the
 * bytes written, TESSERA_ERR_NULL (also a private form of a public key),
 * TESSERA_ERR_INCONSISTENT (unknown form), TESSERA_ERR_MATH, TESSERA_ERR_NOMEM
 * or TESSERA_ERR_TOO_SMALL. */
int blindrsa_key_write_pem(const EVP_PKEY *key, int form, unsigned char **buf, int *len);

/* blindrsa_key_read_pem_ex is blindrsa_key_read_pem that also names why a
 * text gave no usable key in *problem (a static text, NULL when none): an
 * encrypted key, a key of another algorithm, DER bytes, text without a key,
 * or a public part no RSA key can have (an even modulus, an exponent below 3,
 * even or not below the modulus), which it refuses with
 * BLINDRSA_ERR_INVALID_KEY. |problem| may be NULL. */
int blindrsa_key_read_pem_ex(EVP_PKEY **key, const unsigned char *pem, size_t len,
                             const char **problem);

/* The bytes of a key id (blindrsa_key_id). */
#define BLINDRSA_KEY_ID_LEN 32

/* blindrsa_key_id writes the id of |key| to the BLINDRSA_KEY_ID_LEN bytes at
 * |out|: SHA-256 of the DER rsaEncryption SubjectPublicKeyInfo of its public
 * part, the same for a private key and its public key, and the same id
 * chaum_key_id gives. This is the project's own id; a Privacy Pass token key
 * id hashes the RSASSA-PSS form instead (privacypass_key_id). Returns
 * TESSERA_OK, TESSERA_ERR_NULL or TESSERA_ERR_MATH (the key cannot be
 * encoded). */
int blindrsa_key_id(const EVP_PKEY *key, unsigned char *out);

/* blindrsa_key_has_private returns 1 when |key| holds its private exponent,
 * which only an issuer needs, and 0 otherwise (also for NULL). */
int blindrsa_key_has_private(const EVP_PKEY *key);

/* blindrsa_key_prime_count returns how many primes the private part of |key|
 * is made of (2 for an ordinary key; signing takes no other), 0 for a key
 * without its primes (a public key) or one that is not RSA, or
 * TESSERA_ERR_NULL. */
int blindrsa_key_prime_count(const EVP_PKEY *key);

/* blindrsa_generate_rsa_key stores in *key a new private key of exactly
 * |bits| bits (BLINDRSA_MIN_BITS to BLINDRSA_MAX_BITS) on two random primes,
 * exponent 65537: the dependency's ordinary generator, a fraction of a second
 * at 2048 bits. It serves the RSABSSA variants; partially blind issuers need
 * blindrsa_generate_key. The key is the caller's (EVP_PKEY_free). Returns
 * TESSERA_OK, TESSERA_ERR_NULL, TESSERA_ERR_KEY_TOO_SMALL,
 * TESSERA_ERR_TOO_LARGE or TESSERA_ERR_MATH. */
int blindrsa_generate_rsa_key(EVP_PKEY **key, int bits);

/* blindrsa_generate_key stores in *key a new private key of exactly |bits|
 * bits (BLINDRSA_MIN_BITS to BLINDRSA_MAX_GENERATE_BITS, a multiple
 * of 16), exponent 65537, whose modulus is the product of two distinct safe
 * primes p = 2p' + 1, as partially blind issuers need; it serves the RSABSSA
 * variants as well. WARNING: safe primes are slow to find (see
 * chaum::blindrsa::key::generate_safe_primes for a measured time); use
 * blindrsa_generate_rsa_key for RSABSSA keys. The key is the caller's
 * (EVP_PKEY_free). Returns TESSERA_OK, TESSERA_ERR_NULL,
 * TESSERA_ERR_KEY_TOO_SMALL, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_MATH or
 * TESSERA_ERR_NOMEM. */
int blindrsa_generate_key(EVP_PKEY **key, int bits);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* BLINDRSA_H */
