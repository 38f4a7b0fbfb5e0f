// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL back end: one connection through libpq, a table per key in
// the store's own schema, one round trip per redemption and one statement
// per batch.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

#include "postgresql_impl.hpp"

namespace chaum_store_impl {
namespace {

// A deadlock or serialization failure is tried again, this many times in
// all, before it is reported: the statement that lost was rolled back.
constexpr int conflict_attempts = 3;
// After a batch whose plain insert met a token spent before, this many
// batches of the key go straight to the statement that skips spent tokens:
// a stream of spent tokens costs each batch one statement, not two.
constexpr unsigned careful_batches = 8;
// A server that never answers must not hold a verifier forever.
constexpr int default_connect_timeout_s = 10;
// A label for failure messages, not SQL: it is handed to the session beside the statements that
// touch or lock the tombstone table, while the SQL itself builds the name with
// pg_qualified(tombstone_table).
constexpr std::string_view tombstones_lock = "the lock on chaum_store.retired_keys";

// 40P01 is PostgreSQL's deadlock_detected and 40001 its serialization_failure. In both cases the
// server has undone the statement, so running it again cannot record a token twice.
bool is_conflict(std::string_view state) {
    return state == "40P01" || state == "40001";
}

// 42P01 is undefined_table. On a cached key it is the sign that the table was dropped after its
// statements were prepared, and on_table answers it by opening the key again.
bool is_missing_table(std::string_view state) {
    return state == "42P01";
}

bool is_unique_violation(std::string_view state) {
    return state == "23505";
}

// Whether the token at order[k] is the first copy of its bytes.
bool first_of_run(const id_view *tokens, const std::vector<std::size_t> &order, std::size_t k) {
    return k == 0 || as_text(tokens[order[k]]) != as_text(tokens[order[k - 1]]);
}

// The binary form of a bytea[] of the distinct |tokens| in |order|:
// dimensions, element type, bounds, then each element's length and bytes.
std::string bytea_array(const id_view *tokens, const std::vector<std::size_t> &order) {
    constexpr std::size_t header_words = 5;
    constexpr std::size_t word = 4;
    std::size_t size = header_words * word;
    std::uint32_t distinct = 0;
    for (std::size_t k = 0; k < order.size(); k++) {
        if (!first_of_run(tokens, order, k))
            continue;
        size += word + tokens[order[k]].len;
        distinct++;
    }
    std::string out(size, '\0');
    auto *at = reinterpret_cast<unsigned char *>(out.data());
    const std::uint32_t header[header_words] = {1, 0, bytea_oid, distinct, 1};
    for (std::uint32_t value : header) {
        tessera::put_be32(at, value);
        at += word;
    }
    for (std::size_t k = 0; k < order.size(); k++) {
        const id_view token = tokens[order[k]];
        if (!first_of_run(tokens, order, k))
            continue;
        tessera::put_be32(at, static_cast<std::uint32_t>(token.len));
        std::memcpy(at + word, token.data, token.len);
        at += word + token.len;
    }
    return out;
}

// The names of one key's table and of its prepared statements, and how many
// of its next batches skip the plain insert.
struct key_table {
    std::string key_id;
    std::string shown;
    std::string insert;
    std::string insert_many;
    std::string insert_new;
    std::string select;
    std::string count;
    unsigned careful = 0;
};

// What the server holds of one key: its tombstone and its table.
struct key_state {
    bool retired = false;
    // Seconds since the Unix epoch, meaningful only when |retired| is set and 0 otherwise.
    std::int64_t when = 0;
    relation_state table;
};

class postgresql_backend final : public backend {
  public:
    explicit postgresql_backend(std::unique_ptr<pg_session> session)
        : session_(std::move(session)) {}

    // Must succeed before the object is handed out: the session is set up first, and the schema is
    // then opened over it. A result of 0 or less from either step is passed on unchanged.
    int start(int flags, int durability) {
        const int rc = session_->set_up(durability);
        if (rc <= 0)
            return rc;
        return open_schema(*session_, (flags & CHAUM_STORE_OPEN_CREATE) != 0,
                           (flags & CHAUM_STORE_OPEN_EXCLUSIVE) != 0);
    }

