/* SPDX-License-Identifier: Apache-2.0 */
/*
 * privacypass: Privacy Pass tokens. The PrivateToken HTTP authentication
 * scheme and its token format (RFC 9577); the publicly verifiable issuance
 * of token type 0x0002, Blind RSA (2048-bit), in both modes
 * RSABSSA-SHA384-PSS-Deterministic and -PSSZERO-Deterministic (RFC 9578),
 * and of token type 0xDA7A, partially blind RSA with public metadata
 * (draft-hendrickson-privacypass-public-metadata-03, as
 * @cloudflare/privacypass-ts 0.8.1 implements it), whose metadata is the
 * serialized Extensions list of the request; the privately verifiable
 * issuance of token type 0x0001, VOPRF(P-384, SHA-384) (RFC 9578 section
 * 5), and of token type 0x0005, VOPRF(ristretto255, SHA-512)
 * (draft-ietf-privacypass-batched-tokens); and that draft's two batches:
 * the amortized batch of 0x0001 and 0x0005 (one challenge, N tokens, one
 * proof) and the generic batch of single requests of any of the four types.
 *
 *   origin: privacypass_challenge_write        -> TokenChallenge
 *           privacypass_www_authenticate_write -> WWW-Authenticate value
 *   client: privacypass_client_request(challenge, extensions)
 *                                               -> TokenRequest + a state
 *           (privacypass_client_request_batch   -> AmortizedBatchTokenRequest)
 *   issuer: privacypass_issuer_answer(request)  -> TokenResponse
 *           (privacypass_issuer_answer_batch    -> AmortizedBatchTokenResponse,
 *            privacypass_generic_answer         -> GenericBatchTokenResponse)
 *   client: privacypass_client_finalize(state, response) -> Token
 *           (privacypass_client_finalize_batch, privacypass_generic_finalize)
 *           privacypass_authorization_write     -> Authorization value
 *   origin: privacypass_origin_verify(token, challenge, extensions)
 *           privacypass_token_id                -> the spent-token store's id
 *
 * Publicly and privately verifiable. A token of 0x0002 or 0xDA7A verifies
 * with the issuer's public key: anyone can check it. A token of 0x0001 or
 * 0x0005 is an output of the issuer's oblivious pseudorandom function
 * (voprf.h, mode VOPRF): only the holder of the issuer's private key can
 * check it, by evaluating the token input itself, so its origin holds that
 * key (a service whose origin and issuer are one party). In exchange its
 * token is less than half the size, and the issuer's and client's work is
 * a few multiplications in an elliptic-curve group, fewer still per token
 * in an amortized batch.
 *
 * Every wire format has a writer and a parser. Parsers read within the bytes
 * given and never beyond; they refuse input that ends inside the structure
 * (PRIVACYPASS_ERR_CUT), bytes after it (PRIVACYPASS_ERR_EXTENDED) and fields
 * out of range (PRIVACYPASS_ERR_FIELD, PRIVACYPASS_ERR_VARINT). A parsed
 * structure is a view: its pointers point into the caller's bytes, which
 * must outlive it. The parsers check structure and sizes; the group
 * elements and scalars inside are checked by the role that uses them
 * (VOPRF_ERR_ELEMENT, VOPRF_ERR_SCALAR). Header values are text in and text
 * out, with no I/O. The batches' vectors are prefixed by their length in
 * bytes as a variable-length integer (QUIC's, RFC 9000 section 16), which
 * must be in its shortest encoding.
 *
 * Keys. A token key of the RSA types is a 2048-bit RSA key. Its published
 * form is the DER SubjectPublicKeyInfo with the RSASSA-PSS OID (RFC 5756)
 * and parameters SHA-384, MGF1 with SHA-384 and a salt length of 48 (mode
 * PSS) or 0 (mode PSSZERO); its token key id is SHA-256 of those bytes and
 * its truncated key id their last byte. privacypass_key_read reads that
 * form and the rsaEncryption forms (SubjectPublicKeyInfo, PKCS#1, PKCS#8;
 * PEM or DER). A key read in the RSASSA-PSS form keeps the bytes it was read
 * from, so its key id is the one its issuer published; such a key serves
 * either mode whichever salt length it names, since privacypass-ts 0.8.1
 * publishes 48 for both. A 0xDA7A issuer's key must be the product of two
 * safe primes (blindrsa_generate_key).
 *
 * A token key of 0x0001 or 0x0005 belongs to its type (its group). Its
 * published form is SerializeElement(pkI) of RFC 9497 (49 bytes, SEC1
 * compressed, for P-384; 32 for ristretto255), its token key id SHA-256 of
 * those bytes; the private key is SerializeScalar(skI). Both have a text
 * form, the key file form, in the manner of RFC 7468: base64 of the same
 * bytes between lines that name the type's group and the part, with any
 * text before (a key file's attribute lines) and after ignored; a test key
 * of 0x0001 reads
 *
 *   -----BEGIN PRIVACYPASS VOPRF P384 PRIVATE KEY-----
 *   ObDQTTcyRZKI/F7bibsCwqpC4GcJ8gHWxRiHHVGBFJEL7jyRm+0bv/4/wbh9UyQK
 *   -----END PRIVACYPASS VOPRF P384 PRIVATE KEY-----
 *
 * and PRIVACYPASS VOPRF P384 PUBLIC KEY, PRIVACYPASS VOPRF RISTRETTO255
 * PRIVATE KEY, PRIVACYPASS VOPRF RISTRETTO255 PUBLIC KEY
 * (privacypass_voprf_key_read, privacypass_key_write).
 *
 * Results follow the core's convention (tessera.h): a positive value on
 * success, 0 from privacypass_origin_verify for a token whose authenticator
 * does not verify, a negative TESSERA_ERR_*, BLINDRSA_ERR_*, VOPRF_ERR_* or
 * PRIVACYPASS_ERR_* code otherwise, each failure's site recorded (the
 * process's first one and the thread's first since
 * tessera_clear_thread_error). privacypass_error_message gives every code's
 * text. Byte buffers an operation allocates follow the output-buffer
 * convention of tessera.h and are the caller's (OPENSSL_free, or
 * OPENSSL_clear_free for a saved state, a private key or tokens). Header
 * text comes in the same buffers, without a terminating NUL.
 *
 * Threads. Distinct objects may be used from distinct threads at the same
 * time, also when they share one key, which they only read. One client,
 * issuer or origin has one caller at a time: an issuer's signing moves its
 * blinding factors on, and every role keeps a scratch context. Parsers,
 * writers and privacypass_token_id keep no state and may run anywhere.
 */
#ifndef PRIVACYPASS_H
#define PRIVACYPASS_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/types.h>

#include "blindrsa.h"
#include "tessera.h"
#include "voprf.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The token types. */
#define PRIVACYPASS_TOKEN_TYPE_VOPRF_P384 0x0001
#define PRIVACYPASS_TOKEN_TYPE_BLIND_RSA 0x0002
#define PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255 0x0005
#define PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA 0xDA7A

/* The modes of both token types: the PSS salt is 48 bytes, or none. */
#define PRIVACYPASS_MODE_PSS 1
#define PRIVACYPASS_MODE_PSSZERO 2

/* Sizes, in bytes: Nk of the RSA types, their blinded message, blind
 * signature and authenticator; Nid, the token key id of every type; the
 * nonce; the challenge digest (SHA-256); a non-empty redemption context; the
 * token input (AuthenticatorInput) of every type and the whole token of the
 * RSA types. */
