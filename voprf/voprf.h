/* SPDX-License-Identifier: Apache-2.0 */
/*
 * voprf: oblivious pseudorandom functions in prime-order groups, as RFC 9497
 * specifies them, in its three modes:
 *
 *   OPRF   the client learns F(k, input) and the server learns nothing of the
 *          input; nothing shows the client which key was used.
 *   VOPRF  as OPRF, and every answer carries a proof (DLEQ) that it was made
 *          with the key behind the server's public key.
 *   POPRF  as VOPRF, with public |info| both sides know, which tweaks the key.
 *
 *   client: voprf_blind(inputs)                   -> blinded elements
 *   server: voprf_blind_evaluate(key, blinded)     -> evaluated elements, proof
 *   client: voprf_finalize(state, response)        -> outputs, proof checked
 *   server: voprf_evaluate(key, input)             -> the same output, directly
 *
 * The function is useful on its own: password hardening (a server helps
 * hash passwords it never sees), private set intersection, and the OPRF step
 * of OPAQUE-style protocols. Privacy Pass's privately verifiable tokens use
 * VOPRF under P-384 and ristretto255.
 *
 * Suites. P256-SHA256, P384-SHA384, P521-SHA512 and ristretto255-SHA512.
 * decaf448-SHAKE256 is not offered yet. Each group runs on the fastest
 * well-kept library that has it: P-256 and P-521 on libcrypto, P-384's
 * secret multiplications on Nettle (its public-value sums on libcrypto),
 * ristretto255 on libdecaf (its decoded points, sums and products of
 * decoded points) and libsodium (its products from bytes to bytes and its
 * scalars).
 *
 * Batches. A client may blind up to VOPRF_MAX_BATCH inputs at once; the
 * server answers them all with one proof, and the client checks that one
 * proof before it finalizes any of them. A batch of one is the RFC's single
 * form, byte for byte.
 *
 * Messages. An element is Ne bytes (voprf_element_len): SEC1 compressed for
 * the curves, the canonical encoding for ristretto255; a scalar is Ns bytes
 * (voprf_scalar_len), big-endian for the curves, little-endian for
 * ristretto255; an output is Nh bytes (voprf_output_len). A request is the
 * blinded elements back to back; a response the evaluated elements back to
 * back, followed under VOPRF and POPRF by the proof, two scalars c || s.
 * Every element and scalar received is checked: the identity, points off the
 * curve, non-canonical encodings and scalars not below the order are refused.
 *
 * Secrets. The server's key, the client's blinds and the proof's nonce come
 * from the dependency's generator for secrets (RAND_priv_bytes through
 * BN_priv_rand_range, or randombytes_buf), drawn without bias and never
 * zero; they are multiplied with points only by the dependency's
 * constant-time multiplications, and wiped when released. A client never
 * finalizes an answer under VOPRF or POPRF whose proof does not verify.
 *
 * Results follow the core's convention (tessera.h): a positive value on
 * success, a negative TESSERA_ERR_* or VOPRF_ERR_* code otherwise, each
 * failure's site recorded. voprf_error_message gives every code's text. Byte
 * buffers an operation allocates follow the output-buffer convention of
 * tessera.h and are the caller's (OPENSSL_free, or OPENSSL_clear_free for a
 * private key, a saved state or outputs). P-384's products allocate through
 * GMP, under Nettle, whose allocator ends the process when memory runs out;
 * everything else reports TESSERA_ERR_NOMEM.
 *
 * Threads. Distinct contexts may be used from distinct threads at the same
 * time. A key is only read once made, so one key may serve contexts on
 * several threads at once; one context, and one state, has one caller at a
 * time.
 */
#ifndef VOPRF_H
#define VOPRF_H

#include <stddef.h>

#include "tessera.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The suites, numbered as the CFRG drafts did before the RFC named them
 * (2 was decaf448-SHAKE256, not served). */