    int set_durability(int durability) override {
        const int rc = ready();
        return rc <= 0 ? rc : session_->set_durability(durability);
    }

    int redeem(id_view key_id, id_view token_id) override {
        const char *values[] = {reinterpret_cast<const char *>(token_id.data)};
        const int lengths[] = {static_cast<int>(token_id.len)};
        return on_table(key_id, use::record, [&](key_table &table, result_ptr &res) {
            res = run_prepared(table.insert, values, lengths);
            if (!succeeded(res.get()))
                return -1;
            return std::strcmp(PQcmdTuples(res.get()), "1") == 0 ? 1 : 0;
        });
    }

    // Every allocation is made before the statement is sent: once the server
    // has committed, nothing can fail but reading its answer. A batch of
    // tokens not spent before, the common case, is a plain insert, which
    // costs the server a third less than one that skips spent tokens and
    // returns the others; a token spent before fails it as a whole, nothing
    // recorded, and the batch is then made again by the statement that
    // skips it.
    int redeem_batch(id_view key_id, const id_view *tokens, std::size_t count,
                     unsigned char *accepted) override {
        const std::vector<std::size_t> order = sorted_order(tokens, count);
        const std::string array = bytea_array(tokens, order);
        const char *values[] = {array.data()};
        const int lengths[] = {static_cast<int>(array.size())};
        return on_table(key_id, use::record, [&](key_table &table, result_ptr &res) {
            if (table.careful == 0) {
                res = run_prepared(table.insert_new, values, lengths);
                if (succeeded(res.get()))
                    return mark_all(tokens, order, accepted);
                if (!is_unique_violation(pg_session::sqlstate(res.get())))
                    return -1;
                table.careful = careful_batches;
            }
            res = run_prepared(table.insert_many, values, lengths);
            if (!succeeded(res.get()))
                return -1;
            const int inserted = mark_returned(res.get(), tokens, order, accepted);
            if (static_cast<std::size_t>(inserted) < distinct_count(tokens, order))
                table.careful = careful_batches;
            else
                table.careful--;
            return inserted;
        });
    }

    int is_spent(id_view key_id, id_view token_id) override {
        const char *values[] = {reinterpret_cast<const char *>(token_id.data)};
        const int lengths[] = {static_cast<int>(token_id.len)};
        return on_table(key_id, use::look, [&](key_table &table, result_ptr &res) {
            res = run_prepared(table.select, values, lengths);
            if (!succeeded(res.get()))
                return -1;
            return PQntuples(res.get()) > 0 ? 1 : 0;
        });
    }

    int count_spent(id_view key_id, std::uint64_t &count) override {
        return on_table(key_id, use::look, [&](key_table &table, result_ptr &res) {
            res = session_->exec_prepared(table.count, 0, nullptr, nullptr, nullptr, text_format);
            if (!succeeded(res.get()) || PQntuples(res.get()) != 1)
                return -1;
            count = std::strtoull(PQgetvalue(res.get(), 0, 0), nullptr, 10);
            return 1;
        });
    }

    // The server answers a statement, on a connection opened again when it
    // was lost.
    int probe() override {
        const int rc = ready();
        return rc <= 0 ? rc : session_->simple("SELECT 1", "the server to answer");
    }

    int retired_at(id_view key_id, std::int64_t &when) override {
        key_state state;
        int rc = ready();
        // Reads the tombstone directly instead of going through usable(), because a retired key is
        // the answer here and not an error. |when| is left alone on failure and set to 0 for a key
        // that is not retired.
        if (rc > 0)
            rc = read_tombstone(key_id, state);
        if (rc <= 0)
            return rc;
        when = state.when;
        return state.retired ? 1 : 0;
    }

    // The tombstone, the count and the drop in one transaction, under the
    // lock that every creation of the key's table takes too.
    int retire_key(id_view key_id, std::uint64_t &dropped) override {
        int rc = ready();
        if (rc <= 0)
            return rc;
        // Done before the transaction begins: forget ignores the result of its DEALLOCATE
        // statements, and one that failed inside a transaction block would abort the whole block.
        // If the retirement then fails, the key is simply opened again on next use.
        forget(key_id);
        pg_transaction transaction(*session_);
        rc = transaction.begin(tombstones_lock);
        if (rc > 0)
            rc = retire_in_transaction(key_id, dropped);
        // Only 1 is committed. A 2 means the tombstone was already there, so there is nothing to
        // keep, and the caller sees it as 0.
        if (rc == 1)
            rc = transaction.commit(tombstones_lock);
        return rc == 2 ? 0 : rc;
    }

