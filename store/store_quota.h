/* SPDX-License-Identifier: Apache-2.0 */
/*
 * chaum_store_quota: counts of tokens per window, shared by every process on
 * one PostgreSQL store: issuers that serve one attester's quota together
 * (chaum-issuer --quota-store). A counter is a scope (the attester's name)
 * and a client key within it (or none, for the scope in all), with a limit
 * of tokens per window; windows are |window_s| seconds long and aligned on
 * multiples of that since 1970, so that every process computes the same
 * ones from its clock (keep the clocks synchronised).
 *
 *   chaum_store_quota *quota = NULL;
 *   chaum_store_quota_open(&quota, "postgresql:///tokens?host=/run/postgresql", 0);
 *   chaum_store_quota_counter c = {name, name_len, client, client_len, 10, 3600};
 *   int64_t retry_after = 0;
 *   if (chaum_store_quota_take(quota, &c, 1, 1, time(NULL), &retry_after) == 1)
 *       sign();
 *
 * Layout. The counts live in the table "issuance_quota" of the store's
 * schema "chaum_store" (store.h, Layout), one row per counter that took
 * tokens in its current window: the scope, the client key ("" for the
 * scope's total), the end of its window and the tokens taken. The table is
 * made on first open, in a store that exists (chaum-token store init), and
 * checked to be the store's own (an ordinary, logged table of the
 * connecting role with the primary key (scope, client)) before use. Rows of
 * windows that ended stay until chaum_store_quota_sweep removes them.
 *
 * Locations are those of store.h, PostgreSQL only: an SQLite file or a
 * build without libpq gives CHAUM_STORE_ERR_UNSUPPORTED. Transport and time
 * limits are as for a store.
 *
 * Results follow the store's convention: 1 on success, 0 for "over the
 * limit" (take), a negative code on error, the back end's explanation in
 * chaum_store_detail.
 *
 * Threads. One quota object has one caller at a time; distinct objects may
 * be used at once from distinct threads, each with its own connection.
 */
#ifndef CHAUM_STORE_QUOTA_H
#define CHAUM_STORE_QUOTA_H

#include <stddef.h>
#include <stdint.h>

#include "store.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The longest scope and client key, in bytes. */
#define CHAUM_STORE_QUOTA_MAX_SCOPE_LEN 64
#define CHAUM_STORE_QUOTA_MAX_CLIENT_LEN 256
/* The most counters one call takes, and the longest window. */
#define CHAUM_STORE_QUOTA_MAX_COUNTERS 8
#define CHAUM_STORE_QUOTA_MAX_WINDOW_S (366 * 24 * 3600)

/* A quota's connection to its store. */
typedef struct chaum_store_quota chaum_store_quota;

/* One counter: |scope| (1 to CHAUM_STORE_QUOTA_MAX_SCOPE_LEN bytes), |client|
 * (0 to CHAUM_STORE_QUOTA_MAX_CLIENT_LEN bytes; 0 for the scope in all, NULL
 * allowed then), at most |limit| tokens (at least 1, below 2^62) each window
 * of |window_s| seconds (1 to CHAUM_STORE_QUOTA_MAX_WINDOW_S). */
typedef struct chaum_store_quota_counter {
    const unsigned char *scope;  /* the attester's name */
    size_t scope_len;            /* its length in bytes */
    const unsigned char *client; /* the client key within the scope */
    size_t client_len;           /* its length in bytes; 0 for the whole scope */
    uint64_t limit;              /* tokens per window */
    uint32_t window_s;           /* the window's length in seconds */
} chaum_store_quota_counter;

/* chaum_store_quota_open opens the quota counts of the store at |location|
 * (a postgresql:// URL with the store's options, store.h) and stores them
 * in *quota, making their table when the store has none. |flags| is 0 or
 * CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT. The caller releases it with
 * chaum_store_quota_close. Returns 1, TESSERA_ERR_NULL, TESSERA_ERR_NOMEM,
 * TESSERA_ERR_UNIMPLEMENTED (other flags), CHAUM_STORE_ERR_LOCATION,
 * CHAUM_STORE_ERR_UNSUPPORTED (not PostgreSQL), the codes of
 * chaum_store_open (CHAUM_STORE_ERR_NO_STORE without a store there), or
 * CHAUM_STORE_ERR_NOT_A_STORE for a quota table that is not the store's
 * own; after a failure *quota is NULL. */
int chaum_store_quota_open(chaum_store_quota **quota, const char *location, int flags);

/* chaum_store_quota_close closes |quota| (NULL is fine) and its connection.
 * Returns 1. */
int chaum_store_quota_close(chaum_store_quota *quota);

/* chaum_store_quota_take counts |tokens| (at least 1) on each of the
 * |count| counters at |counters| (1 to CHAUM_STORE_QUOTA_MAX_COUNTERS) for
 * the time |now| (Unix seconds, not negative), in one transaction: on all of
 * them, or, when any would pass its limit in its window, on none. A counter
 * whose window ended starts again at |tokens|. Returns 1 when counted; 0
 * when refused, *retry_after (when not NULL) then the seconds until the
 * window of the first counter over its limit ends; TESSERA_ERR_NULL,
 * TESSERA_ERR_TOO_SMALL or TESSERA_ERR_TOO_LARGE for arguments outside their
 * ranges, or a CHAUM_STORE_ERR_* code, nothing counted. */
TESSERA_MUST_CHECK int chaum_store_quota_take(chaum_store_quota *quota,
                                              const chaum_store_quota_counter *counters,
                                              size_t count, uint64_t tokens, int64_t now,
                                              int64_t *retry_after);

/* chaum_store_quota_give_back uncounts |tokens| that chaum_store_quota_take
 * counted on the same counters, in the window of |now| (none below 0; a
 * window that ended is left alone), for tokens that were not issued after
 * all. Returns 1, or the codes of chaum_store_quota_take. */
int chaum_store_quota_give_back(chaum_store_quota *quota, const chaum_store_quota_counter *counters,
                                size_t count, uint64_t tokens, int64_t now);

/* chaum_store_quota_sweep removes the rows of every window that ended by
 * |now|, whoever counted them; *removed (when not NULL) becomes their
 * number. Returns 1, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (|now|
 * negative) or a CHAUM_STORE_ERR_* code. */
int chaum_store_quota_sweep(chaum_store_quota *quota, int64_t now, uint64_t *removed);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* CHAUM_STORE_QUOTA_H */
