// SPDX-License-Identifier: Apache-2.0
// The SQLite back end: one connection in WAL mode, a table per key and the
// tombstones of retired keys, every write waiting for the other processes'
// locks up to the store's timeout rather than failing at once.
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include "store_impl.hpp"
#include "tessera_impl.hpp"

namespace chaum_store_impl {
namespace {

using db_ptr = std::unique_ptr<sqlite3, tessera::free_with<sqlite3_close_v2>>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, tessera::free_with<sqlite3_finalize>>;

// Marks a database file as a store ("CTS1").
constexpr int store_application_id = 0x43545331;
constexpr int primary_code_mask = 0xff;
constexpr int ms_per_s = 1000;
// How long to let other connections get on before trying a lock again that
// the busy handler does not wait for (a change of journal mode).
constexpr auto retry_pause = std::chrono::milliseconds(2);
// How many virtual machine instructions a statement runs between looks at
// the clock: a few dozen rows, so that the look costs nothing that shows.
constexpr int progress_instructions = 1000;

int store_code(int rc) {
    if (rc == SQLITE_IOERR_NOMEM)
        return TESSERA_ERR_NOMEM;
    switch (rc & primary_code_mask) {
    case SQLITE_NOMEM:
        return TESSERA_ERR_NOMEM;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return CHAUM_STORE_ERR_NOT_A_STORE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_INTERRUPT:
        return CHAUM_STORE_ERR_BUSY;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return CHAUM_STORE_ERR_UNREACHABLE;
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOLFS:
        return CHAUM_STORE_ERR_IO;
    default:
        return CHAUM_STORE_ERR_BACKEND;
    }
}

bool is_busy(int rc) {
    const int primary = rc & primary_code_mask;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// What the file holds of one key: its tombstone, and whether its table is
// missing, the store's own, or something else (a view, a table without a
// unique index on its token column).
struct key_state {
    bool retired = false;
    std::int64_t when = 0;
    enum { missing, own, foreign } table = missing;
    bool is_view = false;
};

// The statements of one key's table.
struct key_table {
    std::string key_id;
    stmt_ptr insert;
    stmt_ptr select;
    stmt_ptr count;
};

class sqlite_backend final : public backend {
  public:
    // Statements are stopped once they run into the store's timeout, as a
    // wait for a lock is.
    sqlite_backend(db_ptr db, int timeout_s) : db_(std::move(db)), timeout_s_(timeout_s) {
        sqlite3_progress_handler(db_.get(), progress_instructions, past_deadline, this);
    }

    // Finds or makes the store in the file as |flags| say, then readies the
    // connection: WAL mode, the statements every call needs, durability.
    int start(int flags, int durability) {
        bool is_store = false;
        int rc = ownership(is_store);
        if (rc > 0 && (flags & CHAUM_STORE_OPEN_EXCLUSIVE) != 0 && is_store) {
            set_detail("the file is a spent-token store already");
            return TESSERA_FAIL(CHAUM_STORE_ERR_EXISTS);
        }
        if (rc > 0 && !is_store && (flags & CHAUM_STORE_OPEN_CREATE) == 0) {
            set_detail("the file holds no spent-token store");
            return TESSERA_FAIL(CHAUM_STORE_ERR_NO_STORE);
        }
        if (rc > 0)
            rc = prepare_transactions();
        if (rc > 0)
            rc = make_store((flags & CHAUM_STORE_OPEN_EXCLUSIVE) != 0);
        if (rc > 0)
            rc = prepare_inspection();
        if (rc > 0)
            rc = check_tombstones();
        if (rc > 0)
            rc = use_wal();
        if (rc > 0)
            rc = set_durability(durability);
        return rc;
    }

    int set_durability(int durability) override {
        const char *level = durability == CHAUM_STORE_DURABILITY_FULL ? "FULL" : "NORMAL";
        return exec(std::string("PRAGMA synchronous = ") + level);
    }

    int redeem(id_view key_id, id_view token_id) override {
        unsigned char accepted = 0;
        const int rc = redeem_batch(key_id, &token_id, 1, &accepted);
        return rc < 0 ? rc : accepted;
    }

    int redeem_batch(id_view key_id, const id_view *tokens, std::size_t count,
                     unsigned char *accepted) override {
        const std::vector<std::size_t> order = sorted_order(tokens, count);
        return on_table(key_id, use::record,
                        [&](key_table &table) { return record(table, tokens, order, accepted); });
    }

    int is_spent(id_view key_id, id_view token_id) override {
        return on_table(key_id, use::look, [&](key_table &table) {
            sqlite3_stmt *stmt = table.select.get();
            int rc = bind_blob(stmt, token_id);
            int step = 0;
            if (rc > 0)
                rc = run(stmt, &step);
            if (rc <= 0)
                return rc;
            sqlite3_reset(stmt);
            return step == SQLITE_ROW ? 1 : 0;
        });
    }

    int count_spent(id_view key_id, std::uint64_t &count) override {
        return on_table(key_id, use::look, [&](key_table &table) {
            count = 0;
            std::int64_t rows = 0;
            const int rc = count_rows(table.count.get(), rows);
            count = static_cast<std::uint64_t>(rows);
            return rc;
        });
    }

    // A file has no connection to lose; what is left to check is that no
    // transaction is left open.
    int probe() override {
        return recover();
    }

    int retired_at(id_view key_id, std::int64_t &when) override {
        int rc = recover();
        key_state state;
        if (rc > 0)
            rc = inspect(key_id, state);
        if (rc <= 0)
            return rc;
        when = state.when;
        return state.retired ? 1 : 0;
    }

    // The tombstone, the count and the drop in one transaction, which every
    // creation of the key's table waits for.
    int retire_key(id_view key_id, std::uint64_t &dropped) override {
        int rc = recover();
        if (rc <= 0)
            return rc;
        tables_.forget(key_id);
        const std::string name = table_name(key_id);
        rollback_guard guard(*this);
        key_state state;
        rc = begin();
        if (rc > 0)
            rc = inspect(key_id, state);
        if (rc > 0 && state.retired)
            return 0;
        if (rc > 0 && state.table == key_state::foreign)
            rc = refuse_table(name, state);
        if (rc > 0 && state.table == key_state::own)
            rc = count_table(name, dropped);
        if (rc > 0)
            rc = add_tombstone(key_id);
        if (rc > 0 && state.table == key_state::own)
            rc = exec("DROP TABLE " + quoted_identifier(name));
        if (rc > 0)
            rc = commit(guard);
        return rc;
    }

  private:
    // Rolls back the transaction its owner began, unless it was committed.
    class rollback_guard {
      public:
        explicit rollback_guard(sqlite_backend &owner) : owner_(owner) {}
        ~rollback_guard() {
            if (!committed)
                owner_.rollback();
        }
        rollback_guard(const rollback_guard &) = delete;
        rollback_guard &operator=(const rollback_guard &) = delete;
        bool committed = false;

      private:
        sqlite_backend &owner_;
    };

    // The store's code for the failed result |rc|, with SQLite's explanation
    // and, for a lock it waited for, how long.
    int failed(int rc) {
        if ((rc & primary_code_mask) == SQLITE_INTERRUPT)
            set_detailf("a statement ran for the whole timeout of %d s", timeout_s_);
        else if (is_busy(rc))
            set_detailf("waited %d s for another connection's lock on the store: %s", timeout_s_,
                        sqlite3_errmsg(db_.get()));
        else
            set_detail(sqlite3_errmsg(db_.get()));
        return store_code(rc);
    }

    // Steps |stmt| once, trying again while other connections hold a lock it
    // needs, up to the store's timeout.
    int step_waiting(sqlite3_stmt *stmt) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s_);
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (!is_busy(rc) || std::chrono::steady_clock::now() >= deadline_)
                return rc;
            sqlite3_reset(stmt);
            std::this_thread::sleep_for(retry_pause);
        }
    }

