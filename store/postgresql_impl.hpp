// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL back end's parts: a session that runs every statement under
// the store's time limit, what a URL says about secrets and transport, and
// the store's schema and its checks; not installed.
#ifndef CHAUM_STORE_POSTGRESQL_IMPL_HPP
#define CHAUM_STORE_POSTGRESQL_IMPL_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {

using conn_ptr = std::unique_ptr<PGconn, tessera::free_with<PQfinish>>;
using result_ptr = std::unique_ptr<PGresult, tessera::free_with<PQclear>>;
using options_ptr = std::unique_ptr<PQconninfoOption, tessera::free_with<PQconninfoFree>>;

// Type ids of bytea and bytea[] (pg_type.dat), for binary parameters.
inline constexpr Oid bytea_oid = 17;
inline constexpr Oid bytea_array_oid = 1001;
inline constexpr int binary_format = 1;
inline constexpr int text_format = 0;

bool succeeded(const PGresult *res);

// The verbosity a connection is started with, so that a server's refusal
// carries its SQL state (pg_session::connect_failed); the default is set
// again once it is made.
inline constexpr PGVerbosity connect_verbosity = PQERRORS_VERBOSE;

// "chaum_store"."name", quoted.
std::string pg_qualified(std::string_view name);

// One connection and everything about it that outlives a reconnection: its
// time limit, its durability, the secrets its messages must not show, and
// the schema an earlier version of the store kept its tables in.
class pg_session {
  public:
    pg_session(conn_ptr conn, int timeout_s, std::vector<std::string> secrets)
        : conn_(std::move(conn)), timeout_s_(timeout_s), secrets_(std::move(secrets)) {}

    PGconn *get() const {
        return conn_.get();
    }
    int timeout_s() const {
        return timeout_s_;
    }
    const std::string &old_schema() const {
        return old_schema_;
    }

    // Sets up a new connection: a search path of the catalog alone, the
    // time limits and the durability.
    int set_up(int durability);
    int set_durability(int durability);

    // Opens the connection again when it was lost (or abandoned after a
    // statement that did not end in time): 1 when it was fine, 2 when it was
    // opened again (its prepared statements are gone), or a failure.
    int reconnect_if_lost();

    // Runs one statement and waits for its result, at most a little longer
    // than the server's own time limit; NULL when the connection failed or
    // the server did not answer in time.
    result_ptr exec(const std::string &sql);
    result_ptr exec_params(const std::string &sql, int count, const char *const *values,
                           const int *lengths, const int *formats, int result_format);
    result_ptr exec_prepared(const std::string &name, int count, const char *const *values,
                             const int *lengths, const int *formats, int result_format);
    int prepare(const std::string &name, const std::string &sql, int count, const Oid *types,
                std::string_view waiting_for);

    // The store's code for a statement that failed (|res| may be NULL), the
    // detail saying what it was doing or waiting for, e.g. "a lock on
    // chaum_store.spent_x". Records nothing.
    int failed(const PGresult *res, std::string_view waiting_for);
    // Runs |sql| and reports its failure as failed() does, recorded.
    int simple(const std::string &sql, std::string_view waiting_for);
    // The SQL state of a failed result, or "".
    static std::string_view sqlstate(const PGresult *res);

    // A libpq or server message as the detail, on one line, secrets hidden.
    void set_message_detail(std::string_view prefix, const char *message);

    // The store's code for a connection that failed, with libpq's message
    // as the detail: a server that refused it because the database does not
    // exist gives CHAUM_STORE_ERR_NO_STORE, as a missing SQLite file does;
    // everything else (no server, no route, a server starting or full)
    // CHAUM_STORE_ERR_UNREACHABLE. The connection was started with libpq's
    // verbose messages (connect_verbosity), which carry the server's SQL
    // state. Records nothing.
    int connect_failed();

    // Ends the transaction in progress, if any; allocates nothing, so that
    // it also serves while an allocation failure unwinds.
    void rollback() noexcept;

  private:
    result_ptr wait_result();

    conn_ptr conn_;
    int timeout_s_;
    std::vector<std::string> secrets_;
    std::string old_schema_;
    int durability_ = CHAUM_STORE_DURABILITY_FULL;
    long statement_ms_ = 0;
    long lock_ms_ = 0;
    bool abandoned_ = false;
    bool timed_out_ = false;
};

// A transaction on a session, rolled back unless it was committed: on every
// exit path, an allocation failure that unwinds through it included, so
// that no failure leaves a transaction open that holds its locks.
class pg_transaction {
  public:
    explicit pg_transaction(pg_session &session) : session_(session) {}
    ~pg_transaction() {
        if (begun_ && !ended_)
            session_.rollback();
    }
    pg_transaction(const pg_transaction &) = delete;
    pg_transaction &operator=(const pg_transaction &) = delete;

    int begin(std::string_view waiting_for) {
        const int rc = session_.simple("BEGIN", waiting_for);
        begun_ = rc > 0;
        return rc;
    }
    // A COMMIT that fails ends the transaction all the same.
    int commit(std::string_view waiting_for) {
        ended_ = true;
        return session_.simple("COMMIT", waiting_for);
    }

  private:
    pg_session &session_;
    bool begun_ = false;
    bool ended_ = false;
};

// What libpq reads of a URL: the options, or why not in the store's own
// words (libpq's message may echo a secret).
int parse_url(const std::string &url, options_ptr &out);

// The value of option |name| in |options|, or "".
std::string_view option_value(const PQconninfoOption *options, std::string_view name);

// The secrets of parsed options: their values, for the messages to hide.
std::vector<std::string> secret_values(const PQconninfoOption *options);

// Refuses a connection whose options reach a server over a network without
// a verified certificate (store.h, Transport): 1, or
// CHAUM_STORE_ERR_INSECURE_TRANSPORT with the detail set; records nothing.
int check_transport(const PQconninfoOption *options);

// Connects to the server of |where| as |flags| allow (Transport, the
// connect timeout): 1 with |out| a session not yet set up, or a failure
// recorded.
int connect_postgresql(const location &where, int flags, std::unique_ptr<pg_session> &out);

// The store's schema and its tombstones' table: made when |create| (under
// a lock that processes creating it at once wait for; |exclusive| refuses a
// store that exists), then checked to be the store's own.
int open_schema(pg_session &session, bool create, bool exclusive);

// What the server holds of one relation: nothing, or its kind and whether it
// is the store's own (an ordinary, logged table of the connecting role with
// a unique index on exactly the column asked for).
struct relation_state {
    bool exists = false;
    bool own = false;
    std::string why; // what is wrong with it, when it is not the store's own
};
int inspect_relation(pg_session &session, std::string_view table, std::string_view column,
                     relation_state &out);

} // namespace chaum_store_impl

#endif
