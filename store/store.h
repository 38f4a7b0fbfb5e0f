/* SPDX-License-Identifier: Apache-2.0 */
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
 *   PATH                      an SQLite database file;
 *   postgresql://...          a PostgreSQL server through libpq (also
 *                             postgres://...), the URL as libpq reads it,
 *                             .pgpass, PGPASSFILE and service files included.
 * Either may end in the store's own options, after the URL's parameters
 * ("?" for the first, "&" for the others):
 *   durability=full|normal    see below (default full);
 *   timeout=SECONDS           the longest any statement or lock wait may
 *                             take, 1 to CHAUM_STORE_MAX_TIMEOUT_S (default
 *                             CHAUM_STORE_BUSY_TIMEOUT_MS / 1000).
 * A path must not itself contain '?'.
 *
 * Creating. A store is created on purpose: chaum_store_open opens an
 * existing one unless it is given CHAUM_STORE_OPEN_CREATE, so that a
 * mistyped location is an error (CHAUM_STORE_ERR_NO_STORE), not an empty
 * store that accepts every token again.
 *
 * Durability. Full: an accepted redemption survives a power cut; SQLite
 * synchronises its write-ahead log on every commit (synchronous=FULL), and
 * PostgreSQL commits with synchronous_commit=on. Normal: it survives a crash
 * of the process but may be lost with the last moments before a power cut
 * (SQLite synchronous=NORMAL, PostgreSQL synchronous_commit=off), and a token
 * so lost can be spent again.
 *
 * Time limits. Every statement and every wait for a lock (another process's
 * transaction, a table locked by another session, the lock under which
 * tables are created) ends after the location's timeout with
 * CHAUM_STORE_ERR_BUSY, the detail saying what was waited for; a
 * statement_timeout or lock_timeout that the URL or the server sets lower
 * stays in force. Connecting to a server ends after its connect_timeout
 * (10 s unless the URL sets one).
 *
 * Layout. Each issuer key has a table of its own, named "spent_" followed by
 * the key id in lowercase base32 without padding, created on the key's first
 * redemption. A retired key leaves a tombstone (its id and the time) in the
 * table "retired_keys", and its tokens are refused from then on. Before a
 * table is used the store checks that it is the store's own: an ordinary
 * table with a primary key or unique index on exactly its token column (on
 * PostgreSQL also owned by the connecting role); anything else is refused
 * with CHAUM_STORE_ERR_NOT_A_STORE, the detail naming the table and what is
 * wrong with it.
 *   SQLite: one file in WAL mode, marked with an application id (a database
 *   of anything else is refused). A file with more than one hard link is
 *   refused: SQLite keeps a write-ahead log per name, so each name would
 *   accept a token once. Do not share a store through bind mounts into
 *   several containers or a network file system either; SQLite's locks do
 *   not reach across them.
 *   PostgreSQL: the tables live in the schema "chaum_store", which must be
 *   owned by the connecting role; every name the store uses is qualified, so
 *   a table another role puts elsewhere (in "public", say) is never found.
 *   Processes that create tables at once wait for each other.
 *
 * Transport. A PostgreSQL location whose host (any of its hosts) is neither a
 * Unix socket nor a loopback address must use sslmode=verify-ca or
 * verify-full, or it is refused with CHAUM_STORE_ERR_INSECURE_TRANSPORT: an
 * impostor server that answers "not spent" to everything makes spent tokens
 * redeemable. CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT accepts it.
 *
 * Results follow the core's convention (tessera.h): 1 (or a count) on
 * success, 0 for "already spent" or "not spent", a negative code on error:
 * TESSERA_ERR_* for arguments and memory, CHAUM_STORE_ERR_* for the store
 * itself. Every failure records its site (tessera_thread_error) and leaves the
 * back end's own explanation, if any, in chaum_store_detail.
 *
 * Group commit. A committer (chaum_store_committer, below) takes single
 * tokens from any number of threads at once and records what has arrived
 * together, in one chaum_store_redeem_batch per group, on connections of its
 * own; each caller gets its own verdict, at once or through a callback.
 *
 * Threads. One store object has one caller at a time. Distinct objects, also
 * on the same location, may be used at once from distinct threads; each
 * holds its own database connection. A committer is the exception: any
 * number of threads may submit to it and redeem through it at once (see
 * there). chaum_store_error_message, chaum_store_detail and
 * chaum_store_redact_location may be called from any thread at any time.
 */
