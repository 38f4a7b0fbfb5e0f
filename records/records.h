/* SPDX-License-Identifier: Apache-2.0 */
/*
 * records: the files of requests, responses and tokens that chaum-token
 * reads and writes, for any program that exchanges them with it (a service
 * that issues or redeems, say), and the id under which the spent-token store
 * keeps a token of each scheme.
 *
 * A record file is a sequence of records, never empty ones. In the binary
 * encoding each record is a 4-byte big-endian length and that many bytes; in
 * the base64 encoding each record is one line of URL-safe base64 without
 * padding, ended by a newline ("\r\n" is read too). The first record is a
 * header that says what the others are: a record of parts, each framed as a
 * record is (parts may be empty),
 *
 *   "chaum-token records"   the format
 *   "1"                     its version (CHAUM_RECORDS_VERSION)
 *   "requests", "responses" or "tokens"
 *   the scheme's name       "chaum", "RSABSSA-SHA384-PSS-Randomized", ...
 *   the issuer key's id     CHAUM_RECORDS_KEY_ID_LEN bytes (blindrsa_key_id;
 *                           for Privacy Pass the token key id,
 *                           privacypass_key_id)
 *   the metadata's digest   SHA-256 of the public metadata, or no bytes for a
 *                           scheme without metadata
 *   the public metadata     (no bytes for a scheme without it; for Privacy
 *                           Pass type 0xDA7A the serialized Extensions list)
 *
 * Files written before headers existed start with their first record; a
 * reader then needs the scheme from elsewhere. Scheme names are open: a
 * scheme added later brings its own name, and readers refuse names they do
 * not serve.
 *
 * Token records of the blind RSA schemes are parts too: the message, the
 * BLINDRSA_PREFIX_LEN-byte prefix (Randomized variants only) and the
 * signature. A Chaum token record is the credential message itself. Privacy
 * Pass records are the RFC's bytes: a TokenRequest (an ExtendedTokenRequest
 * under 0xDA7A), a TokenResponse, a Token.
 *
 * Results follow the core's convention (tessera.h); byte buffers follow its
 * output-buffer convention and are the caller's (OPENSSL_free).
 *
 * Threads: every function only reads its inputs and may run on any number
 * of threads at once.
 */
#ifndef CHAUM_RECORDS_H
#define CHAUM_RECORDS_H

#include <stddef.h>

#include "blindrsa.h"
#include "tessera.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The header's format name and the version this library writes and reads. */
#define CHAUM_RECORDS_FORMAT "chaum-token records"
#define CHAUM_RECORDS_VERSION 1

/* What the records of a file are. */
#define CHAUM_RECORDS_REQUESTS 1
#define CHAUM_RECORDS_RESPONSES 2
#define CHAUM_RECORDS_TOKENS 3

/* The length prefix of a binary record, in bytes. */
#define CHAUM_RECORDS_LENGTH_LEN 4
/* The longest scheme name a header carries. */
#define CHAUM_RECORDS_MAX_SCHEME_LEN 64
/* The issuer key's id and the metadata's digest, in bytes. */
#define CHAUM_RECORDS_KEY_ID_LEN 32
#define CHAUM_RECORDS_DIGEST_LEN 32
/* The token id of the blind RSA schemes, SHA-384; a Chaum token's id is its
 * serial, of whatever length. */
#define CHAUM_RECORDS_BLINDRSA_ID_LEN 48

/* The scheme names of Privacy Pass tokens: type 0x0002 in the modes PSS and
 * PSSZERO, type 0xDA7A (mode PSS), whose metadata is the serialized
 * Extensions list, and the privately verifiable types 0x0001 (VOPRF(P-384))
 * and 0x0005 (VOPRF(ristretto255)). Their token id is privacypass_token_id's,
 * of PRIVACYPASS_TOKEN_ID_LEN bytes, stored under the token key id. */