#define PRIVACYPASS_NK 256
#define PRIVACYPASS_NID 32
#define PRIVACYPASS_NONCE_LEN 32
#define PRIVACYPASS_DIGEST_LEN 32
#define PRIVACYPASS_REDEMPTION_CONTEXT_LEN 32
#define PRIVACYPASS_TOKEN_INPUT_LEN 98
#define PRIVACYPASS_TOKEN_LEN 354

/* The sizes of the privately verifiable types, in bytes: Nk, the
 * authenticator (the suite's hash output); Ne, a blinded or evaluated
 * element; Ns, a scalar (a proof is two); and the whole token.
 * privacypass_token_type_sizes gives them by type. */
#define PRIVACYPASS_VOPRF_P384_NK 48
#define PRIVACYPASS_VOPRF_P384_NE 49
#define PRIVACYPASS_VOPRF_P384_NS 48
#define PRIVACYPASS_VOPRF_P384_TOKEN_LEN 146
#define PRIVACYPASS_VOPRF_RISTRETTO255_NK 64
#define PRIVACYPASS_VOPRF_RISTRETTO255_NE 32
#define PRIVACYPASS_VOPRF_RISTRETTO255_NS 32
#define PRIVACYPASS_VOPRF_RISTRETTO255_TOKEN_LEN 162

/* The most tokens one batch carries, amortized or generic: an amortized
 * batch's proof numbers its elements in two bytes. */
#define PRIVACYPASS_MAX_BATCH 65535

/* An issuer's limit on the tokens of one amortized batch until
 * privacypass_issuer_set_max_batch sets another. */
#define PRIVACYPASS_DEFAULT_MAX_BATCH 100

/* The store's token id (privacypass_token_id), in bytes. */
#define PRIVACYPASS_TOKEN_ID_LEN 32

/* The most keys an issuer holds: one per truncated key id. */
#define PRIVACYPASS_ISSUER_MAX_KEYS 256

/* The longest header value the parsers take, in bytes. */
#define PRIVACYPASS_HEADER_MAX_LEN 65536

/* Result codes of this module, beside the core's and blindrsa's. */
#define PRIVACYPASS_ERR_CUT (-301)           /* the input ends inside the structure */
#define PRIVACYPASS_ERR_EXTENDED (-302)      /* bytes follow the structure */
#define PRIVACYPASS_ERR_TOKEN_TYPE (-303)    /* a token type not served here */
#define PRIVACYPASS_ERR_FIELD (-304)         /* a field out of range */
#define PRIVACYPASS_ERR_KEY_ID (-305)        /* no key of this (truncated) key id */
#define PRIVACYPASS_ERR_BLINDED_SIZE (-306)  /* blinded message not Nk bytes */
#define PRIVACYPASS_ERR_BLINDED_RANGE (-307) /* blinded message not below n */
#define PRIVACYPASS_ERR_CHALLENGE (-308)     /* the token answers another challenge */
#define PRIVACYPASS_ERR_KEY (-309)           /* not a token key of this module */
#define PRIVACYPASS_ERR_HEADER (-310)        /* header value not well formed */
#define PRIVACYPASS_ERR_MISSING (-311)       /* no PrivateToken entry, or no required parameter */
#define PRIVACYPASS_ERR_DUPLICATE (-312)     /* a parameter given twice */
#define PRIVACYPASS_ERR_BASE64 (-313)        /* a value that is not base64url */
#define PRIVACYPASS_ERR_STATE (-314)         /* saved state of another key or type, or none */
#define PRIVACYPASS_ERR_KEY_CLASH (-315)     /* the issuer holds a key of this truncated id */
#define PRIVACYPASS_ERR_EXTENSIONS (-316)    /* extensions for a type without them, or none */
#define PRIVACYPASS_ERR_PRIVATE_KEY (-317)   /* a private type's origin given a public key */
#define PRIVACYPASS_ERR_KEY_TYPE (-318)      /* a key of another token type */
#define PRIVACYPASS_ERR_BATCH_LIMIT (-319)   /* more tokens in one batch than the limit */
#define PRIVACYPASS_ERR_COUNT (-320)         /* a response of another number of tokens */
#define PRIVACYPASS_ERR_VARINT (-321)        /* a length not in its shortest encoding */
#define PRIVACYPASS_ERR_ABSENT (-322)        /* a batch response that answers nothing */

/* The highest and lowest code of this module. */
#define PRIVACYPASS_ERR_FIRST (-301)
#define PRIVACYPASS_ERR_LAST (-322)

/* Forms for privacypass_key_write, and for privacypass_voprf_key_read. */
#define PRIVACYPASS_KEY_TOKEN_KEY 0      /* the token key encoding of every type */
#define PRIVACYPASS_KEY_PUBLIC_PEM 1     /* the token key as PEM text */
#define PRIVACYPASS_KEY_PRIVATE_PEM 2    /* the private key as PEM text */
#define PRIVACYPASS_KEY_PRIVATE_SCALAR 3 /* 0x0001, 0x0005: SerializeScalar(skI) */
#define PRIVACYPASS_KEY_TEXT 4           /* read only: either text block */
/* Their names under the RSA types. */
#define PRIVACYPASS_KEY_SPKI_DER 0  /* the token key: RSASSA-PSS SubjectPublicKeyInfo */
#define PRIVACYPASS_KEY_SPKI_PEM 1  /* the same bytes as "PUBLIC KEY" PEM text */
#define PRIVACYPASS_KEY_PKCS8_PEM 2 /* the private key, rsaEncryption PKCS#8 PEM */

/* Which header a value comes from, for privacypass_header_parse. */
#define PRIVACYPASS_HEADER_WWW_AUTHENTICATE 1
#define PRIVACYPASS_HEADER_AUTHORIZATION 2

/* The objects of this module, each made and released by its own calls: a
 * token key (privacypass_key_read), a client and the state of one of its
 * requests, an issuer, an origin, and a parsed header value. */
typedef struct privacypass_key privacypass_key;
typedef struct privacypass_client privacypass_client;
typedef struct privacypass_client_state privacypass_client_state;
typedef struct privacypass_issuer privacypass_issuer;
typedef struct privacypass_origin privacypass_origin;
typedef struct privacypass_header privacypass_header;

/* A TokenChallenge: the token type, the issuer's name (1 to 65535 bytes), a
 * redemption context of 0 or 32 bytes and the origin info (0 to 65535 bytes,
 * names joined by commas). Pointers may be NULL for empty fields. */
typedef struct {
    uint16_t token_type;                     /* PRIVACYPASS_TOKEN_TYPE_* */
    const unsigned char *issuer_name;        /* the issuer's name, not NUL-terminated */
    size_t issuer_name_len;                  /* its length in bytes */
    const unsigned char *redemption_context; /* the redemption context */
    size_t redemption_context_len;           /* 0 or PRIVACYPASS_REDEMPTION_CONTEXT_LEN */
    const unsigned char *origin_info;        /* the origin names, joined by commas */
    size_t origin_info_len;                  /* their length in bytes, 0 to 65535 */
} privacypass_challenge;

/* A TokenRequest; under 0xDA7A an ExtendedTokenRequest, whose extensions are
 * the whole serialized Extensions list (its 2-byte length first). */