#ifndef CHAUM_STORE_H
#define CHAUM_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "tessera.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Errors of the store, below the core's codes. */
/* The database cannot be opened, reached or written: a read-only file, a
 * server that does not answer or refuses the login, a role without the
 * privileges it needs, a connection lost. */
#define CHAUM_STORE_ERR_UNREACHABLE (-201)
/* The file is not an SQLite database, is damaged, is a database of something
 * else or has more than one hard link; or a table or schema of the store is
 * not the store's own (see Layout). */
#define CHAUM_STORE_ERR_NOT_A_STORE (-202)
/* The location or one of its options cannot be read. */
#define CHAUM_STORE_ERR_LOCATION (-203)
/* The location names a back end this build leaves out (PostgreSQL). */
#define CHAUM_STORE_ERR_UNSUPPORTED (-204)
/* A lock or statement ran into the store's timeout, or the server cancelled
 * the statement; nothing of that call was recorded. */
#define CHAUM_STORE_ERR_BUSY (-205)
/* The back end failed otherwise: a statement the server refused. */
#define CHAUM_STORE_ERR_BACKEND (-206)
/* There is no store at the location: no such file, or a database without the
 * store's schema. Nothing was created. */
#define CHAUM_STORE_ERR_NO_STORE (-207)
/* CHAUM_STORE_OPEN_EXCLUSIVE found a store at the location already. */
#define CHAUM_STORE_ERR_EXISTS (-208)
/* The key was retired (chaum_store_retire_key): its tokens are refused. */
#define CHAUM_STORE_ERR_KEY_RETIRED (-209)
/* A server reached over a network without a verified certificate (see
 * Transport). */
#define CHAUM_STORE_ERR_INSECURE_TRANSPORT (-210)
/* The store's storage failed: a full disk, an I/O error. */
#define CHAUM_STORE_ERR_IO (-211)
/* A committer's caller waited its whole deadline without a verdict. */
#define CHAUM_STORE_ERR_DEADLINE (-212)

/* The range of the store's own codes. */
#define CHAUM_STORE_ERR_FIRST CHAUM_STORE_ERR_UNREACHABLE
#define CHAUM_STORE_ERR_LAST CHAUM_STORE_ERR_DEADLINE

/* The longest key id and token id the store takes, in bytes. */
#define CHAUM_STORE_MAX_KEY_ID_LEN 32
#define CHAUM_STORE_MAX_TOKEN_ID_LEN 2048

/* The most tokens one chaum_store_redeem_batch takes. */
#define CHAUM_STORE_MAX_BATCH 65536

/* The default time limit of every statement and lock wait, and the largest
 * that the timeout option takes. */
#define CHAUM_STORE_BUSY_TIMEOUT_MS 30000
#define CHAUM_STORE_MAX_TIMEOUT_S 86400

/* Durability levels (see above). */
#define CHAUM_STORE_DURABILITY_FULL 1
#define CHAUM_STORE_DURABILITY_NORMAL 2

/* Flags of chaum_store_open, or-ed together. */
/* Open a store that exists; anything else is CHAUM_STORE_ERR_NO_STORE. */
#define CHAUM_STORE_OPEN_EXISTING 0
/* Create the store when there is none: the SQLite file, or the schema. */
#define CHAUM_STORE_OPEN_CREATE 1
/* With CHAUM_STORE_OPEN_CREATE: refuse a store that exists already
 * (CHAUM_STORE_ERR_EXISTS). */
#define CHAUM_STORE_OPEN_EXCLUSIVE 2
/* Accept a server reached over a network with an sslmode weaker than
 * verify-ca. WARNING: whoever can answer in the server's place can then make
 * every spent token redeemable again. */
#define CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT 4

/* A store: one connection to one database. */
typedef struct chaum_store chaum_store;

/* A byte string of the caller's: |len| bytes at |data|. */
typedef struct chaum_store_id {
    const unsigned char *data; /* the bytes, the caller's */
    size_t len;                /* their number */
} chaum_store_id;