  private:
    // Every call begins on a live connection.
    int ready() {
        const int rc = session_->reconnect_if_lost();
        // A result of 2 means a new connection was made. Prepared statements live and die with a
        // server session, so every cached name is now unknown to the server and has to be prepared
        // again.
        if (rc == 2)
            tables_.clear();
        return rc <= 0 ? rc : 1;
    }

    result_ptr run_prepared(const std::string &name, const char *const *values,
                            const int *lengths) {
        const int formats[] = {binary_format};
        // The result is asked for in binary too: mark_returned compares the returned tokens byte
        // for byte with the caller's, which the escaped text form of a bytea would not allow.
        return session_->exec_prepared(name, 1, values, lengths, formats, binary_format);
    }

    // Runs |statement| on the key's table: again after a deadlock or
    // serialization failure, and once more after the table went (a
    // retirement by another verifier, found when the table is opened again).
    // A missing table is created for a |kind| that records; for one that
    // only looks it means nothing is spent (0). |statement| returns its
    // result, or -1 with |res| the failure.
    enum class use { record, look };
    template <typename Statement>
    int on_table(id_view key_id, use kind, Statement &&statement) {
        bool reopened = false;
        // The loop is bounded. Conflicts repeat only on passes 1 and 2, and a missing table allows
        // one more pass, so the longest run is four: conflict, conflict, missing table, then a
        // final answer or failure. The table is looked up afresh on each pass because ready() or
        // forget() may have emptied the cache.
        for (int attempt = 1;; attempt++) {
            key_table *table = nullptr;
            int rc = ready();
            if (rc > 0)
                rc = kind == use::record ? open_table(key_id, table)
                                         : open_existing_table(key_id, table);
            if (rc <= 0)
                return rc;
            // Reached only when looking: open_existing_table succeeded but the key has no table.
            if (table == nullptr)
                return 0;
            result_ptr res;
            rc = statement(*table, res);
            if (rc >= 0)
                return rc;
            const std::string_view state = pg_session::sqlstate(res.get());
            if (is_conflict(state) && attempt < conflict_attempts)
                continue;
            if (is_missing_table(state) && !reopened) {
                reopened = true;
                // Without this the next pass would find the stale cache entry and fail in the same
                // way. With it the key is inspected again, which reports a retired key as such.
                forget(key_id);
                continue;
            }
            return TESSERA_FAIL(session_->failed(res.get(), "a lock on " + table->shown));
        }
    }

    // The key's table when it has one (|out| NULL when not), refused when
    // the key is retired.
    int open_existing_table(id_view key_id, key_table *&out) {
        // A cached table is used without reading the tombstone, which keeps a call to one round
        // trip. A retirement by another verifier still shows, since it drops the table and the
        // statement then fails with 42P01.
        out = tables_.find(key_id);
        if (out != nullptr)
            return 1;
        key_state state;
        int rc = inspect(key_id, state);
        if (rc > 0)
            rc = usable(state);
        // Returning 1 with |out| still null tells on_table that the key is usable but has no table
        // yet.
        if (rc <= 0 || !state.table.exists)
            return rc;
        return open_table(key_id, out);
    }

    int read_tombstone(id_view key_id, key_state &out) {
        const char *values[] = {reinterpret_cast<const char *>(key_id.data)};
        const int lengths[] = {static_cast<int>(key_id.len)};
        const int formats[] = {binary_format};
        result_ptr res =
            session_->exec_params("SELECT extract(epoch FROM retired_at)::bigint FROM " +
                                      pg_qualified(tombstone_table) + " WHERE key_id = $1",
                                  1, values, lengths, formats, text_format);
        if (!succeeded(res.get()))
            return TESSERA_FAIL(session_->failed(res.get(), std::string(tombstones_lock)));
        // No row means the key is not retired. That is a successful read, not a failure, so the
        // method still returns 1.
        out.retired = PQntuples(res.get()) == 1;
        out.when = out.retired ? std::strtoll(PQgetvalue(res.get(), 0, 0), nullptr, 10) : 0;
        return 1;
    }