typedef struct {
    uint16_t token_type;              /* PRIVACYPASS_TOKEN_TYPE_* */
    unsigned char truncated_key_id;   /* the last byte of the token key id */
    const unsigned char *blinded_msg; /* the blinded message (Nk or Ne bytes) */
    size_t blinded_msg_len;           /* its length in bytes */
    const unsigned char *extensions;  /* under 0xDA7A alone, else NULL */
    size_t extensions_len;            /* their length in bytes, 0 when none */
} privacypass_token_request;

/* A Token. The first PRIVACYPASS_TOKEN_INPUT_LEN bytes of its encoding are
 * the token input that the authenticator signs. */
typedef struct {
    uint16_t token_type;                   /* PRIVACYPASS_TOKEN_TYPE_* */
    const unsigned char *nonce;            /* PRIVACYPASS_NONCE_LEN bytes */
    const unsigned char *challenge_digest; /* PRIVACYPASS_DIGEST_LEN bytes */
    const unsigned char *token_key_id;     /* PRIVACYPASS_NID bytes */
    const unsigned char *authenticator;    /* the type's Nk bytes */
    size_t authenticator_len;              /* Nk */
} privacypass_token;

/* A TokenResponse of any type, or the responses of an amortized batch:
 * |count| evaluated messages of |evaluated_len| / |count| bytes each (one
 * blind signature of Nk bytes under the RSA types, elements of Ne bytes
 * under 0x0001 and 0x0005), then under 0x0001 and 0x0005 the proof for all
 * of them, two scalars c || s (|proof| NULL and |proof_len| 0 under the RSA
 * types). */
typedef struct {
    uint16_t token_type;            /* PRIVACYPASS_TOKEN_TYPE_* */
    size_t count;                   /* evaluated messages: 1 for a TokenResponse */
    const unsigned char *evaluated; /* the |count| messages, back to back */
    size_t evaluated_len;           /* their length in bytes */
    const unsigned char *proof;     /* c || s under 0x0001 and 0x0005, else NULL */
    size_t proof_len;               /* 2 Ns under 0x0001 and 0x0005, else 0 */
} privacypass_token_response;

/* An AmortizedBatchTokenRequest of 0x0001 or 0x0005: |count| blinded
 * elements of Ne bytes each, back to back, under one truncated key id. */
typedef struct {
    uint16_t token_type;            /* PRIVACYPASS_TOKEN_TYPE_VOPRF_* */
    unsigned char truncated_key_id; /* the last byte of the token key id */
    const unsigned char *blinded;   /* |count| elements of Ne bytes */
    size_t count;                   /* the number of tokens requested */
} privacypass_amortized_request;

/* One entry of a GenericBatchTokenResponse: the TokenResponse when the
 * issuer answered the request at its place, or |present| 0 when it refused
 * or failed it. */
typedef struct {
    int present;                         /* 1 when answered, 0 when not */
    privacypass_token_response response; /* when |present| is 1 */
} privacypass_generic_entry;

/* What a token type fixes, in bytes (privacypass_token_type_sizes): Nk, the
 * authenticator; a TokenRequest's blinded message (Nk under the RSA types,
 * Ne under the VOPRF types); a TokenResponse; a Token; and under the VOPRF
 * types Ne and the proof, 2 Ns (0 under the RSA types). */
typedef struct {
    uint16_t token_type;     /* PRIVACYPASS_TOKEN_TYPE_* */
    int publicly_verifiable; /* 1 for the RSA types, 0 for the VOPRF types */
    size_t nk;               /* Nk, the authenticator */
    size_t blinded_len;      /* a TokenRequest's blinded message */
    size_t response_len;     /* a TokenResponse */
    size_t token_len;        /* a Token */
    size_t element_len;      /* Ne under the VOPRF types, else 0 */
    size_t proof_len;        /* 2 Ns under the VOPRF types, else 0 */
} privacypass_type_sizes;

/* One Extension of an Extensions list. */
typedef struct {
    uint16_t extension_type;   /* the ExtensionType */
    const unsigned char *data; /* its extension_data */
    size_t data_len;           /* their length in bytes, 0 to 65535 */
} privacypass_extension;

/* One PrivateToken challenge of a WWW-Authenticate value: the TokenChallenge
 * and the token key as bytes (token_key_len 0 when the challenge names none),
 * and max-age in seconds (-1 when absent). */
typedef struct {
    const unsigned char *challenge; /* the encoded TokenChallenge */
    size_t challenge_len;           /* its length in bytes */
    const unsigned char *token_key; /* the token key's encoding */
    size_t token_key_len;           /* its length in bytes, 0 when the challenge names none */
    long max_age;                   /* in seconds; -1 when absent */
} privacypass_www_challenge;

/* One PrivateToken credential of an Authorization value: the token and,
 * when the value has them, the extensions (NULL and 0 when not). */
typedef struct {
    const unsigned char *token;      /* the encoded Token */
    size_t token_len;                /* its length in bytes */
    const unsigned char *extensions; /* the serialized Extensions list, or NULL */
    size_t extensions_len;           /* its length in bytes, 0 when none */
} privacypass_credential;

/* privacypass_error_message returns the text of |code|: of this module's
 * codes, of blindrsa's, voprf's and the core's, "ok" for a positive code and
 * "token does not verify" for 0. Unknown codes give the core's
 * "unknown_error". The text is static; never free it. */
const char *privacypass_error_message(int code);

/* privacypass_token_type_sizes stores in *out what |token_type| fixes.
 * Returns TESSERA_OK, TESSERA_ERR_NULL or PRIVACYPASS_ERR_TOKEN_TYPE (a type
 * this module does not serve). */
int privacypass_token_type_sizes(int token_type, privacypass_type_sizes *out);

/* ---- Wire formats ---- */

/* privacypass_challenge_write writes |challenge| as a TokenChallenge under
 * the output-buffer convention. Returns its length, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_FIELD (an empty or too long issuer name, a redemption
 * context of neither 0 nor 32 bytes, too long origin info), TESSERA_ERR_NOMEM
 * or TESSERA_ERR_TOO_SMALL. */
int privacypass_challenge_write(const privacypass_challenge *challenge, unsigned char **buf,
                                int *len);

/* privacypass_challenge_parse reads the |in_len| bytes at |in|, exactly one
 * TokenChallenge of any token type, into *out (a view into |in|). Returns
 * |in_len|, TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_CUT,
 * PRIVACYPASS_ERR_EXTENDED or PRIVACYPASS_ERR_FIELD. */
TESSERA_MUST_CHECK int privacypass_challenge_parse(privacypass_challenge *out,
                                                   const unsigned char *in, size_t in_len);

/* privacypass_challenge_digest writes SHA-256 of the |in_len| bytes at |in|
 * (an encoded TokenChallenge) to |out|, PRIVACYPASS_DIGEST_LEN bytes.
 * Returns TESSERA_OK, TESSERA_ERR_NULL or TESSERA_ERR_NOMEM. */
int privacypass_challenge_digest(const unsigned char *in, size_t in_len, unsigned char *out);

/* privacypass_extensions_write writes the |count| extensions at |list|,
 * sorted by type (equal types in a row allowed), as an Extensions list
 * under the output-buffer convention. Returns its length, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_FIELD (unsorted, or more than 65535 bytes in all),
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_extensions_write(const privacypass_extension *list, size_t count,
                                 unsigned char **buf, int *len);

/* privacypass_extensions_parse reads the |in_len| bytes at |in|, exactly one
 * Extensions list, stores the number of its extensions in *count and the
 * first |capacity| of them at |list| (views into |in|; |list| may be NULL
 * with |capacity| 0 to check and count). Returns |in_len|, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_CUT, PRIVACYPASS_ERR_EXTENDED or
 * PRIVACYPASS_ERR_FIELD (unsorted). */