/* chaum_store_open opens the store at |location| (see above) as |flags| say
 * (CHAUM_STORE_OPEN_*), and stores it in *store. The caller releases it with
 * chaum_store_close. Returns 1, TESSERA_ERR_NULL, TESSERA_ERR_NOMEM,
 * TESSERA_ERR_UNIMPLEMENTED (unknown flags, or EXCLUSIVE without CREATE),
 * CHAUM_STORE_ERR_LOCATION, CHAUM_STORE_ERR_UNSUPPORTED,
 * CHAUM_STORE_ERR_INSECURE_TRANSPORT, CHAUM_STORE_ERR_NO_STORE,
 * CHAUM_STORE_ERR_EXISTS, CHAUM_STORE_ERR_UNREACHABLE,
 * CHAUM_STORE_ERR_NOT_A_STORE, CHAUM_STORE_ERR_BUSY, CHAUM_STORE_ERR_IO or
 * CHAUM_STORE_ERR_BACKEND; after a failure *store is NULL. */
int chaum_store_open(chaum_store **store, const char *location, int flags);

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
 * TESSERA_ERR_TOO_LARGE (an id above its limit), CHAUM_STORE_ERR_KEY_RETIRED
 * or another CHAUM_STORE_ERR_* code.
 * WARNING: after CHAUM_STORE_ERR_UNREACHABLE (the connection broke, or the
 * server did not answer, while it decided) or CHAUM_STORE_ERR_IO (the storage
 * failed while it committed) the mark may or may not have been made;
 * chaum_store_is_spent tells which, never by whom. After any other error
 * nothing was recorded. */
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
 * |accepted| is all zero, and the WARNING of chaum_store_redeem holds. */
TESSERA_MUST_CHECK int chaum_store_redeem_batch(chaum_store *store, const unsigned char *key_id,
                                                size_t key_id_len, const chaum_store_id *tokens,
                                                size_t count, unsigned char *accepted);

/* chaum_store_is_spent tells whether the token |token_id| of the key |key_id|
 * is recorded as spent, without recording anything. Returns 1 spent, 0 not,
 * or the codes of chaum_store_redeem (CHAUM_STORE_ERR_KEY_RETIRED for a
 * retired key, whose tokens are no longer kept). */
TESSERA_MUST_CHECK int chaum_store_is_spent(chaum_store *store, const unsigned char *key_id,
                                            size_t key_id_len, const unsigned char *token_id,
                                            size_t token_id_len);

/* chaum_store_count_spent stores in *count how many tokens of the key
 * |key_id| are recorded as spent; it reads the key's whole table. Returns 1,
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL, TESSERA_ERR_TOO_LARGE,
 * CHAUM_STORE_ERR_KEY_RETIRED or another CHAUM_STORE_ERR_* code. */
TESSERA_MUST_CHECK int chaum_store_count_spent(chaum_store *store, const unsigned char *key_id,
                                               size_t key_id_len, uint64_t *count);

/* chaum_store_retire_key retires the key |key_id| for good: it drops the
 * key's table with every token in it and leaves a tombstone, so that every
 * later redemption of the key's tokens, by any verifier on this store, fails
 * with CHAUM_STORE_ERR_KEY_RETIRED. For an issuer key whose tokens are no
 * longer accepted; also for a key with no table. *dropped (when |dropped| is
 * not NULL) becomes the number of spent tokens dropped. Returns 1 when this
 * call retired the key, 0 when it was retired before (the tombstone keeps
 * its first time; *dropped is 0), TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL,
 * TESSERA_ERR_TOO_LARGE or a CHAUM_STORE_ERR_* code.
 * WARNING: a retired key cannot be taken back into use with this store. */
int chaum_store_retire_key(chaum_store *store, const unsigned char *key_id, size_t key_id_len,
                           uint64_t *dropped);

/* chaum_store_retired_at tells whether the key |key_id| is retired, and when:
 * *when (when |when| is not NULL) becomes the time of its retirement in
 * seconds since 1970-01-01 UTC. Returns 1 retired, 0 not (*when is then 0),
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL, TESSERA_ERR_TOO_LARGE or a
 * CHAUM_STORE_ERR_* code. */
TESSERA_MUST_CHECK int chaum_store_retired_at(chaum_store *store, const unsigned char *key_id,
                                              size_t key_id_len, int64_t *when);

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

/* chaum_store_redact_location writes |location| with its secrets replaced by
 * "***", NUL terminated, into the |out_len| bytes at |out|, cut to fit when
 * too long. The secrets are whatever libpq reads as one (password and
 * sslpassword, through any spelling of the URL: its user information,
 * percent-encoded parameter names), the values of parameters it does not
 * know, and the value of any parameter whose name cannot be decoded. Print
 * locations only through it. Returns the length of the whole redacted text
 * (as snprintf does; a result of |out_len| or more means it was cut), or
 * TESSERA_ERR_NULL (location NULL, or out NULL with out_len above 0). */
