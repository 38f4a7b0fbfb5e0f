/* SPDX-License-Identifier: Apache-2.0 */
/*
 * libchaum: anonymous credentials on Chaum's RSA blind signatures.
 *
 * A user fixes a serial number, wraps it with its SHA-1 digest in a padded
 * message s as wide as the issuer's modulus n, blinds it (p = b^e * s mod n)
 * and sends p to the issuer; the issuer signs it (a = p^d mod n) without
 * learning s; the user unblinds a into the credential t = s^d mod n. Anyone
 * holding the issuer's public key checks t and recovers its serial.
 *
 * Each party works through one chaum_ctx. Its state moves
 *   CHAUM_READY --chaum_request--> CHAUM_REQUESTED --chaum_unblind-->
 *   CHAUM_HOLDS_CREDENTIAL
 * for a user; issuers and verifiers stay CHAUM_READY. A user's object can be
 * saved to bytes in the last two states and loaded into a fresh object on the
 * same key.
 *
 * Messages between the parties (request p, signature a, credential t) are one
 * number each in the core's number encoding: a 2-byte big-endian count k, then
 * k magnitude bytes. Results follow the core's convention (tessera.h):
 * positive on success, 0 for a credential that does not verify, a negative
 * TESSERA_ERR_* code on error, the first failure's location recorded.
 *
 * Ownership. The caller owns each chaum_ctx (chaum_new / chaum_free) and the
 * RSA key, which objects only borrow and which must outlive them. Every byte
 * buffer an operation allocates for its caller, and every serial buffer an
 * object allocates, is released by the caller with OPENSSL_free: chaum_free
 * leaves ctx->serial alone, so read the pointer before chaum_free and release
 * it afterwards.
 *
 * Threads. Every chaum_* call may run at the same time as any other on a
 * distinct object, also when the objects share one RSA key: chaum_new,
 * chaum_free, chaum_save, chaum_load, chaum_request, chaum_max_serial_len,
 * chaum_sign, chaum_unblind, chaum_show and chaum_verify. One key may serve
 * any number of objects on any number of threads: the library only reads it
 * and attaches nothing to it. chaum_sign takes no lock: each issuer object
 * signs with a signing state of its own (ctx->signer: forms of the key's
 * primes and blinding factors, made on its first signature), so issuers on
 * one shared key sign at once without queuing. A key must not be changed in
 * place once an object has used it: an issuer's signing state keeps forms of
 * the primes it was made from, and the dependency caches forms of the key's
 * numbers on the key, so a key whose numbers are replaced goes on computing
 * with parts of the old ones, and verification then refuses valid
 * credentials. Make a new key instead. The key helpers
 * (chaum_key_check, chaum_key_bits, chaum_key_has_private, chaum_key_id,
 * chaum_key_write_pem, chaum_key_up_ref) only read a key and may run at once
 * on a shared one. chaum_test may run on several threads at once. Not allowed: two calls at once on
 * one object, changing a key that objects use, setting tessera_verbose while calls run. The
 * first-error record is shared by the whole process and is set once, by whichever failure comes
 * first (see tessera.h); read it once the threads that may fail have finished. Each thread's own
 * first failure site since its last tessera_clear_thread_error is tessera_thread_error's. The trace
 * lines of concurrent calls interleave.
 */
#ifndef CHAUM_H
#define CHAUM_H

#include <stdint.h>

#include <openssl/types.h>

#include "tessera.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface keeps default visibility when the library itself is built
 * with hidden visibility (see tessera.h). */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* States of a chaum_ctx. */
#define CHAUM_EMPTY 0u
#define CHAUM_READY 1u
#define CHAUM_REQUESTED 2u
#define CHAUM_HOLDS_CREDENTIAL 3u

/* The length of a drawn serial, and the shortest serial a verifier accepts. */
#define CHAUM_SERIAL_LEN 20

/* The bytes of a padded serial message besides the serial: the lead byte, the
 * separator and the 20-byte digest. A serial may be as long as the modulus's
 * byte length less this. */