TESSERA_MUST_CHECK int privacypass_extensions_parse(const unsigned char *in, size_t in_len,
                                                    privacypass_extension *list, size_t capacity,
                                                    size_t *count);

/* privacypass_token_request_write writes |request| under the output-buffer
 * convention: a TokenRequest, and an ExtendedTokenRequest under 0xDA7A.
 * Returns its length, TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_BLINDED_SIZE (a blinded message not of the type's
 * blinded_len), PRIVACYPASS_ERR_EXTENSIONS (extensions under another type
 * than 0xDA7A), the codes of privacypass_extensions_parse for the
 * extensions, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_token_request_write(const privacypass_token_request *request, unsigned char **buf,
                                    int *len);

/* privacypass_token_request_parse reads the |in_len| bytes at |in|, exactly
 * one TokenRequest of type 0x0001, 0x0002 or 0x0005 or ExtendedTokenRequest
 * of type 0xDA7A, into *out (a view into |in|). Returns |in_len|,
 * TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_CUT, PRIVACYPASS_ERR_EXTENDED,
 * PRIVACYPASS_ERR_TOKEN_TYPE (another type) or PRIVACYPASS_ERR_FIELD (its
 * extensions unsorted). */
TESSERA_MUST_CHECK int privacypass_token_request_parse(privacypass_token_request *out,
                                                       const unsigned char *in, size_t in_len);

/* privacypass_token_response_parse checks that the |in_len| bytes at |in|
 * are exactly one TokenResponse of the RSA types, a blind signature of
 * PRIVACYPASS_NK bytes, and stores its address in *blind_sig. Its writer is
 * the issuer's answer. Returns |in_len|, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_CUT or PRIVACYPASS_ERR_EXTENDED. */
TESSERA_MUST_CHECK int privacypass_token_response_parse(const unsigned char **blind_sig,
                                                        const unsigned char *in, size_t in_len);

/* privacypass_response_parse reads the |in_len| bytes at |in|, exactly one
 * TokenResponse of |token_type| (which the bytes do not carry), into *out, a
 * view into |in| with a count of 1. Returns |in_len|, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_TOKEN_TYPE, PRIVACYPASS_ERR_CUT or
 * PRIVACYPASS_ERR_EXTENDED. */
TESSERA_MUST_CHECK int privacypass_response_parse(privacypass_token_response *out, int token_type,
                                                  const unsigned char *in, size_t in_len);

/* privacypass_response_write writes |response|, of a count of 1, as a
 * TokenResponse of its type under the output-buffer convention. Returns its
 * length, TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_FIELD (another count, an evaluated message or a proof not
 * of the type's size), TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_response_write(const privacypass_token_response *response, unsigned char **buf,
                               int *len);

/* privacypass_amortized_request_write writes |request| as an
 * AmortizedBatchTokenRequest under the output-buffer convention:
 *   token_type (2), truncated key id (1), blinded elements<V>.
 * Returns its length, TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE (neither
 * 0x0001 nor 0x0005), PRIVACYPASS_ERR_FIELD (a count of 0),
 * PRIVACYPASS_ERR_BATCH_LIMIT (above PRIVACYPASS_MAX_BATCH),
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_amortized_request_write(const privacypass_amortized_request *request,
                                        unsigned char **buf, int *len);

/* privacypass_amortized_request_parse reads the |in_len| bytes at |in|,
 * exactly one AmortizedBatchTokenRequest, into *out (a view into |in|).
 * Returns |in_len|, TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE,
 * PRIVACYPASS_ERR_CUT (also a length prefix that promises more than there
 * is), PRIVACYPASS_ERR_EXTENDED (bytes after the elements),
 * PRIVACYPASS_ERR_TOKEN_TYPE, PRIVACYPASS_ERR_VARINT, PRIVACYPASS_ERR_FIELD
 * (a length that is no multiple of Ne, or no elements) or
 * PRIVACYPASS_ERR_BATCH_LIMIT (more than PRIVACYPASS_MAX_BATCH). */
TESSERA_MUST_CHECK int privacypass_amortized_request_parse(privacypass_amortized_request *out,
                                                           const unsigned char *in, size_t in_len);

/* privacypass_amortized_response_write writes |response| as an
 * AmortizedBatchTokenResponse under the output-buffer convention:
 *   evaluated elements<V>, proof (2 Ns).
 * Returns its length, TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_FIELD (a count of 0, sizes not the type's),
 * PRIVACYPASS_ERR_BATCH_LIMIT (above PRIVACYPASS_MAX_BATCH),
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_amortized_response_write(const privacypass_token_response *response,
                                         unsigned char **buf, int *len);

/* privacypass_amortized_response_parse reads the |in_len| bytes at |in|,
 * exactly one AmortizedBatchTokenResponse of |token_type| (0x0001 or
 * 0x0005), into *out (a view into |in|). Returns |in_len|,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_CUT, PRIVACYPASS_ERR_EXTENDED, PRIVACYPASS_ERR_VARINT,
 * PRIVACYPASS_ERR_FIELD or PRIVACYPASS_ERR_BATCH_LIMIT, as
 * privacypass_amortized_request_parse. */
TESSERA_MUST_CHECK int privacypass_amortized_response_parse(privacypass_token_response *out,
                                                            int token_type, const unsigned char *in,
                                                            size_t in_len);

/* privacypass_generic_request_write writes the |count| requests at |list|,
 * each a TokenRequest (an ExtendedTokenRequest under 0xDA7A) of any type
 * this module serves, as one GenericBatchTokenRequest under the
 * output-buffer convention: the requests back to back, after their length
 * in bytes<V>. Returns its length, TESSERA_ERR_NULL, PRIVACYPASS_ERR_FIELD
 * (no requests), PRIVACYPASS_ERR_BATCH_LIMIT (more than
 * PRIVACYPASS_MAX_BATCH), the codes of
 * privacypass_token_request_write, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_NOMEM
 * or TESSERA_ERR_TOO_SMALL. */
int privacypass_generic_request_write(const privacypass_token_request *list, size_t count,
                                      unsigned char **buf, int *len);

/* privacypass_generic_request_parse reads the |in_len| bytes at |in|, exactly
 * one GenericBatchTokenRequest, stores the number of its requests in *count
 * and the first |capacity| of them at |list| (views into |in|; |list| may be
 * NULL with |capacity| 0 to check and count). Each request's type gives its
 * length, so a type this module does not serve ends the parse. Returns
 * |in_len|, TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_CUT,
 * PRIVACYPASS_ERR_EXTENDED, PRIVACYPASS_ERR_VARINT, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_FIELD (no requests, or unsorted extensions),
 * PRIVACYPASS_ERR_BATCH_LIMIT (more than PRIVACYPASS_MAX_BATCH) or the
 * codes of privacypass_extensions_parse. */
TESSERA_MUST_CHECK int privacypass_generic_request_parse(const unsigned char *in, size_t in_len,
                                                         privacypass_token_request *list,
                                                         size_t capacity, size_t *count);

/* privacypass_generic_response_write writes the |count| entries at |list| as
 * one GenericBatchTokenResponse under the output-buffer convention: each
 * entry 0x00 when absent, else 0x01, its token type (2) and its
 * TokenResponse; all after their length in bytes<V>. Returns its length,
 * TESSERA_ERR_NULL, PRIVACYPASS_ERR_FIELD (no entries, |present| neither 0
 * nor 1), PRIVACYPASS_ERR_BATCH_LIMIT (more than PRIVACYPASS_MAX_BATCH),
 * PRIVACYPASS_ERR_TOKEN_TYPE, the codes of
 * privacypass_response_write, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. */