    int inspect(id_view key_id, key_state &out) {
        // Cleared first so that nothing from an earlier inspection survives when a step below
        // fails.
        out = key_state();
        const int rc = read_tombstone(key_id, out);
        if (rc <= 0)
            return rc;
        return inspect_relation(*session_, table_name(key_id), token_column, out.table);
    }

    // The tombstone is checked before the table, so a retired key is reported as retired whatever
    // the table looks like. A 1 does not promise that a table exists; callers still test
    // state.table.exists.
    static int usable(const key_state &state) {
        if (state.retired) {
            set_retired_detail(state.when);
            return TESSERA_FAIL(CHAUM_STORE_ERR_KEY_RETIRED);
        }
        if (state.table.exists && !state.table.own) {
            set_detail(state.table.why);
            return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
        }
        return 1;
    }

    int lock_tombstones() {
        // This mode conflicts with itself and with the lock an INSERT takes, so retirements and
        // table creations run one at a time, while a plain SELECT of the tombstones is not held
        // up. PostgreSQL keeps the lock until the transaction ends.
        return session_->simple("LOCK TABLE " + pg_qualified(tombstone_table) +
                                    " IN SHARE ROW EXCLUSIVE MODE",
                                tombstones_lock);
    }

    // 1 retired, 2 retired before (rolled back), or a failure.
    int retire_in_transaction(id_view key_id, std::uint64_t &dropped) {
        key_state state;
        int rc = lock_tombstones();
        // Inspected only once the lock is held, since an earlier answer could be out of date by
        // the time the lock is granted. After a failure |rc| falls through the later steps to the
        // final return.
        if (rc > 0)
            rc = inspect(key_id, state);
        if (rc > 0 && state.retired)
            return 2;
        // Refused before the tombstone is written, so a table that is not the store's own is
        // neither dropped nor its key marked as retired.
        if (rc > 0 && state.table.exists && !state.table.own) {
            set_detail(state.table.why);
            return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
        }
        const std::string name = table_name(key_id);
        const std::string shown = std::string(store_schema) + "." + name;
        // A key that never had a table can be retired too: |dropped| then keeps the value the
        // caller gave it, and only the tombstone is written.
        if (rc > 0 && state.table.exists) {
            result_ptr res = session_->exec("SELECT count(*) FROM " + pg_qualified(name));
            if (!succeeded(res.get()))
                return TESSERA_FAIL(session_->failed(res.get(), "a lock on " + shown));
            dropped = std::strtoull(PQgetvalue(res.get(), 0, 0), nullptr, 10);
        }
        if (rc > 0) {
            const char *values[] = {reinterpret_cast<const char *>(key_id.data)};
            const int lengths[] = {static_cast<int>(key_id.len)};
            const int formats[] = {binary_format};
            result_ptr res = session_->exec_params("INSERT INTO " + pg_qualified(tombstone_table) +
                                                       " (key_id) VALUES ($1)",
                                                   1, values, lengths, formats, text_format);
            if (!succeeded(res.get()))
                return TESSERA_FAIL(session_->failed(res.get(), std::string(tombstones_lock)));
        }
        // The drop and the tombstone become visible together at commit, so another verifier that
        // finds the table gone also finds the tombstone and does not create the table again.
        if (rc > 0 && state.table.exists)
            rc = session_->simple("DROP TABLE " + pg_qualified(name), "a lock on " + shown);
        return rc;
    }

    int create_table(id_view key_id, const std::string &name) {
        key_state state;
        pg_transaction transaction(*session_);
        int rc = transaction.begin(tombstones_lock);
        if (rc > 0)
            rc = lock_tombstones();
        // A second inspection, now under the lock: since open_table looked, another verifier may
        // have created the table or retired the key. In the first case the CREATE is skipped and
        // the transaction commits with nothing to do; in the second usable() refuses.
        if (rc > 0)
            rc = inspect(key_id, state);
        if (rc > 0)
            rc = usable(state);
        if (rc > 0 && !state.table.exists)
            rc = session_->simple("CREATE TABLE " + pg_qualified(name) +
                                      " (token bytea PRIMARY KEY)",
                                  tombstones_lock);
        if (rc > 0)
            rc = transaction.commit(tombstones_lock);
        return rc;
    }