#define CHAUM_PAD_OVERHEAD 22

/* The smallest key size chaum_test accepts, in bits. */
#define CHAUM_MIN_TEST_BITS 338

/* The key sizes chaum_generate_key accepts, in bits, and the moduli that
 * chaum_key_check passes; chaum_test refuses sizes above the largest too.
 * Sizes of 8m + 1 bits are refused besides: under such a modulus most padded
 * messages exceed n, and their credentials never verify. */
#define CHAUM_MIN_KEY_BITS CHAUM_MIN_TEST_BITS
#define CHAUM_MAX_KEY_BITS 16384

/* The bytes of a key id (chaum_key_id). */
#define CHAUM_KEY_ID_LEN 32

/* An issuer's signing state, the library's own (see chaum_ctx.signer). */
struct chaum_signer;

/* A protocol object. The library reads and writes the fields directly;
 * callers read them (notably |serial|, before chaum_free). */
typedef struct chaum_ctx {
    uint32_t state;        /* one of the CHAUM_* states */
    RSA *key;              /* borrowed: n, e and, for signing, d */
    BIGNUM *value;         /* p when requested, t when holding; a or t in an issuer */
    BIGNUM *unblinder;     /* u = 1/b mod n, from a request until the next unblind */
    unsigned char *serial; /* the certified serial; released by the caller */
    int32_t serial_len;    /* bytes at |serial|, meaningful while it is set */
    BN_CTX *bn_ctx;        /* owned scratch for every modular operation */
    /* Owned: what signing keeps between calls (the key's primes in the forms
     * the private-key operation takes, and the blinding factors it moves on
     * with every signature). NULL until the object's first chaum_sign, which
     * makes it (again, when |key| has changed); chaum_free wipes and releases
     * it. Callers leave it alone. */
    struct chaum_signer *signer;
} chaum_ctx;

/* chaum_new creates an object bound to |key| (borrowed, may be NULL) in
 * CHAUM_READY and stores it in *ctx. The caller releases it with chaum_free.
 * Returns 1, TESSERA_ERR_NULL (ctx NULL) or TESSERA_ERR_NOMEM (then *ctx is
 * NULL). */
int chaum_new(chaum_ctx **ctx, RSA *key);

/* chaum_free releases |ctx| (NULL is fine) with its numbers and scratch
 * context; the unblinder is wiped. The key and the serial buffer are left
 * alone. Returns 1. */
int chaum_free(chaum_ctx *ctx);

/* chaum_save writes the saved state of |ctx| (CHAUM_REQUESTED or
 * CHAUM_HOLDS_CREDENTIAL) under the output-buffer convention (|buf|, |len|):
 *   state 2: 02, p, u (numbers), serial (byte string);
 *   state 3: 03, t (number), serial flag 00 or 01, serial if the flag is 01.
 * WARNING: a state-2 save carries the unblinder, which links the request to the
 * credential; keep it as private as the credential itself. Returns the bytes
 * written, TESSERA_ERR_NULL, TESSERA_ERR_NOTHING_TO_SAVE (any other state),
 * TESSERA_ERR_TOO_SMALL or TESSERA_ERR_NOMEM. The object is not changed. */
int chaum_save(chaum_ctx *ctx, unsigned char **buf, int *len);

/* chaum_load restores a saved state of |in_len| bytes at |in| into |ctx|, which
 * must have been created on the same key. Numbers are read into the object's
 * numbers in place; a serial replaces the object's serial bytes and length,
 * reusing its buffer when that is large enough and allocating one otherwise.
 * Returns the bytes used (bytes after the saved state are ignored),
 * TESSERA_ERR_NULL, TESSERA_ERR_CORRUPT (unknown state byte, or input that ends
 * early), TESSERA_ERR_MATH or TESSERA_ERR_NOMEM. After a failure the state is
 * the input's first byte (when there was one) and the fields read so far stay. */
int chaum_load(chaum_ctx *ctx, const unsigned char *in, int in_len);

