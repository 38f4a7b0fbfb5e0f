// SPDX-License-Identifier: Apache-2.0
// The shared quota on PostgreSQL: one row per counter and window in
// chaum_store.issuance_quota, each take one transaction of one upsert per
// counter that adds only while the sum stays within the limit.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "postgresql_impl.hpp"
#include "quota_impl.hpp"

namespace chaum_store_impl {
namespace {

// Counts tokens against limits in fixed time windows, with the running sums held in a PostgreSQL
// table that processes share. Opening connects, readies the session and schema, and checks or
// creates the table before the object is handed out. Each later call first restores a lost
// connection, then works with the caller's clock rather than the server's. A take covers its
// counters in one transaction and commits only when every one of them had room, so a refusal
// leaves nothing counted.
constexpr std::string_view quota_table = "issuance_quota";
constexpr std::string_view quota_lock = "the lock on chaum_store.issuance_quota";
// The advisory lock under which processes make the table, so that two
// making it at once wait for each other: the store's own lock for creating
// its schema ("CTS1").
constexpr std::string_view create_lock_key = "1129599793";
// Counts the first try too, so a take is repeated at most twice.
constexpr int conflict_attempts = 3;
constexpr int counter_parameters = 5;
// The give-back needs no limit, the last of a counter's parameters.
constexpr int give_back_parameters = 4;

// A relation's kind, persistence, ownership and whether its primary key is
// exactly (scope, client).
constexpr const char *table_sql =
    "SELECT c.relkind::text, c.relpersistence::text,"
    " c.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user),"
    " EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary"
    "  AND i.indnatts = 2 AND ARRAY(SELECT a.attname::text FROM unnest(i.indkey::int2[])"
    "  WITH ORDINALITY AS k(attnum, n) JOIN pg_attribute a ON a.attrelid = c.oid"
    "  AND a.attnum = k.attnum ORDER BY k.n) = ARRAY['scope', 'client'])"
    " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2";

// Adds $4 tokens to the counter ($1, $2) in the window ending at $3 while
// the sum stays within $5; a row of an earlier window starts again. No row
// comes back when the counter is over.
std::string take_sql() {
    const std::string table = pg_qualified(quota_table);
    // The SELECT's WHERE guards a counter that has no row yet, which the conflict clause never
    // sees: 12 tokens against a limit of 10 insert nothing. With 7 used of 10 in the same window,
    // 3 more give 10 and return a row, while 4 more would give 11 and return none. A caller whose
    // clock lags adds to the row's later window, since GREATEST keeps the window from moving back.
    return "INSERT INTO " + table +
           " AS q (scope, client, window_end, used)"
           " SELECT $1::bytea, $2::bytea, $3::bigint, $4::bigint WHERE $4::bigint <= $5::bigint"
           " ON CONFLICT (scope, client) DO UPDATE SET"
           " used = CASE WHEN q.window_end < EXCLUDED.window_end THEN EXCLUDED.used"
           " ELSE q.used + EXCLUDED.used END,"
           " window_end = GREATEST(q.window_end, EXCLUDED.window_end)"
           " WHERE q.window_end < EXCLUDED.window_end OR q.used + EXCLUDED.used <= $5::bigint"
           " RETURNING used";
}

// Matches only the window the tokens would be counted in at the given time. Once the row has moved
// to another window or been swept, no row is updated, and that still counts as success. The sum is
// held at 0 or above.
std::string give_back_sql() {
    return "UPDATE " + pg_qualified(quota_table) +
           " SET used = GREATEST(used - $4::bigint, 0)"
           " WHERE scope = $1::bytea AND client = $2::bytea AND window_end = $3::bigint";
}

// One counter's parameters, as the statements above number them.
struct counter_values {
    // These own the text that the pointers in the arrays below refer to, so the object must stay
    // in place until the statement has run; a copy would still point into the original's strings.
    // Scope and client are borrowed from the caller.
    std::string window_end, tokens, limit;
    const char *values[counter_parameters];
    int lengths[counter_parameters];
    int formats[counter_parameters];