#define VOPRF_SUITE_RISTRETTO255_SHA512 1
#define VOPRF_SUITE_P256_SHA256 3
#define VOPRF_SUITE_P384_SHA384 4
#define VOPRF_SUITE_P521_SHA512 5

/* The modes, with the RFC's values. */
#define VOPRF_MODE_OPRF 0
#define VOPRF_MODE_VOPRF 1
#define VOPRF_MODE_POPRF 2

/* The largest element, scalar and output of any suite, in bytes (P-521's
 * element and scalar, SHA-512's output). */
#define VOPRF_MAX_ELEMENT_LEN 67
#define VOPRF_MAX_SCALAR_LEN 66
#define VOPRF_MAX_OUTPUT_LEN 64

/* The seed voprf_key_derive takes, in bytes (the RFC's Nseed). */
#define VOPRF_SEED_LEN 32

/* The most elements one batch carries: the proof numbers them in two
 * bytes. */
#define VOPRF_MAX_BATCH 65535

/* The longest input and info, in bytes: each is framed by a two-byte
 * length. */
#define VOPRF_MAX_INPUT_LEN 65535
#define VOPRF_MAX_INFO_LEN 65535

/* Result codes of this module, beside the core's TESSERA_ERR_* codes; the
 * RFC's error names in brackets. */
#define VOPRF_ERR_SUITE (-401)   /* unknown suite or mode */
#define VOPRF_ERR_ELEMENT (-402) /* bytes that are no element [DeserializeError] */
#define VOPRF_ERR_SCALAR (-403)  /* a scalar not below the order, or zero */
#define VOPRF_ERR_INVALID_INPUT                                                                    \
    (-404)                       /* input or tweaked key is the identity [InvalidInputError] */
#define VOPRF_ERR_INVERSE (-405) /* info whose tweak cancels the key [InverseError] */
#define VOPRF_ERR_VERIFY (-406)  /* the proof does not verify [VerifyError] */
#define VOPRF_ERR_DERIVE (-407)  /* no key derives from the seed [DeriveKeyPairError] */
#define VOPRF_ERR_BATCH (-408)   /* no elements, or more than VOPRF_MAX_BATCH */
#define VOPRF_ERR_SIZE (-409)    /* a message of the wrong size */
#define VOPRF_ERR_KEY (-410)     /* a key of another suite, or without its private part */
#define VOPRF_ERR_STATE (-411)   /* a saved state of another suite or mode */
#define VOPRF_ERR_INFO (-412)    /* info outside POPRF */

/* The highest and lowest code of this module. */
#define VOPRF_ERR_FIRST (-401)
#define VOPRF_ERR_LAST (-412)

/* The objects of this module: a context of one suite and mode (voprf_new),
 * a key of a suite, and a client's blinding between voprf_blind and
 * voprf_finalize. */
typedef struct voprf_ctx voprf_ctx;
typedef struct voprf_key voprf_key;
typedef struct voprf_state voprf_state;

/* voprf_error_message returns the text of |code|: of this module's codes, of
 * the core's TESSERA_ERR_* codes, "ok" for a positive code. Unknown codes
 * give the core's "unknown_error". The text is static; never free it. */
const char *voprf_error_message(int code);

/* voprf_suite_name returns the suite's identifier as the RFC writes it
 * ("P384-SHA384", ...), or NULL for a suite not served. */
const char *voprf_suite_name(int suite);

/* voprf_new stores in *ctx a new context for |suite| (a VOPRF_SUITE_*
 * value) in |mode| (a VOPRF_MODE_* value): every party works through one.
 * Returns TESSERA_OK, TESSERA_ERR_NULL, VOPRF_ERR_SUITE or TESSERA_ERR_NOMEM.
 * Release the context with voprf_free. */
int voprf_new(voprf_ctx **ctx, int suite, int mode);

/* voprf_free releases |ctx|; NULL is fine. */
void voprf_free(voprf_ctx *ctx);