/* chaum_request builds a withdrawal request on a CHAUM_READY user object: it
 * copies |in_serial| (|in_serial_len| bytes, at most chaum_max_serial_len), or
 * draws a CHAUM_SERIAL_LEN-byte serial when |in_serial| is NULL, into a new
 * buffer in ctx->serial (the previous buffer is not released), pads it, blinds
 * it and writes the request message under the output-buffer convention when
 * |buf| is given. On success the object is CHAUM_REQUESTED.
 * Returns the bytes written (1 when |buf| is NULL), TESSERA_ERR_NULL,
 * TESSERA_ERR_SEQUENCE, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_KEY_TOO_SMALL,
 * TESSERA_ERR_NOMEM, TESSERA_ERR_RNG, TESSERA_ERR_MATH or TESSERA_ERR_TOO_SMALL;
 * after a failure the object stays CHAUM_READY. */
int chaum_request(chaum_ctx *ctx, const unsigned char *in_serial, int in_serial_len,
                  unsigned char **buf, int *len);

/* chaum_max_serial_len returns the longest serial a request on |ctx|'s key
 * admits: BN_num_bytes(n) - 22, negative when no serial fits. |ctx| must be
 * bound to a key. */
int chaum_max_serial_len(const chaum_ctx *ctx);

/* chaum_message_size returns a capacity that suffices for the next message
 * chaum_request, chaum_sign or chaum_show writes on |ctx|: 2 plus the byte
 * length of n, or of the number the object holds when that is longer (a
 * credential loaded from a saved state made on another key). Returns
 * TESSERA_ERR_NULL when |ctx| or its key's modulus is missing. */
int chaum_message_size(const chaum_ctx *ctx);

/* chaum_sign signs a request on an issuer's CHAUM_READY object: it reads the
 * request of |in_len| bytes at |in| into ctx->value (or signs the number
 * already there when |in| is NULL), computes a = value^d mod n with the
 * library's constant-time private-key operation (the base blinded with
 * factors of the object's own; the CRT when the key has two primes and its
 * CRT numbers, else the whole d), checks a^e mod n against the signed number
 * (a CRT result that fails is computed again with d), and writes the
 * signature message under the output-buffer convention when |buf| is
 * given. WARNING: the issuer signs whatever it is sent; its key must serve
 * nothing else.
 * Returns the bytes written when |buf| is given, else the bytes read when |in|
 * is given, else 1; or TESSERA_ERR_NULL, TESSERA_ERR_SEQUENCE,
 * TESSERA_ERR_TOO_SMALL (input shorter than 2 bytes or than its count, or a
 * caller buffer too small), TESSERA_ERR_KEY_TOO_SMALL (the key has no private
 * exponent: a public key cannot sign), TESSERA_ERR_MATH (also when the check
 * fails; no signature is written) or TESSERA_ERR_NOMEM. */
int chaum_sign(chaum_ctx *ctx, const unsigned char *in, uint32_t in_len, unsigned char **buf,
               int *len);

/* chaum_unblind turns the issuer's signature of |in_len| bytes at |in| (or the
 * number already in ctx->value when |in| is NULL) into the credential
 * t = a * u mod n on a CHAUM_REQUESTED object, which then holds it in
 * CHAUM_HOLDS_CREDENTIAL. The unblinder is wiped and released on every return
 * once the object is known, so an unblind is tried at most once.
 * Returns the bytes read (1 when |in| is NULL), TESSERA_ERR_NULL,
 * TESSERA_ERR_SEQUENCE, TESSERA_ERR_TOO_SMALL or TESSERA_ERR_MATH. */
int chaum_unblind(chaum_ctx *ctx, const unsigned char *in, uint32_t in_len);

/* chaum_show writes the credential message of a CHAUM_HOLDS_CREDENTIAL object
 * under the output-buffer convention. Returns the bytes written, 1 at once when
 * |buf| is NULL, TESSERA_ERR_NULL, TESSERA_ERR_SEQUENCE, TESSERA_ERR_TOO_SMALL
 * or TESSERA_ERR_NOMEM. The object is not changed. */