#define CHAUM_RECORDS_PRIVACYPASS "privacypass"
#define CHAUM_RECORDS_PRIVACYPASS_ZERO "privacypass-zero"
#define CHAUM_RECORDS_PRIVACYPASS_METADATA "privacypass-metadata"
#define CHAUM_RECORDS_PRIVACYPASS_VOPRF_P384 "privacypass-voprf-p384"
#define CHAUM_RECORDS_PRIVACYPASS_VOPRF_RISTRETTO255 "privacypass-voprf-ristretto255"

/* A file's header. |scheme| (|scheme_len| bytes, no NUL) and |info|
 * (|info_len| bytes) are borrowed: the caller's when writing, and pointers
 * into the header record when reading, valid as long as its bytes. */
typedef struct chaum_records_header {
    int kind;                                       /* CHAUM_RECORDS_REQUESTS, ... */
    const char *scheme;                             /* the scheme's name */
    size_t scheme_len;                              /* 1 to CHAUM_RECORDS_MAX_SCHEME_LEN */
    unsigned char key_id[CHAUM_RECORDS_KEY_ID_LEN]; /* the issuer key's id */
    const unsigned char *info; /* the public metadata; NULL allowed when empty */
    size_t info_len;           /* its length in bytes, 0 when none */
} chaum_records_header;

/* chaum_records_kind_name returns "requests", "responses" or "tokens" for a
 * CHAUM_RECORDS_* kind, NULL for any other value. */
const char *chaum_records_kind_name(int kind);

/* chaum_records_next reads the binary record at offset *at of the |in_len|
 * bytes at |in|, never beyond them: *record points at its bytes inside |in|
 * and *record_len is their count, and *at moves past it. Returns 1 for a
 * record, 0 when *at is the end of the input, TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_SMALL (a cut length or record) or TESSERA_ERR_CORRUPT (a
 * record of length 0). On failure *at stays at the record. */
int chaum_records_next(const unsigned char *in, size_t in_len, size_t *at,
                       const unsigned char **record, size_t *record_len);

/* chaum_records_next_line reads the base64 line at offset *at of the
 * |in_len| bytes at |in| and writes the record it encodes under the
 * output-buffer convention; *at moves past the line and its newline. Returns
 * the record's length, 0 when *at is the end of the input,
 * TESSERA_ERR_NULL, TESSERA_ERR_CORRUPT (an empty line, or one that is not
 * URL-safe base64 without padding, where each record has one text),
 * TESSERA_ERR_TOO_LARGE, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. On
 * failure *at stays at the line. */
int chaum_records_next_line(const unsigned char *in, size_t in_len, size_t *at, unsigned char **buf,
                            int *len);

/* chaum_records_write_record writes the |record_len| bytes at |record| as
 * one record, binary (|base64| 0) or a base64 line with its newline, under
 * the output-buffer convention. Returns the bytes written,
 * TESSERA_ERR_NULL, TESSERA_ERR_CORRUPT (an empty record, which no reader
 * takes), TESSERA_ERR_TOO_LARGE, TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int chaum_records_write_record(const unsigned char *record, size_t record_len, int base64,
                               unsigned char **buf, int *len);

/* chaum_records_record_size returns the bytes chaum_records_write_record
 * writes for a record of |record_len| bytes, or TESSERA_ERR_TOO_LARGE. */
int chaum_records_record_size(size_t record_len, int base64);

/* chaum_records_write_header writes the header record's bytes (unframed:
 * write them as any record) for |header| under the output-buffer
 * convention. Returns their length, TESSERA_ERR_NULL,
 * TESSERA_ERR_INCONSISTENT (an unknown kind, or a scheme name empty or
 * longer than CHAUM_RECORDS_MAX_SCHEME_LEN), TESSERA_ERR_TOO_LARGE,
 * TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL. */
int chaum_records_write_header(const chaum_records_header *header, unsigned char **buf, int *len);