/* voprf_ctx_suite and voprf_ctx_mode return the context's suite and mode, or
 * TESSERA_ERR_NULL. */
int voprf_ctx_suite(const voprf_ctx *ctx);
int voprf_ctx_mode(const voprf_ctx *ctx);

/* voprf_element_len, voprf_scalar_len and voprf_output_len return the
 * suite's Ne, Ns and Nh in bytes; voprf_proof_len the proof's 2 Ns under
 * VOPRF and POPRF and 0 under OPRF. Each returns TESSERA_ERR_NULL for a NULL
 * context. */
int voprf_element_len(const voprf_ctx *ctx);
int voprf_scalar_len(const voprf_ctx *ctx);
int voprf_output_len(const voprf_ctx *ctx);
int voprf_proof_len(const voprf_ctx *ctx);

/* voprf_element_check is DeserializeElement on the |in_len| bytes at |in|:
 * TESSERA_OK when they are the canonical encoding of an element other than
 * the identity, VOPRF_ERR_ELEMENT otherwise (the identity, a point off the
 * curve, a non-canonical encoding, another length), TESSERA_ERR_NULL or
 * TESSERA_ERR_NOMEM. Encodings being canonical, the bytes that pass are the
 * element's serialization. */
TESSERA_MUST_CHECK int voprf_element_check(voprf_ctx *ctx, const unsigned char *in, size_t in_len);

/* voprf_scalar_check is DeserializeScalar on the |in_len| bytes at |in|:
 * TESSERA_OK for Ns bytes of a scalar below the group order, VOPRF_ERR_SCALAR
 * otherwise (VOPRF_ERR_SIZE for another length), or TESSERA_ERR_NULL. */
TESSERA_MUST_CHECK int voprf_scalar_check(voprf_ctx *ctx, const unsigned char *in, size_t in_len);

/* voprf_key_generate stores in *key a new private key of the context's suite:
 * a uniform non-zero scalar from the dependency's generator for secrets and
 * its public key. The key is the caller's (voprf_key_free). Returns
 * TESSERA_OK, TESSERA_ERR_NULL, TESSERA_ERR_RNG or TESSERA_ERR_NOMEM. */
int voprf_key_generate(voprf_ctx *ctx, voprf_key **key);

/* voprf_key_derive stores in *key the private key DeriveKeyPair derives
 * from the VOPRF_SEED_LEN bytes at |seed| and the |info_len| bytes at |info|
 * (NULL with 0 for none) under the context's suite and mode: the same seed
 * gives another key in another mode. WARNING: whoever knows the seed knows
 * the key. Returns TESSERA_OK, TESSERA_ERR_NULL, VOPRF_ERR_SIZE (a seed of
 * another length), TESSERA_ERR_TOO_LARGE (info above VOPRF_MAX_INFO_LEN),
 * VOPRF_ERR_DERIVE or TESSERA_ERR_NOMEM. */
int voprf_key_derive(voprf_ctx *ctx, const unsigned char *seed, size_t seed_len,
                     const unsigned char *info, size_t info_len, voprf_key **key);

/* voprf_key_read_private stores in *key the private key whose serialized
 * scalar is the |in_len| bytes at |in|, with its public key. Returns
 * TESSERA_OK, TESSERA_ERR_NULL, VOPRF_ERR_SIZE, VOPRF_ERR_SCALAR (not below
 * the order, or zero) or TESSERA_ERR_NOMEM. */
int voprf_key_read_private(voprf_ctx *ctx, const unsigned char *in, size_t in_len, voprf_key **key);

/* voprf_key_read_public stores in *key the public key whose serialized
 * element is the |in_len| bytes at |in|: what a client of VOPRF or POPRF
 * needs. Returns TESSERA_OK, TESSERA_ERR_NULL, VOPRF_ERR_ELEMENT or
 * TESSERA_ERR_NOMEM. */