int chaum_show(chaum_ctx *ctx, unsigned char **buf, int *len);

/* chaum_verify checks a credential on a CHAUM_READY (verifier) or
 * CHAUM_HOLDS_CREDENTIAL (holder) object: the credential message of |cred_len|
 * bytes at |cred| is read into ctx->value first, or the number already there
 * is checked when |cred| is NULL. It requires t < n, q = t^e mod n to be a
 * padded serial message whose digest matches its serial, and the serial to
 * equal the object's; an object without a serial adopts the credential's
 * (a new buffer in ctx->serial, released by the caller). WARNING: a verifier
 * must also keep the serials it has accepted, to refuse a credential shown
 * twice.
 * Returns the bytes read (1 when |cred| is NULL) for a valid credential, 0 for
 * a well-formed message whose digest does not match, or TESSERA_ERR_NULL,
 * TESSERA_ERR_SEQUENCE, TESSERA_ERR_TOO_SMALL, TESSERA_ERR_MATH,
 * TESSERA_ERR_NOMEM, TESSERA_ERR_BAD_PADDING, TESSERA_ERR_SERIAL_TOO_SMALL or
 * TESSERA_ERR_SERIAL_MISMATCH. The state never changes. */
TESSERA_MUST_CHECK int chaum_verify(chaum_ctx *ctx, const unsigned char *cred, uint32_t cred_len);

/* chaum_generate_key stores in *key a fresh RSA key of exactly |bits| bits
 * with public exponent 65537 and CRT factors, for any size that
 * chaum_key_check_bits passes. Unlike the dependency's own generator it makes
 * keys below 512 bits, which only tests should use. The caller releases the
 * key with chaum_key_free. Returns 1, TESSERA_ERR_NULL, a code of
 * chaum_key_check_bits or TESSERA_ERR_MATH (generation failed); after a
 * failure *key is NULL. */
int chaum_generate_key(RSA **key, int bits);

/* chaum_key_check_bits tells whether a modulus of |bits| bits can carry the
 * padded message: CHAUM_MIN_KEY_BITS to CHAUM_MAX_KEY_BITS bits, and not
 * 8m + 1 bits. Returns 1, or TESSERA_ERR_KEY_TOO_SMALL (below the minimum),
 * TESSERA_ERR_TOO_LARGE (above the maximum) or TESSERA_ERR_BAD_PADDING (8m + 1
 * bits), each recording its site and storing in *problem (when |problem| is
 * given) a static text naming the problem; *problem is NULL after a pass. */
int chaum_key_check_bits(int bits, const char **problem);

/* chaum_key_check tells whether |key| can serve this scheme: its modulus n
 * odd and of a size that chaum_key_check_bits passes, its public exponent e
 * odd, at least 3 and below n, and, with |for_signing| non-zero, its private
 * exponent present. Returns 1; or TESSERA_ERR_NULL (no key, or no n or e),
 * TESSERA_ERR_INCONSISTENT (n even, e below 3, even or not below n), a code of
 * chaum_key_check_bits, or TESSERA_ERR_KEY_TOO_SMALL (signing asked of a key
 * without its private exponent), each recording its site and storing in
 * *problem (when |problem| is given) a static text naming the problem; *problem
 * is NULL after a pass. chaum_new does not call it: it takes any key. */
TESSERA_MUST_CHECK int chaum_key_check(const RSA *key, int for_signing, const char **problem);

/* chaum_key_free releases a key made by chaum_generate_key or
 * chaum_key_read_pem, or one reference taken with chaum_key_up_ref (NULL is
 * fine), wiping its private numbers with the last reference. Callers need no
 * deprecated RSA call of the dependency for it. Returns 1. */
int chaum_key_free(RSA *key);

/* chaum_key_up_ref takes one more reference to |key|, which its holder
 * releases with chaum_key_free, so that several owners share one key. A key
 * is frozen once shared or used: its numbers must not change. Returns 1, or
 * TESSERA_ERR_NULL (|key| NULL) or TESSERA_ERR_MATH (the count could not be
 * raised). */