    // The key's table, created when missing, checked, and its prepared
    // statements.
    int open_table(id_view key_id, key_table *&out) {
        out = tables_.find(key_id);
        if (out != nullptr)
            return 1;
        const std::string name = table_name(key_id);
        key_state state;
        int rc = inspect(key_id, state);
        if (rc > 0)
            rc = usable(state);
        if (rc > 0 && !state.table.exists)
            rc = create_table(key_id, name);
        if (rc <= 0)
            return rc;
        const std::string serial = std::to_string(++statements_);
        const std::string table = pg_qualified(name);
        key_table made{std::string(as_text(key_id)), std::string(store_schema) + "." + name,
                       "chaum_insert_" + serial,     "chaum_insert_many_" + serial,
                       "chaum_insert_new_" + serial, "chaum_select_" + serial,
                       "chaum_count_" + serial};
        const Oid one[] = {bytea_oid};
        const Oid many[] = {bytea_array_oid};
        const std::string waiting = "a lock on " + made.shown;
        rc = session_->prepare(made.insert,
                               "INSERT INTO " + table +
                                   " (token) VALUES ($1) ON CONFLICT (token) DO NOTHING",
                               1, one, waiting);
        if (rc > 0)
            rc = session_->prepare(made.insert_many,
                                   "INSERT INTO " + table +
                                       " (token) SELECT t.token FROM unnest($1::bytea[])"
                                       " WITH ORDINALITY AS t(token, n) ORDER BY t.n"
                                       " ON CONFLICT (token) DO NOTHING RETURNING token",
                                   1, many, waiting);
        if (rc > 0)
            rc = session_->prepare(made.insert_new,
                                   "INSERT INTO " + table + " (token) SELECT unnest($1::bytea[])",
                                   1, many, waiting);
        if (rc > 0)
            rc = session_->prepare(made.select, "SELECT 1 FROM " + table + " WHERE token = $1", 1,
                                   one, waiting);
        if (rc > 0)
            rc =
                session_->prepare(made.count, "SELECT count(*) FROM " + table, 0, nullptr, waiting);
        if (rc <= 0)
            return rc;
        out = &tables_.add(std::move(made));
        return 1;
    }

    void forget(id_view key_id) {
        key_table *table = tables_.find(key_id);
        if (table == nullptr)
            return;
        for (const std::string *name : {&table->insert, &table->insert_many, &table->insert_new,
                                        &table->select, &table->count})
            session_->exec("DEALLOCATE " + *name);
        tables_.forget(key_id);
    }

    static std::size_t distinct_count(const id_view *tokens,
                                      const std::vector<std::size_t> &order) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < order.size(); k++)
            n += first_of_run(tokens, order, k) ? 1 : 0;
        return n;
    }

    // Sets accepted[i] for the first copy of every token, all of which the
    // plain insert recorded; returns how many. Allocates nothing.
    static int mark_all(const id_view *tokens, const std::vector<std::size_t> &order,
                        unsigned char *accepted) {
        int n = 0;
        for (std::size_t k = 0; k < order.size(); k++)
            if (first_of_run(tokens, order, k)) {
                accepted[order[k]] = 1;
                n++;
            }
        return n;
    }

    // Sets accepted[i] for the first copy of each token the statement
    // returned as inserted; returns how many. Allocates nothing.
    static int mark_returned(const PGresult *res, const id_view *tokens,
                             const std::vector<std::size_t> &order, unsigned char *accepted) {
        // For a batch A, B, A with B spent before, the server returns one row, A: accepted[0]
        // becomes 1 and the result is 1. The other entries are not written, so the caller must
        // have cleared |accepted|.
        const int rows = PQntuples(res);
        for (int row = 0; row < rows; row++) {
            const std::string_view token(PQgetvalue(res, row, 0),
                                         static_cast<std::size_t>(PQgetlength(res, row, 0)));
            const std::size_t i = first_copy(tokens, order, token);
            // A value of order.size() or more is no position in the batch, and the test keeps it
            // from writing outside |accepted|.
            if (i < order.size())
                accepted[i] = 1;
        }
        return rows;
    }