int voprf_key_read_public(voprf_ctx *ctx, const unsigned char *in, size_t in_len, voprf_key **key);

/* voprf_key_write_private writes the key's serialized scalar (Ns bytes)
 * under the output-buffer convention: the server's secret, to release with
 * OPENSSL_clear_free. Returns Ns, TESSERA_ERR_NULL, VOPRF_ERR_KEY (a public
 * key), TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int voprf_key_write_private(const voprf_key *key, unsigned char **buf, int *len);

/* voprf_key_write_public writes the serialized public key (Ne bytes) under
 * the output-buffer convention. Returns Ne, TESSERA_ERR_NULL,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int voprf_key_write_public(const voprf_key *key, unsigned char **buf, int *len);

/* voprf_key_suite returns the key's suite, or TESSERA_ERR_NULL. */
int voprf_key_suite(const voprf_key *key);

/* voprf_key_has_private returns 1 when |key| holds its private scalar and 0
 * otherwise (also for NULL). */
int voprf_key_has_private(const voprf_key *key);

/* voprf_key_free wipes and releases |key|; NULL is fine. */
void voprf_key_free(voprf_key *key);

/* voprf_blind blinds the |count| inputs whose addresses are at |inputs| and
 * whose lengths at |input_lens| (count 1 for a single input): for each, a
 * fresh blind and the input hashed to the group times it. |server_key| is the
 * server's key (its public part serves) under VOPRF and POPRF, and is
 * ignored (may be NULL) under OPRF; |info| (NULL with 0 for none) is POPRF's
 * public info. Writes the count blinded elements, Ne bytes each, under the
 * output-buffer convention, the request to send. *state receives a new state
 * holding the blinds' inverses, the blinded elements, the inputs, the info
 * and the key the proof must verify under: the caller's, released with
 * voprf_state_free, needed for voprf_finalize. Returns count * Ne,
 * TESSERA_ERR_NULL, VOPRF_ERR_BATCH, TESSERA_ERR_TOO_LARGE (an input above
 * VOPRF_MAX_INPUT_LEN, info above VOPRF_MAX_INFO_LEN), VOPRF_ERR_INFO,
 * VOPRF_ERR_KEY (no key under VOPRF or POPRF, or one of another suite),
 * VOPRF_ERR_INVALID_INPUT (an input that hashes to the identity, or a POPRF
 * tweaked key that is the identity), TESSERA_ERR_RNG, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. On failure *state is left as it was. */
TESSERA_MUST_CHECK int voprf_blind(voprf_ctx *ctx, const voprf_key *server_key,
                                   const unsigned char *const *inputs, const size_t *input_lens,
                                   size_t count, const unsigned char *info, size_t info_len,
                                   voprf_state **state, unsigned char **buf, int *len);