int chaum_store_redact_location(const char *location, char *out, size_t out_len);

/*
 * Group commit.
 *
 * A committer records tokens that many threads hand over one by one in
 * groups: each of its connections (its committers; one for SQLite, which
 * writes one transaction at a time) takes the tokens of one key that wait,
 * oldest first, up to max_group, and records them in one
 * chaum_store_redeem_batch: one transaction and one durable commit for all
 * of them. The connections share one queue, so that a group waits for a free
 * connection rather than for one in particular, and a group is what came
 * while the connections were busy: under load groups grow by themselves. A
 * group that is not full may also wait for company, up to max_wait_us after
 * its oldest token, for fewer commits at a moderate load; by default it does
 * not, since callers that each wait for their verdict send again at once
 * and a wait only delays them.
 *
 * Every token handed over gets exactly one verdict, its own:
 *   1                            accepted: this token's redemption recorded it;
 *   0                            already spent: before, by anyone, or by an
 *                                earlier copy of it in the same group;
 *   CHAUM_STORE_ERR_KEY_RETIRED  the key is retired;
 *   any other negative code      unavailable: the group failed (the store's
 *                                code, e.g. CHAUM_STORE_ERR_BUSY), no
 *                                connection was up (CHAUM_STORE_ERR_UNREACHABLE
 *                                or the latest failure to connect), or the
 *                                caller's deadline passed first
 *                                (CHAUM_STORE_ERR_DEADLINE).
 * A group is all or nothing: a failed group recorded none of its tokens, as
 * chaum_store_redeem_batch promises, except where the WARNING of
 * chaum_store_redeem holds (CHAUM_STORE_ERR_UNREACHABLE or
 * CHAUM_STORE_ERR_IO while it committed). A token answered
 * CHAUM_STORE_ERR_DEADLINE was either in a group that was being recorded when
 * its deadline passed, and is recorded if that group committed, or in none:
 * a token whose deadline passes while it waits for a group is never
 * recorded. chaum_store_is_spent tells which, never by whom.
 *
 * Connections. A connection whose group failed with
 * CHAUM_STORE_ERR_UNREACHABLE is down: it takes no groups and is tried again
 * in the background (after 10 ms, then twice as long each time up to 1 s)
 * until it answers. While every connection is down, tokens are refused at
 * once with the latest failure, and those waiting are answered with it.
 *
 * Threads. The committer runs a thread per connection and one that answers
 * callers whose deadline passed. Any number of threads may call
 * chaum_store_committer_submit, _redeem, _wait_ready, _get_stats and
 * _last_failure at once; chaum_store_committer_close has one caller, after
 * every other call has returned. Verdict callbacks and the group hook run on
 * the committer's threads (and on the caller of chaum_store_committer_close
 * for tokens answered while it closes), one at a time per thread: they must
 * return quickly and never block, must not call
 * chaum_store_committer_close, and may submit again.
 */

/* The committer's defaults, and the limits of its options. */
#define CHAUM_STORE_COMMITTER_DEFAULT_GROUP 256
#define CHAUM_STORE_COMMITTER_DEFAULT_WAIT_US 0
#define CHAUM_STORE_COMMITTER_MAX_WAIT_US 1000000
#define CHAUM_STORE_COMMITTER_DEFAULT_QUEUE 65536
#define CHAUM_STORE_COMMITTER_MAX_CONNECTIONS 256

/* Flags of chaum_store_committer_options. */
/* After the first group that fails, for whatever reason (a retired key
 * included), record nothing more: every token waiting and every later one is
 * answered with that group's code. With one connection the tokens recorded
 * are then exactly those handed over before the failed group's first, which
 * a batch that must stop where it failed relies on. */
#define CHAUM_STORE_COMMITTER_HALT_ON_FAILURE 1

/* A committer: connections to one store and the queue they share. */
typedef struct chaum_store_committer chaum_store_committer;