    std::unique_ptr<pg_session> session_;
    unsigned statements_ = 0;
    table_cache<key_table> tables_;
};

// The URL libpq is given: the caller's, with a connect timeout unless it
// sets one.
std::string connection_url(const std::string &target, const PQconninfoOption *options) {
    if (!option_value(options, "connect_timeout").empty())
        return target;
    // A URL ending in /db gets ?connect_timeout=10, and one ending in /db?sslmode=verify-full gets
    // &connect_timeout=10.
    const char separator = query_start(target) == std::string::npos ? '?' : '&';
    return target + separator + "connect_timeout=" + std::to_string(default_connect_timeout_s);
}

// A missing, unreadable, zero or negative value gives 10 seconds. So connect_timeout=0, which
// libpq takes as no limit, still leaves finish_connection with a deadline.
int connect_timeout_s(const PQconninfoOption *options) {
    const long seconds =
        std::strtol(std::string(option_value(options, "connect_timeout")).c_str(), nullptr, 10);
    return seconds > 0 ? static_cast<int>(seconds) : default_connect_timeout_s;
}

// Starts connecting, and refuses an insecure transport before libpq has
// sent anything that matters: the options it takes, from the URL, the
// environment and a service file, are known once it has started.
int start_connection(const std::string &url, int flags, conn_ptr &conn, int &timeout_s) {
    conn.reset(PQconnectStart(url.c_str()));
    if (!conn) {
        set_detail("out of memory");
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    PQsetErrorVerbosity(conn.get(), connect_verbosity);
    const options_ptr used(PQconninfo(conn.get()));
    if (!used) {
        set_detail("out of memory");
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    timeout_s = connect_timeout_s(used.get());
    if ((flags & CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT) == 0) {
        const int rc = check_transport(used.get());
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    return 1;
}

// Waits for the connection libpq started, up to |timeout_s|.
int finish_connection(pg_session &session, int timeout_s) {
    PGconn *conn = session.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    PostgresPollingStatusType status =
        PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            return TESSERA_FAIL(session.connect_failed());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            set_detailf("the server did not answer within %d s (connect_timeout)", timeout_s);
            return TESSERA_FAIL(CHAUM_STORE_ERR_UNREACHABLE);
        }
        pollfd ready{PQsocket(conn),
                     static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        poll(&ready, 1, static_cast<int>(left.count()));
        status = PQconnectPoll(conn);
    }
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    return 1;
}

} // namespace

int connect_postgresql(const location &where, int flags, std::unique_ptr<pg_session> &out) {
    options_ptr parsed;
    int rc = parse_url(where.target, parsed);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // libpq ends the user information at its first '@' or '/': the rest of
    // a password holding one becomes the host or the port, which libpq's
    // messages repeat.
    const std::string_view port = option_value(parsed.get(), "port");
    if (option_value(parsed.get(), "host").find('@') != std::string_view::npos ||
        port.find_first_not_of("0123456789,") != std::string_view::npos) {
        set_detail("the URL's host or port cannot be read: is there an '@' or '/' in its user "
                   "information that is not percent-encoded (%40, %2F)?");
        return TESSERA_FAIL(CHAUM_STORE_ERR_LOCATION);
    }
    conn_ptr conn;
    int connect_s = default_connect_timeout_s;
    rc = start_connection(connection_url(where.target, parsed.get()), flags, conn, connect_s);
    if (rc <= 0)
        return rc;
    auto session =
        std::make_unique<pg_session>(std::move(conn), where.timeout_s, secret_values(parsed.get()));
    rc = finish_connection(*session, connect_s);
    if (rc <= 0)
        return rc;
    out = std::move(session);
    return 1;
}

int open_postgresql(const location &where, int flags, std::unique_ptr<backend> &out) {
    std::unique_ptr<pg_session> session;
    int rc = connect_postgresql(where, flags, session);
    if (rc <= 0)
        return rc;
    auto made = std::make_unique<postgresql_backend>(std::move(session));
    rc = made->start(flags, where.durability);
    if (rc <= 0)
        return rc;
    out = std::move(made);
    return 1;
}

} // namespace chaum_store_impl