int privacypass_generic_response_write(const privacypass_generic_entry *list, size_t count,
                                       unsigned char **buf, int *len);

/* privacypass_generic_response_parse reads the |in_len| bytes at |in|,
 * exactly one GenericBatchTokenResponse, stores the number of its entries in
 * *count and the first |capacity| of them at |list| (views into |in|; |list|
 * may be NULL with |capacity| 0). Returns |in_len|, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_CUT, PRIVACYPASS_ERR_EXTENDED,
 * PRIVACYPASS_ERR_VARINT, PRIVACYPASS_ERR_TOKEN_TYPE (an entry of a type not
 * served), PRIVACYPASS_ERR_FIELD (a presence byte neither 0 nor 1, or no
 * entries) or PRIVACYPASS_ERR_BATCH_LIMIT (more than PRIVACYPASS_MAX_BATCH). */
TESSERA_MUST_CHECK int privacypass_generic_response_parse(const unsigned char *in, size_t in_len,
                                                          privacypass_generic_entry *list,
                                                          size_t capacity, size_t *count);

/* privacypass_token_write writes |token| under the output-buffer convention.
 * Returns the type's token length (PRIVACYPASS_TOKEN_LEN under the RSA
 * types), TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_FIELD (an authenticator not of the type's Nk),
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_token_write(const privacypass_token *token, unsigned char **buf, int *len);

/* privacypass_token_parse reads the |in_len| bytes at |in|, exactly one Token
 * of any type this module serves, its authenticator of the type's Nk bytes,
 * into *out (a view into |in|). Returns |in_len|,
 * TESSERA_ERR_NULL, PRIVACYPASS_ERR_CUT, PRIVACYPASS_ERR_EXTENDED or
 * PRIVACYPASS_ERR_TOKEN_TYPE. */
TESSERA_MUST_CHECK int privacypass_token_parse(privacypass_token *out, const unsigned char *in,
                                               size_t in_len);

/* privacypass_token_id writes the spent-token store's id of the encoded
 * token at |token| to |out|, PRIVACYPASS_TOKEN_ID_LEN bytes: SHA-256 of its
 * whole token input (type, nonce, challenge digest, key id), so that one
 * token spends once whichever origin sees it and whichever signature it
 * carries. Store it under the key id (privacypass_key_id). Returns
 * TESSERA_OK, the codes of privacypass_token_parse, or TESSERA_ERR_NOMEM. */
int privacypass_token_id(const unsigned char *token, size_t token_len, unsigned char *out);

/* ---- HTTP header values ---- */

/* privacypass_header_parse reads the |len| bytes of text at |value|, a
 * WWW-Authenticate (|kind| PRIVACYPASS_HEADER_WWW_AUTHENTICATE) or
 * Authorization (PRIVACYPASS_HEADER_AUTHORIZATION) field value, and stores
 * in *out a new parsed header holding its PrivateToken entries, decoded; the
 * caller releases it with privacypass_header_free. The value is a list of
 * challenges or credentials as RFC 9110 writes them: the scheme name in any
 * case, parameters in any order, each value quoted or not, base64url with
 * or without padding (also unquoted with padding, which peers send), optional
 * whitespace around commas and '=', entries of other schemes and unknown
 * parameters skipped. A PrivateToken entry must carry challenge
 * (WWW-Authenticate) or token (Authorization); token-key, max-age and
 * extensions are optional (a challenge without token-key has a key_len of
 * 0: the client has the key from elsewhere, such as the issuer directory).
 * Each challenge must parse as a TokenChallenge, each extensions value as an
 * Extensions list, except that a challenge whose redemption context is
 * neither 0 nor 32 bytes long is skipped, as RFC 9577 section 2.1.1 has
 * clients do. Returns the number of
 * PrivateToken entries, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_LARGE (more than PRIVACYPASS_HEADER_MAX_LEN bytes),
 * TESSERA_ERR_INCONSISTENT (unknown |kind|), PRIVACYPASS_ERR_HEADER (not a
 * list of challenges or credentials, or a bad max-age),
 * PRIVACYPASS_ERR_MISSING (no PrivateToken entry left, or one without a
 * required parameter), PRIVACYPASS_ERR_DUPLICATE (a parameter twice in one
 * PrivateToken entry: refused, since two values leave it unclear which one
 * counts), PRIVACYPASS_ERR_BASE64 (a value that is not base64url, a cut one
 * included), the codes of privacypass_challenge_parse and
 * privacypass_extensions_parse, or TESSERA_ERR_NOMEM.
 * On failure *out is left as it was. */
TESSERA_MUST_CHECK int privacypass_header_parse(privacypass_header **out, int kind,
                                                const char *value, size_t len);

/* privacypass_header_count returns the number of entries of |header|, or
 * TESSERA_ERR_NULL. */
int privacypass_header_count(const privacypass_header *header);

/* privacypass_header_challenge stores the |index|th entry of a parsed
 * WWW-Authenticate value in *out; its bytes belong to |header|. Returns
 * TESSERA_OK, TESSERA_ERR_NULL, TESSERA_ERR_INCONSISTENT (an Authorization
 * value) or TESSERA_ERR_TOO_LARGE (no such entry). */
int privacypass_header_challenge(const privacypass_header *header, size_t index,
                                 privacypass_www_challenge *out);

/* privacypass_header_credential does the same for a parsed Authorization
 * value. */
int privacypass_header_credential(const privacypass_header *header, size_t index,
                                  privacypass_credential *out);

/* privacypass_header_free releases |header| (NULL is fine). */
void privacypass_header_free(privacypass_header *header);

/* privacypass_www_authenticate_write writes the |count| challenges at |list|
 * as one WWW-Authenticate value under the output-buffer convention:
 *   PrivateToken challenge="...", token-key="...", max-age=10, PrivateToken ...
 * with padded base64url in quotes, max-age only where it is 0 or more. Each
 * challenge must parse as a TokenChallenge. Returns the text's length,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, the codes of
 * privacypass_challenge_parse, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_www_authenticate_write(const privacypass_www_challenge *list, size_t count,
                                       unsigned char **buf, int *len);

/* privacypass_authorization_write writes one Authorization value under the
 * output-buffer convention: PrivateToken token="...", and extensions="..."
 * when |extensions| is given (a serialized Extensions list). Returns the
 * text's length, TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, the codes of
 * privacypass_extensions_parse, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_authorization_write(const unsigned char *token, size_t token_len,
                                    const unsigned char *extensions, size_t extensions_len,
                                    unsigned char **buf, int *len);

/* ---- Keys ---- */

/* privacypass_key_read stores in *key a new token key for |mode| read from
 * the |len| bytes at |in|: the RSASSA-PSS SubjectPublicKeyInfo (DER or PEM)
 * with exactly the parameters above and a salt length of 48 or 0, or an RSA
 * key in an rsaEncryption form (SubjectPublicKeyInfo, PKCS#1 or unencrypted
 * PKCS#8, DER or PEM; private for an issuer). The key is the caller's
 * (privacypass_key_free). Returns TESSERA_OK, TESSERA_ERR_NULL,
 * TESSERA_ERR_INCONSISTENT (unknown mode), TESSERA_ERR_CORRUPT (no key in the
 * bytes), PRIVACYPASS_ERR_KEY (not RSA, not 2048 bits, other RSASSA-PSS
 * parameters, or a key blindrsa refuses) or TESSERA_ERR_NOMEM. */