int chaum_key_up_ref(RSA *key);

/* chaum_key_bits returns the size of |key|'s modulus in bits, or
 * TESSERA_ERR_NULL when there is no key or no modulus. */
int chaum_key_bits(const RSA *key);

/* chaum_key_has_private returns 1 when |key| holds its private exponent (it
 * can sign), 0 when not or when |key| is NULL. */
int chaum_key_has_private(const RSA *key);

/* chaum_key_id writes the id of |key| to the CHAUM_KEY_ID_LEN bytes at |out|:
 * the SHA-256 digest of the DER rsaEncryption SubjectPublicKeyInfo of its
 * public part, the same for a private key and its public key: the project's
 * own key id (a Privacy Pass token key id hashes the RSASSA-PSS form; see
 * privacypass_key_id). Returns 1, TESSERA_ERR_NULL (no key or no |out|),
 * TESSERA_ERR_NOMEM or TESSERA_ERR_MATH (the key could not be encoded or
 * hashed; |out| is then undefined). */
int chaum_key_id(const RSA *key, unsigned char *out);

/* chaum_key_read_pem reads one RSA key from the |pem_len| bytes of PEM text at
 * |pem| and stores it in *key: a private key ("RSA PRIVATE KEY" or an
 * unencrypted "PRIVATE KEY") or a public one ("PUBLIC KEY" or "RSA PUBLIC
 * KEY"). A public key serves users and verifiers, not issuers. A key that
 * chaum_key_check refuses is refused here too. The caller releases the key
 * with chaum_key_free. Returns 1, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL
 * (|pem_len| negative), TESSERA_ERR_NOMEM, TESSERA_ERR_CORRUPT (no
 * unencrypted RSA key in PEM text) or a code of chaum_key_check; after a
 * failure *key is NULL. */
int chaum_key_read_pem(RSA **key, const unsigned char *pem, int pem_len);

/* chaum_key_read_pem_ex is chaum_key_read_pem that also names why a text was
 * refused: it stores in *problem (when |problem| is given) a static text that
 * tells an encrypted key, a key of another algorithm, DER bytes and text
 * without a key apart, or names the problem chaum_key_check found; NULL on
 * success and where the code's own text says all (TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_SMALL, TESSERA_ERR_NOMEM). */
int chaum_key_read_pem_ex(RSA **key, const unsigned char *pem, int pem_len, const char **problem);

/* chaum_key_write_pem writes |key| as PEM text under the output-buffer
 * convention: with |with_private| non-zero the private key ("RSA PRIVATE
 * KEY"), else only its public part ("PUBLIC KEY"), which is what an issuer
 * hands to users and verifiers. No terminating NUL is written.
 * WARNING: the private form is the issuer's secret; release it with
 * OPENSSL_clear_free(*buf, *len) rather than OPENSSL_free.
 * Returns the bytes written, TESSERA_ERR_NULL (no key, no |buf|, or a private
 * form asked of a key without d), TESSERA_ERR_NOMEM, TESSERA_ERR_MATH (the
 * dependency could not encode the key) or TESSERA_ERR_TOO_SMALL. */
int chaum_key_write_pem(const RSA *key, int with_private, unsigned char **buf, int *len);

/* chaum_test runs the whole protocol once on a fresh key of |bits| bits with
 * public exponent 65537: issuer, user, user restored from its saved state and
 * holder restored from that, passing only bytes between them. With
 * tessera_verbose set it prints every intermediate number.
 * Returns the length of the shown credential (> 0) on success, 0 when |bits| is
 * below CHAUM_MIN_TEST_BITS or a check did not hold, TESSERA_ERR_TOO_LARGE at
 * once when |bits| is above CHAUM_MAX_KEY_BITS, or the negative code of the
 * first failing step. A result of 0 or less always leaves a recorded
 * location. Everything it creates is released. */
int chaum_test(int bits);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* CHAUM_H */