/* What one group was: for histograms of group sizes and waits. */
typedef struct chaum_store_group_report {
    size_t tokens;       /* tokens in the group (1 to max_group) */
    uint64_t wait_ns;    /* from its oldest token's arrival to its transaction */
    uint64_t commit_ns;  /* its transaction, from start to verdict */
    int result;          /* chaum_store_redeem_batch's: accepted, or the code */
    unsigned connection; /* the connection that recorded it, from 0 */
} chaum_store_group_report;

/* Called after each group's transaction, before any of its tokens is
 * answered, with |arg| and the group's report, which stays valid until it
 * returns. chaum_store_detail() on the calling thread is then the failed
 * group's detail. It runs on a connection's thread: it must not block. */
typedef void (*chaum_store_group_fn)(void *arg, const chaum_store_group_report *group);

/* How a committer gathers its groups. Set the defaults with
 * chaum_store_committer_options_init, then change what is needed. */
typedef struct chaum_store_committer_options {
    size_t max_group;              /* most tokens in a group: 1 to CHAUM_STORE_MAX_BATCH */
    uint32_t max_wait_us;          /* longest a group waits for more after its oldest
                                      token: 0 (take what is there) to
                                      CHAUM_STORE_COMMITTER_MAX_WAIT_US */
    size_t max_queue;              /* most tokens waiting for a group; more are refused
                                      with CHAUM_STORE_ERR_BUSY: 1 to SIZE_MAX */
    int flags;                     /* CHAUM_STORE_COMMITTER_* */
    chaum_store_group_fn on_group; /* NULL for none */
    void *on_group_arg;            /* on_group's |arg| */
} chaum_store_committer_options;

/* What a committer has done so far, and holds now. */
typedef struct chaum_store_committer_stats {
    uint64_t accepted;       /* verdicts 1 */
    uint64_t already_spent;  /* verdicts 0 */
    uint64_t key_retired;    /* verdicts CHAUM_STORE_ERR_KEY_RETIRED */
    uint64_t unavailable;    /* other verdicts, the expired among them */
    uint64_t expired;        /* verdicts CHAUM_STORE_ERR_DEADLINE */
    uint64_t refused;        /* tokens refused by chaum_store_committer_submit */
    uint64_t groups;         /* groups recorded or failed */
    uint64_t failed_groups;  /* of them, failed */
    uint64_t waiting;        /* tokens waiting for a group now */
    unsigned connections;    /* connections in all */
    unsigned connections_up; /* of them, connected now */
} chaum_store_committer_stats;

/* Called once with |arg| and the token's verdict (see above). */
typedef void (*chaum_store_verdict_fn)(void *arg, int verdict);

/* chaum_store_committer_options_init sets |options| to the defaults: groups
 * of CHAUM_STORE_COMMITTER_DEFAULT_GROUP, a wait of
 * CHAUM_STORE_COMMITTER_DEFAULT_WAIT_US, a queue of
 * CHAUM_STORE_COMMITTER_DEFAULT_QUEUE, no flags, no hook. */
void chaum_store_committer_options_init(chaum_store_committer_options *options);

/* chaum_store_committer_open makes a committer of |connections| connections
 * (1 to CHAUM_STORE_COMMITTER_MAX_CONNECTIONS; an SQLite store has one
 * whatever it says) to the store at |location|, opened as |flags| say
 * (chaum_store_open's CHAUM_STORE_OPEN_CREATE and
 * CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT; every connection opens it, so
 * CHAUM_STORE_OPEN_EXCLUSIVE cannot be), gathering as |options| say (NULL:
 * the defaults), and
 * stores it in *committer, which the caller releases with
 * chaum_store_committer_close. It does not wait for the store: each
 * connection is opened on its own thread, and tried again as a connection
 * that is down is, until it opens; chaum_store_committer_wait_ready waits
 * for them. Returns 1, TESSERA_ERR_NULL, TESSERA_ERR_NOMEM,
 * TESSERA_ERR_UNIMPLEMENTED (other flags, of the call or the options),
 * TESSERA_ERR_TOO_SMALL or
 * TESSERA_ERR_TOO_LARGE (|connections| or an option out of its range) or
 * CHAUM_STORE_ERR_LOCATION; after a failure *committer is NULL. */
int chaum_store_committer_open(chaum_store_committer **committer, const char *location, int flags,
                               unsigned connections, const chaum_store_committer_options *options);