    static int past_deadline(void *self) {
        const auto *backend = static_cast<const sqlite_backend *>(self);
        return std::chrono::steady_clock::now() >= backend->deadline_ ? 1 : 0;
    }

    int prepare(const std::string &sql, stmt_ptr &out) {
        sqlite3_stmt *stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr);
        out.reset(stmt);
        if (rc != SQLITE_OK)
            return TESSERA_FAIL(failed(rc));
        return 1;
    }

    // Runs a prepared statement to its first row (SQLITE_ROW) or its end
    // (SQLITE_DONE), stored in *result. A statement that ended or failed is
    // reset for its next run; one on a row is the caller's to reset.
    int run(sqlite3_stmt *stmt, int *result = nullptr) {
        const int rc = step_waiting(stmt);
        if (result != nullptr)
            *result = rc;
        if (rc == SQLITE_ROW)
            return 1;
        const int code = rc == SQLITE_DONE ? 1 : failed(rc);
        sqlite3_reset(stmt);
        if (code <= 0)
            return TESSERA_FAIL(code);
        return 1;
    }

    int exec(const std::string &sql) {
        stmt_ptr stmt;
        const int rc = prepare(sql, stmt);
        if (rc <= 0)
            return rc;
        return run(stmt.get());
    }

    int bind_blob(sqlite3_stmt *stmt, id_view bytes, int index = 1) {
        const int rc =
            sqlite3_bind_blob(stmt, index, bytes.data, static_cast<int>(bytes.len), SQLITE_STATIC);
        if (rc != SQLITE_OK)
            return TESSERA_FAIL(failed(rc));
        return 1;
    }

    int bind_text(sqlite3_stmt *stmt, int index, const std::string &text) {
        const int rc = sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()),
                                         SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            return TESSERA_FAIL(failed(rc));
        return 1;
    }

    int count_rows(sqlite3_stmt *stmt, std::int64_t &rows) {
        int step = 0;
        const int rc = run(stmt, &step);
        if (rc <= 0)
            return rc;
        rows = step == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_reset(stmt);
        return 1;
    }

    int count_table(const std::string &name, std::uint64_t &rows) {
        stmt_ptr stmt;
        std::int64_t n = 0;
        int rc = prepare("SELECT count(*) FROM " + quoted_identifier(name), stmt);
        if (rc > 0)
            rc = count_rows(stmt.get(), n);
        rows = static_cast<std::uint64_t>(n);
        return rc;
    }

    int prepare_transactions() {
        int rc = prepare("BEGIN IMMEDIATE", begin_);
        if (rc > 0)
            rc = prepare("COMMIT", commit_);
        if (rc > 0)
            rc = prepare("ROLLBACK", rollback_);
        return rc;
    }

    int begin() {
        return run(begin_.get());
    }

    int commit(rollback_guard &guard) {
        const int rc = run(commit_.get());
        guard.committed = rc > 0;
        return rc;
    }

    // Ends a transaction that is still open; a commit that failed may leave
    // one, and SQLite ends some itself after a failure.
    void rollback() {
        if (sqlite3_get_autocommit(db_.get()) != 0)
            return;
        // A rollback has no deadline: it is what ends a statement that ran
        // into one.
        deadline_ = std::chrono::steady_clock::time_point::max();
        sqlite3_step(rollback_.get());
        sqlite3_reset(rollback_.get());
    }

    // Every call begins with the connection outside any transaction: one that
    // a failed rollback left open would hold the write lock, and every later
    // redemption on it would be lost with it.
    int recover() {
        rollback();
        if (sqlite3_get_autocommit(db_.get()) != 0)
            return 1;
        set_detail("a transaction that an earlier failure left open cannot be rolled back");
        return TESSERA_FAIL(CHAUM_STORE_ERR_BACKEND);
    }

    // Whether the file is a store already; refuses a database of anything
    // else. One statement reads the application id and the tables, so that
    // another process's claim and first table cannot fall in between.
    int ownership(bool &is_store) {
        stmt_ptr stmt;
        int step = 0;
        int rc = prepare("SELECT (SELECT application_id FROM pragma_application_id()),"
                         " (SELECT count(*) FROM sqlite_schema)",
                         stmt);
        if (rc > 0)
            rc = run(stmt.get(), &step);
        if (rc <= 0)
            return rc;
        const int app_id = sqlite3_column_int(stmt.get(), 0);
        const int tables = sqlite3_column_int(stmt.get(), 1);
        is_store = app_id == store_application_id;
        if (!is_store && (app_id != 0 || tables != 0)) {
            set_detail("a database of something else");
            return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
        }
        return 1;
    }

    // Marks a new file as a store and gives it the tombstones' table, which a
    // store of an earlier version lacks; of several processes at once, the
    // first does and the others find it done.
    int make_store(bool exclusive) {
        int tombstones = 0;
        int rc = table_count(tombstone_table, tombstones);
        bool is_store = false;
        if (rc > 0)
            rc = ownership(is_store);
        if (rc <= 0 || (is_store && tombstones > 0))
            return rc;
        rollback_guard guard(*this);
        rc = begin();
        if (rc > 0)
            rc = ownership(is_store);
        if (rc > 0 && is_store && exclusive) {
            set_detail("the file is a spent-token store already");
            return TESSERA_FAIL(CHAUM_STORE_ERR_EXISTS);
        }
        if (rc > 0 && !is_store)
            rc = exec("PRAGMA application_id = " + std::to_string(store_application_id));
        if (rc > 0)
            rc = exec("CREATE TABLE IF NOT EXISTS " + quoted_identifier(tombstone_table) +
                      " (key_id BLOB PRIMARY KEY NOT NULL, retired_at INTEGER NOT NULL)"
                      " WITHOUT ROWID");
        if (rc > 0)
            rc = commit(guard);
        return rc;
    }

    int table_count(std::string_view name, int &count) {
        stmt_ptr stmt;
        int step = 0;
        int rc = prepare("SELECT count(*) FROM sqlite_schema WHERE name = ?1", stmt);
        if (rc > 0)
            rc = bind_text(stmt.get(), 1, std::string(name));
        if (rc > 0)
            rc = run(stmt.get(), &step);
        if (rc <= 0)
            return rc;
        count = sqlite3_column_int(stmt.get(), 0);
        return 1;
    }

    int use_wal() {
        stmt_ptr stmt;
        int step = 0;
        int rc = prepare("PRAGMA journal_mode = WAL", stmt);
        if (rc > 0)
            rc = run(stmt.get(), &step);
        if (rc <= 0)
            return rc;
        const auto *mode = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
        if (step != SQLITE_ROW || mode == nullptr || std::string_view(mode) != "wal") {
            set_detail("the database cannot use a write-ahead log");
            return TESSERA_FAIL(CHAUM_STORE_ERR_BACKEND);
        }
        return 1;
    }

    // A table's kind, and whether it has a unique index, not partial, on
    // exactly the column ?2: the shape that ON CONFLICT relies on to keep a
    // token once.
    static constexpr const char *shape_sql =
        "SELECT s.type,"
        " (SELECT count(*) FROM pragma_index_list(s.name) AS l"
        "   WHERE l.\"unique\" = 1 AND l.partial = 0"
        "   AND (SELECT count(*) FROM pragma_index_info(l.name)) = 1"
        "   AND (SELECT i.name FROM pragma_index_info(l.name) AS i) = ?2)"
        " FROM sqlite_schema AS s WHERE s.name = ?1";

    int prepare_inspection() {
        int rc = prepare(shape_sql, shape_);
        if (rc > 0)
            rc = prepare("SELECT retired_at FROM " + quoted_identifier(tombstone_table) +
                             " WHERE key_id = ?1",
                         tombstone_);
        return rc;
    }

    // The kind and shape of the table |name| (see shape_sql).
    int read_shape(const std::string &name, std::string_view column, key_state &out) {
        sqlite3_stmt *stmt = shape_.get();
        int step = 0;
        int rc = bind_text(stmt, 1, name);
        if (rc > 0)
            rc = bind_text(stmt, 2, std::string(column));
        if (rc > 0)
            rc = run(stmt, &step);
        if (rc <= 0)
            return rc;
        out.table = key_state::missing;
        if (step == SQLITE_ROW) {
            const auto *type = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            out.is_view = type != nullptr && std::string_view(type) == "view";
            const bool own = type != nullptr && std::string_view(type) == "table" &&
                             sqlite3_column_int(stmt, 1) > 0;
            out.table = own ? key_state::own : key_state::foreign;
        }
        sqlite3_reset(stmt);
        return 1;
    }

    int refuse_table(const std::string &name, const key_state &state) {
        if (state.is_view)
            set_detailf("%s is a view, not an ordinary table", name.c_str());
        else
            set_detailf("table %s has no primary key or unique index on exactly its %s column",
                        name.c_str(), name == tombstone_table ? "key_id" : "token");
        return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
    }

    // The tombstones' table, checked as key tables are.
    int check_tombstones() {
        key_state state;
        const std::string table(tombstone_table);
        const int rc = read_shape(table, key_column, state);
        if (rc > 0 && state.table != key_state::own)
            return refuse_table(table, state);
        return rc;
    }

    int add_tombstone(id_view key_id) {
        stmt_ptr stmt;
        int rc = prepare("INSERT INTO " + quoted_identifier(tombstone_table) +
                             " (key_id, retired_at) VALUES (?1, CAST(strftime('%s', 'now') AS "
                             "INTEGER))",
                         stmt);
        if (rc > 0)
            rc = bind_blob(stmt.get(), key_id);
        if (rc > 0)
            rc = run(stmt.get());
        return rc;
    }

    int inspect(id_view key_id, key_state &out) {
        out = key_state();
        sqlite3_stmt *stmt = tombstone_.get();
        int step = 0;
        int rc = bind_blob(stmt, key_id);
        if (rc > 0)
            rc = run(stmt, &step);
        if (rc <= 0)
            return rc;
        out.retired = step == SQLITE_ROW;
        out.when = out.retired ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_reset(stmt);
        return read_shape(table_name(key_id), token_column, out);
    }

    // Refuses the table of a retired key, or one that is not the store's own.
    int usable(const std::string &name, const key_state &state) {
        if (state.retired) {
            set_retired_detail(state.when);
            return TESSERA_FAIL(CHAUM_STORE_ERR_KEY_RETIRED);
        }
        if (state.table == key_state::foreign)
            return refuse_table(name, state);
        return 1;
    }

    // The key's table, created when missing (in a transaction that finds
    // the tombstone of a key retired meanwhile), and its statements.
    int open_table(id_view key_id, key_table *&out) {
        out = tables_.find(key_id);
        if (out != nullptr)
            return 1;
        const std::string name = table_name(key_id);
        key_state state;
        int rc = inspect(key_id, state);
        if (rc > 0)
            rc = usable(name, state);
        if (rc > 0 && state.table == key_state::missing)
            rc = create_table(key_id, name);
        if (rc <= 0)
            return rc;
        const std::string table = quoted_identifier(name);
        key_table made{std::string(as_text(key_id)), {}, {}, {}};
        rc = prepare("INSERT INTO " + table + " (token) VALUES (?1) ON CONFLICT (token) DO NOTHING",
                     made.insert);
        if (rc > 0)
            rc = prepare("SELECT 1 FROM " + table + " WHERE token = ?1", made.select);
        if (rc > 0)
            rc = prepare("SELECT count(*) FROM " + table, made.count);
        if (rc <= 0)
            return rc;
        out = &tables_.add(std::move(made));
        return 1;
    }

    int create_table(id_view key_id, const std::string &name) {
        rollback_guard guard(*this);
        key_state state;
        int rc = begin();
        if (rc > 0)
            rc = inspect(key_id, state);
        if (rc > 0)
            rc = usable(name, state);
        if (rc > 0 && state.table == key_state::missing)
            rc = exec("CREATE TABLE " + quoted_identifier(name) +
                      " (token BLOB PRIMARY KEY NOT NULL) WITHOUT ROWID");
        if (rc > 0)
            rc = commit(guard);
        return rc;
    }

    // After a failed statement on a key's table: whether the table went (a
    // retirement by another connection), so that it is opened again.
    bool table_vanished(id_view key_id) {
        key_state state;
        if (inspect(key_id, state) <= 0 || state.table == key_state::own)
            return false;
        tables_.forget(key_id);
        return true;
    }

    // Runs |statement| on the key's table, once more after the table went
    // (a retirement by another connection, found when the table is opened
    // again). A missing table is created for a |kind| that records; for one
    // that only looks it means nothing is spent (0).
    enum class use { record, look };
    template <typename Statement>
    int on_table(id_view key_id, use kind, Statement &&statement) {
        int rc = recover();
        for (int attempt = 0; rc > 0; attempt++) {
            key_table *table = nullptr;
            rc = kind == use::record ? open_table(key_id, table)
                                     : open_existing_table(key_id, table);
            if (rc <= 0)
                return rc;
            if (table == nullptr)
                return 0;
            rc = statement(*table);
            if (rc != CHAUM_STORE_ERR_BACKEND || attempt > 0 || !table_vanished(key_id))
                return rc;
            rc = 1;
        }
        return rc;
    }

    // The key's table when it has one (|out| NULL when not), refused when
    // the key is retired or the table is not the store's own.
    int open_existing_table(id_view key_id, key_table *&out) {
        out = tables_.find(key_id);
        if (out != nullptr)
            return 1;
        key_state state;
        int rc = inspect(key_id, state);
        if (rc > 0)
            rc = usable(table_name(key_id), state);
        if (rc <= 0 || state.table == key_state::missing)
            return rc;
        return open_table(key_id, out);
    }

    // Records the tokens in the index's order in one transaction. Everything
    // it needs was allocated before it begins; every failure rolls back.
    int record(key_table &table, const id_view *tokens, const std::vector<std::size_t> &order,
               unsigned char *accepted) {
        rollback_guard guard(*this);
        int rc = begin();
        if (rc <= 0)
            return rc;
        int total = 0;
        for (std::size_t i : order) {
            rc = insert(table, tokens[i]);
            if (rc < 0)
                return rc;
            accepted[i] = static_cast<unsigned char>(rc);
            total += rc;
        }
        rc = commit(guard);
        return rc <= 0 ? rc : total;
    }

    // 1 when the insert recorded the token, 0 when it was there already.
    int insert(key_table &table, id_view token_id) {
        sqlite3_stmt *stmt = table.insert.get();
        int rc = bind_blob(stmt, token_id);
        if (rc > 0)
            rc = run(stmt);
        if (rc <= 0)
            return rc;
        return sqlite3_changes(db_.get()) == 1 ? 1 : 0;
    }

    db_ptr db_;
    int timeout_s_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    stmt_ptr begin_, commit_, rollback_, shape_, tombstone_;
    table_cache<key_table> tables_;
};