int privacypass_key_read(privacypass_key **key, const unsigned char *in, size_t len, int mode);

/* privacypass_key_from_pkey is privacypass_key_read for an EVP_PKEY the
 * caller holds (blindrsa_generate_key's, say); the new key takes a
 * reference of its own to |pkey|. Same results. */
int privacypass_key_from_pkey(privacypass_key **key, EVP_PKEY *pkey, int mode);

/* privacypass_voprf_key_generate stores in *key a new private key of
 * |token_type| (0x0001 or 0x0005): a uniform non-zero scalar from the
 * dependency's generator for secrets (voprf_key_generate) and its public
 * key. The key is the caller's (privacypass_key_free). Returns TESSERA_OK,
 * TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE (another type),
 * TESSERA_ERR_RNG or TESSERA_ERR_NOMEM. */
int privacypass_voprf_key_generate(privacypass_key **key, int token_type);

/* privacypass_voprf_key_read stores in *key a new key of |token_type|
 * (0x0001 or 0x0005) read from the |len| bytes at |in| in |form|:
 * PRIVACYPASS_KEY_TOKEN_KEY (SerializeElement(pkI), Ne bytes: a public key),
 * PRIVACYPASS_KEY_PRIVATE_SCALAR (SerializeScalar(skI), Ns bytes: a private
 * key with its public part) or PRIVACYPASS_KEY_TEXT (the text form of
 * either, the first block of the text; see Keys above). The key is the
 * caller's (privacypass_key_free). Returns TESSERA_OK, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_LARGE, TESSERA_ERR_INCONSISTENT (unknown form),
 * PRIVACYPASS_ERR_TOKEN_TYPE (another type), TESSERA_ERR_CORRUPT (no text
 * block, or one that is not base64), PRIVACYPASS_ERR_KEY (a block of
 * another kind), PRIVACYPASS_ERR_KEY_TYPE (a block of the other type),
 * VOPRF_ERR_SIZE (bytes of another length), VOPRF_ERR_ELEMENT (the
 * identity, a point off the group, a non-canonical encoding),
 * VOPRF_ERR_SCALAR (zero, or not below the group order) or
 * TESSERA_ERR_NOMEM. */
int privacypass_voprf_key_read(privacypass_key **key, int token_type, int form,
                               const unsigned char *in, size_t len);

/* privacypass_key_free releases |key| (NULL is fine), wiping its private
 * part. */
void privacypass_key_free(privacypass_key *key);

/* privacypass_key_write writes |key| in |form| (PRIVACYPASS_KEY_*; not
 * PRIVACYPASS_KEY_TEXT) under the output-buffer convention. Under the RSA
 * types the token key is the RSASSA-PSS SubjectPublicKeyInfo, the public
 * PEM its "PUBLIC KEY" text and the private PEM the PKCS#8 text; under
 * 0x0001 and 0x0005 the token key is SerializeElement(pkI), the private
 * scalar SerializeScalar(skI) and the PEM forms the text blocks above. The
 * private forms are secret: release them with OPENSSL_clear_free. Returns
 * the bytes written, TESSERA_ERR_NULL (also a private form of a public key),
 * TESSERA_ERR_INCONSISTENT (unknown form, or the private scalar of an RSA
 * key), TESSERA_ERR_MATH, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int privacypass_key_write(const privacypass_key *key, int form, unsigned char **buf, int *len);

/* privacypass_key_id returns the key's token key id, PRIVACYPASS_NID bytes
 * that belong to the key, or NULL for a NULL key. Its last byte is the
 * truncated key id. It is also the store's key id for the key's tokens. */
const unsigned char *privacypass_key_id(const privacypass_key *key);

/* privacypass_key_mode returns the mode of an RSA key, 0 for a key of
 * 0x0001 or 0x0005, or TESSERA_ERR_NULL. */
int privacypass_key_mode(const privacypass_key *key);

/* privacypass_key_token_type returns the token type of a key of 0x0001 or
 * 0x0005, 0 for an RSA key (which serves 0x0002, and 0xDA7A when made for
 * it), or TESSERA_ERR_NULL. */
int privacypass_key_token_type(const privacypass_key *key);

/* privacypass_key_has_private returns 1 for a key with its private part, 0
 * for a public key, or TESSERA_ERR_NULL. */
int privacypass_key_has_private(const privacypass_key *key);

/* ---- The client ---- */

/* privacypass_client_new stores in *client a new client for |token_type| on
 * the issuer's public |key| (a private one serves too). The client keeps a
 * reference of its own to the key, or under 0x0001 and 0x0005 a copy of its
 * public part. Returns TESSERA_OK, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_TOKEN_TYPE, PRIVACYPASS_ERR_KEY_TYPE (a key of another
 * type), the codes of blindrsa_new and voprf_new, or TESSERA_ERR_NOMEM.
 * Release it with privacypass_client_free. */
int privacypass_client_new(privacypass_client **client, const privacypass_key *key, int token_type);

/* privacypass_client_free releases |client| (NULL is fine). */
void privacypass_client_free(privacypass_client *client);

/* privacypass_client_request makes a token request for the encoded
 * TokenChallenge of |challenge_len| bytes at |challenge|, which must be of
 * the client's token type: a fresh nonce from the dependency's generator
 * for secrets, the token input, its blinding, and the request written under
 * the output-buffer convention (an ExtendedTokenRequest carrying the
 * |extensions_len| bytes at |extensions|, a serialized Extensions list,
 * under 0xDA7A; give NULL and 0 under the other types). Under 0x0001 and
 * 0x0005 the token input is blinded as RFC 9497's VOPRF input. *state
 * receives a new state (the caller's, privacypass_client_state_free) that
 * finalize needs. Returns the request's length, TESSERA_ERR_NULL, the codes
 * of privacypass_challenge_parse, PRIVACYPASS_ERR_TOKEN_TYPE (a challenge of
 * another type), PRIVACYPASS_ERR_EXTENSIONS, the codes of
 * privacypass_extensions_parse, the codes of blindrsa_blind and voprf_blind,
 * TESSERA_ERR_RNG, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. On failure
 * *state is left as it was. */
TESSERA_MUST_CHECK int
privacypass_client_request(privacypass_client *client, const unsigned char *challenge,
                           size_t challenge_len, const unsigned char *extensions,
                           size_t extensions_len, privacypass_client_state **state,
                           unsigned char **buf, int *len);

/* privacypass_client_request_batch is privacypass_client_request for
 * |count| tokens of 0x0001 or 0x0005 at once, all for the one |challenge|:
 * a fresh nonce per token and one AmortizedBatchTokenRequest, whose
 * response carries one proof for all of them. *state receives a state of
 * |count| tokens for privacypass_client_finalize_batch. Returns the
 * request's length, TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE (a client
 * of another type, or a challenge of another type), PRIVACYPASS_ERR_FIELD
 * (a count of 0), PRIVACYPASS_ERR_BATCH_LIMIT (above PRIVACYPASS_MAX_BATCH),
 * the codes of
 * privacypass_challenge_parse and voprf_blind, TESSERA_ERR_RNG,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. On failure *state is left as
 * it was. */