    // With a window of 60 s, a time of 125 gives the window end (125 / 60 + 1) * 60 = 180.
    counter_values(const chaum_store_quota_counter &c, std::uint64_t count, std::int64_t now)
        : window_end(std::to_string(quota_window_end(now, c.window_s))),
          tokens(std::to_string(count)), limit(std::to_string(c.limit)) {
        // libpq sends a null pointer as SQL NULL, which the NOT NULL client column refuses and
        // which equals nothing in a WHERE; an empty client has to go as a zero-length value.
        static const char empty[] = "";
        values[0] = reinterpret_cast<const char *>(c.scope);
        values[1] = c.client_len > 0 ? reinterpret_cast<const char *>(c.client) : empty;
        values[2] = window_end.c_str();
        values[3] = tokens.c_str();
        values[4] = limit.c_str();
        lengths[0] = static_cast<int>(c.scope_len);
        lengths[1] = static_cast<int>(c.client_len);
        // libpq ignores the lengths of text parameters and reads them up to their terminating
        // zero.
        lengths[2] = lengths[3] = lengths[4] = 0;
        formats[0] = formats[1] = binary_format;
        formats[2] = formats[3] = formats[4] = text_format;
    }
};

// The standard SQLSTATEs for a detected deadlock and a serialization failure. Upserts hold their
// row locks until the transaction ends, so two takes naming the same counters in opposite orders
// can deadlock.
bool is_conflict(std::string_view state) {
    return state == "40P01" || state == "40001";
}

class postgresql_quota final : public quota_backend {
  public:
    explicit postgresql_quota(std::unique_ptr<pg_session> session) : session_(std::move(session)) {}

    int start(int durability) {
        int rc = session_->set_up(durability);
        if (rc > 0)
            rc = open_schema(*session_, false, false);
        if (rc > 0)
            rc = open_table();
        return rc;
    }

    int take(const chaum_store_quota_counter *counters, std::size_t count, std::uint64_t tokens,
             std::int64_t now, std::int64_t &retry_after) override {
        // A conflict aborts the whole transaction, so every counter is taken again from the first.
        // A failed commit leaves |retry_| false and is returned at once: repeating it could count
        // the tokens twice if it had taken effect.
        for (int attempt = 1;; attempt++) {
            const int rc = take_once(counters, count, tokens, now, retry_after);
            if (rc >= 0 || !retry_ || attempt == conflict_attempts)
                return rc;
        }
    }

    // All counters are given back in one transaction or none are. Unlike a take, a conflict here
    // is returned to the caller without another attempt.
    int give_back(const chaum_store_quota_counter *counters, std::size_t count,
                  std::uint64_t tokens, std::int64_t now) override {
        int rc = session_->reconnect_if_lost();
        if (rc <= 0)
            return rc;
        pg_transaction transaction(*session_);
        rc = transaction.begin(quota_lock);
        for (std::size_t i = 0; rc > 0 && i < count; i++) {
            const counter_values v(counters[i], tokens, now);
            result_ptr res = session_->exec_params(give_back_sql(), give_back_parameters, v.values,
                                                   v.lengths, v.formats, text_format);
            if (!succeeded(res.get()))
                rc = TESSERA_FAIL(session_->failed(res.get(), quota_lock));
        }
        if (rc > 0)
            rc = transaction.commit(quota_lock);
        return rc;
    }

    int sweep(std::int64_t now, std::uint64_t &removed) override {
        int rc = session_->reconnect_if_lost();
        if (rc <= 0)
            return rc;
        // A window's end lies outside it: at 180 a 60 s window ending at 180 is over, as a take
        // would already use 240. Hence the comparison below includes equality.
        const std::string before = std::to_string(now);
        const char *values[] = {before.c_str()};
        result_ptr res = session_->exec_params("DELETE FROM " + pg_qualified(quota_table) +
                                                   " WHERE window_end <= $1::bigint",
                                               1, values, nullptr, nullptr, text_format);
        if (!succeeded(res.get()))
            return TESSERA_FAIL(session_->failed(res.get(), quota_lock));
        // libpq reports the number of deleted rows as decimal text.
        removed = std::strtoull(PQcmdTuples(res.get()), nullptr, 10);
        return 1;
    }

  private:
    // 1 counted, 0 over, or a failure; |retry_| tells whether the failure
    // was a conflict worth another attempt.
    int take_once(const chaum_store_quota_counter *counters, std::size_t count,
                  std::uint64_t tokens, std::int64_t now, std::int64_t &retry_after) {
        // Cleared on each attempt, or a conflict in an earlier one would make an unrelated failure
        // look worth repeating.
        retry_ = false;
        int rc = session_->reconnect_if_lost();
        if (rc <= 0)
            return rc;
        pg_transaction transaction(*session_);
        rc = transaction.begin(quota_lock);
        for (std::size_t i = 0; rc > 0 && i < count; i++) {
            const counter_values v(counters[i], tokens, now);
            result_ptr res = session_->exec_params(take_sql(), counter_parameters, v.values,
                                                   v.lengths, v.formats, text_format);
            if (!succeeded(res.get())) {
                retry_ = is_conflict(pg_session::sqlstate(res.get()));
                return TESSERA_FAIL(session_->failed(res.get(), quota_lock));
            }
            // No row means over the limit, not an error. Returning before the commit also drops
            // what earlier counters in this loop added. The wait is that of the first counter
            // found over: at 125 with a 60 s window, 180 - 125 = 55 s.
            if (PQntuples(res.get()) == 0) {
                retry_after = quota_window_end(now, counters[i].window_s) - now;
                return 0;
            }
        }
        if (rc > 0)
            rc = transaction.commit(quota_lock);
        return rc;
    }

