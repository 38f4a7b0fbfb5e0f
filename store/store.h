/*
 * chaum_store: the spent-token store. A verifier that accepts a credential
 * records it here, and the store answers "accepted" for exactly one of any
 * number of concurrent redemptions of one token, across threads, processes
 * and machines; every other gets "already spent".
 *
 * A token is known by two byte strings: the id of the issuer key it was
 * signed with (1 to CHAUM_STORE_MAX_KEY_ID_LEN bytes, e.g. SHA-256 of the
 * key's SubjectPublicKeyInfo) and its own id (1 to
 * CHAUM_STORE_MAX_TOKEN_ID_LEN bytes: a credential's serial, or a digest of a
 * signed message). The store knows nothing of schemes; the caller verifies a
 * credential before it redeems it.
 *
 * Locations. chaum_store_open takes one of
 *   PATH                      an SQLite database file, created when missing;
 *   postgresql://...          a PostgreSQL server through libpq (also
 *                             postgres://...), the URL as libpq reads it.
 * Either may end in the option "?durability=full" (the default) or
 * "?durability=normal" (after the URL's own parameters: "&durability=...").
 * A path must not itself contain '?'.
 *
 * Durability. Full: an accepted redemption survives a power cut; SQLite
 * synchronises its write-ahead log on every commit (synchronous=FULL), and
 * PostgreSQL commits with synchronous_commit=on. Normal: it survives a crash
 * of the process but may be lost with the last moments before a power cut
 * (SQLite synchronous=NORMAL, PostgreSQL synchronous_commit=off), and a token
 * so lost can be spent again.
 *
 * Layout. Each issuer key has a table of its own, named "spent_" followed by
 * the key id in lowercase base32 without padding, created on the key's first
 * redemption: retiring a key drops the table in one step
 * (chaum_store_retire_key). An SQLite store runs in WAL mode, with a busy
 * timeout of CHAUM_STORE_BUSY_TIMEOUT_MS so that concurrent processes wait for
 * each other instead of failing, and marks its file with an application id:
 * a database of anything else is refused as CHAUM_STORE_ERR_NOT_A_STORE. A
 * PostgreSQL store creates its tables in the connection's current schema;
 * processes that create one at once wait for each other.
 *
 * Results follow the core's convention (tessera.h): 1 (or a count) on
 * success, 0 for "already spent" or "not spent", a negative code on error:
 * TESSERA_ERR_* for arguments and memory, CHAUM_STORE_ERR_* for the store
 * itself. Every failure records its site (tessera_thread_error) and leaves the
 * back end's own explanation, if any, in chaum_store_detail.
 *
 * Threads. One store object has one caller at a time. Distinct objects, also
 * on the same location, may be used at once from distinct threads; each
 * holds its own database connection. chaum_store_error_message,
 * chaum_store_detail and chaum_store_redact_location may be called from any
 * thread at any time.
 */
#ifndef CHAUM_STORE_H
#define CHAUM_STORE_H

#include <stddef.h>

#include "tessera.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Errors of the store, below the core's codes. */
/* The database cannot be opened, reached or written: no such directory, a
 * read-only file, a server that does not answer or refuses the login, a
 * connection lost. */
#define CHAUM_STORE_ERR_UNREACHABLE (-201)
/* The file is not an SQLite database, is damaged, or is a database of
 * something else; or a table of the store does not have the store's shape. */
#define CHAUM_STORE_ERR_NOT_A_STORE (-202)
/* The location or one of its options cannot be read. */
#define CHAUM_STORE_ERR_LOCATION (-203)
/* The location names a back end this build leaves out (PostgreSQL). */
#define CHAUM_STORE_ERR_UNSUPPORTED (-204)
/* Other processes kept the store locked for the whole busy timeout. */
#define CHAUM_STORE_ERR_BUSY (-205)
/* The back end failed otherwise: a full disk, an I/O error, a statement the
 * server refused. */
#define CHAUM_STORE_ERR_BACKEND (-206)

/* The range of the store's own codes. */
#define CHAUM_STORE_ERR_FIRST CHAUM_STORE_ERR_UNREACHABLE
#define CHAUM_STORE_ERR_LAST CHAUM_STORE_ERR_BACKEND

/* The longest key id and token id the store takes, in bytes. */
#define CHAUM_STORE_MAX_KEY_ID_LEN 32
#define CHAUM_STORE_MAX_TOKEN_ID_LEN 2048

/* The most tokens one chaum_store_redeem_batch takes. */
#define CHAUM_STORE_MAX_BATCH 65536

/* How long an SQLite store waits for other processes' locks. */
#define CHAUM_STORE_BUSY_TIMEOUT_MS 30000

/* Durability levels (see above). */
#define CHAUM_STORE_DURABILITY_FULL 1
#define CHAUM_STORE_DURABILITY_NORMAL 2

/* A store: one connection to one database. */
typedef struct chaum_store chaum_store;

/* A byte string of the caller's: |len| bytes at |data|. */
typedef struct chaum_store_id {
    const unsigned char *data;
    size_t len;
} chaum_store_id;