TESSERA_MUST_CHECK int privacypass_client_request_batch(privacypass_client *client,
                                                        const unsigned char *challenge,
                                                        size_t challenge_len, size_t count,
                                                        privacypass_client_state **state,
                                                        unsigned char **buf, int *len);

/* privacypass_client_finalize turns the issuer's TokenResponse of
 * |response_len| bytes at |response| into the token, with |state| (of this
 * client's key and type, for one token), verifies it (under 0x0001 and
 * 0x0005 the issuer's proof, before anything is unblinded) and writes it
 * under the output-buffer convention. The state stays valid. Returns the
 * type's token length (PRIVACYPASS_TOKEN_LEN under the RSA types),
 * TESSERA_ERR_NULL, the codes of privacypass_token_response_parse and
 * privacypass_response_parse, PRIVACYPASS_ERR_STATE, PRIVACYPASS_ERR_COUNT
 * (a state of a batch), BLINDRSA_ERR_INVALID_SIGNATURE or VOPRF_ERR_VERIFY
 * (nothing written), the other codes of blindrsa_finalize and
 * voprf_finalize (VOPRF_ERR_ELEMENT, VOPRF_ERR_SCALAR), TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. WARNING: a token is a bearer token; keep it as
 * private as the state. */
TESSERA_MUST_CHECK int privacypass_client_finalize(privacypass_client *client,
                                                   const privacypass_client_state *state,
                                                   const unsigned char *response,
                                                   size_t response_len, unsigned char **buf,
                                                   int *len);

/* privacypass_client_finalize_batch turns the issuer's
 * AmortizedBatchTokenResponse of |response_len| bytes at |response| into the
 * tokens of |state| (from privacypass_client_request_batch, of this
 * client's key and type): it verifies the batch's one proof first, then
 * writes the tokens back to back, in the order of the request, each of the
 * type's token length, under the output-buffer convention; they are secrets
 * (OPENSSL_clear_free). The state stays valid. Returns their length (count
 * times the token length), TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE (a
 * client of an RSA type), the codes of privacypass_amortized_response_parse,
 * PRIVACYPASS_ERR_STATE, PRIVACYPASS_ERR_COUNT (a response of another number
 * of tokens), VOPRF_ERR_VERIFY (a proof of another batch or key: nothing
 * written), the other codes of voprf_finalize, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int privacypass_client_finalize_batch(privacypass_client *client,
                                                         const privacypass_client_state *state,
                                                         const unsigned char *response,
                                                         size_t response_len, unsigned char **buf,
                                                         int *len);

/* privacypass_client_state_count returns the number of tokens |state|
 * awaits (1 but for a batch's state), or TESSERA_ERR_NULL. */
int privacypass_client_state_count(const privacypass_client_state *state);

/* privacypass_client_state_save writes |state| under the output-buffer
 * convention in the layout docs/privacypass.md documents. The bytes link the request
 * to the token: release them with OPENSSL_clear_free. Returns their length,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_LARGE, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int privacypass_client_state_save(const privacypass_client_state *state,
                                                     unsigned char **buf, int *len);

/* privacypass_client_state_load reads the |in_len| bytes at |in|, never beyond
 * them, exactly one saved state of |client|'s key and token type, and stores
 * a new state in *state (the caller's). Returns |in_len|, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_LARGE, PRIVACYPASS_ERR_CUT, PRIVACYPASS_ERR_EXTENDED,
 * PRIVACYPASS_ERR_STATE (another format, key or type, or an inner state that
 * is not one) or TESSERA_ERR_NOMEM. On failure *state is left as it was. */
TESSERA_MUST_CHECK int privacypass_client_state_load(privacypass_client *client,
                                                     const unsigned char *in, size_t in_len,
                                                     privacypass_client_state **state);

/* privacypass_client_state_free wipes and releases |state|; NULL is fine. */
void privacypass_client_state_free(privacypass_client_state *state);

/* ---- The issuer ---- */

/* privacypass_issuer_new stores in *issuer a new issuer of |token_type|
 * without keys. Returns TESSERA_OK, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_TOKEN_TYPE or TESSERA_ERR_NOMEM. Release it with
 * privacypass_issuer_free. */
int privacypass_issuer_new(privacypass_issuer **issuer, int token_type);

/* privacypass_issuer_free releases |issuer| (NULL is fine) and its keys'
 * contexts, wiping their private numbers. */
void privacypass_issuer_free(privacypass_issuer *issuer);

/* privacypass_issuer_add_key adds the private |key|, whose requests the
 * issuer then answers; the issuer keeps a reference of its own (under
 * 0x0001 and 0x0005, a copy). Returns TESSERA_OK, TESSERA_ERR_NULL,
 * PRIVACYPASS_ERR_KEY (no private part), PRIVACYPASS_ERR_KEY_TYPE (a key of
 * another type), PRIVACYPASS_ERR_KEY_CLASH (a key of the same truncated key
 * id is held), the codes of blindrsa_new and voprf_new, or
 * TESSERA_ERR_NOMEM. WARNING: an issuer signs (evaluates) whatever it is
 * sent; its keys must serve nothing else. */
int privacypass_issuer_add_key(privacypass_issuer *issuer, const privacypass_key *key);

/* privacypass_issuer_set_max_batch sets the most tokens the issuer answers
 * in one amortized batch, 1 to PRIVACYPASS_MAX_BATCH
 * (PRIVACYPASS_DEFAULT_MAX_BATCH until set): each costs the issuer a
 * multiplication, and RFC 9497 section 6.2.3 counts every evaluation an
 * attacker obtains. Returns TESSERA_OK, TESSERA_ERR_NULL or
 * PRIVACYPASS_ERR_FIELD. */
int privacypass_issuer_set_max_batch(privacypass_issuer *issuer, size_t max);

/* privacypass_issuer_answer answers the encoded request of |request_len|
 * bytes at |request|: the blind signature, checked before it leaves, as a
 * TokenResponse under the output-buffer convention, under the key its
 * truncated key id names (and, under 0xDA7A, its extensions as the public
 * metadata). Checks in this order: the token type, the truncated key id,
 * the blinded message's size, then the rest of the request and the range.
 * Under 0x0001 and 0x0005 the response is the evaluated element and its
 * proof (BlindEvaluate). Returns the type's response length (PRIVACYPASS_NK
 * under the RSA types), TESSERA_ERR_NULL, PRIVACYPASS_ERR_CUT (not even a
 * type and key id), PRIVACYPASS_ERR_TOKEN_TYPE (a type it does not serve),
 * PRIVACYPASS_ERR_KEY_ID (no key of that truncated id),
 * PRIVACYPASS_ERR_BLINDED_SIZE (a request of other than 3 bytes and the
 * blinded message, under 0xDA7A one too short for Nk bytes), the codes of
 * privacypass_token_request_parse, PRIVACYPASS_ERR_BLINDED_RANGE (not below
 * n), VOPRF_ERR_ELEMENT (no element of the group: the identity, a point off
 * the curve, a non-canonical encoding), the other codes of
 * blindrsa_blind_sign and voprf_blind_evaluate, TESSERA_ERR_NOMEM or
 * TESSERA_ERR_TOO_SMALL. WARNING: it decides nothing about the extensions;
 * parse the request and check them first where a policy applies. */
TESSERA_MUST_CHECK int privacypass_issuer_answer(privacypass_issuer *issuer,
                                                 const unsigned char *request, size_t request_len,
                                                 unsigned char **buf, int *len);