/* chaum_records_read_header reads the |len| bytes at |record|, a file's first
 * record, into *header. Returns 1 for a header, 0 for a record that is no
 * header (a file written without one), TESSERA_ERR_NULL, TESSERA_ERR_CORRUPT
 * (a damaged header: parts missing, cut or extra, an unknown kind, a key id
 * or digest of the wrong size, a digest that is not the metadata's) or
 * TESSERA_ERR_UNIMPLEMENTED (a version this library does not read).
 * WARNING: header->scheme and header->info point into |record|. */
TESSERA_MUST_CHECK int chaum_records_read_header(const unsigned char *record, size_t len,
                                                 chaum_records_header *header);

/* chaum_records_blindrsa_token writes the token record of a blind RSA token
 * under the output-buffer convention: the prepared message's message, its
 * BLINDRSA_PREFIX_LEN-byte prefix when |randomized| (the first bytes of
 * |prepared|), and the |sig_len|-byte signature, each framed as a record.
 * An empty message is written as an empty part. Returns its length,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (a prepared message shorter than
 * its prefix, an empty signature), TESSERA_ERR_TOO_LARGE or
 * TESSERA_ERR_NOMEM. */
int chaum_records_blindrsa_token(int randomized, const unsigned char *prepared, size_t prepared_len,
                                 const unsigned char *sig, size_t sig_len, unsigned char **buf,
                                 int *len);

/* The parts of a blind RSA token record, pointing into the record. */
typedef struct chaum_records_token_parts {
    const unsigned char *message; /* the message, without the prefix */
    size_t message_len;           /* its length in bytes, 0 for an empty message */
    const unsigned char *prefix;  /* BLINDRSA_PREFIX_LEN bytes; NULL when not randomized */
    const unsigned char *sig;     /* the signature */
    size_t sig_len;               /* its length in bytes, never 0 */
} chaum_records_token_parts;

/* chaum_records_blindrsa_token_parts splits the |len|-byte token record at
 * |record| into *parts; the prepared message is the prefix (when
 * |randomized|) followed by the message. Returns 1, TESSERA_ERR_NULL or
 * TESSERA_ERR_CORRUPT (not a token record of this kind: parts missing, cut,
 * extra or of the wrong size, an empty signature). WARNING: the parts point
 * into |record|. */
TESSERA_MUST_CHECK int chaum_records_blindrsa_token_parts(int randomized,
                                                          const unsigned char *record, size_t len,
                                                          chaum_records_token_parts *parts);

/* chaum_records_token_id writes the id under which the spent-token store
 * keeps a valid token of |scheme| (|scheme_len| bytes) under the output-
 * buffer convention. |shown| is what verification accepted: a Chaum token's
 * serial, whose id it is, or a blind RSA token's prepared message, whose id
 * is SHA-384 of it under RSABSSA and SHA-384 of the metadata's 4-byte
 * big-endian length, the metadata and the prepared message under RSAPBSSA,
 * so that one message under other metadata is another token; or a Privacy
 * Pass Token, whose id is SHA-256 of its whole token input
 * (privacypass_token_id), so that it spends once whichever origin sees it.
 * |info| is ignored by schemes without metadata, and by Privacy Pass.
 * Returns the id's length, TESSERA_ERR_NULL, TESSERA_ERR_UNIMPLEMENTED (a
 * scheme it does not know), TESSERA_ERR_TOO_SMALL (an empty serial; an empty
 * prepared message is the empty message of a Deterministic variant),
 * TESSERA_ERR_CORRUPT (not a Privacy Pass token), TESSERA_ERR_TOO_LARGE,
 * TESSERA_ERR_MATH or TESSERA_ERR_NOMEM. */
int chaum_records_token_id(const char *scheme, size_t scheme_len, const unsigned char *info,
                           size_t info_len, const unsigned char *shown, size_t shown_len,
                           unsigned char **buf, int *len);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* CHAUM_RECORDS_H */