int connect(const std::string &path, bool create, int timeout_s, db_ptr &out) {
    sqlite3 *db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    out.reset(db);
    if (rc != SQLITE_OK) {
        set_detail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return TESSERA_FAIL(store_code(rc));
    }
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_busy_timeout(db, timeout_s * ms_per_s) != SQLITE_OK) {
        set_detail(sqlite3_errmsg(db));
        return TESSERA_FAIL(CHAUM_STORE_ERR_BACKEND);
    }
    if (sqlite3_db_readonly(db, "main") == 1) {
        set_detail("the file cannot be written");
        return TESSERA_FAIL(CHAUM_STORE_ERR_UNREACHABLE);
    }
    return 1;
}

// A second name of the file would have a write-ahead log of its own, and
// each name would accept every token once.
int refuse_hard_links(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1)
        return 1;
    set_detailf("the file has %lu hard links: SQLite keeps a write-ahead log per name, so a "
                "token would be accepted once through each; keep one name",
                static_cast<unsigned long>(st.st_nlink));
    return TESSERA_FAIL(CHAUM_STORE_ERR_NOT_A_STORE);
}

} // namespace

int open_sqlite(const location &where, int flags, std::unique_ptr<backend> &out) {
    const bool create = (flags & CHAUM_STORE_OPEN_CREATE) != 0;
    struct stat st;
    if (!create && stat(where.target.c_str(), &st) != 0 && errno == ENOENT) {
        set_detail("no such file");
        return TESSERA_FAIL(CHAUM_STORE_ERR_NO_STORE);
    }
    int rc = refuse_hard_links(where.target);
    db_ptr db;
    if (rc > 0)
        rc = connect(where.target, create, where.timeout_s, db);
    if (rc > 0)
        rc = refuse_hard_links(where.target);
    if (rc <= 0)
        return rc;
    auto made = std::make_unique<sqlite_backend>(std::move(db), where.timeout_s);
    rc = made->start(flags, where.durability);
    if (rc <= 0)
        return rc;
    out = std::move(made);
    return 1;
}

} // namespace chaum_store_impl