/* chaum_store_open opens the store at |location| (see above), creating the
 * SQLite file when it is missing, and stores it in *store. The caller releases
 * it with chaum_store_close. Returns 1, TESSERA_ERR_NULL, TESSERA_ERR_NOMEM,
 * CHAUM_STORE_ERR_LOCATION, CHAUM_STORE_ERR_UNSUPPORTED,
 * CHAUM_STORE_ERR_UNREACHABLE, CHAUM_STORE_ERR_NOT_A_STORE,
 * CHAUM_STORE_ERR_BUSY or CHAUM_STORE_ERR_BACKEND; after a failure *store is
 * NULL. */
int chaum_store_open(chaum_store **store, const char *location);

/* chaum_store_close closes |store| (NULL is fine) and its connection.
 * Returns 1. */
int chaum_store_close(chaum_store *store);

/* chaum_store_set_durability switches |store| to CHAUM_STORE_DURABILITY_FULL
 * or CHAUM_STORE_DURABILITY_NORMAL for its later redemptions, whatever its
 * location said. Returns 1, TESSERA_ERR_NULL, CHAUM_STORE_ERR_LOCATION (an
 * unknown level) or a code of the back end. */
int chaum_store_set_durability(chaum_store *store, int durability);

/* chaum_store_redeem records the token |token_id| of the key |key_id| as
 * spent, unless it is already: the check and the mark are one atomic step.
 * With full durability the mark is on stable storage before it returns.
 * Returns 1 when this call recorded it (accepted), 0 when it was spent
 * already, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (an empty id),
 * TESSERA_ERR_TOO_LARGE (an id above its limit) or a CHAUM_STORE_ERR_* code.
 * WARNING: after CHAUM_STORE_ERR_UNREACHABLE or CHAUM_STORE_ERR_BACKEND the
 * mark may or may not have been made; chaum_store_is_spent tells which, never
 * by whom. */
TESSERA_MUST_CHECK int chaum_store_redeem(chaum_store *store, const unsigned char *key_id,
                                          size_t key_id_len, const unsigned char *token_id,
                                          size_t token_id_len);

/* chaum_store_redeem_batch redeems the |count| tokens at |tokens| (1 to
 * CHAUM_STORE_MAX_BATCH) of the key |key_id| in one transaction (SQLite) or
 * one statement (PostgreSQL): all of them are decided, or none is recorded.
 * accepted[i] becomes 1 for each token this call recorded and 0 for each that
 * was spent already, the second and later copies of a token the batch holds
 * twice included. Returns the number accepted (0 to |count|), or the codes of
 * chaum_store_redeem (TESSERA_ERR_TOO_SMALL also for a |count| of 0,
 * TESSERA_ERR_TOO_LARGE also for one above the limit); after an error
 * |accepted| is all zero. */
TESSERA_MUST_CHECK int chaum_store_redeem_batch(chaum_store *store, const unsigned char *key_id,
                                                size_t key_id_len, const chaum_store_id *tokens,
                                                size_t count, unsigned char *accepted);

/* chaum_store_is_spent tells whether the token |token_id| of the key |key_id|
 * is recorded as spent, without recording anything. Returns 1 spent, 0 not,
 * or the codes of chaum_store_redeem. */
TESSERA_MUST_CHECK int chaum_store_is_spent(chaum_store *store, const unsigned char *key_id,
                                            size_t key_id_len, const unsigned char *token_id,
                                            size_t token_id_len);

/* chaum_store_retire_key forgets every token of the key |key_id| at once by
 * dropping the key's table: for an issuer key whose tokens are no longer
 * accepted. WARNING: a token of the key redeemed afterwards is accepted again,
 * so retire a key only once every verifier refuses its tokens. Returns 1
 * (also when the key had no table), TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL,
 * TESSERA_ERR_TOO_LARGE or a CHAUM_STORE_ERR_* code. */
int chaum_store_retire_key(chaum_store *store, const unsigned char *key_id, size_t key_id_len);

/* chaum_store_error_message returns the text of |code|: a CHAUM_STORE_ERR_*
 * or TESSERA_ERR_* code, 1 ("accepted") or 0 ("already spent"); other values
 * give the core's text of TESSERA_ERR_UNKNOWN. The text is static. */
const char *chaum_store_error_message(int code);

/* chaum_store_detail returns the back end's explanation of the calling
 * thread's latest store failure (e.g. "file is not a database", or the
 * server's message), or "" when the back end gave none or the latest store
 * call succeeded. It never holds a password. The text belongs to the thread
 * and stays valid until its next store call. */
const char *chaum_store_detail(void);

/* chaum_store_redact_location writes |location| with any password replaced by
 * "***" (the URL's user-information part and a "password" parameter), NUL
 * terminated, into the |out_len| bytes at |out|, cut to fit when too long.
 * Print locations only through it. Returns the length of the whole redacted
 * text (as snprintf does; a result of |out_len| or more means it was cut), or
 * TESSERA_ERR_NULL (location NULL, or out NULL with out_len above 0). */
int chaum_store_redact_location(const char *location, char *out, size_t out_len);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* CHAUM_STORE_H */