/* privacypass_issuer_answer_batch answers the encoded
 * AmortizedBatchTokenRequest of |request_len| bytes at |request| of an
 * issuer of 0x0001 or 0x0005: each element times the key of its truncated
 * key id and one proof for them all (BlindEvaluateBatch), written as an
 * AmortizedBatchTokenResponse under the output-buffer convention. The
 * number of elements is checked against the issuer's limit before anything
 * is allocated. Returns the response's length, TESSERA_ERR_NULL, the codes
 * of privacypass_amortized_request_parse, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_KEY_ID, PRIVACYPASS_ERR_BATCH_LIMIT (more elements than
 * the limit), VOPRF_ERR_ELEMENT (any element refused), the other codes of
 * voprf_blind_evaluate, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int privacypass_issuer_answer_batch(privacypass_issuer *issuer,
                                                       const unsigned char *request,
                                                       size_t request_len, unsigned char **buf,
                                                       int *len);

/* ---- The generic batch ---- */

/* privacypass_generic_answer answers the encoded GenericBatchTokenRequest of
 * |request_len| bytes at |request| with the |issuer_count| issuers at
 * |issuers| (one per token type; the first of a request's type answers
 * it): each request as privacypass_issuer_answer does, in order, and an
 * absent entry for every one refused (no issuer of its type, no key of its
 * id, a blinded message refused). *answered receives the number answered:
 * all of them, some (the draft's partial case, HTTP 206) or none. Writes
 * the GenericBatchTokenResponse under the output-buffer convention. Returns
 * its length, TESSERA_ERR_NULL, the codes of
 * privacypass_generic_request_parse, PRIVACYPASS_ERR_BATCH_LIMIT (more
 * requests than |max_entries|, checked before anything is allocated),
 * TESSERA_ERR_NOMEM, TESSERA_ERR_RNG, TESSERA_ERR_MATH or
 * BLINDRSA_ERR_SIGNING_FAILURE (a failure of resources fails the whole
 * batch, never one entry) or TESSERA_ERR_TOO_SMALL. WARNING: as the
 * issuers' answers, it decides nothing about extensions. */
TESSERA_MUST_CHECK int privacypass_generic_answer(privacypass_issuer *const *issuers,
                                                  size_t issuer_count, size_t max_entries,
                                                  const unsigned char *request, size_t request_len,
                                                  size_t *answered, unsigned char **buf, int *len);

/* privacypass_generic_finalize turns the encoded GenericBatchTokenResponse
 * of |response_len| bytes at |response| into tokens: its entry i, when
 * present, is finalized by |clients|[i] with |states|[i] (a state of one
 * token each, in the order of the request's entries) as
 * privacypass_client_finalize does. The tokens are written back to back
 * under the output-buffer convention (secrets: OPENSSL_clear_free), and
 * |token_lens|[i], of |count| entries, receives the length of entry i's
 * token, 0 for an absent entry. Returns the tokens' length, TESSERA_ERR_NULL,
 * the codes of privacypass_generic_response_parse, PRIVACYPASS_ERR_COUNT (a
 * response of another number of entries), PRIVACYPASS_ERR_TOKEN_TYPE (an
 * entry of another type than its request), PRIVACYPASS_ERR_ABSENT (no entry
 * answered), the codes of privacypass_client_finalize (any answered entry
 * that does not verify fails the whole call: nothing written),
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
TESSERA_MUST_CHECK int privacypass_generic_finalize(privacypass_client *const *clients,
                                                    const privacypass_client_state *const *states,
                                                    size_t count, const unsigned char *response,
                                                    size_t response_len, size_t *token_lens,
                                                    unsigned char **buf, int *len);

/* ---- The origin ---- */

/* privacypass_origin_new stores in *origin a new origin for |token_type| that
 * accepts tokens of the issuer's |key|: its public key under the RSA types,
 * and under 0x0001 and 0x0005 its private key, of which the origin keeps a
 * copy, since only the key's holder can check such a token. Returns
 * TESSERA_OK, TESSERA_ERR_NULL, PRIVACYPASS_ERR_TOKEN_TYPE,
 * PRIVACYPASS_ERR_KEY_TYPE (a key of another type),
 * PRIVACYPASS_ERR_PRIVATE_KEY (a public key of 0x0001 or 0x0005), the codes
 * of blindrsa_new and voprf_new, or TESSERA_ERR_NOMEM. Release it with
 * privacypass_origin_free, which wipes a private key. WARNING: the
 * private key of 0x0001 and 0x0005 is the issuer's: an origin holding it
 * can mint tokens. */
int privacypass_origin_new(privacypass_origin **origin, const privacypass_key *key, int token_type);

/* privacypass_origin_free releases |origin| (NULL is fine). */
void privacypass_origin_free(privacypass_origin *origin);

/* privacypass_origin_challenge writes a TokenChallenge of the origin's token
 * type with |issuer_name|, |redemption_context| and |origin_info| under the
 * output-buffer convention. Returns the codes of
 * privacypass_challenge_write. */
int privacypass_origin_challenge(const privacypass_origin *origin, const unsigned char *issuer_name,
                                 size_t issuer_name_len, const unsigned char *redemption_context,
                                 size_t redemption_context_len, const unsigned char *origin_info,
                                 size_t origin_info_len, unsigned char **buf, int *len);

/* privacypass_origin_www_authenticate writes the WWW-Authenticate value that
 * sends the encoded |challenge| with the origin's token key and |max_age|
 * (-1 for none). Returns the codes of privacypass_www_authenticate_write. */
int privacypass_origin_www_authenticate(const privacypass_origin *origin,
                                        const unsigned char *challenge, size_t challenge_len,
                                        long max_age, unsigned char **buf, int *len);

/* privacypass_origin_verify checks the encoded token of |token_len| bytes at
 * |token| against the encoded TokenChallenge the origin sent (|challenge|):
 * its type, the challenge's digest, the key id of the origin's key, and the
 * signature over the token input (under 0xDA7A with the |extensions| the
 * client sent beside it; NULL and 0 under the other types), or under 0x0001
 * and 0x0005 the authenticator against the origin's own evaluation of the
 * token input (voprf_evaluate), compared in constant time. Returns 1 for a
 * valid token, 0 for one whose authenticator does not verify, and otherwise
 * TESSERA_ERR_NULL, the codes of privacypass_token_parse,
 * PRIVACYPASS_ERR_TOKEN_TYPE (a token of another type),
 * PRIVACYPASS_ERR_CHALLENGE (of another challenge), PRIVACYPASS_ERR_KEY_ID
 * (of another key), PRIVACYPASS_ERR_EXTENSIONS, the codes of
 * privacypass_extensions_parse, TESSERA_ERR_NOMEM, TESSERA_ERR_MATH or
 * VOPRF_ERR_INVALID_INPUT (a token input that hashes to the identity).
 * Accept a token only when the result is 1. WARNING: a valid token proves
 * issuance, not that it was never shown before: redeem its
 * privacypass_token_id in the spent-token store. */
TESSERA_MUST_CHECK int
privacypass_origin_verify(privacypass_origin *origin, const unsigned char *token, size_t token_len,
                          const unsigned char *challenge, size_t challenge_len,
                          const unsigned char *extensions, size_t extensions_len);

/* privacypass_origin_key_id returns the token key id of the key the origin
 * accepts tokens of, PRIVACYPASS_NID bytes that belong to the origin: the
 * store's key id for its tokens. NULL for a NULL origin. */
const unsigned char *privacypass_origin_key_id(const privacypass_origin *origin);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* PRIVACYPASS_H */