    // A missing table is a success with |exists| false; a table of the wrong shape is a failure.
    // The key check matters because ON CONFLICT (scope, client) needs a unique index on exactly
    // those columns.
    int inspect(bool &exists) {
        const std::string names[] = {std::string(store_schema), std::string(quota_table)};
        const char *values[] = {names[0].c_str(), names[1].c_str()};
        result_ptr res = session_->exec_params(table_sql, 2, values, nullptr, nullptr, text_format);
        if (!succeeded(res.get()))
            return TESSERA_FAIL(session_->failed(res.get(), "the server's catalog"));
        exists = PQntuples(res.get()) == 1;
        if (!exists)
            return 1;
        const std::string shown = std::string(store_schema) + "." + std::string(quota_table);
        // Only the first mismatch is reported. The catalog's "r" is an ordinary table and "p" a
        // permanent one; booleans arrive in text format as "t".
        if (std::string_view(PQgetvalue(res.get(), 0, 0)) != "r")
            set_detail(shown + " is not an ordinary table");
        else if (std::string_view(PQgetvalue(res.get(), 0, 2)) != "t")
            set_detail(shown + " is not owned by the connecting role");
        else if (std::string_view(PQgetvalue(res.get(), 0, 1)) != "p")
            set_detail(shown + " is not a logged table");
        else if (std::string_view(PQgetvalue(res.get(), 0, 3)) != "t")
            set_detail(shown + " has no primary key on exactly (scope, client)");
        else
            return 1;
        return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
    }

    // The advisory lock belongs to the transaction, so the server releases it at commit or
    // rollback and no explicit unlock is needed.
    int create_table() {
        pg_transaction transaction(*session_);
        int rc = transaction.begin(quota_lock);
        const std::string key(create_lock_key);
        const char *values[] = {key.c_str()};
        if (rc > 0) {
            result_ptr locked = session_->exec_params("SELECT pg_advisory_xact_lock($1::bigint)", 1,
                                                      values, nullptr, nullptr, text_format);
            if (!succeeded(locked.get()))
                return TESSERA_FAIL(session_->failed(locked.get(), quota_lock));
        }
        // Looks again now that the lock is held: another process may have made the table since the
        // caller's look, and CREATE TABLE would then fail.
        bool exists = false;
        if (rc > 0)
            rc = inspect(exists);
        if (rc > 0 && !exists)
            rc = session_->simple("CREATE TABLE " + pg_qualified(quota_table) +
                                      " (scope bytea NOT NULL, client bytea NOT NULL,"
                                      " window_end bigint NOT NULL, used bigint NOT NULL,"
                                      " PRIMARY KEY (scope, client))",
                                  quota_lock);
        if (rc > 0)
            rc = transaction.commit(quota_lock);
        return rc;
    }

    // The usual case, a table already there, takes no lock. After a creation the table is
    // inspected once more, so one made by another process passes the same checks.
    int open_table() {
        bool exists = false;
        int rc = inspect(exists);
        if (rc > 0 && !exists)
            rc = create_table();
        if (rc > 0 && !exists)
            rc = inspect(exists);
        return rc;
    }

    std::unique_ptr<pg_session> session_;
    // Set by take_once and read by take. It and the session are shared by all calls without a lock
    // here, so calls on one object must not overlap.
    bool retry_ = false;
};

} // namespace

int open_quota_postgresql(const location &where, int flags, std::unique_ptr<quota_backend> &out) {
    std::unique_ptr<pg_session> session;
    int rc = connect_postgresql(where, flags, session);
    if (rc <= 0)
        return rc;
    auto made = std::make_unique<postgresql_quota>(std::move(session));
    rc = made->start(where.durability);
    if (rc <= 0)
        return rc;
    // |out| is assigned only after a complete start; on an earlier failure it keeps its value and
    // the new object is destroyed with its session.
    out = std::move(made);
    return 1;
}

} // namespace chaum_store_impl