/* chaum_store_committer_use makes a committer of the |count| open stores at
 * |stores| (1 to CHAUM_STORE_COMMITTER_MAX_CONNECTIONS), one connection
 * each, all up, and stores it in *committer. The stores stay the caller's:
 * the committer uses them until it is closed, and the caller must not use
 * them meanwhile; it closes them after chaum_store_committer_close. Returns
 * 1, TESSERA_ERR_NULL, TESSERA_ERR_NOMEM, TESSERA_ERR_UNIMPLEMENTED,
 * TESSERA_ERR_TOO_SMALL or TESSERA_ERR_TOO_LARGE. */
int chaum_store_committer_use(chaum_store_committer **committer, chaum_store **stores, size_t count,
                              const chaum_store_committer_options *options);

/* chaum_store_committer_close stops |committer| (NULL is fine) and releases
 * it with the connections it opened (stores given to chaum_store_committer_use
 * stay open). It waits for what was handed over: the groups
 * being recorded, then the tokens still waiting, recorded in groups taken at
 * once, each caller answered; a connection busy connecting or recording
 * finishes first, which can take its timeout. Returns 1. */
int chaum_store_committer_close(chaum_store_committer *committer);

/* chaum_store_committer_submit hands over the token |token_id| of the key
 * |key_id| for the next group and returns without waiting: 1 when it took
 * the token, after which |done| is called exactly once with |arg| and the
 * token's verdict, on one of the committer's threads and possibly before
 * this call returns; or a negative code, and |done| is never called:
 * TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL, TESSERA_ERR_TOO_LARGE (the ids, as
 * for chaum_store_redeem), TESSERA_ERR_NOMEM, CHAUM_STORE_ERR_BUSY (the
 * queue is full), or, while no connection is up or after a halt
 * (CHAUM_STORE_COMMITTER_HALT_ON_FAILURE), the failure that explains it
 * (CHAUM_STORE_ERR_UNREACHABLE when none yet, and from a callback while the
 * committer closes). The ids are copied. With a
 * |timeout_ms| above 0 the caller is answered CHAUM_STORE_ERR_DEADLINE once
 * that many milliseconds pass without a verdict; with 0 it waits for its
 * group's verdict, which comes within the store's timeout. */
TESSERA_MUST_CHECK int chaum_store_committer_submit(chaum_store_committer *committer,
                                                    const unsigned char *key_id, size_t key_id_len,
                                                    const unsigned char *token_id,
                                                    size_t token_id_len, uint32_t timeout_ms,
                                                    chaum_store_verdict_fn done, void *arg);

/* chaum_store_committer_redeem is chaum_store_committer_submit that waits:
 * it returns the token's verdict (1, 0, CHAUM_STORE_ERR_KEY_RETIRED or why it
 * is unavailable, the submission's refusals included), after at most
 * |timeout_ms| when that is above 0. After a failure chaum_store_detail
 * gives the latest failure's detail. */
TESSERA_MUST_CHECK int chaum_store_committer_redeem(chaum_store_committer *committer,
                                                    const unsigned char *key_id, size_t key_id_len,
                                                    const unsigned char *token_id,
                                                    size_t token_id_len, uint32_t timeout_ms);

/* chaum_store_committer_wait_ready waits until a connection of |committer|
 * is up, every connection has tried once and failed (when the call finds
 * them all tried already: as many more failures as there are connections),
 * or |timeout_ms| have passed. Returns 1 when one is up, else the latest failure to connect
 * (chaum_store_open's codes; CHAUM_STORE_ERR_UNREACHABLE while none has
 * finished trying), with chaum_store_detail set; or TESSERA_ERR_NULL. */
TESSERA_MUST_CHECK int chaum_store_committer_wait_ready(chaum_store_committer *committer,
                                                        uint32_t timeout_ms);

/* chaum_store_committer_get_stats fills in *stats. Returns 1 or
 * TESSERA_ERR_NULL. */
int chaum_store_committer_get_stats(chaum_store_committer *committer,
                                    chaum_store_committer_stats *stats);

/* chaum_store_committer_last_failure writes the detail of the committer's
 * latest failure (of a group, or of a connection), NUL terminated and cut to
 * fit, into the |detail_len| bytes at |detail| (none when |detail_len| is
 * 0). Returns its code, 1 when nothing has failed yet, or TESSERA_ERR_NULL. */
int chaum_store_committer_last_failure(chaum_store_committer *committer, char *detail,
                                       size_t detail_len);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* CHAUM_STORE_H */