/* voprf_blind_evaluate answers the request of |blinded_len| bytes at
 * |blinded|, one or more blinded elements of Ne bytes each, with the private
 * |key| (and POPRF's |info|; NULL with 0 for none): each element times the
 * key (times the inverse of the tweaked key under POPRF), followed under
 * VOPRF and POPRF by one proof for the whole batch (ComputeCompositesFast).
 * Writes the response, count * Ne + voprf_proof_len bytes, under the
 * output-buffer convention. Returns its length, TESSERA_ERR_NULL,
 * VOPRF_ERR_SIZE (not a multiple of Ne), VOPRF_ERR_BATCH, VOPRF_ERR_ELEMENT
 * (an element refused), VOPRF_ERR_KEY, VOPRF_ERR_INFO, TESSERA_ERR_TOO_LARGE,
 * VOPRF_ERR_INVERSE (POPRF info for which the tweaked key has no inverse),
 * TESSERA_ERR_RNG, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int voprf_blind_evaluate(voprf_ctx *ctx, const voprf_key *key,
                                            const unsigned char *blinded, size_t blinded_len,
                                            const unsigned char *info, size_t info_len,
                                            unsigned char **buf, int *len);

/* voprf_finalize checks the server's |response| of |response_len| bytes
 * against |state| (from voprf_blind or voprf_state_load on a context of the
 * same suite and mode): under VOPRF and POPRF it verifies the batch's proof
 * first, and only then unblinds each evaluated element and hashes it with
 * its input. Writes the count outputs, Nh bytes each in the order of the
 * inputs, under the output-buffer convention; they are the client's secrets
 * (OPENSSL_clear_free). The state stays valid. Returns count * Nh,
 * TESSERA_ERR_NULL, VOPRF_ERR_STATE, VOPRF_ERR_SIZE (not count * Ne +
 * voprf_proof_len bytes), VOPRF_ERR_ELEMENT, VOPRF_ERR_SCALAR (a proof scalar
 * not below the order), VOPRF_ERR_VERIFY (nothing written), TESSERA_ERR_NOMEM
 * or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int voprf_finalize(voprf_ctx *ctx, const voprf_state *state,
                                      const unsigned char *response, size_t response_len,
                                      unsigned char **buf, int *len);

/* voprf_evaluate is the server's direct evaluation of the |input_len| bytes
 * at |input| with the private |key| (and POPRF's |info|): the Nh-byte output
 * voprf_finalize gives a client for the same input, written under the
 * output-buffer convention. A verifier holding the key checks an output so.
 * Returns Nh, TESSERA_ERR_NULL, VOPRF_ERR_KEY, VOPRF_ERR_INFO,
 * TESSERA_ERR_TOO_LARGE, VOPRF_ERR_INVALID_INPUT, VOPRF_ERR_INVERSE,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int voprf_evaluate(voprf_ctx *ctx, const voprf_key *key,
                                      const unsigned char *input, size_t input_len,
                                      const unsigned char *info, size_t info_len,
                                      unsigned char **buf, int *len);

/* voprf_state_count returns how many inputs |state| blinded, or
 * TESSERA_ERR_NULL. */
int voprf_state_count(const voprf_state *state);

/* voprf_state_input returns the |index|th input |state| blinded, in the
 * state's memory (valid as long as the state), and stores its length in
 * *len; a protocol above keeps its messages there rather than twice. NULL,
 * with *len 0, for a NULL state or an index not below the count. */
const unsigned char *voprf_state_input(const voprf_state *state, size_t index, size_t *len);

/* voprf_state_save writes |state| under the output-buffer convention:
 *   format 0x01, suite, mode (1 byte each), count (2), then per input its
 *   blind's inverse (Ns), blinded element (Ne), length (2) and bytes; the
 *   info's length (2) and bytes; under VOPRF and POPRF the proof's key (Ne),
 * all big-endian. The bytes link the request to the outputs and hold the
 * inputs: release them with OPENSSL_clear_free. Returns their length,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int voprf_state_save(const voprf_state *state, unsigned char **buf, int *len);

/* voprf_state_load reads the |in_len| bytes at |in|, exactly one saved state
 * of |ctx|'s suite and mode, never beyond them, and stores a new state in
 * *state (the caller's, voprf_state_free). Every scalar and element in it is
 * checked as a received one is. Returns |in_len|, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_SMALL (cut), TESSERA_ERR_TOO_LARGE (bytes beyond the
 * state), TESSERA_ERR_CORRUPT (an unknown format, no inputs, a zero or
 * out-of-range inverse, an element refused), VOPRF_ERR_STATE (another suite
 * or mode) or TESSERA_ERR_NOMEM. On failure *state is left as it was. */
TESSERA_MUST_CHECK int voprf_state_load(voprf_ctx *ctx, const unsigned char *in, size_t in_len,
                                        voprf_state **state);

/* voprf_state_free wipes and releases |state|; NULL is fine. */
void voprf_state_free(voprf_state *state);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VOPRF_H */
